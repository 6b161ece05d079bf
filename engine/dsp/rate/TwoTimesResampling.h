// Rate changes by a factor of two with symmetric FIR filters, direct-form convolution in double
// precision, over interleaved frames. DecimateByTwo and InterpolateByTwo start from zero history
// and are not delay-compensated: their output lags by (N - 1) / 2 samples of the higher rate.
// InterpolateByTwoAligned takes that delay out.
//
// The kernels compute a range of output positions, so that the job's block loop reports
// progress between ranges; any split of the work gives the same result as one call.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace phonarium::rate {

// Low-pass filters with `taps` and keeps every second frame:
//   out frame m = sum over j = 0 .. min(2m, N - 1) of taps[j] * in frame (2m - j),
// for m in [mBegin, mEnd). `in` must hold at least 2 * mEnd - 1 frames.
// `out` may be `in` itself when the frames are computed in ascending order and no frame below
// N is written before every frame that reads it is done (see InPlaceDecimator).
void DecimateByTwo(std::span<const double> taps, const double* in, double* out, uint32_t channels,
                   uint64_t mBegin, uint64_t mEnd);

// Decimates `inFrames` frames of `buffer` in place: its first inFrames / 2 frames become the
// decimated signal; frames beyond are left as they were. Output frames below N read input frames
// that in-place output would already have replaced: the constructor computes them aside, the
// caller then runs process() over ranges of output frames in ascending order (any split gives
// the same result) and finish() puts the frames computed aside in place.
class InPlaceDecimator {
public:
    InPlaceDecimator(std::span<const double> taps, double* buffer, uint64_t inFrames, uint32_t channels);
    uint64_t outFrames() const { return outFrames_; }
    void process(uint64_t mBegin, uint64_t mEnd);
    void finish();

private:
    std::span<const double> taps_;
    double* buffer_;
    uint64_t outFrames_;
    uint32_t channels_;
    std::vector<double> head_;
    uint64_t headFrames_;
};

// Interpolates by two in polyphase form (zero inserted after every input frame, then filtered
// with 2 * taps, without multiplying the zeros):
//   out frame 2k     = sum over j = 0 .. min(k, J - 1) of 2 * taps[2j]     * in frame (k - j)
//   out frame 2k + 1 = sum over j = 0 .. min(k, J - 1) of 2 * taps[2j + 1] * in frame (k - j)
// with J = (N + 1) / 2 and taps[N] taken as 0, for k in [kBegin, kEnd). Frames are produced
// from the top down, so `out` may be `in` itself provided the ranges are also done from the top
// down (frames 2k and 2k + 1 are written only after every frame at or below k was read by the
// positions above them).
void InterpolateByTwo(std::span<const double> taps, const double* in, double* out, uint32_t channels,
                      uint64_t kBegin, uint64_t kEnd);

// Interpolates by two like InterpolateByTwo, but time-aligned with the input and keeping its
// whole length: the filter's delay of d = (N - 1) / 2 high-rate samples is taken out by reading
// ahead, and the input is taken as zero outside [0, inFrames), so that
//   out frame n = sum over m in [0, inFrames) of 2 * taps[n + d - 2m] * in frame m
// (taps outside [0, N) taken as 0). An impulse at input frame m comes out centred on output
// frame 2m, also at the very start and the very end. Out frames 2k and 2k + 1 are computed for
// k in [kBegin, kEnd), any split gives the same result; `out` must not overlap `in`.
void InterpolateByTwoAligned(std::span<const double> taps, const double* in, uint64_t inFrames, double* out,
                             uint32_t channels, uint64_t kBegin, uint64_t kEnd);
// How far the output frames 2 kBegin to 2 kEnd - 1 read beyond their own input frames: from
// kBegin - reach to kEnd + reach - 1 (within the input).
inline uint64_t AlignedPieceReach(std::span<const double> taps) { return taps.size() / 4 + 1; }
// The same over a window of the input: `window` holds input frames from windowFirst on (at least
// those that out frames 2 kBegin to 2 kEnd - 1 read: from max(0, kBegin - reach) to
// min(inFrames - 1, kEnd + reach - 1)), and `piece` receives out frames from 2 kBegin on. The
// result is the whole-input function's, bit for bit.
void InterpolateByTwoAlignedPiece(std::span<const double> taps, const double* window, uint64_t windowFirst,
                                  uint64_t inFrames, double* piece, uint32_t channels, uint64_t kBegin, uint64_t kEnd);

}  // namespace phonarium::rate
