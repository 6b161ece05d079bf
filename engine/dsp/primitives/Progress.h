// Progress reporting of the numerical kernels.
//
// A kernel counts its work items (frames or samples) and, every `step` items, raises a count
// and hands it to a sink; the job's sink shows it as a percentage. The kernel never sees the
// job. The countdown runs on across calls only when the caller passes the same ticker.
#pragma once

#include <cstdint>
#include <functional>

namespace phonarium::dsp {

// Receives the new progress count (usually a percentage).
using ProgressSink = std::function<void(uint32_t)>;

class ProgressTicker {
public:
    // `step` work items per tick (0 is taken as 1); the first tick reports start + 1.
    ProgressTicker(uint64_t step, uint32_t start, const ProgressSink& sink)
        : step_(step == 0 ? 1 : step), countdown_(step_), count_(start), sink_(sink) {}

    // One work item done.
    void Tick() {
        if (--countdown_ == 0) {
            countdown_ = step_;
            ++count_;
            if (sink_) sink_(count_);
        }
    }

    uint32_t count() const { return count_; }

private:
    uint64_t step_;
    uint64_t countdown_;
    uint32_t count_;
    const ProgressSink& sink_;
};

}  // namespace phonarium::dsp
