// The samples of a FLAC stream decoded in order, a piece at a time, for a conversion that
// streams them: only the decoded frames not yet taken are held.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace phonarium {

class ByteSource;

class FlacSampleReader {
public:
    // The stream in `source`, from its start; every frame must have `channels` channels of
    // `bits` bits (the stream info's).
    FlacSampleReader(const ByteSource& source, uint32_t channels, uint32_t bits);
    ~FlacSampleReader();
    FlacSampleReader(const FlacSampleReader&) = delete;
    FlacSampleReader& operator=(const FlacSampleReader&) = delete;

    // Up to maxFrames next frames, interleaved, into out; the count given, 0 at the end of the
    // stream or on a failure.
    uint64_t read(int32_t* out, uint64_t maxFrames);
    // Decodes whatever is left, then: true when the stream held `frames` frames and its MD5
    // signature matched; otherwise false with the log line that says why.
    bool finish(uint64_t frames, std::string& failureLine);
    // The decoded frames held and not yet given out: fewer than one block after any read.
    uint64_t heldFrames() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace phonarium
