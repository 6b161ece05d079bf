// Signals and measurements shared by the spatial treatment tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "engine/dsp/spatial/Blumlein.h"
#include "engine/dsp/spatial/HeadSpace.h"
#include "engine/dsp/spatial/MatrixDecoder.h"
#include "engine/dsp/spatial/SolvaneSurround.h"
#include "engine/dsp/spatial/Wexholden.h"

namespace phonarium::test {

inline constexpr double kRates[4] = {44100.0, 48000.0, 88200.0, 96000.0};

// Each kernel run once over a whole buffer from zero state.
inline void RunWexholden(const double* src, double* dst, uint64_t frames, double a, double c, double w,
                         uint32_t dstStride, bool backward) {
    dsp::WexholdenKernel k({a, c}, w);
    if (backward)
        k.processReverse(src, 2, dst, dstStride, frames);
    else
        k.process(src, 2, dst, dstStride, frames);
}
inline void RunCrossFeed(const double* src, double* dst, uint64_t frames, const dsp::FirstOrderCoefficients& hp,
                         const dsp::FirstOrderCoefficients& lp, uint32_t delay) {
    dsp::HeadSpaceCrossFeed(hp, lp, delay).process(src, dst, frames);
}
inline void RunReverb(double* buffer, uint64_t frames, const dsp::FirstOrderCoefficients& hp,
                      const dsp::FirstOrderCoefficients& lp, uint32_t delayLeft, uint32_t delayRight) {
    dsp::HeadSpaceReverb(hp, lp, delayLeft, delayRight).process(buffer, frames);
}
inline void RunBlumlein(const double* src, double* dst, uint64_t frames, const dsp::FirstOrderCoefficients& lp,
                        double shuffled, double direct) {
    dsp::BlumleinShuffler(lp, shuffled, direct).process(src, dst, frames);
}
inline void RunSolvane(const double* src, double* dst, uint64_t frames, uint32_t channels,
                       const dsp::SolvaneCoefficients& c, const dsp::SolvaneMix& mix) {
    dsp::SolvaneSurroundKernel(c, mix, channels).process(src, dst, frames);
}
inline void RunMatrix(const double* src, double* dst, uint64_t frames, dsp::MatrixRow row,
                      const dsp::PhaseSplitterCoefficients& c, const dsp::UhjRegime& uhj) {
    dsp::MatrixDecoder(row, c, uhj).process(src, dst, frames);
}

// Interleaved uniform noise in ±amplitude.
inline std::vector<double> Noise(uint64_t frames, uint32_t channels, unsigned seed, double amplitude = 20000.0) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-amplitude, amplitude);
    std::vector<double> v(frames * channels);
    for (auto& x : v) x = d(gen);
    return v;
}

// Two channels: left = aL·sin(ωn), right = aR·sin(ωn).
inline std::vector<double> StereoTone(uint64_t frames, double rate, double frequency, double left, double right) {
    std::vector<double> v(frames * 2);
    for (uint64_t n = 0; n < frames; ++n) {
        const double s = std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n) / rate);
        v[2 * n] = left * s;
        v[2 * n + 1] = right * s;
    }
    return v;
}

struct Tone {
    double amplitude;
    double phase;  // radians, relative to sin(ωn)
};

// Amplitude and phase of one channel's tone over `count` frames from `start` (a least-squares
// projection onto sin and cos; count should span whole cycles or many of them).
inline Tone MeasureTone(const std::vector<double>& buffer, uint32_t stride, uint32_t channel, uint64_t start,
                        uint64_t count, double frequency, double rate) {
    double si = 0, co = 0, ss = 0, cc = 0, sc = 0;
    for (uint64_t n = start; n < start + count; ++n) {
        const double w = 2 * std::numbers::pi * frequency * static_cast<double>(n) / rate;
        const double s = std::sin(w), c = std::cos(w), y = buffer[n * stride + channel];
        si += y * s;
        co += y * c;
        ss += s * s;
        cc += c * c;
        sc += s * c;
    }
    // Solve [ss sc; sc cc]·[A cosφ; A sinφ] = [si; co].
    const double det = ss * cc - sc * sc;
    const double p = (si * cc - co * sc) / det, q = (co * ss - si * sc) / det;
    return {std::hypot(p, q), std::atan2(q, p)};
}

// Phase difference a − b wrapped to (−180, 180] degrees.
inline double PhaseDifferenceDegrees(double a, double b) {
    return std::remainder(a - b, 2 * std::numbers::pi) * 180.0 / std::numbers::pi;
}

}  // namespace phonarium::test
