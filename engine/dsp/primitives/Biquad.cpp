/*
 * Each channel of an interleaved buffer runs through its own zero-state section, one sample at a
 * time, with one progress tick per sample.
 */
#include "engine/dsp/primitives/Biquad.h"

namespace phonarium::dsp {

void BiquadFilterBuffer(const double* source, double* destination, uint64_t frames, uint32_t channels, bool reverse,
                        const BiquadCoefficients& coefficients, ProgressTicker& progress) {
    for (uint32_t ch = 0; ch < channels; ++ch) {
        Biquad section(coefficients);
        for (uint64_t k = 0; k < frames; ++k) {
            // Reverse walks the frames from last to first.
            const uint64_t frame = reverse ? frames - 1 - k : k;
            const uint64_t i = frame * channels + ch;
            destination[i] = section.Process(source[i]);
            progress.Tick();
        }
    }
}

}  // namespace phonarium::dsp
