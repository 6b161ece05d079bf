/*
 * Implements the two tape noise reducers declared in the header. Each `prepare` picks the
 * coefficient row for the processing rate, sets every channel's band filter and limiter, and then
 * resets them. Each `process` walks a channel pair frame by frame and subtracts a fixed share of
 * the limited band from each sample. It then stores the filter and limiter state back, so the next
 * call continues the same stream. `PeakMagnitude` and `Zoz22Threshold` give callers the thresholds
 * that `prepare` takes.
 */
#include "engine/dsp/dynamics/NoiseReduction.h"

#include <cmath>

#include "engine/dsp/primitives/ProcessingRate.h"

namespace phonarium::dsp {

double PeakMagnitude(const double* in, std::size_t stride, uint32_t channels, uint64_t frames) {
    double peak = 0.0;
    for (uint64_t f = 0; f < frames; ++f) {
        const double* frame = in + f * stride;
        for (uint32_t c = 0; c < channels; ++c) {
            const double m = std::fabs(frame[c]);
            if (m > peak) peak = m;
        }
    }
    return peak;
}

double Zoz22Threshold(double dolbyToneDb, double fullScale) {
    // The result is the tone level minus 22 dB, converted to a linear factor and scaled. For
    // example, a 0 dB tone with fullScale 8388608 gives 10^(−1.1)·8388608, about 666300.
    return std::pow(10.0, (dolbyToneDb - kZoz22ToneToThresholdDb) / 20.0) * fullScale;
}

bool CassetteNoiseReducer::prepare(double rate, double threshold) {
    const int r = ProcessingRateIndex(rate);
    // An unknown rate returns before any filter or limiter is touched, so the previous setup stays
    // as it was.
    if (r < 0) return false;
    const auto coefficients = FirstOrderCoefficients::HighPass(kCassetteBand[r].a, kCassetteBand[r].c);
    for (int c = 0; c < 2; ++c) {
        band_[c].setCoefficients(coefficients);
        // If a limiter rejects the threshold, the function returns at once without the reset
        // below, and the filters already set keep their new coefficients.
        if (!limiter_[c].prepare(rate, threshold)) return false;
    }
    // Clears filter memory and limiter gain, so a new run does not start from the tail of a
    // previous one.
    reset();
    return true;
}

void CassetteNoiseReducer::reset() {
    for (int c = 0; c < 2; ++c) {
        band_[c].reset();
        limiter_[c].reset();
    }
}

void CassetteNoiseReducer::process(const double* in, std::size_t inStride, double* out, std::size_t outStride,
                                   uint64_t frames) {
    // The sections and limiters are worked on as locals, so their state stays in registers
    // whatever the output may alias.
    FirstOrderSection band[2] = {band_[0], band_[1]};
    ReleaseLimiter limiter[2] = {limiter_[0], limiter_[1]};
    for (uint64_t f = 0; f < frames; ++f) {
        const double* x = in + f * inStride;
        double* y = out + f * outStride;
        for (int c = 0; c < 2; ++c) {
            const double sample = x[c];
            // Example: hiss in the band below the threshold passes the limiter untouched, so y = x
            // − 0.5·band and that hiss drops by about 6 dB. A loud band is held at the threshold,
            // so the same subtraction is small beside it.
            const double b = limiter[c].processSample(band[c].processSample(sample));
            y[c] = sample - b * kCassetteBandShare;
        }
    }
    // Writing the state back makes consecutive block calls behave like one long pass.
    for (int c = 0; c < 2; ++c) {
        band_[c] = band[c];
        limiter_[c] = limiter[c];
    }
}

bool Zoz22Decoder::prepare(double rate, double threshold) {
    const int r = ProcessingRateIndex(rate);
    if (r < 0) return false;
    const Zoz22Coefficients& bands = kZoz22Bands[r];
    // The band-1 cascade runs the high-pass first and the low-pass second, in this array order.
    const BiquadCoefficients band1[2] = {bands.band1HighPass, bands.band1LowPass};
    for (int c = 0; c < 2; ++c) {
        band1_[c].setCoefficients(band1);
        band2_[c].setCoefficients(bands.band2HighPass);
        // Both limiters use the same threshold, but each channel and band keeps its own gain.
        if (!limiter1_[c].prepare(rate, threshold) || !limiter2_[c].prepare(rate, threshold)) return false;
    }
    reset();
    return true;
}

void Zoz22Decoder::reset() {
    for (int c = 0; c < 2; ++c) {
        band1_[c].reset();
        band2_[c].reset();
        limiter1_[c].reset();
        limiter2_[c].reset();
    }
}

void Zoz22Decoder::process(const double* in, std::size_t inStride, double* out, std::size_t outStride,
                           uint64_t frames) {
    // Worked on as locals, like the cassette reducer.
    BiquadCascade<2> bandOne[2] = {band1_[0], band1_[1]};
    Biquad bandTwo[2] = {band2_[0], band2_[1]};
    ReleaseLimiter limiterOne[2] = {limiter1_[0], limiter1_[1]}, limiterTwo[2] = {limiter2_[0], limiter2_[1]};
    for (uint64_t f = 0; f < frames; ++f) {
        const double* x = in + f * inStride;
        double* y = out + f * outStride;
        for (int c = 0; c < 2; ++c) {
            const double sample = x[c];
            const double band1 = limiterOne[c].processSample(bandOne[c].processSample(sample));
            const double band2 = limiterTwo[c].processSample(bandTwo[c].processSample(sample));
            // Quiet content lying wholly in one band keeps roughly 0.3 of its level, about −10.5
            // dB.
            y[c] = sample - kZoz22BandShare * (band1 + band2);
        }
    }
    for (int c = 0; c < 2; ++c) {
        band1_[c] = bandOne[c];
        band2_[c] = bandTwo[c];
        limiter1_[c] = limiterOne[c];
        limiter2_[c] = limiterTwo[c];
    }
}

}  // namespace phonarium::dsp
