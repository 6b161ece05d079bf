// RMS of a window that slides over a track one frame at a time: one addition and one
// subtraction of a square per frame.
//
// The window sum is kept with a compensation term (Neumaier), so it does not drift over a long
// track: after a loud passage has left the window, the sum of a quiet passage is the quiet
// passage's own, not the rounding residue of the loud one (which could even turn negative).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/dsp/primitives/SamplePair.h"

namespace phonarium::dsp {

// The compensated sum over T (SamplePair.h): a double, or a SamplePair, one sum per lane.
template <typename T>
class RunningSumOf {
public:
    void reset() { sum_ = compensation_ = T{}; }
    void add(T v) {
        const T t = sum_ + v;
        compensation_ += Select(Abs(sum_) >= Abs(v), (sum_ - t) + v, (v - t) + sum_);
        sum_ = t;
    }
    T value() const { return sum_ + compensation_; }

private:
    T sum_{}, compensation_{};
};

using RunningSum = RunningSumOf<double>;
using RunningSumPair = RunningSumOf<SamplePair>;

// The RMS around each frame of a track held whole in memory, of one channel (T = double) or of
// channels 0 and 1 at once (T = SamplePair): a window of `window` frames centred on frame n
// (frames n − window/2 + 1 … n + window/2 for an even window), held at the first and last full
// window position near the ends of the track. Frames are visited in order with next(); a track
// no longer than the window uses one window over all of it.
template <typename T>
class CentredRunningRmsOf {
public:
    // Binds the samples at x + k·stride, k < frames, and fills the first window.
    void start(const double* x, std::size_t stride, uint64_t frames, uint32_t window) {
        x_ = x;
        stride_ = stride;
        frames_ = frames;
        window_ = window == 0 ? 1 : window;
        half_ = window_ / 2;
        n_ = 0;
        sum_.reset();
        const uint64_t first = frames_ < window_ ? frames_ : window_;
        for (uint64_t k = 0; k < first; ++k) sum_.add(square(k));
        held_ = sum_.value();
    }

    // The RMS for the next frame (0, 1, 2, …).
    T next() { return RmsOf(nextSum(), window_); }
    // The window sum of squares behind the next frame's RMS, without taking the root, for
    // callers that take the roots of many frames at once (RmsOf).
    T nextSum() {
        if (n_ >= half_ && n_ + half_ < frames_ && n_ + half_ >= window_) {
            sum_.add(-square(n_ + half_ - window_));
            sum_.add(square(n_ + half_));
            held_ = sum_.value();
        }
        ++n_;
        return held_;
    }
    // √(sum / window) where the sum is positive, else 0.
    static T RmsOf(T sum, uint32_t window) {
        return Select(sum > T{}, Sqrt(sum / Splat<T>(static_cast<double>(window))), T{});
    }

    uint64_t position() const { return n_; }
    uint32_t window() const { return window_; }

private:
    T square(uint64_t k) const {
        const T v = Load<T>(x_ + k * stride_);
        return v * v;
    }

    const double* x_ = nullptr;
    std::size_t stride_ = 1;
    uint64_t frames_ = 0, n_ = 0;
    uint32_t window_ = 1, half_ = 0;
    RunningSumOf<T> sum_;
    T held_{};  // the sum of the window the current frame's RMS comes from
};

using CentredRunningRms = CentredRunningRmsOf<double>;
using CentredRunningRmsPair = CentredRunningRmsOf<SamplePair>;

}  // namespace phonarium::dsp
