// Second-order recursive section (direct form I), the one coefficient type of every
// second-order filter in the engine.
//
//   y[n] = b0·x[n] + b1·x[n−1] + b2·x[n−2] + a1·y[n−1] + a2·y[n−2]
//
// i.e. H(z) = (b0 + b1 z⁻¹ + b2 z⁻²) / (1 − a1 z⁻¹ − a2 z⁻²): the feedback coefficients enter
// with a plus sign, so a caller passes the denominator with its signs already turned (a stable
// low-frequency pole pair has a1 > 0, a2 < 0). A first-order section is b2 = a2 = 0.
// The sum is formed as (b0·x + b1·x[n−1]) + b2·x[n−2] plus (a2·y[n−2] + a1·y[n−1]).
//
// Coefficients are kept apart from the state; the state lives in the section, so a signal cut
// into blocks gives the same output as the whole signal. State starts at zero; reset() returns
// it there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/dsp/primitives/SamplePair.h"

namespace phonarium::dsp {

struct BiquadCoefficients {
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    // The section that copies its input.
    static constexpr BiquadCoefficients Identity() { return {1, 0, 0, 0, 0}; }
};

// One section over T (SamplePair.h): a double, one channel, or a SamplePair, channels 0 and 1
// of a frame in one register, each lane computing exactly what the one-channel section computes.
template <typename T>
class BiquadSection {
public:
    BiquadSection() = default;
    explicit BiquadSection(const BiquadCoefficients& c) { setCoefficients(c); }

    void setCoefficients(const BiquadCoefficients& c) {
        b0_ = Splat<T>(c.b0), b1_ = Splat<T>(c.b1), b2_ = Splat<T>(c.b2);
        a1_ = Splat<T>(c.a1), a2_ = Splat<T>(c.a2);
    }
    void reset() { x1_ = x2_ = y1_ = y2_ = T{}; }

    T processSample(T x) {
        const T feedForward = (b0_ * x + b1_ * x1_) + b2_ * x2_;
        const T feedBack = a2_ * y2_ + a1_ * y1_;
        const T y = feedForward + feedBack;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

    // `frames` frames: in + k·inStride → out + k·outStride (one sample of each frame, or channels
    // 0 and 1 of it). The section is worked on as a local, so its state stays in registers
    // whatever the output may alias. In and out may be the same buffer.
    void process(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames) {
        BiquadSection s = *this;
        for (uint64_t k = 0; k < frames; ++k) Store(out + k * outStride, s.processSample(Load<T>(in + k * inStride)));
        *this = s;
    }
    // The same frames visited from the last to the first ("previous" meaning previously
    // visited); a forward pass followed by a reverse pass is a zero-phase filter.
    void processReverse(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames) {
        BiquadSection s = *this;
        for (uint64_t k = frames; k-- > 0;) Store(out + k * outStride, s.processSample(Load<T>(in + k * inStride)));
        *this = s;
    }

private:
    T b0_{}, b1_{}, b2_{}, a1_{}, a2_{};
    T x1_{}, x2_{}, y1_{}, y2_{};
};

using Biquad = BiquadSection<double>;
using BiquadPair = BiquadSection<SamplePair>;

// A chain of sections: each sample (or pair) passes through every section in turn before the
// next enters.
template <typename T, std::size_t N>
class BiquadChain {
public:
    BiquadChain() = default;
    explicit BiquadChain(const BiquadCoefficients (&c)[N]) { setCoefficients(c); }
    void setCoefficients(const BiquadCoefficients (&c)[N]) {
        for (std::size_t i = 0; i < N; ++i) sections_[i].setCoefficients(c[i]);
    }
    void reset() {
        for (auto& s : sections_) s.reset();
    }
    T processSample(T x) {
        for (auto& s : sections_) x = s.processSample(x);
        return x;
    }
    void process(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames) {
        BiquadChain s = *this;
        for (uint64_t k = 0; k < frames; ++k) Store(out + k * outStride, s.processSample(Load<T>(in + k * inStride)));
        *this = s;
    }
    void processReverse(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames) {
        BiquadChain s = *this;
        for (uint64_t k = frames; k-- > 0;) Store(out + k * outStride, s.processSample(Load<T>(in + k * inStride)));
        *this = s;
    }
    BiquadSection<T>& section(std::size_t i) { return sections_[i]; }

private:
    BiquadSection<T> sections_[N];
};

template <std::size_t N>
using BiquadCascade = BiquadChain<double, N>;
template <std::size_t N>
using BiquadPairCascade = BiquadChain<SamplePair, N>;

}  // namespace phonarium::dsp
