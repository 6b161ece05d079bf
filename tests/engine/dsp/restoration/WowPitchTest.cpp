// Wow from the pitch of the music: the speed measured from the partials, the wobble fitted at
// the record's rotation, and the band-limited resampling that takes it out.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "TestHost.h"
#include "WowFixture.h"
#include "engine/dsp/restoration/WowPitch.h"
#include "engine/job/AudioFile.h"

namespace phonarium {
namespace {

constexpr double kPi = std::numbers::pi;

struct Wobble {
    double rotation = 0.5556;  // Hz
    double depth = 0;          // peak speed deviation (0.002 = 0.2 %)
    double second = 0;         // depth of the second harmonic
    double flutter = 0, flutterDepth = 0;
    double Speed(double t) const {
        return 1 + depth * std::sin(2 * kPi * rotation * t + 0.4) + second * std::sin(4 * kPi * rotation * t + 1.1) +
               flutterDepth * std::sin(2 * kPi * flutter * t);
    }
};

// Notes of a few harmonic partials each (amplitude 1/k), changing every `noteSeconds` through a
// sequence of chords, played at the wobbling speed; optionally a steady tone mixed in that
// the wobble does not touch (to measure the correction on).
struct Played {
    std::vector<std::vector<double>> chords;  // fundamentals, Hz
    double noteSeconds = 2.0;
    double seconds = 30;
    double rate = 44100;
    double steadyTone = 0;  // Hz, played at the wobbling speed too when not 0

    std::vector<double> Make(const Wobble& w) const {
        const auto frames = static_cast<uint64_t>(seconds * rate);
        std::vector<double> x(2 * frames);
        double tau = 0;  // position in the unwarped music, seconds
        for (uint64_t n = 0; n < frames; ++n) {
            const auto& chord = chords[static_cast<std::size_t>(tau / noteSeconds) % chords.size()];
            const double within = std::fmod(tau, noteSeconds);
            const double envelope = std::min(1.0, within / 0.05) * std::exp(-0.3 * within);
            double v = 0;
            for (double f : chord)
                for (int k = 1; k <= 6; ++k) v += envelope * 3000.0 / k * std::sin(2 * kPi * f * k * tau + k);
            if (steadyTone > 0) v += 2000.0 * std::sin(2 * kPi * steadyTone * tau);
            x[2 * n] = v;
            x[2 * n + 1] = 0.8 * v;
            tau += w.Speed(static_cast<double>(n) / rate) / rate;
        }
        return x;
    }
};

const std::vector<std::vector<double>> kChords = {
    {261.63, 329.63, 392.0}, {220.0, 261.63, 329.63}, {174.61, 220.0, 261.63}, {196.0, 246.94, 293.66}};

// rms of (fitted − true) speed deviation over [from, to) seconds.
double FitError(const dsp::WowFit& fit, const Wobble& w, double from, double to) {
    double s = 0, n = 0;
    for (double t = from; t < to; t += 0.01, ++n) s += std::pow(fit.LogSpeedAt(t) - (w.Speed(t) - 1), 2);
    return std::sqrt(s / n);
}

TEST(WowPitch, MeasuresAKnownWobbleFromPartialsAndFromChords) {
    const struct Case {
        const char* what;
        double rate;
        int speed;
        Wobble wobble;
        std::vector<std::vector<double>> chords;
    } cases[] = {
        {"one sustained note, 33 rpm", 44100, 1, {0.5556, 0.002}, {{220.0}}},
        {"chords, 33 rpm, with a second harmonic", 48000, 1, {0.5556, 0.002, 0.0005}, kChords},
        {"chords, 45 rpm", 44100, 2, {0.75, 0.001}, kChords},
        {"chords, 45 rpm at 48 kHz", 48000, 2, {0.75, 0.003}, kChords},
        {"chords, 78 rpm at 96 kHz", 96000, 3, {1.3, 0.002}, kChords},
        {"chords, a turntable 1 % fast", 88200, 1, {0.5556 * 1.01, 0.002}, kChords},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Played music{c.chords, 2.0, 30, c.rate};
        const auto x = music.Make(c.wobble);
        const auto curve = dsp::MeasurePitchSpeed(x.data(), 2, x.size() / 2, c.rate);
        const auto fit = dsp::FitWow(curve, dsp::RotationFrequency(c.speed), false, 30);
        ASSERT_TRUE(fit.found);
        EXPECT_NEAR(fit.rotation, c.wobble.rotation, 0.002 * c.wobble.rotation);
        // The fitted speed follows the true one within 0.03 % rms (the wobble is 0.07 … 0.2 %).
        EXPECT_LT(FitError(fit, c.wobble, 2, 28), 3e-4);
    }
}

TEST(WowPitch, FindsNothingInSteadyMaterialAndLeavesItUnchanged) {
    for (double rate : {44100.0, 96000.0}) {
        SCOPED_TRACE(rate);
        Played music{kChords, 1.5, 25, rate};
        const auto x = music.Make(Wobble{});
        const auto curve = dsp::MeasurePitchSpeed(x.data(), 2, x.size() / 2, rate);
        for (int speed : {1, 2, 3}) {
            for (bool flutter : {false, true}) {
                const auto fit = dsp::FitWow(curve, dsp::RotationFrequency(speed), flutter, 25);
                EXPECT_FALSE(fit.found) << speed;
                EXPECT_EQ(fit.PeakDeviation(25), 0.0);
            }
        }
        // As the chain's step: the source stays bit for bit, with the no-wow warning.
        test::TestHost host;
        AudioFile job("/music/side.wav", false, false, &host);
        job.dstFrameRate = rate;
        job.dstFrames = static_cast<uint32_t>(x.size() / 2);
        job.rotationalSpeedWow = 1;
        job.wowDetection = 2;
        SampleBuffer buffer(x.begin(), x.end());
        job.PitchWowCorrection(buffer);
        EXPECT_EQ(job.error, 0u);
        EXPECT_TRUE(job.warning & warning_bit::kNoWow);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), x.begin()));
    }
}

TEST(WowPitch, InterpolatorMatchesTheDirectWindowedSincAndAnyBlocks) {
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> d(-30000.0, 30000.0);
    const uint64_t frames = 4000;
    std::vector<double> x(2 * frames);
    for (auto& v : x) v = d(gen);
    // The table against the kernel computed directly (normalised to unit sum, as the table is),
    // inside the track and at its edges, where the edge frames repeat.
    dsp::WowInterpolator table;
    std::uniform_real_distribution<double> where(-3.0, static_cast<double>(frames) + 3);
    for (int i = 0; i < 2000; ++i) {
        const double p = i < 20 ? 0.5 * i - 5 : where(gen);
        const double base = std::floor(p), frac = p - base;
        double l = 0, r = 0, sum = 0;
        for (int j = -(dsp::WowInterpolator::kHalfTaps - 1); j <= dsp::WowInterpolator::kHalfTaps; ++j) {
            const double h = dsp::WowInterpolator::Kernel(j - frac);
            const auto at = static_cast<uint64_t>(std::clamp<int64_t>(static_cast<int64_t>(base) + j, 0, frames - 1));
            l += h * x[2 * at];
            r += h * x[2 * at + 1];
            sum += h;
        }
        double tl, tr;
        table.at(x.data(), 2, frames, p, &tl, &tr);
        // Within −90 dB of the 30000 the samples reach: linear interpolation between 1024 phases.
        ASSERT_NEAR(tl, l / sum, 1.0) << p;
        ASSERT_NEAR(tr, r / sum, 1.0) << p;
    }
    // A whole resampling made in uneven blocks, out of order, gives the same bits.
    Wobble w{0.5556 * 4, 0.003};
    dsp::WowFit fit;
    fit.found = true;
    fit.rotation = w.rotation;
    fit.centres = {0.0};
    fit.coefficients = {{0.002, 0.001, 0, 0, 0, 0}};
    dsp::WowResampler resampler;
    ASSERT_TRUE(resampler.prepare(fit, 44100, frames));
    std::vector<double> whole(x.size()), pieces(x.size());
    resampler.process(x.data(), 2, frames, whole.data(), 0, frames);
    const uint64_t cuts[] = {0, 1, 8, 700, 701, 2222, 3999, frames};
    for (int i = 6; i >= 0; --i) resampler.process(x.data(), 2, frames, pieces.data(), cuts[i], cuts[i + 1]);
    EXPECT_EQ(whole, pieces);
}

TEST(WowPitch, ResamplingTakesTheWobbleOutOfASteadyToneAndLeavesNoFrameDroppedOrRepeated) {
    const struct Case {
        double rate;
        int speed;
        Wobble wobble;
    } cases[] = {
        {44100, 1, {0.5556, 0.002}},
        {48000, 2, {0.75, 0.002}},
        {96000, 3, {1.3, 0.002}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Played music{kChords, 2.0, 30, c.rate, 3500};
        const auto x = music.Make(c.wobble);
        test::TestHost host;
        AudioFile job("/music/side.wav", false, false, &host);
        job.dstFrameRate = c.rate;
        job.dstFrames = static_cast<uint32_t>(x.size() / 2);
        job.rotationalSpeedWow = c.speed;
        job.wowDetection = 2;
        SampleBuffer buffer(x.begin(), x.end());
        job.PitchWowCorrection(buffer);
        ASSERT_EQ(job.error, 0u);
        EXPECT_FALSE(job.warning & warning_bit::kNoWow);
        EXPECT_TRUE(host.Logged("<Info>  Wow from pitch: rotation "));
        // The steady tone's frequency deviation (50 ms windows, 3 … 27 s): 0.14 % rms before.
        const auto window = static_cast<uint64_t>(c.rate * 0.05);
        const auto from = static_cast<uint64_t>(3 * c.rate), to = static_cast<uint64_t>(27 * c.rate);
        const std::vector<double> y(buffer.begin(), buffer.end());
        const double before = test::Rms(test::ToneDeviation(x, c.rate, 3500, from, to, window));
        const double after = test::Rms(test::ToneDeviation(y, c.rate, 3500, from, to, window));
        EXPECT_GT(before, 0.0012);
        EXPECT_LT(after, 0.0003);
    }
}

}  // namespace
}  // namespace phonarium
