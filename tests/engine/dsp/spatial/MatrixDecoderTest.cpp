// The phase-difference network and the matrix decoders as kernels over plain buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "SpatialTestSupport.h"
#include "engine/dsp/spatial/MatrixDecoder.h"

namespace phonarium::dsp {
namespace {

using test::kRates;
using test::MeasureTone;
using test::Noise;
using test::PhaseDifferenceDegrees;
using test::StereoTone;

// Wraps UhjRegimeAt for regimes the tests expect to exist. An unknown regime and rate pair fails
// the current test through EXPECT_TRUE, but the regime is still returned so the caller keeps
// running.
UhjRegime Regime(int regime, double rate) {
    bool known = false;
    const UhjRegime r = UhjRegimeAt(regime, rate, known);
    EXPECT_TRUE(known);
    return r;
}

// Runs one matrix row over interleaved stereo `src` and returns its interleaved output: two
// channels for the Brevikant rows, six for the rest. `rateIndex` picks the phase-splitter row, so
// it must be the index of the rate the signal was made at. The default regime serves rows that
// ignore it.
std::vector<double> Decode(const std::vector<double>& src, MatrixRow row, int rateIndex, const UhjRegime& uhj = {}) {
    const uint32_t frames = static_cast<uint32_t>(src.size() / 2);
    const bool two = row == MatrixRow::BrevikantLoudspeakers || row == MatrixRow::BrevikantHeadphones;
    // Starting at 9.0 instead of zero means any sample the kernel leaves unwritten shows up as a
    // mismatch rather than passing as silence.
    std::vector<double> out(frames * (two ? 2 : 6), 9.0);
    test::RunMatrix(src.data(), out.data(), frames, row, kPhaseSplitter[rateIndex], uhj);
    return out;
}

// Leading minus reference phase in degrees, from the tabulated sections.
double TabulatedDifference(int r, double f) {
    const auto& c = kPhaseSplitter[r];
    // Computed from the sections' own phase responses at f, with no signal run, so it is the exact
    // reference for the tones measured in the next test.
    return PhaseDifferenceDegrees(c.leading.Phase(f, kRates[r]), c.reference.Phase(f, kRates[r]));
}

TEST(PhaseSplitter, LeadingSectionIsNinetyDegreesAheadFrom150HzTo10kHzAtEveryRate) {
    // The tabulated rows stay within about ±10 degrees (their peak near 320 Hz reaches 103.1);
    // the 88200 Hz leading section is our minimax design and stays within ±8.
    const double tolerance[4] = {13.5, 13.5, 8.0, 13.5};
    // For each rate, the lowest and highest difference over 2001 log-spaced points must lie within
    // 90 ± that rate's tolerance. i = 0 gives 150 Hz, i = 1000 gives about 1224.7 Hz (the
    // geometric mean) and i = 2000 gives 10000 Hz.
    for (int r = 0; r < 4; ++r) {
        double lo = 180, hi = -180;
        for (int i = 0; i <= 2000; ++i) {
            const double f = 150.0 * std::pow(10000.0 / 150.0, i / 2000.0);
            const double d = TabulatedDifference(r, f);
            lo = std::min(lo, d);
            hi = std::max(hi, d);
        }
        EXPECT_GE(lo, 90 - tolerance[r]) << kRates[r];
        EXPECT_LE(hi, 90 + tolerance[r]) << kRates[r];
        // Below the band and towards Nyquist the difference falls away.
        EXPECT_LT(TabulatedDifference(r, 10.0), 45.0) << kRates[r];
    }
    // The 88200 Hz design sits within ±10 degrees with margin on both sides: 82.3 .. 97.7.
    double lo = 180, hi = -180;
    // The same sweep at twice the density on the 88200 Hz row, so the extremes found land within
    // 0.05 degrees of the quoted bounds.
    for (int i = 0; i <= 4000; ++i) {
        const double d = TabulatedDifference(2, 150.0 * std::pow(10000.0 / 150.0, i / 4000.0));
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    EXPECT_NEAR(lo, 82.34, 0.05);
    EXPECT_NEAR(hi, 97.66, 0.05);
    // Its poles are real, inside the unit circle, at the break frequencies of the design.
    const auto& lead = kPhaseSplitter[2].leading;
    // Poles of z² + a1·z + a2 by the quadratic formula. The square root is real only while a1² ≥
    // 4·a2, which the real-pole check depends on.
    const double disc = std::sqrt(lead.a1 * lead.a1 - 4 * lead.a2);
    for (auto [pole, breakHz] : {std::pair{(-lead.a1 + disc) / 2, 554.24}, std::pair{(-lead.a1 - disc) / 2, 12330.0}}) {
        EXPECT_LT(std::abs(pole), 1.0);
        // Maps each pole p back to the frequency f with tan(π·f/88200) = (1 − p)/(1 + p), the
        // prewarped bilinear relation. It then expects the quoted break frequency within 0.01 Hz.
        EXPECT_NEAR(88200 / std::numbers::pi * std::atan((1 - pole) / (1 + pole)), breakHz, 0.01);
    }
}

TEST(PhaseSplitter, BrevikantLoudspeakersMakesAQuadraturePairOfEqualLevelFromMono) {
    for (int r = 0; r < 4; ++r) {
        const double rate = kRates[r];
        // Half a second of tone. MeasureTone reads only the second half (start frames/2, length
        // frames/2), which leaves out the all-pass start-up transient.
        const uint32_t frames = static_cast<uint32_t>(rate / 2);
        for (double f : {150.0, 400.0, 1000.0, 3000.0, 10000.0}) {
            const auto src = StereoTone(frames, rate, f, 1000, 1000);
            const auto out = Decode(src, MatrixRow::BrevikantLoudspeakers, r);
            const auto ref = MeasureTone(out, 2, 0, frames / 2, frames / 2, f, rate);
            const auto lead = MeasureTone(out, 2, 1, frames / 2, frames / 2, f, rate);
            EXPECT_NEAR(ref.amplitude, 1000, 1.0) << rate << " " << f;
            EXPECT_NEAR(lead.amplitude, 1000, 1.0) << rate << " " << f;
            const double d = PhaseDifferenceDegrees(lead.phase, ref.phase);
            // Same per-rate tolerance as the sweep test: 8 degrees for index 2, 13.5 degrees for
            // the others.
            EXPECT_NEAR(d, 90.0, r == 2 ? 8.0 : 13.5) << rate << " " << f;
            // Ties the running kernel to the tabulated coefficients: the measured difference must
            // match the analytic one to 0.05 degrees.
            EXPECT_NEAR(d, TabulatedDifference(r, f), 0.05) << rate << " " << f;
        }
        // Brevikant Headphones: the leading channel at 0.66 of the loudspeaker row's.
        const auto src = Noise(2000, 2, 80 + r);
        const auto loud = Decode(src, MatrixRow::BrevikantLoudspeakers, r);
        const auto phones = Decode(src, MatrixRow::BrevikantHeadphones, r);
        for (uint32_t n = 0; n < 2000; ++n) {
            // The reference channel must match bit for bit and only the leading channel is scaled,
            // so the headphone row differs by that one gain.
            ASSERT_EQ(phones[2 * n], loud[2 * n]);
            ASSERT_NEAR(phones[2 * n + 1], 0.66 * loud[2 * n + 1], 1e-9);
        }
    }
}

TEST(MatrixDecodeFilter, QsSqAndMatrixHOnMonoInput) {
    for (int r = 0; r < 4; ++r) {
        auto mono = Noise(3000, 2, 90 + r);
        // Copies left into right so that L = R. Every row's output can then be written in terms of
        // the two splitter outputs of one channel.
        for (uint32_t n = 0; n < 3000; ++n) mono[2 * n + 1] = mono[2 * n];
        // With L = R the Brevikant outputs are the reference and leading outputs of L.
        const auto split = Decode(mono, MatrixRow::BrevikantLoudspeakers, r);
        const auto qs = Decode(mono, MatrixRow::QS, r);
        const auto sq = Decode(mono, MatrixRow::SQ, r);
        const auto mh = Decode(mono, MatrixRow::MatrixH, r);
        for (uint32_t n = 0; n < 3000; ++n) {
            // All three quadraphonic rows are checked against combinations of a0 (reference) and
            // a90 (leading). The 1e-8 tolerance allows for the kernels adding terms in a different
            // order.
            const double a0 = split[2 * n], a90 = split[2 * n + 1];
            const double* q = &qs[6 * n];
            ASSERT_NEAR(q[0], 1.3 * a0, 1e-8);
            ASSERT_EQ(q[0], q[1]);
            ASSERT_NEAR(q[4], -0.54 * a90, 1e-8);
            ASSERT_NEAR(q[5], 0.54 * a90, 1e-8);
            const double* s = &sq[6 * n];
            ASSERT_NEAR(s[0], a0, 1e-8);
            ASSERT_NEAR(s[1], a0, 1e-8);
            ASSERT_NEAR(s[4], -0.3 * a0 + 0.3 * a90, 1e-8);
            ASSERT_NEAR(s[5], 0.3 * a0 - 0.3 * a90, 1e-8);
            const double* h = &mh[6 * n];
            // For Matrix H, a blend of leading and reference is mixed with the reference at
            // 0.92/0.38 for the left front and 0.38/0.92 for the right front.
            const double rotated = 0.848 * a90 + 0.58 * a0;
            ASSERT_NEAR(h[0], 0.92 * a0 + 0.38 * rotated, 1e-8);
            ASSERT_NEAR(h[1], 0.38 * a0 + 0.92 * rotated, 1e-8);
            ASSERT_NEAR(h[4], -0.54 * a90, 1e-8);
            // Centre and LFE (channels 2 and 3) must be exact zeros in all three rows.
            for (const auto* frame : {q, s, h}) {
                ASSERT_EQ(frame[2], 0.0);
                ASSERT_EQ(frame[3], 0.0);
            }
        }
    }
}

TEST(MatrixDecodeFilter, UhjRegimeOneDelaysTheBackChannels) {
    const uint32_t delays[4] = {529, 576, 1058, 1152};
    for (int r = 0; r < 4; ++r) {
        const UhjRegime one = Regime(1, kRates[r]), three = Regime(3, kRates[r]);
        ASSERT_EQ(one.rearDelay, delays[r]);
        ASSERT_EQ(three.rearDelay, 0u);
        // Regimes 1 and 3 share their gains: the fronts agree and 1's back is 3's, `delay` later.
        const uint32_t frames = 4000, d = one.rearDelay;
        const auto src = Noise(frames, 2, 100 + r);
        const auto delayed = Decode(src, MatrixRow::UHJ, r, one);
        const auto direct = Decode(src, MatrixRow::UHJ, r, three);
        for (uint32_t n = 0; n < frames; ++n) {
            for (int ch : {0, 1, 2, 3}) ASSERT_EQ(delayed[6 * n + ch], direct[6 * n + ch]);
            for (int ch : {4, 5}) {
                // The back channels hold exact zeros for the first d frames. After that each one
                // equals regime 3's sample from d frames earlier, so the delay is a pure frame
                // shift with no gain change.
                if (n < d)
                    ASSERT_EQ(delayed[6 * n + ch], 0.0) << n;
                else
                    ASSERT_EQ(delayed[6 * n + ch], direct[6 * (n - d) + ch]) << n;
            }
        }
    }
    // A buffer shorter than the delay: every back channel silent, nothing written past the end.
    const auto shortSrc = Noise(100, 2, 110);
    // Six spare samples at 9.0 past the 100 frames catch any write beyond `frames`. With 100
    // frames, fewer than the 529-frame delay at this rate, every back sample comes from the empty
    // delay line.
    std::vector<double> out(100 * 6 + 6, 9.0);
    test::RunMatrix(shortSrc.data(), out.data(), 100, MatrixRow::UHJ, kPhaseSplitter[0], Regime(1, 44100));
    for (uint32_t n = 0; n < 100; ++n) {
        ASSERT_EQ(out[6 * n + 4], 0.0);
        ASSERT_EQ(out[6 * n + 5], 0.0);
    }
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[600 + i], 9.0);
}

TEST(MatrixDecodeFilter, UhjMatrixOfTheRegimeGains) {
    const auto src = Noise(500, 2, 120);
    for (int regime : {2, 3, 4, 5}) {
        const UhjRegime g = Regime(regime, 48000);
        const auto out = Decode(src, MatrixRow::UHJ, 1, g);
        // A = L + R and B = L − R through the splitter; rebuild W, X, Y from the Brevikant row,
        // which splits (L + R)/2, once on L + R and once on L − R.
        std::vector<double> sum(src.size()), diff(src.size());
        for (size_t n = 0; n < 500; ++n) {
            // Both channels of `sum` carry L + R and both channels of `diff` carry L − R. With
            // equal channels the Brevikant row returns the reference and leading outputs of that
            // one signal, which become a and b.
            sum[2 * n] = sum[2 * n + 1] = 2 * (src[2 * n] + src[2 * n + 1]) / 2;
            diff[2 * n] = diff[2 * n + 1] = (src[2 * n] - src[2 * n + 1]);
        }
        const auto a = Decode(sum, MatrixRow::BrevikantLoudspeakers, 1);
        const auto b = Decode(diff, MatrixRow::BrevikantLoudspeakers, 1);
        for (size_t n = 0; n < 500; ++n) {
            // W, X and Y are rebuilt from the reference parts (index 2n) and leading parts (index
            // 2n+1) of a and b. The four used output channels must equal these mixed with the
            // regime's front and rear gains.
            const double w = 0.982 * a[2 * n] + 0.164 * b[2 * n + 1];
            const double x = 0.419 * a[2 * n] - 0.828 * b[2 * n + 1];
            const double y = 0.762 * b[2 * n] + 0.385 * a[2 * n + 1];
            ASSERT_NEAR(out[6 * n], g.frontW * w + g.frontXY * (x + y), 1e-7);
            ASSERT_NEAR(out[6 * n + 1], g.frontW * w + g.frontXY * (x - y), 1e-7);
            ASSERT_NEAR(out[6 * n + 4], g.rearW * w - g.rearXY * x + g.rearXY * y, 1e-7);
            ASSERT_NEAR(out[6 * n + 5], g.rearW * w - g.rearXY * x - g.rearXY * y, 1e-7);
        }
    }
    // Starting at true shows that UhjRegimeAt clears the flag itself. Regimes 0, 6 and −1 come
    // back with zero delay and zero front gain.
    bool known = true;
    for (int bad : {0, 6, -1}) {
        const UhjRegime g = UhjRegimeAt(bad, 48000, known);
        EXPECT_FALSE(known);
        EXPECT_EQ(g.rearDelay, 0u);
        EXPECT_EQ(g.frontW, 0.0);
    }
}

TEST(MatrixDecodeFilter, SilenceAndSilentCoefficientsGiveZero) {
    // Two cases for each row: silent input through the tabulated coefficients, and noise through
    // Silent() sections. Both must give exact zeros.
    const std::vector<double> silence(1000 * 2, 0.0);
    const auto noise = Noise(1000, 2, 130);
    const PhaseSplitterCoefficients silent{AllPassCoefficients::Silent(), AllPassCoefficients::Silent()};
    for (auto row : {MatrixRow::BrevikantLoudspeakers, MatrixRow::BrevikantHeadphones, MatrixRow::QS, MatrixRow::SQ,
                     MatrixRow::MatrixH, MatrixRow::UHJ}) {
        const auto out = Decode(silence, row, 3, Regime(1, 96000));
        for (double v : out) ASSERT_EQ(v, 0.0);
        // Sized from `out`, so it holds two or six channels depending on the row. It is filled
        // with 9.0 so that any sample the kernel skips fails the check.
        std::vector<double> zeroed(out.size(), 9.0);
        test::RunMatrix(noise.data(), zeroed.data(), 1000, row, silent, Regime(1, 96000));
        for (double v : zeroed) ASSERT_EQ(v, 0.0);
    }
}

}  // namespace
}  // namespace phonarium::dsp
