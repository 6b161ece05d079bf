// The streaming plain copy. A source copied with no treatment and no change of level (at its own
// rate, or doubled by Hi-Res into WAV or AIFF) is read, measured and written a piece at a time, so
// that it needs a few hundred KiB of memory whatever its length. Into WAV or AIFF, one pass does
// it all while each piece is in cache, the header (of fixed size) written last in front; into
// FLAC, whose metadata blocks carry the measurements and come first, one pass measures and a
// second reads the source again for the encoder. Every measurement is the one the whole-buffer
// path makes, fed the same samples in the same order (the meters keep their state between
// pieces), so the reports, the metadata and the written bytes are the same. Hi-Res doubling can
// take samples beyond full scale, which clip management must see whole: a doubled copy that
// finds one stops, publishes nothing, and the conversion starts again as a streamed treatment,
// which measures before it writes.
#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "engine/formats/FileWrite.h"
#include "engine/dsp/rate/FullBandFilter.h"
#include "engine/dsp/rate/HalfRateFilters.h"
#include "engine/dsp/rate/TwoTimesResampling.h"
#include "engine/formats/FlacSamples.h"
#include "engine/formats/SourceFile.h"
#include "engine/job/AudioFile.h"
#include "engine/job/BlockLoop.h"
#include "engine/job/Text.h"
#include "engine/samples/SampleConversion.h"

namespace phonarium {

namespace {

constexpr const char* kSignature = "-[AudioFile StreamPlainCopy:]";

bool StreamableType(int32_t type) {
    return IsWavOutput(type) || type == file_type::kAIFF || type == file_type::kAIFC || type == file_type::kFLAC;
}

}  // namespace

bool AudioFile::MayStreamPlainCopy() const {
    if (!streamPlainCopies) return false;
    if (filterType_1 != filter::kNone || filterType_2 != filter::kNone) return false;
    // The loudness adjustment changes the samples once all of them are measured.
    if (calculateDstR128 && adjustDstR128) return false;
    const int32_t output = outputFormatType == file_type::kSame ? srcFileType : outputFormatType;
    // A FLAC source streams into WAV and AIFF; into FLAC its encoder's pass would decode it twice.
    if (srcFileType == file_type::kFLAC) return output != file_type::kFLAC && StreamableType(output);
    if (srcFileType != file_type::kWAV && srcFileType != file_type::kAIFF && srcFileType != file_type::kAIFC) return false;
    return StreamableType(output);
}

bool AudioFile::StreamsPlainCopy() const {
    if (!heldSamples || !heldSamples->source || error != 0 || !MayStreamPlainCopy()) return false;
    // Hi-Res doubling streams too, into WAV or AIFF; into FLAC, whose encoder takes the doubled
    // samples again, it is a streamed treatment (None's pass).
    const bool doubling = upsampleType == kUpsampleDouble;
    if ((upsampleType != kUpsampleNone && !doubling) || halfSpeed || speedFactor != 0) return false;
    if (doubling && dstFileType == file_type::kFLAC) return false;
    if (samples::DitherApplies(ditherType, filterType_1, filterType_2, razeziNoise)) return false;
    // The written integers are the source's own, of the same width with every bit a sample bit,
    // so none can leave the range and clip management never changes a sample.
    const bool flac = dstFileType == file_type::kFLAC;
    if (flac && heldSamples->flac) return false;
    if (srcSampleBits != 8 * srcSampleBytes) return false;
    if (doubling ? dstSampleBits != 24 || dstSampleBytes != 3 || srcSampleBits > 24
                 : dstSampleBits != srcSampleBits || dstSampleBytes != (flac ? 4 : srcSampleBytes))
        return false;
    if (dstChannels_1 != srcChannels || dstChannels_2 != srcChannels || dstChannelsData != srcChannels ||
        dstChannelsStart != 0)
        return false;
    if (doubling ? uint64_t{dstFrames} != 2 * uint64_t{srcFrames} || dstFrameRate != 2 * srcFrameRate
                 : dstFrames != srcFrames || dstFrameRate != srcFrameRate)
        return false;
    return StreamableType(dstFileType) && (flac || DestinationHeadBytes() > 0) &&
           heldSamples->bytes == uint64_t{srcFrames} * srcChannels * srcSampleBytes;
}

bool AudioFile::StreamPlainCopy(std::string& outputPath) {
    const HeldSamples held = *heldSamples;  // kept in the job too, for the FLAC encoder's pass
    const bool flac = dstFileType == file_type::kFLAC;
    const uint32_t channels = srcChannels;
    const uint32_t width = srcSampleBytes;
    const uint64_t frameBytes = uint64_t{channels} * width;
    const uint64_t frames = srcFrames;
    const samples::ClampRange range = samples::ClampRangeOf(srcSampleBits);
    const double lowClamp = range.low, highClamp = range.high;
    const uint64_t head = flac ? 0 : DestinationHeadBytes();
    const bool doubling = upsampleType == kUpsampleDouble;
    const bool fullBand = hiResFilterType == 2;
    const std::span<const double> taps = rate::HiResInterpolatorTaps(fullBand);
    // Input frames on either side of an output piece that the doubling reads.
    const uint64_t reach = rate::AlignedPieceReach(taps);
    const samples::ClampRange dstRange = samples::ClampRangeOf(dstSampleBits);
    const double dstLowClamp = dstRange.low, dstHighClamp = dstRange.high;
    const double depthFactor = std::ldexp(1.0, static_cast<int>(dstSampleBits) - static_cast<int>(srcSampleBits));
    const uint64_t dstFrameBytes = uint64_t{dstChannelsData} * dstSampleBytes;

    Log("<Info> -------------------------------------------");
    Log("<Info> Processing stereo");
    Log(Format("<Info>  Convert audio from %u-bit integer into double precision while reading", 8 * width));
    if (flac) {
        Log("<Info>  Plain copy: measured a piece at a time, then encoded from the source");
    } else {
        Log("<Info>  Plain copy: each piece is read, measured and written in turn");
        Log("<Info> -------------------------------------------");
        Log(Format("<Info> Writing destination buffer as audio file: %@ %@", outputPath,
                   std::string(destinationRenamed ? "(renamed)" : "")));
    }
    if (doubling) {
        Log(Format("<Info>  Hi-Res upconversion to %.1f Hz", dstFrameRate));
        if (fullBand) Log("<Info>  Hi-Res filter: Full band");
        setFrameRateTableText(Format("%.0f > %.0f", srcFrameRate, dstFrameRate));
        if (dstSampleBits != srcSampleBits) {
            Log("<Info>  Convert audio to 24-bit precision");
            setSampleSizeBitsTableText(Format("%u > %u", srcSampleBits, dstSampleBits));
        }
    }
    setStateTableText(flac ? "Reading file..." : "Writing file...");
    setProgressTableText("");
    RefreshView();

    streamingCopy = true;
    streamedDataBytes = 0;
    PendingOutput file;
    std::string reason;
    bool written = true;
    std::optional<metrics::ChannelLevels> levels = metrics::ChannelLevels::For(channels);
    samples::ClipMeasure clip;
    std::optional<GatheredLoudness> loudness;
    // Of a doubled copy, whose destination differs from its source.
    std::optional<metrics::ChannelLevels> doubledLevels;
    std::optional<GatheredLoudness> doubledLoudness;
    bool beyondFullScale = false;
    try {
        if (!flac) {
            std::vector<uint8_t> placeholder(head, 0);
            written = file.Open(outputPath, reason) && file.Write(placeholder.data(), head, reason);
        }

        if (calculateSrcR128 || (calculateDstR128 && !doubling))
            loudness = GatheredLoudness::For(srcFrameRate, channels, frames, srcSampleBits);
        if (doubling) {
            doubledLevels = metrics::ChannelLevels::For(channels);
            if (calculateDstR128) doubledLoudness = GatheredLoudness::For(dstFrameRate, channels, dstFrames, dstSampleBits);
        }
        // The doubling's input window (frames from windowFirst on) and its output piece.
        std::vector<double> window, doubled;
        uint64_t windowFirst = 0, doubledTo = 0;

        // A WAV or AIFF source's bytes go out as they are when the byte orders agree; a FLAC
        // source is decoded a piece at a time.
        const bool sameBytes = !held.flac && !doubling && srcEndianessData == dstEndianessData;
        std::optional<FlacSampleReader> flacSource;
        if (held.flac) flacSource.emplace(*held.source, channels, srcSampleBits);
        std::vector<int32_t> integers(held.flac ? std::min<uint64_t>(frames, kEncodeFrames) * channels : 0);
        const samples::IntegerLayout layout = DestinationLayout();
        const uint64_t pieceFrames = std::min<uint64_t>(frames, kEncodeFrames);
        std::vector<uint8_t> piece(pieceFrames * frameBytes), encoded(sameBytes ? 0 : pieceFrames * frameBytes);
        std::vector<double> x(pieceFrames * channels);
        PieceProgress progress(*this, frames);
        for (uint64_t begin = 0; begin < frames && written;) {
            const uint64_t n = std::min(pieceFrames, frames - begin);
            if (flacSource) {
                if (flacSource->read(integers.data(), n) != n) break;  // finish() below says why
                for (uint64_t i = 0; i < n * channels; ++i) x[i] = static_cast<double>(integers[i]);
            } else if (!held.source->read(held.offset + begin * frameBytes, piece.data(), n * frameBytes)) {
                Log("<ERROR> The source file became shorter while it was converted");
                error |= error_bit::kInvalidHeader;
                break;
            } else {
                samples::IntegerToDouble(piece.data(), x.data(), n * channels, width, srcEndianessData);
            }
            // The source's integers never exceed the output's range, so the clip measurement of a
            // copy at the source's rate is the largest channel peak, taken with the levels.
            if (levels)
                levels->Add(x.data(), n);
            else if (!doubling)
                clip.Add(x.data(), n * channels, lowClamp, highClamp);
            if (loudness) loudness->Feed(x.data(), begin, n, channels);
            if (doubling) {
                // Doubled as far as the input read so far reaches, then measured and written.
                window.insert(window.end(), x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n * channels));
                const uint64_t readTo = begin + n;
                const uint64_t limit = readTo == frames ? frames : (readTo > reach ? readTo - reach : 0);
                if (limit > doubledTo) {
                    const uint64_t outFrames = 2 * (limit - doubledTo);
                    doubled.resize(outFrames * channels);
                    rate::InterpolateByTwoAlignedPiece(taps, window.data(), windowFirst, frames, doubled.data(), channels,
                                                       doubledTo, limit);
                    if (depthFactor != 1.0) samples::ScaleSamples(doubled.data(), outFrames * channels, depthFactor);
                    clip.Add(doubled.data(), outFrames * channels, dstLowClamp, dstHighClamp);
                    if (clip.outOfRange > 0) {
                        beyondFullScale = true;
                        break;
                    }
                    if (doubledLevels) doubledLevels->Add(doubled.data(), outFrames);
                    if (doubledLoudness) doubledLoudness->meters.Process(doubled.data(), outFrames);
                    if (!flac && streamedDataBytes < kStreamedWriteLimit) {
                        encoded.resize(outFrames * dstFrameBytes);
                        samples::DoubleToIntegerAt(doubled.data(), encoded.data(), layout, 0, outFrames);
                        const uint64_t take = std::min(outFrames * dstFrameBytes, kStreamedWriteLimit - streamedDataBytes);
                        written = file.Write(encoded.data(), take, reason);
                        streamedDataBytes += take;
                    }
                    doubledTo = limit;
                    const uint64_t keepFrom = doubledTo > reach ? doubledTo - reach : 0;
                    if (keepFrom > windowFirst) {
                        window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>((keepFrom - windowFirst) * channels));
                        windowFirst = keepFrom;
                    }
                }
            } else if (!flac && streamedDataBytes < kStreamedWriteLimit) {
                const uint8_t* out = piece.data();
                if (flacSource) {
                    // The decoded integers are of the output's width: stored as they are.
                    samples::Int32ToInteger(integers.data(), encoded.data(), n * channels, width, dstEndianessData);
                    out = encoded.data();
                } else if (!sameBytes) {
                    samples::DoubleToIntegerAt(x.data(), encoded.data(), layout, 0, n);
                    out = encoded.data();
                }
                const uint64_t take = std::min(n * frameBytes, kStreamedWriteLimit - streamedDataBytes);
                written = file.Write(out, take, reason);
                streamedDataBytes += take;
            }
            begin += n;
            progress.reached(begin);
        }
        // A FLAC source is whole only with every declared frame and a matching MD5 signature.
        std::string failure;
        if (flacSource && written && !beyondFullScale && error == 0 && !flacSource->finish(frames, failure)) {
            Log(failure);
            error |= error_bit::kInvalidAudioData;
        }
    } catch (const std::bad_alloc&) {
        MemoryError();
    }
    if (beyondFullScale && error == 0) {
        Log("<Info>  Hi-Res doubling goes beyond full scale: converting again with the whole signal for clip management");
        streamingCopy = false;
        streamedDataBytes = 0;
        return false;
    }
    if (levels && !doubling)
        for (uint32_t c = 0; c < channels; ++c) clip.maxAbs = std::max(clip.maxAbs, levels->peak[c]);
    if (!written) {
        Log(Format("<ERROR> Cannot write %@: %@", outputPath, reason));
        error |= error_bit::kCannotSave;
    }

    // The reports of the whole-buffer path, in its order, from what the pieces gathered; the
    // destination's samples are the source's.
    if (error == 0) {
        sourceLevels = levels;
        destinationLevels = doubling ? doubledLevels : levels;
        destinationClip = clip;
        if (loudness && calculateSrcR128) sourceLoudness = loudness;
        if (doubling)
            destinationLoudness = std::move(doubledLoudness);
        else if (loudness && calculateDstR128)
            destinationLoudness = std::move(loudness);
        AnalyseAudioMetricsR128(kMetricSource);
        if (error == 0) AnalyseAudioMetricsOrvalis(kMetricSource);
        if (error == 0) Log("<Info> Apply no stereo enhancement");
        if (error == 0) AnalyseAudioMetricsBasic(kMetricDestination);
        if (error == 0) ClippingManagement(kMetricDestination);
        if (error == 0) AnalyseAudioMetricsR128(kMetricDestination);
        if (error == 0) AnalyseAudioMetricsOrvalis(kMetricDestination);
        if (error == 0 && dstSampleBits == 16) Log("<Info>  Convert audio from double precision to 16-bit integer while writing");
        if (error == 0 && dstSampleBits == 24) Log("<Info>  Convert audio from double precision to 24-bit integer while writing");
    }
    sourceLevels.reset();
    destinationLevels.reset();
    sourceLoudness.reset();
    destinationLoudness.reset();
    destinationClip.reset();

    // FLAC: the encoder takes the source's integers again, a block at a time.
    FinishStreamedOutput(file, outputPath, head);
    streamingCopy = false;
    streamedDataBytes = 0;
    heldSamples.reset();
    return true;
}

void AudioFile::FinishStreamedOutput(PendingOutput& file, std::string& outputPath, uint64_t head) {
    const bool flac = dstFileType == file_type::kFLAC;
    std::string reason;
    // FLAC: the encoder takes the samples again, a block at a time.
    if (error == 0 && flac) {
        setStateTableText("Buffering...");
        setProgressTableText("");
        RefreshView();
        Log("<Info> -------------------------------------------");
        Log("<Info> Creating destination buffer");
        streamedDataBytes = uint64_t{dstFrames} * dstChannelsData * dstSampleBytes;
        CreateDestBufferFLAC(outputPath);
        outputPath = destinationNameTableText();
    }

    // The head (its size fixed by the output type) in front of the samples, the metadata after.
    if (error == 0 && !flac) {
        // Samples beyond the write limit were not written, and no image holds them: the writers
        // count every frame as held and cut the image to fit, within what was written.
        const uint64_t written = streamedDataBytes;
        if (written >= kStreamedWriteLimit) streamedDataBytes = uint64_t{dstFrames} * dstChannelsData * dstSampleBytes;
        setStateTableText("Buffering...");
        setProgressTableText("");
        RefreshView();
        Log("<Info> -------------------------------------------");
        Log("<Info> Creating destination buffer");
        OutputImage image;
        try {
            if (IsWavOutput(dstFileType))
                CreateDestImageWAV(image);
            else
                CreateDestImageAIFC(image);
        } catch (const std::bad_alloc&) {
            MemoryError();
        }
        if (error == 0 && (image.head.size() != head || image.dataBytes > written))
            InternalError("Unexpected destination layout in %s", kSignature);
        if (error == 0) {
            const uint64_t tailAt = head + image.dataBytes;
            if (!file.WriteAt(0, image.head.data(), image.head.size(), reason) ||
                !file.WriteAt(tailAt, image.tail.data(), image.tail.size(), reason) ||
                !file.Resize(tailAt + image.tail.size(), reason)) {
                Log(Format("<ERROR> Cannot write %@: %@", outputPath, reason));
                error |= error_bit::kCannotSave;
            } else {
                PublishJobOutput(*this, file, outputPath);
            }
        }
    }
}

}  // namespace phonarium
