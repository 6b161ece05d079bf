// The spatial treatments as methods of the job, run through the enhancement dispatcher.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "SpatialTestSupport.h"
#include "TestHost.h"
#include "engine/dsp/spatial/SolvaneSurround.h"
#include "engine/dsp/spatial/Wexholden.h"
#include "engine/job/AudioFile.h"

namespace phonarium {
namespace {

using test::kRates;
using test::Noise;

// One dispatcher row: the filter id, the display name the log lines must contain, and the output
// channel count the job is built with and the slot-1 buffer is sized for.
struct Row {
    FilterType type;
    const char* name;
    uint32_t channels;
    const char* lastState;     // state text left by the last method
    const char* channelsText;  // for a WAV output; nullptr when the row leaves it alone
};

// Every row this family serves on its own (the Cinema rows also need cassette noise reduction).
const Row kRows[] = {
    {filter::kWexholden, "WEXHOLDEN", 2, "WEXHOLDEN...", nullptr},
    {filter::kWexholdenWS1, "WEXHOLDEN WS1", 2, "WEXHOLDEN WS1...", nullptr},
    {filter::kBrideOfWexholden, "Bride of WEXHOLDEN", 2, "Bride of WEXHOLDEN...", nullptr},
    {filter::kBlumleinDelta, "Blumlein Delta", 2, "Blumlein Delta...", nullptr},
    {filter::kCrossedFours, "Crossed-Fours", 2, "Crossed-Fours...", nullptr},
    {filter::kDavuRivuv, "Davu Rivuv", 2, "Davu Rivuv Reverb...", nullptr},
    {filter::kSolvane20, "Solvane 20 Headphones", 2, "Solvane 20 Headphones...", nullptr},
    {filter::kSolvane51, "Solvane 51 Surround", 6, "Solvane 51 Surround...", "2 > 5.1"},
    {filter::kSolvane50, "Solvane 50 Surround", 6, "Solvane 50 Surround...", "2 > 5.0"},
    {filter::kSolvane40, "Solvane 40 Surround", 6, "Solvane 40 Surround...", "2 > 4.0"},
    {filter::kWexholdenTSym, "WEXHOLDEN T-Sym", 2, "WEXHOLDEN T-Sym...", nullptr},
    {filter::kBrevikantLoudspeakers, "Brevikant Loudspeakers", 2, "Brevikant Loudspeakers...", nullptr},
    {filter::kBrevikantHeadphones, "Brevikant Headphones", 2, "Brevikant Headphones...", nullptr},
    {filter::kQS, "QS Quadraphonic", 6, "QS Quadraphonic...", "2 > 4.0"},
    {filter::kSQ, "SQ Quadraphonic", 6, "SQ Quadraphonic...", "2 > 4.0"},
    {filter::kMatrixH, "Matrix H Quadraphonic", 6, "Matrix H Quadraphonic...", "2 > 4.0"},
    {filter::kUHJ, "Ambisonic UHJ Quadraphonic", 6, "Ambisonic UHJ Quadraphonic...", "2 > 4.0"},
};

// A job whose slot 1 reads `source` (two channels) and writes `channels` channels.
std::unique_ptr<AudioFile> MakeJob(test::TestHost& host, FilterType type, double rate, uint32_t channels,
                                   const std::vector<double>& source) {
    // Puts the two-channel `source` into audioBuf_0 as slot 1's input and zero-fills audioBuf_1
    // with frames × channels. frames is source.size()/2, so an empty source gives a zero-frame
    // job.
    auto job = std::make_unique<AudioFile>("/music/song.wav", false, false, &host);
    job->filterType_1 = type;
    job->srcChannels = 2;
    job->dstChannels_1 = channels;
    // Both slots get the same count. The slot-2 test overrides dstChannels_2 afterwards.
    job->dstChannels_2 = channels;
    job->dstFrameRate = rate;
    job->dstFrames = static_cast<uint32_t>(source.size() / 2);
    job->dstFileType = file_type::kWAV;
    // A fixed, finite ccc for the general case. The silence test replaces it with NaN.
    job->ccc = 4.5;
    job->audioBuf_0 = source;
    job->audioBuf_1.assign(static_cast<size_t>(job->dstFrames) * channels, 0.0);
    // The channels text starts at "2", and rows whose channelsText is nullptr must leave it that
    // way.
    job->setChannelsTableText("2");
    return job;
}

// Each row at each test rate must produce: no error, the apply and name lines in the log, the
// row's final state text, full progress, its channels text, a buffer of frames × channels holding
// only finite samples with some energy, and no error line at all.
TEST(SpatialJob, EveryRowRunsAtEveryRateWithItsLogStateProgressAndChannels) {
    const uint32_t frames = 3000;
    for (const Row& row : kRows) {
        for (double rate : kRates) {
            SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(rate));
            test::TestHost host;
            const auto source = Noise(frames, 2, 7);
            auto job = MakeJob(host, row.type, rate, row.channels, source);
            job->StereoEnhancement(1);
            ASSERT_EQ(job->error, 0u);
            EXPECT_TRUE(host.Logged(std::string("<Info> Apply the ") + row.name + " enhancement"));
            EXPECT_TRUE(host.Logged(std::string("<Info>  ") + row.name));
            EXPECT_EQ(job->stateTableText(), row.lastState);
            // The progress text is not checked for T-Sym.
            if (row.type != filter::kWexholdenTSym) {
                EXPECT_EQ(job->progressTableText(), "100%");
            }
            EXPECT_EQ(job->channelsTableText(), row.channelsText ? row.channelsText : "2");
            ASSERT_EQ(job->audioBuf_1.size(), size_t{frames} * row.channels);
            double energy = 0;
            for (double v : job->audioBuf_1) {
                ASSERT_TRUE(std::isfinite(v));
                energy += v * v;
            }
            EXPECT_GT(energy, 0.0);
            for (const auto& line : host.Lines()) EXPECT_EQ(line.find("<ERROR>"), std::string::npos) << line;
        }
    }
}

// Silent input must give exact zeros from every row, even with ccc set to NaN.
TEST(SpatialJob, SilenceInSilenceOutForEveryRow) {
    for (const Row& row : kRows) {
        test::TestHost host;
        auto job = MakeJob(host, row.type, 48000, row.channels, std::vector<double>(2 * 2000, 0.0));
        job->ccc = std::nan("");  // what the correlation measurement gives for silence
        job->StereoEnhancement(1);
        ASSERT_EQ(job->error, 0u) << row.name;
        for (double v : job->audioBuf_1) ASSERT_EQ(v, 0.0) << row.name;
    }
}

// With L = R, the width and shuffler rows must return the input unchanged at every rate, within a
// relative 1e-9 per sample.
TEST(SpatialJob, MonoCompatibleInputPassesTheWidthAndShufflerRowsUnchanged) {
    for (FilterType type : {filter::kWexholden, filter::kBrideOfWexholden, filter::kWexholdenTSym,
                            filter::kBlumleinDelta, filter::kWexholdenWS1, filter::kCrossedFours}) {
        for (double rate : kRates) {
            test::TestHost host;
            auto source = Noise(2500, 2, 8);
            for (size_t n = 0; n < 2500; ++n) source[2 * n + 1] = source[2 * n];
            auto job = MakeJob(host, type, rate, 2, source);
            job->StereoEnhancement(1);
            ASSERT_EQ(job->error, 0u);
            for (size_t i = 0; i < source.size(); ++i)
                ASSERT_NEAR(job->audioBuf_1[i], source[i], 1e-9 * std::abs(source[i])) << FilterName(type) << " " << i;
        }
    }
    // Davu Rivuv is meant to change it.
    test::TestHost host;
    auto source = Noise(2500, 2, 8);
    for (size_t n = 0; n < 2500; ++n) source[2 * n + 1] = source[2 * n];
    // Same mono source, only the row differs. The reverb row must not return it unchanged.
    auto job = MakeJob(host, filter::kDavuRivuv, 44100, 2, source);
    job->StereoEnhancement(1);
    EXPECT_NE(job->audioBuf_1, source);
}

// T-Sym writes its two-pass result over the slot input audioBuf_0, so after the run that buffer
// differs from the source and the output is derived from it.
TEST(SpatialJob, TsymUsesTheSlotInputAsScratch) {
    test::TestHost host;
    const auto source = Noise(1000, 2, 9);
    auto job = MakeJob(host, filter::kWexholdenTSym, 96000, 2, source);
    job->StereoEnhancement(1);
    ASSERT_EQ(job->error, 0u);
    // After the input changes, the left output must be 1.15·L − 0.15·R of that changed input. For
    // example, L = 1 and R = 0.2 gives 1.15 − 0.03 = 1.12.
    EXPECT_NE(job->audioBuf_0, source);
    // The input now holds the two-pass result; the output is its width compensation.
    for (size_t n = 0; n < 1000; ++n)
        ASSERT_NEAR(job->audioBuf_1[2 * n], 1.15 * job->audioBuf_0[2 * n] - 0.15 * job->audioBuf_0[2 * n + 1], 1e-9);
}

// Solvane 40's front must match, bit for bit, the Wexholden kernel run on the source with the
// Bride width and high-pass entry 1. Its centre and LFE must be zero.
TEST(SpatialJob, SolvaneFortyKeepsTheWexholdenFrontAndLogsTheSurroundCoefficient) {
    test::TestHost host;
    const auto source = Noise(2000, 2, 10);
    auto job = MakeJob(host, filter::kSolvane40, 48000, 6, source);
    job->StereoEnhancement(1);
    ASSERT_EQ(job->error, 0u);
    EXPECT_TRUE(host.Logged("<Info>  Surround coefficient = 0.675"));
    std::vector<double> front(2000 * 2);
    // Entry 1 is the index the decoder tests also pair with 48000 Hz, which is this job's rate.
    const auto hp = dsp::kWexholdenHighPass[1];
    test::RunWexholden(source.data(), front.data(), 2000, hp.a, hp.c, dsp::kWexholdenWidthBride, 2, false);
    for (size_t n = 0; n < 2000; ++n) {
        ASSERT_EQ(job->audioBuf_1[6 * n], front[2 * n]);
        ASSERT_EQ(job->audioBuf_1[6 * n + 1], front[2 * n + 1]);
        ASSERT_EQ(job->audioBuf_1[6 * n + 2], 0.0);
        ASSERT_EQ(job->audioBuf_1[6 * n + 3], 0.0);
    }
    // Both methods announce the row.
    int announced = 0;
    // The row's name line must appear exactly twice, once from each method the row passes through.
    for (const auto& l : host.Lines()) announced += l == "<Info>  Solvane 40 Surround";
    EXPECT_EQ(announced, 2);
}

// The Cinema rows are called on SolvaneSurround directly, without the dispatcher. At 48000 Hz, 20
// ms is 0.020 × 48000 = 960 frames. Left surround is zero for frames 0 to 959 and non-zero at 960,
// where right surround equals it with the same sign.
TEST(SpatialJob, CinemaSurroundUsesTwentyMillisecondsAndAnUnsignedRightSurround) {
    for (FilterType type : {filter::kCinema51, filter::kCinema40}) {
        test::TestHost host;
        const auto source = Noise(3000, 2, 11);
        auto job = MakeJob(host, type, 48000, 6, source);
        job->SolvaneSurround(1);
        ASSERT_EQ(job->error, 0u);
        // These rows must not log a coefficient line.
        EXPECT_FALSE(host.Logged("Surround coefficient"));  // g = 1
        for (size_t n = 0; n < 960; ++n) ASSERT_EQ(job->audioBuf_1[6 * n + 4], 0.0);
        EXPECT_NE(job->audioBuf_1[6 * 960 + 4], 0.0);
        EXPECT_EQ(job->audioBuf_1[6 * 960 + 5], job->audioBuf_1[6 * 960 + 4]);
        EXPECT_EQ(job->channelsTableText(), type == filter::kCinema51 ? "2 > 5.1" : "2 > 4.0");
    }
}

// The channels text depends on the output file type. Six-channel containers show the row's layout,
// channel-pair WAVs keep "2" and single-channel WAVs show "2 > 1". This is checked for one
// surround row and one quadraphonic row.
TEST(SpatialJob, ChannelsTextFollowsTheOutputFileType) {
    const struct {
        int32_t fileType;
        const char* text;
    } cases[] = {
        {file_type::kWAV, "2 > 5.1"},      {file_type::kFLAC, "2 > 5.1"},    {file_type::kAIFC, "2 > 5.1"},
        {file_type::kWavLR, "2"},          {file_type::kWavCLFE, "2"},       {file_type::kWavSurround, "2"},
        {file_type::kWavL, "2 > 1"},       {file_type::kWavLFE, "2 > 1"},    {file_type::kWavSR, "2 > 1"},
    };
    for (const auto& c : cases) {
        for (FilterType type : {filter::kSolvane51, filter::kQS}) {
            test::TestHost host;
            auto job = MakeJob(host, type, 44100, 6, Noise(100, 2, 12));
            job->dstFileType = c.fileType;
            job->StereoEnhancement(1);
            ASSERT_EQ(job->error, 0u);
            // The table holds Solvane 51's text. QS writes no LFE, so wherever Solvane 51 shows "2
            // > 5.1", QS shows "2 > 4.0".
            const std::string expected = type == filter::kQS && std::string(c.text) == "2 > 5.1" ? "2 > 4.0" : c.text;
            EXPECT_EQ(job->channelsTableText(), expected) << c.fileType;
            // Each run must ask the host to refresh at least once.
            EXPECT_GE(host.refreshes, 1);
        }
    }
}

// Slot 2 takes slot 1's output as its input: WEXHOLDEN fills audioBuf_1, then Solvane 51 reads it.
// The two calls must therefore run in this order.
TEST(SpatialJob, EnhancementTwoReadsTheFirstSlotsOutput) {
    test::TestHost host;
    const auto source = Noise(2000, 2, 13);
    auto job = MakeJob(host, filter::kWexholden, 88200, 2, source);
    job->filterType_2 = filter::kSolvane51;
    job->dstChannels_2 = 6;
    job->audioBuf_2.assign(2000 * 6, 0.0);
    job->StereoEnhancement(1);
    job->StereoEnhancement(2);
    ASSERT_EQ(job->error, 0u);
    // Solvane 51's front is its input, i.e. the WEXHOLDEN result.
    for (size_t n = 0; n < 2000; ++n) {
        ASSERT_EQ(job->audioBuf_2[6 * n], job->audioBuf_1[2 * n]);
        ASSERT_EQ(job->audioBuf_2[6 * n + 1], job->audioBuf_1[2 * n + 1]);
    }
}

// A zero-frame job succeeds, reports "0%" progress and leaves its empty output empty.
TEST(SpatialJob, ZeroFramesReportProgressZeroAndSucceed) {
    for (const Row& row : kRows) {
        test::TestHost host;
        auto job = MakeJob(host, row.type, 44100, row.channels, {});
        job->StereoEnhancement(1);
        EXPECT_EQ(job->error, 0u) << row.name;
        EXPECT_EQ(job->progressTableText(), "0%") << row.name;
        EXPECT_TRUE(job->audioBuf_1.empty());
    }
}

// Each case gives a row the wrong output channel count. The job must fail with kUnknown, log the
// message of the method that checks the count, and leave audioBuf_1 as it was. Solvane 40's
// failure is reported from the Wexholden method.
TEST(SpatialJob, BrokenPreconditionsFailTheJobWithTheirMessageAndTouchNothing) {
    const struct {
        FilterType type;
        uint32_t channels;
        const char* message;
    } cases[] = {
        {filter::kWexholden, 6, "<ERROR> The number of channels must be 2 in -[AudioFile Wexholden:]"},
        {filter::kSolvane40, 2, "<ERROR> The number of channels must be 6 in -[AudioFile Wexholden:]"},
        {filter::kWexholdenTSym, 6, "<ERROR> The number of channels must be 2 in -[AudioFile WexholdenTSym:]"},
        {filter::kDavuRivuv, 6, "<ERROR> The number of channels must be 2 in -[AudioFile HeadSpace:]"},
        {filter::kBlumleinDelta, 6, "<ERROR> The number of channels must be 2 in -[AudioFile BlumleinDelta:]"},
        {filter::kSolvane20, 6, "<ERROR> The number of channels must be 2 in -[AudioFile SolvaneSurround:]"},
        {filter::kSolvane51, 2, "<ERROR> The number of channels must be 6 in -[AudioFile SolvaneSurround:]"},
        {filter::kBrevikantHeadphones, 6, "<ERROR> The number of channels must be 2 in -[AudioFile Hilbert:]"},
        {filter::kUHJ, 2, "<ERROR> The number of channels must be 6 in -[AudioFile Hilbert:]"},
    };
    for (const auto& c : cases) {
        test::TestHost host;
        auto job = MakeJob(host, c.type, 48000, c.channels, Noise(500, 2, 14));
        const auto before = job->audioBuf_1;
        job->StereoEnhancement(1);
        EXPECT_EQ(job->error, error_bit::kUnknown) << c.message;
        EXPECT_TRUE(host.Logged(c.message)) << c.message;
        EXPECT_EQ(job->audioBuf_1, before) << c.message;
    }

    // Methods called for a row they do not serve.
    const struct {
        // A pointer to a one-argument AudioFile member. It lets each method be called directly
        // with slot 1 on a Blumlein Delta job, a row none of the four serve.
        void (AudioFile::*method)(int);
        const char* message;
    } wrongType[] = {
        {&AudioFile::Wexholden, "<ERROR> Unknown enhancement type 16 in -[AudioFile Wexholden:]"},
        {&AudioFile::WexholdenTSym, "<ERROR> Unknown enhancement type 16 in -[AudioFile WexholdenTSym:]"},
        {&AudioFile::SolvaneSurround, "<ERROR> Unexpected enhancement type in -[AudioFile SolvaneSurround:]"},
        {&AudioFile::Hilbert, "<ERROR> Filter type is unknown in -[AudioFile Hilbert:]"},
    };
    for (const auto& c : wrongType) {
        test::TestHost host;
        auto job = MakeJob(host, filter::kBlumleinDelta, 48000, 2, Noise(500, 2, 15));
        (job.get()->*c.method)(1);
        EXPECT_EQ(job->error, error_bit::kUnknown);
        EXPECT_TRUE(host.Logged(c.message)) << c.message;
        // 500 frames × 2 channels = 1000 zeros, the output buffer exactly as MakeJob left it.
        EXPECT_EQ(job->audioBuf_1, std::vector<double>(1000, 0.0));
    }

    // A buffer shorter than the frame count is refused rather than overrun.
    test::TestHost host;
    auto job = MakeJob(host, filter::kQS, 48000, 6, Noise(500, 2, 16));
    // Cuts the output to 499 six-channel frames for a 500-frame job. The call must fail instead of
    // writing the last frame; only the method part of the message is checked.
    job->audioBuf_1.resize(6 * 499);
    job->StereoEnhancement(1);
    EXPECT_EQ(job->error, error_bit::kUnknown);
    EXPECT_TRUE(host.Logged("in -[AudioFile Hilbert:]"));
}

// Regime 6 is one of the regimes UhjRegimeAt reports as unknown, so the UHJ row fails the job with
// its own message.
TEST(SpatialJob, UnknownRegimeAndUnknownRateAreReported) {
    test::TestHost host;
    auto job = MakeJob(host, filter::kUHJ, 48000, 6, Noise(500, 2, 17));
    job->ambisonicUhjRegime = 6;
    job->StereoEnhancement(1);
    EXPECT_EQ(job->error, error_bit::kUnknown);
    EXPECT_TRUE(host.Logged("<ERROR> Ambisonic UHJ regime is not known in -[AudioFile Hilbert:]"));

    // Davu Rivuv away from the processing rates: its first stage refuses the rate, and the
    // echo stage never runs.
    test::TestHost host2;
    const auto source = Noise(500, 2, 18);
    // 44000 Hz is not a rate the reverb row accepts. The first stage fails the job, and the second
    // stage's error must never appear.
    auto job2 = MakeJob(host2, filter::kDavuRivuv, 44000, 2, source);
    job2->StereoEnhancement(1);
    EXPECT_EQ(job2->error, error_bit::kUnknown);
    EXPECT_TRUE(host2.Logged("<ERROR> Unknown source frame rate in -[AudioFile HeadSpace:]"));
    EXPECT_FALSE(host2.Logged("<ERROR> Unknown source frame rate in -[AudioFile HeadSpaceReverb:]"));
}

}  // namespace
}  // namespace phonarium
