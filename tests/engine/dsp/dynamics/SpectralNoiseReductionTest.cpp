// The spectral noise reducer and its noise learner as kernels over plain two-channel buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "DynamicsTestSupport.h"
#include "SplitBlockCheck.h"
#include "engine/dsp/dynamics/SpectralNoiseReduction.h"

namespace phonarium::dsp {
namespace {

using test::Db;
using test::kDynamicsRates;
using test::ToneAmplitude;

// Two to the power 23, the magnitude of a full-scale 24-bit sample; every dBFS level in these
// tests is taken relative to it.
constexpr double kFullScale24 = 8388608.0;

// A dBFS level becomes a sample amplitude, for example −20 dBFS gives 838860.8 and −50 dBFS gives
// about 26527.
double FromDbfs(double dbfs) { return kFullScale24 * std::pow(10.0, dbfs / 20.0); }

// Gaussian noise of the given RMS in both channels, independent; `lowPassHz` > 0 passes it through
// a one-pole low-pass y += c·(x − y) first (and scales it back to the RMS asked for).
std::vector<double> Noise(uint64_t frames, double rms, unsigned seed, double rate = 44100, double lowPassHz = 0) {
    // The generator is seeded on each call, so a seed always gives the same noise; tests use
    // distinct seeds where two signals must be independent.
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> normal;
    std::vector<double> v(2 * frames);
    // For example, at 3000 Hz and 44100 Hz, c = 1 − exp(−0.4274) ≈ 0.348; with no low-pass, c = 1
    // makes each sample the raw normal draw.
    const double c = lowPassHz > 0 ? 1 - std::exp(-2 * std::numbers::pi * lowPassHz / rate) : 1.0;
    // Each channel keeps its own filter state while both draw from the one generator in turn, so
    // left and right are independent.
    double y[2] = {0, 0};
    for (uint64_t i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch) v[2 * i + ch] = y[ch] += c * (normal(gen) - y[ch]);
    // The scale is taken over both channels together, so the combined RMS is exact and each
    // channel's RMS is close to it.
    double power = 0;
    for (double x : v) power += x * x;
    const double scale = rms / std::sqrt(power / v.size());
    for (double& x : v) x *= scale;
    return v;
}

// The learner sees the whole stereo buffer in one call; a failed EXPECT is recorded, but the
// profile is still returned.
NoiseProfile Learn(const std::vector<double>& signal, double rate, NoiseProfileLearner::Method method) {
    NoiseProfileLearner learner;
    EXPECT_TRUE(learner.prepare(rate, method));
    learner.process(signal.data(), 2, signal.size() / 2);
    EXPECT_TRUE(learner.hasProfile());
    return learner.profile();
}

// The reducer's output lined up with its input (its delay taken off), as long as the input.
std::vector<double> Reduce(const std::vector<double>& in, double rate, double reductionDb, const NoiseProfile& noise) {
    SpectralNoiseReducer reducer;
    EXPECT_TRUE(reducer.prepare(rate, reductionDb, noise));
    // The latency is read only after prepare, because it depends on the rate it was prepared with.
    const std::size_t delay = reducer.latency();
    std::vector<double> padded(in);
    // Appending 2·delay zero samples (delay frames) flushes the last input frames out; dropping
    // the first 2·delay output samples leaves exactly in.size().
    padded.resize(in.size() + 2 * delay, 0.0);
    std::vector<double> out(padded.size());
    reducer.process(padded.data(), 2, out.data(), 2, padded.size() / 2);
    return {out.begin() + static_cast<std::ptrdiff_t>(2 * delay), out.end()};
}

// RMS over both channels of frames [fromFrame, toFrame), so the divisor counts two samples a
// frame.
double Rms(const std::vector<double>& v, uint64_t fromFrame, uint64_t toFrame) {
    double sum = 0;
    for (uint64_t i = 2 * fromFrame; i < 2 * toFrame; ++i) sum += v[i] * v[i];
    return std::sqrt(sum / (2.0 * (toFrame - fromFrame)));
}

TEST(SpectralNoiseReduction, NoReductionGivesTheInputBackWithinOneStepWholeAndInBlocks) {
    for (double rate : {44100.0, 96000.0}) {
        SCOPED_TRACE(rate);
        // The low-passed noise is rounded to whole 24-bit steps, so an error under 1.0 means no
        // sample moved by a full step.
        std::vector<double> music = Noise(40000, FromDbfs(-20), 5, rate, 3000);
        for (double& x : music) x = std::round(x);
        const std::vector<double> out = Reduce(music, rate, 0, {});
        double worst = 0;
        for (size_t i = 0; i < music.size(); ++i) worst = std::max(worst, std::abs(out[i] - music[i]));
        EXPECT_LT(worst, 1.0);
        // The same with a learned profile: a reduction of 0 dB changes nothing either.
        const NoiseProfile noise = Learn(music, rate, NoiseProfileLearner::Method::kQuietest);
        // The two outputs must match bit for bit, so with no reduction the profile has no effect
        // at all.
        EXPECT_EQ(Reduce(music, rate, 0, noise), out);
    }
    const std::vector<double> in = Noise(9000, FromDbfs(-30), 6);
    const NoiseProfile noise = Learn(in, 44100, NoiseProfileLearner::Method::kAverage);
    for (double reduction : {0.0, 12.0}) {
        SCOPED_TRACE(reduction);
        // The same learned profile is used at 0 and 12 dB, so splitting into blocks must not
        // change the output whether reduction is active or not.
        testing::ExpectSameOutputInAnyBlocks(
            [&] {
                // Each call builds a fresh reducer, so every block split starts from the same
                // prepared state.
                SpectralNoiseReducer r;
                r.prepare(44100, reduction, noise);
                return r;
            },
            [](SpectralNoiseReducer& r, const double* i, double* o, uint64_t n) { r.process(i, 2, o, 2, n); }, in, 2,
            2);
    }
}

TEST(SpectralNoiseReduction, NoiseAloneIsLoweredByTheChosenReduction) {
    for (double rate : {44100.0, 96000.0}) {
        // Eight seconds of noise; the learner and the reducer both see the whole of it.
        const uint64_t frames = static_cast<uint64_t>(8 * rate);
        const std::vector<double> noise = Noise(frames, FromDbfs(-50), 11, rate);
        for (const NoiseProfileLearner::Method method :
             {NoiseProfileLearner::Method::kQuietest, NoiseProfileLearner::Method::kAverage}) {
            const NoiseProfile profile = Learn(noise, rate, method);
            for (double reduction : {6.0, 12.0, 20.0, 30.0}) {
                SCOPED_TRACE(::testing::Message() << rate << " Hz, " << reduction << " dB, method "
                                                << static_cast<int>(method));
                const std::vector<double> out = Reduce(noise, rate, reduction, profile);
                // Only the middle three quarters are measured; at 44100 Hz that is frames 44100 to
                // 308700 of 352800.
                const uint64_t from = frames / 8, to = frames - frames / 8;
                // The level drop in dB, noise RMS over output RMS, must be within 1 dB of the
                // reduction asked for.
                EXPECT_NEAR(Db(Rms(noise, from, to) / Rms(out, from, to)), reduction, 1.0);
            }
        }
    }
}

TEST(SpectralNoiseReduction, SteadyToneInNoiseKeepsItsLevelAndTheChannelsTheirBalance) {
    for (double rate : {44100.0, 96000.0}) {
        SCOPED_TRACE(rate);
        const uint64_t frames = static_cast<uint64_t>(6 * rate);
        // The noise sits at −60 dBFS, 40 dB below the tone added next.
        std::vector<double> in = Noise(frames, FromDbfs(-60), 21, rate);
        // A 997 Hz tone at −20 dBFS on the left and 6 dB lower on the right.
        const double amplitude = FromDbfs(-20);
        for (uint64_t i = 0; i < frames; ++i) {
            const double s = amplitude * std::sin(2 * std::numbers::pi * 997 * i / rate);
            in[2 * i] += s;
            in[2 * i + 1] += 0.5 * s;
        }
        // The profile comes from another seed, so it matches the noise's statistics but not its
        // samples.
        const NoiseProfile noise = Learn(Noise(frames, FromDbfs(-60), 22, rate), rate,
                                         NoiseProfileLearner::Method::kAverage);
        const std::vector<double> out = Reduce(in, rate, 12, noise);
        // The tone is measured over the middle half, from frames/4 to 3·frames/4.
        const uint64_t start = frames / 4, length = frames / 2;
        const double left = ToneAmplitude(out, 2, 0, start, length, 997, rate);
        const double right = ToneAmplitude(out, 2, 1, start, length, 997, rate);
        EXPECT_NEAR(Db(left / amplitude), 0.0, 0.1);
        EXPECT_NEAR(Db(right / (0.5 * amplitude)), 0.0, 0.1);
        // A left-to-right ratio of 2 is about 6.02 dB; the reducer may shift it by no more than
        // 0.05 dB.
        EXPECT_NEAR(Db(left / right), Db(2.0), 0.05);
    }
}

// Mean power of the profile over the bins of each third octave from 100 Hz, against the power
// the noise was made with.
void ExpectThirdOctavesWithin(double toleranceDb, const NoiseProfile& profile, double rate, double lowPassHz) {
    // The width of a bin in Hz. flatPower is the per-bin power that the test takes the profile to
    // hold for white noise at −50 dBFS: σ²·frameSize/2.
    const double binHz = rate / static_cast<double>(profile.frameSize);
    const double flatPower = FromDbfs(-50) * FromDbfs(-50) * static_cast<double>(profile.frameSize) / 2;
    // The one-pole low-pass's power response, scaled as the noise was (to its RMS).
    const double c = lowPassHz > 0 ? 1 - std::exp(-2 * std::numbers::pi * lowPassHz / rate) : 1.0;
    // The squared gain of the one-pole filter; at 0 Hz it is exactly 1.
    const auto shape = [&](double hz) {
        const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * hz / rate);
        return std::norm(c / (1.0 - (1 - c) * z));
    };
    double meanShape = 0;
    const std::size_t bins = profile.power.size();
    // The trapezoid rule over bins 0..bins−1, with the end bins weighted by a half, divided by
    // bins−1 intervals. This gives the mean power gain, which the rescale to the asked RMS in
    // Noise divided out.
    for (std::size_t k = 0; k < bins; ++k) meanShape += shape(k * binHz) * (k == 0 || k + 1 == bins ? 0.5 : 1.0);
    meanShape /= static_cast<double>(bins - 1);
    // Centres step by 2^(1/3) from 100 Hz, and the loop stops once a band's upper edge passes 95%
    // of Nyquist.
    for (double centre = 100; centre * std::pow(2.0, 1.0 / 6) < rate / 2 * 0.95; centre *= std::pow(2.0, 1.0 / 3)) {
        // lo and hi are the first and last bins inside the band edges centre·2^(∓1/6); the 100 Hz
        // band spans about 89.1 to 112.2 Hz.
        const auto lo = static_cast<std::size_t>(std::ceil(centre * std::pow(2.0, -1.0 / 6) / binHz));
        const auto hi = static_cast<std::size_t>(std::floor(centre * std::pow(2.0, 1.0 / 6) / binHz));
        double learned = 0, expected = 0;
        for (std::size_t k = lo; k <= hi; ++k) {
            learned += profile.power[k];
            expected += flatPower * shape(k * binHz) / meanShape;
        }
        // The learned and expected bin powers are summed over the band and compared as power, so
        // 10·log10 is used, not 20.
        EXPECT_NEAR(10 * std::log10(learned / expected), 0.0, toleranceDb) << centre << " Hz";
    }
}

TEST(SpectralNoiseReduction, LearnedProfileOfAKnownNoiseIsRightInEveryThirdOctave) {
    for (double rate : {44100.0, 96000.0})
        for (double lowPassHz : {0.0, 3000.0})
            for (const NoiseProfileLearner::Method method :
                 {NoiseProfileLearner::Method::kQuietest, NoiseProfileLearner::Method::kAverage}) {
                SCOPED_TRACE(::testing::Message() << rate << " Hz, low-pass " << lowPassHz << ", method "
                                                << static_cast<int>(method));
                const std::vector<double> noise = Noise(static_cast<uint64_t>(20 * rate), FromDbfs(-50), 31, rate,
                                                        lowPassHz);
                const NoiseProfile profile = Learn(noise, rate, method);
                // ExpectThirdOctavesWithin maps bins to Hz through frameSize, so the profile must
                // use the frame size chosen for this rate.
                ASSERT_EQ(profile.frameSize, SpectralFrameSize(rate));
                ExpectThirdOctavesWithin(1.0, profile, rate, lowPassHz);
            }
}

TEST(SpectralNoiseReduction, QuietestPassagesAreFoundBetweenLoudOnes) {
    // Six seconds of noise alone, then a loud band of noise 40 dB above it for twelve: the profile
    // is the quiet noise's, not the loud band's (within the spread of the few quiet segments).
    const double rate = 44100;
    // The first 6 seconds hold the quiet noise alone, out of 18 seconds in all.
    const uint64_t quiet = static_cast<uint64_t>(6 * rate), frames = static_cast<uint64_t>(18 * rate);
    std::vector<double> signal = Noise(frames, FromDbfs(-50), 41, rate);
    const std::vector<double> loud = Noise(frames, FromDbfs(-10), 42, rate, 3000);
    // Starting at sample 2·quiet means starting at frame `quiet` in both channels, so the first
    // six seconds stay untouched.
    for (uint64_t i = 2 * quiet; i < signal.size(); ++i) signal[i] += loud[i];
    const NoiseProfile profile = Learn(signal, rate, NoiseProfileLearner::Method::kQuietest);
    ExpectThirdOctavesWithin(1.5, profile, rate, 0);
}

TEST(SpectralNoiseReduction, RefusesWhatItCannotRun) {
    SpectralNoiseReducer reducer;
    NoiseProfile wrong;
    wrong.frameSize = 1024;
    wrong.power.assign(513, 1.0);
    EXPECT_FALSE(reducer.prepare(32000, 12, wrong));   // not a processing rate
    EXPECT_FALSE(reducer.prepare(44100, 31, wrong));   // beyond 30 dB
    EXPECT_FALSE(reducer.prepare(44100, 12, wrong));   // a profile of another frame size
    EXPECT_TRUE(reducer.prepare(44100, 0, wrong));     // no reduction needs no profile
    NoiseProfileLearner learner;
    ASSERT_TRUE(learner.prepare(48000, NoiseProfileLearner::Method::kQuietest));
    // A thousand frames, about 21 ms at 48 kHz, leave the learner without a profile, and profile()
    // then returns an empty power vector.
    std::vector<double> brief(2 * 1000, 1.0);
    learner.process(brief.data(), 2, 1000);
    EXPECT_FALSE(learner.hasProfile());
    EXPECT_TRUE(learner.profile().power.empty());
}

}  // namespace
}  // namespace phonarium::dsp
