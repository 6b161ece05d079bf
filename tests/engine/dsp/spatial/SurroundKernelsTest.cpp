// The Solvane up-mix as a kernel over plain buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "SpatialTestSupport.h"
#include "engine/dsp/spatial/SolvaneSurround.h"

namespace phonarium::dsp {
namespace {

using test::kRates;
using test::Noise;

// Pins the coefficient as a function of the correlation input: 0.35 up to 3, 1.0 from 6 on, and a
// straight line between. So 4.5 gives 0.35 + 0.65 × 1.5/3 = 0.675, and 5 gives 0.35 + 0.65 × 2/3.
// NaN and large negative inputs both land on the 0.35 floor.
TEST(SolvaneSurround, CoefficientFollowsTheCorrelation) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double ccc, g;
    } cases[] = {{-40, 0.35}, {0, 0.35}, {3, 0.35}, {4.5, 0.675}, {5, 0.35 + 0.65 * 2 / 3},
                 {6, 1.0},    {40, 1.0}, {nan, 0.35}};
    // Streaming the input makes a failing row name the correlation it was given.
    for (const auto& c : cases) EXPECT_NEAR(SolvaneSurroundCoefficient(c.ccc), c.g, 1e-12) << c.ccc;
}

// Both arrays are indexed by the same position in kRates as the call, so each entry is the whole
// number of frames the delay helper must return for that rate. At 48000 Hz both delays are exact:
// 0.012 × 48000 = 576 and 0.02 × 48000 = 960.
TEST(SolvaneSurround, DelaysOfTwelveAndTwentyMilliseconds) {
    const uint32_t twelve[4] = {529, 576, 1058, 1152}, twenty[4] = {882, 960, 1764, 1920};
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(SolvaneSurroundDelay(0.012, kRates[r]), twelve[r]);
        EXPECT_EQ(SolvaneSurroundDelay(0.02, kRates[r]), twenty[r]);
    }
}

// The six channels written out with arrays.
std::vector<double> NaiveSix(const std::vector<double>& src, const SolvaneCoefficients& c, const SolvaneMix& mix) {
    // The source is interleaved stereo, so frames is half its length.
    const size_t frames = src.size() / 2;
    // Only s starts zero-filled, because its loop skips the first d frames; the other buffers are
    // written on every frame.
    std::vector<double> m(frames), h(frames), lfe(frames), s(frames, 0.0), out(frames * 6);
    // The centre and LFE paths both run on the mid signal, the plain average of left and right.
    for (size_t n = 0; n < frames; ++n) m[n] = 0.5 * (src[2 * n] + src[2 * n + 1]);
    for (size_t n = 0; n < frames; ++n) {
        // First-order recursion on the difference of successive mid samples, ha·(m[n] − m[n−1]) +
        // hc·h[n−1]. At the first frame the missing history counts as zero, so the reference
        // starts from a silent state.
        h[n] = c.ha * m[n] + (n ? c.hc * h[n - 1] - c.ha * m[n - 1] : 0.0);
        // Second-order recursion whose feedback terms a1 and a2 are added, not subtracted, and
        // whose m[n−2] tap reuses b0. Each term joins only once its history exists.
        lfe[n] = c.b0 * m[n] + (n ? c.b1 * m[n - 1] + c.a1 * lfe[n - 1] : 0.0) +
                 (n > 1 ? c.b0 * m[n - 2] + c.a2 * lfe[n - 2] : 0.0);
    }
    const size_t d = mix.surroundDelay;
    // Starting at the delay leaves s[0..d−1] at the zero they were built with.
    for (size_t n = d; n < frames; ++n) {
        // The side signal is half the left−right difference, read d frames back; x1 is the side
        // one frame before that, zero at the first delayed frame.
        const double x = 0.5 * (src[2 * (n - d)] - src[2 * (n - d) + 1]);
        const double x1 = n > d ? 0.5 * (src[2 * (n - d - 1)] - src[2 * (n - d - 1) + 1]) : 0.0;
        // First-order recursion on the sum of two neighbouring side samples. Identical left and
        // right make x and x1 zero, so the surround stays silent for mono input.
        s[n] = c.d * (x + x1) + (n > d ? c.p * s[n - 1] : 0.0);
    }
    // Output is interleaved six per frame: front left and right, centre, LFE, surround, then the
    // surround again times rightSurroundSign.
    for (size_t n = 0; n < frames; ++n) {
        out[6 * n] = mix.frontGain * src[2 * n];
        out[6 * n + 1] = mix.frontGain * src[2 * n + 1];
        out[6 * n + 2] = mix.centreGain * h[n];
        out[6 * n + 3] = mix.lfeGain * lfe[n];
        out[6 * n + 4] = mix.surroundGain * s[n];
        out[6 * n + 5] = mix.rightSurroundSign * mix.surroundGain * s[n];
    }
    return out;
}

TEST(SolvaneSurroundFilter, MatchesNaiveReferenceAndFoldsDownForHeadphones) {
    for (int r = 0; r < 4; ++r) {
        // r / 2 picks the set, so rates 0 and 1 share coefficient set 0 and rates 2 and 3 share
        // set 1.
        const auto& c = kSolvaneCoefficients[r / 2];
        const uint32_t frames = 4000;
        const auto src = Noise(frames, 2, 50 + r);
        SolvaneMix mix;
        mix.surroundGain = 0.675;
        mix.surroundDelay = SolvaneSurroundDelay(0.012, kRates[r]);
        std::vector<double> six(frames * 6);
        test::RunSolvane(src.data(), six.data(), frames, 6, c, mix);
        const auto expected = NaiveSix(src, c, mix);
        // The 1e-7 tolerance allows for rounding differences between the kernel and this plain
        // reference.
        for (size_t i = 0; i < six.size(); ++i) ASSERT_NEAR(six[i], expected[i], 1e-7) << r << " " << i;

        // Headphones: front gain 0.795, −3 dB fold-down of front + centre + LFE + surround.
        SolvaneMix phones;
        phones.frontGain = 0.795;
        phones.surroundDelay = mix.surroundDelay;
        // The six-channel reference built with the headphone mix supplies each part of the
        // expected fold-down.
        const auto parts = NaiveSix(src, c, phones);
        std::vector<double> two(frames * 2);
        test::RunSolvane(src.data(), two.data(), frames, 2, c, phones);
        for (uint32_t n = 0; n < frames; ++n) {
            const double* p = &parts[6 * n];
            // Left folds front left, centre, LFE and channel 4. Right takes front right and
            // channel 5, so the sign applied to the right surround carries into the fold-down.
            ASSERT_NEAR(two[2 * n], kSolvaneFoldDownGain * (p[0] + p[2] + p[3] + p[4]), 1e-7);
            ASSERT_NEAR(two[2 * n + 1], kSolvaneFoldDownGain * (p[1] + p[2] + p[3] + p[5]), 1e-7);
        }
    }
}

TEST(SolvaneSurroundFilter, SurroundStartsAfterTheDelayAndIsSilentForMono) {
    const double rate = 48000;
    for (double seconds : {0.012, 0.02}) {
        const uint32_t delay = SolvaneSurroundDelay(seconds, rate);  // 576 and 960
        const uint32_t frames = 3000;
        const auto src = Noise(frames, 2, 60);
        SolvaneMix mix;
        mix.surroundDelay = delay;
        std::vector<double> six(frames * 6);
        test::RunSolvane(src.data(), six.data(), frames, 6, kSolvaneCoefficients[0], mix);
        // Every frame before the delay must be exactly zero, not merely small.
        for (uint32_t n = 0; n < delay; ++n) {
            ASSERT_EQ(six[6 * n + 4], 0.0) << n;
            ASSERT_EQ(six[6 * n + 5], 0.0) << n;
        }
        EXPECT_NE(six[6 * delay + 4], 0.0);
        // With the default mix, the right surround at the first delayed frame is the exact
        // negative of the left one.
        EXPECT_EQ(six[6 * delay + 5], -six[6 * delay + 4]);

        auto mono = src;
        // Copying left into right makes the side difference zero on every frame, so both surround
        // channels must stay exactly zero.
        for (uint32_t n = 0; n < frames; ++n) mono[2 * n + 1] = mono[2 * n];
        test::RunSolvane(mono.data(), six.data(), frames, 6, kSolvaneCoefficients[0], mix);
        for (uint32_t n = 0; n < frames; ++n) {
            ASSERT_EQ(six[6 * n + 4], 0.0);
            ASSERT_EQ(six[6 * n + 5], 0.0);
        }
    }
}

TEST(SolvaneSurroundFilter, RowGainsSilenceCentreAndLfeAndKeepAnExistingFront) {
    const uint32_t frames = 2000;
    const auto src = Noise(frames, 2, 70);
    // Solvane 50: no LFE.
    SolvaneMix fifty;
    fifty.lfeGain = 0;
    std::vector<double> six(frames * 6, 0.0);
    test::RunSolvane(src.data(), six.data(), frames, 6, kSolvaneCoefficients[1], fifty);
    // A zero LFE gain must give exact zeros, while the centre at frame 100 stays live with the
    // same coefficient set.
    for (uint32_t n = 0; n < frames; ++n) ASSERT_EQ(six[6 * n + 3], 0.0);
    EXPECT_NE(six[6 * 100 + 2], 0.0);

    // 4.0 rows: centre and LFE 0, front taken from what is already in channels 0 and 1.
    SolvaneMix forty;
    forty.centreGain = forty.lfeGain = 0;
    // With this flag, channels 0 and 1 must keep what the buffer already held; the ramps written
    // below differ per frame, so any overwrite or scaling shows.
    forty.frontFromDestination = true;
    for (uint32_t n = 0; n < frames; ++n) {
        six[6 * n] = 1.0 + n;
        six[6 * n + 1] = -1.0 - n;
    }
    // The buffer still holds the previous run's output in the other channels; channels 4 and 5 are
    // not checked here.
    test::RunSolvane(src.data(), six.data(), frames, 6, kSolvaneCoefficients[1], forty);
    for (uint32_t n = 0; n < frames; ++n) {
        ASSERT_EQ(six[6 * n], 1.0 + n);
        ASSERT_EQ(six[6 * n + 1], -1.0 - n);
        ASSERT_EQ(six[6 * n + 2], 0.0);
        ASSERT_EQ(six[6 * n + 3], 0.0);
    }
}

TEST(SolvaneSurroundFilter, DcOffsetComesOutInvertedInTheLfe) {
    for (int pair = 0; pair < 2; ++pair) {
        const uint32_t frames = 200000;
        // A constant 1000 on both channels for 200000 frames gives both recursions time to settle
        // before the last frame is read.
        std::vector<double> src(frames * 2, 1000.0);
        std::vector<double> six(frames * 6);
        test::RunSolvane(src.data(), six.data(), frames, 6, kSolvaneCoefficients[pair], SolvaneMix{});
        // The last LFE sample must sit within 1 of −1000, for both coefficient sets.
        EXPECT_NEAR(six[6 * (frames - 1) + 3], -1000.0, 1.0);
        EXPECT_NEAR(six[6 * (frames - 1) + 2], 0.0, 1e-6);  // the centre high-pass blocks it
    }
}

TEST(SolvaneSurroundFilter, SilenceInSilenceOut) {
    const uint32_t frames = 2000;
    const std::vector<double> silence(frames * 2, 0.0);
    // Prefilling with 5.0 makes any output sample left unwritten fail the comparison with zeros.
    std::vector<double> six(frames * 6, 5.0), two(frames * 2, 5.0);
    test::RunSolvane(silence.data(), six.data(), frames, 6, kSolvaneCoefficients[0], SolvaneMix{});
    EXPECT_EQ(six, std::vector<double>(frames * 6, 0.0));
    test::RunSolvane(silence.data(), two.data(), frames, 2, kSolvaneCoefficients[0], SolvaneMix{});
    // For two channels, the fold-down of silence must equal the silent input exactly.
    EXPECT_EQ(two, silence);
}

}  // namespace
}  // namespace phonarium::dsp
