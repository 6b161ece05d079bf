// Signals and measurements shared by the noise-reduction, vinyl-model and unlimiting tests.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "engine/dsp/primitives/Biquad.h"
#include "engine/dsp/primitives/FirstOrderSection.h"

namespace phonarium::test {

inline constexpr double kDynamicsRates[4] = {44100.0, 48000.0, 88200.0, 96000.0};

// Interleaved sine, the same in every channel: amplitude·sin(2π·f·n/rate).
inline std::vector<double> Sine(uint64_t frames, uint32_t channels, double rate, double frequency, double amplitude) {
    std::vector<double> v(frames * channels);
    for (uint64_t n = 0; n < frames; ++n) {
        const double s = amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n) / rate);
        for (uint32_t c = 0; c < channels; ++c) v[n * channels + c] = s;
    }
    return v;
}

inline std::vector<double> UniformNoise(uint64_t count, unsigned seed, double amplitude) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-amplitude, amplitude);
    std::vector<double> v(count);
    for (auto& x : v) x = d(gen);
    return v;
}

// Amplitude of the component at `frequency` in one channel over frames [start, start + count):
// a projection onto sin and cos (count should span many cycles).
inline double ToneAmplitude(const std::vector<double>& buffer, uint32_t stride, uint32_t channel, uint64_t start,
                            uint64_t count, double frequency, double rate) {
    double si = 0, co = 0;
    for (uint64_t n = start; n < start + count; ++n) {
        const double w = 2 * std::numbers::pi * frequency * static_cast<double>(n) / rate;
        const double y = buffer[n * stride + channel];
        si += y * std::sin(w);
        co += y * std::cos(w);
    }
    return 2.0 * std::hypot(si, co) / static_cast<double>(count);
}

// Mean and RMS of one channel over frames [start, start + count).
inline double ChannelMean(const std::vector<double>& buffer, uint32_t stride, uint32_t channel, uint64_t start,
                          uint64_t count) {
    double sum = 0;
    for (uint64_t n = start; n < start + count; ++n) sum += buffer[n * stride + channel];
    return sum / static_cast<double>(count);
}
inline double ChannelRms(const std::vector<double>& buffer, uint32_t stride, uint32_t channel, uint64_t start,
                         uint64_t count) {
    double sum = 0;
    for (uint64_t n = start; n < start + count; ++n) sum += buffer[n * stride + channel] * buffer[n * stride + channel];
    return std::sqrt(sum / static_cast<double>(count));
}

// Frequency responses of the tabulated sections, for analytic expectations.
inline std::complex<double> UnitDelay(double frequency, double rate) {
    return std::polar(1.0, -2 * std::numbers::pi * frequency / rate);
}
inline std::complex<double> Response(const dsp::BiquadCoefficients& c, double frequency, double rate) {
    const auto z1 = UnitDelay(frequency, rate), z2 = z1 * z1;
    return (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 - c.a1 * z1 - c.a2 * z2);
}
inline std::complex<double> Response(const dsp::FirstOrderCoefficients& c, double frequency, double rate) {
    const auto z1 = UnitDelay(frequency, rate);
    return (c.b0 + c.b1 * z1) / (1.0 - c.a1 * z1);
}

inline double Db(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace phonarium::test
