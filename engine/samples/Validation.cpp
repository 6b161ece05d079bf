// Checks that a source's parameters are supported, and takes the raw sample bytes of a source.
#include <cstring>

#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium {

void AudioFile::ValidateAudioParameters() {
    if (srcChannels != 2) {
        Log("<ERROR> Channels must be 2");
        error |= error_bit::kChannels;
    }
    if (srcSampleBits != 16 && srcSampleBits != 24) {
        Log(Format("<ERROR> Sample size (%u) is not supported", srcSampleBits));
        error |= error_bit::kBitDepth;
    }
    const double rate = srcFrameRate;
    if (rate != 44100 && rate != 48000 && rate != 88200 && rate != 96000 && rate != 176400 && rate != 192000) {
        Log("<ERROR> Frame rate is not supported");
        error |= error_bit::kFrameRate;
    }
    if (srcEndianessData == 0) {
        Log("<ERROR> Audio data endianess is unknown");
        error |= error_bit::kInvalidAudioData;
    }
}

void AudioFile::CreateSrcAudioData(const uint8_t* bytes, uint64_t size) {
    static constexpr const char* kSignature = "-[AudioFile CreateSrcAudioData::]";
    const uint64_t expected = uint64_t{srcFrames} * srcChannels * srcSampleBytes;
    if (size != expected || (size > 0 && bytes == nullptr)) {
        InternalError("Unexpected dataSize in %s", kSignature);
        return;
    }
    if (!Allocate(srcAudioData, size)) return;
    if (size > 0) std::memcpy(srcAudioData.data(), bytes, static_cast<size_t>(size));
}

void AudioFile::CreateSrcAudioData(WorkBuffer<uint8_t>&& bytes) {
    const uint64_t expected = uint64_t{srcFrames} * srcChannels * srcSampleBytes;
    if (bytes.size() != expected) {
        InternalError("Unexpected dataSize in %s", "-[AudioFile CreateSrcAudioData::]");
        return;
    }
    srcAudioData = std::move(bytes);
}

}  // namespace phonarium
