// Wow correction as step 4 of the restoration chain: detection, locking and correction on the
// job's source buffer, with their texts, warnings and failures.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "TestHost.h"
#include "WowFixture.h"
#include "engine/job/AudioFile.h"

namespace phonarium {
namespace {

std::unique_ptr<AudioFile> MakeJob(test::TestHost& host, double rate, uint64_t frames, int rotationalSpeed = 1) {
    auto job = std::make_unique<AudioFile>("/music/side.wav", false, false, &host);
    job->filterType_1 = filter::kPhonoA1;
    job->srcChannels = 2;
    job->dstChannels_1 = 2;
    job->dstFrameRate = rate;
    job->dstFrames = static_cast<uint32_t>(frames);
    job->useWowCorrection = true;
    job->rotationalSpeedWow = rotationalSpeed;
    job->pitchCorrectionWow = 2;
    job->tonearmSwayWow = 1.0;
    job->startDiameterWow = 300;
    job->stopDiameterWow = 120;
    return job;
}

size_t CountLines(const test::TestHost& host, const std::string& text) {
    size_t n = 0;
    for (const auto& l : host.Lines()) n += l.find(text) != std::string::npos;
    return n;
}

TEST(WowJob, OncePerRevolutionWowIsDetectedLockedAndReduced) {
    struct Case {
        double rate;
        int speed;
        double revolution;
        double reduction;       // at least
        double missedCrossings;  // at most
    };
    // Figures (rms frequency deviation of the 1 kHz tone, 4 … 26 s): 33⅓ rpm 0.327 % → 0.057 %
    // at 44.1 kHz and → 0.027 % at 96 kHz; 78 rpm 0.322 % → 0.015 %. At 45 rpm (0.75 Hz)
    // the last smoothing low-pass (0.45 Hz at 44.1 kHz, shared with 33⅓ rpm) takes most of
    // the swing, the crossings come unevenly and only half the wow goes: 0.326 % → 0.158 %.
    const Case cases[] = {
        {44100, 1, 1.8, 4, 2},
        {96000, 1, 1.8, 4, 2},
        {48000, 2, 60.0 / 45, 1.7, 8},
        {88200, 3, 60.0 / 78, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, speed " << c.speed);
        test::WowedRecord record;
        record.rate = c.rate;
        record.revolution = c.revolution;
        record.seconds = 30;
        SampleBuffer x = record.Make();
        test::TestHost host;
        auto job = MakeJob(host, c.rate, record.frames(), c.speed);
        // Away from the first and last revolutions, where the zero-phase filters start and end.
        const auto begin = static_cast<uint64_t>(4 * c.rate), end = static_cast<uint64_t>(26 * c.rate);
        const auto window = static_cast<uint64_t>(0.1 * c.rate);
        const double before = test::Rms(test::ToneDeviation(x, c.rate, record.tone, begin, end, window));
        job->WowCorrection(x);
        const double after = test::Rms(test::ToneDeviation(x, c.rate, record.tone, begin, end, window));
        std::printf("wow %.0f Hz speed %d: %.3f %% rms before, %.3f %% after\n", c.rate, c.speed, 100 * before,
                    100 * after);
        ASSERT_EQ(job->error, 0u);
        EXPECT_EQ(job->warning & warning_bit::kNoWow, 0u);
        EXPECT_GT(before, 0.003);
        EXPECT_LT(after, before / c.reduction);
        // Two crossings per revolution were found and locked.
        const double halves = record.seconds / (record.revolution / 2);
        EXPECT_NEAR(static_cast<double>(CountLines(host, "<Info> Wow! zero origin change ") -
                                        CountLines(host, "(mod)") - CountLines(host, "(add)")),
                    halves, c.missedCrossings);
        EXPECT_EQ(CountLines(host, "(add)"), 11u);
        EXPECT_TRUE(host.Logged("<Info>  Extra frames to add for wow correction = "));
        EXPECT_EQ(job->stateTableText(), "Wow Correction...");
        EXPECT_EQ(job->progressTableText(), "100%");
        EXPECT_EQ(x.size(), 2 * record.frames());
    }
}

TEST(WowJob, ATrackWithoutRegularSwayIsLeftAloneWithAWarning) {
    struct Case {
        const char* name;
        double balanceSwing;  // of the treble
        double revolution;
        bool wow;
    };
    const Case cases[] = {
        {"steady tone, balanced", 0.0, 1.8, false},
        {"steady tone, wow but no sway to hear", 0.0, 1.8, true},
        {"sway twice as fast as the record turns", 0.5, 0.9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::WowedRecord record;
        record.seconds = 20;
        record.balanceSwing = c.balanceSwing;
        record.revolution = c.revolution;
        const std::vector<double> original = record.Make(c.wow);
        SampleBuffer x = original;
        test::TestHost host;
        auto job = MakeJob(host, record.rate, record.frames());
        job->WowCorrection(x);
        EXPECT_EQ(job->error, 0u);
        EXPECT_EQ(job->warning, warning_bit::kNoWow);
        EXPECT_TRUE(host.Logged("<WARNING> Cannot detect any Wow! to correct in -[AudioFile ControlSinWaveFit::::]"));
        EXPECT_FALSE(host.Logged("Extra frames"));
        EXPECT_EQ(x, original);
    }
    // Silence has no crossing at all; nor has a track shorter than a decimation step or two.
    for (uint64_t frames : {uint64_t{44100 * 5}, uint64_t{0}, uint64_t{1}, uint64_t{47}, uint64_t{48}, uint64_t{97}}) {
        SCOPED_TRACE(frames);
        SampleBuffer x(2 * frames, 0.0);
        if (frames > 0) x[0] = 1000;
        const std::vector<double> original = x;
        test::TestHost host;
        auto job = MakeJob(host, 44100, frames);
        job->WowCorrection(x);
        EXPECT_EQ(job->warning, warning_bit::kNoWow);
        EXPECT_EQ(job->error, 0u);
        EXPECT_EQ(x, original);
    }
}

TEST(WowJob, NoSwayChangesNothingAndLogsNoExtraFrames) {
    test::WowedRecord record;
    record.seconds = 20;
    const std::vector<double> original = record.Make();
    SampleBuffer x = original;
    test::TestHost host;
    auto job = MakeJob(host, record.rate, record.frames());
    job->tonearmSwayWow = 0;
    job->WowCorrection(x);
    EXPECT_EQ(job->error, 0u);
    EXPECT_EQ(job->warning, 0u);
    EXPECT_TRUE(host.Logged("<Info>  Extra frames to add for wow correction = 0"));
    EXPECT_EQ(x, original);
}

#if defined(__SANITIZE_ADDRESS__)
#define WOW_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WOW_TEST_UNDER_ASAN 1
#endif
#endif

// Address space in use by this process, in bytes.
uint64_t AddressSpace() {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

TEST(WowJob, AWorkBufferThatCannotBeHadFailsTheJobWithoutACrash) {
#if defined(WOW_TEST_UNDER_ASAN)
    GTEST_SKIP() << "the address sanitizer needs more address space than this test leaves";
#endif
    // The track fits, its copy does not: the address space is limited to what the process has
    // plus half the track.
    auto run = [] {
            const uint64_t frames = 16 * 1024 * 1024;  // 256 MiB of samples
            SampleBuffer x(2 * frames, 1.0);
            test::TestHost host;
            auto job = MakeJob(host, 44100, frames);
            const rlim_t limit = AddressSpace() + frames * 8;
            rlimit r{limit, limit};
            setrlimit(RLIMIT_AS, &r);
            job->WowCorrection(x);
            const bool ok = job->error == error_bit::kMemory && host.Logged("<ERROR> Memory allocation") &&
                            x[0] == 1.0 && x[2 * frames - 1] == 1.0;
            std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST(WowJob, ARotationalSpeedOutsideTheMenuIsAnInternalError) {
    SampleBuffer x(2 * 44100, 1.0);
    test::TestHost host;
    auto job = MakeJob(host, 44100, 44100, 4);
    job->WowCorrection(x);
    EXPECT_EQ(job->error, error_bit::kUnknown);
    EXPECT_TRUE(host.Logged("<ERROR> Unknown rotational speed in -[AudioFile PhonographEQ:]"));
}

}  // namespace
}  // namespace phonarium
