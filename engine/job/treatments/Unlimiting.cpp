// Unlimiting: subsonic and DC content removed from every channel.
#include "engine/dsp/dynamics/Unlimiter.h"
#include "engine/job/AudioFile.h"
#include "engine/job/BlockLoop.h"
#include "engine/job/Text.h"
#include "engine/job/treatments/TreatmentSupport.h"

namespace phonarium {

// Checks the slot number (only 1 or 2), the slot's filter type, the channel layout and the buffer
// lengths, in that order, and reports the first failure as an internal error before anything is
// processed. It then gets a prepared pass from UnlimitingPass and runs it over all dstFrames
// frames in blocks, reading the slot's input buffer and writing its output buffer.
void AudioFile::Unlimiting(int slot) {
    static const char* kSignature = "-[AudioFile Unlimiting:]";
    if (slot != 1 && slot != 2) {
        InternalError("Unexpected enhancement number in %s", kSignature);
        return;
    }
    const FilterType type = SlotFilter(slot);
    if (type != filter::kUnlimiting) {
        UnknownEnhancementType(type, kSignature);
        return;
    }
    const uint32_t channels = SlotOutputChannels(slot);
    // Source and destination share one layout; at most six channels come out of any row.
    if (SlotInputChannels(slot) != channels || channels > dsp::Unlimiter::kMaxChannels) {
        // The message names the channel limit when there are too many channels, and otherwise
        // names the output count. For example, 3 input channels against 2 output channels reports
        // "must be 2".
        const uint32_t expected = channels > dsp::Unlimiter::kMaxChannels ? dsp::Unlimiter::kMaxChannels : channels;
        InternalError(Format("The number of channels must be %u in %@", expected, std::string(kSignature)));
        return;
    }
    // The product is taken in 64 bits, so a large dstFrames times six channels cannot wrap.
    const uint64_t samples = uint64_t{dstFrames} * channels;
    SampleBuffer& in = SlotInput(slot);
    SampleBuffer& out = SlotOutput(slot);
    if (in.size() < samples || out.size() < samples) {
        InternalError("The sample buffers are shorter than the frame count in %s", kSignature);
        return;
    }
    const std::optional<ForwardPass> pass = UnlimitingPass(slot);
    // An empty pass means UnlimitingPass has already reported its error, so nothing more is logged
    // here.
    if (!pass) return;
    RunInBlocks(*this, dstFrames, 0, [&](uint64_t b, uint64_t e) {
        // Block bounds count frames, so they are scaled by the channel count to reach the
        // interleaved sample. For example, a block starting at frame 4096 in stereo starts at
        // sample 8192.
        pass->process(in.data() + b * channels, out.data() + b * channels, e - b);
    });
}

// Repeats the type and layout checks, so it refuses a bad slot even when called on its own. It
// then opens the treatment step, builds a fresh unlimiter prepared for dstFrameRate and the
// channel count, and wraps it in a KernelPass whose callback forwards each block to the unlimiter.
std::optional<AudioFile::ForwardPass> AudioFile::UnlimitingPass(int slot) {
    static const char* kSignature = "-[AudioFile Unlimiting:]";
    const FilterType type = SlotFilter(slot);
    const uint32_t channels = SlotOutputChannels(slot);
    if (type != filter::kUnlimiting || SlotInputChannels(slot) != channels || channels > dsp::Unlimiter::kMaxChannels) {
        InternalError("Unexpected enhancement layout in %s", kSignature);
        return std::nullopt;
    }
    treatments::BeginTreatment(*this, FilterName(type));
    auto unlimiter = std::make_shared<dsp::Unlimiter>();
    // A failed prepare is handed to Prepared together with the signature, and no pass is returned.
    if (!treatments::Prepared(*this, unlimiter->prepare(dstFrameRate, channels), kSignature)) return std::nullopt;
    return treatments::KernelPass(unlimiter, [](dsp::Unlimiter& k, const double* in, double* out, uint64_t frames) {
        k.process(in, out, frames);
    });
}

}  // namespace phonarium
