// Generated material for the click-repair tests and benchmark: music-like stereo, a click
// train, and the signal-to-error ratio against a clean reference. Free of test frameworks so
// the benchmark can use it too.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace phonarium::test {

inline constexpr double kRestorationRates[4] = {44100.0, 48000.0, 88200.0, 96000.0};

// Music-like stereo material: a few harmonic voices per channel whose levels swell and fade
// slowly, the two channels with different voices (correlated but not mono). Each voice and its
// swell are rotating phasors, so ten minutes at 96 kHz take seconds, not minutes.
inline std::vector<double> MusicLike(uint64_t frames, double rate, unsigned seed, double level = 400000.0) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    struct Phasor {
        double c, s, stepC, stepS;
        Phasor(double frequency, double phase, double rate)
            : c(std::cos(phase)), s(std::sin(phase)), stepC(std::cos(2 * std::numbers::pi * frequency / rate)),
              stepS(std::sin(2 * std::numbers::pi * frequency / rate)) {}
        void advance() {
            const double c2 = c * stepC - s * stepS;
            s = s * stepC + c * stepS;
            c = c2;
        }
    };
    struct Voice {
        Phasor tone, swell;
        double amplitude;
    };
    std::vector<Voice> voices[2];
    const double roots[] = {110.0, 146.83, 196.0, 261.63};
    for (int c = 0; c < 2; ++c)
        for (double root : roots)
            for (int h = 1; h <= 4; ++h) {
                const double phase = 2 * std::numbers::pi * u(gen);
                const double swell = 0.3 + 2.0 * u(gen);
                const double swellPhase = 2 * std::numbers::pi * u(gen);
                voices[c].push_back({Phasor(root * h * (1.0 + 0.002 * c), phase, rate), Phasor(swell, swellPhase, rate),
                                     level / (8.0 * h)});
            }
    std::vector<double> x(frames * 2);
    for (uint64_t n = 0; n < frames; ++n) {
        for (int c = 0; c < 2; ++c) {
            double s = 0;
            for (Voice& v : voices[c]) {
                s += v.amplitude * (0.6 + 0.4 * v.swell.s) * v.tone.s;
                v.tone.advance();
                v.swell.advance();
            }
            x[2 * n + c] = s;
        }
    }
    return x;
}

// Adds a train of clicks (one every `spacing` frames on average, 1 to 8 frames long, 20 to
// 60 times the material's level, in one channel or both) and returns the click positions.
inline std::vector<uint64_t> AddClicks(std::vector<double>& x, uint64_t spacing, unsigned seed,
                                       double amplitude = 2.0e6) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const uint64_t frames = x.size() / 2;
    std::vector<uint64_t> at;
    for (uint64_t n = spacing / 2; n + 16 < frames; n += static_cast<uint64_t>(spacing * (0.5 + u(gen)))) {
        const int length = 1 + static_cast<int>(u(gen) * 8);
        const double a = amplitude * (0.5 + u(gen)) * (u(gen) < 0.5 ? -1 : 1);
        const int where = static_cast<int>(u(gen) * 3);  // 0: left, 1: right, 2: both
        for (int k = 0; k < length; ++k) {
            const double v = a * std::pow(-0.6, k);
            if (where != 1) x[2 * (n + k)] += v;
            if (where != 0) x[2 * (n + k) + 1] += 0.7 * v;
        }
        at.push_back(n);
    }
    return at;
}

// Interleaved uniform noise in ±amplitude with any channel count.
inline std::vector<double> Noise(uint64_t frames, uint32_t channels, unsigned seed, double amplitude = 1.0e6) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-amplitude, amplitude);
    std::vector<double> v(frames * channels);
    for (auto& x : v) x = d(gen);
    return v;
}

// Signal-to-error ratio in dB of `y` against the clean reference over [from, to) frames.
inline double SignalToError(const std::vector<double>& clean, const std::vector<double>& y, uint64_t from = 0,
                            uint64_t to = UINT64_MAX) {
    to = std::min<uint64_t>(to, clean.size() / 2);
    double s = 0, e = 0;
    for (uint64_t i = 2 * from; i < 2 * to; ++i) {
        s += clean[i] * clean[i];
        e += (y[i] - clean[i]) * (y[i] - clean[i]);
    }
    return 10 * std::log10(s / e);
}

}  // namespace phonarium::test
