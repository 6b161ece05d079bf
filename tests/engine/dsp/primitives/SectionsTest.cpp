// The filter sections shared by the treatments, against naive difference equations.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "engine/dsp/primitives/AllPassSection.h"
#include "engine/dsp/primitives/Biquad.h"
#include "engine/dsp/primitives/FirstOrderSection.h"
#include "engine/dsp/primitives/ProcessingRate.h"
#include "engine/dsp/primitives/Progress.h"

namespace phonarium::dsp {
namespace {

std::vector<double> Noise(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-30000.0, 30000.0);
    std::vector<double> v(n);
    for (auto& x : v) x = d(gen);
    return v;
}

// y[n] = Σ b_k x[n−k] + Σ a_k y[n−k] with arrays, zero history.
std::vector<double> Direct(const std::vector<double>& x, std::vector<double> b, std::vector<double> a) {
    std::vector<double> y(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        double s = 0;
        for (size_t k = 0; k < b.size(); ++k)
            if (n >= k) s += b[k] * x[n - k];
        for (size_t k = 1; k <= a.size(); ++k)
            if (n >= k) s += a[k - 1] * y[n - k];
        y[n] = s;
    }
    return y;
}

TEST(FirstOrderSection, HighPassAndLowPassShapesFollowTheirDifferenceEquations) {
    const auto x = Noise(5000, 1);
    struct Case {
        FirstOrderCoefficients c;
        std::vector<double> b, a;
    } cases[] = {
        {FirstOrderCoefficients::HighPass(0.9633010892879788, 0.9272017776140402),
         {0.9633010892879788, -0.9633010892879788},
         {0.9272017776140402}},
        {FirstOrderCoefficients::LowPass(0.06661340372007263, 0.8667884394996352),
         {0.06661340372007263, 0.06661340372007263},
         {0.8667884394996352}},
    };
    for (const auto& tc : cases) {
        const auto expected = Direct(x, tc.b, tc.a);
        FirstOrderSection s(tc.c);
        for (size_t n = 0; n < x.size(); ++n) ASSERT_NEAR(s.Process(x[n]), expected[n], 1e-7) << n;
        // Reset starts the next pass from zero history.
        s.Reset();
        for (size_t n = 0; n < 10; ++n) EXPECT_NEAR(s.Process(x[n]), expected[n], 1e-9);
    }
}

TEST(FirstOrderSection, HighPassBlocksDcAndLowPassPassesIt) {
    FirstOrderSection hp(FirstOrderCoefficients::HighPass(0.9633010892879788, 0.9272017776140402));
    FirstOrderSection lp(FirstOrderCoefficients::LowPass(0.06661340372007263, 0.8667884394996352));
    double h = 0, l = 0;
    for (int n = 0; n < 20000; ++n) {
        h = hp.Process(1000.0);
        l = lp.Process(1000.0);
    }
    EXPECT_NEAR(h, 0.0, 1e-6);
    // DC gain of LP(d, p) is 2d / (1 − p).
    EXPECT_NEAR(l, 1000.0 * 2 * 0.06661340372007263 / (1 - 0.8667884394996352), 1e-6);
}

TEST(Biquad, FollowsItsDifferenceEquationWithPlusSignFeedback) {
    const auto x = Noise(5000, 2);
    const BiquadCoefficients c{6.828590394e-06, 1.3657180788e-05, 6.828590394e-06, 1.99259411862793,
                               -0.992621432989502};
    const auto expected = Direct(x, {c.b0, c.b1, c.b2}, {c.a1, c.a2});
    Biquad s(c);
    for (size_t n = 0; n < x.size(); ++n) ASSERT_NEAR(s.Process(x[n]), expected[n], 1e-6 * (1 + std::abs(expected[n])));
}

TEST(BiquadFilterBuffer, UnitSectionCopiesForwardsAndReversed) {
    const auto x = Noise(2 * 301, 3);
    for (bool reverse : {false, true}) {
        std::vector<double> y(x.size());
        ProgressTicker t(1000, 0, {});
        BiquadFilterBuffer(x.data(), y.data(), 301, 2, reverse, {1, 0, 0, 0, 0}, t);
        EXPECT_EQ(y, x);
    }
}

TEST(BiquadFilterBuffer, ReverseRunDecaysTowardsFrameZeroAndForwardPlusReverseIsSymmetric) {
    const uint64_t frames = 401;
    const BiquadCoefficients lp{0.1, 0.1, 0, 0.8, 0};  // first-order low-pass
    std::vector<double> x(frames * 2, 0.0);
    x[(frames - 1) * 2 + 1] = 1.0;  // impulse in the last frame of channel 1
    std::vector<double> y(x.size());
    ProgressTicker t(1 << 30, 0, {});
    BiquadFilterBuffer(x.data(), y.data(), frames, 2, true, lp, t);
    for (uint64_t f = 0; f < frames; ++f) EXPECT_EQ(y[2 * f], 0.0);  // channel 0 untouched by the impulse
    EXPECT_DOUBLE_EQ(y[(frames - 1) * 2 + 1], 0.1);
    EXPECT_GT(y[(frames - 2) * 2 + 1], y[(frames - 40) * 2 + 1]);
    EXPECT_GT(y[(frames - 40) * 2 + 1], 0.0);

    // Impulse in the middle, forward then reverse in place: a response symmetric about the impulse.
    std::vector<double> z(frames, 0.0);
    z[frames / 2] = 1.0;
    BiquadFilterBuffer(z.data(), z.data(), frames, 1, false, lp, t);
    BiquadFilterBuffer(z.data(), z.data(), frames, 1, true, lp, t);
    for (uint64_t k = 1; k < 150; ++k) EXPECT_NEAR(z[frames / 2 - k], z[frames / 2 + k], 1e-15) << k;
}

TEST(BiquadFilterBuffer, ProgressIntervalOfOneChannelTicksOncePerChannel) {
    std::vector<double> x(2 * 50, 1.0), y(x.size());
    std::vector<uint32_t> counts;
    ProgressSink sink = [&](uint32_t c) { counts.push_back(c); };
    ProgressTicker t(50, 7, sink);
    BiquadFilterBuffer(x.data(), y.data(), 50, 2, false, {1, 0, 0, 0, 0}, t);
    EXPECT_EQ(counts, (std::vector<uint32_t>{8, 9}));
}

TEST(AllPassSection, FollowsItsDifferenceEquationWithUnitMagnitude) {
    const AllPassCoefficients c{-1.69356685937556, 0.697873257387445, 1.0};
    const auto x = Noise(4000, 4);
    const auto expected = Direct(x, {c.a2, c.a1, 1.0}, {-c.a1, -c.a2});
    AllPassSection s(c);
    for (size_t n = 0; n < x.size(); ++n) ASSERT_NEAR(s.Process(x[n]), expected[n], 1e-6 * (1 + std::abs(expected[n])));

    // A tone keeps its amplitude and turns by the analytic phase.
    for (double f : {100.0, 1000.0, 8000.0}) {
        const double rate = 44100;
        AllPassSection t(c);
        double si = 0, co = 0;
        const int settle = 20000, n = 44100;
        for (int k = 0; k < settle + n; ++k) {
            const double w = 2 * std::numbers::pi * f * k / rate;
            const double y = t.Process(std::sin(w));
            if (k >= settle) {
                si += y * std::sin(w);
                co += y * std::cos(w);
            }
        }
        const double amplitude = 2 * std::hypot(si, co) / n;
        const double phase = std::atan2(co, si);
        EXPECT_NEAR(amplitude, 1.0, 2e-3) << f;
        const double expectedPhase = std::remainder(c.Phase(f, rate), 2 * std::numbers::pi);
        EXPECT_NEAR(std::remainder(phase - expectedPhase, 2 * std::numbers::pi), 0.0, 5e-3) << f;
    }
}

TEST(AllPassSection, SilentSectionGivesZeroAndPhaseFallsToMinusTwoPi) {
    AllPassSection s(AllPassCoefficients::Silent());
    for (double x : {1.0, -5.0, 3e4}) EXPECT_EQ(s.Process(x), 0.0);
    const AllPassCoefficients c = AllPassCoefficients::FromPoles(0.9, 0.3);
    EXPECT_NEAR(c.Phase(0, 48000), 0.0, 1e-12);
    EXPECT_NEAR(c.Phase(23999.999, 48000), -2 * std::numbers::pi, 1e-6);
    double previous = 0;
    for (double f = 10; f < 24000; f *= 1.1) {
        const double p = c.Phase(f, 48000);
        EXPECT_LT(p, previous);
        previous = p;
    }
}

TEST(ProcessingRate, IndexesTheFourRatesAndTheirPairs) {
    EXPECT_EQ(ProcessingRateIndex(44100), 0);
    EXPECT_EQ(ProcessingRateIndex(48000), 1);
    EXPECT_EQ(ProcessingRateIndex(88200), 2);
    EXPECT_EQ(ProcessingRateIndex(96000), 3);
    EXPECT_EQ(ProcessingRateIndex(192000), -1);
    EXPECT_EQ(ProcessingRateIndex(0), -1);
    EXPECT_EQ(ProcessingRatePairIndex(48000), 0);
    EXPECT_EQ(ProcessingRatePairIndex(88200), 1);
    EXPECT_EQ(ProcessingRatePairIndex(176400), -1);
}

}  // namespace
}  // namespace phonarium::dsp
