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

class RunningSum {
public:
    void reset() { sum_ = compensation_ = 0; }
    void add(double v) {
        const double t = sum_ + v;
        if (std::fabs(sum_) >= std::fabs(v))
            compensation_ += (sum_ - t) + v;
        else
            compensation_ += (v - t) + sum_;
        sum_ = t;
    }
    double value() const { return sum_ + compensation_; }

private:
    double sum_ = 0, compensation_ = 0;
};

// The RMS around each frame of one channel of a track held whole in memory: a window of
// `window` frames centred on frame n (frames n − window/2 + 1 … n + window/2 for an even window),
// held at the first and last full window position near the ends of the track. Frames are
// visited in order with next(); a track no longer than the window uses one window over all of it.
class CentredRunningRms {
public:
    // Binds channel samples x[k·stride], k < frames, and fills the first window.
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
        updateRms();
    }

    // The RMS for the next frame (0, 1, 2, …).
    double next() {
        if (n_ >= half_ && n_ + half_ < frames_ && n_ + half_ >= window_) {
            sum_.add(-square(n_ + half_ - window_));
            sum_.add(square(n_ + half_));
            updateRms();
        }
        ++n_;
        return rms_;
    }

    uint64_t position() const { return n_; }

private:
    double square(uint64_t k) const {
        const double v = x_[k * stride_];
        return v * v;
    }
    void updateRms() {
        const double s = sum_.value();
        rms_ = s > 0 ? std::sqrt(s / static_cast<double>(window_)) : 0.0;
    }

    const double* x_ = nullptr;
    std::size_t stride_ = 1;
    uint64_t frames_ = 0, n_ = 0;
    uint32_t window_ = 1, half_ = 0;
    RunningSum sum_;
    double rms_ = 0;
};

// RunningSum and CentredRunningRms over both channels of interleaved two-channel frames at once
// (SamplePair.h): lane by lane the same numbers as one of each per channel.
class RunningSumPair {
public:
    void reset() { sum_ = compensation_ = SamplePair{}; }
    void add(SamplePair v) {
        const SamplePair t = sum_ + v;
        const LanePair sumIsLarger = AbsPair(sum_) >= AbsPair(v);
        compensation_ += SelectPair(sumIsLarger, (sum_ - t) + v, (v - t) + sum_);
        sum_ = t;
    }
    SamplePair value() const { return sum_ + compensation_; }

private:
    SamplePair sum_{}, compensation_{};
};

class CentredRunningRmsPair {
public:
    // Binds the two-channel frames x[2k], x[2k + 1], k < frames, and fills the first window.
    void start(const double* x, uint64_t frames, uint32_t window) {
        x_ = x;
        frames_ = frames;
        window_ = window == 0 ? 1 : window;
        half_ = window_ / 2;
        n_ = 0;
        sum_.reset();
        const uint64_t first = frames_ < window_ ? frames_ : window_;
        for (uint64_t k = 0; k < first; ++k) sum_.add(square(k));
        updateRms();
    }

    // The RMS of each channel for the next frame (0, 1, 2, …).
    SamplePair next() {
        const SamplePair s = nextSum();
        return SelectPair(s > SamplePair{}, SqrtPair(s / SplatPair(static_cast<double>(window_))), SamplePair{});
    }
    // The window sum of squares behind the next frame's RMS, without taking the root: the RMS
    // is √(sum / window()) where the sum is positive, else 0. For callers that take the roots of
    // many frames at once.
    SamplePair nextSum() {
        if (n_ >= half_ && n_ + half_ < frames_ && n_ + half_ >= window_) {
            sum_.add(-square(n_ + half_ - window_));
            sum_.add(square(n_ + half_));
            updateRms();
        }
        ++n_;
        return held_;
    }
    uint32_t window() const { return window_; }

private:
    SamplePair square(uint64_t k) const {
        const SamplePair v = LoadPair(x_ + 2 * k);
        return v * v;
    }
    void updateRms() { held_ = sum_.value(); }

    const double* x_ = nullptr;
    uint64_t frames_ = 0, n_ = 0;
    uint32_t window_ = 1, half_ = 0;
    RunningSumPair sum_;
    SamplePair held_{};  // the sum of the window the current frame's RMS comes from
};

}  // namespace phonarium::dsp
