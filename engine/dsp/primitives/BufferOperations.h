// Whole-buffer operations over interleaved sample buffers, from which the wow-detection
// stages of the phonograph chain are assembled.
//
// Frame f, channel c of a buffer lies at index f × channels + c. Each operation treats each
// channel on its own, channel 0 for all frames first, then channel 1, and so on (except
// ChannelLeftMinusRight, which combines channels 0 and 1). A channel count of 0 returns at once.
// Recursive and convolution history starts at zero for every channel of every call. None of
// them allocates or reports progress: the job's block loop reports between calls.
#pragma once

#include <cstdint>

#include "engine/dsp/primitives/Biquad.h"

namespace phonarium::dsp {

// The second-order section over every channel, forwards or (reverse) from the last frame to
// the first. Source and destination may be the same buffer.
void BiQuadFilter(const double* source, double* destination, uint64_t frames, uint32_t channels, bool reverse,
                  const BiquadCoefficients& coefficients);

// Causal convolution y[n] = Σ h[k]·x[n−k] for k < taps and k ≤ n, accumulated in increasing k.
// The destination is cleared first; source and destination must differ.
void FiniteImpulseResponse(const double* source, double* destination, uint64_t frames, uint32_t channels,
                           const double* h, uint64_t taps);

// Every sample multiplied by the gain, in place.
void GainAdjust(double* buffer, uint64_t frames, uint32_t channels, double gain);

// Every sample below 0.0 has its sign turned; −0.0 and NaN pass unchanged.
void Rectifier(double* buffer, uint64_t frames, uint32_t channels);

// Channel 0 becomes channel 0 − channel 1, then every other channel is overwritten with the
// new channel 0. Needs at least two channels (does nothing otherwise).
void ChannelLeftMinusRight(double* buffer, uint64_t frames, uint32_t channels);

// Decimation by `factor` without filtering, the destination as long as the source: frame j
// holds source frame j·factor for j < ⌊frames / factor⌋ and 0 beyond. Factor 0 is taken as 1.
void ShrinkTrack(const double* source, double* destination, uint64_t frames, uint32_t channels, uint32_t factor);

// Linear stretch by `factor`; `frames` is the destination length. Destination frame
// n = factor·j + r holds source[j] + r·(source[j+1] − source[j]) / factor, accumulated by
// repeated addition of the slope; the last incomplete segment is held flat. The source must hold
// ⌊frames / factor⌋ + 1 frames (the last one only as an end point). Factor 0 is taken as 1.
void StretchTrack(const double* source, double* destination, uint64_t frames, uint32_t channels, uint64_t factor);

// Every sample copied to the same index of the destination.
void CopyBuffer(const double* source, double* destination, uint64_t frames, uint32_t channels);

}  // namespace phonarium::dsp
