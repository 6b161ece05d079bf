// AnalyseAudioMetricsR128 on a job: which buffer and fields each stage uses, the loudness
// adjustment, the short-track warnings, silence, and the report and log lines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "TestHost.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"
#include "engine/metrics/loudness/R128Meter.h"

namespace phonarium {
namespace {

using Lines = std::vector<std::string>;
constexpr double kPi = 3.14159265358979323846;
// The method name that each error message of AnalyseAudioMetricsR128 ends with.
constexpr const char* kSignature = "-[AudioFile AnalyseAudioMetricsR128:]";

// A stereo 1 kHz tone of the given peak level in integer units of `bits`, or silence.
std::vector<double> Tone(double rate, double seconds, double dbfs, unsigned bits, bool silent = false) {
    // The amplitude is 2^(bits-1) scaled by the dBFS value, so -20 dBFS at 24 bits is 8388608 ×
    // 0.1 = 838860.8. With silent set, the length is kept but every sample is zero.
    const double amplitude = silent ? 0.0 : std::ldexp(1.0, static_cast<int>(bits) - 1) * std::pow(10.0, dbfs / 20);
    // The frame count is rounded, so 0.3 s at 44100 Hz is 13230 frames.
    const size_t frames = static_cast<size_t>(std::llround(seconds * rate));
    std::vector<double> x(2 * frames);
    for (size_t n = 0; n < frames; ++n)
        x[2 * n] = x[2 * n + 1] = amplitude * std::sin(2 * kPi * 1000 * static_cast<double>(n) / rate);
    return x;
}

// Only the source and destination lists are allocated; a test that uses stage 2 allocates
// midMetrics itself.
struct Job {
    Job() : job("/tmp/source.wav", true, false, &host) {
        job.srcMetrics.emplace();
        job.dstMetrics.emplace();
    }
    // A converted signal waiting in audioBuf_2, with the destination measurement switched on.
    void Destination(std::vector<double> samples, double rate, unsigned bits, bool adjust) {
        // Turns on the destination measurement with a fixed target of -16.5 LUFS; adjust chooses
        // whether the buffer is rescaled to that target.
        job.calculateDstR128 = true;
        job.adjustDstR128 = adjust;
        job.adjustDstR128Level = -16.5;
        job.dstChannels_2 = 2;
        // Stereo, so the frame count is half the sample count.
        job.dstFrames = static_cast<uint32_t>(samples.size() / 2);
        job.dstFrameRate = rate;
        job.dstSampleBits = bits;
        job.audioBuf_2 = std::move(samples);
    }
    test::TestHost host;
    AudioFile job;
};

TEST(LoudnessJob, AdjustsTheDestinationToTheTargetLoudness) {
    Job t;
    const std::vector<double> before = Tone(48000, 10, -20, 24);
    t.Destination(before, 48000, 24, true);
    // The kernel is run directly on the same buffer, with 2^23 for this 24-bit signal, to get the
    // unadjusted results the job's output is checked against.
    const auto m = loudness::MeasureR128(before.data(), before.size() / 2, 2, 48000, 8388608.0);
    ASSERT_NEAR(m.gating.integrated, -20.0, 0.05);
    // delta = -16.5 - (about -20) ≈ 3.5 LU, the change in level that the adjustment applies.
    const double delta = -16.5 - m.gating.integrated;

    t.job.AnalyseAudioMetricsR128(4);

    EXPECT_EQ(t.job.error, 0u);
    // Exactly one warning bit is set, and its text names the target.
    EXPECT_EQ(t.job.warning, warning_bit::kLoudnessAdjusted);
    EXPECT_EQ(t.job.WarningText({warning_bit::kLoudnessAdjusted}), "Loudness adjusted to -16.5 LUFS. ");
    EXPECT_EQ(t.job.stateTableText(), "Analysing converted R128 metrics...");

    // Every sample scaled by about 10^(3.5 / 20) = 1.496.
    const double gain = std::pow(10.0, delta / 20);
    EXPECT_NEAR(gain, 1.496, 0.01);
    ASSERT_EQ(t.job.audioBuf_2.size(), before.size());
    // Every sample is multiplied by the same gain, checked to double precision, and the buffer
    // length is unchanged.
    for (size_t i = 0; i < before.size(); ++i) ASSERT_DOUBLE_EQ(t.job.audioBuf_2[i], before[i] * gain) << i;

    // The results are shifted by the adjustment (the range stays) and agree with a
    // measurement of the adjusted signal.
    EXPECT_NEAR(t.job.dstLoudnessValue, -16.5, 1e-9);
    EXPECT_NEAR(t.job.dstMaxTruePeakLevel, m.truePeak + delta, 1e-9);
    EXPECT_NEAR(t.job.dstMaxMomentaryLoudness, m.gating.maxMomentary + delta, 1e-9);
    EXPECT_NEAR(t.job.dstMaxShortTermLoudness, m.range.maxShortTerm + delta, 1e-9);
    EXPECT_NEAR(t.job.dstLoudnessRange, m.range.range, 1e-9);
    // Measuring the rescaled buffer again shows the target was reached, and that shifting the true
    // peak by delta matches measuring it.
    const auto after = loudness::MeasureR128(t.job.audioBuf_2.data(), before.size() / 2, 2, 48000, 8388608.0);
    EXPECT_NEAR(after.gating.integrated, -16.5, 1e-6);
    EXPECT_NEAR(after.truePeak, t.job.dstMaxTruePeakLevel, 1e-6);

    // The adjustment line shows the measured level, the target and the change in LU, each to three
    // decimals.
    const std::string adjustment =
        Format("Adjust loudness from %.3f to %.3f LUFS (%.3f LU)", m.gating.integrated, -16.5, delta);
    // The report holds the heading, the adjustment line, then the five results after adjustment.
    const Lines report = {
        "---- R128 Metrics ----",
        adjustment,
        "Loudness Value = -16.500 LUFS",
        Format("Loudness Range = %.3f LU", t.job.dstLoudnessRange),
        Format("Maximum True Peak Level = %.3f dBTP", t.job.dstMaxTruePeakLevel),
        Format("Maximum Momentary Loudness = %.3f LUFS", t.job.dstMaxMomentaryLoudness),
        Format("Maximum Short-Term Loudness = %.3f LUFS", t.job.dstMaxShortTermLoudness),
    };
    EXPECT_EQ(*t.job.dstMetrics, report);
    // Stage 4 writes only dstMetrics.
    EXPECT_TRUE(t.job.srcMetrics->empty());

    // The log first gives the unadjusted absolute-gated, relative-gated and maximum momentary
    // values, then the adjustment, then the final values with the six decimals of %f.
    const Lines log = {
        "<Info> Analysing the destination audio R128 metrics",
        Format("<Info>  Absolute-gated loudness = %f LUFS", m.gating.absoluteGated),
        Format("<Info>  Relative-gated loudness = %f LUFS", m.gating.integrated),
        Format("<Info>  Maximum momentary loudness = %f LUFS", m.gating.maxMomentary),
        "<Info>  " + adjustment,
        Format("<Info>  Loudness Value = %f LUFS", t.job.dstLoudnessValue),
        Format("<Info>  Loudness range = %f LU", t.job.dstLoudnessRange),
        Format("<Info>  Maximum True Peak = %f LUFS", t.job.dstMaxTruePeakLevel),
        Format("<Info>  Maximum momentary loudness = %f LUFS", t.job.dstMaxMomentaryLoudness),
        Format("<Info>  Maximum short-term loudness = %f LUFS", t.job.dstMaxShortTermLoudness),
    };
    EXPECT_EQ(t.host.Lines(), log);
}

// Short tracks keep the results they cannot measure, and nothing is adjusted from a loudness
// that was not measured (too short, or no block above the absolute gate).
TEST(LoudnessJob, ShortTracksAndSilence) {
    // The two thresholds are 0.4 s for momentary blocks and 3 s for short-term blocks.
    const char* kMomentaryWarning =
        "<WARNING> Momenary loudness calculations are not possible if track is less than 0.400000 seconds";
    const char* kShortTermWarning =
        "<WARNING> Short-term loudness calculations are not possible if track is less than 3.000000 seconds";
    const struct {
        const char* name;
        double seconds;
        bool silent;
        bool momentaryWarning, shortTermWarning, adjusted;
    } cases[] = {
        {"2 s tone", 2.0, false, false, true, true},
        {"0.3 s tone", 0.3, false, true, true, false},
        {"10 s of silence", 10.0, true, false, false, false},
        {"2 s of silence", 2.0, true, false, true, false},
    };
    // 2 s of tone is long enough for momentary blocks but not short-term ones, and is adjusted.
    // 0.3 s is too short for both, so nothing is measured to adjust from. 10 s of silence passes
    // both lengths, but no block clears the absolute gate. 2 s of silence triggers only the
    // short-term warning.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Job t;
        const std::vector<double> before = Tone(44100, c.seconds, -20, 16, c.silent);
        t.Destination(before, 44100, 16, true);
        // Values left from an earlier measurement.
        t.job.dstLoudnessValue = -30;
        t.job.dstLoudnessRange = 7;
        t.job.dstMaxMomentaryLoudness = -28;
        t.job.dstMaxShortTermLoudness = -29;
        t.job.dstMaxTruePeakLevel = -9;

        t.job.AnalyseAudioMetricsR128(4);

        EXPECT_EQ(t.job.error, 0u);
        EXPECT_EQ(t.host.Logged(kMomentaryWarning), c.momentaryWarning);
        EXPECT_EQ(t.host.Logged(kShortTermWarning), c.shortTermWarning);
        // Both length warnings set the single kTooShortForR128 bit.
        EXPECT_EQ((t.job.warning & warning_bit::kTooShortForR128) != 0, c.momentaryWarning || c.shortTermWarning);
        EXPECT_EQ((t.job.warning & warning_bit::kLoudnessAdjusted) != 0, c.adjusted);
        EXPECT_EQ(t.host.Logged("Adjust loudness"), c.adjusted);
        if (!c.adjusted) {
            // Without an adjustment the buffer must stay exactly as it was.
            EXPECT_EQ(t.job.audioBuf_2, before);
        }

        // An adjusted tone moves by -16.5 - (-20) = 3.5 LU; otherwise the expected levels stay at
        // -20.
        const double shift = c.adjusted ? -16.5 - (-20.0) : 0.0;
        if (c.momentaryWarning) {
            // Too short for momentary blocks, so the prefilled values survive untouched.
            EXPECT_EQ(t.job.dstLoudnessValue, -30);
            EXPECT_EQ(t.job.dstMaxMomentaryLoudness, -28);
        } else if (c.silent) {
            // Silence yields the kernel's named constants rather than infinities.
            EXPECT_EQ(t.job.dstLoudnessValue, loudness::kUngatedLoudness);
            EXPECT_EQ(t.job.dstMaxMomentaryLoudness, loudness::kMaximumFloor);
        } else {
            EXPECT_NEAR(t.job.dstLoudnessValue, -16.5, 1e-9);
            EXPECT_NEAR(t.job.dstMaxMomentaryLoudness, -20.0 + shift, 0.1);
        }
        // The short-term line is always the last line of the report.
        const std::string shortTermLine = t.job.dstMetrics->back();
        if (c.shortTermWarning) {
            // Unmeasured values are neither replaced nor shifted; when the signal was adjusted,
            // the short-term line says that its value took no part in the adjustment.
            EXPECT_EQ(t.job.dstLoudnessRange, 7);
            EXPECT_EQ(t.job.dstMaxShortTermLoudness, -29);
            EXPECT_EQ(shortTermLine, c.adjusted ? "Maximum Short-Term Loudness = -29.000 LUFS (not measured, not adjusted)"
                                                : "Maximum Short-Term Loudness = -29.000 LUFS");
            EXPECT_EQ(t.host.Logged("Maximum short-term loudness = -29.000000 LUFS (not measured, not adjusted)"),
                      c.adjusted);
        } else {
            EXPECT_EQ(shortTermLine.find("not measured"), std::string::npos);
            // Only 10 s of silence reaches here, and range 0 and the floor constant replace the
            // prefilled values.
            EXPECT_EQ(t.job.dstLoudnessRange, 0.0);
            EXPECT_EQ(t.job.dstMaxShortTermLoudness, loudness::kMaximumFloor);
        }
        if (c.silent) {
            // Silence gives the kSilentTruePeak constant.
            EXPECT_EQ(t.job.dstMaxTruePeakLevel, loudness::kSilentTruePeak);
        } else {
            EXPECT_NEAR(t.job.dstMaxTruePeakLevel, -20.0 + shift, 0.6);  // includes the onset overshoot
        }

        // The report always has its section, with finite numbers.
        const Lines& report = *t.job.dstMetrics;
        // Seven lines when the adjustment line is included, six otherwise.
        ASSERT_EQ(report.size(), c.adjusted ? 7u : 6u);
        EXPECT_EQ(report[0], "---- R128 Metrics ----");
        // No line may print a non-finite number as inf or nan.
        for (const auto& line : report) {
            EXPECT_EQ(line.find("inf"), std::string::npos) << line;
            EXPECT_EQ(line.find("nan"), std::string::npos) << line;
        }
    }
}

TEST(LoudnessJob, SourceStageMeasuresAudioInAndLogsTheFirstFilterInputs) {
    Job t;
    t.job.calculateSrcR128 = true;
    t.job.adjustDstR128 = true;  // never applies to the source
    t.job.srcChannels = 2;
    t.job.srcFrameRate = 44100;
    t.job.srcSampleBits = 16;
    // A 5 s tone at -23 dBFS, 220500 frames, which measures about -23 LUFS for both the loudness
    // value and the short-term maximum.
    t.job.audioIn = Tone(44100, 5, -23, 16);
    t.job.srcFrames = static_cast<uint32_t>(t.job.audioIn.size() / 2);
    const std::vector<double> before = t.job.audioIn;

    t.job.AnalyseAudioMetricsR128(1);

    EXPECT_EQ(t.job.error, 0u);
    EXPECT_EQ(t.job.warning, 0u);
    // The source buffer is never rescaled, and no warning is raised.
    EXPECT_EQ(t.job.audioIn, before);
    EXPECT_EQ(t.job.stateTableText(), "Analysing source R128 metrics...");
    EXPECT_NEAR(t.job.srcLoudnessValue, -23.0, 0.1);
    EXPECT_NEAR(t.job.srcMaxShortTermLoudness, -23.0, 0.1);
    // The destination fields and list stay untouched.
    EXPECT_EQ(t.job.dstLoudnessValue, 0.0);
    ASSERT_EQ(t.job.srcMetrics->size(), 6u);
    EXPECT_EQ(t.job.srcMetrics->front(), "---- R128 Metrics ----");
    EXPECT_TRUE(t.job.dstMetrics->empty());

    const Lines log = t.host.Lines();
    ASSERT_GE(log.size(), 101u);
    EXPECT_EQ(log[0], "<Info> Analysing the source audio R128 metrics");
    // Each traced line shows a frame index from 100000 to 100099 and that frame's left-channel
    // sample divided by 32768; the 220500-frame tone covers all of them.
    for (unsigned i = 0; i < 100; ++i)
        EXPECT_EQ(log[1 + i], Format("<Info> %llu: %lf", 100000ull + i, before[2 * (100000 + i)] / 32768.0));
}

TEST(LoudnessJob, DoesNothingWhenNotAskedAndReportsInternalErrors) {
    {
        SCOPED_TRACE("switched off, or another stage");
        // Stage 4 runs with calculateDstR128 off and stage 1 with calculateSrcR128 off. Stages 2,
        // 0 and 8 run with both flags on and still produce nothing.
        for (uint32_t stage : {1u, 2u, 4u, 0u, 8u}) {
            Job t;
            t.Destination(Tone(48000, 1, -20, 16), 48000, 16, true);
            t.job.calculateDstR128 = stage != 4;
            t.job.calculateSrcR128 = stage != 1;
            // midMetrics is allocated so stage 2 cannot fail for a missing list.
            t.job.midMetrics.emplace();
            t.job.AnalyseAudioMetricsR128(stage);
            EXPECT_TRUE(t.host.Lines().empty());
            EXPECT_TRUE(t.job.dstMetrics->empty());
            EXPECT_EQ(t.job.warning | t.job.error, 0u);
        }
    }
    {
        SCOPED_TRACE("unsupported rate");
        Job t;
        // At 32000 Hz the method logs the upsample-factor error, sets kUnknown and writes no
        // report.
        t.Destination(Tone(32000, 1, -20, 16), 32000, 16, true);
        t.job.AnalyseAudioMetricsR128(4);
        EXPECT_EQ(t.job.error, error_bit::kUnknown);
        EXPECT_TRUE(t.host.Logged(Format("<ERROR> Upsample factor not defined in %s", kSignature)));
        EXPECT_TRUE(t.job.dstMetrics->empty());
    }
    {
        SCOPED_TRACE("destination list missing");
        Job t;
        t.Destination(Tone(48000, 1, -20, 16), 48000, 16, true);
        // Releasing dstMetrics makes stage 4 fail with kUnknown and the allocation error.
        t.job.dstMetrics.reset();
        t.job.AnalyseAudioMetricsR128(4);
        EXPECT_EQ(t.job.error, error_bit::kUnknown);
        EXPECT_TRUE(t.host.Logged(Format("<ERROR> Array for destination metrics is not allocated in %s", kSignature)));
    }
    {
        SCOPED_TRACE("buffer shorter than the frame count");
        Job t;
        t.Destination(Tone(48000, 1, -20, 16), 48000, 16, true);
        // dstFrames now claims ten frames more than the buffer holds; the mismatch is reported as
        // kUnknown and no report is written.
        t.job.dstFrames += 10;
        t.job.AnalyseAudioMetricsR128(4);
        EXPECT_EQ(t.job.error, error_bit::kUnknown);
        EXPECT_TRUE(t.job.dstMetrics->empty());
    }
}

}  // namespace
}  // namespace phonarium
