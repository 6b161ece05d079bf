// Wow measured from the pitch of the music and removed by resampling.
//
// Measuring (MeasurePitchSpeed): the mid signal (L + R)/2 is low-passed (eighth-order
// Butterworth at 0.35 of the decimated rate) and decimated to about 11 kHz (by 4 at 44.1 and
// 48 kHz, by 8 at 88.2 and 96 kHz). A short-time spectrum (Hann window of 1024 samples, hop
// 128) finds the stable partials of each frame between 100 Hz and 3 kHz: local maxima at most
// 50 dB below the frame's strongest, four times the bins three away, about as strong in the
// frames before and after; the instantaneous frequency of each comes from the phase advance of
// its bin over one hop, before and after the frame, and must lie within half a bin of it. The
// ratio of the two is how much the speed changed over the hop; a partial changing by more
// than 0.3 % (a new note, a glide) is left out, and the median over the frame's partials
// (weighted by magnitude × frequency) is the frame's log-speed increment.
//
// Fitting (FitWow): the running sum of the increments (clipped at eight robust deviations, so a
// frame where most partials changed note at once leaves no step) is the log speed L(t) up to
// slow wander. L(t) = Σ_h a_h·cos(hωt) + b_h·sin(hωt), harmonics h = 1 … 3 of the rotation ω
// (refined within ±2 % of the nominal 0.5556, 0.75 or 1.3 Hz by the most power over the whole
// track), with flutter optionally added as one more sinusoid between 2 and 10 Hz, is fitted by
// weighted least squares in half-overlapping segments of at least 16 revolutions (30 s),
// with a quadratic trend per segment for the wander and the smoothing of the analysis window
// and hop taken into the model. A component is kept only when its amplitude exceeds 0.01 % and
// three times the noise of the level beside it (single sinusoids fitted at 0.78 … 1.22 times
// its frequency): steady material gets no correction. The coefficients are interpolated
// linearly between the segments' centres.
//
// Resampling (WowResampler): with s(t) = 1 + L(t) and D(t) = ∫ L (its mean removed), output
// frame n reads the source at t where t + D(t) = n / rate, by a 32-tap Kaiser-windowed sinc
// (β = 9, cut-off at 0.97 of the Nyquist frequency) from a table of 1024 fractional phases
// interpolated linearly. No frame is dropped or repeated; the frame count does not change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace phonarium::dsp {

// Log-speed increments over the hops of the analysis, in time order.
struct PitchSpeedCurve {
    double hopSeconds = 0;      // time between increments
    double firstSeconds = 0;    // time of the first increment (the centre of its frame)
    double windowSeconds = 0;   // analysis window length
    std::vector<double> increment;  // log-speed change over one hop
    std::vector<double> weight;     // 0 where no partial was usable

    // The measured speed deviation (speed − 1) at each increment's time: the running sum of the
    // increments with its slow drift (a moving average over `smoothing` seconds) removed.
    std::vector<double> Speed(double smoothing = 4.0) const;
};

PitchSpeedCurve MeasurePitchSpeed(const double* frames, std::size_t stride, uint64_t count, double rate);

// Nominal rotation of a rotational-speed setting (1: 33⅓, 2: 45, 3: 78 rpm) in Hz; 0 otherwise.
double RotationFrequency(int rotationalSpeed);

struct WowFit {
    bool found = false;      // any significant component in any segment
    double rotation = 0;     // refined rotation frequency, Hz
    double flutter = 0;      // flutter frequency, Hz (0: none)
    double segmentSeconds = 0;
    // Per segment: its centre (seconds) and the coefficients a_1, b_1, … a_3, b_3, then
    // a_f, b_f of the flutter (zero where not significant).
    std::vector<double> centres;
    std::vector<std::vector<double>> coefficients;

    // Log-speed deviation at a time, seconds.
    double LogSpeedAt(double seconds) const;
    // Largest |L| over a grid of `step` seconds up to `seconds`.
    double PeakDeviation(double seconds, double step = 0.01) const;
};

WowFit FitWow(const PitchSpeedCurve& curve, double nominalRotation, bool flutter, double durationSeconds);

// The band-limited interpolator: y = Σ x[i + j] · h(j − frac), j = −15 … 16.
class WowInterpolator {
public:
    static constexpr int kHalfTaps = 16;
    static constexpr int kPhases = 1024;
    WowInterpolator();
    // The kernel value at a distance in samples (|x| < kHalfTaps), computed directly.
    static double Kernel(double x);
    // Channels 0 and 1 at a position (frames, may lie outside the track: the edge frames repeat).
    void at(const double* frames, std::size_t stride, uint64_t count, double position, double* left,
            double* right) const;

private:
    std::vector<double> table_;  // (kPhases + 1) rows of 2·kHalfTaps taps
};

// The time map of a fit and the resampling it drives. Output frames can be made in any
// blocks, in any order: each depends only on the source and the map.
class WowResampler {
public:
    static constexpr uint64_t kGridFrames = 64;
    // Builds the map for `count` frames at `rate` (false for no rate).
    bool prepare(const WowFit& fit, double rate, uint64_t count);
    // Source position (frames) of output frame n.
    double position(uint64_t n) const;
    // Output frames [begin, end) of two channels (stride samples per frame in both buffers).
    void process(const double* source, std::size_t stride, uint64_t count, double* out, uint64_t begin,
                 uint64_t end) const;

private:
    double rate_ = 0;
    std::vector<double> shift_;  // source − output, frames, at every kGridFrames-th output frame
    WowInterpolator interpolator_;
};

}  // namespace phonarium::dsp
