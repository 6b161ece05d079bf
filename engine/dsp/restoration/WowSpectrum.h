// Short-time spectrum frames for measuring the speed of a recording from its pitch: a
// Hann-windowed real transform (FFTW) of one frame.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace phonarium::dsp {

class WowSpectrum {
public:
    explicit WowSpectrum(std::size_t size);
    ~WowSpectrum();
    WowSpectrum(const WowSpectrum&) = delete;
    WowSpectrum& operator=(const WowSpectrum&) = delete;

    // Bins 0 … size/2 of the windowed frame of `size` samples starting at `frame`.
    void transform(const double* frame, std::vector<std::complex<double>>& out);

private:
    std::size_t size_;
    double* in_ = nullptr;
    void* out_ = nullptr;
    void* plan_ = nullptr;
    std::vector<double> window_;
};

}  // namespace phonarium::dsp
