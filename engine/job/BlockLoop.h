// The one block loop of the job layer: work over [0, total) runs in blocks of one percent, and
// the job's progress text advances between blocks, so kernels carry no counters or calls.
// Kernels keep their state from block to block, so cutting the work changes nothing in it.
// A job asked to stop leaves the loop after the block it is in (it fails and writes nothing).
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/job/AudioFile.h"

namespace phonarium {

// Runs work(begin, end) over [0, total) in blocks of `step` items (0 means max(1, total / 100)),
// reporting after the i-th block the percentage first + min(i, 100) * (last - first) / 100.
template <typename Work>
void RunInBlocks(AudioFile& job, uint64_t total, uint64_t step, Work&& work, uint32_t first = 0, uint32_t last = 100) {
    if (step == 0) step = ProgressStep(total);
    uint64_t block = 0;
    for (uint64_t begin = 0; begin < total; begin += step) {
        const uint64_t end = std::min(total, begin + step);
        work(begin, end);
        ++block;
        job.updateProgressTableText(first + static_cast<uint32_t>(std::min<uint64_t>(block, 100) * (last - first) / 100));
        if (job.stopRequested()) return;
    }
}

// The same blocks visited from the last to the first, for passes backwards in time: work(begin,
// end) is called for [begin, end) ranges in decreasing order and must walk each range backwards.
template <typename Work>
void RunInBlocksReverse(AudioFile& job, uint64_t total, uint64_t step, Work&& work, uint32_t first = 0,
                        uint32_t last = 100) {
    if (step == 0) step = ProgressStep(total);
    uint64_t block = 0;
    for (uint64_t end = total; end > 0;) {
        const uint64_t begin = end > step ? end - step : 0;
        work(begin, end);
        end = begin;
        ++block;
        job.updateProgressTableText(first + static_cast<uint32_t>(std::min<uint64_t>(block, 100) * (last - first) / 100));
        if (job.stopRequested()) return;
    }
}

// The progress of work over [0, total) done in pieces of its own size (reading, encoding,
// writing): the job's percentage follows the items done, one percent at a time.
class PieceProgress {
public:
    PieceProgress(AudioFile& job, uint64_t total) : job_(job), step_(ProgressStep(total)), next_(step_) {}
    void reached(uint64_t done) {
        while (done >= next_ && percent_ < 100) {
            job_.updateProgressTableText(++percent_);
            next_ += step_;
        }
    }

private:
    AudioFile& job_;
    uint64_t step_, next_;
    uint32_t percent_ = 0;
};

}  // namespace phonarium
