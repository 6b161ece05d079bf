// Measured hum removal: the mains frequency found from the recording, narrow notches only on the
// harmonics that carry hum, and music beside them left alone.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "PopClickSignals.h"
#include "SplitBlockCheck.h"
#include "TestHost.h"
#include "engine/dsp/restoration/HumTracking.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Catalogue.h"

namespace phonarium {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kFullScale = 8388608.0;  // 24-bit units

struct Hum {
    double start, end;  // fundamental at the first and last frame (a linear drift)
    double levelDb;     // each harmonic 1 … 10
};

// Two channels of music-like material: sustained notes whose loudness swells and fades, with
// a quiet passage in the first eight seconds, over a faint noise floor, plus hum.
std::vector<double> Material(double rate, double seconds, const std::vector<double>& notes, const Hum* hum,
                             bool noiseFloor = true) {
    const auto frames = static_cast<uint64_t>(rate * seconds);
    std::vector<double> x(2 * frames);
    std::mt19937 gen(5);
    std::normal_distribution<double> noise(0.0, kFullScale * 1e-4);  // −80 dBFS
    double humPhase = 0;
    for (uint64_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        const double swell = t < 8 ? 0.001 : 0.05 * (1.2 + std::sin(2 * kPi * 0.13 * t));
        double l = noiseFloor ? noise(gen) : 0, r = noiseFloor ? noise(gen) : 0;
        for (size_t i = 0; i < notes.size(); ++i) {
            const double v = kFullScale * swell * std::sin(2 * kPi * notes[i] * t + i);
            l += v;
            r += (i % 2 ? 0.7 : 1.0) * v;
        }
        if (hum) {
            const double f = hum->start + (hum->end - hum->start) * t / seconds;
            humPhase += 2 * kPi * f / rate;
            const double a = kFullScale * std::pow(10.0, hum->levelDb / 20);
            for (int k = 1; k <= 10; ++k) {
                const double h = a * std::sin(k * humPhase + 0.3 * k);
                l += h;
                r += h;
            }
        }
        x[2 * n] = l;
        x[2 * n + 1] = r;
    }
    return x;
}

// Level in dBFS of the component at f in channel 0 over frames [from, to).
double LevelDb(const std::vector<double>& x, double rate, double f, uint64_t from, uint64_t to) {
    double s = 0, c = 0;
    for (uint64_t n = from; n < to; ++n) {
        const double w = 2 * kPi * f * static_cast<double>(n) / rate;
        s += x[2 * n] * std::sin(w);
        c += x[2 * n] * std::cos(w);
    }
    return 20 * std::log10(std::hypot(s, c) * 2.0 / static_cast<double>(to - from) / kFullScale + 1e-300);
}

// The zero-phase tracked notches of a profile, as the job runs them.
std::vector<double> RemoveHum(const std::vector<double>& x, double rate, const dsp::HumProfile& profile) {
    const uint64_t frames = x.size() / 2;
    std::vector<double> y(x.size());
    dsp::HumTracker t;
    EXPECT_TRUE(t.prepare(rate, profile, false));
    t.prime(x.data(), 2, frames);
    t.process(x.data(), 2, y.data(), 2, 0, frames);
    t.reset();
    t.processReverse(y.data(), 2, y.data(), 2, 0, frames);
    return y;
}

const std::vector<double> kNotes = {98.0, 196.0, 246.94, 293.66, 440.0};  // G2, G3, B3, D4, A4

TEST(HumTracking, FindsTheMainsFrequencyAndItsFamily) {
    const struct Case {
        double rate, hum;
        dsp::HumFamily family;
        double nominal;
    } cases[] = {
        {44100, 49.7, dsp::HumFamily::kAutomatic, 50}, {48000, 50.0, dsp::HumFamily::kAutomatic, 50},
        {96000, 59.8, dsp::HumFamily::kAutomatic, 60}, {88200, 60.0, dsp::HumFamily::kAutomatic, 60},
        {44100, 49.7, dsp::HumFamily::kFifty, 50},     {48000, 59.8, dsp::HumFamily::kSixty, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.hum << " Hz at " << c.rate);
        const Hum hum{c.hum, c.hum, -40};
        const auto x = Material(c.rate, 30, kNotes, &hum);
        const dsp::HumProfile p = dsp::AnalyseHum(x.data(), 2, x.size() / 2, c.rate, c.family);
        ASSERT_TRUE(p.found);
        EXPECT_EQ(p.nominal, c.nominal);
        EXPECT_NEAR(p.fundamental, c.hum, 0.002);
        EXPECT_EQ(p.harmonics, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    }
}

// The filters are linear, so what they leave of the hum is the hum alone passed through the
// filters the whole recording chose, and what they do to the music is the music alone passed
// through them.
TEST(HumTracking, TakesTheHumLinesBelowMinusEightyAndLeavesTheNotesBesideThem) {
    const struct Case {
        double rate;
        Hum hum;
        double from, to;  // where the hum is measured, seconds
    } cases[] = {
        {44100, {49.7, 49.7, -40}, 0.5, 39.5},
        {48000, {60.0, 60.0, -40}, 0.5, 39.5},
        {96000, {50.0, 50.0, -40}, 0.5, 39.5},
        {44100, {49.95, 50.05, -40}, 3, 37},  // a drift of 0.1 Hz over the track
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.hum.start << " Hz at " << c.rate);
        const double seconds = 40;
        const auto music = Material(c.rate, seconds, kNotes, nullptr);
        const auto hum = Material(c.rate, seconds, {}, &c.hum, false);
        std::vector<double> x(music.size());
        for (size_t i = 0; i < x.size(); ++i) x[i] = music[i] + hum[i];
        const dsp::HumProfile p = dsp::AnalyseHum(x.data(), 2, x.size() / 2, c.rate, dsp::HumFamily::kAutomatic);
        ASSERT_TRUE(p.found);
        EXPECT_NEAR(p.FundamentalAt(20), 0.5 * (c.hum.start + c.hum.end), 0.002);
        const auto frame = [&](double s) { return static_cast<uint64_t>(s * c.rate); };
        // What is left of the hum, line by line (following the drift) and as a whole.
        const auto leftHum = RemoveHum(hum, c.rate, p);
        double power = 0;
        for (uint64_t n = frame(c.from); n < frame(c.to); ++n) power += leftHum[2 * n] * leftHum[2 * n];
        EXPECT_LT(10 * std::log10(power / static_cast<double>(frame(c.to) - frame(c.from))) - 20 * std::log10(kFullScale),
                  -80);
        for (int k = 1; k <= 10 && c.hum.start == c.hum.end; ++k)
            EXPECT_LT(LevelDb(leftHum, c.rate, k * c.hum.start, frame(c.from), frame(c.to)), -90) << "harmonic " << k;
        // Every note keeps its level within 0.2 dB: G2 lies 1.4 Hz from the second harmonic of
        // 49.7 Hz, B3 1.6 Hz from its fifth.
        const auto leftMusic = RemoveHum(music, c.rate, p);
        for (double note : kNotes)
            EXPECT_NEAR(LevelDb(leftMusic, c.rate, note, frame(20), frame(36)),
                        LevelDb(music, c.rate, note, frame(20), frame(36)), 0.2)
                << note << " Hz";
    }
}

TEST(HumTracking, LeavesMaterialWithoutHumExactlyAsItWas) {
    for (auto family : {dsp::HumFamily::kAutomatic, dsp::HumFamily::kFifty, dsp::HumFamily::kSixty}) {
        const auto x = Material(48000, 20, kNotes, nullptr);
        const dsp::HumProfile p = dsp::AnalyseHum(x.data(), 2, x.size() / 2, 48000, family);
        EXPECT_FALSE(p.found);
        EXPECT_EQ(RemoveHum(x, 48000, p), x);
    }
}

TEST(HumTracking, GivesTheSameBitsInAnyBlocks) {
    const Hum hum{50.02, 49.98, -40};
    const auto x = Material(44100, 6, kNotes, &hum);
    const dsp::HumProfile p = dsp::AnalyseHum(x.data(), 2, x.size() / 2, 44100, dsp::HumFamily::kAutomatic);
    ASSERT_TRUE(p.found);
    testing::ExpectSameOutputInAnyBlocks(
        [&] {
            dsp::HumTracker t;
            t.prepare(44100, p, true);
            t.prime(x.data(), 2, x.size() / 2);
            return t;
        },
        [&](dsp::HumTracker& t, const double* in, double* out, uint64_t n) {
            t.process(in, 2, out, 2, static_cast<uint64_t>(in - x.data()) / 2, n);
        },
        x, 2, 2);
}

// The job: the hum-frequency setting picks the measured notches for the rows of their own and
// for the chain's step; the default keeps the fixed notches.
TEST(HumTracking, JobUsesTheMeasuredNotchesOnlyWhenAsked) {
    const double rate = 44100;
    const Hum hum{59.8, 59.8, -40};
    const auto x = Material(rate, 12, kNotes, &hum);
    auto run = [&](int32_t setting, test::TestHost& host) {
        auto job = test::MakeRestorationJob(host, filter::kHumRemoval, rate, x);
        job->humFrequency = setting;
        job->HumRemoval(1);
        EXPECT_EQ(job->error, 0u);
        return job->audioBuf_1;
    };
    test::TestHost fixedHost, measuredHost;
    const auto fixed = run(1, fixedHost);
    const auto measured = run(4, measuredHost);
    EXPECT_TRUE(measuredHost.Logged("<Info>  Hum found at 59.800 Hz (60 Hz mains), harmonics 1 ("));
    EXPECT_FALSE(fixedHost.Logged("Hum found"));
    const auto frame = [&](double s) { return static_cast<uint64_t>(s * rate); };
    // B3 (246.94 Hz) sits inside the fixed 250 Hz notch and loses several decibels there; the
    // measured notches leave it.
    const double original = LevelDb(x, rate, 246.94, frame(9), frame(11));
    EXPECT_LT(LevelDb(fixed, rate, 246.94, frame(9), frame(11)), original - 2);
    EXPECT_NEAR(LevelDb(measured, rate, 246.94, frame(9), frame(11)), original, 0.1);
    EXPECT_LT(LevelDb(measured, rate, 59.8 * 3, frame(4), frame(8)), -80);
}

}  // namespace
}  // namespace phonarium
