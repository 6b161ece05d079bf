// Checks that a source's parameters are supported, and takes the sample bytes of a source.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "engine/formats/FlacSamples.h"
#include "engine/formats/SourceFile.h"
#include "engine/job/AudioFile.h"
#include "engine/job/BlockLoop.h"
#include "engine/job/Text.h"
#include "engine/samples/SampleConversion.h"

namespace phonarium {

// Checks the source's channel count, sample size, frame rate and byte order. Each failure is
// logged and sets its own bit in `error`. Every check runs, so one call can report several
// problems, and callers learn the outcome only from `error`.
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
    // The rate must equal one of these six values exactly.
    if (rate != 44100 && rate != 48000 && rate != 88200 && rate != 96000 && rate != 176400 && rate != 192000) {
        Log("<ERROR> Frame rate is not supported");
        error |= error_bit::kFrameRate;
    }
    // 0 marks an unknown byte order. TakeSourceSamples decodes only kBigEndian and kLittleEndian.
    if (srcEndianessData == 0) {
        Log("<ERROR> Audio data endianess is unknown");
        error |= error_bit::kInvalidAudioData;
    }
}

// Copies `size` bytes into srcAudioData only when size equals srcFrames × srcChannels ×
// srcSampleBytes. For example, 1000 stereo 3-byte frames need exactly 6000 bytes. A null pointer
// is accepted only for size 0, and on a mismatch srcAudioData is left untouched.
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

// Takes one of three routes: keep the raw bytes as they are (decoding off, an undecodable format,
// or zero bytes), hold them in the file for later, or decode them into audioIn now. kShort means
// the source had fewer bytes than asked.
AudioFile::SampleRead AudioFile::TakeSourceSamples(const ByteSource& source, uint64_t offset, uint64_t bytes) {
    const bool decodable = (srcSampleBytes == 2 || srcSampleBytes == 3) &&
                           (srcEndianessData == kBigEndian || srcEndianessData == kLittleEndian) && srcChannels > 0;
    // On this route a size that is not a whole srcFrames is caught by CreateSrcAudioData. The
    // result follows `error`, so an earlier error also gives kFailed.
    if (!decodeOnRead || !decodable || bytes == 0) {
        WorkBuffer<uint8_t> samples;
        if (!Allocate(samples, bytes)) return SampleRead::kFailed;
        if (!source.read(offset, samples.data(), bytes)) return SampleRead::kShort;
        CreateSrcAudioData(std::move(samples));
        return error == 0 ? SampleRead::kTaken : SampleRead::kFailed;
    }
    const uint64_t frameBytes = uint64_t{srcChannels} * srcSampleBytes;
    // For example, 2 channels × 3 bytes × 1000 frames must be exactly 6000 bytes.
    if (bytes != uint64_t{srcFrames} * frameBytes) {
        InternalError("Unexpected dataSize in %s", "-[AudioFile CreateSrcAudioData::]");
        return SampleRead::kFailed;
    }
    if (holdSourceSamples) {
        // Left in the file for a streaming copy, once it is known that they are all there.
        if (offset > source.length() || bytes > source.length() - offset) return SampleRead::kShort;
        // The held entry's source is null here, and LoadHeldSamples reports an internal error for
        // a held entry whose source is still null.
        heldSamples = HeldSamples{nullptr, offset, bytes};
        return SampleRead::kTaken;
    }
    return DecodeSourceSamples(source, offset, bytes);
}

// Returns true when nothing is held. Otherwise it clears the held entry before decoding, so a
// second call does nothing.
bool AudioFile::LoadHeldSamples() {
    if (!heldSamples) return true;
    const HeldSamples held = *heldSamples;
    heldSamples.reset();
    if (!held.source) {
        InternalError("Unexpected dataSize in %s", "-[AudioFile CreateSrcAudioData::]");
        return false;
    }
    if (held.flac) return DecodeHeldFlac(*held.source);
    switch (DecodeSourceSamples(*held.source, held.offset, held.bytes)) {
        case SampleRead::kTaken: return error == 0;
        // The file's length was checked when the samples were held, so a short read now means it
        // shrank since then.
        case SampleRead::kShort:
            Log("<ERROR> The source file became shorter while it was converted");
            error |= error_bit::kInvalidHeader;
            return false;
        case SampleRead::kFailed: return false;
    }
    // Reached only for a SampleRead value outside the three cases.
    return false;
}

// Decodes FLAC in pieces of at most kEncodeFrames frames, converting each to doubles in its place
// in audioIn. Each piece is added to the channel levels and progress is reported in frames.
bool AudioFile::DecodeHeldFlac(const ByteSource& source) {
    if (!Allocate(audioIn, uint64_t{srcFrames} * srcChannels)) return false;
    Log(Format("<Info>  Convert audio from %u-bit integer into double precision while reading", 8 * srcSampleBytes));
    FlacSampleReader reader(source, srcChannels, srcSampleBits);
    std::vector<int32_t> piece;
    try {
        piece.resize(std::min<uint64_t>(srcFrames, kEncodeFrames) * srcChannels);
    } catch (const std::bad_alloc&) {
        MemoryError();
        return false;
    }
    std::optional<metrics::ChannelLevels> levels = metrics::ChannelLevels::For(srcChannels);
    PieceProgress progress(*this, srcFrames);
    double* out = audioIn.data();
    for (uint64_t begin = 0; begin < srcFrames;) {
        const uint64_t frames = reader.read(piece.data(), std::min<uint64_t>(kEncodeFrames, srcFrames - begin));
        // A zero read ends the loop early, and reader.finish, given srcFrames, then judges the
        // result.
        if (frames == 0) break;
        double* x = out + begin * srcChannels;
        for (uint64_t i = 0; i < frames * srcChannels; ++i) x[i] = static_cast<double>(piece[i]);
        if (levels) levels->Add(x, frames);
        begin += frames;
        progress.reached(begin);
    }
    std::string failure;
    if (!reader.finish(srcFrames, failure)) {
        Log(failure);
        error |= error_bit::kInvalidAudioData;
        // On failure audioIn is freed and sourceLevels keeps its previous value.
        Free(audioIn);
        return false;
    }
    sourceLevels = levels;
    return true;
}

// Reads 16384 frames per piece, which is 64 KiB for 16-bit stereo, and converts each piece with
// IntegerToDouble into the matching frames of audioIn. The width and byte order were already
// checked as decodable in TakeSourceSamples.
AudioFile::SampleRead AudioFile::DecodeSourceSamples(const ByteSource& source, uint64_t offset, uint64_t bytes) {
    const uint64_t frameBytes = uint64_t{srcChannels} * srcSampleBytes;
    if (!Allocate(audioIn, uint64_t{srcFrames} * srcChannels)) return SampleRead::kFailed;
    Log(Format("<Info>  Convert audio from %u-bit integer into double precision while reading", 8 * srcSampleBytes));
    // Pieces of a few hundred KiB: each is read, converted and measured while in cache.
    constexpr uint64_t kFrames = 16384;
    std::vector<uint8_t> piece;
    try {
        // Taking the minimum with srcFrames keeps the buffer no larger than the whole source for
        // short files.
        piece.resize(std::min<uint64_t>(srcFrames, kFrames) * frameBytes);
    } catch (const std::bad_alloc&) {
        MemoryError();
        return SampleRead::kFailed;
    }
    std::optional<metrics::ChannelLevels> levels = metrics::ChannelLevels::For(srcChannels);
    PieceProgress progress(*this, srcFrames);
    double* out = audioIn.data();
    for (uint64_t begin = 0; begin < srcFrames;) {
        const uint64_t frames = std::min<uint64_t>(kFrames, srcFrames - begin);
        // Piece k starts at frame 16384·k, offset + begin × frameBytes bytes into the source.
        if (!source.read(offset + begin * frameBytes, piece.data(), frames * frameBytes)) {
            Free(audioIn);
            return SampleRead::kShort;
        }
        double* x = out + begin * srcChannels;
        samples::IntegerToDouble(piece.data(), x, frames * srcChannels, srcSampleBytes, srcEndianessData);
        if (levels) levels->Add(x, frames);
        begin += frames;
        progress.reached(begin);
    }
    // sourceLevels is set only after every piece has been read.
    sourceLevels = levels;
    return SampleRead::kTaken;
}

// Takes the buffer over by move without copying, and rejects any size other than srcFrames whole
// frames.
void AudioFile::CreateSrcAudioData(WorkBuffer<uint8_t>&& bytes) {
    const uint64_t expected = uint64_t{srcFrames} * srcChannels * srcSampleBytes;
    if (bytes.size() != expected) {
        InternalError("Unexpected dataSize in %s", "-[AudioFile CreateSrcAudioData::]");
        return;
    }
    srcAudioData = std::move(bytes);
}

}  // namespace phonarium
