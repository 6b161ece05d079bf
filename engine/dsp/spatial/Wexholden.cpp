/*
 * Loads a kernel's high-pass table for the rate with its width and clears its state; also the
 * T-Sym width compensation over interleaved stereo.
 */
#include "engine/dsp/spatial/Wexholden.h"

#include "engine/dsp/primitives/ProcessingRate.h"

namespace phonarium::dsp {

bool WexholdenKernel::prepare(double rate, bool timeSymmetric, double width) {
    const int r = ProcessingRateIndex(rate);
    if (r < 0) return false;
    setCoefficients(timeSymmetric ? kTsymHighPass[r] : kWexholdenHighPass[r], width);
    reset();
    return true;
}

void TsymWidthCompensation(const double* in, double* out, uint64_t frames) {
    for (uint64_t n = 0; n < frames; ++n) {
        const double l = in[2 * n], r = in[2 * n + 1];
        // With L = 1 and R = 0, L' = 1.15 and R' = −0.15, and the sum stays 1.
        out[2 * n] = 1.15 * l - 0.15 * r;
        out[2 * n + 1] = 1.15 * r - 0.15 * l;
    }
}

}  // namespace phonarium::dsp
