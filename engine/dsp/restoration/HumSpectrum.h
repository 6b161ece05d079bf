// Zero-padded power spectrum of a Hann-windowed block, for finding mains hum lines (a thin
// wrapper of FFTW's real transform; plans are made under a lock, FFTW's planner being shared).
#pragma once

#include <cstddef>
#include <vector>

namespace phonarium::dsp {

class HumSpectrum {
public:
    // Blocks of `length` samples, padded with zeros to `size` (a power of two ≥ length).
    HumSpectrum(std::size_t length, std::size_t size);
    ~HumSpectrum();
    HumSpectrum(const HumSpectrum&) = delete;
    HumSpectrum& operator=(const HumSpectrum&) = delete;

    std::size_t size() const { return size_; }
    // |X[k]|² for k = 0 … size/2 of the windowed block starting at `block`.
    const std::vector<double>& hannPower(const double* block);

private:
    std::size_t length_, size_;
    double* in_ = nullptr;
    void* out_ = nullptr;  // fftw_complex[size/2 + 1]
    void* plan_ = nullptr;
    std::vector<double> window_, power_;
};

}  // namespace phonarium::dsp
