// The streamed treatment. A row whose steps are each one kernel run forward over the signal
// (the matrix and UHJ decoders, the Brevikant, Solvane, WEXHOLDEN, Blumlein and Davu Rivuv rows,
// the tape and anti-EQ curves, the Zoz 22 decoder, and None or Hi-Res when the plain copy cannot
// stream), with no loudness adjustment, needs the whole signal only for what is measured on it:
// the source's metrics before the kernels run (the Solvane rows' surround gain comes from them),
// the destination's clip measurement before anything is written, and its metrics, which a FLAC
// file's metadata carries in front of the samples. So instead of holding the whole file, its
// output is made from the source a piece at a time (doubled first for Hi-Res), again for each
// pass:
//   1. the source's levels and loudness;
//   2. the output, dithered, for clip management's measurement, the levels and the loudness;
//   3. only when clip management changes samples: the changed output, for the levels and loudness;
//   4. the output written (or handed to the FLAC encoder a block at a time).
// Each pass restarts the kernels and the dither's generator, and takes the same samples in the
// same order as the whole-buffer path's blocks, so the written bytes and the reports are the same;
// memory stays at a few pieces whatever the length, which keeps the time per minute of a long
// transfer that of a short one.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "engine/dsp/rate/FullBandFilter.h"
#include "engine/dsp/rate/TwoTimesResampling.h"
#include "engine/formats/FileWrite.h"
#include "engine/formats/FlacSamples.h"
#include "engine/formats/SourceFile.h"
#include "engine/job/AudioFile.h"
#include "engine/job/BlockLoop.h"
#include "engine/job/Text.h"
#include "engine/job/TreatmentSteps.h"
#include "engine/samples/SampleConversion.h"

namespace phonarium {

// Reads the held source in order (a WAV or AIFF file's bytes, or a FLAC stream decoded from its
// start) and makes the treatment's output from it, piece after piece from the first frame: the
// source's samples as doubles (doubled for Hi-Res), raised to the output's depth, through the
// kernels, dithered, then clip management's decision applied.
class TreatmentStream {
public:
    struct Source {
        AudioFile::HeldSamples held;
        uint32_t channels = 2, width = 2, bits = 16;
        int32_t order = 0;
        uint64_t frames = 0;
    };
    struct Treatment {
        uint32_t outChannels = 2;
        double depthFactor = 1;
        // Hi-Res doubling: each output piece interpolated from the source frames it reads.
        bool doubling = false;
        std::span<const double> taps;
        AudioFile::ForwardPass pass;
        std::optional<samples::Dither> dither;
    };
    explicit TreatmentStream(Source source) : source_(std::move(source)) { restart(); }
    void setTreatment(Treatment treatment) {
        treatment_ = std::move(treatment);
        restart();
    }

    // Back to the first frame: the source read from its start, the kernels' state cleared, the
    // dither's generator where it began.
    void restart() {
        if (treatment_.pass.reset) treatment_.pass.reset();
        dither_ = treatment_.dither;
        position_ = sourceNext_ = windowFirst_ = 0;
        window_.clear();
        if (source_.held.flac) flac_ = std::make_unique<FlacSampleReader>(*source_.held.source, source_.channels, source_.bits);
    }
    uint64_t position() const { return position_; }

    // The next `frames` source frames as doubles, valid until the next call; nullptr when they
    // cannot be read.
    double* sourcePiece(uint64_t frames) {
        window_.clear();
        windowFirst_ = sourceNext_;
        return readSource(frames) ? window_.data() : nullptr;
    }
    // A FLAC source read to its end: whether it held every frame and its MD5 signature matched
    // (otherwise the log line that says why). Always true of a WAV or AIFF source.
    bool finishSource(std::string& failureLine) { return !flac_ || flac_->finish(source_.frames, failureLine); }

    // The next `frames` output frames into out (outChannels samples each). False when the source
    // can no longer be read there.
    bool next(uint64_t frames, double* out) {
        double* input = treatment_.doubling ? doubled(frames) : sourcePiece(frames);
        if (!input) return false;
        if (treatment_.depthFactor != 1.0) samples::ScaleSamples(input, frames * source_.channels, treatment_.depthFactor);
        treatment_.pass.process(input, out, frames);
        const uint64_t outCount = frames * treatment_.outChannels;
        if (dither_) dither_->Add(out, outCount);
        clip.Apply(out, outCount);
        position_ += frames;
        return true;
    }

    samples::ClipAction clip;
    // Shown every source frame once as it is read (before any doubling or change of depth), in
    // order, when set.
    std::function<void(const double* frames, uint64_t count)> onSource;
    // Where the FLAC encoder's blocks are made, kept from block to block.
    std::vector<double> encoderPiece;

private:
    // Appends the next `frames` source frames to window_.
    bool readSource(uint64_t frames) {
        const uint32_t channels = source_.channels;
        const uint64_t count = frames * channels;
        const size_t at = window_.size();
        window_.resize(at + count);
        double* out = window_.data() + at;
        if (flac_) {
            if (integers_.size() < count) integers_.resize(count);
            if (flac_->read(integers_.data(), frames) != frames) return false;
            for (uint64_t i = 0; i < count; ++i) out[i] = static_cast<double>(integers_[i]);
        } else {
            const uint64_t frameBytes = uint64_t{channels} * source_.width;
            if (bytes_.size() < frames * frameBytes) bytes_.resize(frames * frameBytes);
            if (!source_.held.source->read(source_.held.offset + sourceNext_ * frameBytes, bytes_.data(), frames * frameBytes) ||
                !samples::IntegerToDouble(bytes_.data(), out, count, source_.width, source_.order))
                return false;
        }
        sourceNext_ += frames;
        if (onSource) onSource(out, frames);
        return true;
    }
    // Output frames from position_ on, `frames` of them, doubled from the source frames they read
    // (as the whole signal's interpolation makes them, bit for bit); nullptr when unreadable. The
    // source frames the last piece read and this one reads again stay in window_.
    double* doubled(uint64_t frames) {
        const uint32_t channels = source_.channels;
        const uint64_t begin = position_, end = position_ + frames;
        const uint64_t reach = rate::AlignedPieceReach(treatment_.taps);
        const uint64_t kBegin = begin / 2, kEnd = std::min<uint64_t>((end + 1) / 2, source_.frames);
        if (kEnd <= kBegin || 2 * kEnd < end) return nullptr;
        const uint64_t first = kBegin > reach ? kBegin - reach : 0;
        const uint64_t last = std::min<uint64_t>(source_.frames, kEnd + reach);
        if (first > windowFirst_) {
            const uint64_t drop = std::min<uint64_t>(first - windowFirst_, sourceNext_ - windowFirst_);
            window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(drop * channels));
            windowFirst_ += drop;
        }
        if (last > sourceNext_ && !readSource(last - sourceNext_)) return nullptr;
        if (doubled_.size() < 2 * (kEnd - kBegin) * channels) doubled_.resize(2 * (kEnd - kBegin) * channels);
        rate::InterpolateByTwoAlignedPiece(treatment_.taps, window_.data(), windowFirst_, source_.frames, doubled_.data(),
                                           channels, kBegin, kEnd);
        return doubled_.data() + (begin - 2 * kBegin) * channels;
    }

    Source source_;
    Treatment treatment_;
    std::optional<samples::Dither> dither_;
    std::unique_ptr<FlacSampleReader> flac_;
    uint64_t position_ = 0;
    uint64_t sourceNext_ = 0;   // the next source frame to read
    uint64_t windowFirst_ = 0;  // the source frame at window_'s start
    std::vector<double> window_, doubled_;
    std::vector<uint8_t> bytes_;
    std::vector<int32_t> integers_;
};

namespace {

constexpr const char* kSignature = "-[AudioFile StreamTreatment:]";

// The stream's treatment for the job's destination: its channels, depth and doubling, through
// `pass`, dithered by `dither` when there is one.
TreatmentStream::Treatment DestinationTreatment(const AudioFile& job, AudioFile::ForwardPass pass,
                                                std::optional<samples::Dither> dither) {
    return {job.dstChannels_2,
            std::ldexp(1.0, static_cast<int>(job.dstSampleBits) - static_cast<int>(job.srcSampleBits)),
            job.upsampleType == kUpsampleDouble,
            rate::HiResInterpolatorTaps(job.hiResFilterType == 2),
            std::move(pass),
            std::move(dither)};
}

// A source that could not be read to its end: a FLAC stream says why.
void ReportUnreadableSource(AudioFile& job, TreatmentStream& stream) {
    std::string failure;
    if (job.heldSamples && job.heldSamples->flac && !stream.finishSource(failure)) {
        job.Log(failure);
        job.error |= error_bit::kInvalidAudioData;
    } else {
        job.Log("<ERROR> The source file became shorter while it was converted");
        job.error |= error_bit::kInvalidHeader;
    }
}

// The stream's next `frames` output frames, made into `piece` (`pieceFrames` frames of the
// output's channels) a piece at a time and handed to use(count) as the job's progress advances;
// use stops the run by returning false. False when the source failed there (reported), or when
// the job was asked to stop.
bool ForEachPiece(AudioFile& job, TreatmentStream& stream, uint64_t frames, uint64_t pieceFrames,
                  std::vector<double>& piece, const std::function<bool(uint64_t count)>& use) {
    PieceProgress progress(job, frames);
    for (uint64_t begin = 0; begin < frames;) {
        const uint64_t n = std::min(pieceFrames, frames - begin);
        if (!stream.next(n, piece.data())) {
            ReportUnreadableSource(job, stream);
            return false;
        }
        const bool more = use(n);
        begin += n;
        progress.reached(begin);
        if (job.stopRequested()) return false;  // the job fails as stopped; nothing is written
        if (!more) break;
    }
    return true;
}

}  // namespace

bool AudioFile::MeasureThroughStream(ForwardPass measuring) {
    TreatmentStream& stream = *treatmentStream;
    // The source's own metrics are gathered by a later pass.
    auto onSource = std::move(stream.onSource);
    stream.onSource = nullptr;
    const uint32_t outChannels = dstChannels_2;
    const uint64_t outFrames = dstFrames;
    const uint64_t pieceFrames = std::min<uint64_t>(std::max<uint64_t>(outFrames, 1), kEncodeFrames);
    stream.setTreatment(DestinationTreatment(*this, std::move(measuring), std::nullopt));
    std::vector<double> piece(pieceFrames * outChannels);
    if (!ForEachPiece(*this, stream, outFrames, pieceFrames, piece, [](uint64_t) { return true; })) return false;
    stream.onSource = std::move(onSource);
    return true;
}

std::optional<AudioFile::ForwardPass> AudioFile::ForwardTreatment(int slot) {
    // The steps' passes made in their order (so their logs are too), run one after another on
    // each piece: every step reads only what it or an earlier step wrote up to that frame. A step
    // that measures its whole input first gets a pass of the stream of its own, through the
    // steps before it.
    std::vector<ForwardPass> passes;
    const auto run = [](std::vector<ForwardPass> steps) {
        const auto shared = std::make_shared<const std::vector<ForwardPass>>(std::move(steps));
        ForwardPass all;
        all.reset = [shared] {
            for (const ForwardPass& pass : *shared) pass.reset();
        };
        all.process = [shared](const double* in, double* out, uint64_t frames) {
            for (const ForwardPass& pass : *shared) pass.process(in, out, frames);
        };
        return all;
    };
    for (const TreatmentStep& step : TreatmentSteps(SlotFilter(slot))) {
        if (step.enabled && !step.enabled(*this, slot)) continue;
        if (!step.forward) return std::nullopt;
        std::optional<ForwardPass> pass = (this->*step.forward)(slot);
        if (!pass) return std::nullopt;
        if (pass->measure) {
            ForwardPass measuring = run(passes);
            measuring.process = [before = measuring.process, measure = pass->measure](const double* in, double* out,
                                                                                      uint64_t frames) {
                before(in, out, frames);
                measure(in, out, frames);
            };
            if (!MeasureThroughStream(std::move(measuring)) || !pass->prepareMeasured()) return std::nullopt;
        }
        passes.push_back(std::move(*pass));
    }
    if (passes.size() == 1) return std::move(passes.front());
    if (passes.empty()) return std::nullopt;
    return run(std::move(passes));
}

bool AudioFile::MayStreamTreatment() const {
    if (!streamTreatments || !HasForwardPasses(filterType_1) || filterType_2 != filter::kNone) return false;
    if (calculateDstR128 && adjustDstR128) return false;
    if (srcFileType != file_type::kWAV && srcFileType != file_type::kAIFF && srcFileType != file_type::kAIFC &&
        srcFileType != file_type::kFLAC)
        return false;
    const int32_t output = outputFormatType == file_type::kSame ? srcFileType : outputFormatType;
    return IsWavOutput(output) || output == file_type::kAIFF || output == file_type::kAIFC || output == file_type::kFLAC;
}

bool AudioFile::StreamsTreatment() const {
    if (!heldSamples || !heldSamples->source || error != 0 || !MayStreamTreatment()) return false;
    const bool doubling = upsampleType == kUpsampleDouble;
    if ((upsampleType != kUpsampleNone && !doubling) || halfSpeed || speedFactor != 0) return false;
    if (srcSampleBytes != 2 && srcSampleBytes != 3) return false;
    if (srcChannels != 2 || dstChannels_1 != dstChannels_2) return false;
    if (doubling ? uint64_t{dstFrames} != 2 * uint64_t{srcFrames} || dstFrameRate != 2 * srcFrameRate
                 : dstFrames != srcFrames || dstFrameRate != srcFrameRate)
        return false;
    if (!samples::IsValidLayout(DestinationLayout())) return false;
    const bool flac = dstFileType == file_type::kFLAC;
    return (flac || DestinationHeadBytes() > 0) && heldSamples->bytes == uint64_t{srcFrames} * srcChannels * srcSampleBytes;
}

bool AudioFile::StreamedIntegers(uint64_t begin, uint64_t end, int32_t* out) const {
    TreatmentStream& stream = *treatmentStream;
    if (begin != stream.position()) return false;  // the encoder asks in order
    std::vector<double>& piece = stream.encoderPiece;
    try {
        if (piece.size() < (end - begin) * dstChannels_2) piece.resize((end - begin) * dstChannels_2);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!stream.next(end - begin, piece.data())) return false;
    samples::DoubleToInt32(piece.data(), out, DestinationLayout(), 0, end - begin);
    return true;
}

void AudioFile::StreamTreatment(std::string& outputPath) {
    const bool flac = dstFileType == file_type::kFLAC;
    const uint32_t channels = srcChannels, outChannels = dstChannels_2;
    const uint32_t width = srcSampleBytes;
    const uint64_t frames = srcFrames, outFrames = dstFrames;
    const bool doubling = upsampleType == kUpsampleDouble;
    const uint64_t head = flac ? 0 : DestinationHeadBytes();
    const uint64_t pieceFrames = std::min<uint64_t>(std::max<uint64_t>(frames, 1), kEncodeFrames);
    const uint64_t outPieceFrames = std::min<uint64_t>(std::max<uint64_t>(outFrames, 1), kEncodeFrames);
    const samples::ClampRange range = samples::ClampRangeOf(dstSampleBits);
    const HeldSamples held = *heldSamples;

    Log("<Info> -------------------------------------------");
    Log("<Info> Processing stereo");
    Log(Format("<Info>  Convert audio from %u-bit integer into double precision while reading", 8 * width));
    Log("<Info>  Treatment streamed: its output is made a piece at a time for each pass");
    setStateTableText("Reading file...");
    setProgressTableText("");
    RefreshView();

    PendingOutput file;
    std::string reason;
    try {
        treatmentStream = std::make_shared<TreatmentStream>(
            TreatmentStream::Source{held, channels, width, srcSampleBits, srcEndianessData, frames});
        TreatmentStream& stream = *treatmentStream;

        // 1: the source's levels and loudness, gathered from the frames as they are read: in a
        // pass of their own when a kernel's settings come from them, else with pass 2.
        std::optional<metrics::ChannelLevels> levelsIn = metrics::ChannelLevels::For(channels);
        std::optional<GatheredLoudness> loudnessIn;
        if (calculateSrcR128) loudnessIn = GatheredLoudness::For(srcFrameRate, channels, frames, srcSampleBits);
        uint64_t sourceRead = 0;
        stream.onSource = [&](const double* x, uint64_t n) {
            if (levelsIn) levelsIn->Add(x, n);
            if (loudnessIn) loudnessIn->Feed(x, sourceRead, n, channels);
            sourceRead += n;
        };
        // Once every source frame has been read: the stream checked whole, then the reports.
        const auto reportSource = [&] {
            stream.onSource = nullptr;
            std::string failure;
            if (error == 0 && !stream.finishSource(failure)) {
                Log(failure);
                error |= error_bit::kInvalidAudioData;
            }
            if (error == 0) {
                sourceLevels = levelsIn;
                sourceLoudness = std::move(loudnessIn);
                AnalyseAudioMetricsR128(kMetricSource);
            }
            if (error == 0) AnalyseAudioMetricsOrvalis(kMetricSource);
            sourceLevels.reset();
            sourceLoudness.reset();
        };
        const bool sourceFirst = ForwardPassesReadSourceMetrics(filterType_1);
        if (sourceFirst) {
            PieceProgress progress(*this, frames);
            for (uint64_t begin = 0; begin < frames && error == 0;) {
                const uint64_t n = std::min(pieceFrames, frames - begin);
                if (!stream.sourcePiece(n)) ReportUnreadableSource(*this, stream);
                begin += n;
                progress.reached(begin);
            }
            reportSource();
        }

        // The treatment's kernel and the dither, as the whole-buffer path sets them up.
        std::optional<ForwardPass> pass;
        if (error == 0) {
            if (doubling) {
                Log(Format("<Info>  Hi-Res upconversion to %.1f Hz", dstFrameRate));
                if (hiResFilterType == 2) Log("<Info>  Hi-Res filter: Full band");
                setFrameRateTableText(Format("%.0f > %.0f", srcFrameRate, dstFrameRate));
            }
            if (dstSampleBits != srcSampleBits) {
                Log("<Info>  Convert audio to 24-bit precision");
                setSampleSizeBitsTableText(Format("%u > %u", srcSampleBits, dstSampleBits));
                RefreshView();
            }
            if (filterType_1 == filter::kNone)
                Log("<Info> Apply no stereo enhancement");
            else
                Log(Format("<Info> Apply the %@ enhancement", FilterName(filterType_1)));
            pass = ForwardTreatment(1);
            if (!pass && error == 0) InternalError("Filter type is unknown in %s", kSignature);
        }
        std::optional<samples::Dither> dither;
        if (error == 0 && samples::DitherApplies(ditherType, filterType_1, filterType_2, razeziNoise)) {
            Log("<Info> Adding dither noise");
            dither.emplace(noiseSeed ? samples::Random32(*noiseSeed) : samples::Random32::FromSystem());
        }
        if (error == 0) stream.setTreatment(DestinationTreatment(*this, std::move(*pass), std::move(dither)));

        // 2 and 3: the output measured; measured again once clip management has changed it.
        std::vector<double> piece(outPieceFrames * outChannels);
        std::optional<GatheredLoudness> loudness;
        const auto measure = [&](samples::ClipMeasure* clip, std::optional<metrics::ChannelLevels>& levels) {
            stream.restart();
            levels = metrics::ChannelLevels::For(outChannels);
            loudness.reset();
            if (calculateDstR128) loudness = GatheredLoudness::For(dstFrameRate, outChannels, outFrames, dstSampleBits);
            ForEachPiece(*this, stream, outFrames, outPieceFrames, piece, [&](uint64_t n) {
                if (clip) clip->Add(piece.data(), n * outChannels, range.low, range.high);
                if (levels) levels->Add(piece.data(), n);
                if (loudness) loudness->meters.Process(piece.data(), n);
                return true;
            });
        };
        std::optional<metrics::ChannelLevels> levels;
        if (error == 0) {
            samples::ClipMeasure clip;
            measure(&clip, levels);
            if (!sourceFirst) reportSource();
            if (error == 0) {
                destinationClip = clip;
                destinationLevels = levels;
                AnalyseAudioMetricsBasic(kMetricDestination);
            }
            deferredClipAction = {};
            if (error == 0) ClippingManagement(kMetricDestination);
            destinationClip.reset();
        }
        if (error == 0 && deferredClipAction.kind != samples::ClipAction::kNone) {
            stream.clip = deferredClipAction;
            setStateTableText("Measuring the managed levels...");
            measure(nullptr, levels);
        }
        if (error == 0) {
            destinationLevels = levels;
            destinationLoudness = std::move(loudness);
            AnalyseAudioMetricsR128(kMetricDestination);
        }
        if (error == 0) AnalyseAudioMetricsOrvalis(kMetricDestination);
        destinationLevels.reset();
        destinationLoudness.reset();
        if (error == 0 && dstSampleBits == 16) Log("<Info>  Convert audio from double precision to 16-bit integer while writing");
        if (error == 0 && dstSampleBits == 24) Log("<Info>  Convert audio from double precision to 24-bit integer while writing");

        // 4: WAV and AIFF written here, the head last; FLAC encoded by FinishStreamedOutput.
        if (error == 0) {
            stream.restart();
            streamedDataBytes = 0;
        }
        if (error == 0 && !flac) {
            Log("<Info> -------------------------------------------");
            Log(Format("<Info> Writing destination buffer as audio file: %@ %@", outputPath,
                       std::string(destinationRenamed ? "(renamed)" : "")));
            setStateTableText("Writing file...");
            setProgressTableText("");
            RefreshView();
            std::vector<uint8_t> placeholder(head, 0);
            bool written = file.Open(outputPath, reason) && file.Write(placeholder.data(), head, reason);
            const samples::IntegerLayout layout = DestinationLayout();
            const uint64_t dstFrameBytes = uint64_t{dstChannelsData} * dstSampleBytes;
            std::vector<uint8_t> encoded(outPieceFrames * dstFrameBytes);
            if (written) {
                ForEachPiece(*this, stream, outFrames, outPieceFrames, piece, [&](uint64_t n) {
                    samples::DoubleToIntegerAt(piece.data(), encoded.data(), layout, 0, n);
                    const uint64_t take = std::min(n * dstFrameBytes, kStreamedWriteLimit - streamedDataBytes);
                    written = file.Write(encoded.data(), take, reason);
                    streamedDataBytes += take;
                    return written && streamedDataBytes < kStreamedWriteLimit;
                });
            }
            if (!written) {
                Log(Format("<ERROR> Cannot write %@: %@", outputPath, reason));
                error |= error_bit::kCannotSave;
            }
        }
        if (error == 0) FinishStreamedOutput(file, outputPath, head);
    } catch (const std::bad_alloc&) {
        MemoryError();
    }
    treatmentStream.reset();
    streamedDataBytes = 0;
    heldSamples.reset();
}

}  // namespace phonarium
