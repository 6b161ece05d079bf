/*
 * Builds one decoder per row from the rate's phase-splitter coefficients and a UHJ regime, then
 * runs a frame loop specialised for that row. prepare replaces the whole object, so splitter
 * state, the back-channel ring and the counters all start fresh; reset clears them but keeps the
 * row and coefficients. process picks the template instance once per call, so the matrix choice
 * costs nothing per sample. frame_ and slot_ persist between calls, so the signal can arrive in
 * blocks.
 */
#include "engine/dsp/spatial/MatrixDecoder.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/primitives/ProcessingRate.h"

namespace phonarium::dsp {

UhjRegime UhjRegimeAt(int32_t regime, double rate, bool& known) {
    known = true;
    switch (regime) {
        case 1: {
            // Regime 1 delays the rear by 12 ms rounded to whole frames: at 48000 Hz, 0.012·48000
            // + 0.5 = 576.5, which floors to 576 frames. A non-positive or NaN result gives 0.
            const double d = std::floor(0.012 * rate + 0.5);
            return {d > 0 ? static_cast<uint32_t>(d) : 0, 0.414, 0.293, 0.414, 0.293};
        }
        case 2: return {0, 0.334, 0.333, 0.5, 0.25};
        case 3: return {0, 0.414, 0.293, 0.414, 0.293};
        case 4: return {0, 0.334, 0.333, 0.334, 0.333};
        case 5: return {0, 0.5, 0.25, 0.5, 0.25};
        default: known = false; return {};
    }
}

// The ring holds two samples (back L, back R) per frame of delay, and only for UHJ; every other
// row gets an empty ring whatever the regime's delay.
MatrixDecoder::MatrixDecoder(MatrixRow row, const PhaseSplitterCoefficients& c, const UhjRegime& uhj)
    : row_(row), splitA_(c), splitB_(c), uhj_(uhj), backRing_(row == MatrixRow::UHJ ? 2 * uint64_t{uhj.rearDelay} : 0) {}

bool MatrixDecoder::prepare(double rate, MatrixRow row, int32_t uhjRegime) {
    bool known = false;
    const UhjRegime uhj = UhjRegimeAt(uhjRegime, rate, known);
    const int r = ProcessingRateIndex(rate);
    // Both lookups run before this check, so an unknown regime or rate returns false and leaves
    // the decoder unchanged.
    if (!known || r < 0) return false;
    *this = MatrixDecoder(row, kPhaseSplitter[r], uhj);
    return true;
}

void MatrixDecoder::reset() {
    splitA_.reset();
    splitB_.reset();
    std::fill(backRing_.begin(), backRing_.end(), 0.0);
    // With frame_ back at 0, the back channels of the first rearDelay frames come out as 0 again.
    frame_ = slot_ = 0;
}

void MatrixDecoder::process(const double* in, double* out, uint64_t frames) {
    switch (row_) {
        case MatrixRow::BrevikantLoudspeakers: run<MatrixRow::BrevikantLoudspeakers>(in, out, frames); break;
        case MatrixRow::BrevikantHeadphones: run<MatrixRow::BrevikantHeadphones>(in, out, frames); break;
        case MatrixRow::QS: run<MatrixRow::QS>(in, out, frames); break;
        case MatrixRow::SQ: run<MatrixRow::SQ>(in, out, frames); break;
        case MatrixRow::MatrixH: run<MatrixRow::MatrixH>(in, out, frames); break;
        case MatrixRow::UHJ: run<MatrixRow::UHJ>(in, out, frames); break;
    }
}

// The frame loop with the row's matrix as a compile-time choice.
template <MatrixRow kRow>
void MatrixDecoder::run(const double* source, double* destination, uint64_t frames) {
    constexpr bool kTwoChannels = TwoChannelOutput(kRow);
    constexpr uint64_t kStride = kTwoChannels ? 2 : 6;
    const uint64_t delay = uhj_.rearDelay;
    for (uint64_t n = 0; n < frames; ++n, ++frame_) {
        // The input is interleaved stereo. The Brevikant rows feed both splitters the mono mid,
        // UHJ feeds them sum and difference, and the matrix rows feed them left and right.
        const double l = source[2 * n], r = source[2 * n + 1];
        double a, b;
        if constexpr (kTwoChannels) {
            a = b = 0.5 * (l + r);
        } else if constexpr (kRow == MatrixRow::UHJ) {
            a = l + r;
            b = l - r;
        } else {
            a = l;
            b = r;
        }
        double a0, a90, b0, b90;
        splitA_.processSample(a, a0, a90);
        splitB_.processSample(b, b0, b90);
        double* out = destination + n * kStride;
        if constexpr (kRow == MatrixRow::BrevikantLoudspeakers) {
            out[0] = a0;
            out[1] = a90;
        } else if constexpr (kRow == MatrixRow::BrevikantHeadphones) {
            out[0] = a0;
            out[1] = 0.66 * a90;
        } else if constexpr (kRow == MatrixRow::QS || kRow == MatrixRow::MatrixH) {
            // Matrix H first turns the right input's reference output in phase.
            const double b0f = kRow == MatrixRow::MatrixH ? 0.848 * b90 + 0.58 * b0 : b0;
            out[0] = 0.92 * a0 + 0.38 * b0f;
            out[1] = 0.38 * a0 + 0.92 * b0f;
            out[2] = out[3] = 0;
            out[4] = 0.38 * b90 - 0.92 * a90;
            out[5] = 0.92 * b90 - 0.38 * a90;
        } else if constexpr (kRow == MatrixRow::SQ) {
            out[0] = 0.9 * a0 + 0.1 * b0;
            out[1] = 0.1 * a0 + 0.9 * b0;
            out[2] = out[3] = 0;
            out[4] = 0.2 * a0 + 0.5 * a90 - 0.5 * b0 - 0.2 * b90;
            out[5] = 0.5 * a0 + 0.2 * a90 - 0.2 * b0 - 0.5 * b90;
        } else {
            // W, X and Y are fixed mixes of the sum and difference splitter outputs. Each speaker
            // adds W, X and ±Y with the regime's front or rear gains, so left and right differ
            // only in the sign of Y.
            const double w = 0.982 * a0 + 0.164 * b90;
            const double x = 0.419 * a0 - 0.828 * b90;
            const double y = 0.762 * b0 + 0.385 * a90;
            out[0] = uhj_.frontW * w + uhj_.frontXY * x + uhj_.frontXY * y;
            out[1] = uhj_.frontW * w + uhj_.frontXY * x - uhj_.frontXY * y;
            out[2] = out[3] = 0;
            const double backL = uhj_.rearW * w - uhj_.rearXY * x + uhj_.rearXY * y;
            const double backR = uhj_.rearW * w - uhj_.rearXY * x - uhj_.rearXY * y;
            if (delay == 0) {
                out[4] = backL;
                out[5] = backR;
            } else {
                // This frame's back channels come out `delay` frames later; the ring slot holds
                // those of the frame `delay` ago (none before the first `delay` frames).
                double* pending = backRing_.data() + 2 * slot_;
                out[4] = frame_ >= delay ? pending[0] : 0.0;
                out[5] = frame_ >= delay ? pending[1] : 0.0;
                pending[0] = backL;
                pending[1] = backR;
                // slot_ wraps at delay, so with delay 3 the slots run 0, 1, 2, 0, and each pair is
                // read exactly three frames after it was written.
                if (++slot_ == delay) slot_ = 0;
            }
        }
    }
}

}  // namespace phonarium::dsp
