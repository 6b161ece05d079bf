// Spectral noise reduction of a two-channel signal: a short-time Fourier transform, a noise power
// per frequency bin (learned beforehand from the signal itself), and a gain per bin from a
// decision-directed estimate of the signal-to-noise ratio (Wiener rule), smoothed across
// frequency so that no isolated tonal remnants of the noise ("musical noise") are left, and held
// above a floor set by the chosen reduction. Where the two channels are coherent they share one
// gain, so the stereo image stays where it is. Streams: a few frames of memory whatever the length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/dsp/primitives/ShortTimeFourier.h"

namespace phonarium::dsp {

// The transform's frame (46 ms at 44.1 kHz: 2048 samples at 44.1 and 48 kHz, 4096 at 88.2 and
// 96 kHz) and its hop (a quarter frame); 0 for a rate outside the processing rates.
std::size_t SpectralFrameSize(double rate);
inline std::size_t SpectralHop(std::size_t frameSize) { return frameSize / 4; }

// The noise's mean power per bin of one channel, |X(k)|² of the windowed transform (for white
// noise of variance σ², σ²·frameSize/2 in every bin).
struct NoiseProfile {
    std::size_t frameSize = 0;
    std::vector<double> power;  // frameSize/2 + 1 bins
};

// Learns a noise profile from a two-channel signal shown to it in order, a piece at a time.
// kQuietest takes, bin by bin, a low percentile of the power averaged over short segments (the
// quietest passages in that band), scaled to the mean of a steady noise; kAverage takes the mean
// over everything it is shown (a stretch known to hold only noise, such as a lead-in groove or a
// tape's leader). Memory is fixed: a level histogram per bin for kQuietest. Below 2 kHz a profile
// of the quietest passages rises towards low frequencies no faster than 3 dB per octave (the
// steepest of hiss and groove noise), since music without pauses keeps its bass.
class NoiseProfileLearner {
public:
    enum class Method { kQuietest, kAverage };
    bool prepare(double rate, Method method);
    void reset();
    void process(const double* in, std::size_t stride, uint64_t frames);
    // Whether enough was shown to learn from (a few frames for kAverage, a few segments for
    // kQuietest).
    bool hasProfile() const;
    NoiseProfile profile() const;

private:
    void frame();
    void endSegment();

    Method method_ = Method::kQuietest;
    double rate_ = 0;
    ShortTimeFourier stft_[2];
    std::size_t bins_ = 0;
    std::size_t framesSeen_ = 0;      // frames completed, the first ones (reaching before the start) not counted
    std::vector<double> sum_;         // kAverage: power summed over frames; kQuietest: over the segment
    std::size_t segmentFrames_ = 0;
    std::size_t segments_ = 0;
    std::vector<uint32_t> histogram_; // kQuietest: bins × level steps
};

class SpectralNoiseReducer {
public:
    // The rate's transform, `reductionDb` (0 to 30: the most any bin is lowered) and the noise's
    // profile (learned at the same rate). False for a rate outside the processing rates, a
    // reduction out of range or a profile of another frame size.
    bool prepare(double rate, double reductionDb, const NoiseProfile& noise);
    void reset();
    // Two channels in, two out; output frame n is input frame n − latency() (at reduction 0 the
    // same samples, to rounding).
    void process(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames);
    std::size_t latency() const { return stft_[0].latency(); }

private:
    void frame();

    ShortTimeFourier stft_[2];
    std::size_t bins_ = 0;
    double floor_ = 1;
    bool bypass_ = true;
    std::vector<double> noise_;               // noise power per bin, as the gain rule sees it
    std::vector<double> previousClean_[3];    // estimated clean power of the last frame: L, R, both
    std::vector<double> crossRe_, crossIm_, autoL_, autoR_;  // smoothed cross and auto spectra
    std::vector<double> power_[3], gain_[3];  // work: L, R, both
};

}  // namespace phonarium::dsp
