// Vinyl playback model: a second-order (even-harmonic) stylus tracing distortion and a
// low-frequency surface noise, or, in tap-off mode, the distortion product alone.
//
// Samples are taken as one interleaved run (channels × frames): the shaping works sample by
// sample, and the surface noise is one stream that runs through the run in buffer order.
#pragma once

#include <cstdint>
#include <random>

namespace phonarium::dsp {

struct RazeziSettings {
    double distortion = 2.0;      // steps 0 (Off) to 4 (Max)
    double noiseDb = -50.0;       // surface noise level in dBFS; exactly kRazeziNoiseOffDb means none
    bool tapOff = false;          // deliver the distortion product alone, without noise
    double fullScale = 8388608.0;  // 2^(bits − 1) of the output
};

inline constexpr double kRazeziNoiseOffDb = -70.0;
inline constexpr double kRazeziDistortionPerStep = 0.025;
// Surface noise: white noise uniform in [−FS, FS) through the low-pass
// l = pole·l + gain·(w[n−1] + w[n]) (corner about 5 Hz at 44100 Hz, unity gain at DC).
inline constexpr double kRazeziNoisePole = 0.999287836;
inline constexpr double kRazeziNoiseGain = 0.000356082;
// Scales an unsigned 32-bit random number to [0, 2).
inline constexpr double kRazeziRandomScale = 4.656612873077393e-10;

// The gains a setting implies: distortion coefficient k = 0.025·steps; noise gain
// n = 10^((30 + dB)/20) and signal gain s = 1 − 10^(dB/20), or n = 0 and s = 1 with the noise off.
struct RazeziGains {
    double distortion;
    double noise;
    double signal;
};
RazeziGains RazeziGainsOf(const RazeziSettings& settings);

class RazeziModel {
public:
    // False for a distortion outside 0 to 4 steps, a full scale that is not positive or a noise
    // level that is not a number. The seed starts the noise generator (the same seed gives the
    // same noise).
    bool prepare(const RazeziSettings& settings, uint32_t seed);
    // Noise filter and generator back to their start.
    void reset();

    const RazeziGains& gains() const { return gains_; }
    bool addsDistortion() const { return gains_.distortion > 0 && !settings_.tapOff; }
    bool addsNoise() const { return gains_.noise > 0 && !settings_.tapOff; }

    // in → out over `samples` samples: normalised by the full scale, through the stylus model
    // ((1 − k)·x + k·x²) or, in tap-off mode, squared (x²), and scaled back. In and out may be
    // the same buffer. Keeps no state.
    void shape(const double* in, double* out, uint64_t samples) const;
    // buffer = s·buffer + n·noise, in place, continuing the noise stream; does nothing when the
    // setting adds no noise.
    void addSurfaceNoise(double* buffer, uint64_t samples);
    // shape, then the surface noise.
    void process(const double* in, double* out, uint64_t samples) {
        shape(in, out, samples);
        addSurfaceNoise(out, samples);
    }

private:
    RazeziSettings settings_;
    RazeziGains gains_{0, 0, 1};
    uint32_t seed_ = 0;
    std::mt19937 random_;
    double lowPassed_ = 0, previousWhite_ = 0;
};

}  // namespace phonarium::dsp
