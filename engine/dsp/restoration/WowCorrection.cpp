/*
 * Stretches or shrinks a stereo track chunk by chunk to correct wow, without changing its frame
 * count. prepare sets the chunk length and gain from the rate. plan turns a control value per
 * chunk into a signed frame change. process then copies chunks into the output, doubling or
 * skipping evenly spaced frames. Chunks must go through process in ascending order, because
 * offset_ carries the accumulated shift from one chunk, and one call, to the next; reset clears
 * it.
 */
#include "engine/dsp/restoration/WowCorrection.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/dsp/primitives/ProcessingRate.h"

namespace phonarium::dsp {

bool WowCorrection::prepare(double rate) {
    const int index = ProcessingRateIndex(rate);
    if (index < 0) return false;
    // At 44.1 kHz this gives 441 frames per chunk.
    chunk_ = static_cast<uint64_t>(rate * 0.01);
    gain_ = index < 2 ? 5.0 : 10.0;
    offset_ = 0;
    return true;
}

int64_t WowCorrection::plan(const double* control, uint64_t frames, const WowCorrectionSettings& s,
                            int64_t* change) const {
    const uint64_t chunks = Chunks(frames);
    const bool shortLast = frames % chunk_ != 0;
    const double step = (s.startDiameter - s.stopDiameter) / static_cast<double>(chunks);
    const double amplitude = (static_cast<double>(chunk_) / gain_) * s.tonearmSway;
    const double limit = static_cast<double>(chunk_);
    int64_t total = 0;
    for (uint64_t j = 0; j < chunks; ++j) {
        const double diameter = s.startDiameter - static_cast<double>(j) * step;
        double e = (amplitude / diameter) * control[j];
        // A short last chunk is never stretched, so its change is always 0.
        if (j + 1 == chunks && shortLast) e = 0;
        // The gain cancels out, so n = C·sway/d·w. Example: C = 441, sway 1, d = 10, w = 0.5 gives
        // amplitude 88.2, e = 4.41 and n = round(22.05) = 22.
        const double n = std::round(e * gain_);
        // NaN and infinities (a zero diameter) and negative diameters change nothing.
        change[j] = diameter > 0 && std::isfinite(n) ? static_cast<int64_t>(std::clamp(n, -limit, limit)) : 0;
        total += change[j];
    }
    return total;
}

void WowCorrection::process(const double* source, uint64_t frames, const int64_t* change, double* out,
                            uint64_t begin, uint64_t end) {
    const int64_t length = static_cast<int64_t>(frames);
    auto put = [&](int64_t at, const double* frame) {
        if (at >= 0 && at < length) {
            out[2 * at] = frame[0];
            out[2 * at + 1] = frame[1];
        }
    };
    for (uint64_t j = begin; j < end; ++j) {
        const uint64_t start = j * chunk_;
        const uint64_t stop = std::min(frames, start + chunk_);
        const int64_t n = change[j];
        if (n == 0) {
            // Whole chunk at once, as far as it stays inside the track.
            const int64_t at = static_cast<int64_t>(start) + offset_;
            // The count falls to zero or below once the shift pushes the chunk past the track's
            // end, and then nothing is copied.
            const int64_t count = std::min<int64_t>(static_cast<int64_t>(stop - start), length - at);
            if (count > 0) std::memmove(out + 2 * at, source + 2 * start, static_cast<size_t>(count) * 2 * sizeof(double));
            continue;
        }
        const uint64_t marks = static_cast<uint64_t>(n > 0 ? n : -n);
        uint64_t i = 0;
        uint64_t next = start;  // start + ⌊i·C / |n|⌋
        for (uint64_t f = start; f < stop; ++f) {
            const int64_t at = static_cast<int64_t>(f) + offset_;
            if (i < marks && f == next) {
                ++i;
                // This spreads the marks evenly over the chunk. With C = 441 and |n| = 22 they
                // fall at start + 0, 20, 40, and so on.
                next = start + i * chunk_ / marks;
                if (n > 0) {
                    put(at, source + 2 * f);
                    put(at + 1, source + 2 * f);
                    // offset_ persists, so every later frame lands one place further on.
                    ++offset_;
                } else {
                    --offset_;
                }
                continue;
            }
            put(at, source + 2 * f);
        }
    }
}

}  // namespace phonarium::dsp
