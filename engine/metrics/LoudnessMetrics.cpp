// R128 loudness of the source (stage 1) and of the destination (stage 4), with the optional
// loudness adjustment of the destination. The numbers come from engine/metrics/loudness.
#include <algorithm>
#include <cmath>
#include <new>
#include <optional>

#include "engine/job/AudioFile.h"
#include "engine/job/BlockLoop.h"
#include "engine/job/Text.h"
#include "engine/metrics/loudness/R128Meter.h"

namespace phonarium {

namespace {

// The one signature that every error message in this file quotes.
constexpr const char* kSignature = "-[AudioFile AnalyseAudioMetricsR128:]";

}  // namespace

// Returns nothing for a rate that RateIndex does not know, or for 0 or too many channels.
// Otherwise it returns meters planned for `frames` at `rate`, with full scale 2^(bits−1) (for
// example 8388608 for 24 bits), and an empty log sample list.
std::optional<AudioFile::GatheredLoudness> AudioFile::GatheredLoudness::For(double rate, uint32_t channels,
                                                                          uint64_t frames, uint32_t bits) {
    const int rateIndex = loudness::RateIndex(rate);
    if (rateIndex < 0 || channels == 0 || channels > loudness::kMaxChannels) return std::nullopt;
    return GatheredLoudness{loudness::ProgrammeMeters(rateIndex, channels, loudness::PlanBlocks(frames, rate),
                                                      std::ldexp(1.0, static_cast<int>(bits) - 1)),
                            frames, {}};
}

// `first` is the absolute frame of x[0]. For example, first = 99990 and count = 20 log frames
// 100000 to 100009 from x[10·channels] to x[19·channels].
void AudioFile::GatheredLoudness::Feed(const double* x, uint64_t first, uint64_t count, uint32_t channels) {
    // The first channel of frames 100000 to 100099, which the source measurement logs.
    for (uint64_t f = std::max<uint64_t>(first, 100000); f < first + count && f < 100100; ++f)
        logged.push_back(x[(f - first) * channels]);
    // Meters see every frame fed, whether or not it was logged.
    meters.Process(x, count);
}

// Runs only for the source or destination stage, and only when that stage's R128 flag is set.
// Results go straight into the stage's member fields through the references below. For the
// destination stage, the samples may also be scaled in place to a target loudness.
void AudioFile::AnalyseAudioMetricsR128(uint32_t stage) {
    if (stage == kMetricSource) {
        if (!calculateSrcR128) return;
    } else if (stage == kMetricDestination) {
        if (!calculateDstR128) return;
    } else {
        return;
    }
    const bool source = stage == kMetricSource;
    std::vector<std::string>* report = MetricsList(stage, kSignature);
    if (!report) return;

    SampleBuffer& samples = source ? audioIn : audioBuf_2;
    const unsigned channels = source ? srcChannels : dstChannels_2;
    const uint64_t frames = source ? srcFrames : dstFrames;
    const double rate = source ? srcFrameRate : dstFrameRate;
    const unsigned bits = source ? srcSampleBits : dstSampleBits;
    double& loudnessValue = source ? srcLoudnessValue : dstLoudnessValue;
    double& loudnessRange = source ? srcLoudnessRange : dstLoudnessRange;
    double& maxTruePeak = source ? srcMaxTruePeakLevel : dstMaxTruePeakLevel;
    double& maxMomentary = source ? srcMaxMomentaryLoudness : dstMaxMomentaryLoudness;
    double& maxShortTerm = source ? srcMaxShortTermLoudness : dstMaxShortTermLoudness;

    Log(source ? "<Info> Analysing the source audio R128 metrics" : "<Info> Analysing the destination audio R128 metrics");
    BeginStep(source ? "Analysing source R128 metrics..." : "Analysing converted R128 metrics...");

    const int rateIndex = loudness::RateIndex(rate);
    if (rateIndex < 0) {
        InternalError("Upsample factor not defined in %s", kSignature);
        return;
    }
    if (channels == 0 || channels > loudness::kMaxChannels) {
        InternalError(Format("Unexpected number of channels %u in %s", channels, kSignature));
        return;
    }
    if (bits == 0 || bits > 32) {
        InternalError(Format("Unexpected sample size %u in %s", bits, kSignature));
        return;
    }
    // Meters fed while the samples streamed stand for a pass of their own.
    std::optional<GatheredLoudness>& gathered = source ? sourceLoudness : destinationLoudness;
    // Unlike the channel levels, only the frame count is compared here.
    const bool useGathered = gathered && gathered->frames == frames;
    // The buffer length is checked only when the meters must read from it.
    if (!useGathered && samples.size() < frames * channels) {
        InternalError(source ? "Source buffer for R128 metrics is not allocated in %s"
                             : "Destination buffer for R128 metrics is not allocated in %s",
                      kSignature);
        return;
    }
    const double fullScale = std::ldexp(1.0, static_cast<int>(bits) - 1);
    const double* data = samples.data();

    loudness::BlockPlan plan = loudness::PlanBlocks(frames, rate);
    double truePeak = loudness::kSilentTruePeak;
    loudness::GatedLoudness gating;
    loudness::LoudnessRange range;
    // Building and running the meters may allocate. An allocation failure becomes MemoryError, and
    // no field is written.
    try {
        std::optional<loudness::ProgrammeMeters> measured;
        if (useGathered) {
            // The meters are moved out, so the gathered object is left without them and is reset
            // just below.
            measured.emplace(std::move(gathered->meters));
            if (source) {
                // The extra bound on logged.size() stops at the samples Feed actually kept.
                for (uint64_t f = 100000; f < 100100 && f < frames && f - 100000 < gathered->logged.size(); ++f)
                    Log(Format("<Info> %llu: %lf", static_cast<unsigned long long>(f), gathered->logged[f - 100000] / fullScale));
            }
            updateProgressTableText(60);
        } else {
            // Progress runs 0–40 for the true peak and 40–60 for the K-weighted energy.
            measured.emplace(rateIndex, channels, plan, fullScale);
            // 1. True peak of the over-sampled signal.
            RunInBlocks(*this, frames, 0, [&](uint64_t b, uint64_t e) { measured->peak.Process(data + b * channels, e - b); },
                        0, 40);

            // 2. K-weighting, summed over the blocks as it goes.
            updateProgressTableText(40);
            if (source) {
                for (uint64_t f = 100000; f < 100100 && f < frames; ++f)
                    Log(Format("<Info> %llu: %lf", static_cast<unsigned long long>(f), data[f * channels] / fullScale));
            }
            RunInBlocks(*this, frames, 0, [&](uint64_t b, uint64_t e) { measured->energy.Process(data + b * channels, e - b); },
                        40, 60);
        }
        // Gathered meters are cleared on both paths, so a second call measures the buffer.
        gathered.reset();
        truePeak = loudness::TruePeakLevel(measured->peak.Peak(), fullScale);
        const loudness::BlockEnergyMeter& energy = measured->energy;

        // 3-7. Momentary blocks and the gated (integrated) loudness.
        if (plan.momentary) {
            updateProgressTableText(60);
            gating = loudness::GateMomentary(energy.MomentaryPowers());
        }
        // 8. Short-term blocks and the loudness range.
        if (plan.shortTerm) {
            updateProgressTableText(80);
            // Without momentary blocks there is no absolute-gated loudness, so the gate is the
            // relative constant added to 0.
            const double rangeGate = (plan.momentary ? gating.absoluteGated : 0.0) + loudness::kRangeRelativeGate;
            range = loudness::RangeOfShortTerm(energy.ShortTermPowers(), rangeGate);
        }
    } catch (const std::bad_alloc&) {
        MemoryError();
        return;
    }

    maxTruePeak = truePeak;
    if (plan.momentary) {
        Log(Format("<Info>  Absolute-gated loudness = %f LUFS", gating.absoluteGated));
        Log(Format("<Info>  Relative-gated loudness = %f LUFS", gating.integrated));
        // Without momentary blocks, loudnessValue and maxMomentary keep whatever values they held
        // before.
        loudnessValue = gating.integrated;
        Log(Format("<Info>  Maximum momentary loudness = %f LUFS", gating.maxMomentary));
        maxMomentary = gating.maxMomentary;
    } else {
        Log(Format("<WARNING> Momenary loudness calculations are not possible if track is less than %f seconds", 0.4));
        warning |= warning_bit::kTooShortForR128;
    }
    if (plan.shortTerm) {
        maxShortTerm = range.maxShortTerm;
        loudnessRange = range.range;
    } else {
        Log(Format("<WARNING> Short-term loudness calculations are not possible if track is less than %f seconds", 3.0));
        warning |= warning_bit::kTooShortForR128;
    }

    // 9. Loudness adjustment, only from a measured, gated integrated loudness: silence, a
    // signal below the absolute gate or a track too short for momentary blocks is left alone.
    std::string adjustment, shortTermNote;
    if (stage == kMetricDestination && adjustDstR128 && plan.momentary && gating.gated && std::isfinite(gating.integrated) &&
        std::isfinite(adjustDstR128Level)) {
        const double delta = adjustDstR128Level - gating.integrated;
        // dB to a linear gain. For example, a delta of −6 dB gives a gain of about 0.501.
        const double gain = std::pow(10.0, delta / 20.0);
        warning |= warning_bit::kLoudnessAdjusted;
        adjustment = Format("Adjust loudness from %.3f to %.3f LUFS (%.3f LU)", gating.integrated, adjustDstR128Level, delta);
        Log("<Info>  " + adjustment);
        // A uniform gain moves every absolute level by delta dB. The loudness range is a
        // difference of levels, so it is not shifted.
        loudnessValue += delta;
        maxTruePeak += delta;
        maxMomentary += delta;
        // A short-term maximum that was never measured (a track of 3 s or less) is not a level
        // that the gain moves: it stays as it was and its report line says why.
        if (plan.shortTerm)
            maxShortTerm += delta;
        else
            shortTermNote = " (not measured, not adjusted)";
        // Every element of the buffer is scaled, including any beyond frames × channels.
        for (double& x : samples) x *= gain;
    }

    // 10. Log and report.
    Log(Format("<Info>  Loudness Value = %f LUFS", loudnessValue));
    Log(Format("<Info>  Loudness range = %f LU", loudnessRange));
    Log(Format("<Info>  Maximum True Peak = %f LUFS", maxTruePeak));
    Log(Format("<Info>  Maximum momentary loudness = %f LUFS", maxMomentary));
    Log(Format("<Info>  Maximum short-term loudness = %f LUFS", maxShortTerm) + shortTermNote);
    // The adjustment line, when present, comes right after the heading and before the figures.
    report->push_back("---- R128 Metrics ----");
    if (!adjustment.empty()) report->push_back(adjustment);
    report->push_back(Format("Loudness Value = %.3f LUFS", loudnessValue));
    report->push_back(Format("Loudness Range = %.3f LU", loudnessRange));
    report->push_back(Format("Maximum True Peak Level = %.3f dBTP", maxTruePeak));
    report->push_back(Format("Maximum Momentary Loudness = %.3f LUFS", maxMomentary));
    report->push_back(Format("Maximum Short-Term Loudness = %.3f LUFS", maxShortTerm) + shortTermNote);
}

}  // namespace phonarium
