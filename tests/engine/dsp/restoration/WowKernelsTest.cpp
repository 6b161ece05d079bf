// Wow detection, locking and correction as kernels over plain buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>
#include <random>
#include <vector>

#include "WowFixture.h"
#include "engine/dsp/primitives/BufferOperations.h"
#include "engine/dsp/restoration/WowCorrection.h"
#include "engine/dsp/restoration/WowDetection.h"
#include "engine/dsp/restoration/WowLock.h"

namespace phonarium::dsp {
namespace {

// ---- Detection -------------------------------------------------------------------------

// The detection chain exactly as its steps read, one whole-buffer primitive after another on
// two buffers of the track's length, up to the full-rate control signal (channel 0 of A).
std::vector<double> ReferenceControl(const std::vector<double>& source, int rotationalSpeed) {
    const WowDetectionFilters& f = *FindWowDetectionFilters(rotationalSpeed);
    const uint64_t n = source.size() / 2;
    std::vector<double> a(2 * n), b(2 * n);
    auto zeroPhaseTwice = [&](const BiquadCoefficients& c) {
        BiQuadFilter(b.data(), a.data(), n, 2, false, c);
        BiQuadFilter(a.data(), b.data(), n, 2, false, c);
        BiQuadFilter(b.data(), a.data(), n, 2, true, c);
        BiQuadFilter(a.data(), b.data(), n, 2, true, c);
    };
    BiQuadFilter(source.data(), a.data(), n, 2, false, f.hp1);
    BiQuadFilter(a.data(), b.data(), n, 2, false, f.hp1);
    BiQuadFilter(b.data(), a.data(), n, 2, true, f.hp1);
    BiQuadFilter(a.data(), b.data(), n, 2, true, f.hp1);
    BiQuadFilter(b.data(), a.data(), n, 2, false, f.hp2);
    BiQuadFilter(a.data(), b.data(), n, 2, true, f.hp2);
    GainAdjust(b.data(), n, 2, 4.0);
    Rectifier(b.data(), n, 2);
    BiQuadFilter(b.data(), a.data(), n, 2, false, f.lp3);
    BiQuadFilter(a.data(), b.data(), n, 2, true, f.lp3);
    GainAdjust(b.data(), n, 2, f.envelopeGain);
    ChannelLeftMinusRight(b.data(), n, 2);
    GainAdjust(b.data(), n, 2, 4.0);
    FiniteImpulseResponse(b.data(), a.data(), n, 2, WowFirstDecimationFilter().data(), kWowDecimationTaps);
    ShrinkTrack(a.data(), b.data(), n, 2, kWowFirstDecimation);
    zeroPhaseTwice(f.lp4);
    zeroPhaseTwice(f.hp5);
    if (f.secondDecimation) {
        FiniteImpulseResponse(b.data(), a.data(), n, 2, WowSecondDecimationFilter().data(), kWowDecimationTaps);
        ShrinkTrack(a.data(), b.data(), n, 2, kWowSecondDecimation);
        zeroPhaseTwice(f.lp6);
        StretchTrack(b.data(), a.data(), n, 2, kWowSecondDecimation);
        CopyBuffer(a.data(), b.data(), n, 2);
    }
    StretchTrack(b.data(), a.data(), n, 2, kWowFirstDecimation);
    std::vector<double> control(n);
    for (uint64_t i = 0; i < n; ++i) control[i] = a[2 * i];
    return control;
}

// Runs the detector with its full-rate passes cut into blocks of the given sizes (0: whole).
std::vector<double> DetectorScratch(const std::vector<double>& source, int rotationalSpeed, double rate,
                                    std::vector<uint64_t> pattern = {0}) {
    const uint64_t n = source.size() / 2;
    WowDetector d;
    EXPECT_TRUE(d.prepare(rate, rotationalSpeed));
    std::vector<double> work(2 * n), scratch(WowDetector::ScratchLength(n));
    for (int pass = 0; pass < WowDetector::kFullRatePasses; ++pass) {
        d.beginPass(pass);
        size_t next = 0;
        auto size = [&] {
            const uint64_t s = pattern[next];
            next = (next + 1) % pattern.size();
            return s == 0 ? n : s;
        };
        if (WowDetector::IsReversePass(pass)) {
            for (uint64_t end = n; end > 0;) {
                const uint64_t begin = end - std::min(end, size());
                d.runPass(pass, source.data(), work.data(), begin, end);
                end = begin;
            }
        } else {
            for (uint64_t begin = 0; begin < n;) {
                const uint64_t end = std::min(n, begin + size());
                d.runPass(pass, source.data(), work.data(), begin, end);
                begin = end;
            }
        }
    }
    d.finish(work.data(), n, scratch.data());
    return scratch;
}

std::vector<WowCrossing> FindCrossings(const std::vector<double>& scratch, uint64_t frames,
                                       std::vector<uint64_t> pattern = {0}) {
    WowCrossingFinder finder(scratch.data(), frames);
    std::vector<WowCrossing> crossings;
    size_t next = 0;
    for (uint64_t begin = 0; begin < finder.segments();) {
        const uint64_t s = pattern[next];
        next = (next + 1) % pattern.size();
        const uint64_t end = s == 0 ? finder.segments() : std::min(finder.segments(), begin + s);
        finder.process(begin, end, crossings);
        begin = end;
    }
    return crossings;
}

// Zero crossings of a full-rate control signal as the locking stage collects them.
std::vector<WowCrossing> ReferenceCrossings(const std::vector<double>& x) {
    std::vector<WowCrossing> c;
    bool nonNegative = !x.empty() && x[0] >= 0;
    for (uint64_t n = 0; n < x.size(); ++n) {
        if (nonNegative ? x[n] < 0 : x[n] >= 0) {
            nonNegative = x[n] >= 0;
            c.push_back({n, x[n], nonNegative});
        }
    }
    return c;
}

// A record a few seconds long at 44.1 kHz, and one long enough that the decimated passes run
// over a shortened tail of zeros.
TEST(WowDetection, MatchesTheChainOfWholeBufferPrimitivesAtEverySpeed) {
    for (double seconds : {4.0, 12.0}) {
        for (int speed : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << seconds << " s, speed " << speed);
            test::WowedRecord record;
            record.seconds = seconds;
            record.revolution = speed == 3 ? 60.0 / 78 : 1.8;
            const auto source = record.Make();
            const uint64_t n = record.frames();
            const auto reference = ReferenceControl(source, speed);
            const auto scratch = DetectorScratch(source, speed, record.rate);
            double peak = 0;
            for (double v : reference) peak = std::max(peak, std::abs(v));
            ASSERT_GT(peak, 0.0);
            // Frame 48·j of the control signal is decimated value j.
            for (uint64_t j = 0; j <= n / kWowFirstDecimation && j * kWowFirstDecimation < n; ++j)
                ASSERT_NEAR(scratch[j], reference[j * kWowFirstDecimation], 1e-9 * peak) << "decimated frame " << j;
            const auto expected = ReferenceCrossings(reference);
            const auto found = FindCrossings(scratch, n);
            ASSERT_EQ(found.size(), expected.size());
            for (size_t i = 0; i < found.size(); ++i) {
                EXPECT_EQ(found[i].frame, expected[i].frame);
                EXPECT_EQ(found[i].positive, expected[i].positive);
            }
        }
    }
}

TEST(WowDetection, GivesTheSameBitsInAnyBlocks) {
    test::WowedRecord record;
    record.seconds = 3;
    const auto source = record.Make();
    const uint64_t n = record.frames();
    const auto whole = DetectorScratch(source, 1, record.rate);
    EXPECT_EQ(DetectorScratch(source, 1, record.rate, {1}), whole) << "frame by frame";
    EXPECT_EQ(DetectorScratch(source, 1, record.rate, {1, 7, 64, 3, 1000, 2}), whole) << "uneven blocks";
    // The crossing walk over segment ranges, including ones that end a single segment short
    // of a track that is a whole number of segments long.
    const uint64_t even = (n / kWowFirstDecimation) * kWowFirstDecimation;
    const std::vector<double> trimmed(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(2 * even));
    const auto scratch = DetectorScratch(trimmed, 1, record.rate);
    const auto all = FindCrossings(scratch, even);
    for (std::vector<uint64_t> pattern : std::vector<std::vector<uint64_t>>{{1}, {1, 7, 300, 3}, {n / 48 - 1, 1}}) {
        const auto split = FindCrossings(scratch, even, pattern);
        ASSERT_EQ(split.size(), all.size());
        for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(split[i].frame, all[i].frame);
    }
}

// Gain in dB of a section or a FIR at a fraction of its own rate.
double SectionGain(const BiquadCoefficients& c, double fraction) {
    const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * fraction);
    return 20 * std::log10(std::abs((c.b0 + c.b1 * z + c.b2 * z * z) / (1.0 - c.a1 * z - c.a2 * z * z)));
}
double FirGain(const std::array<double, kWowDecimationTaps>& h, double fraction) {
    std::complex<double> sum = 0;
    for (int k = 0; k < kWowDecimationTaps; ++k) sum += h[k] * std::polar(1.0, -2 * std::numbers::pi * fraction * k);
    return 20 * std::log10(std::abs(sum));
}

TEST(WowDetection, EverySectionMeetsItsCornerAtItsOwnRate) {
    const WowDetectionFilters& slow = *FindWowDetectionFilters(1);
    const WowDetectionFilters& fast = *FindWowDetectionFilters(3);
    EXPECT_EQ(FindWowDetectionFilters(2), &slow);
    struct Case {
        const char* name;
        BiquadCoefficients c;
        double fraction;  // of the rate the section runs at
        double gain;      // dB
    };
    const Case cases[] = {
        {"HP1 33/45", slow.hp1, 0.125, -3}, {"HP1 78", fast.hp1, 0.0521, -3},
        {"HP2 33/45 at Nyquist", slow.hp2, 0.5, 20 * std::log10(0.668)},
        {"HP2 78", fast.hp2, 0.2083, -3},   {"LP3", slow.lp3, 0.00052, -3},
        {"LP4", slow.lp4, 0.00125, -3},     {"HP5 33/45", slow.hp5, 0.00008, -3},
        {"HP5 78", fast.hp5, 0.0002, -3},   {"LP6", slow.lp6, 0.0156, -3},
    };
    for (const Case& c : cases) EXPECT_NEAR(SectionGain(c.c, c.fraction), c.gain, 0.05) << c.name;
    EXPECT_NEAR(SectionGain(slow.lp3, 0), 0, 1e-6);
    EXPECT_EQ(slow.lp3.b0, fast.lp3.b0);
    EXPECT_TRUE(slow.secondDecimation);
    EXPECT_FALSE(fast.secondDecimation);
    // The decimation filters: unity at DC, −3 dB at 0.00833 and 0.00909 of their input rate.
    EXPECT_NEAR(FirGain(WowFirstDecimationFilter(), 0), 0, 1e-9);
    EXPECT_NEAR(FirGain(WowSecondDecimationFilter(), 0), 0, 1e-9);
    EXPECT_NEAR(FirGain(WowFirstDecimationFilter(), 0.00833), -3, 0.05);
    EXPECT_NEAR(FirGain(WowSecondDecimationFilter(), 0.00909), -3, 0.05);
}

TEST(WowDetection, RefusesSpeedsAndRatesItHasNoFiltersFor) {
    WowDetector d;
    EXPECT_TRUE(d.prepare(96000, 3));
    EXPECT_FALSE(d.prepare(44100, 0));
    EXPECT_FALSE(d.prepare(44100, 4));
    EXPECT_FALSE(d.prepare(32000, 1));
    WowCorrection c;
    EXPECT_FALSE(c.prepare(192000));
}

// ---- Locking ---------------------------------------------------------------------------

std::vector<WowCrossing> Regular(size_t count, double spacing, double start = 1000) {
    std::vector<WowCrossing> c;
    for (size_t i = 0; i < count; ++i)
        c.push_back({static_cast<uint64_t>(std::llround(start + static_cast<double>(i) * spacing)), 0.0, i % 2 == 0});
    return c;
}

TEST(WowLocking, SpacingMustLieWithinTenPercentOfTheRotation) {
    const double e = ExpectedWowSpacing(44100, 1);
    EXPECT_DOUBLE_EQ(e, 39690.0);  // half a revolution at 33⅓ rpm
    EXPECT_DOUBLE_EQ(ExpectedWowSpacing(48000, 2), 32000.0);
    EXPECT_DOUBLE_EQ(ExpectedWowSpacing(96000, 3), 96000 * 60 / 156.0);
    struct Case {
        double ratio;
        bool locks;
    };
    for (const Case c : {Case{0.89, false}, Case{0.905, true}, Case{1.0, true}, Case{1.105, true}, Case{1.12, false}}) {
        SCOPED_TRACE(c.ratio);
        const auto crossings = Regular(45, e * c.ratio);
        const auto lock = LockWowCrossings(crossings, e, 45 * 50000);
        EXPECT_EQ(lock.outcome == WowLock::Outcome::kLocked, c.locks);
        EXPECT_EQ(lock.locked.empty(), !c.locks);
        if (c.locks) {
            ASSERT_EQ(lock.locked.size(), crossings.size());
            for (size_t i = 0; i < crossings.size(); ++i)
                EXPECT_NEAR(lock.locked[i], static_cast<double>(crossings[i].frame), 1.0);
        }
    }
    // One window off the rotation fails the whole lock, even after good ones.
    auto drifting = Regular(30, e);
    for (size_t i = 20; i < 30; ++i) drifting[i].frame = drifting[19].frame + static_cast<uint64_t>((i - 19) * e * 1.3);
    EXPECT_EQ(LockWowCrossings(drifting, e, 2000000).outcome, WowLock::Outcome::kSpacingOutOfRange);
    // The last crossings of a track come unevenly where the zero-phase filters run out. With 32
    // crossings the window at 30 would hold only crossings 30 and 31, both placed by the window
    // at 20: it is not fitted, so a late last crossing does not fail the lock.
    auto ragged = Regular(32, e);
    ragged[31].frame += static_cast<uint64_t>(0.3 * e);
    const auto lock = LockWowCrossings(ragged, e, 2000000);
    EXPECT_EQ(lock.outcome, WowLock::Outcome::kLocked);
    EXPECT_EQ(lock.locked.size(), 32u);
}

TEST(WowLocking, FewerThanTwoCrossingsLeaveNothingToLock) {
    const double e = ExpectedWowSpacing(44100, 1);
    EXPECT_EQ(LockWowCrossings({}, e, 100000).outcome, WowLock::Outcome::kTooFewCrossings);
    const auto one = Regular(1, e);
    EXPECT_EQ(LockWowCrossings(one, e, 100000).outcome, WowLock::Outcome::kTooFewCrossings);
    const auto two = Regular(2, e);
    const auto lock = LockWowCrossings(two, e, 100000);
    EXPECT_EQ(lock.outcome, WowLock::Outcome::kLocked);
    EXPECT_EQ(lock.locked.size(), 2u);
}

TEST(WowLocking, MeansAndSlopeOfAWindowComeFromTheSameTwentyOneCrossings) {
    // Jittered crossings: the first window's placements are its least-squares line, so their
    // residuals sum to zero and are uncorrelated with the index over all 21 crossings.
    const double e = ExpectedWowSpacing(44100, 1);
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> jitter(-0.04 * e, 0.04 * e);
    auto crossings = Regular(41, e);
    for (auto& c : crossings) c.frame = static_cast<uint64_t>(static_cast<double>(c.frame) + 3000 + jitter(gen));
    crossings[20].frame += static_cast<uint64_t>(0.03 * e);  // the 21st sits late
    const auto lock = LockWowCrossings(crossings, e, 2000000);
    ASSERT_EQ(lock.outcome, WowLock::Outcome::kLocked);
    double sum = 0, moment = 0;
    for (size_t i = 0; i < 21; ++i) {
        ASSERT_EQ(lock.placements[i].index, i);
        const double r = static_cast<double>(crossings[i].frame) - lock.placements[i].position;
        sum += r;
        moment += r * (static_cast<double>(i) - 10);
    }
    EXPECT_NEAR(sum, 0, 1e-6);
    EXPECT_NEAR(moment, 0, 1e-5);
    // Each later window blends in over the 11 crossings it shares with the one before
    // (weights 0, 0.1 … 1, the first unchanged): windows at 10, 20 and 30; the one at 40 holds
    // a single crossing, already placed.
    size_t blended = 0;
    for (const auto& p : lock.placements) blended += p.blended;
    EXPECT_EQ(blended, 3u * 10u);
    EXPECT_EQ(lock.locked.size(), 41u);
}

TEST(WowLocking, RemovesPairsOfSpuriousCrossingsButNotASingleOne) {
    const double e = ExpectedWowSpacing(44100, 1);
    auto withExtra = [&](std::vector<double> extra) {
        auto c = Regular(40, e);
        for (double at : extra) c.push_back({static_cast<uint64_t>(1000 + at * e), 0.0, false});
        std::sort(c.begin(), c.end(), [](const WowCrossing& a, const WowCrossing& b) { return a.frame < b.frame; });
        return c;
    };
    {
        // A noise burst crossing zero twice a little after crossing 20.
        const auto c = withExtra({20.3, 20.4});
        const auto lock = LockWowCrossings(c, e, 3000000);
        EXPECT_EQ(lock.removed, (std::vector<uint64_t>{21, 22}));
        EXPECT_EQ(lock.rogueCandidates.size(), 2u);
        for (const auto& r : lock.rogueCandidates) EXPECT_LT(r.relativeSpacing, -0.4);
        ASSERT_EQ(lock.outcome, WowLock::Outcome::kLocked);
        EXPECT_EQ(lock.locked.size(), 40u);
        EXPECT_NEAR(lock.locked[21], 1000 + 21 * e, 2.0);
    }
    {
        // A single one is a candidate but stays.
        const auto c = withExtra({20.5});
        const auto lock = LockWowCrossings(c, e, 3000000);
        EXPECT_EQ(lock.rogueCandidates.size(), 1u);
        EXPECT_TRUE(lock.removed.empty());
    }
    {
        // A pair right at the start goes as a run.
        auto c = Regular(40, e, 0.3 * e);
        c.insert(c.begin(), {{1000, 0.0, true}, {static_cast<uint64_t>(1000 + 0.1 * e), 0.0, false}});
        const auto lock = LockWowCrossings(c, e, 3000000);
        EXPECT_EQ(lock.removed, (std::vector<uint64_t>{0, 1}));
    }
}

TEST(WowLocking, ControlWaveHasOneArcPerHalfRevolutionTurnedAgainstTheCrossing) {
    WowLock lock;
    lock.outcome = WowLock::Outcome::kLocked;
    lock.locked = {100.7, 300.2, 500.0, 700.0};
    lock.positive = {true, false, true, false};
    const uint64_t frames = 1000;
    std::vector<double> w(frames);
    SynthesiseWowControl(lock, frames, 1, w.data(), frames);
    EXPECT_NEAR(w[100], 0, 1e-12);   // positions truncated to whole frames
    EXPECT_NEAR(w[200], -1, 1e-12);  // after a crossing to the non-negative side: negative arc
    EXPECT_NEAR(w[400], 1, 1e-12);
    EXPECT_NEAR(w[600], -1, 1e-12);
    EXPECT_NEAR(w[0], -std::sin(std::numbers::pi * -100 / 200), 1e-12);  // first arc reaches back to 0
    EXPECT_NEAR(w[800], -std::sin(std::numbers::pi * 300 / 200), 1e-12);  // last runs on to the end
    // Sampled every 10 frames it is the same wave.
    std::vector<double> coarse(100);
    SynthesiseWowControl(lock, frames, 10, coarse.data(), coarse.size());
    for (size_t q = 0; q < coarse.size(); ++q) EXPECT_EQ(coarse[q], w[q * 10]);
    // Two positions: one arc, nothing after it.
    lock.locked = {100, 300};
    SynthesiseWowControl(lock, frames, 1, w.data(), frames);
    EXPECT_NEAR(w[200], -1, 1e-12);
    EXPECT_EQ(w[300], 0.0);
    EXPECT_EQ(w[999], 0.0);
}

// ---- Correction ------------------------------------------------------------------------

// A ramp: frame f holds (f, −f), so where each output frame came from can be read off.
std::vector<double> Ramp(uint64_t frames) {
    std::vector<double> x(2 * frames);
    for (uint64_t f = 0; f < frames; ++f) {
        x[2 * f] = static_cast<double>(f);
        x[2 * f + 1] = -static_cast<double>(f);
    }
    return x;
}

std::vector<double> Correct(WowCorrection& c, const std::vector<double>& source, const std::vector<int64_t>& change,
                            std::vector<uint64_t> pattern = {0}) {
    const uint64_t frames = source.size() / 2;
    std::vector<double> out(source.size(), 0.0);
    c.reset();
    size_t next = 0;
    for (uint64_t j = 0; j < change.size();) {
        const uint64_t s = pattern[next];
        next = (next + 1) % pattern.size();
        const uint64_t end = s == 0 ? change.size() : std::min<uint64_t>(change.size(), j + s);
        c.process(source.data(), frames, change.data(), out.data(), j, end);
        j = end;
    }
    return out;
}

TEST(WowCorrectionKernel, DuplicatesOrDropsEvenlySpreadFramesOfAChunk) {
    WowCorrection c;
    ASSERT_TRUE(c.prepare(44100));
    ASSERT_EQ(c.chunkFrames(), 441u);
    const auto source = Ramp(3 * 441);
    struct Case {
        int64_t change;
        std::vector<uint64_t> marked;  // frames of chunk 1 doubled or dropped
    };
    for (const Case& k : {Case{3, {0, 147, 294}}, Case{-2, {0, 220}}, Case{1, {0}}, Case{-441, {}}}) {
        SCOPED_TRACE(k.change);
        const auto out = Correct(c, source, {0, k.change, 0});
        EXPECT_EQ(c.offset(), k.change);
        // Chunk 0 untouched; chunk 1 from frame 441 on.
        for (uint64_t f = 0; f < 441; ++f) ASSERT_EQ(out[2 * f], static_cast<double>(f));
        std::vector<double> expected;
        for (uint64_t f = 441; f < 3 * 441; ++f) {
            const uint64_t inChunk = f - 441;
            const bool marked = f < 882 && (k.change == -441 ||
                                            std::find(k.marked.begin(), k.marked.end(), inChunk) != k.marked.end());
            if (marked && k.change < 0) continue;
            expected.push_back(static_cast<double>(f));
            if (marked) expected.push_back(static_cast<double>(f));
        }
        expected.resize(2 * 441, 0.0);  // the end beyond the track falls off; dropped frames leave silence
        for (uint64_t i = 0; i < 2 * 441; ++i) {
            ASSERT_EQ(out[2 * (441 + i)], expected[i]) << "frame " << 441 + i;
            ASSERT_EQ(out[2 * (441 + i) + 1], -expected[i]);
        }
    }
}

TEST(WowCorrectionKernel, PlanFollowsControlSwayAndDiameter) {
    WowCorrection c;
    ASSERT_TRUE(c.prepare(44100));
    const uint64_t frames = 100 * 441 + 17;  // 101 chunks, the last one short
    const uint64_t chunks = c.Chunks(frames);
    ASSERT_EQ(chunks, 101u);
    const std::vector<double> one(chunks, 1.0), zero(chunks, 0.0), minusOne(chunks, -1.0);
    std::vector<int64_t> n(chunks);
    struct Case {
        const std::vector<double>* control;
        WowCorrectionSettings settings;
        int64_t first, last;  // chunk 0 and chunk 99
    };
    const Case cases[] = {
        {&zero, {1, 300, 120}, 0, 0},
        {&one, {1, 300, 300}, 1, 1},            // 441 / 300 = 1.47 → 1 all along
        {&one, {1, 300, 120}, 1, 4},            // 441 / 121.8 = 3.62 → 4 near the end
        {&minusOne, {1, 300, 120}, -1, -4},
        {&one, {3, 300, 300}, 4, 4},            // 4.41 → 4
        {&one, {1, 1, 1}, 441, 441},            // a chunk cannot double more frames than it has
        {&one, {100, 1, 1}, 441, 441},
        {&one, {1, 0, 0}, 0, 0},                // no diameter: no change instead of a division by zero
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.settings.tonearmSway << " " << k.settings.startDiameter << " "
                                        << k.settings.stopDiameter);
        const int64_t total = c.plan(k.control->data(), frames, k.settings, n.data());
        EXPECT_EQ(n[0], k.first);
        EXPECT_EQ(n[99], k.last);
        EXPECT_EQ(n[100], 0);  // the short last chunk
        EXPECT_EQ(total, std::accumulate(n.begin(), n.end(), int64_t{0}));
    }
    // Halves go away from zero: at 96 kHz (C = 960, k = 10) a wave of 0.5 / 3.2 gives 0.5 frames.
    ASSERT_TRUE(c.prepare(96000));
    const std::vector<double> half(2, 0.5 * 300 / 960.0), minusHalf(2, -0.5 * 300 / 960.0);
    c.plan(half.data(), 1920, {1, 300, 300}, n.data());
    EXPECT_EQ(n[0], 1);
    c.plan(minusHalf.data(), 1920, {1, 300, 300}, n.data());
    EXPECT_EQ(n[0], -1);
}

TEST(WowCorrectionKernel, ZeroChangeCopiesAndAnySplitOfChunksGivesTheSameOutput) {
    WowCorrection c;
    ASSERT_TRUE(c.prepare(48000));
    const uint64_t frames = 480 * 40 + 100;
    const auto source = Ramp(frames);
    std::vector<int64_t> change(c.Chunks(frames), 0);
    EXPECT_EQ(Correct(c, source, change), source);
    for (size_t j = 0; j + 1 < change.size(); ++j) change[j] = static_cast<int64_t>(j % 7) - 3;
    const auto whole = Correct(c, source, change);
    EXPECT_EQ(Correct(c, source, change, {1}), whole);
    EXPECT_EQ(Correct(c, source, change, {1, 7, 3, 2}), whole);
}

}  // namespace
}  // namespace phonarium::dsp
