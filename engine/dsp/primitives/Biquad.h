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

class Biquad {
public:
    Biquad() = default;
    explicit Biquad(const BiquadCoefficients& c) : c_(c) {}

    void setCoefficients(const BiquadCoefficients& c) { c_ = c; }
    const BiquadCoefficients& coefficients() const { return c_; }
    void reset() { x1_ = x2_ = y1_ = y2_ = 0; }

    double processSample(double x) {
        const double feedForward = (c_.b0 * x + c_.b1 * x1_) + c_.b2 * x2_;
        const double feedBack = c_.a2 * y2_ + c_.a1 * y1_;
        const double y = feedForward + feedBack;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

    // One channel of `frames` frames: in[k·inStride] → out[k·outStride]. In and out may be the
    // same buffer.
    void process(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames) {
        for (uint64_t k = 0; k < frames; ++k) out[k * outStride] = processSample(in[k * inStride]);
    }
    // The same frames visited from the last to the first ("previous" meaning previously
    // visited); a forward pass followed by a reverse pass is a zero-phase filter.
    void processReverse(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames) {
        for (uint64_t k = frames; k-- > 0;) out[k * outStride] = processSample(in[k * inStride]);
    }

private:
    BiquadCoefficients c_;
    double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

// A chain of sections of one channel: each sample passes through every section in turn
// before the next sample enters.
template <std::size_t N>
class BiquadCascade {
public:
    BiquadCascade() = default;
    explicit BiquadCascade(const BiquadCoefficients (&c)[N]) { setCoefficients(c); }
    void setCoefficients(const BiquadCoefficients (&c)[N]) {
        for (std::size_t i = 0; i < N; ++i) sections_[i].setCoefficients(c[i]);
    }
    void reset() {
        for (auto& s : sections_) s.reset();
    }
    double processSample(double x) {
        for (auto& s : sections_) x = s.processSample(x);
        return x;
    }
    void process(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames) {
        for (uint64_t k = 0; k < frames; ++k) out[k * outStride] = processSample(in[k * inStride]);
    }
    void processReverse(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames) {
        for (uint64_t k = frames; k-- > 0;) out[k * outStride] = processSample(in[k * inStride]);
    }
    Biquad& section(std::size_t i) { return sections_[i]; }

private:
    Biquad sections_[N];
};

// One section over both channels of a stereo pair (SamplePair.h): the same coefficients for the
// two lanes, each lane computing exactly what Biquad computes for its channel.
class BiquadPair {
public:
    BiquadPair() = default;
    explicit BiquadPair(const BiquadCoefficients& c) { setCoefficients(c); }

    void setCoefficients(const BiquadCoefficients& c) {
        b0_ = SplatPair(c.b0), b1_ = SplatPair(c.b1), b2_ = SplatPair(c.b2);
        a1_ = SplatPair(c.a1), a2_ = SplatPair(c.a2);
    }
    void reset() { x1_ = x2_ = y1_ = y2_ = SamplePair{}; }

    SamplePair processSample(SamplePair x) {
        const SamplePair feedForward = (b0_ * x + b1_ * x1_) + b2_ * x2_;
        const SamplePair feedBack = a2_ * y2_ + a1_ * y1_;
        const SamplePair y = feedForward + feedBack;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

    // Channels 0 and 1 of `frames` frames (strides in samples per frame; other channels are not
    // touched), forwards or from the last frame to the first. The section is worked on as a
    // local, so its state stays in registers whatever the output may alias. In and out may be
    // the same buffer when the strides match.
    void process(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames) {
        BiquadPair s = *this;
        for (uint64_t k = 0; k < frames; ++k) StorePair(out + k * outStride, s.processSample(LoadPair(in + k * inStride)));
        *this = s;
    }
    void processReverse(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames) {
        BiquadPair s = *this;
        for (uint64_t k = frames; k-- > 0;) StorePair(out + k * outStride, s.processSample(LoadPair(in + k * inStride)));
        *this = s;
    }

private:
    SamplePair b0_{}, b1_{}, b2_{}, a1_{}, a2_{};
    SamplePair x1_{}, x2_{}, y1_{}, y2_{};
};

// A chain of pair sections: each frame passes through every section in turn before the next
// frame enters.
template <std::size_t N>
class BiquadPairCascade {
public:
    BiquadPairCascade() = default;
    explicit BiquadPairCascade(const BiquadCoefficients (&c)[N]) { setCoefficients(c); }
    void setCoefficients(const BiquadCoefficients (&c)[N]) {
        for (std::size_t i = 0; i < N; ++i) sections_[i].setCoefficients(c[i]);
    }
    void reset() {
        for (auto& s : sections_) s.reset();
    }
    SamplePair processSample(SamplePair x) {
        for (auto& s : sections_) x = s.processSample(x);
        return x;
    }
    void process(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames) {
        BiquadPairCascade s = *this;
        for (uint64_t k = 0; k < frames; ++k) StorePair(out + k * outStride, s.processSample(LoadPair(in + k * inStride)));
        *this = s;
    }
    void processReverse(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames) {
        BiquadPairCascade s = *this;
        for (uint64_t k = frames; k-- > 0;) StorePair(out + k * outStride, s.processSample(LoadPair(in + k * inStride)));
        *this = s;
    }
    BiquadPair& section(std::size_t i) { return sections_[i]; }

private:
    BiquadPair sections_[N];
};

}  // namespace phonarium::dsp
