// Sample loops run in pieces of one percent of their work and report progress between pieces,
// so the inner loops carry no counters, divisions or calls.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/job/AudioFile.h"

namespace phonarium::samples {

// Runs work(begin, end) over [0, total) in pieces of `step` items (0 means max(1, total / 100)),
// reporting after the i-th piece the percentage first + min(i, 100) * (last - first) / 100.
template <typename Work>
void RunWithProgress(AudioFile& job, uint64_t total, uint64_t step, Work&& work, uint32_t first = 0,
                     uint32_t last = 100) {
    if (step == 0) step = ProgressStep(total);
    uint64_t piece = 0;
    for (uint64_t begin = 0; begin < total; begin += step) {
        const uint64_t end = std::min(total, begin + step);
        work(begin, end);
        ++piece;
        job.updateProgressTableText(first + static_cast<uint32_t>(std::min<uint64_t>(piece, 100) * (last - first) / 100));
    }
}

}  // namespace phonarium::samples
