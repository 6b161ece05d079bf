// The release limiter, the two noise reducers, the Razezi vinyl model and the unlimiter as
// kernels over plain buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "DynamicsTestSupport.h"
#include "SplitBlockCheck.h"
#include "engine/dsp/dynamics/NoiseReduction.h"
#include "engine/dsp/dynamics/RazeziModel.h"
#include "engine/dsp/dynamics/ReleaseLimiter.h"
#include "engine/dsp/dynamics/Unlimiter.h"

namespace phonarium::dsp {
namespace {

using test::Db;
using test::kDynamicsRates;
using test::Response;
using test::Sine;
using test::ToneAmplitude;

constexpr double kFullScale24 = 8388608.0;

// ---- Coefficient tables -------------------------------------------------------------------------

TEST(DynamicsTables, EveryRowMeetsItsDesignCornerAtItsRate) {
    // A slip in a digit or a row in the wrong rate shows as a corner away from −3 dB.
    const double halfPower = std::sqrt(0.5);
    for (int r = 0; r < 4; ++r) {
        const double rate = kDynamicsRates[r];
        SCOPED_TRACE(rate);
        const auto cassette = FirstOrderCoefficients::HighPass(kCassetteBand[r].a, kCassetteBand[r].c);
        const auto unlimiter = FirstOrderCoefficients::HighPass(kUnlimiterHighPass[r].a, kUnlimiterHighPass[r].c);
        const Zoz22Coefficients& zoz = kZoz22Bands[r];
        const struct {
            const char* name;
            std::complex<double> atCorner, inPassBand;
        } rows[] = {
            {"cassette band", Response(cassette, 1500, rate), Response(cassette, rate / 2, rate)},
            {"unlimiter", Response(unlimiter, 10, rate), Response(unlimiter, rate / 2, rate)},
            {"Zoz 22 band 1 high-pass", Response(zoz.band1HighPass, 80.8, rate),
             Response(zoz.band1HighPass, rate / 2, rate)},
            {"Zoz 22 band 1 low-pass", Response(zoz.band1LowPass, 3000, rate), Response(zoz.band1LowPass, 0, rate)},
            {"Zoz 22 band 2 high-pass", Response(zoz.band2HighPass, 3030, rate),
             Response(zoz.band2HighPass, rate / 2, rate)},
        };
        for (const auto& row : rows) {
            EXPECT_NEAR(std::abs(row.atCorner), halfPower, 0.005) << row.name;
            EXPECT_NEAR(std::abs(row.inPassBand), 1.0, 1e-6) << row.name;
        }
    }
    // The surface-noise low-pass: unity gain at DC, its pole for about 5 Hz at 44100 Hz.
    EXPECT_NEAR(2 * kRazeziNoiseGain / (1 - kRazeziNoisePole), 1.0, 1e-6);
    EXPECT_NEAR((1 - kRazeziNoisePole) * 44100 / (2 * std::numbers::pi), 5.0, 0.01);
}

// ---- Release limiter ------------------------------------------------------------------------

TEST(ReleaseLimiter, HoldsPeaksAtTheThresholdAndRecoversAt192DecibelsPerSecond) {
    for (double rate : kDynamicsRates) {
        SCOPED_TRACE(rate);
        ReleaseLimiter limiter;
        ASSERT_TRUE(limiter.prepare(rate, 1000.0));
        // 10 ms at ten times the threshold, alternating in sign: held exactly at the threshold.
        const auto burst = static_cast<uint64_t>(0.01 * rate);
        for (uint64_t n = 0; n < burst; ++n) {
            const double x = n % 2 ? -10000.0 : 10000.0;
            ASSERT_NEAR(limiter.processSample(x), x / 10.0, 1e-9) << n;
        }
        // Then half the threshold: the gain climbs back from −20 dB at 192 dB/s and reaches 1
        // after 20/192 s, from where the signal passes untouched.
        double y = 0;
        const auto at50ms = static_cast<uint64_t>(0.05 * rate);
        for (uint64_t n = 1; n <= at50ms; ++n) y = limiter.processSample(500.0);
        EXPECT_NEAR(Db(y / 500.0), -20.0 + 192.0 * 0.05, 0.01);
        const auto toRecovery = static_cast<uint64_t>(0.06 * rate);
        for (uint64_t n = 0; n < toRecovery; ++n) y = limiter.processSample(500.0);
        EXPECT_EQ(y, 500.0);
        EXPECT_EQ(limiter.gain(), 1.0);
    }
}

TEST(ReleaseLimiter, NoOutputExceedsTheThresholdAndQuietSamplesPassWhenRecovered) {
    const auto input = test::UniformNoise(50000, 3, 3000.0);
    ReleaseLimiter limiter;
    ASSERT_TRUE(limiter.prepare(44100, 2000.0));
    for (double x : input) {
        const bool recovered = limiter.gain() == 1.0;
        const double y = limiter.processSample(x);
        ASSERT_LE(std::fabs(y), 2000.0 * (1 + 1e-15));
        if (recovered && std::fabs(x) <= 2000.0) {
            ASSERT_EQ(y, x);
        }
    }
    // A threshold of 0 (a silent file's) silences whatever comes.
    ASSERT_TRUE(limiter.prepare(44100, 0.0));
    EXPECT_EQ(limiter.processSample(0.0), 0.0);
    EXPECT_EQ(limiter.processSample(5.0), 0.0);
}

// ---- Cassette noise reducer -------------------------------------------------------------------

// Gain of a steady tone through the reducer: input and output measured over the last half.
double SteadyGain(const std::vector<double>& in, const std::vector<double>& out, uint32_t stride, uint32_t channel,
                  double frequency, double rate) {
    const uint64_t frames = in.size() / stride, start = frames / 2, count = frames - start;
    return ToneAmplitude(out, stride, channel, start, count, frequency, rate) /
           ToneAmplitude(in, stride, channel, start, count, frequency, rate);
}

TEST(CassetteNoiseReducer, QuietHighFrequenciesLoseAboutSixDecibelsAndTheLowEndStays) {
    // A quiet tone (far below the limiter's threshold) comes out as x − 0.5·HP1500(x).
    for (int r = 0; r < 4; ++r) {
        const double rate = kDynamicsRates[r];
        const auto band = FirstOrderCoefficients::HighPass(kCassetteBand[r].a, kCassetteBand[r].c);
        for (double f : {100.0, 1500.0, 10000.0}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz rate, tone " + std::to_string(f));
            const auto in = Sine(static_cast<uint64_t>(rate / 2), 2, rate, f, 300.0);
            std::vector<double> out(in.size());
            CassetteNoiseReducer reducer;
            ASSERT_TRUE(reducer.prepare(rate, 3000.0));
            reducer.process(in.data(), 2, out.data(), 2, in.size() / 2);
            const double expected = std::abs(1.0 - 0.5 * Response(band, f, rate));
            for (uint32_t c = 0; c < 2; ++c) EXPECT_NEAR(SteadyGain(in, out, 2, c, f, rate), expected, 1e-3);
            if (f == 100.0) {
                EXPECT_NEAR(Db(expected), 0.0, 0.05);
            }
            if (f == 10000.0) {
                EXPECT_NEAR(Db(expected), -6.0, 0.5);
            }
        }
    }
}

TEST(CassetteNoiseReducer, LoudHighFrequenciesPassAlmostUnchanged) {
    // The same tone as the file's peak: the threshold is a tenth of it, the band copy is held
    // there and only a twentieth of the level is subtracted at most.
    for (double rate : kDynamicsRates) {
        SCOPED_TRACE(rate);
        const auto in = Sine(static_cast<uint64_t>(rate / 2), 2, rate, 8000.0, 20000.0);
        std::vector<double> out(in.size());
        CassetteNoiseReducer reducer;
        ASSERT_TRUE(reducer.prepare(rate, kCassetteThresholdShare * PeakMagnitude(in.data(), 2, 2, in.size() / 2)));
        reducer.process(in.data(), 2, out.data(), 2, in.size() / 2);
        const uint64_t frames = in.size() / 2;
        const double gain = test::ChannelRms(out, 2, 0, frames / 2, frames / 2) /
                            test::ChannelRms(in, 2, 0, frames / 2, frames / 2);
        EXPECT_GT(Db(gain), -0.5);
        EXPECT_LT(Db(gain), 0.01);
    }
}

TEST(CassetteNoiseReducer, PeakAndRatesOutsideTheTables) {
    const std::vector<double> frames = {1, -2, 3, 4, 0, 0, -9, 5, 100, 100};  // five stereo frames
    EXPECT_EQ(PeakMagnitude(frames.data(), 2, 2, 5), 100.0);
    EXPECT_EQ(PeakMagnitude(frames.data(), 2, 1, 4), 9.0);  // the first channel of the first four frames
    EXPECT_EQ(PeakMagnitude(frames.data(), 2, 2, 0), 0.0);
    CassetteNoiseReducer cassette;
    Zoz22Decoder zoz;
    for (double rate : {32000.0, 176400.0, 0.0}) {
        EXPECT_FALSE(cassette.prepare(rate, 1.0)) << rate;
        EXPECT_FALSE(zoz.prepare(rate, 1.0)) << rate;
    }
}

// ---- Zoz 22 decoder -----------------------------------------------------------------------------

TEST(Zoz22Decoder, ThresholdSitsTwentyTwoDecibelsBelowTheReferenceTone) {
    for (double tone : {-20.0, -18.0, -10.0, 0.0})
        EXPECT_NEAR(Db(Zoz22Threshold(tone, kFullScale24) / kFullScale24), tone - 22.0, 1e-9) << tone;
    EXPECT_NEAR(Zoz22Threshold(-10.0, 32768.0), 32768.0 * std::pow(10.0, -32.0 / 20.0), 1e-9);
}

TEST(Zoz22Decoder, QuietSignalsKeepAboutThreeTenthsInBothBands) {
    // Below the threshold the limiters are transparent and the output is x − 0.7·(band 1 +
    // band 2); in the middle of band 1 and high in band 2 that leaves about 0.3 of the level,
    // nearer the 3 kHz crossover, where the two bands part in phase, somewhat more.
    const double threshold = Zoz22Threshold(-10.0, kFullScale24);
    const struct {
        double frequency, low, high;  // bounds of the gain
    } tones[] = {{500, 0.28, 0.36}, {1000, 0.3, 0.5}, {15000, 0.3, 0.45}};
    for (int r = 0; r < 4; ++r) {
        const double rate = kDynamicsRates[r];
        const Zoz22Coefficients& c = kZoz22Bands[r];
        for (const auto& t : tones) {
            SCOPED_TRACE(std::to_string(rate) + " Hz rate, tone " + std::to_string(t.frequency));
            const auto in = Sine(static_cast<uint64_t>(rate), 2, rate, t.frequency, threshold / 4);
            std::vector<double> out(in.size());
            Zoz22Decoder decoder;
            ASSERT_TRUE(decoder.prepare(rate, threshold));
            decoder.process(in.data(), 2, out.data(), 2, in.size() / 2);
            const auto band1 =
                Response(c.band1HighPass, t.frequency, rate) * Response(c.band1LowPass, t.frequency, rate);
            const auto bands = band1 + Response(c.band2HighPass, t.frequency, rate);
            const double expected = std::abs(1.0 - 0.7 * bands);
            const double gain = SteadyGain(in, out, 2, 1, t.frequency, rate);
            EXPECT_NEAR(gain, expected, 2e-3);
            EXPECT_GT(gain, t.low);
            EXPECT_LT(gain, t.high);
        }
    }
}

TEST(Zoz22Decoder, SignalsAboveTheThresholdPassAlmostUnchanged) {
    const double threshold = Zoz22Threshold(-10.0, kFullScale24);
    for (double f : {500.0, 6000.0}) {
        SCOPED_TRACE(f);
        const auto in = Sine(48000, 2, 48000, f, 0.5 * kFullScale24);  // −6 dBFS, 26 dB above
        std::vector<double> out(in.size());
        Zoz22Decoder decoder;
        ASSERT_TRUE(decoder.prepare(48000, threshold));
        decoder.process(in.data(), 2, out.data(), 2, 48000);
        const double gain = test::ChannelRms(out, 2, 0, 24000, 24000) / test::ChannelRms(in, 2, 0, 24000, 24000);
        EXPECT_GT(Db(gain), -1.0);
    }
}

// ---- Razezi vinyl model -------------------------------------------------------------------------

TEST(RazeziModel, GainsOfTheSettings) {
    const struct {
        double distortion, noiseDb, k, n, s;
    } cases[] = {
        {0, -70, 0, 0, 1.0},
        {1, -70, 0.025, 0, 1.0},
        {2, -50, 0.05, 0.1, 1.0 - std::pow(10.0, -2.5)},
        {3, -40, 0.075, std::pow(10.0, -0.5), 0.99},
        {4, -30, 0.1, 1.0, 1.0 - std::pow(10.0, -1.5)},
    };
    for (const auto& c : cases) {
        const RazeziGains g = RazeziGainsOf({c.distortion, c.noiseDb, false, kFullScale24});
        EXPECT_NEAR(g.distortion, c.k, 1e-15) << c.distortion;
        EXPECT_NEAR(g.noise, c.n, 1e-12) << c.noiseDb;
        EXPECT_NEAR(g.signal, c.s, 1e-12) << c.noiseDb;
    }
    RazeziModel model;
    EXPECT_FALSE(model.prepare({5, -50, false, kFullScale24}, 1));
    EXPECT_FALSE(model.prepare({-1, -50, false, kFullScale24}, 1));
    EXPECT_FALSE(model.prepare({2, -50, false, 0}, 1));
    EXPECT_FALSE(model.prepare({2, std::nan(""), false, kFullScale24}, 1));
}

TEST(RazeziModel, OffAtBothSettingsGivesTheInputExactly) {
    const auto in = test::UniformNoise(10000, 5, kFullScale24);
    std::vector<double> out(in.size());
    RazeziModel model;
    ASSERT_TRUE(model.prepare({0, kRazeziNoiseOffDb, false, kFullScale24}, 1));
    EXPECT_FALSE(model.addsDistortion());
    EXPECT_FALSE(model.addsNoise());
    model.process(in.data(), out.data(), in.size());
    EXPECT_EQ(out, in);
}

TEST(RazeziModel, StrongestDistortionAddsTheSecondHarmonicOnly) {
    RazeziModel model;
    ASSERT_TRUE(model.prepare({4, kRazeziNoiseOffDb, false, kFullScale24}, 1));
    // Full scale: the positive peak stays, the negative one comes out at 0.8.
    const double peaks[2] = {kFullScale24, -kFullScale24};
    double shaped[2];
    model.process(peaks, shaped, 2);
    EXPECT_EQ(shaped[0], kFullScale24);
    EXPECT_NEAR(shaped[1], -0.8 * kFullScale24, 1e-6);

    // A half-scale 1 kHz sine a·sin: (1 − k)·a at 1 kHz, k·a²/2 at 2 kHz and at DC, no third.
    const double rate = 48000, a = 0.5;
    const auto in = Sine(48000, 2, rate, 1000, a * kFullScale24);
    std::vector<double> out(in.size());
    model.process(in.data(), out.data(), in.size());
    for (uint32_t c = 0; c < 2; ++c) {
        EXPECT_NEAR(ToneAmplitude(out, 2, c, 0, 48000, 1000, rate) / kFullScale24, 0.9 * a, 1e-9);
        EXPECT_NEAR(ToneAmplitude(out, 2, c, 0, 48000, 2000, rate) / kFullScale24, 0.1 * a * a / 2, 1e-9);
        EXPECT_NEAR(ToneAmplitude(out, 2, c, 0, 48000, 3000, rate) / kFullScale24, 0.0, 1e-9);
        EXPECT_NEAR(test::ChannelMean(out, 2, c, 0, 48000) / kFullScale24, 0.1 * a * a / 2, 1e-9);
    }
}

TEST(RazeziModel, TapOffDeliversTheDistortionProductAloneWithoutNoise) {
    RazeziModel model;
    ASSERT_TRUE(model.prepare({2, -40, true, kFullScale24}, 1));  // noise asked for, but tap-off
    EXPECT_FALSE(model.addsNoise());
    const double rate = 44100, a = 0.8;
    const auto in = Sine(44100, 2, rate, 441, a * kFullScale24);
    std::vector<double> out(in.size());
    model.process(in.data(), out.data(), in.size());
    EXPECT_GE(*std::min_element(out.begin(), out.end()), 0.0);
    EXPECT_NEAR(ToneAmplitude(out, 2, 0, 0, 44100, 441, rate) / kFullScale24, 0.0, 1e-9);
    EXPECT_NEAR(ToneAmplitude(out, 2, 0, 0, 44100, 882, rate) / kFullScale24, a * a / 2, 1e-9);
    EXPECT_NEAR(test::ChannelMean(out, 2, 0, 0, 44100) / kFullScale24, a * a / 2, 1e-9);
}

TEST(RazeziModel, SurfaceNoiseIsLowPassedAtItsLevelAndFollowsTheSeed) {
    // Uniform white noise in ±FS (variance FS²/3) through the low-pass, whose impulse response
    // has Σh² = g²·2/(1 − p): the noise RMS is n·FS·√(Σh²/3).
    const double noiseDb = -40, n = std::pow(10.0, (30 + noiseDb) / 20);
    const double sumSquares = kRazeziNoiseGain * kRazeziNoiseGain * 2 / (1 - kRazeziNoisePole);
    const double expectedRms = n * kFullScale24 * std::sqrt(sumSquares / 3);
    const uint64_t frames = 44100 * 20;
    const std::vector<double> silence(frames * 2, 0.0);
    std::vector<double> out(silence.size());
    RazeziModel model;
    ASSERT_TRUE(model.prepare({0, noiseDb, false, kFullScale24}, 7));
    model.process(silence.data(), out.data(), silence.size());
    EXPECT_NEAR(test::ChannelRms(out, 1, 0, 0, out.size()) / expectedRms, 1.0, 0.1);
    // Low-frequency: frame-to-frame steps are tiny against the level.
    double steps = 0;
    for (uint64_t i = 2; i < out.size(); i += 2) steps += (out[i] - out[i - 2]) * (out[i] - out[i - 2]);
    EXPECT_LT(std::sqrt(steps / static_cast<double>(frames)), 0.05 * expectedRms);

    // The same seed gives the same noise, another seed other noise.
    std::vector<double> again(silence.size()), other(silence.size());
    model.reset();
    model.process(silence.data(), again.data(), silence.size());
    EXPECT_EQ(again, out);
    ASSERT_TRUE(model.prepare({0, noiseDb, false, kFullScale24}, 8));
    model.process(silence.data(), other.data(), silence.size());
    EXPECT_NE(other, out);

    // A tone is scaled by s = 1 − 10^(dB/20) and the noise barely reaches 1 kHz.
    const auto tone = Sine(44100, 2, 44100, 1000, 0.5 * kFullScale24);
    std::vector<double> toneOut(tone.size());
    model.process(tone.data(), toneOut.data(), tone.size());
    EXPECT_NEAR(ToneAmplitude(toneOut, 2, 0, 0, 44100, 1000, 44100) / (0.5 * kFullScale24), 0.99, 1e-4);
}

// ---- Unlimiter ----------------------------------------------------------------------------------

TEST(Unlimiter, RemovesDcPassesOneKilohertzAndHalvesTenHertz) {
    for (double rate : kDynamicsRates) {
        SCOPED_TRACE(rate);
        const auto frames = static_cast<uint64_t>(rate);
        Unlimiter unlimiter;
        // DC: gone after a second (each section's time constant is about 16 ms).
        const std::vector<double> dc(frames * 2, 100000.0);
        std::vector<double> out(dc.size());
        ASSERT_TRUE(unlimiter.prepare(rate, 2));
        unlimiter.process(dc.data(), out.data(), frames);
        EXPECT_LT(std::fabs(out[out.size() - 1]), 1e-6);
        EXPECT_LT(std::fabs(out[out.size() - 2]), 1e-6);
        EXPECT_LT(std::fabs(test::ChannelMean(out, 2, 0, frames / 2, frames / 2)), 1e-3);

        // 1 kHz within 0.001 dB; 10 Hz (the corner of both sections) at −6 dB.
        for (const auto& [f, db, tolerance] : {std::tuple{1000.0, 0.0, 0.001}, std::tuple{10.0, -6.02, 0.05}}) {
            const auto tone = Sine(4 * frames, 2, rate, f, 1e6);
            std::vector<double> y(tone.size());
            ASSERT_TRUE(unlimiter.prepare(rate, 2));
            unlimiter.process(tone.data(), y.data(), 4 * frames);
            EXPECT_NEAR(Db(SteadyGain(tone, y, 2, 0, f, rate)), db, tolerance) << f;
        }
    }
}

TEST(Unlimiter, KeepsEveryChannelToItselfAndRefusesWhatItCannotServe) {
    // Six channels, a tone in channel 3 only: the others stay exactly silent.
    const uint64_t frames = 4800;
    std::vector<double> in(frames * 6, 0.0), out(frames * 6, 1.0);
    for (uint64_t n = 0; n < frames; ++n) in[6 * n + 3] = 1000.0 * std::sin(0.1 * static_cast<double>(n));
    Unlimiter unlimiter;
    ASSERT_TRUE(unlimiter.prepare(48000, 6));
    unlimiter.process(in.data(), out.data(), frames);
    for (uint64_t n = 0; n < frames; ++n)
        for (uint32_t c = 0; c < 6; ++c)
            if (c != 3) {
                ASSERT_EQ(out[6 * n + c], 0.0) << n << " " << c;
            }
    EXPECT_GT(test::ChannelRms(out, 6, 3, 0, frames), 600.0);

    EXPECT_FALSE(unlimiter.prepare(32000, 2));
    EXPECT_FALSE(unlimiter.prepare(192000, 2));
    EXPECT_FALSE(unlimiter.prepare(48000, 7));
    // No channels: nothing is touched.
    ASSERT_TRUE(unlimiter.prepare(48000, 0));
    std::vector<double> untouched = {5.0};
    unlimiter.process(in.data(), untouched.data(), frames);
    EXPECT_EQ(untouched[0], 5.0);
}

// ---- State across blocks ------------------------------------------------------------------------

TEST(DynamicsKernels, SameOutputWholeFrameByFrameAndInUnevenBlocks) {
    const uint64_t frames = 6000;
    // Loud and quiet stretches so that the limiters act and release inside the signal.
    auto stereo = test::UniformNoise(frames * 2, 11, 20000.0);
    for (uint64_t i = 2 * 2000; i < 2 * 4000; ++i) stereo[i] *= 0.01;
    auto six = test::UniformNoise(frames * 6, 12, 20000.0);
    for (uint64_t i = 6 * 1000; i < 6 * 3000; ++i) six[i] *= 0.01;

    testing::ExpectSameOutputInAnyBlocks(
        [] {
            CassetteNoiseReducer k;
            EXPECT_TRUE(k.prepare(44100, 2000.0));
            return k;
        },
        [](CassetteNoiseReducer& k, const double* in, double* out, uint64_t n) { k.process(in, 2, out, 2, n); },
        stereo, 2, 2);
    // The surround pair of a six-channel buffer, in place; the other channels untouched.
    testing::ExpectSameOutputInAnyBlocks(
        [] {
            CassetteNoiseReducer k;
            EXPECT_TRUE(k.prepare(96000, 2000.0));
            return k;
        },
        [](CassetteNoiseReducer& k, const double* in, double* out, uint64_t n) {
            std::copy(in, in + 6 * n, out);
            k.process(out + 4, 6, out + 4, 6, n);
        },
        six, 6, 6);
    testing::ExpectSameOutputInAnyBlocks(
        [] {
            Zoz22Decoder k;
            EXPECT_TRUE(k.prepare(48000, 1000.0));
            return k;
        },
        [](Zoz22Decoder& k, const double* in, double* out, uint64_t n) { k.process(in, 2, out, 2, n); }, stereo, 2, 2);
    // The model's samples as one run: blocks may split a frame.
    testing::ExpectSameOutputInAnyBlocks(
        [] {
            RazeziModel k;
            EXPECT_TRUE(k.prepare({4, -40, false, kFullScale24}, 99));
            return k;
        },
        [](RazeziModel& k, const double* in, double* out, uint64_t n) { k.process(in, out, n); }, stereo, 1, 1);
    testing::ExpectSameOutputInAnyBlocks(
        [] {
            Unlimiter k;
            EXPECT_TRUE(k.prepare(88200, 6));
            return k;
        },
        [](Unlimiter& k, const double* in, double* out, uint64_t n) { k.process(in, out, n); }, six, 6, 6);
}

}  // namespace
}  // namespace phonarium::dsp
