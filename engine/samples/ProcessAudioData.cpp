// The body of the processing stage: raw source bytes to double precision, through the rate plan,
// the two enhancements, dither, metrics and level management, back to integer bytes.
//
// Buffers live only from the step that fills them to the step that consumes them, so at most
// three double buffers exist at any moment.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "engine/formats/SourceFile.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"
#include "engine/job/BlockLoop.h"
#include "engine/samples/SampleConversion.h"

namespace phonarium {

namespace {

constexpr const char* kSignature = "-[AudioFile ProcessAudioData]";

}  // namespace

samples::IntegerLayout AudioFile::DestinationLayout() const {
    return {dstChannels_2, dstChannelsStart, dstChannelsData, dstSampleBytes, dstSampleBits, dstEndianessData};
}

uint64_t AudioFile::DestinationBytesHeld() const {
    if (streamingCopy || treatmentStream) return streamedDataBytes;
    if (!encodeOnWrite) return dstAudioData.size();
    if (dstChannels_2 == 0) return 0;
    return audioBuf_2.size() / dstChannels_2 * dstChannelsData * dstSampleBytes;
}

void AudioFile::AppendOutputImage(const OutputImage& image, std::vector<uint8_t>& out) const {
    out.insert(out.end(), image.head.begin(), image.head.end());
    const uint64_t frameBytes = uint64_t{dstChannelsData} * dstSampleBytes;
    const size_t at = out.size();
    out.resize(at + image.dataBytes);
    if (frameBytes > 0) DestinationBytes(0, image.dataBytes / frameBytes, out.data() + at);
    out.insert(out.end(), image.tail.begin(), image.tail.end());
}

void AudioFile::DestinationBytes(uint64_t begin, uint64_t end, uint8_t* out) const {
    if (end <= begin) return;  // an empty output holds no buffer to read from
    const uint64_t frameBytes = uint64_t{dstChannelsData} * dstSampleBytes;
    if (encodeOnWrite) {
        samples::DoubleToIntegerAt(audioBuf_2.data(), out, DestinationLayout(), begin, end);
    } else {
        std::memcpy(out, dstAudioData.data() + begin * frameBytes, (end - begin) * frameBytes);
    }
}

bool AudioFile::DestinationIntegers(uint64_t begin, uint64_t end, int32_t* out) const {
    if (end <= begin) return true;
    if (treatmentStream) return StreamedIntegers(begin, end, out);
    if (streamingCopy) {
        // A streamed plain copy: the source's own integers, read again from its file.
        if (!heldSamples || !heldSamples->source) return false;
        const uint64_t frameBytes = uint64_t{srcChannels} * srcSampleBytes;
        std::vector<uint8_t> piece;
        try {
            piece.resize((end - begin) * frameBytes);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return heldSamples->source->read(heldSamples->offset + begin * frameBytes, piece.data(), piece.size()) &&
               samples::IntegerToInt32(piece.data(), out, (end - begin) * srcChannels, srcSampleBytes, srcEndianessData);
    }
    if (encodeOnWrite) {
        samples::DoubleToInt32(audioBuf_2.data(), out, DestinationLayout(), begin, end);
        return true;
    }
    // Decoded from dstAudioData, keeping the low bits of the sample size as the integer writers do.
    const bool bigEndian = dstEndianessData == kBigEndian;
    const uint32_t bytes = dstSampleBytes, bits = dstSampleBits;
    const uint64_t count = (end - begin) * dstChannelsData;
    const uint8_t* src = dstAudioData.data() + begin * dstChannelsData * bytes;
    for (uint64_t i = 0; i < count; ++i, src += bytes) {
        uint32_t v = 0;
        for (uint32_t b = 0; b < bytes; ++b) v |= uint32_t{src[bigEndian ? b : bytes - 1 - b]} << (8 * (bytes - 1 - b));
        if (bits > 0 && bits < 32) {
            const uint32_t sign = 1u << (bits - 1);
            v &= (sign << 1) - 1;
            v = (v ^ sign) - sign;
        }
        out[i] = static_cast<int32_t>(v);
    }
    return true;
}

void AudioFile::ProcessAudioData() {
    if (error != 0) return;

    // Consistency of what the reader and the processing stage handed over: the source's
    // sample bytes, or its samples already decoded while reading.
    const uint64_t srcCount = uint64_t{srcChannels} * srcFrames;
    const bool decoded = decodeOnRead && srcCount > 0 && srcAudioData.empty() && audioIn.size() == srcCount;
    if (srcSampleBytes != 2 && srcSampleBytes != 3) {
        InternalError(Format("Unexpected source sample size %u in %s", srcSampleBytes, kSignature));
    } else if (srcEndianessData != kBigEndian && srcEndianessData != kLittleEndian) {
        InternalError(Format("Unknown endianess value %u in %s", static_cast<uint32_t>(srcEndianessData), kSignature));
    } else if (!decoded && srcAudioData.size() != srcCount * srcSampleBytes) {
        InternalError("Unexpected dataSize in %s", kSignature);
    } else if (dstEndianessData != kBigEndian && dstEndianessData != kLittleEndian) {
        InternalError(Format("Unknown endianess value %u in %s", static_cast<uint32_t>(dstEndianessData), kSignature));
    } else if (!samples::IsValidLayout({dstChannels_2, dstChannelsStart, dstChannelsData, dstSampleBytes, dstSampleBits,
                                        dstEndianessData})) {
        InternalError(Format("Unexpected destination layout (%u channels from %u of %u, %u bits in %u bytes) in %s",
                             dstChannelsData, dstChannelsStart, dstChannels_2, dstSampleBits, dstSampleBytes, kSignature));
    } else if (srcChannels == 0 || dstChannels_1 == 0) {
        InternalError(Format("Unexpected channel count %u in %s", 0u, kSignature));
    }
    if (error != 0) {
        Free(srcAudioData);
        return;
    }

    // Integer to double, unless the reader did it.
    const bool converting = !decoded && Allocate(audioIn, srcCount);
    if (decoded || converting) {
        Log("<Info> -------------------------------------------");
        Log("<Info> Processing stereo");
    }
    if (converting) {
        if (srcSampleBytes == 2) Log("<Info>  Convert audio from 16-bit integer into double precision");
        if (srcSampleBytes == 3) Log("<Info>  Convert audio from 24-bit integer into double precision");
        BeginStep("Converting to double precision...");
        const uint8_t* bytes = srcAudioData.data();
        double* out = audioIn.data();
        const uint32_t width = srcSampleBytes;
        const int32_t order = srcEndianessData;
        // The source's channel levels are gathered from each converted block while it is in cache.
        const uint32_t channels = srcChannels;
        std::optional<metrics::ChannelLevels> levels = metrics::ChannelLevels::For(channels);
        RunInBlocks(*this, srcFrames, 0, [&](uint64_t begin, uint64_t end) {
            const uint64_t first = begin * channels, count = (end - begin) * channels;
            samples::IntegerToDouble(bytes + first * width, out + first, count, width, order);
            if (levels) levels->Add(out + first, end - begin);
        });
        sourceLevels = levels;
        Free(srcAudioData);
    }

    // Source metrics.
    if (error == 0) AnalyseAudioMetricsR128(kMetricSource);
    if (error == 0) AnalyseAudioMetricsOrvalis(kMetricSource);

    // Rate plan: halve a high rate, then double (Hi-Res) or take over the decoded samples.
    if (error == 0) QuadDownSample();
    if (error == 0) {
        // Only interpolation needs a fresh buffer; a plain copy hands audioIn over as audioBuf_0.
        if (upsampleType == kUpsampleDouble) Allocate(audioBuf_0, uint64_t{srcChannels} * dstFrames);
        else Free(audioBuf_0);
    }
    if (error == 0) DualUpSample();
    Free(audioIn);

    // Raise 16-bit material to the destination's precision.
    if (error == 0 && dstSampleBits != srcSampleBits) {
        Log("<Info>  Convert audio to 24-bit precision");
        BeginStep("Converting to 24-bit precision...");
        setSampleSizeBitsTableText(Format("%u > %u", srcSampleBits, dstSampleBits));
        RefreshView();
        const double factor = std::ldexp(1.0, static_cast<int>(dstSampleBits) - static_cast<int>(srcSampleBits));
        const uint64_t count = std::min<uint64_t>(uint64_t{srcChannels} * dstFrames, audioBuf_0.size());
        double* x = audioBuf_0.data();
        RunInBlocks(*this, count, 0, [&](uint64_t begin, uint64_t end) {
            samples::ScaleSamples(x + begin, end - begin, factor);
        });
    }

    // Wind-up speed change.
    if (error == 0) WindUpSpeedChange();

    // Enhancement 1.
    // A pass-through slot takes its input buffer over instead of copying into a new one.
    if (error == 0 && !IsPassThrough(filterType_1)) Allocate(audioBuf_1, uint64_t{dstChannels_1} * dstFrames);
    if (error == 0) StereoEnhancement(1);
    // audioBuf_0 is consumed; its memory, already mapped, is kept to become audioBuf_2 (fresh
    // pages of a large buffer cost far more than filling used ones with zeros).
    SampleBuffer spare;
    spare.swap(audioBuf_0);

    // Mid-enhancement metrics.
    if (error == 0 && filterType_2 != filter::kNone) {
        AnalyseAudioMetricsBasic(kMetricMid);
        if (error == 0) AnalyseAudioMetricsOrvalis(kMetricMid);
    }

    // Enhancement 2, into a buffer with room for the restored high rate.
    if (error == 0 && !(IsPassThrough(filterType_2) && upsampleType != kUpsampleHalveRestore)) {
        const uint64_t frames = upsampleType == kUpsampleHalveRestore ? 2 * uint64_t{dstFrames} : uint64_t{dstFrames};
        const uint64_t count = uint64_t{dstChannels_2} * frames;
        if (spare.capacity() >= count) {
            spare.reuseZeroed(count);
            audioBuf_2.swap(spare);
        } else {
            Free(spare);
            Allocate(audioBuf_2, count);
        }
    }
    Free(spare);
    if (error == 0) StereoEnhancement(2);
    Free(audioBuf_1);

    // Dither. When nothing changes the samples between dither and clip management (no restored
    // high rate, no loudness adjustment), clip management's measurement and the converted file's
    // channel levels are gathered in the same pass, from each block just dithered while it is in
    // cache: the sums and extremes are those of a pass of their own, in the same order.
    if (error == 0 && samples::DitherApplies(ditherType, filterType_1, filterType_2, razeziNoise)) {
        Log("<Info> Adding dither noise");
        BeginStep("Adding dither noise...");
        const uint32_t channels = dstChannels_2;
        const uint64_t count = std::min<uint64_t>(uint64_t{channels} * dstFrames, audioBuf_2.size());
        samples::Dither dither(noiseSeed ? samples::Random32(*noiseSeed) : samples::Random32::FromSystem());
        double* x = audioBuf_2.data();
        std::optional<metrics::ChannelLevels> levels = metrics::ChannelLevels::For(channels);
        const bool gather = gatherWhileDithering && levels && count == uint64_t{channels} * dstFrames && upsampleType != kUpsampleHalveRestore &&
                            !(calculateDstR128 && adjustDstR128) && dstSampleBits >= 2 && dstSampleBits <= 32;
        if (gather) {
            const samples::ClampRange range = samples::ClampRangeOf(dstSampleBits);  // as clip management's
            const double lowClamp = range.low, highClamp = range.high;
            samples::ClipMeasure clip;
            // Each progress block in pieces small enough to stay in the processor's cache from
            // the dither to the levels (a six-channel block of one percent of a minute, 2.7 MB,
            // would not).
            constexpr uint64_t kCachedFrames = 4096;
            RunInBlocks(*this, dstFrames, 0, [&](uint64_t begin, uint64_t end) {
                for (uint64_t b = begin; b < end; b += kCachedFrames) {
                    const uint64_t e = std::min(end, b + kCachedFrames);
                    double* piece = x + b * channels;
                    const uint64_t n = (e - b) * channels;
                    dither.Add(piece, n);
                    clip.Add(piece, n, lowClamp, highClamp);
                    levels->Add(piece, e - b);
                }
            });
            if (error == 0) {
                destinationClip = clip;
                destinationLevels = levels;
            }
        } else {
            RunInBlocks(*this, count, 0, [&](uint64_t begin, uint64_t end) { dither.Add(x + begin, end - begin); });
        }
    }

    // Restore a halved high rate.
    if (error == 0) QuadUpSample();

    // Destination metrics and level.
    if (error == 0) AnalyseAudioMetricsBasic(kMetricDestination);
    if (error == 0) {
        if (calculateDstR128 && adjustDstR128) {
            AnalyseAudioMetricsR128(kMetricDestination);  // the loudness adjustment precedes clip management
            if (error == 0) ClippingManagement(kMetricDestination);
        } else {
            ClippingManagement(kMetricDestination);
            if (error == 0) AnalyseAudioMetricsR128(kMetricDestination);
        }
    }
    if (error == 0) AnalyseAudioMetricsOrvalis(kMetricDestination);

    // Double to integer: here, or a piece at a time while the file is written.
    if (error == 0) {
        const samples::IntegerLayout layout = DestinationLayout();
        if (audioBuf_2.size() < uint64_t{dstChannels_2} * dstFrames) {
            InternalError("Unexpected buffer size in %s", kSignature);
        } else if (encodeOnWrite) {
            if (dstSampleBits == 16) Log("<Info>  Convert audio from double precision to 16-bit integer while writing");
            if (dstSampleBits == 24) Log("<Info>  Convert audio from double precision to 24-bit integer while writing");
        } else if (Allocate(dstAudioData, uint64_t{dstFrames} * dstChannelsData * dstSampleBytes)) {
            if (dstSampleBits == 16) {
                Log("<Info>  Convert audio from double precision to 16-bit integer");
                BeginStep("Converting to 16-bit...");
            } else if (dstSampleBits == 24) {
                Log("<Info>  Convert audio from double precision to 24-bit integer");
                BeginStep("Converting to 24-bit...");
            } else {
                updateProgressTableText(0);
            }
            const double* x = audioBuf_2.data();
            uint8_t* out = dstAudioData.data();
            RunInBlocks(*this, dstFrames, 0, [&](uint64_t begin, uint64_t end) {
                samples::DoubleToInteger(x, out, layout, begin, end);
            });
        }
    }

    sourceLevels.reset();
    destinationLevels.reset();
    destinationClip.reset();

    // Clean-up; dstAudioData, or the result it is encoded from, stays for the writer.
    if (!encodeOnWrite || error != 0) Free(audioBuf_2);
    Free(srcAudioData);
    Free(audioIn);
    Free(audioBuf_0);
    Free(audioBuf_1);
}

}  // namespace phonarium
