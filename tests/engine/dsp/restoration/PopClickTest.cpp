// Pop-click and crackle removal: the running RMS, the kernel and the job method of the chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "PopClickSignals.h"
#include "SplitBlockCheck.h"
#include "TestHost.h"
#include "engine/dsp/primitives/ProcessingRate.h"
#include "engine/dsp/primitives/RunningRms.h"
#include "engine/dsp/restoration/PopClick.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Catalogue.h"

namespace phonarium {
namespace {

using test::MakeRestorationJob;
using test::MusicLike;

// The RMS of the centred window of frame n, summed afresh: frames n − W/2 + 1 … n + W/2, held
// at the first and last full window near the ends.
double NaiveRms(const std::vector<double>& x, int c, uint64_t n, uint32_t window) {
    const uint64_t frames = x.size() / 2;
    const uint64_t half = window / 2;
    uint64_t first = n + 1 > half ? n + 1 - half : 0;
    first = std::min(first, frames - window);
    double s = 0;
    for (uint64_t k = first; k < first + window; ++k) s += x[2 * k + c] * x[2 * k + c];
    return std::sqrt(s / window);
}

// Runs the job method on a copy of `source`; returns the repaired buffer.
std::vector<double> RunPopClick(const std::vector<double>& source, double rate, double ccc, bool crackle,
                                test::TestHost* hostOut = nullptr) {
    test::TestHost local;
    test::TestHost& host = hostOut ? *hostOut : local;
    auto job = MakeRestorationJob(host, filter::kPhonoA1, rate, source);
    job->ccc = ccc;
    job->PopClick_Crackle(job->audioBuf_0, !crackle, crackle);
    EXPECT_EQ(job->error, 0u);
    return job->audioBuf_0;
}

uint32_t Window(double rate) { return dsp::kPopClickLengths[dsp::ProcessingRateIndex(rate)].window; }

TEST(RunningRms, FollowsTheWindowSummedAfreshThroughLoudAndQuietPassages) {
    // Full-scale noise, then material a million times quieter: a plain running sum keeps the
    // rounding residue of the loud passage, which is larger than the quiet passage's own sum.
    const uint32_t window = 882;
    const uint64_t frames = 60000;
    std::vector<double> x(frames * 2);
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (uint64_t n = 0; n < frames; ++n) x[2 * n] = x[2 * n + 1] = (n < 30000 ? 8.0e6 : 1.0) * u(gen);
    dsp::CentredRunningRms rms;
    rms.start(x.data(), 2, frames, window);
    double worst = 0;
    for (uint64_t n = 0; n < frames; ++n) {
        const double expected = NaiveRms(x, 0, n, window);
        worst = std::max(worst, std::fabs(rms.next() - expected) / expected);
    }
    EXPECT_LT(worst, 1e-9);
}

TEST(PopClick, ClickTrainOnMusicIsRepairedAndCleanMusicLeftAlone) {
    // Each click is set to a fixed level below the RMS rather than interpolated, so the music
    // under it stays missing: about 24 dB SER after repair from 3 to 7 dB before.
    struct Mode {
        bool crackle;
        double minAfterDb;  // SER against the clean material after repair
    };
    for (const Mode mode : {Mode{false, 22.0}, Mode{true, 17.0}}) {
        for (double rate : test::kRestorationRates) {
            SCOPED_TRACE((mode.crackle ? "crackle at " : "pop-click at ") + std::to_string(rate));
            const uint64_t frames = static_cast<uint64_t>(rate * 2);
            const auto clean = MusicLike(frames, rate, 11);
            auto clicked = clean;
            const auto clicks = test::AddClicks(clicked, static_cast<uint64_t>(rate * 0.05), 5);
            ASSERT_GT(clicks.size(), 30u);

            const auto repaired = RunPopClick(clicked, rate, 4.5, mode.crackle);
            const double before = test::SignalToError(clean, clicked);
            const double after = test::SignalToError(clean, repaired);
            EXPECT_GT(after, mode.minAfterDb) << before << " dB before";
            EXPECT_GT(after - before, 12.0) << before << " dB before, " << after << " dB after";

            // Music without clicks stands nowhere 14 dB above its RMS: nothing to repair.
            const auto untouched = RunPopClick(clean, rate, 4.5, mode.crackle);
            if (!mode.crackle) {
                EXPECT_EQ(untouched, clean);
            } else {
                // The two zero-phase bands add back to the input, apart from the filters'
                // start-up at both ends of the track and the tabulated sections' small departure
                // from exact power complementarity (0.9997 at 2 kHz).
                const uint64_t edge = static_cast<uint64_t>(rate * 0.05);
                EXPECT_GT(test::SignalToError(clean, untouched, edge, frames - edge), 70.0);
            }
        }
    }
}

// An impulse ten times the local RMS stands about 19.6 dB above the RMS of its window (which it
// raises by 5 %): enough for either pass, and once repaired it stays below the second pass.
void AddImpulse(std::vector<double>& x, int c, uint64_t at, double rate, double timesRms = 10.0) {
    x[2 * at + c] = timesRms * NaiveRms(x, c, at, Window(rate));
}

TEST(PopClick, ImpulseIsPulledToThePassTargetBelowTheLocalRms) {
    // Quiet music with one impulse; the first pass runs on channels that are not near-mono,
    // the second needs a difference between the channels.
    struct Case {
        const char* name;
        double ccc;
        bool mono;        // the material and the impulse in both channels alike
        double targetDb;  // the impulse's repaired level against the RMS of its window; 0: unchanged
    };
    const Case cases[] = {
        {"first pass", 4.5, false, -14.0},
        {"second pass when the first is off", 25.0, false, -16.0},
        {"mono material, first pass off", 25.0, true, 0.0},
    };
    const double rate = 48000;
    const uint64_t frames = 24000, at = 12000;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto x = MusicLike(frames, rate, 2, 20000.0);
        if (k.mono)
            for (uint64_t n = 0; n < frames; ++n) x[2 * n + 1] = x[2 * n];
        AddImpulse(x, 0, at, rate);
        if (k.mono) x[2 * at + 1] = x[2 * at];
        const auto y = RunPopClick(x, rate, k.ccc, false);
        if (k.targetDb == 0.0) {
            EXPECT_EQ(y, x);
            continue;
        }
        EXPECT_NEAR(y[2 * at] / NaiveRms(x, 0, at, Window(rate)), std::pow(10.0, k.targetDb / 20), 1e-6);
        // Only the region around the impulse changed (margin H on each side), and only samples
        // that stood above the RMS.
        const uint32_t margin = dsp::kPopClickLengths[1].margin;
        for (uint64_t n = 0; n < frames; ++n) {
            for (int c = 0; c < 2; ++c) {
                const bool inRegion = c == 0 && n + margin >= at && n <= at + margin;
                const double before = x[2 * n + c], after = y[2 * n + c];
                if (!inRegion || std::fabs(before) <= NaiveRms(x, c, n, Window(rate)))
                    ASSERT_EQ(after, before) << "frame " << n << " channel " << c;
                else
                    ASSERT_LT(std::fabs(after), std::fabs(before)) << "frame " << n;
            }
        }
    }
}

TEST(PopClick, NeighbouringClicksShareOrSplitTheirRepairRegions) {
    // Two impulses and a probe sample that stands about 9 dB above the RMS: above 0 dB, so a
    // region that covers it repairs it, but below the click threshold, so it opens nothing.
    const double rate = 44100;
    const auto lengths = dsp::kPopClickLengths[0];  // D = 25, H = 15
    enum Probe { kRepairedOnce, kUntouched };
    struct Case {
        const char* name;
        uint64_t gap;    // frames from the first impulse to the second
        uint64_t probe;  // frames from the first impulse to the probe
        Probe expected;
    };
    const Case cases[] = {
        {"closer than the look-ahead: one region", lengths.lookAhead, lengths.lookAhead / 2, kRepairedOnce},
        {"regions that touch: their common frame is repaired once", lengths.lookAhead + 3, lengths.margin,
         kRepairedOnce},
        {"far apart: the frames between stay", lengths.lookAhead + 2 * lengths.margin + 4,
         (lengths.lookAhead + 2 * lengths.margin + 4) / 2, kUntouched},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const uint64_t frames = 20000, first = 10000, second = first + k.gap, probe = first + k.probe;
        auto x = MusicLike(frames, rate, 4, 20000.0);
        AddImpulse(x, 0, first, rate);
        AddImpulse(x, 0, second, rate);
        AddImpulse(x, 0, probe, rate, 3.0);
        const double rms = NaiveRms(x, 0, probe, Window(rate));
        const auto y = RunPopClick(x, rate, 4.5, false);
        EXPECT_LT(std::fabs(y[2 * first]), 0.25 * rms);
        EXPECT_LT(std::fabs(y[2 * second]), 0.25 * rms);
        if (k.expected == kRepairedOnce)
            EXPECT_NEAR(y[2 * probe] / rms, std::pow(10.0, -14.0 / 20), 1e-6);
        else
            EXPECT_EQ(y[2 * probe], x[2 * probe]);
    }
}

TEST(PopClick, ClicksAtTheFirstAndLastFramesAreRepaired) {
    const double rate = 44100;
    const uint64_t frames = 10000;
    for (uint64_t at : {uint64_t{0}, frames - 1}) {
        SCOPED_TRACE("click at frame " + std::to_string(at));
        auto x = MusicLike(frames, rate, 8, 20000.0);
        AddImpulse(x, 1, at, rate);
        const auto y = RunPopClick(x, rate, 4.5, false);
        EXPECT_NEAR(y[2 * at + 1] / NaiveRms(x, 1, at, Window(rate)), std::pow(10.0, -14.0 / 20), 1e-6);
    }
}

TEST(PopClick, QuietPassageAfterALoudOneIsLeftAlone) {
    // Near full-scale music, then the same music faded to its last few bits. The quiet passage
    // is measured against its own level, so none of it is taken for a click.
    const double rate = 96000;
    const uint64_t frames = 192000;
    for (unsigned seed : {9u, 10u, 11u}) {
        for (double fade : {3e-7, 1e-7}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", faded by " + std::to_string(20 * std::log10(fade)) + " dB");
            auto x = MusicLike(frames, rate, seed, 8.0e6);
            for (uint64_t i = frames; i < 2 * frames; ++i) x[i] *= fade;
            const auto y = RunPopClick(x, rate, 4.5, false);
            EXPECT_TRUE(y == x);
        }
    }
}

TEST(PopClick, TrackNoLongerThanTheWindowIsLeftWithAWarning) {
    for (double rate : test::kRestorationRates) {
        for (uint64_t frames : {uint64_t{Window(rate)}, uint64_t{Window(rate) + 1}}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(frames) + " frames");
            auto x = MusicLike(frames, rate, 1, 20000.0);
            AddImpulse(x, 0, frames / 2, rate);
            test::TestHost host;
            const auto y = RunPopClick(x, rate, 4.5, false, &host);
            const bool tooShort = frames == Window(rate);
            EXPECT_EQ(host.Logged("<WARNING>  Track is too short to perform Pop-Click Removal"), tooShort);
            EXPECT_EQ(y == x, tooShort);
        }
    }
}

TEST(PopClick, LogsEachPassAndChannelWithItsStateAndProgress) {
    const double rate = 44100;
    const uint64_t frames = 44100;
    auto x = MusicLike(frames, rate, 6, 20000.0);
    AddImpulse(x, 0, 20000, rate);  // one frame of the left channel above 16 dB
    test::TestHost host;
    auto job = MakeRestorationJob(host, filter::kPhonoA1, rate, x);
    job->ccc = 4.5;
    job->PopClick_Crackle(job->audioBuf_0, true, false);
    ASSERT_EQ(job->error, 0u);
    const std::vector<std::string> expected = {
        "<Info>  Pop-Click Removal",
        "<Info>  Pop/click pass 1 : channel = 0, samples over threshold = 1 (0.002268%)",
        "<Info>  Pop/click pass 1 : channel = 1, samples over threshold = 0 (0.000000%)",
        "<Info>  Pop/click pass 2 : channel = 0, samples over threshold = 0 (0.000%)",
        "<Info>  Pop/click pass 2 : channel = 1, samples over threshold = 0 (0.000%)",
    };
    EXPECT_EQ(host.Lines(), expected);
    EXPECT_EQ(job->stateTableText(), "Pop-Click Removal...");
    EXPECT_EQ(job->progressTableText(), "100%");

    // With the channels near-mono only the second pass runs.
    test::TestHost mono;
    auto second = MakeRestorationJob(mono, filter::kPhonoA1, rate, x);
    second->ccc = 20.0;
    second->PopClick_Crackle(second->audioBuf_0, false, true);
    EXPECT_FALSE(mono.Logged("pass 1"));
    EXPECT_TRUE(mono.Logged("<Info>  Pop/click pass 2 : channel = 1"));
}

TEST(PopClick, NeitherModeOrARateOutsideTheTablesIsAnInternalError) {
    const auto x = MusicLike(5000, 44100, 1, 20000.0);
    struct Case {
        double rate;
        bool popClick, crackle;
        const char* line;
    };
    const Case cases[] = {
        {44100, false, false, "<ERROR> bPopClickRemoval or bCrackleRemoval must be set in -[AudioFile PopClick_Crackle:::]"},
        {32000, true, false, "<ERROR> Unknown source frame rate in -[AudioFile PopClick_Crackle:::]"},
    };
    for (const Case& k : cases) {
        test::TestHost host;
        auto job = MakeRestorationJob(host, filter::kPhonoA1, k.rate, x);
        job->PopClick_Crackle(job->audioBuf_0, k.popClick, k.crackle);
        EXPECT_EQ(job->error, error_bit::kUnknown);
        EXPECT_TRUE(host.Logged(k.line)) << k.line;
        EXPECT_EQ(job->audioBuf_0, x);
    }
}

// The kernel over ranges of frames: measuring, then repairing both channels, cut anyhow.
TEST(PopClick, KernelMeasuresAndRepairsTheSameInAnyBlocks) {
    const double rate = 44100;
    const uint64_t frames = 6000;
    auto x = MusicLike(frames, rate, 12, 20000.0);
    test::AddClicks(x, 300, 2, 400000.0);
    for (const dsp::PopClickPass& pass : {dsp::kPopClickPass1, dsp::kPopClickPass2}) {
        // Measuring: the ratios of each block's frames.
        struct Measure {
            dsp::PopClickRemover remover;
            std::vector<float> ratio;
        };
        auto makeMeasure = [&] {
            Measure m;
            EXPECT_TRUE(m.remover.prepare(rate));
            m.remover.beginPass(pass, x.data(), frames);
            m.ratio.assign(frames * 2, 0.0f);
            return m;
        };
        testing::ExpectSameOutputInAnyBlocks(
            makeMeasure,
            [&](Measure& m, const double* in, double* out, uint64_t n) {
                const uint64_t begin = static_cast<uint64_t>(in - x.data()) / 2;
                m.remover.measure(x.data(), begin, begin + n, m.ratio.data());
                for (uint64_t i = 0; i < 2 * n; ++i) out[i] = m.ratio[2 * begin + i];
            },
            x, 2, 2);

        // Repairing: the whole track as it stands after each block (regions reach beyond it).
        Measure whole = makeMeasure();
        whole.remover.measure(x.data(), 0, frames, whole.ratio.data());
        EXPECT_GT(whole.remover.count(0) + whole.remover.count(1), 10u);
        struct Repair {
            dsp::PopClickRemover remover;
            std::vector<double> track;
        };
        testing::ExpectSameOutputInAnyBlocks(
            [&] {
                Repair r{{}, x};
                EXPECT_TRUE(r.remover.prepare(rate));
                r.remover.beginPass(pass, r.track.data(), frames);
                return r;
            },
            [&](Repair& r, const double* in, double* out, uint64_t n) {
                const uint64_t begin = static_cast<uint64_t>(in - x.data()) / 2;
                for (int c = 0; c < 2; ++c) r.remover.repair(r.track.data(), c, begin, begin + n, whole.ratio.data());
                std::copy(r.track.begin(), r.track.end(), out - 2 * begin);
            },
            x, 2, 2);
    }
}

TEST(PopClick, CrackleBandFiltersGiveTheSameOutputInAnyBlocks) {
    const auto x = MusicLike(3000, 88200, 3);
    for (bool highPass : {false, true}) {
        testing::ExpectSameOutputInAnyBlocks(
            [&] {
                dsp::CrackleBandFilter f;
                EXPECT_TRUE(f.prepare(88200, highPass));
                return f;
            },
            [](dsp::CrackleBandFilter& f, const double* in, double* out, uint64_t n) { f.process(in, 2, out, 2, n); },
            x, 2, 2);
    }
}

}  // namespace
}  // namespace phonarium
