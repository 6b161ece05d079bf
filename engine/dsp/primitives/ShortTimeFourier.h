// Short-time Fourier transform of one channel, streamed: samples go in a hop at a time, each hop
// completes a frame whose spectrum can be read (and changed), and the inverse transform of the
// frames, overlap-added, comes out a hop at a time. Both windows are the square root of a periodic
// Hann window and the hop is a quarter or half of the frame, so with spectra left unchanged the
// output is the input delayed by latency() samples (to rounding). Every sample written makes one
// sample readable: the first hop read after a reset is silence. Memory is a few frames whatever
// the length of the signal. The transforms are FFTW's real-to-complex and complex-to-real plans.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <span>

namespace phonarium::dsp {

class ShortTimeFourier {
public:
    ShortTimeFourier();
    ~ShortTimeFourier();
    ShortTimeFourier(ShortTimeFourier&&) noexcept;
    ShortTimeFourier& operator=(ShortTimeFourier&&) noexcept;

    // A frame of frameSize samples (a power of two, 16 to 65536) every hop samples (frameSize/4
    // or frameSize/2). False, and nothing prepared, for other sizes.
    bool prepare(std::size_t frameSize, std::size_t hop);
    // Clears the input history and the overlap-add sums: the signal starts again from silence.
    void reset();

    std::size_t frameSize() const { return frameSize_; }
    std::size_t hop() const { return hop_; }
    std::size_t bins() const { return frameSize_ / 2 + 1; }
    // Output sample n is input sample n − latency() (frameSize).
    std::size_t latency() const { return frameSize_; }

    // Takes up to what the current hop still needs of `count` samples spaced `stride` apart;
    // returns how many it took. When the hop is full, frameReady() is true and write takes
    // nothing until the frame has been passed on (analyse, then synthesise or skip).
    std::size_t write(const double* in, std::size_t stride, std::size_t count);
    bool frameReady() const { return filled_ == hop_; }

    // The spectrum of the last frameSize input samples, windowed: the plain (unscaled) discrete
    // Fourier transform, bins() values from 0 Hz to half the rate. May be changed in place before
    // synthesise. spectrum() is the same span without transforming again.
    std::span<std::complex<double>> analyse();
    std::span<std::complex<double>> spectrum();
    // The inverse transform of spectrum() (which it uses up), windowed and added to the overlap
    // sums; the next hop of output becomes readable and the input side waits for the next hop.
    void synthesise();
    // Ends the frame as if its spectrum were silent (analysis only, as for a spectrogram): the
    // input side waits for the next hop.
    void skip();

    // Output samples ready to be read: hop minus the samples of the current hop written.
    std::size_t readable() const { return readable_; }
    std::size_t read(double* out, std::size_t stride, std::size_t count);

    // The analysis window (the square root of a periodic Hann window), frameSize values.
    std::span<const double> window() const;

private:
    void nextHop();
    struct Plans;
    std::unique_ptr<Plans> plans_;
    std::size_t frameSize_ = 0, hop_ = 0;
    std::size_t filled_ = 0;     // samples of the current hop written
    std::size_t readable_ = 0;   // output samples of the last hop not yet read
    std::size_t readAt_ = 0;     // where in the output hop reading continues
};

}  // namespace phonarium::dsp
