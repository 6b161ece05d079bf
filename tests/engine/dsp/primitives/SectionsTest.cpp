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
#include "engine/dsp/primitives/RunningRms.h"
#include "engine/dsp/primitives/BufferOperations.h"
#include "support/SplitBlockCheck.h"

namespace phonarium::dsp {
namespace {

// Uniform noise in ±30000; each test passes its own seed, so its input is fixed from run to run.
std::vector<double> Noise(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-30000.0, 30000.0);
    std::vector<double> v(n);
    for (auto& x : v) x = d(gen);
    return v;
}

// y[n] = Σ b_k x[n−k] + Σ a_k y[n−k] with arrays, zero history.
std::vector<double> Direct(const std::vector<double>& x, std::vector<double> b, std::vector<double> a) {
    // The reference filter uses a plus sign on feedback, with a[k−1] weighting y[n−k]. Terms
    // reaching before sample 0 are skipped, which acts as zero history.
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
    // The first case checks HighPass(d, p) against b = {d, −d}, a = {p}; the second checks
    // LowPass(d, p) against b = {d, d}, a = {p}.
    for (const auto& tc : cases) {
        const auto expected = Direct(x, tc.b, tc.a);
        FirstOrderSection s(tc.c);
        // ASSERT stops at the first sample that differs, and the streamed output tells which one.
        for (size_t n = 0; n < x.size(); ++n) ASSERT_NEAR(s.processSample(x[n]), expected[n], 1e-7) << n;
        // Reset starts the next pass from zero history.
        s.reset();
        // Only the first ten samples are checked after reset, with the tighter 1e-9 tolerance.
        for (size_t n = 0; n < 10; ++n) EXPECT_NEAR(s.processSample(x[n]), expected[n], 1e-9);
    }
}

TEST(FirstOrderSection, HighPassBlocksDcAndLowPassPassesIt) {
    FirstOrderSection hp(FirstOrderCoefficients::HighPass(0.9633010892879788, 0.9272017776140402));
    FirstOrderSection lp(FirstOrderCoefficients::LowPass(0.06661340372007263, 0.8667884394996352));
    double h = 0, l = 0;
    // Twenty thousand samples of a constant let the transient die away, since 0.927^20000 is far
    // below double precision.
    for (int n = 0; n < 20000; ++n) {
        h = hp.processSample(1000.0);
        l = lp.processSample(1000.0);
    }
    // The high-pass b coefficients sum to zero, so a constant input settles to 0.
    EXPECT_NEAR(h, 0.0, 1e-6);
    // DC gain of LP(d, p) is 2d / (1 − p).
    EXPECT_NEAR(l, 1000.0 * 2 * 0.06661340372007263 / (1 - 0.8667884394996352), 1e-6);
}

TEST(Biquad, FollowsItsDifferenceEquationWithPlusSignFeedback) {
    const auto x = Noise(5000, 2);
    // a1 ≈ 1.9926 and a2 ≈ −0.9926 put the poles close to the unit circle. The tolerance is
    // relative, because the output can grow large.
    const BiquadCoefficients c{6.828590394e-06, 1.3657180788e-05, 6.828590394e-06, 1.99259411862793,
                               -0.992621432989502};
    const auto expected = Direct(x, {c.b0, c.b1, c.b2}, {c.a1, c.a2});
    Biquad s(c);
    for (size_t n = 0; n < x.size(); ++n) ASSERT_NEAR(s.processSample(x[n]), expected[n], 1e-6 * (1 + std::abs(expected[n])));
}

TEST(BiQuadFilter, UnitSectionCopiesForwardsAndReversed) {
    const auto x = Noise(2 * 301, 3);
    for (bool reverse : {false, true}) {
        std::vector<double> y(x.size());
        // Identity coefficients must copy the 301 stereo frames exactly, whichever direction the
        // run takes.
        BiQuadFilter(x.data(), y.data(), 301, 2, reverse, BiquadCoefficients::Identity());
        EXPECT_EQ(y, x);
    }
}

TEST(BiQuadFilter, ReverseRunDecaysTowardsFrameZeroAndForwardPlusReverseIsSymmetric) {
    const uint64_t frames = 401;
    // This gives y[n] = 0.1·x[n] + 0.1·x[n−1] + 0.8·y[n−1], with the a-coefficients added in the
    // same plus-sign form as Direct.
    const BiquadCoefficients lp{0.1, 0.1, 0, 0.8, 0};  // first-order low-pass
    std::vector<double> x(frames * 2, 0.0);
    x[(frames - 1) * 2 + 1] = 1.0;  // impulse in the last frame of channel 1
    std::vector<double> y(x.size());
    BiQuadFilter(x.data(), y.data(), frames, 2, true, lp);
    for (uint64_t f = 0; f < frames; ++f) EXPECT_EQ(y[2 * f], 0.0);  // channel 0 untouched by the impulse
    // Running in reverse, the last frame gives 0.1, the one before it 0.1 + 0.08 = 0.18, and each
    // further frame towards 0 gives 0.8 times the one after.
    EXPECT_DOUBLE_EQ(y[(frames - 1) * 2 + 1], 0.1);
    EXPECT_GT(y[(frames - 2) * 2 + 1], y[(frames - 40) * 2 + 1]);
    EXPECT_GT(y[(frames - 40) * 2 + 1], 0.0);

    // Impulse in the middle, forward then reverse in place: a response symmetric about the impulse.
    std::vector<double> z(frames, 0.0);
    z[frames / 2] = 1.0;
    BiQuadFilter(z.data(), z.data(), frames, 1, false, lp);
    // Forward then reverse is the impulse response convolved with its own time reversal, which is
    // even about the impulse frame.
    BiQuadFilter(z.data(), z.data(), frames, 1, true, lp);
    for (uint64_t k = 1; k < 150; ++k) EXPECT_NEAR(z[frames / 2 - k], z[frames / 2 + k], 1e-15) << k;
}

// The sections and the cascade keep their state from block to block.
TEST(SectionKernels, GiveTheSameBitsWholeFrameByFrameAndInUnevenBlocks) {
    const auto x = Noise(2 * 3001, 5);
    const BiquadCoefficients c{6.828590394e-06, 1.3657180788e-05, 6.828590394e-06, 1.99259411862793, -0.992621432989502};
    // The second cascade stage has arbitrary coefficients, so the test covers state carried across
    // more than one stage.
    const BiquadCoefficients two[2] = {c, {0.5, -0.25, 0.125, 0.3, -0.1}};
    struct Stereo {
        // Every channel owns its section state; a section shared between channels would mix their
        // histories.
        BiquadCascade<2> cascade[2];
        FirstOrderSection first[2];
    };
    // The factory gives each split a fresh pair of sections, so all block patterns start from zero
    // history.
    auto make = [&] {
        Stereo s;
        for (auto& k : s.cascade) k.setCoefficients(two);
        for (auto& k : s.first) k.setCoefficients(FirstOrderCoefficients::HighPass(0.96, 0.92));
        return s;
    };
    // Each output frame holds four samples: cascade outputs at slots 0 and 1, first-order outputs
    // at slots 2 and 3.
    auto run = [](Stereo& s, const double* in, double* out, uint64_t n) {
        for (int ch = 0; ch < 2; ++ch) {
            s.cascade[ch].process(in + ch, 2, out + ch, 4, n);
            s.first[ch].process(in + ch, 2, out + 2 + ch, 4, n);
        }
    };
    testing::ExpectSameOutputInAnyBlocks(make, run, x, 2, 4);

    // A reverse pass over blocks taken from the end is the reverse pass over the whole.
    std::vector<double> whole(3001), blocks(3001);
    Biquad a(c), b(c);
    a.processReverse(x.data(), 2, whole.data(), 1, 3001);
    // Blocks of 77 frames are taken from the end; since 3001 = 38·77 + 75, the final block covers
    // frames 0 to 74.
    for (uint64_t end = 3001; end > 0;) {
        const uint64_t begin = end > 77 ? end - 77 : 0;
        b.processReverse(x.data() + 2 * begin, 2, blocks.data() + begin, 1, end - begin);
        end = begin;
    }
    // The state must carry from each block to the one before it for the bits to match.
    EXPECT_EQ(blocks, whole);
}

// The pair sections run both channels in one register; each lane must give exactly the bits of
// the one-channel section, forwards, backwards and across blocks, whatever the strides.
TEST(SectionPairs, GiveEachChannelTheBitsOfItsOwnSection) {
    const uint64_t frames = 4001;
    auto x = Noise(3 * frames, 9);  // three channels a frame: the pairs read channels 0 and 1
    // A hundred frames of silence in the two read channels exercise the lanes while the input is
    // zero.
    for (uint64_t n = 1000; n < 1100; ++n) x[3 * n] = x[3 * n + 1] = 0;  // silence inside
    const BiquadCoefficients c{6.828590394e-06, 1.3657180788e-05, 6.828590394e-06, 1.99259411862793, -0.992621432989502};
    const BiquadCoefficients three[3] = {c, {0.5, -0.25, 0.125, 0.3, -0.1}, {0.99, -1.98, 0.99, 1.97, -0.9702}};
    const FirstOrderCoefficients f = FirstOrderCoefficients::LowPass(0.004884799552, 0.990230400896);
    for (const bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "backwards" : "forwards");
        // Both buffers start at 7.0, so a slot that one path writes and the other misses shows up
        // as a difference.
        std::vector<double> expected(4 * frames, 7.0), paired(4 * frames, 7.0);
        // One channel at a time: a cascade into channels 0 and 1, the first-order section into 2 and 3.
        for (int ch = 0; ch < 2; ++ch) {
            // Each channel gets a fresh cascade and section, which is the one-channel reference
            // for its lane.
            BiquadCascade<3> cascade(three);
            FirstOrderSection first(f);
            for (uint64_t k = 0; k < frames; ++k) {
                const uint64_t n = reverse ? frames - 1 - k : k;
                expected[4 * n + ch] = cascade.processSample(x[3 * n + ch]);
                expected[4 * n + 2 + ch] = first.processSample(x[3 * n + ch]);
            }
        }
        // Both channels at once, in uneven blocks (taken from the end when running backwards).
        BiquadPairCascade<3> cascade(three);
        FirstOrderPair first(f);
        for (uint64_t done = 0; done < frames;) {
            // Block lengths vary as 97 + done mod 13: first 97, then 103, and so on, clipped to
            // the frames left.
            const uint64_t length = std::min<uint64_t>(97 + done % 13, frames - done);
            // Running backwards, the blocks are cut from the end, and within a block frames are
            // visited from last to first.
            const uint64_t begin = reverse ? frames - done - length : done;
            if (reverse)
                cascade.processReverse(x.data() + 3 * begin, 3, paired.data() + 4 * begin, 4, length);
            else
                cascade.process(x.data() + 3 * begin, 3, paired.data() + 4 * begin, 4, length);
            for (uint64_t k = 0; k < length; ++k) {
                const uint64_t n = reverse ? begin + length - 1 - k : begin + k;
                // LoadPair takes channels 0 and 1 of a three-channel frame, and StorePair writes
                // the two results to slots 2 and 3.
                StorePair(paired.data() + 4 * n + 2, first.processSample(LoadPair(x.data() + 3 * n)));
            }
            done += length;
        }
        // Exact equality is required: the paired lanes must round exactly as the single sections
        // do.
        EXPECT_EQ(paired, expected);
    }
}

TEST(SectionPairs, RunningRmsPairGivesEachChannelItsOwnRunningRms) {
    // A loud passage, then a quiet one, different in each channel; and a track shorter than
    // the window, which holds one window over all of it.
    for (const uint64_t frames : {uint64_t{20000}, uint64_t{500}}) {
        SCOPED_TRACE(frames);
        std::vector<double> x(2 * frames);
        std::mt19937 gen(4);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (uint64_t n = 0; n < frames; ++n) {
            // The left channel is loud for its first half and quiet after; the right is quiet for
            // its first third, then loud. The level changes fall at different frames.
            x[2 * n] = (n < frames / 2 ? 8.0e6 : 1.0) * u(gen);
            x[2 * n + 1] = (n < frames / 3 ? 3.0 : 5.0e5) * u(gen);
        }
        CentredRunningRms left, right;
        CentredRunningRmsPair both;
        left.start(x.data(), 2, frames, 882);
        right.start(x.data() + 1, 2, frames, 882);
        // With 500 frames the track is shorter than the 882-frame window, which the second pass
        // covers.
        both.start(x.data(), 2, frames, 882);
        uint64_t differing = 0;
        for (uint64_t n = 0; n < frames; ++n) {
            const SamplePair r = both.next();
            // Frames where either lane differs from its one-channel running RMS are counted; any
            // mismatch, however small, counts.
            differing += r[0] != left.next() || r[1] != right.next();
        }
        EXPECT_EQ(differing, 0u);
    }
}

// The whole-buffer operations, on the small cases whose results are known exactly.
TEST(BufferOperations, SmallCasesGiveTheirExactResults) {
    using V = std::vector<double>;
    {  // FIR longer than the signal uses only the frames that exist; channels apart.
        const V x{1, 10, 2, 20, 3, 30};
        const double h[5] = {1, 0.5, 0.25, 0.125, 2};
        V y(6, 99.0);
        // Channel 0 gives 1, 2 + 0.5·1 = 2.5 and 3 + 0.5·2 + 0.25·1 = 4.25, and channel 1 is ten
        // times that. Taps beyond the third never meet a frame.
        FiniteImpulseResponse(x.data(), y.data(), 3, 2, h, 5);
        EXPECT_EQ(y, (V{1, 10, 2.5, 25, 4.25, 42.5}));
    }
    {
        V b{0.5, 0.25, -1, 3};
        // Both samples of a frame become left minus right: (0.5, 0.25) gives 0.25, and (−1, 3)
        // gives −4.
        ChannelLeftMinusRight(b.data(), 2, 2);
        EXPECT_EQ(b, (V{0.25, 0.25, -4, -4}));
    }
    {
        V b{-1.5, 2, -0.0, 0};
        Rectifier(b.data(), 2, 2);
        EXPECT_EQ(b, (V{1.5, 2, 0, 0}));
        EXPECT_TRUE(std::signbit(b[2]));  // −0.0 is left as it is
        // A gain of −2 scales every sample, so 1.5 becomes −3 and 2 becomes −4.
        GainAdjust(b.data(), 2, 2, -2);
        EXPECT_EQ(b, (V{-3, -4, 0, 0}));
    }
    {
        const V five{1, 2, 3, 4, 5}, six{1, 2, 3, 4, 5, 6};
        V y(5), z(6);
        // Every second frame is kept, and frames past the kept count are zeroed: five frames give
        // two (1 and 3), six give three (1, 3 and 5).
        ShrinkTrack(five.data(), y.data(), 5, 1, 2);
        ShrinkTrack(six.data(), z.data(), 6, 1, 2);
        EXPECT_EQ(y, (V{1, 3, 0, 0, 0}));
        EXPECT_EQ(z, (V{1, 3, 5, 0, 0, 0}));
    }
    {
        const V four{0, 4, 8, 12}, three{0, 4, 8};
        V y(12), z(10);
        // Linear interpolation by a factor of 4 between inputs: 0..12 in four values yields 0 to
        // 11.
        StretchTrack(four.data(), y.data(), 12, 1, 4);
        // With three inputs, frames past the last one hold its value, so frames 8 and 9 are both
        // 8.
        StretchTrack(three.data(), z.data(), 10, 1, 4);
        EXPECT_EQ(y, (V{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
        EXPECT_EQ(z, (V{0, 1, 2, 3, 4, 5, 6, 7, 8, 8}));
        V c(4);
        CopyBuffer(four.data(), c.data(), 2, 2);
        EXPECT_EQ(c, four);
    }
}

TEST(AllPassSection, FollowsItsDifferenceEquationWithUnitMagnitude) {
    const AllPassCoefficients c{-1.69356685937556, 0.697873257387445, 1.0};
    const auto x = Noise(4000, 4);
    // The numerator mirrors the denominator, a2 + a1·z⁻¹ + z⁻², and the feedback is −a1 and −a2 in
    // Direct's plus-sign form, which gives unit magnitude.
    const auto expected = Direct(x, {c.a2, c.a1, 1.0}, {-c.a1, -c.a2});
    AllPassSection s(c);
    for (size_t n = 0; n < x.size(); ++n) ASSERT_NEAR(s.processSample(x[n]), expected[n], 1e-6 * (1 + std::abs(expected[n])));

    // A tone keeps its amplitude and turns by the analytic phase.
    for (double f : {100.0, 1000.0, 8000.0}) {
        const double rate = 44100;
        AllPassSection t(c);
        double si = 0, co = 0;
        // Twenty thousand samples settle the section before one second at 44100 Hz is measured.
        const int settle = 20000, n = 44100;
        for (int k = 0; k < settle + n; ++k) {
            const double w = 2 * std::numbers::pi * f * k / rate;
            const double y = t.processSample(std::sin(w));
            if (k >= settle) {
                si += y * std::sin(w);
                co += y * std::cos(w);
            }
        }
        const double amplitude = 2 * std::hypot(si, co) / n;
        // For an output sin(w + φ), the sin sum tends to (n/2)·cos φ and the cos sum to (n/2)·sin
        // φ, so atan2(co, si) gives φ.
        const double phase = std::atan2(co, si);
        EXPECT_NEAR(amplitude, 1.0, 2e-3) << f;
        const double expectedPhase = std::remainder(c.Phase(f, rate), 2 * std::numbers::pi);
        // Both the expected phase and the difference are wrapped into (−π, π], so a full turn of
        // 2π does not count as error.
        EXPECT_NEAR(std::remainder(phase - expectedPhase, 2 * std::numbers::pi), 0.0, 5e-3) << f;
    }
}

TEST(AllPassSection, SilentSectionGivesZeroAndPhaseFallsToMinusTwoPi) {
    AllPassSection s(AllPassCoefficients::Silent());
    for (double x : {1.0, -5.0, 3e4}) EXPECT_EQ(s.processSample(x), 0.0);
    const AllPassCoefficients c = AllPassCoefficients::FromPoles(0.9, 0.3);
    EXPECT_NEAR(c.Phase(0, 48000), 0.0, 1e-12);
    // The phase is just below 0 at DC and approaches −2π at Nyquist.
    EXPECT_NEAR(c.Phase(23999.999, 48000), -2 * std::numbers::pi, 1e-6);
    double previous = 0;
    // Frequencies step by ×1.1 from 10 Hz, and each phase must lie strictly below the one before.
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
    // The pair index numbers 48000 and 88200 as 0 and 1; 176400 gives −1, as the unknown rates
    // above do.
    EXPECT_EQ(ProcessingRatePairIndex(48000), 0);
    EXPECT_EQ(ProcessingRatePairIndex(88200), 1);
    EXPECT_EQ(ProcessingRatePairIndex(176400), -1);
}

}  // namespace
}  // namespace phonarium::dsp
