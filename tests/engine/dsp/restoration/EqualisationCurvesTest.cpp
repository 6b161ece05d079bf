// The equalisation curves and the rumble filter as kernels: measured responses against the
// figures of the curves, the analogue RIAA playback curve, and state carried across blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "engine/dsp/restoration/EqualisationCurves.h"
#include "engine/dsp/restoration/RumbleFilter.h"
#include "support/SplitBlockCheck.h"

namespace phonarium::dsp {
namespace {

constexpr double kRates[4] = {44100.0, 48000.0, 88200.0, 96000.0};
constexpr double kPi = std::numbers::pi;

double Db(double gain) { return 20.0 * std::log10(gain); }

// Special frequencies of the figure table.
constexpr double kDC = 0.0;
constexpr double kNyquist = -1.0;

// Two channels of a test signal: a tone (amplitude 1000, left and right alike), DC or the
// alternating Nyquist-frequency sequence.
std::vector<double> Signal(double frequency, double rate, uint64_t frames) {
    std::vector<double> v(2 * frames);
    for (uint64_t n = 0; n < frames; ++n) {
        double s;
        if (frequency == kDC) {
            s = 1000.0;
        } else if (frequency == kNyquist) {
            s = (n % 2 == 0) ? 1000.0 : -1000.0;
        } else {
            s = 1000.0 * std::sin(2 * kPi * frequency * static_cast<double>(n) / rate);
        }
        v[2 * n] = v[2 * n + 1] = s;
    }
    return v;
}

// Amplitude of channel 0 of a settled response: a least-squares fit of a·sin + b·cos (or of a
// constant for DC, of the alternating sequence at Nyquist) over the last `count` frames.
double Amplitude(const std::vector<double>& y, double frequency, double rate, uint64_t count) {
    const uint64_t frames = y.size() / 2, start = frames - count;
    if (frequency == kDC) return y[2 * (frames - 1)] / 1000.0;
    if (frequency == kNyquist) {
        const double sign = ((frames - 1) % 2 == 0) ? 1.0 : -1.0;
        return sign * y[2 * (frames - 1)] / 1000.0;
    }
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (uint64_t n = start; n < frames; ++n) {
        const double w = 2 * kPi * frequency * static_cast<double>(n) / rate;
        const double s = std::sin(w), c = std::cos(w), v = y[2 * n];
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += v * s;
        yc += v * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    return std::hypot(a, b) / 1000.0;
}

// The settled gain of a curve at a frequency: one second of signal, measured over the last half.
double CurveGain(EqualisationCurve curve, double rate, double frequency, int regime = kRegimeStereo) {
    const auto frames = static_cast<uint64_t>(rate);
    const auto x = Signal(frequency, rate, frames);
    std::vector<double> y(x.size());
    ShelvingEqualiser eq;
    EXPECT_TRUE(eq.prepare(curve, rate, regime));
    eq.process(x.data(), 2, y.data(), 2, frames);
    return Amplitude(y, frequency, rate, frames / 2);
}

// The zero-phase rumble filter over a two-channel signal, as the equalisation stage runs it.
std::vector<double> ZeroPhaseRumble(const std::vector<double>& x, double rate,
                                    RumbleFilterType type = RumbleFilterType::kGentle) {
    const uint64_t frames = x.size() / 2;
    std::vector<double> temporary(x.size()), y(x.size());
    RumbleFilter f;
    EXPECT_TRUE(f.prepare(rate, type));
    f.process(x.data(), 2, temporary.data(), 2, frames);
    f.reset();
    f.processReverse(temporary.data(), 2, y.data(), 2, frames);
    return y;
}

// The analogue playback curve with time constants 3180, 318 and 75 µs.
double AnalogueRiaa(double frequency) {
    const std::complex<double> s(0.0, 2 * kPi * frequency);
    return std::abs((1.0 + s * 318e-6) / ((1.0 + s * 3180e-6) * (1.0 + s * 75e-6)));
}

TEST(EqualisationCurves, GainsMatchTheirFigures) {
    using C = EqualisationCurve;
    const struct Case {
        const char* what;
        C curve;
        double rate, frequency;
        bool relativeTo1k;  // decibels relative to the gain at 1 kHz; otherwise a plain factor
        double expected, tolerance;
    } cases[] = {
        {"A1 DC", C::kA1, 44100, kDC, false, 10.21, 0.005},
        {"A1 Nyquist (treble floor)", C::kA1, 44100, kNyquist, false, 0.1, 1e-6},
        {"A1 20 Hz", C::kA1, 44100, 20, true, 19.40, 0.02},
        {"A1 100 Hz", C::kA1, 44100, 100, true, 13.21, 0.02},
        {"A1 2122 Hz", C::kA1, 44100, 2122, true, -2.87, 0.02},
        {"A1 10 kHz", C::kA1, 44100, 10000, true, -14.13, 0.02},
        {"A1 20 kHz", C::kA1, 44100, 20000, true, -19.93, 0.02},
        {"anti-EQ 1 kHz", C::kAntiA1, 44100, 1000, false, 0.928, 0.001},
        {"anti-EQ 20 Hz", C::kAntiA1, 44100, 20, true, -19.07, 0.02},
        {"anti-EQ 2122 Hz", C::kAntiA1, 44100, 2122, true, 2.49, 0.02},
        {"anti-EQ 20 kHz", C::kAntiA1, 44100, 20000, true, 20.35, 0.02},
        {"CD de-emphasis DC", C::kDeemphasis, 44100, kDC, false, 1.0, 1e-6},
        {"CD de-emphasis Nyquist", C::kDeemphasis, 44100, kNyquist, false, 0.335, 1e-6},
        {"tape A DC", C::kTapeA, 44100, kDC, false, 3.0, 1e-6},
        {"tape A DC, 96 kHz", C::kTapeA, 96000, kDC, false, 3.0, 1e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double gain = CurveGain(c.curve, c.rate, c.frequency);
        if (c.relativeTo1k) gain = Db(gain / CurveGain(c.curve, c.rate, 1000));
        EXPECT_NEAR(gain, c.expected, c.tolerance);
    }
}

// Independent of the tables: the A1 curve at the doubled rates follows the analogue RIAA
// playback curve from 20 Hz to 20 kHz, relative to 1 kHz.
TEST(EqualisationCurves, A1AtDoubledRatesFollowsTheAnalogueCurve) {
    for (double rate : {88200.0, 96000.0}) {
        const double at1k = CurveGain(EqualisationCurve::kA1, rate, 1000);
        for (double f = 20; f <= 20000 * 1.0001; f *= std::pow(10.0, 0.1)) {
            const double digital = Db(CurveGain(EqualisationCurve::kA1, rate, f) / at1k);
            const double analogue = Db(AnalogueRiaa(f) / AnalogueRiaa(1000));
            EXPECT_NEAR(digital, analogue, 0.7) << f << " Hz at " << rate;
        }
    }
}

// Every curve at every rate: the DC gain of its sections, a finite bounded response, and the
// anti-EQ undoing A1 to within a decibel across the band.
TEST(EqualisationCurves, EveryCurveRunsAtEveryRateAndAntiEqUndoesA1) {
    for (double rate : kRates) {
        for (int c = 0; c < static_cast<int>(EqualisationCurve::kCount); ++c) {
            const auto curve = static_cast<EqualisationCurve>(c);
            for (double f : {kDC, 50.0, 1000.0, 15000.0, kNyquist}) {
                const double g = CurveGain(curve, rate, f);
                ASSERT_TRUE(std::isfinite(g)) << c << " " << rate << " " << f;
                EXPECT_LT(std::abs(g), 60.0) << c << " " << rate << " " << f;
            }
        }
        for (double f : {100.0, 1000.0, 5000.0}) {
            const double a1 = CurveGain(EqualisationCurve::kA1, rate, f);
            const double anti = CurveGain(EqualisationCurve::kAntiA1, rate, f);
            const double at1k =
                CurveGain(EqualisationCurve::kA1, rate, 1000) * CurveGain(EqualisationCurve::kAntiA1, rate, 1000);
            EXPECT_NEAR(Db(a1 * anti / at1k), 0.0, 1.0) << f << " Hz at " << rate;
        }
    }
}

TEST(EqualisationCurves, FlatCurveCopiesExactly) {
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> d(-8388608.0, 8388607.0);
    std::vector<double> x(2 * 5000);
    for (auto& v : x) v = std::round(d(gen));
    for (double rate : kRates) {
        std::vector<double> y(x.size(), 1.0);
        ShelvingEqualiser eq;
        ASSERT_TRUE(eq.prepare(EqualisationCurve::kF, rate));
        eq.process(x.data(), 2, y.data(), 2, 5000);
        EXPECT_EQ(y, x);
    }
}

// The regimes on the equalised pair: with the flat curve the fold is visible directly.
TEST(EqualisationCurves, RegimesFoldTheEqualisedPair) {
    const std::vector<double> x{1000, 200, -300, -300, 50, -50};
    const struct {
        int regime;
        std::vector<double> expected;
    } cases[] = {
        {kRegimeStereo, {1000, 200, -300, -300, 50, -50}},
        {kRegimeMono, {600, 600, -300, -300, 0, 0}},
        {kRegimeBlend, {800, 400, -300, -300, 25, -25}},
        {kRegimeVertical, {400, 400, 0, 0, 50, 50}},
    };
    for (const auto& c : cases) {
        std::vector<double> y(6);
        ShelvingEqualiser eq;
        ASSERT_TRUE(eq.prepare(EqualisationCurve::kF, 48000, c.regime));
        eq.process(x.data(), 2, y.data(), 2, 3);
        EXPECT_EQ(y, c.expected) << "regime " << c.regime;
    }
    // Through a real curve: regime 4 silences identical channels, regime 2 opposite ones.
    const std::vector<double> same = Signal(440, 44100, 4000);
    std::vector<double> opposite = same;
    for (size_t n = 0; n < 4000; ++n) opposite[2 * n + 1] = -opposite[2 * n];
    for (auto [regime, input] : {std::pair{kRegimeVertical, &same}, std::pair{kRegimeMono, static_cast<const std::vector<double>*>(&opposite)}}) {
        std::vector<double> y(input->size(), 1.0);
        ShelvingEqualiser eq;
        ASSERT_TRUE(eq.prepare(EqualisationCurve::kA1, 44100, regime));
        eq.process(input->data(), 2, y.data(), 2, 4000);
        for (double v : y) ASSERT_EQ(v, 0.0) << "regime " << regime;
    }
}

// Written into channels 0 and 1 of a six-channel frame, the others untouched.
TEST(EqualisationCurves, WritesTheFirstTwoChannelsOfAWiderFrame) {
    const auto x = Signal(1000, 96000, 500);
    std::vector<double> two(x.size()), six(6 * 500, 7.0);
    ShelvingEqualiser a, b;
    ASSERT_TRUE(a.prepare(EqualisationCurve::kA1, 96000));
    ASSERT_TRUE(b.prepare(EqualisationCurve::kA1, 96000));
    a.process(x.data(), 2, two.data(), 2, 500);
    b.process(x.data(), 2, six.data(), 6, 500);
    for (size_t n = 0; n < 500; ++n) {
        ASSERT_EQ(six[6 * n], two[2 * n]);
        ASSERT_EQ(six[6 * n + 1], two[2 * n + 1]);
        for (int ch = 2; ch < 6; ++ch) ASSERT_EQ(six[6 * n + ch], 7.0);
    }
}

TEST(RumbleFilter, PassesOneKilohertzRemovesDcAndShiftsNoPhase) {
    for (double rate : kRates) {
        SCOPED_TRACE(rate);
        const auto frames = static_cast<uint64_t>(rate);
        // 1 kHz after both passes: unchanged within 0.0002, and in phase with the input.
        const auto tone = Signal(1000, rate, frames);
        const auto y = ZeroPhaseRumble(tone, rate);
        const uint64_t mid = frames / 4, count = frames / 2;
        double worst = 0;
        for (uint64_t n = mid; n < mid + count; ++n) worst = std::max(worst, std::abs(y[2 * n] - tone[2 * n]));
        EXPECT_LT(worst / 1000.0, 0.0002);
        // A low tone keeps its phase too, though attenuated (the forward pass alone would lead it).
        const auto low = Signal(20, rate, frames);
        const auto yl = ZeroPhaseRumble(low, rate);
        double cross = 0, norm = 0, gain = 0;
        for (uint64_t n = mid; n < mid + count; ++n) {
            cross += yl[2 * n] * low[2 * n];
            norm += low[2 * n] * low[2 * n];
            gain += yl[2 * n] * yl[2 * n];
        }
        EXPECT_NEAR(cross / std::sqrt(norm * gain), 1.0, 1e-6);  // correlation 1: no phase shift
        EXPECT_LT(std::sqrt(gain / norm), 0.9);
        // DC is removed (the middle of the signal, away from the edges where both passes start).
        const auto dc = ZeroPhaseRumble(Signal(kDC, rate, frames), rate);
        EXPECT_LT(std::abs(dc[2 * (frames / 2)]), 1.0);
    }
    RumbleFilter f;
    EXPECT_FALSE(f.prepare(22050));
}

// Gain in decibels of the zero-phase filter at a frequency, measured over the middle half of
// four seconds (away from where either pass starts), and the correlation of output and input
// there (1 when the phase is unchanged).
std::pair<double, double> ZeroPhaseRumbleGain(double rate, double frequency, RumbleFilterType type) {
    const auto frames = static_cast<uint64_t>(4 * rate);
    const auto x = Signal(frequency, rate, frames);
    auto y = ZeroPhaseRumble(x, rate, type);
    double cross = 0, xx = 0, yy = 0;
    for (uint64_t n = frames / 4; n < 3 * frames / 4; ++n) {
        cross += x[2 * n] * y[2 * n];
        xx += x[2 * n] * x[2 * n];
        yy += y[2 * n] * y[2 * n];
    }
    y.resize(2 * (3 * frames / 4));
    return {20 * std::log10(Amplitude(y, frequency, rate, frames / 2)), cross / std::sqrt(xx * yy)};
}

TEST(RumbleFilter, SteepChoiceTakesThirtyDecibelsAtFifteenHertzAndKeepsEverythingAboveThirty) {
    const struct Case {
        double frequency, minimumDb, maximumDb;
    } cases[] = {
        {10, -200, -60}, {15, -200, -30}, {20, -14, -6}, {30, -0.5, 0}, {40, -0.5, 0}, {100, -0.01, 0.01},
        {1000, -0.001, 0.001},
    };
    for (double rate : kRates) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz rate, " << c.frequency << " Hz");
            const auto [db, correlation] = ZeroPhaseRumbleGain(rate, c.frequency, RumbleFilterType::kSteep);
            EXPECT_GE(db, c.minimumDb);
            EXPECT_LE(db, c.maximumDb);
            if (c.frequency >= 20) {
                EXPECT_NEAR(correlation, 1.0, 1e-6);  // no phase shift
            }
        }
        // The standard filter, for comparison, takes far less at 15 Hz.
        EXPECT_GT(ZeroPhaseRumbleGain(rate, 15, RumbleFilterType::kGentle).first, -12);
    }
    RumbleFilter f;
    EXPECT_FALSE(f.prepare(44100, static_cast<RumbleFilterType>(3)));
}

TEST(EqualisationKernels, RefuseRatesAndRegimesOutsideTheirTables) {
    ShelvingEqualiser eq;
    RumbleFilter rumble;
    for (double rate : {0.0, 22050.0, 176400.0, 192000.0}) {
        EXPECT_FALSE(eq.prepare(EqualisationCurve::kA1, rate)) << rate;
        EXPECT_FALSE(rumble.prepare(rate)) << rate;
    }
    for (int regime : {0, 5, -1}) EXPECT_FALSE(eq.prepare(EqualisationCurve::kA1, 44100, regime)) << regime;
    EXPECT_FALSE(eq.prepare(EqualisationCurve::kCount, 44100));
}

TEST(EqualisationKernels, GiveTheSameBitsWholeFrameByFrameAndInUnevenBlocks) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> d(-30000.0, 30000.0);
    std::vector<double> x(2 * 4001);
    for (auto& v : x) v = d(gen);
    for (auto [curve, regime] : {std::pair{EqualisationCurve::kA1, kRegimeBlend},
                                 std::pair{EqualisationCurve::kAntiA1, kRegimeStereo},
                                 std::pair{EqualisationCurve::kTapeD, kRegimeVertical}}) {
        testing::ExpectSameOutputInAnyBlocks(
            [&] {
                ShelvingEqualiser eq;
                eq.prepare(curve, 88200, regime);
                return eq;
            },
            [](ShelvingEqualiser& eq, const double* in, double* out, uint64_t n) { eq.process(in, 2, out, 2, n); }, x,
            2, 2);
    }
    testing::ExpectSameOutputInAnyBlocks(
        [] {
            RumbleFilter f;
            f.prepare(48000);
            return f;
        },
        [](RumbleFilter& f, const double* in, double* out, uint64_t n) { f.process(in, 2, out, 2, n); }, x, 2, 2);

    // The backward pass over blocks taken from the end equals the backward pass over the whole.
    const uint64_t frames = x.size() / 2;
    std::vector<double> whole(x.size()), blocks(x.size());
    RumbleFilter a, b;
    a.prepare(48000);
    b.prepare(48000);
    a.processReverse(x.data(), 2, whole.data(), 2, frames);
    for (uint64_t end = frames; end > 0;) {
        const uint64_t begin = end > 93 ? end - 93 : 0;
        b.processReverse(x.data() + 2 * begin, 2, blocks.data() + 2 * begin, 2, end - begin);
        end = begin;
    }
    EXPECT_EQ(blocks, whole);
}

}  // namespace
}  // namespace phonarium::dsp
