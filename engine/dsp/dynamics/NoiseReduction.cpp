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
    return std::pow(10.0, (dolbyToneDb - kZoz22ToneToThresholdDb) / 20.0) * fullScale;
}

bool CassetteNoiseReducer::prepare(double rate, double threshold) {
    const int r = ProcessingRateIndex(rate);
    if (r < 0) return false;
    const auto coefficients = FirstOrderCoefficients::HighPass(kCassetteBand[r].a, kCassetteBand[r].c);
    for (int c = 0; c < 2; ++c) {
        band_[c].setCoefficients(coefficients);
        if (!limiter_[c].prepare(rate, threshold)) return false;
    }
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
    for (uint64_t f = 0; f < frames; ++f) {
        const double* x = in + f * inStride;
        double* y = out + f * outStride;
        for (int c = 0; c < 2; ++c) {
            const double sample = x[c];
            const double band = limiter_[c].processSample(band_[c].processSample(sample));
            y[c] = sample - band * kCassetteBandShare;
        }
    }
}

bool Zoz22Decoder::prepare(double rate, double threshold) {
    const int r = ProcessingRateIndex(rate);
    if (r < 0) return false;
    const Zoz22Coefficients& bands = kZoz22Bands[r];
    const BiquadCoefficients band1[2] = {bands.band1HighPass, bands.band1LowPass};
    for (int c = 0; c < 2; ++c) {
        band1_[c].setCoefficients(band1);
        band2_[c].setCoefficients(bands.band2HighPass);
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
    for (uint64_t f = 0; f < frames; ++f) {
        const double* x = in + f * inStride;
        double* y = out + f * outStride;
        for (int c = 0; c < 2; ++c) {
            const double sample = x[c];
            const double band1 = limiter1_[c].processSample(band1_[c].processSample(sample));
            const double band2 = limiter2_[c].processSample(band2_[c].processSample(sample));
            y[c] = sample - kZoz22BandShare * (band1 + band2);
        }
    }
}

}  // namespace phonarium::dsp
