/*
 * Computes the power spectrum of a Hann-windowed, zero-padded block through one FFTW
 * real-to-complex plan made at construction. Each hannPower call reuses the plan, its buffers and
 * power_.
 */
#include "engine/dsp/restoration/HumSpectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "engine/dsp/restoration/FftwPlanner.h"

namespace phonarium::dsp {

HumSpectrum::HumSpectrum(std::size_t length, std::size_t size)
    : length_(std::min(length, size)), size_(size), window_(length_), power_(size / 2 + 1) {
    in_ = fftw_alloc_real(size_);
    out_ = fftw_alloc_complex(size_ / 2 + 1);
    {
        std::lock_guard<std::mutex> hold(FftwPlannerLock());
        plan_ = fftw_plan_dft_r2c_1d(static_cast<int>(size_), in_, static_cast<fftw_complex*>(out_), FFTW_ESTIMATE);
    }
    for (std::size_t n = 0; n < length_; ++n)
        window_[n] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (static_cast<double>(n) + 0.5) /
                                          static_cast<double>(length_));
}

HumSpectrum::~HumSpectrum() {
    {
        std::lock_guard<std::mutex> hold(FftwPlannerLock());
        fftw_destroy_plan(static_cast<fftw_plan>(plan_));
    }
    fftw_free(in_);
    fftw_free(out_);
}

const std::vector<double>& HumSpectrum::hannPower(const double* block) {
    for (std::size_t n = 0; n < length_; ++n) in_[n] = window_[n] * block[n];
    std::fill(in_ + length_, in_ + size_, 0.0);
    fftw_execute(static_cast<fftw_plan>(plan_));
    const auto* out = static_cast<const fftw_complex*>(out_);
    // power_ is returned by reference, so the next call overwrites what the caller holds.
    for (std::size_t k = 0; k < power_.size(); ++k) power_[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
    return power_;
}

}  // namespace phonarium::dsp
