/*
 * Interleaved-buffer kernels that each walk one channel's stride across all frames; filtering
 * hands the strided walk to Biquad's process, while the stretch interpolates linearly between
 * source frames by adding a per-segment slope.
 */
#include "engine/dsp/primitives/BufferOperations.h"

#include <cstring>

namespace phonarium::dsp {

void BiQuadFilter(const double* source, double* destination, uint64_t frames, uint32_t channels, bool reverse,
                  const BiquadCoefficients& coefficients) {
    for (uint32_t ch = 0; ch < channels; ++ch) {
        // A new section per channel, so no history leaks from one channel into the next.
        Biquad section(coefficients);
        if (reverse)
            section.processReverse(source + ch, channels, destination + ch, channels, frames);
        else
            section.process(source + ch, channels, destination + ch, channels, frames);
    }
}

void FiniteImpulseResponse(const double* source, double* destination, uint64_t frames, uint32_t channels,
                           const double* h, uint64_t taps) {
    if (channels == 0) return;
    std::memset(destination, 0, frames * channels * sizeof(double));
    for (uint32_t ch = 0; ch < channels; ++ch) {
        for (uint64_t n = 0; n < frames; ++n) {
            double sum = 0;
            // Terms with k > n would reach before the first frame and are left out, so frame 0 is
            // h[0]·x[0] alone.
            for (uint64_t k = 0; k < taps && k <= n; ++k) sum += h[k] * source[(n - k) * channels + ch];
            destination[n * channels + ch] = sum;
        }
    }
}

void GainAdjust(double* buffer, uint64_t frames, uint32_t channels, double gain) {
    for (uint32_t ch = 0; ch < channels; ++ch)
        for (uint64_t n = 0; n < frames; ++n) buffer[n * channels + ch] *= gain;
}

void Rectifier(double* buffer, uint64_t frames, uint32_t channels) {
    for (uint32_t ch = 0; ch < channels; ++ch)
        for (uint64_t n = 0; n < frames; ++n) {
            double& x = buffer[n * channels + ch];
            if (x < 0.0) x = -x;
        }
}

void ChannelLeftMinusRight(double* buffer, uint64_t frames, uint32_t channels) {
    if (channels < 2) return;
    // All of channel 0 is finished before any copy, so every other channel gets the difference.
    for (uint64_t n = 0; n < frames; ++n) buffer[n * channels] -= buffer[n * channels + 1];
    for (uint32_t ch = 1; ch < channels; ++ch)
        for (uint64_t n = 0; n < frames; ++n) buffer[n * channels + ch] = buffer[n * channels];
}

void ShrinkTrack(const double* source, double* destination, uint64_t frames, uint32_t channels, uint32_t factor) {
    if (factor == 0) factor = 1;
    const uint64_t kept = frames / factor;
    for (uint32_t ch = 0; ch < channels; ++ch) {
        for (uint64_t j = 0; j < kept; ++j) destination[j * channels + ch] = source[j * factor * channels + ch];
        // With frames = 10 and factor = 3, kept = 3: frames 0 to 2 take source frames 0, 3, 6 and
        // frames 3 to 9 are zeroed.
        for (uint64_t j = kept; j < frames; ++j) destination[j * channels + ch] = 0.0;
    }
}

void StretchTrack(const double* source, double* destination, uint64_t frames, uint32_t channels, uint64_t factor) {
    if (factor == 0) factor = 1;
    const double f = static_cast<double>(factor);
    for (uint32_t ch = 0; ch < channels; ++ch) {
        if (frames == 0) continue;
        uint64_t j = 0;
        double v = source[ch];
        // With factor ≥ frames the whole destination is one incomplete segment, held flat at
        // source frame 0.
        double s = factor < frames ? (source[channels + ch] - source[ch]) / f : 0.0;
        uint64_t countdown = factor;
        for (uint64_t n = 0; n < frames; ++n) {
            destination[n * channels + ch] = v;
            if (--countdown > 0) {
                v += s;
            } else {
                ++j;
                v = source[j * channels + ch];
                // A slope is taken only if the next factor frames all fit; with factor 2 and
                // frames 5, frame 4 starts a segment that does not, so it holds source frame 2.
                s = factor + n < frames ? (source[(j + 1) * channels + ch] - v) / f : 0.0;
                countdown = factor;
            }
        }
    }
}

void CopyBuffer(const double* source, double* destination, uint64_t frames, uint32_t channels) {
    if (channels == 0) return;
    // memcpy needs source and destination apart.
    std::memcpy(destination, source, frames * channels * sizeof(double));
}

}  // namespace phonarium::dsp
