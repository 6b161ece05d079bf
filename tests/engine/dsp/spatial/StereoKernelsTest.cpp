// WEXHOLDEN, WEXHOLDEN T-Sym, Davu Rivuv and the Blumlein shuffler as kernels over plain buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "SpatialTestSupport.h"
#include "support/SplitBlockCheck.h"
#include "engine/dsp/primitives/ProcessingRate.h"
#include "engine/dsp/spatial/Blumlein.h"
#include "engine/dsp/spatial/HeadSpace.h"
#include "engine/dsp/spatial/Wexholden.h"

namespace phonarium::dsp {
namespace {

using test::kRates;
using test::MeasureTone;
using test::Noise;
using test::StereoTone;

// HP(a, c) written out with arrays: h[n] = c·h[n−1] + a·x[n] − a·x[n−1].
std::vector<double> NaiveHighPass(const std::vector<double>& x, double a, double c) {
    // Runs from zero state, so h[0] = a·x[0]. For x = {1, 1}: h[0] = a and h[1] = c·a − a + a =
    // c·a.
    std::vector<double> h(x.size());
    for (size_t n = 0; n < x.size(); ++n) h[n] = (n ? c * h[n - 1] - a * x[n - 1] : 0.0) + a * x[n];
    return h;
}
// LP(d, p): l[n] = p·l[n−1] + d·(x[n] + x[n−1]).
std::vector<double> NaiveLowPass(const std::vector<double>& x, double d, double p) {
    // Also starts from zero state, so l[0] = d·x[0]. For x = {1, 1}: l[0] = d and l[1] = p·d + 2d.
    std::vector<double> l(x.size());
    for (size_t n = 0; n < x.size(); ++n) l[n] = (n ? p * l[n - 1] + d * x[n - 1] : 0.0) + d * x[n];
    return l;
}
// Pulls one channel out of an interleaved buffer. The frame count is v.size() / stride, so a
// trailing partial frame is dropped.
std::vector<double> Channel(const std::vector<double>& v, uint32_t stride, uint32_t ch) {
    std::vector<double> c(v.size() / stride);
    for (size_t n = 0; n < c.size(); ++n) c[n] = v[n * stride + ch];
    return c;
}

// Both channels go through the same high-pass, and the w terms cancel in L + R, so the sum passes
// exactly. The difference L − R becomes (l − r) − 2w·(hl − hr), so where the high-pass passes its
// input, the difference is scaled by 1 − 2w.
std::vector<double> NaiveWexholden(const std::vector<double>& src, double a, double c, double w) {
    const auto l = Channel(src, 2, 0), r = Channel(src, 2, 1);
    const auto hl = NaiveHighPass(l, a, c), hr = NaiveHighPass(r, a, c);
    std::vector<double> out(src.size());
    for (size_t n = 0; n < l.size(); ++n) {
        out[2 * n] = l[n] + w * (hr[n] - hl[n]);
        out[2 * n + 1] = r[n] + w * (hl[n] - hr[n]);
    }
    return out;
}

// Reverses the order of the frames but keeps each frame's channel order. This lets a backward pass
// be checked as a forward pass on reversed input.
std::vector<double> ReverseFrames(const std::vector<double>& v, uint32_t stride) {
    std::vector<double> r(v.size());
    const size_t frames = v.size() / stride;
    for (size_t n = 0; n < frames; ++n)
        for (uint32_t c = 0; c < stride; ++c) r[(frames - 1 - n) * stride + c] = v[n * stride + c];
    return r;
}

// Uses an odd frame count and one noise buffer for every table row r. The tolerance of 1e-8 allows
// for a different order of floating-point operations than the naive arrays use.
TEST(WexholdenFilter, MatchesNaiveReferenceForwardBackwardAndIntoSixChannels) {
    const uint32_t frames = 3001;
    const auto src = Noise(frames, 2, 11);
    for (int r = 0; r < 4; ++r) {
        const auto hp = kWexholdenHighPass[r];
        const auto expected = NaiveWexholden(src, hp.a, hp.c, kWexholdenWidth);

        std::vector<double> out(src.size());
        test::RunWexholden(src.data(), out.data(), frames, hp.a, hp.c, kWexholdenWidth, 2, false);
        for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], expected[i], 1e-8) << r << " " << i;

        // Backward = forward on the time-reversed signal, reversed again.
        std::vector<double> back(src.size());
        // The backward kernel is checked against the naive forward filter run on time-reversed
        // frames, with the result reversed back.
        test::RunWexholden(src.data(), back.data(), frames, hp.a, hp.c, kWexholdenWidth, 2, true);
        const auto expectedBack = ReverseFrames(NaiveWexholden(ReverseFrames(src, 2), hp.a, hp.c, kWexholdenWidth), 2);
        for (size_t i = 0; i < back.size(); ++i) ASSERT_NEAR(back[i], expectedBack[i], 1e-8) << r << " " << i;

        // Six-channel destination: channels 0 and 1 written, the other four left as they were.
        std::vector<double> six(frames * 6, 7.5);
        // The source stride stays 2 inside RunWexholden while the destination stride is 6. The 7.5
        // fill acts as a sentinel, so any write outside channels 0 and 1 is caught.
        test::RunWexholden(src.data(), six.data(), frames, hp.a, hp.c, kWexholdenWidth, 6, false);
        for (uint32_t n = 0; n < frames; ++n) {
            ASSERT_NEAR(six[6 * n], expected[2 * n], 1e-8);
            ASSERT_NEAR(six[6 * n + 1], expected[2 * n + 1], 1e-8);
            for (int ch = 2; ch < 6; ++ch) ASSERT_EQ(six[6 * n + ch], 7.5);
        }
    }
}

TEST(WexholdenFilter, KeepsTheSumAndNarrowsOnlyTheHighFrequencyDifference) {
    for (double rate : kRates) {
        // Maps the sample rate to the row of the high-pass table used at that rate.
        const int r = ProcessingRateIndex(rate);
        const auto hp = kWexholdenHighPass[r];
        for (double w : {kWexholdenWidth, kWexholdenWidthBride}) {
            // Difference signal (R = −L): 30 Hz keeps nearly full width, 15 kHz keeps 1 − 2w.
            for (auto [f, gain, tol] : {std::tuple{30.0, 1.0, 0.02}, std::tuple{15000.0, 1 - 2 * w, 0.01}}) {
                // Each run covers one second of frames, and the tone is measured over the second
                // half so the filter start-up has settled. At 44100 Hz that is 22050 frames:
                // exactly 15 cycles of 30 Hz and 7500 cycles of 15 kHz.
                const uint32_t frames = static_cast<uint32_t>(rate);
                const auto src = StereoTone(frames, rate, f, 1000, -1000);
                std::vector<double> out(src.size());
                test::RunWexholden(src.data(), out.data(), frames, hp.a, hp.c, w, 2, false);
                const auto tone = MeasureTone(out, 2, 0, frames / 2, frames / 2, f, rate);
                EXPECT_NEAR(tone.amplitude / 1000, gain, tol) << rate << " " << f;
            }
            // The sum passes exactly; mono-compatible input is unchanged.
            const auto noise = Noise(2000, 2, 12);
            std::vector<double> out(noise.size());
            test::RunWexholden(noise.data(), out.data(), 2000, hp.a, hp.c, w, 2, false);
            for (uint32_t n = 0; n < 2000; ++n)
                ASSERT_NEAR(out[2 * n] + out[2 * n + 1], noise[2 * n] + noise[2 * n + 1], 1e-9);
            // With identical channels and identical zero-state filters, hl equals hr bit for bit.
            // The w·(hr − hl) terms are therefore exactly zero, which is why the check can use
            // EXPECT_EQ rather than a tolerance.
            std::vector<double> mono(4000);
            for (uint32_t n = 0; n < 2000; ++n) mono[2 * n] = mono[2 * n + 1] = noise[2 * n];
            test::RunWexholden(mono.data(), out.data(), 2000, hp.a, hp.c, w, 2, false);
            EXPECT_EQ(out, mono);
        }
    }
}

// Takes src by value because src doubles as scratch. The forward pass writes dst, the backward
// pass reads dst and overwrites src, and the compensation reads src and writes dst. That order
// cannot change without losing an intermediate, and the caller's vector is never touched.
std::vector<double> Tsym(std::vector<double> src, int rateIndex) {
    const uint32_t frames = static_cast<uint32_t>(src.size() / 2);
    const auto hp = kTsymHighPass[rateIndex];
    std::vector<double> dst(src.size());
    test::RunWexholden(src.data(), dst.data(), frames, hp.a, hp.c, kWexholdenWidthTsym, 2, false);
    test::RunWexholden(dst.data(), src.data(), frames, hp.a, hp.c, kWexholdenWidthTsym, 2, true);
    TsymWidthCompensation(src.data(), dst.data(), frames);
    return dst;
}

TEST(WexholdenTsym, DifferencePathIsSymmetricInTimeAndMonoPassesUnchanged) {
    for (int r = 0; r < 4; ++r) {
        // An impulse in the difference signal at the centre: the response is symmetric about it
        // (forward and backward high-pass exchange, no net phase shift).
        const uint32_t frames = 4001, centre = 2000;
        // With 4001 frames the centre 2000 has 2000 frames on each side, so k < 1500 keeps both
        // centre − k and centre + k in range.
        std::vector<double> src(frames * 2, 0.0);
        src[2 * centre] = 1000;
        src[2 * centre + 1] = -1000;
        const auto out = Tsym(src, r);
        for (uint32_t k = 1; k < 1500; ++k) {
            // Compares L − R at equal distances before and after the impulse.
            const double before = out[2 * (centre - k)] - out[2 * (centre - k) + 1];
            const double after = out[2 * (centre + k)] - out[2 * (centre + k) + 1];
            ASSERT_NEAR(before, after, 1e-9) << r << " " << k;
        }
        // Sum unchanged everywhere; width compensation 1.3 on the remaining difference.
        for (uint32_t n = 0; n < frames; ++n) ASSERT_NEAR(out[2 * n] + out[2 * n + 1], src[2 * n] + src[2 * n + 1], 1e-9);

        // Copies the left channel into the right to make the input mono. The tolerance is relative
        // because the compensation's 1.15 and −0.15 products need not add back to the input bit
        // for bit.
        auto mono = Noise(3000, 2, 14);
        for (size_t n = 0; n < 3000; ++n) mono[2 * n + 1] = mono[2 * n];
        const auto monoOut = Tsym(mono, r);
        for (size_t i = 0; i < mono.size(); ++i) ASSERT_NEAR(monoOut[i], mono[i], 1e-9 * std::abs(mono[i]) + 1e-12);
    }
}

// Expected per-frame mix: L' = 1.15·L − 0.15·R and R' = 1.15·R − 0.15·L. The sum is kept (1.15 −
// 0.15 = 1) and the difference is multiplied by 1.3. The 3.0 fill shows that dst is fully
// overwritten.
TEST(TsymWidthCompensation, RaisesTheDifference) {
    const std::vector<double> src{1000, 200, -50, 50};
    std::vector<double> dst(4, 3.0);
    TsymWidthCompensation(src.data(), dst.data(), 2);
    EXPECT_DOUBLE_EQ(dst[0], 1.15 * 1000 - 0.15 * 200);
    EXPECT_DOUBLE_EQ(dst[1], 1.15 * 200 - 0.15 * 1000);
    // Second frame: L − R = −50 − 50 = −100, so the output difference must be 1.3 × (−100) = −130.
    EXPECT_DOUBLE_EQ(dst[2] - dst[3], 1.3 * (-100));
}

TEST(HeadSpaceFilter, MatchesNaiveReferenceWithItsCrossFeedDelay) {
    // Cross-feed delay in frames for the four rates in kRates, in the same order.
    const uint32_t expectedDelays[4] = {18, 19, 35, 38};
    for (int r = 0; r < 4; ++r) {
        const uint32_t delay = HeadSpaceCrossFeedDelay(kRates[r]);
        EXPECT_EQ(delay, expectedDelays[r]);
        const uint32_t frames = 2500;
        const auto src = Noise(frames, 2, 20 + r);
        // The cross-feed's direct high-pass reuses the WEXHOLDEN high-pass coefficients for the
        // same rate row.
        const auto hp = FirstOrderCoefficients::HighPass(kWexholdenHighPass[r].a, kWexholdenHighPass[r].c);
        const auto lpc = kHeadSpaceCrossFeedLowPass[r];
        std::vector<double> out(src.size());
        test::RunCrossFeed(src.data(), out.data(), frames, hp, FirstOrderCoefficients::LowPass(lpc.d, lpc.p), delay);

        const auto l = Channel(src, 2, 0), rr = Channel(src, 2, 1);
        // Reference cross path: zeros for the first `delay` samples, then the delayed channel run
        // through the naive low-pass.
        auto delayed = [&](const std::vector<double>& x) {
            std::vector<double> d(x.size(), 0.0);
            for (size_t n = delay; n < x.size(); ++n) d[n] = x[n - delay];
            return NaiveLowPass(d, lpc.d, lpc.p);
        };
        // Feeds hp.b0 and hp.a1 back in as a and c. The reference therefore relies on HighPass(a,
        // c) storing a in b0 and c in a1.
        const auto hl = NaiveHighPass(l, hp.b0, hp.a1), hr = NaiveHighPass(rr, hp.b0, hp.a1);
        const auto cl = delayed(l), cr = delayed(rr);
        for (uint32_t n = 0; n < frames; ++n) {
            // Each output is 0.63 × its own input, plus 0.32 × its own high-pass, plus 0.45 × the
            // other channel delayed and low-passed.
            ASSERT_NEAR(out[2 * n], 0.63 * l[n] + 0.32 * hl[n] + 0.45 * cr[n], 1e-8) << r << " " << n;
            ASSERT_NEAR(out[2 * n + 1], 0.63 * rr[n] + 0.32 * hr[n] + 0.45 * cl[n], 1e-8) << r << " " << n;
        }

        // An impulse on the left reaches the right channel exactly `delay` frames later.
        std::vector<double> impulse(frames * 2, 0.0);
        // The right input is silent and the left impulse reaches the right only through the
        // delayed path. Frames 0 through delay − 1 on the right must therefore be exactly zero.
        impulse[0] = 1000;
        test::RunCrossFeed(impulse.data(), out.data(), frames, hp, FirstOrderCoefficients::LowPass(lpc.d, lpc.p), delay);
        for (uint32_t n = 0; n < delay; ++n) ASSERT_EQ(out[2 * n + 1], 0.0) << n;
        EXPECT_NE(out[2 * delay + 1], 0.0);
    }
}

// The echo stage as described: a full copy T of the buffer, modified as the loop runs.
std::vector<double> NaiveReverb(const std::vector<double>& in, const HeadSpaceReverbFilters& f, uint32_t dl,
                                uint32_t dr) {
    // t starts as a copy of the input. At frame n the output is taken from t before this frame's
    // echoes are added to t, so the echoes only reach later tap reads.
    std::vector<double> t = in, out(in.size());
    const size_t frames = in.size() / 2;
    // Each tap keeps its own input history and HP and LP outputs, so its filter state starts at
    // the first frame that tap reads.
    std::vector<double> hlIn, hrIn;  // tap inputs in the order the filters see them
    std::vector<double> hl, hr, ll, lr;
    // Each echo stays zero until its tap starts reading at n ≥ delay.
    double revL = 0, revR = 0;
    for (size_t n = 0; n < frames; ++n) {
        // Appends one tap sample x, then runs HP(hpA, hpC) on it followed by LP(lpD, lpP). The
        // first sample gives lpD·hpA·x.
        auto step = [&](std::vector<double>& xs, std::vector<double>& hs, std::vector<double>& ls, double x) {
            const size_t k = xs.size();
            xs.push_back(x);
            hs.push_back(f.hpA * x + (k ? f.hpC * hs[k - 1] - f.hpA * xs[k - 1] : 0.0));
            ls.push_back(f.lpD * hs[k] + (k ? f.lpP * ls[k - 1] + f.lpD * hs[k - 1] : 0.0));
            return ls[k];
        };
        if (n >= dl) revL = step(hlIn, hl, ll, t[2 * (n - dl)]);
        if (n >= dr) revR = step(hrIn, hr, lr, t[2 * (n - dr) + 1]);
        out[2 * n] = t[2 * n] + 0.4 * revL;
        out[2 * n + 1] = t[2 * n + 1] + 0.4 * revR;
        // The echoes cross over: the right echo is added into the left history and the left echo
        // into the right. A left impulse therefore returns on the right after DL + DR frames.
        t[2 * n] += 0.4 * revR;
        t[2 * n + 1] += 0.4 * revL;
    }
    return out;
}

TEST(HeadSpaceReverbFilter, RingDelayLineMatchesTheWholeBufferCopy) {
    for (int r = 0; r < 4; ++r) {
        const double rate = kRates[r];
        const auto& f = kHeadSpaceReverbFilters[ProcessingRatePairIndex(rate)];
        const auto hp = FirstOrderCoefficients::HighPass(f.hpA, f.hpC);
        const auto lp = FirstOrderCoefficients::LowPass(f.lpD, f.lpP);
        // The rate's own taps, then short and equal and zero taps to exercise the ring's edges.
        const uint32_t taps[][2] = {{HeadSpaceReverbDelayLeft(rate), HeadSpaceReverbDelayRight(rate)},
                                    {3, 1}, {5, 5}, {0, 2}, {0, 0}};
        for (const auto& tap : taps) {
            const uint32_t frames = 9000;
            const auto src = Noise(frames, 2, 35 + r);
            const auto expected = NaiveReverb(src, f, tap[0], tap[1]);
            auto buffer = src;
            std::vector<double> ring(2 * HeadSpaceReverbDelayLineFrames(tap[0], tap[1]), -1e300);
            // The reverb works in place, so buffer starts as a copy of the noise and is compared
            // against the naive copy-based model.
            test::RunReverb(buffer.data(), frames, hp, lp, tap[0], tap[1]);
            for (size_t i = 0; i < buffer.size(); ++i)
                ASSERT_NEAR(buffer[i], expected[i], 1e-7) << r << " " << tap[0] << "/" << tap[1] << " " << i;
        }
    }
}

TEST(HeadSpaceReverbFilter, TapsFeedBackAcrossTheChannelsAtTheirDelays) {
    // Left and right reverb delays in frames for the four rates in kRates.
    const uint32_t left[4] = {794, 864, 1588, 1728}, right[4] = {882, 960, 1764, 1920};
    for (int r = 0; r < 4; ++r) {
        const double rate = kRates[r];
        const uint32_t dl = HeadSpaceReverbDelayLeft(rate), dr = HeadSpaceReverbDelayRight(rate);
        EXPECT_EQ(dl, left[r]);
        EXPECT_EQ(dr, right[r]);
        const auto& f = kHeadSpaceReverbFilters[ProcessingRatePairIndex(rate)];
        const auto hp = FirstOrderCoefficients::HighPass(f.hpA, f.hpC);
        const auto lp = FirstOrderCoefficients::LowPass(f.lpD, f.lpP);

        // Noise: the first DL frames of the left and DR of the right are the input exactly.
        const uint32_t frames = 3 * dr;
        const auto src = Noise(frames, 2, 30 + r);
        auto buffer = src;
        std::vector<double> scratch(2 * HeadSpaceReverbDelayLineFrames(dl, dr));
        test::RunReverb(buffer.data(), frames, hp, lp, dl, dr);
        // revL is zero until frame DL and revR until frame DR, so those leading frames must equal
        // the input bit for bit.
        for (uint32_t n = 0; n < dl; ++n) ASSERT_EQ(buffer[2 * n], src[2 * n]);
        for (uint32_t n = 0; n < dr; ++n) ASSERT_EQ(buffer[2 * n + 1], src[2 * n + 1]);
        EXPECT_NE(buffer[2 * dl], src[2 * dl]);
        EXPECT_NE(buffer[2 * dr + 1], src[2 * dr + 1]);

        // An impulse on the left: its echo appears on the left at DL, is fed into the right
        // delay line there and comes out on the right at DL + DR; nothing on the right before.
        std::vector<double> impulse(frames * 2, 0.0);
        impulse[0] = 1000;
        test::RunReverb(impulse.data(), frames, hp, lp, dl, dr);
        // impulse[0] keeps the 1000, so the silent check starts at frame 1.
        for (uint32_t n = 1; n < dl; ++n) ASSERT_EQ(impulse[2 * n], 0.0);
        // The left tap first reads 1000 at frame DL. HP gives hpA·1000, LP gives lpD·hpA·1000, and
        // the 0.4 echo gain is applied on top.
        EXPECT_DOUBLE_EQ(impulse[2 * dl], 0.4 * f.lpD * f.hpA * 1000);
        // The right channel has no input, and the left echo is added into the right history only
        // from frame DL onward. The right tap at DR therefore returns nothing before DL + DR.
        for (uint32_t n = 0; n < dl + dr; ++n) ASSERT_EQ(impulse[2 * n + 1], 0.0) << n;
        EXPECT_NE(impulse[2 * (dl + dr) + 1], 0.0);
    }
}

TEST(BlumleinShuffle, MonoPassesUnchangedAndLowDifferenceRisesTwelveDecibels) {
    struct Row {
        double shuffled, direct;
    } rows[] = {{1.0, 0.0}, {0.4125, 0.5875}};
    for (int r = 0; r < 4; ++r) {
        const auto lp = FirstOrderCoefficients::LowPass(kBlumleinLowPass[r].d, kBlumleinLowPass[r].p);
        for (const auto& row : rows) {
            // A mono input has no difference signal, so the shuffle should return it unchanged
            // within a relative tolerance.
            auto mono = Noise(2000, 2, 40);
            for (size_t n = 0; n < 2000; ++n) mono[2 * n + 1] = mono[2 * n];
            std::vector<double> out(mono.size());
            test::RunBlumlein(mono.data(), out.data(), 2000, lp, row.shuffled, row.direct);
            for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], mono[i], 1e-9 * std::abs(mono[i]));

            // Difference signal: ×(1 + 2.981) at 10 Hz on the shuffled share, ×1 at 5 kHz.
            const double rate = kRates[r];
            const uint32_t frames = static_cast<uint32_t>(rate);
            // 1 + 2.981 = 3.981, and 20·log10(3.981) is about 12 dB. Each row is expected to give
            // shuffled × boost + direct. For the mixed row at 5 kHz that is 0.4125 + 0.5875 = 1.
            for (auto [freq, boost] : {std::pair{10.0, 1 + kBlumleinBoost}, std::pair{5000.0, 1.0}}) {
                const auto src = StereoTone(frames, rate, freq, 1000, -1000);
                // The comma expression resizes out, which still holds 2000 mono frames, to the
                // tone's size before passing its data pointer.
                test::RunBlumlein(src.data(), (out.resize(src.size()), out.data()), frames, lp, row.shuffled, row.direct);
                const auto tone = MeasureTone(out, 2, 0, frames / 2, frames / 2, freq, rate);
                EXPECT_NEAR(tone.amplitude / 1000, row.shuffled * boost + row.direct, 0.03) << rate << " " << freq;
            }
        }
    }
}

TEST(StereoKernels, SilenceInSilenceOut) {
    const uint32_t frames = 3000;
    const std::vector<double> silence(frames * 2, 0.0);
    // out starts at 1.0 so that any frame left unwritten shows up as non-silent.
    std::vector<double> out(frames * 2, 1.0), scratch(frames * 2);
    const auto hp = FirstOrderCoefficients::HighPass(0.98, 0.96);
    const auto lp = FirstOrderCoefficients::LowPass(0.03, 0.93);
    test::RunWexholden(silence.data(), out.data(), frames, 0.98, 0.96, 0.16, 2, false);
    EXPECT_EQ(out, silence);
    out.assign(out.size(), 1.0);
    test::RunCrossFeed(silence.data(), out.data(), frames, hp, lp, 18);
    EXPECT_EQ(out, silence);
    // The reverb runs in place on out, which the cross-feed has just zeroed.
    test::RunReverb(out.data(), frames, hp, lp, 794, 882);
    EXPECT_EQ(out, silence);
    out.assign(out.size(), 1.0);
    test::RunBlumlein(silence.data(), out.data(), frames, lp, 1.0, 0.0);
    EXPECT_EQ(out, silence);
}

}  // namespace
}  // namespace phonarium::dsp

namespace phonarium::dsp {
namespace {

// Every spatial kernel carries its sections, delay rings and frame count from block to block:
// whole, frame by frame and in uneven blocks give the same bits.
TEST(SpatialKernels, GiveTheSameBitsInAnyBlocks) {
    const auto src = test::Noise(4001, 2, 21);
    // Helper for kernels that map a 2-channel input to a 2-channel output. make returns a freshly
    // prepared kernel.
    auto stereo = [&](auto make, auto run) { phonarium::testing::ExpectSameOutputInAnyBlocks(make, run, src, 2, 2); };
    for (double rate : test::kRates) {
        SCOPED_TRACE(rate);
        stereo([&] { WexholdenKernel k; EXPECT_TRUE(k.prepare(rate, false, kWexholdenWidth)); return k; },
               [](WexholdenKernel& k, const double* in, double* out, uint64_t n) { k.process(in, 2, out, 2, n); });
        stereo([&] { BlumleinShuffler k; EXPECT_TRUE(k.prepare(rate, 0.4125, 0.5875)); return k; },
               [](BlumleinShuffler& k, const double* in, double* out, uint64_t n) { k.process(in, out, n); });
        stereo([&] { HeadSpaceCrossFeed k; EXPECT_TRUE(k.prepare(rate)); return k; },
               [](HeadSpaceCrossFeed& k, const double* in, double* out, uint64_t n) { k.process(in, out, n); });
        // The reverb has no separate source pointer, so the run lambda copies the input into out
        // and processes there. This gives it the same in/out shape as the other kernels.
        stereo([&] { HeadSpaceReverb k; EXPECT_TRUE(k.prepare(rate)); return k; },
               [](HeadSpaceReverb& k, const double* in, double* out, uint64_t n) {
                   std::copy(in, in + 2 * n, out);
                   k.process(out, n);
               });
        // The same stereo source is decoded into both 2-channel and 6-channel destinations.
        for (uint32_t channels : {2u, 6u}) {
            SolvaneMix mix;
            mix.surroundDelay = SolvaneSurroundDelay(0.012, rate);
            phonarium::testing::ExpectSameOutputInAnyBlocks(
                [&] { SolvaneSurroundKernel k; EXPECT_TRUE(k.prepare(rate, mix, channels)); return k; },
                [](SolvaneSurroundKernel& k, const double* in, double* out, uint64_t n) { k.process(in, out, n); }, src,
                2, channels);
        }
        // The number of output channels follows TwoChannelOutput for each row: 2 when it is true,
        // 6 otherwise.
        for (MatrixRow row : {MatrixRow::BrevikantHeadphones, MatrixRow::QS, MatrixRow::SQ, MatrixRow::MatrixH,
                              MatrixRow::UHJ}) {
            for (int32_t regime : {1, 2}) {
                phonarium::testing::ExpectSameOutputInAnyBlocks(
                    [&] { MatrixDecoder k; EXPECT_TRUE(k.prepare(rate, row, regime)); return k; },
                    [](MatrixDecoder& k, const double* in, double* out, uint64_t n) { k.process(in, out, n); }, src, 2,
                    MatrixDecoder::TwoChannelOutput(row) ? 2 : 6);
            }
        }
    }
    // A rate outside the tables is refused.
    WexholdenKernel w;
    MatrixDecoder m;
    SolvaneSurroundKernel s;
    // 32000, 176400 and 22050 are not among the four kRates, so prepare returns false for them.
    EXPECT_FALSE(w.prepare(32000, false, kWexholdenWidth));
    EXPECT_FALSE(m.prepare(176400, MatrixRow::SQ, 1));
    // The UHJ row at 48000 Hz is prepared successfully above with regimes 1 and 2, so this refusal
    // comes from regime 6.
    EXPECT_FALSE(m.prepare(48000, MatrixRow::UHJ, 6));
    EXPECT_FALSE(s.prepare(22050, SolvaneMix{}, 6));
}

}  // namespace
}  // namespace phonarium::dsp
