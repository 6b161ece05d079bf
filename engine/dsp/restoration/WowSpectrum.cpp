/*
 * Computes Hann-windowed real spectra of frames. The constructor allocates FFTW buffers, plans one
 * real-to-complex transform and precomputes the window; transform windows a frame into the input
 * buffer, runs the plan and copies size/2 + 1 bins out. Planning and destroying a plan hold the
 * shared planner lock.
 */
#include "engine/dsp/restoration/WowSpectrum.h"

#include <fftw3.h>

#include <cmath>
#include <numbers>

#include "engine/dsp/restoration/FftwPlanner.h"

namespace phonarium::dsp {

WowSpectrum::WowSpectrum(std::size_t size) : size_(size), window_(size) {
    in_ = fftw_alloc_real(size_);
    out_ = fftw_alloc_complex(size_ / 2 + 1);
    {
        std::lock_guard<std::mutex> hold(FftwPlannerLock());
        plan_ = fftw_plan_dft_r2c_1d(static_cast<int>(size_), in_, static_cast<fftw_complex*>(out_), FFTW_ESTIMATE);
    }
    for (std::size_t n = 0; n < size_; ++n)
        window_[n] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (static_cast<double>(n) + 0.5) / static_cast<double>(size_));
}

WowSpectrum::~WowSpectrum() {
    {
        std::lock_guard<std::mutex> hold(FftwPlannerLock());
        fftw_destroy_plan(static_cast<fftw_plan>(plan_));
    }
    fftw_free(in_);
    fftw_free(out_);
}

void WowSpectrum::transform(const double* frame, std::vector<std::complex<double>>& out) {
    // frame must hold size_ samples.
    for (std::size_t n = 0; n < size_; ++n) in_[n] = window_[n] * frame[n];
    fftw_execute(static_cast<fftw_plan>(plan_));
    const auto* o = static_cast<const fftw_complex*>(out_);
    out.resize(size_ / 2 + 1);
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = {o[k][0], o[k][1]};
}

}  // namespace phonarium::dsp
