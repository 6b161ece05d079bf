// Interpolating click repair: the kernel in any blocks, a table of click shapes each rebuilt to
// a stated signal-to-error ratio against the clean music, clean music left exactly as it is,
// the chain's settings values, and the cartridge balance measured without the clicks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "ClickMaterial.h"
#include "PopClickSignals.h"
#include "SplitBlockCheck.h"
#include "TestHost.h"
#include "engine/dsp/restoration/ClickRepair.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Catalogue.h"

namespace phonarium {
namespace {

// This is 2^23, the full scale of 24-bit samples, passed to prepare as the level reference.
constexpr double kFullScale24 = 8388608.0;

// The repair through the job, as the chain runs it (mode 4, or 5 for crackle).
std::vector<double> Repaired(const std::vector<double>& source, double rate, bool crackle = false,
                             test::TestHost* hostOut = nullptr) {
    // A local host is used when the caller gives none. Passing one lets the caller read the log
    // afterwards.
    test::TestHost host;
    auto job = test::MakeRestorationJob(hostOut ? *hostOut : host, filter::kPhonoA1, rate, source);
    // The repair works in place on audioBuf_0. The result is copied into a plain vector so it
    // compares directly with the source vectors.
    job->PopClick_Interpolate(job->audioBuf_0, crackle);
    EXPECT_EQ(job->error, 0u);
    return std::vector<double>(job->audioBuf_0.begin(), job->audioBuf_0.end());
}

TEST(ClickRepair, KernelGivesTheSameOutputInAnyBlocks) {
    for (double rate : {44100.0, 96000.0}) {
        // Each case uses 0.4 s of music with a click every 30 ms on average, so every block split
        // crosses several clicks.
        auto x = test::MusicLike(static_cast<uint64_t>(rate * 0.4), rate, 3);
        test::AddClicks(x, static_cast<uint64_t>(rate * 0.03), 4);
        for (auto kind : {dsp::ClickRepairKind::kClicks, dsp::ClickRepairKind::kCrackle}) {
            SCOPED_TRACE(rate);
            testing::ExpectSameOutputInAnyBlocks(
                [&] {
                    dsp::ClickRepair k;
                    EXPECT_TRUE(k.prepare(rate, kind, kFullScale24));
                    return k;
                },
                [](dsp::ClickRepair& k, const double* in, double* out, uint64_t n) { k.process(in, out, n); }, x, 2,
                2);
        }
    }
}

TEST(ClickRepair, KernelDelaysByItsLatencyAndFinishesTheStream) {
    // Music without clicks comes out unchanged, latency() frames late; finish() gives the rest.
    const double rate = 48000;
    const auto x = test::MusicLike(5000, rate, 9);
    dsp::ClickRepair k;
    ASSERT_TRUE(k.prepare(rate, dsp::ClickRepairKind::kClicks, kFullScale24));
    // The output is pre-filled with −1, so any value the kernel fails to write shows up. It is
    // sized for the input plus latency() frames.
    std::vector<double> out(x.size() + 2 * k.latency(), -1.0);
    k.process(x.data(), out.data(), 5000);
    const uint64_t tail = k.finish(out.data() + x.size());
    EXPECT_EQ(tail, k.latency());
    // The first latency() frames must be exact zeros, before any input has come through.
    for (uint32_t i = 0; i < 2 * k.latency(); ++i) ASSERT_EQ(out[i], 0.0) << i;
    // After the delay, the music must come out bit for bit, ending with the frames that finish()
    // flushed.
    EXPECT_EQ(std::vector<double>(out.begin() + 2 * k.latency(), out.begin() + x.size() + 2 * tail), x);
    // A 32000 Hz rate is refused, as it is by the wind-up resampler.
    EXPECT_FALSE(k.prepare(32000, dsp::ClickRepairKind::kClicks, kFullScale24));
}

// Click shapes, lengths in frames at 44.1 kHz (scaled with the rate).
enum class Shape { kSpike, kPulse, kHeld, kRing, kScratch };
enum class Walls { kLeft, kRight, kBoth, kAntiphase };
enum class Where { kMiddle, kFirst, kLast };

struct ClickCase {
    const char* name;
    Shape shape;
    uint32_t length;
    Walls walls;
    Where where;
    double minSer;  // against the clean music over the click and 10 ms either side, dB
};

// t is the centre of sample k on the scale 0 to 1. For example, an 8-sample pulse has sample 0 at
// t = 0.0625, giving exp(−0.1875) ≈ 0.83. Held decays from near 1 to 0 at the end, Ring is a
// decaying 5 kHz cosine, and Scratch is a falling chirp.
double ShapeAt(Shape shape, uint32_t k, uint32_t length, double rate) {
    const double t = (k + 0.5) / length;
    switch (shape) {
        case Shape::kSpike: return 1.0;
        case Shape::kPulse: return std::exp(-3 * t);
        case Shape::kHeld: return std::sqrt(std::sin(std::numbers::pi * (0.5 + 0.5 * t)));
        case Shape::kRing: return std::exp(-4 * t) * std::cos(2 * std::numbers::pi * 5000 / rate * k);
        case Shape::kScratch: return (1 - t * t) * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3700 / rate * k * k / length));
    }
    return 0;
}

TEST(ClickRepair, ClickShapesAreRebuiltFromTheMusicAroundThem) {
    const ClickCase cases[] = {
        {"single sample, left", Shape::kSpike, 1, Walls::kLeft, Where::kMiddle, 60},
        {"single sample, both walls", Shape::kSpike, 1, Walls::kBoth, Where::kMiddle, 60},
        {"2 samples, right", Shape::kPulse, 2, Walls::kRight, Where::kMiddle, 50},
        {"8-sample decaying pulse, left", Shape::kPulse, 8, Walls::kLeft, Where::kMiddle, 40},
        {"15-sample held pulse, antiphase", Shape::kHeld, 15, Walls::kAntiphase, Where::kMiddle, 40},
        {"30-sample held pulse, both walls", Shape::kHeld, 30, Walls::kBoth, Where::kMiddle, 35},
        {"30-sample damped ring, right", Shape::kRing, 30, Walls::kRight, Where::kMiddle, 30},
        {"100-sample scratch, antiphase", Shape::kScratch, 100, Walls::kAntiphase, Where::kMiddle, 18},
        {"single sample at the first frame", Shape::kSpike, 1, Walls::kLeft, Where::kFirst, 40},
        {"6 samples at the last frames", Shape::kPulse, 6, Walls::kBoth, Where::kLast, 40},
    };
    for (double rate : {44100.0, 96000.0}) {
        const uint64_t frames = static_cast<uint64_t>(rate * 0.5);
        const auto clean = test::MusicLike(frames, rate, 21);
        for (const ClickCase& k : cases) {
            SCOPED_TRACE(std::string(k.name) + " at " + std::to_string(static_cast<int>(rate)));
            // Lengths scale with the rate and are rounded to at least 1. For example, 30 frames at
            // 96 kHz becomes ⌊30 × 96000 / 44100 + 0.5⌋ = 65.
            const uint32_t length = std::max<uint32_t>(1, static_cast<uint32_t>(k.length * rate / 44100.0 + 0.5));
            // kLast puts the click's final sample on the stream's last frame, so the repair has no
            // music after it; kFirst gives none before it.
            const uint64_t at = k.where == Where::kFirst ? 0 : k.where == Where::kLast ? frames - length : frames / 2;
            auto x = clean;
            for (uint32_t i = 0; i < length; ++i) {
                // The peak of 2e6 is five times the default level of MusicLike.
                const double v = 2.0e6 * ShapeAt(k.shape, i, length, rate);
                // Channel 0 gets the click unless it is right-only. The right channel gets +0.8 ×
                // v for kRight and kBoth, and −0.9 × v for kAntiphase.
                if (k.walls != Walls::kRight) x[2 * (at + i)] += v;
                if (k.walls == Walls::kRight || k.walls == Walls::kBoth) x[2 * (at + i) + 1] += 0.8 * v;
                if (k.walls == Walls::kAntiphase) x[2 * (at + i) + 1] -= 0.9 * v;
            }
            // The 10 ms margin on each side is 441 frames at 44.1 kHz; the signal-to-error ratio
            // is measured over the click plus this margin.
            const uint64_t around = static_cast<uint64_t>(rate * 0.01);
            const uint64_t from = at > around ? at - around : 0, to = std::min(frames, at + length + around);
            const auto y = Repaired(x, rate);
            const double before = test::SignalToError(clean, x, from, to), after = test::SignalToError(clean, y, from, to);
            EXPECT_GE(after, k.minSer) << "unrepaired " << before << " dB";
            // Nothing away from the click is touched.
            for (uint64_t i = 0; i < 2 * frames; ++i) {
                // Frames more than twice the margin (20 ms) from the click must be bitwise equal
                // to the clean music.
                if (i / 2 + 2 * around < at || i / 2 > at + length + 2 * around) {
                    ASSERT_EQ(y[i], clean[i]) << "frame " << i / 2;
                }
            }
        }
    }
}

TEST(ClickRepair, CleanMusicIsLeftExactlyAsItIs) {
    for (double rate : test::kRestorationRates) {
        SCOPED_TRACE(rate);
        const auto clean = test::MusicLike(static_cast<uint64_t>(rate * 1.5), rate, 5);
        test::TestHost host;
        EXPECT_EQ(Repaired(clean, rate, false, &host), clean);
        // No click is found, so both channels log zero clicks and zero samples rebuilt.
        EXPECT_TRUE(host.Logged("<Info>  Click repair: channel = 0, clicks = 0, samples rebuilt = 0 (0.000000%)"));
        EXPECT_TRUE(host.Logged("<Info>  Click repair: channel = 1, clicks = 0, samples rebuilt = 0 (0.000000%)"));
    }
}

TEST(ClickRepair, CrackleModeRebuildsDenseSmallClicks) {
    const double rate = 44100;
    const auto clean = test::MusicLike(static_cast<uint64_t>(rate), rate, 8);
    auto x = clean;
    // A click every 5 ms on average, 1 to 8 samples, about the music's level.
    test::AddClicks(x, static_cast<uint64_t>(rate * 0.005), 13, 3.0e5);
    const double before = test::SignalToError(clean, x);
    const double repair = test::SignalToError(clean, Repaired(x, rate, false));
    const double crackle = test::SignalToError(clean, Repaired(x, rate, true));
    // Crackle mode must gain at least 20 dB over the unrepaired signal and do no worse than clicks
    // mode.
    EXPECT_GE(crackle, before + 20) << "unrepaired " << before << " dB";
    EXPECT_GE(crackle, repair);
}

// The chain: a job on the RIAA row with every step off but the ones a test turns on.
std::unique_ptr<AudioFile> ChainJob(test::TestHost& host, const std::vector<double>& source, double rate) {
    auto job = test::MakeRestorationJob(host, filter::kPhonoA1, rate, source);
    job->dstFileType = file_type::kWAV;
    // With these settings off, only the equalisation and the pop-click and scratch steps can act.
    // A pop-click or scratch value of 1 runs nothing, as the mode-1 case below shows.
    job->useGainRanging = job->useCartridgeBalance = job->useDiscEchoRemoval = job->useWowCorrection = false;
    job->usePhlux2ResponseCorrection = job->useLpDistortionCancel = job->useVorlanOne = false;
    job->useRumbleFilter = job->useHumFilter = false;
    job->phonographPopClick = job->phonographScratch = 1;
    job->ccc = 4.5;
    return job;
}

TEST(ClickRepair, ChainRunsTheModeItsSettingNames) {
    const double rate = 44100;
    auto x = test::MusicLike(20000, rate, 2);
    test::AddClicks(x, 4000, 6);
    struct Case {
        int32_t mode;
        const char* line;  // logged by the step, or nullptr when no pop-click step runs
    } cases[] = {{1, nullptr},
                 {2, "<Info>  Pop/click pass 2 : channel = 0"},
                 {3, "<Info>  Pop/click pass 2 : channel = 0"},
                 {4, "<Info>  Pop-Click Repair (interpolate)"},
                 {5, "<Info>  Crackle Repair (interpolate)"},
                 {6, nullptr}};
    // Modes 2 and 3 log the pass-2 line and modes 4 and 5 log the interpolating repairs. Modes 1
    // and 6 run no pop-click step at all.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        test::TestHost host;
        auto job = ChainJob(host, x, rate);
        job->phonographPopClick = k.mode;
        job->PhonographEQ(1);
        EXPECT_EQ(job->error, 0u);
        if (k.line) {
            EXPECT_TRUE(host.Logged(k.line));
        } else {
            EXPECT_FALSE(host.Logged("Pop/click pass") || host.Logged("(interpolate)"));
        }
    }
}

TEST(ClickRepair, CartridgeBalanceLeavesTheClicksOutOfItsMeasurement) {
    const double rate = 44100;
    const uint64_t frames = 2 * 44100;
    const auto clean = test::MusicLike(frames, rate, 4);
    auto clicked = clean;
    // Loud clicks in the left wall only.
    for (uint64_t at = 1000; at + 20 < frames; at += 2205)
        for (int k = 0; k < 12; ++k) clicked[2 * (at + k)] += 3.0e6 * std::pow(-0.7, k);
    auto ratioOf = [&](const std::vector<double>& x) {
        double l = 0, r = 0;
        for (uint64_t n = 0; n < frames; ++n) l += x[2 * n] * x[2 * n], r += x[2 * n + 1] * x[2 * n + 1];
        // This is the L/R RMS ratio over every frame: √(Σ L² / Σ R²).
        return std::sqrt(l / r);
    };
    const double cleanRatio = ratioOf(clean), clickedRatio = ratioOf(clicked);
    // This is a precondition: if the clicks barely moved the ratio, the test below could not tell
    // whether they were left out.
    ASSERT_GT(clickedRatio / cleanRatio, 1.05);  // the clicks tilt a measurement over all frames

    auto balanceRatio = [&](const std::vector<double>& source, int32_t mode, test::TestHost& host) {
        auto job = ChainJob(host, source, rate);
        job->useCartridgeBalance = true;
        // rmsRatio is set to the clicked source's ratio. A balance step that used it unchanged
        // would report clickedRatio, not cleanRatio.
        job->rmsRatio = ratioOf(source);  // as the channel metrics measured the source
        job->phonographPopClick = mode;
        job->PhonographEQ(1);
        EXPECT_EQ(job->error, 0u);
        for (const std::string& line : host.lines)
            if (line.rfind("<Info>  Cartridge Channel Balance: L/R RMS Ratio = ", 0) == 0)
                return std::stod(line.substr(std::string("<Info>  Cartridge Channel Balance: L/R RMS Ratio = ").size()));
        ADD_FAILURE() << "no balance line";
        return 0.0;
    };
    for (int32_t mode : {2, 3, 4, 5}) {
        SCOPED_TRACE(mode);
        test::TestHost host;
        // Every mode that removes clicks must measure within 1% of the clean ratio.
        EXPECT_NEAR(balanceRatio(clicked, mode, host), cleanRatio, 0.01 * cleanRatio);
        EXPECT_TRUE(host.Logged("frames with clicks left out of the measurement"));
    }
    // Without pop-click removal, or without clicks, the stored ratio is used as it is.
    test::TestHost off, clean2;
    // With mode 1 the clicks stay in the measurement, and the stored ratio is reported unchanged.
    EXPECT_NEAR(balanceRatio(clicked, 1, off), clickedRatio, 1e-5);
    EXPECT_NEAR(balanceRatio(clean, 2, clean2), cleanRatio, 1e-5);
    EXPECT_FALSE(clean2.Logged("left out of the measurement"));
}

}  // namespace
}  // namespace phonarium
