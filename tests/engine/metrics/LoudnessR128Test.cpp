// The R128 loudness kernel against the EBU loudness test signals (synthesised here), against
// libebur128 on a programme-like signal, and on its own block layout and edge cases.
#include <gtest/gtest.h>

#include <ebur128.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/metrics/loudness/R128Meter.h"

namespace phonarium::loudness {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kAllRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
constexpr double kOversampledRates[] = {44100, 48000, 88200, 96000};

struct Segment {
    double seconds;
    double dbfs;  // peak level of the sine
};

// A 1 kHz sine on both channels, phase-continuous across segments of different levels.
std::vector<double> StereoSine(double rate, std::initializer_list<Segment> segments, double frequency = 1000) {
    std::vector<double> out;
    uint64_t total = 0;
    for (const Segment& s : segments) total += static_cast<uint64_t>(std::llround(s.seconds * rate));
    out.reserve(2 * total);
    uint64_t n = 0;
    for (const Segment& s : segments) {
        const double amplitude = std::pow(10.0, s.dbfs / 20.0);
        const uint64_t frames = static_cast<uint64_t>(std::llround(s.seconds * rate));
        for (uint64_t i = 0; i < frames; ++i, ++n) {
            const double x = amplitude * std::sin(2 * kPi * frequency * static_cast<double>(n) / rate);
            out.push_back(x);
            out.push_back(x);
        }
    }
    return out;
}

R128Measurement Measure(const std::vector<double>& x, double rate, unsigned channels = 2) {
    return MeasureR128(x.data(), x.size() / channels, channels, rate, 1.0);
}

// ---- EBU Tech 3341 --------------------------------------------------------------------

struct IntegratedCase {
    const char* name;
    std::initializer_list<Segment> segments;
    double expected;
    bool isLong = false;
};

TEST(LoudnessR128, Tech3341IntegratedLoudnessAtEveryRate) {
    const IntegratedCase cases[] = {
        {"case 1", {{20, -23}}, -23.0},
        {"case 2", {{20, -33}}, -33.0},
        {"case 3", {{10, -36}, {60, -23}, {10, -36}}, -23.0, true},
        {"case 4", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23.0, true},
        {"case 5", {{20, -26}, {20.1, -20}, {20, -26}}, -23.0},
    };
    for (double rate : kAllRates) {
        for (const auto& c : cases) {
            // The long cases at the three main rates; the coefficients of the others are
            // covered by the short ones.
            if (c.isLong && (rate == 88200 || rate > 96000)) continue;
            SCOPED_TRACE(testing::Message() << c.name << " at " << rate << " Hz");
            const R128Measurement m = Measure(StereoSine(rate, c.segments), rate);
            ASSERT_TRUE(m.supported);
            ASSERT_TRUE(m.gating.gated);
            EXPECT_NEAR(m.gating.integrated, c.expected, 0.1);
        }
    }
}

TEST(LoudnessR128, Tech3341Case1MaximumMomentaryAndShortTerm) {
    for (double rate : kAllRates) {
        SCOPED_TRACE(rate);
        const R128Measurement m = Measure(StereoSine(rate, {{20, -23}}), rate);
        EXPECT_NEAR(m.gating.maxMomentary, -23.0, 0.1);
        EXPECT_NEAR(m.range.maxShortTerm, -23.0, 0.1);
        EXPECT_NEAR(m.range.range, 0.0, 0.1);
    }
}

struct TruePeakCase {
    const char* name;
    double amplitude;
    double frequencyOfRate;  // tone frequency as a fraction of the sample rate
    double phaseDegrees;
    double expected;  // dBTP
};

constexpr TruePeakCase kTruePeakCases[] = {
    {"case 15", 0.50, 1.0 / 4, 0.0, -6.0},  {"case 16", 0.50, 1.0 / 4, 45.0, -6.0},
    {"case 17", 0.50, 1.0 / 6, 60.0, -6.0}, {"case 18", 0.50, 1.0 / 8, 67.5, -6.0},
    {"case 19", 1.41, 1.0 / 4, 45.0, 3.0},
};

// The tone of a true-peak case, on both channels. The measurement starts from silence, so a
// tone switched on at full amplitude is a step whose reconstruction really overshoots (up to
// +0.7 dB for these cases); `fadeIn` seconds of raised-cosine onset give the steady tone the
// cases describe.
std::vector<double> TruePeakSignal(const TruePeakCase& c, double rate, double fadeIn = 0.0, double seconds = 1.0) {
    std::vector<double> x;
    const uint64_t frames = static_cast<uint64_t>(seconds * rate);
    const double fadeFrames = fadeIn * rate;
    x.reserve(2 * frames);
    for (uint64_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n);
        const double gain = t < fadeFrames ? 0.5 - 0.5 * std::cos(kPi * t / fadeFrames) : 1.0;
        const double v = gain * c.amplitude * std::sin(2 * kPi * c.frequencyOfRate * t + c.phaseDegrees * kPi / 180);
        x.push_back(v);
        x.push_back(v);
    }
    return x;
}

TEST(LoudnessR128, Tech3341TruePeakWithinToleranceWhereOversampled) {
    for (double rate : kOversampledRates) {
        for (const auto& c : kTruePeakCases) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << rate << " Hz");
            const double tp = Measure(TruePeakSignal(c, rate, 0.02), rate).truePeak;
            EXPECT_GE(tp, c.expected - 0.4);
            EXPECT_LE(tp, c.expected + 0.2);
        }
    }
}

// At 176.4 and 192 kHz the samples are taken as they are (no interpolation), so a tone whose
// crest falls between samples reads at its sample peak.
TEST(LoudnessR128, TruePeakAtTheHighestRatesIsTheSamplePeak) {
    for (double rate : {176400.0, 192000.0}) {
        for (const auto& c : kTruePeakCases) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << rate << " Hz");
            const std::vector<double> x = TruePeakSignal(c, rate);
            double peak = 0;
            for (double v : x) peak = std::max(peak, std::fabs(v));
            EXPECT_DOUBLE_EQ(Measure(x, rate).truePeak, 20 * std::log10(peak));
        }
    }
}

// A unit impulse passes the interpolator taps through unchanged but scaled by the
// over-sampling factor, so its true peak is U times the centre tap.
TEST(LoudnessR128, TruePeakOfAnImpulseIsTheScaledCentreTap) {
    const struct {
        double rate;
        double centreTap;
        unsigned factor;
    } cases[] = {{44100, 0.23091301950222906, 4},
                 {48000, 0.23091301950222906, 4},
                 {88200, 0.46028754757652096, 2},
                 {96000, 0.46028754757652096, 2},
                 {192000, 0.5, 2}};  // no interpolation: the impulse itself (1.0)
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        std::vector<double> x(2 * 1000, 0.0);
        x[2 * 500] = 1.0;
        TruePeakMeter meter(TruePeakFactor(RateIndex(c.rate)), 2);
        meter.Process(x.data(), 1000);
        EXPECT_NEAR(meter.Peak(), c.factor * c.centreTap, 1e-15);
    }
}

// ---- EBU Tech 3342 --------------------------------------------------------------------

TEST(LoudnessR128, Tech3342LoudnessRange) {
    const struct {
        const char* name;
        std::initializer_list<Segment> segments;
        double expected;
    } cases[] = {
        {"case 1", {{20, -20}, {20, -30}}, 10},
        {"case 2", {{20, -20}, {20, -15}}, 5},
        {"case 3", {{20, -40}, {20, -20}}, 20},
        {"case 4", {{20, -50}, {20, -35}, {20, -20}, {20, -35}, {20, -50}}, 15},
    };
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << rate << " Hz");
            const R128Measurement m = Measure(StereoSine(rate, c.segments), rate);
            ASSERT_TRUE(m.plan.shortTerm);
            EXPECT_NEAR(m.range.range, c.expected, 1.0);
        }
    }
}

// ---- Agreement with libebur128 ---------------------------------------------------------

// About a minute and a half of music-like material: band-limited noise with a slowly moving
// envelope, loud and quiet passages, a pause, different but correlated channels, a few sharp
// transients that peak between samples.
std::vector<double> Programme(double rate, unsigned seed, double seconds = 95) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    const uint64_t frames = static_cast<uint64_t>(seconds * rate);
    std::vector<double> x(2 * frames);
    double lowL = 0, lowR = 0, bandL = 0, bandR = 0;
    const double a = std::exp(-2 * kPi * 4000 / rate);   // low-pass pole
    const double hp = std::exp(-2 * kPi * 60 / rate);    // high-pass pole
    for (uint64_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        // Sections: moderate, loud chorus, quiet verse, a 3 s pause, loud again, fade.
        double level = -24;
        if (t >= 15 && t < 35) level = -16;
        if (t >= 35 && t < 55) level = -32;
        if (t >= 55 && t < 58) level = -120;
        if (t >= 58 && t < 80) level = -18;
        if (t >= 80) level = -18 - (t - 80) * 2.5;
        const double envelope = std::pow(10.0, level / 20) * (1 + 0.5 * std::sin(2 * kPi * 0.7 * t));
        const double common = noise(random);
        const double l = 0.8 * common + 0.6 * noise(random);
        const double r = 0.8 * common + 0.6 * noise(random);
        lowL = (1 - a) * l + a * lowL;
        lowR = (1 - a) * r + a * lowR;
        bandL = hp * bandL + (1 - hp) * lowL;
        bandR = hp * bandR + (1 - hp) * lowR;
        const double tone = 0.3 * std::sin(2 * kPi * 220 * t);
        double vl = envelope * (lowL - bandL + tone);
        double vr = envelope * (lowR - bandR + tone);
        // A transient every 7 s: a tone burst at rate/4 with its crest between samples.
        const double sinceHit = std::fmod(t, 7.0);
        if (sinceHit < 0.01 && level > -100) {
            const double burst = 0.9 * std::sin(2 * kPi * 0.25 * static_cast<double>(n) + kPi / 4);
            vl += burst;
            vr -= burst;
        }
        x[2 * n] = vl;
        x[2 * n + 1] = vr;
    }
    return x;
}

struct Reference {
    double integrated, range, truePeak, maxMomentary, maxShortTerm;
};

Reference MeasureWithLibebur128(const std::vector<double>& x, double rate) {
    ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(rate),
                                     EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    Reference r{};
    r.maxMomentary = r.maxShortTerm = -HUGE_VAL;
    const size_t frames = x.size() / 2;
    const size_t hop = static_cast<size_t>(rate / 10);
    for (size_t done = 0; done < frames; done += hop) {
        const size_t n = std::min(hop, frames - done);
        ebur128_add_frames_double(st, x.data() + 2 * done, n);
        double m = 0, s = 0;
        if (done + n >= static_cast<size_t>(0.4 * rate) && ebur128_loudness_momentary(st, &m) == EBUR128_SUCCESS)
            r.maxMomentary = std::max(r.maxMomentary, m);
        if (done + n >= static_cast<size_t>(3 * rate) && ebur128_loudness_shortterm(st, &s) == EBUR128_SUCCESS)
            r.maxShortTerm = std::max(r.maxShortTerm, s);
    }
    ebur128_loudness_global(st, &r.integrated);
    ebur128_loudness_range(st, &r.range);
    double peak = 0, left = 0, right = 0;
    ebur128_true_peak(st, 0, &left);
    ebur128_true_peak(st, 1, &right);
    peak = std::max(left, right);
    r.truePeak = 20 * std::log10(peak);
    ebur128_destroy(&st);
    return r;
}

TEST(LoudnessR128, AgreesWithLibebur128OnAProgramme) {
    unsigned seed = 1;
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        const std::vector<double> x = Programme(rate, seed++);
        const R128Measurement m = Measure(x, rate);
        const Reference ref = MeasureWithLibebur128(x, rate);
        EXPECT_NEAR(m.gating.integrated, ref.integrated, 0.2);
        EXPECT_NEAR(m.range.range, ref.range, 1.0);
        EXPECT_NEAR(m.truePeak, ref.truePeak, 0.5);
        // The momentary blocks sit on the same 100 ms grid; the short-term blocks here hop by
        // 1 s, where the reference is read every 100 ms, so its maximum may be a little higher.
        EXPECT_NEAR(m.gating.maxMomentary, ref.maxMomentary, 0.1);
        EXPECT_LE(m.range.maxShortTerm, ref.maxShortTerm + 0.05);
        EXPECT_GE(m.range.maxShortTerm, ref.maxShortTerm - 0.5);
    }
}

// The K-weighting tables of the other rates, on broadband material (the 1 kHz cases see the
// filters at one frequency only).
TEST(LoudnessR128, AgreesWithLibebur128AtTheOtherRates) {
    for (double rate : {88200.0, 176400.0, 192000.0}) {
        SCOPED_TRACE(rate);
        const std::vector<double> x = Programme(rate, 11, 12);
        const Reference ref = MeasureWithLibebur128(x, rate);
        EXPECT_NEAR(Measure(x, rate).gating.integrated, ref.integrated, 0.2);
    }
}

// ---- Block layout ---------------------------------------------------------------------

TEST(LoudnessR128, BlockPlans) {
    const struct {
        double rate;
        uint64_t frames;
        bool momentary;
        uint64_t momentaryCount;
        bool shortTerm;
        uint64_t division, shortTermCount;
    } cases[] = {
        {48000, 480000, true, 97, true, 48, 113},          // 10 s: the hop shrinks to 62.5 ms
        {44100, 44100 * 600, true, 5997, true, 3, 598},    // 10 min: 1 s hop
        {96000, 96000 * 103, true, 1027, true, 3, 101},    // just over 100 blocks at 1 s
        {96000, 96000 * 102, true, 1017, true, 3, 100},    // exactly 100 blocks at 1 s
        {96000, 96000 * 101, true, 1007, true, 6, 197},    // just under: 0.5 s hop
        {44100, 88200, true, 17, false, 0, 0},             // 2 s: momentary only
        {48000, 14400, false, 0, false, 0, 0},             // 0.3 s: neither
        {48000, 19200, true, 1, false, 0, 0},              // exactly 0.4 s: one block
        {192000, 576000, true, 27, false, 0, 0},           // exactly 3 s: no short-term block
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames at " << c.rate);
        const BlockPlan p = PlanBlocks(c.frames, c.rate);
        EXPECT_EQ(p.momentary, c.momentary);
        EXPECT_EQ(p.momentaryCount, c.momentaryCount);
        EXPECT_EQ(p.shortTerm, c.shortTerm);
        if (c.shortTerm) {
            EXPECT_EQ(p.shortTermDivision, c.division);
            EXPECT_EQ(p.shortTermCount, c.shortTermCount);
        }
    }
}

// Odd lengths, down to one frame over 3 s: at least 100 short-term blocks (the hop can get very
// fine) and no block reaching past the last frame.
TEST(LoudnessR128, BlocksStayInsideTheProgramme) {
    for (double rate : kAllRates) {
        for (uint64_t frames : {static_cast<uint64_t>(3 * rate) + 1, static_cast<uint64_t>(3 * rate) + 7,
                                static_cast<uint64_t>(3.25 * rate) + 3, static_cast<uint64_t>(12.345 * rate),
                                static_cast<uint64_t>(99.99 * rate), static_cast<uint64_t>(0.4 * rate) + 1,
                                static_cast<uint64_t>(1234.5678 * rate)}) {
            SCOPED_TRACE(testing::Message() << frames << " frames at " << rate);
            const BlockPlan p = PlanBlocks(frames, rate);
            ASSERT_TRUE(p.momentary);
            ASSERT_GT(p.momentaryCount, 0u);
            EXPECT_LE(p.MomentaryStart(p.momentaryCount - 1) + p.momentaryLength, frames);
            if (p.shortTerm) {
                EXPECT_GE(p.shortTermCount, 100u);
                EXPECT_LE(p.ShortTermStart(p.shortTermCount - 1) + p.shortTermLength, frames);
            }
        }
    }
}

// ---- Edge cases -----------------------------------------------------------------------

TEST(LoudnessR128, SilenceAndSignalsBelowTheGateGiveFiniteResults) {
    const struct {
        const char* name;
        double dbfs;
    } cases[] = {{"digital silence", -1000}, {"sine at -80 dBFS", -80}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x = StereoSine(48000, {{10, c.dbfs}});
        if (c.dbfs < -900) std::fill(x.begin(), x.end(), 0.0);
        const R128Measurement m = Measure(x, 48000);
        EXPECT_FALSE(m.gating.gated);
        EXPECT_EQ(m.gating.integrated, kUngatedLoudness);
        EXPECT_EQ(m.gating.absoluteGated, kUngatedLoudness);
        EXPECT_EQ(m.range.range, 0.0);
        EXPECT_EQ(m.range.gatedBlocks, 0u);
        for (double v : {m.truePeak, m.gating.maxMomentary, m.range.maxShortTerm}) EXPECT_TRUE(std::isfinite(v));
        if (c.dbfs < -900) {
            EXPECT_EQ(m.truePeak, kSilentTruePeak);
            EXPECT_EQ(m.gating.maxMomentary, kMaximumFloor);
            EXPECT_EQ(m.range.maxShortTerm, kMaximumFloor);
        } else {
            EXPECT_NEAR(m.gating.maxMomentary, -80, 0.1);
            EXPECT_NEAR(m.truePeak, -80, 0.2);
        }
    }
}

// One short-term block above the gates among silence: the range is 0 and never reads
// outside the gated blocks.
TEST(LoudnessR128, RangeOfFewGatedBlocks) {
    const double kPower = std::pow(10.0, (-20 + 0.691) / 10);
    for (size_t gated : {size_t{1}, size_t{2}, size_t{3}}) {
        std::vector<double> powers(100, 0.0);
        for (size_t i = 0; i < gated; ++i) powers[10 + i] = kPower * (1 + 0.1 * static_cast<double>(i));
        const LoudnessRange r = RangeOfShortTerm(powers, -40);
        EXPECT_EQ(r.gatedBlocks, gated);
        EXPECT_TRUE(std::isfinite(r.range));
        EXPECT_GE(r.range, 0.0);
        EXPECT_LE(r.range, 10 * std::log10(1 + 0.1 * static_cast<double>(gated - 1)) + 1e-12);
    }
    EXPECT_EQ(RangeOfShortTerm(std::vector<double>(100, kPower), -40).range, 0.0);
}

// The percentiles interpolate between neighbouring sorted blocks: 21 blocks at 0..-20 LUFS
// put the 95th percentile at -1 and the 10th at -18.
TEST(LoudnessR128, RangeInterpolatesThePercentiles) {
    std::vector<double> powers;
    for (int i = 0; i <= 20; ++i) powers.push_back(std::pow(10.0, (-i + 0.691) / 10));
    const LoudnessRange r = RangeOfShortTerm(powers, -40);
    EXPECT_NEAR(r.range, 17.0, 1e-9);
    EXPECT_NEAR(r.maxShortTerm, 0.0, 1e-9);
    // 11 blocks: a = 0.5, b = 9 -> high = -0.5, low = -9.
    powers.resize(11);
    EXPECT_NEAR(RangeOfShortTerm(powers, -40).range, 8.5, 1e-9);
}

// Channel weights: channel 3 (LFE) does not count, the surrounds count 1.41 times.
TEST(LoudnessR128, FiveOneChannelWeights) {
    const double rate = 48000;
    const std::vector<double> mono = StereoSine(rate, {{5, -20}});
    auto sixWith = [&](unsigned channel) {
        std::vector<double> x(6 * (mono.size() / 2), 0.0);
        for (size_t f = 0; f < mono.size() / 2; ++f) x[6 * f + channel] = mono[2 * f];
        return MeasureR128(x.data(), mono.size() / 2, 6, rate, 1.0).gating;
    };
    const GatedLoudness front = sixWith(0);
    ASSERT_TRUE(front.gated);
    EXPECT_NEAR(front.integrated, -20 - 10 * std::log10(2.0), 0.1);
    EXPECT_NEAR(sixWith(1).integrated, front.integrated, 1e-9);
    EXPECT_NEAR(sixWith(2).integrated, front.integrated, 1e-9);
    EXPECT_FALSE(sixWith(3).gated);
    EXPECT_NEAR(sixWith(4).integrated, front.integrated + 10 * std::log10(1.41), 1e-9);
    EXPECT_NEAR(sixWith(5).integrated, front.integrated + 10 * std::log10(1.41), 1e-9);
}

// Feeding frames in pieces of any size gives what one call gives: no state lost at piece edges.
TEST(LoudnessR128, PiecewiseFeedingMatchesOneCall) {
    for (double rate : {44100.0, 96000.0, 192000.0}) {
        SCOPED_TRACE(rate);
        std::mt19937 random(7);
        std::uniform_real_distribution<double> u(-1, 1);
        const uint64_t frames = static_cast<uint64_t>(7.3 * rate);
        std::vector<double> x(2 * frames);
        for (auto& v : x) v = u(random) * 0.3;
        const int index = RateIndex(rate);
        const BlockPlan plan = PlanBlocks(frames, rate);

        TruePeakMeter wholePeak(TruePeakFactor(index), 2);
        BlockEnergyMeter wholeEnergy(KWeighting(index), 2, plan, 1.0);
        wholePeak.Process(x.data(), frames);
        wholeEnergy.Process(x.data(), frames);

        TruePeakMeter piecePeak(TruePeakFactor(index), 2);
        BlockEnergyMeter pieceEnergy(KWeighting(index), 2, plan, 1.0);
        const size_t pieces[] = {1, 7, 1023, 1024, 1025, 4410, 3, 20000};
        uint64_t done = 0;
        for (size_t i = 0; done < frames; ++i) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(pieces[i % 8], frames - done));
            piecePeak.Process(x.data() + 2 * done, n);
            pieceEnergy.Process(x.data() + 2 * done, n);
            done += n;
        }
        EXPECT_EQ(piecePeak.Peak(), wholePeak.Peak());
        const auto wm = wholeEnergy.MomentaryPowers(), pm = pieceEnergy.MomentaryPowers();
        const auto ws = wholeEnergy.ShortTermPowers(), ps = pieceEnergy.ShortTermPowers();
        ASSERT_EQ(wm.size(), pm.size());
        ASSERT_EQ(ws.size(), ps.size());
        for (size_t j = 0; j < wm.size(); ++j) EXPECT_NEAR(pm[j], wm[j], 1e-12 * wm[j]);
        for (size_t k = 0; k < ws.size(); ++k) EXPECT_NEAR(ps[k], ws[k], 1e-12 * ws[k]);
    }
}

// A loud passage followed by a long silence: the silent blocks read as silent, not as the
// rounding left over from the loud total.
TEST(LoudnessR128, SilentBlocksAfterLoudMaterialStaySilent) {
    const double rate = 48000;
    std::vector<double> x = StereoSine(rate, {{60, 0}});
    x.resize(x.size() + static_cast<size_t>(2 * 60 * rate), 0.0);
    const uint64_t frames = x.size() / 2;
    const BlockPlan plan = PlanBlocks(frames, rate);
    BlockEnergyMeter energy(KWeighting(RateIndex(rate)), 2, plan, 1.0);
    energy.Process(x.data(), frames);
    const auto powers = energy.MomentaryPowers();
    // Past the filter's decay the blocks of the second minute carry no energy at all.
    for (size_t j = 610; j < powers.size(); ++j) EXPECT_LT(LoudnessOfPower(powers[j]), -150) << j;
}

// The series of a level-over-time picture: one 3 s block every 100 ms. Every tenth block is
// a block of the measurement's own plan (1 s hop for a programme over 102 s), so the series
// carries the meter's maximum short-term loudness; a 1 kHz stereo sine of -20 dBFS peak reads
// -20 LUFS.
TEST(LoudnessR128, ShortTermSeriesEveryTenthOfASecond) {
    for (const double rate : {44100.0, 96000.0}) {
        const std::vector<double> x = StereoSine(rate, {{40, -20}, {30.05, -10}, {40, -26}});
        const uint64_t frames = x.size() / 2;
        const BlockPlan series = PlanShortTermSeries(frames, rate);
        ASSERT_TRUE(series.shortTerm);
        EXPECT_FALSE(series.momentary);
        EXPECT_EQ(series.ShortTermStart(1), static_cast<uint64_t>(rate / 10));
        EXPECT_EQ(series.shortTermCount, 1071u);  // (110.05 - 3) / 0.1 + 1 blocks
        EXPECT_LE(series.ShortTermStart(series.shortTermCount - 1) + series.shortTermLength, frames);

        BlockEnergyMeter energy(KWeighting(RateIndex(rate)), 2, series, 1.0);
        // Fed in uneven pieces, as a reader hands them over.
        for (uint64_t at = 0, piece = 1; at < frames; at += piece, piece = piece * 3 % 65521 + 1)
            energy.Process(x.data() + 2 * at, static_cast<size_t>(std::min(piece, frames - at)));
        const std::vector<double> powers = energy.ShortTermPowers();
        ASSERT_EQ(powers.size(), series.shortTermCount);

        const BlockPlan plan = PlanBlocks(frames, rate);
        ASSERT_EQ(plan.shortTermDivision, 3u);
        BlockEnergyMeter plain(KWeighting(RateIndex(rate)), 2, plan, 1.0);
        plain.Process(x.data(), frames);
        const std::vector<double> plainPowers = plain.ShortTermPowers();
        for (size_t k = 0; k < plainPowers.size(); ++k)
            ASSERT_NEAR(powers[10 * k], plainPowers[k], 1e-12 * plainPowers[k]) << k;

        double loudest = kMaximumFloor;
        for (double p : powers) loudest = std::max(loudest, LoudnessOfPower(p));
        const R128Measurement m = MeasureR128(x.data(), frames, 2, rate, 1.0);
        EXPECT_NEAR(loudest, m.range.maxShortTerm, 1e-6);
        EXPECT_NEAR(m.range.maxShortTerm, -10.0, 0.05);
        EXPECT_NEAR(LoudnessOfPower(powers[100]), -20.0, 0.05);   // 10 s to 13 s
        EXPECT_NEAR(LoudnessOfPower(powers[1000]), -26.0, 0.05);  // 100 s to 103 s
    }
    EXPECT_FALSE(PlanShortTermSeries(static_cast<uint64_t>(2.9 * 48000), 48000).shortTerm);
    EXPECT_EQ(PlanShortTermSeries(3 * 48000, 48000).shortTermCount, 1u);
}

TEST(LoudnessR128, UnsupportedRatesAndChannelCounts) {
    std::vector<double> x(2 * 48000, 0.1);
    EXPECT_EQ(RateIndex(32000), -1);
    EXPECT_EQ(RateIndex(44100.5), -1);
    EXPECT_FALSE(MeasureR128(x.data(), 48000, 2, 32000, 1.0).supported);
    EXPECT_FALSE(MeasureR128(x.data(), 16000, 7, 48000, 1.0).supported);
    EXPECT_FALSE(MeasureR128(x.data(), 48000, 0, 48000, 1.0).supported);
}

}  // namespace
}  // namespace phonarium::loudness
