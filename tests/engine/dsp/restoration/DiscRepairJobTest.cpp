// The disc repair steps as methods of the job: their log lines, state texts and progress, the
// refusal of buffers that do not hold the job's frames, and the rates they serve.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestHost.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Catalogue.h"

namespace phonarium {
namespace {

// Drives each disc repair step through an AudioFile job on a test host and checks the host's log
// lines, the job's error bits, its state and progress texts, and its audio buffer. MakeJob builds
// a two-channel 24-bit job whose frame count comes from the source length. Steps lists, per step,
// a runner, the final state text, the exact log lines at 44.1 kHz and whether rates outside the
// four processing rates are refused. Every case builds a fresh host and job, so logged lines never
// carry from one step to the next. The later tests each pin down one edge case of a single step.
constexpr double kFullScale24 = 8388608.0;

// Interleaved stereo noise: frames * 2 values drawn uniformly from [-amplitude, amplitude]; the
// fixed seed gives every run of a test the same samples.
std::vector<double> Noise(uint64_t frames, double amplitude, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-amplitude, amplitude);
    std::vector<double> v(frames * 2);
    for (auto& x : v) x = d(gen);
    return v;
}

// Channels are two in and two out at 24 bits, and dstFrames is half the source length, so a
// 6000-frame source gives 6000 frames; a stylus radius of 10 is what yields the Td 0.24 and factor
// 0.06 lines listed for the LP distortion step.
std::unique_ptr<AudioFile> MakeJob(test::TestHost& host, double rate, const std::vector<double>& source) {
    auto job = std::make_unique<AudioFile>("/music/side-a.wav", false, false, &host);
    job->filterType_1 = filter::kPhonoA1;
    job->srcChannels = 2;
    job->dstChannels_1 = 2;
    job->dstFrameRate = rate;
    job->dstSampleBits = 24;
    job->dstFrames = static_cast<uint32_t>(source.size() / 2);
    job->audioBuf_0 = source;
    job->lpDistortionStylusRadius = 10.0;
    return job;
}

// The lines a step logged, in order, without the lines of other callers.
std::vector<std::string> Lines(const test::TestHost& host) { return host.Lines(); }

// One row per repair step; run receives the job, the buffer to repair and a scratch buffer, and
// only the two needle-scratch runners pass the scratch buffer on.
struct Step {
    const char* name;
    std::function<void(AudioFile&, SampleBuffer&, SampleBuffer&)> run;
    // The gradient step's state ends as the exciter's text, because its last stage is the exciter
    // chain.
    const char* finalState;
    std::vector<std::string> lines;  // exact, in order, for a 24-bit job at 44.1 kHz
    bool refusesRate;                // refuses a rate outside the four processing rates
};

std::vector<Step> Steps() {
    return {
        {"gain ranging", [](AudioFile& j, auto& b, auto&) { j.GainRanging(b); }, "Gain Ranging...",
         {"<Info>  Gain Ranging applied to 1 x 100mS chunks"}, false},
        {"cartridge balance", [](AudioFile& j, auto& b, auto&) { j.CartridgeChannelBalance(b, 4.0); },
         "Cartridge Channel Balance...", {"<Info>  Cartridge Channel Balance: L/R RMS Ratio = 4.00000 (12.041 dBFS)"},
         false},
        {"disc echo removal", [](AudioFile& j, auto& b, auto&) { j.DiscEchoRemoval(b); }, "Disc Echo Removal...", {},
         false},
        {"RARED-EV", [](AudioFile& j, auto& b, auto&) { j.RaredEvResponseCorrection(b); },
         "RARED-EV Response Correction...", {"<Info>  RARED-EV Response Correction"}, true},
        {"LP distortion", [](AudioFile& j, auto& b, auto&) { j.LpDistortionCancellation(b); },
         "LP Distortion Cancellation...",
         {"<Info>  LP Distortion Cancellation", "<Info> highClamp = 8388608.000000", "<Info> Td = 0.240000",
          "<Info> factor =    0.0600000000"},
         false},
        {"needle-scratch", [](AudioFile& j, auto& b, auto& s) { j.NeedleScratchRemoval(b, s); },
         "Needle-Scratch Removal...", {"<Info>  Needle-Scratch Removal"}, true},
        {"gradient needle-scratch", [](AudioFile& j, auto& b, auto& s) { j.GradientNeedleScratchRemoval(b, s); },
         "Exciter chain...", {"<Info>  Gradient Needle-Scratch Removal", "<Info>  Exciter chain"}, true},
    };
}

TEST(DiscRepairJob, EveryStepLogsItsLinesSetsItsStateAndChangesTheSignal) {
    // Loud noise after a first 100 ms that stays below -65 dBFS.
    auto source = Noise(6000, 0.3 * kFullScale24, 4);
    // The first 8820 values are the first 4410 frames, 100 ms at 44.1 kHz; scaled by 1e-6 from 0.3
    // of full scale they lie near -130 dBFS. With 6000 frames there are two chunks and only the
    // first is quiet, which gives the "1 x 100mS" line.
    for (uint64_t i = 0; i < 2 * 4410; ++i) source[i] *= 1e-6;
    for (const Step& step : Steps()) {
        SCOPED_TRACE(step.name);
        test::TestHost host;
        auto job = MakeJob(host, 44100, source);
        // Sized like the audio buffer; the steps that take no scratch never see it.
        SampleBuffer scratch(source.size());
        // Each step works in place on audioBuf_0, which the checks below read afterwards.
        step.run(*job, job->audioBuf_0, scratch);
        EXPECT_EQ(job->error, 0u);
        EXPECT_EQ(Lines(host), step.lines);
        EXPECT_EQ(job->stateTableText(), step.finalState);
        // Gain ranging counts its progress in chunks: two chunks make two percent.
        if (std::string(step.name) != "gain ranging") {
            EXPECT_EQ(job->progressTableText(), "100%");
        }
        // Every step, disc echo removal included, must change at least one sample of this input.
        EXPECT_NE(job->audioBuf_0, source) << "the step left the signal as it was";
        // ASSERT stops at the first non-finite sample instead of reporting every one.
        for (double v : job->audioBuf_0) ASSERT_TRUE(std::isfinite(v));
    }
}

// Every step checks the buffer length against dstFrames before doing any work. With one frame too
// many, each one sets the kUnknown bit, logs the same message and returns the buffer as it was.
TEST(DiscRepairJob, BuffersShorterThanTheFramesAreRefusedUntouched) {
    const auto source = Noise(1000, 1e6, 8);
    for (const Step& step : Steps()) {
        SCOPED_TRACE(step.name);
        test::TestHost host;
        auto job = MakeJob(host, 48000, source);
        job->dstFrames = 1001;  // one frame more than the buffers hold
        SampleBuffer scratch(source.size());
        step.run(*job, job->audioBuf_0, scratch);
        EXPECT_EQ(job->error, error_bit::kUnknown);
        EXPECT_TRUE(host.Logged("<ERROR> The sample buffers are shorter than the frame count in -[AudioFile PhonographEQ:]"));
        EXPECT_EQ(job->audioBuf_0, source);
    }
}

TEST(DiscRepairJob, TabledStepsServeTheFourRatesAndRefuseOthers) {
    const auto source = Noise(3000, 1e6, 2);
    for (const Step& step : Steps()) {
        for (double rate : {44100.0, 48000.0, 88200.0, 96000.0, 32000.0}) {
            SCOPED_TRACE(std::string(step.name) + " at " + std::to_string(rate));
            test::TestHost host;
            auto job = MakeJob(host, rate, source);
            SampleBuffer scratch(source.size());
            step.run(*job, job->audioBuf_0, scratch);
            // 32000 Hz is the only rate here outside the four; steps without refusesRate run at
            // all five rates without an error.
            const bool refused = step.refusesRate && rate == 32000.0;
            EXPECT_EQ(job->error, refused ? error_bit::kUnknown : 0u);
            if (refused) {
                EXPECT_TRUE(host.Logged("<ERROR> Unknown source frame rate in -[AudioFile PhonographEQ:]"));
                EXPECT_EQ(job->audioBuf_0, source);
            }
        }
    }
}

TEST(DiscRepairJob, GainRangingCountsTheQuietChunksOfTheJob) {
    // 4411 frames at 44.1 kHz: two chunks, the second of one frame; the first is loud.
    std::vector<double> source(4411 * 2, 100.0);
    // A single sample at half full scale in frame 20 makes the first chunk loud. The second chunk
    // is frame 4410 alone, at 100, which is below -65 dBFS of 8388608 (about 4700), so it is
    // lowered.
    source[2 * 20] = 0.5 * kFullScale24;
    test::TestHost host;
    auto job = MakeJob(host, 44100, source);
    job->GainRanging(job->audioBuf_0);
    EXPECT_EQ(job->error, 0u);
    EXPECT_TRUE(host.Logged("<Info>  Gain Ranging applied to 1 x 100mS chunks"));
    // The lowered chunk comes out at a tenth, so 100 becomes 10, while the last frame of the loud
    // chunk keeps its 100.
    EXPECT_EQ(job->audioBuf_0[2 * 4410], 10.0);
    EXPECT_EQ(job->audioBuf_0[2 * 4409], 100.0);

    // In 16-bit units the threshold follows the bit depth: 100 is above −65 dBFS of 32768.
    test::TestHost host16;
    auto job16 = MakeJob(host16, 44100, std::vector<double>(4411 * 2, 100.0));
    // The bit depth is changed after MakeJob, and the test expects the step to take its full scale
    // from the bits at call time: -65 dBFS of 32768 is about 18.4, so both chunks at 100 count as
    // loud.
    job16->dstSampleBits = 16;
    job16->GainRanging(job16->audioBuf_0);
    EXPECT_TRUE(host16.Logged("<Info>  Gain Ranging applied to 0 x 100mS chunks"));
}

TEST(DiscRepairJob, CartridgeBalanceLeavesASilentChannelTransferAlone) {
    auto source = Noise(2000, 1e6, 6);
    for (uint64_t n = 0; n < 2000; ++n) source[2 * n + 1] = 0.0;  // right channel silent
    // Infinity, zero and NaN are all ratios the balance cannot use. Each one must be skipped with
    // a warning and without an error, leaving the signal untouched, while the state text is still
    // set.
    for (double ratio : {std::numeric_limits<double>::infinity(), 0.0, std::nan("")}) {
        SCOPED_TRACE(ratio);
        test::TestHost host;
        auto job = MakeJob(host, 44100, source);
        job->CartridgeChannelBalance(job->audioBuf_0, ratio);
        EXPECT_EQ(job->error, 0u);
        EXPECT_TRUE(host.Logged("<WARNING>  Cartridge Channel Balance skipped"));
        EXPECT_EQ(job->audioBuf_0, source);
        EXPECT_EQ(job->stateTableText(), "Cartridge Channel Balance...");
    }
}

TEST(DiscRepairJob, ExciterDiagnosticOnlyForTracksThatReachIt) {
    // At 100100 frames the step first reaches frame 100000. From there it logs one diagnostic line
    // per frame: 100 lines for frames 100000 to 100099, after its two step lines.
    for (uint64_t frames : {100099u, 100100u}) {
        SCOPED_TRACE(frames);
        test::TestHost host;
        auto job = MakeJob(host, 44100, Noise(frames, 1e5, 1));
        SampleBuffer scratch(frames * 2);
        job->GradientNeedleScratchRemoval(job->audioBuf_0, scratch);
        EXPECT_EQ(job->error, 0u);
        const auto lines = host.Lines();
        if (frames < 100100) {
            EXPECT_EQ(lines.size(), 2u);
        } else {
            ASSERT_EQ(lines.size(), 102u);
            char expected[64];
            // Each diagnostic line prints its frame's left sample divided by 32768 with %f; index
            // 200000 is the left channel of frame 100000, read after the step has run.
            std::snprintf(expected, sizeof expected, "<Info> 100000: %f", job->audioBuf_0[200000] / 32768.0);
            EXPECT_EQ(lines[2], expected);
            // rfind at position 0 checks that the last line begins with the prefix for frame
            // 100099.
            EXPECT_EQ(lines.back().rfind("<Info> 100099: ", 0), 0u);
        }
    }
}

TEST(DiscRepairJob, AStylusRadiusThatIsNotANumberFailsTheJobWithoutTouchingTheSignal) {
    const auto source = Noise(500, 1e6, 9);
    test::TestHost host;
    auto job = MakeJob(host, 44100, source);
    // Unlike the balance ratios, which are skipped with a warning, a NaN radius fails the job, and
    // the message prints the radius as nan.
    job->lpDistortionStylusRadius = std::nan("");
    job->LpDistortionCancellation(job->audioBuf_0);
    EXPECT_EQ(job->error, error_bit::kUnknown);
    EXPECT_TRUE(host.Logged("<ERROR> The stylus radius nan is not a number in -[AudioFile PhonographEQ:]"));
    EXPECT_EQ(job->audioBuf_0, source);
}

}  // namespace
}  // namespace phonarium
