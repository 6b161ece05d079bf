/*
 * Tests the clip-management step of AudioFile. Each test builds a stereo destination buffer of
 * doubles through ClipJob, sets the ClipManagement policy and the answer the test host gives when
 * asked, and calls ClippingManagement with stage 4. It then compares the buffer, the warning bits,
 * the clamp count, the overshoot figures and the log lines with fixed values. The overshoot
 * figures (clipFactor, clipdB, clipPercent) are expected whatever the policy, even when the
 * samples are left alone. A call with any other stage is expected to set an error and leave the
 * buffer unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "TestHost.h"
#include "engine/job/AudioFile.h"

namespace phonarium {
namespace {

// A 16-bit stereo destination holding `samples` in audioBuf_2.
struct ClipJob {
    // The job is given the host's address, and host is declared before job, so it is built first.
    // dstFrames is half the sample count because the two channels are interleaved, so an odd count
    // leaves its last sample out of the frame count. The 2 dB threshold is the default that the
    // table cases override.
    explicit ClipJob(std::vector<double> samples, uint32_t bits = 16) : job("/tmp/clip.wav", true, false, &host) {
        job.dstSampleBits = bits;
        job.dstChannels_2 = 2;
        job.dstFrames = static_cast<uint32_t>(samples.size() / 2);
        job.audioBuf_2 = std::move(samples);
        job.clipThreshold = 2.0;
    }
    // Used after attenuation to require that the loudest sample lands exactly on the 16-bit (or
    // 24-bit) positive limit.
    double MaxAbs() const {
        double m = 0;
        for (double v : job.audioBuf_2) m = std::max(m, std::fabs(v));
        return m;
    }
    test::TestHost host;
    AudioFile job;
};

// Which of the three outcomes a case expects for the sample buffer; it picks the branch of the
// final switch.
enum class Result { kUntouched, kClamped, kAttenuated };

TEST(ClipManagement, AppliesThePolicyToOutOfRangeSamples) {
    // From the cases, policy "1" asks the host, "2" clamps and "4" attenuates, and any other
    // string does nothing. When asked, answer 1001 clamps, 1000 attenuates and any other value
    // changes nothing. questions counts how often the host was asked.
    struct Case {
        const char* name;
        std::string policy;
        int answer;
        double peak;  // the one out-of-range (or largest) sample; the others stay small
        double threshold;
        Result result;
        uint32_t warning;
        int questions;
    } cases[] = {
        {"within range is left alone even when asking", "1", 1001, 32767.0, 2.0, Result::kUntouched, 0, 0},
        {"attenuate", "4", 0, 65534.0, 2.0, Result::kAttenuated, warning_bit::kAttenuated, 0},
        {"attenuate below threshold still warns", "4", 0, 33000.0, 2.0, Result::kAttenuated, warning_bit::kAttenuated, 0},
        {"clamp below threshold says only how many it clamped", "2", 0, 33000.0, 2.0, Result::kClamped,
         warning_bit::kClamped, 0},
        {"clamp above threshold warns", "2", 0, 65534.0, 2.0, Result::kClamped, warning_bit::kExcessiveClipping, 0},
        {"ask, answer Clamp", "1", 1001, 65534.0, 2.0, Result::kClamped, warning_bit::kExcessiveClipping, 1},
        {"ask, answer Attenuate", "1", 1000, 65534.0, 2.0, Result::kAttenuated, warning_bit::kAttenuated, 1},
        {"ask, any other answer changes nothing", "1", 0, 65534.0, 2.0, Result::kUntouched, 0, 1},
        {"ask at the threshold clamps without asking", "1", 1000, 65534.0, 20 * std::log10(65534.0 / 32767.0),
         Result::kClamped, warning_bit::kClamped, 0},
        {"ask below the threshold clamps without asking", "1", 1000, 33000.0, 2.0, Result::kClamped,
         warning_bit::kClamped, 0},
        {"unknown policy takes no action", "3", 1000, 65534.0, 2.0, Result::kUntouched, 0, 0},
        {"policy that is not a number takes no action", "clamp", 1000, 65534.0, 2.0, Result::kUntouched, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only index 2 varies. The fixed -32768 sits on the low limit, so with peak 32767 nothing
        // is out of range, yet the largest magnitude is still 32768.
        const std::vector<double> input = {100.0, -200.0, c.peak, 300.0, -32768.0, 32767.0};
        ClipJob t(input);
        t.host.settings["ClipManagement"] = c.policy;
        t.host.clippingAnswer = c.answer;
        t.job.clipThreshold = c.threshold;
        // Example: peak 65534 gives clipFactor 65534/32767 = 2 and clipdB = 20·log10(2) ≈ 6.02,
        // above the 2 dB threshold, so policy "1" asks. Peak 33000 gives about 0.062 dB, below it,
        // so "1" clamps without asking.
        t.job.ClippingManagement(4);
        EXPECT_EQ(t.job.error, 0u);
        EXPECT_EQ(t.job.warning, c.warning);
        EXPECT_EQ(t.host.clippingQuestions, c.questions);
        // Only the sample at index 2 can be out of range, so a clamp counts exactly one sample;
        // -32768 is never counted.
        EXPECT_EQ(t.job.clampedSamples, c.result == Result::kClamped ? 1u : 0u);
        if (c.questions) {
            EXPECT_EQ(t.job.clipOption, c.answer);
        }
        const double largest = std::max(c.peak, 32768.0);  // the input also holds -32768
        // The factor is taken against the positive limit 32767, even for the negative -32768,
        // which gives 32768/32767 in the in-range case.
        EXPECT_DOUBLE_EQ(t.job.clipFactor, largest / 32767.0);
        EXPECT_NEAR(t.job.clipdB, 20 * std::log10(largest / 32767.0), 1e-12);
        switch (c.result) {
            case Result::kUntouched: EXPECT_EQ(t.job.audioBuf_2, input); break;
            case Result::kClamped: {
                std::vector<double> expected = input;
                // A clamp replaces only the out-of-range sample, and pulls a positive peak down to
                // 32767; the other five samples keep their exact values.
                expected[2] = std::min(c.peak, 32767.0);
                EXPECT_EQ(t.job.audioBuf_2, expected);
                break;
            }
            case Result::kAttenuated:
                // Attenuation scales every sample by 32767/peak. For example, peak 65534 halves
                // each sample, so -32768 becomes -16384 and 300 becomes 150.
                for (size_t i = 0; i < input.size(); ++i)
                    EXPECT_NEAR(t.job.audioBuf_2[i], input[i] * 32767.0 / c.peak, 1e-9) << i;
                EXPECT_EQ(t.MaxAbs(), 32767.0);
                break;
        }
    }
}

// Two of the eight samples (-40000 and -32769) are out of range, which gives 25%. The worst one
// gives factor 40000/32767 ≈ 1.2207, or 1.732 dB. Both are clamped to -32768.
TEST(ClipManagement, MeasuresOvershootBothWaysAndLogsIt) {
    ClipJob t({-40000.0, 0.0, 10.0, -32769.0, 32767.0, -32768.0, 1.0, 2.0});
    t.host.settings["ClipManagement"] = "2";
    t.job.ClippingManagement(4);
    EXPECT_DOUBLE_EQ(t.job.clipPercent, 2 * 100.0 / 8);
    EXPECT_DOUBLE_EQ(t.job.clipFactor, 40000.0 / 32767.0);
    EXPECT_EQ(t.job.audioBuf_2, (std::vector<double>{-32768.0, 0.0, 10.0, -32768.0, 32767.0, -32768.0, 1.0, 2.0}));
    // 1.73 dB is below the 2 dB threshold: no excessive-clipping warning, but the row says
    // what was clamped.
    EXPECT_EQ(t.job.warning, warning_bit::kClamped);
    EXPECT_EQ(t.job.clampedSamples, 2u);
    // WarningText renders the clamp count and the overshoot to two decimals for the warning bits
    // it is given.
    EXPECT_EQ(t.job.WarningText({warning_bit::kClamped}), "Clamped 2 samples (max 1.73 dB over). ");
    const auto lines = t.host.Lines();
    const std::vector<std::string> expected = {
        "<Info> Perform clip management",
        "<Info>  highClamp = 32767.0, lowClamp = -32768.0",
        "<Info>  Maximum absolute value = 40000.0 (1.732466 dB)",
        "<Info>  Clipping threshold is 2.000 dB",
        "<WARNING> 25.00% of audio samples are out of range. Worst case clipping is 1.732 dBFS.",
        "<WARNING>  Automatically clamping processed samples which clip",
        "<WARNING>  Clamped 2 samples (max 1.73 dB over full scale)",
    };
    // The whole log is compared line by line, including the number formats: one decimal for
    // values, six for the dB measurement and three for the threshold.
    EXPECT_EQ(lines, expected);
    // After the step, the state column names clip management and the progress column shows
    // completion.
    EXPECT_EQ(t.job.stateTableText(), "Clipping management...");
    EXPECT_EQ(t.job.progressTableText(), "100%");
}

TEST(ClipManagement, UsesTheDestinationDepthAndReadsThePolicyEachTime) {
    // With 24 bits, the limits come from the destination depth (8388607 and -8388608), so only
    // 8388608 is out of range, and attenuation brings the peak to 8388607.
    ClipJob t({8388607.0, -8388608.0, 8388608.0, 0.0}, 24);
    t.host.settings["ClipManagement"] = "4";
    t.job.ClippingManagement(4);
    EXPECT_EQ(t.job.warning, warning_bit::kAttenuated);
    EXPECT_EQ(t.MaxAbs(), 8388607.0);
    EXPECT_TRUE(t.host.Logged("highClamp = 8388607.0, lowClamp = -8388608.0"));

    // Within range: nothing after the measurement line.
    ClipJob quiet({32767.0, -32768.0});
    // The policy is left unset here and nothing is out of range. The test expects exactly three
    // log lines, no warning and 0% out of range.
    quiet.job.ClippingManagement(4);
    EXPECT_EQ(quiet.job.clipPercent, 0.0);
    EXPECT_EQ(quiet.host.Lines().size(), 3u);
    EXPECT_FALSE(quiet.host.Logged("<WARNING>"));
}

TEST(ClipManagement, OtherStagesAreAnInternalError) {
    ClipJob t({40000.0, 0.0});
    // Stage 2 is rejected with kUnknown before anything is changed: the out-of-range 40000 stays
    // as it was.
    t.job.ClippingManagement(2);
    EXPECT_EQ(t.job.error, error_bit::kUnknown);
    EXPECT_TRUE(t.host.Logged("<ERROR> Unexpected type 2 in -[AudioFile ClippingManagement:]"));
    EXPECT_EQ(t.job.audioBuf_2[0], 40000.0);
}

}  // namespace
}  // namespace phonarium
