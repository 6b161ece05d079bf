// How much memory a conversion will hold at its peak, estimated from its plan before any
// sample is processed, so that a job far too large for the machine is refused at once instead
// of failing with an allocation error after minutes of work.
#pragma once

#include <cstdint>
#include <string>

namespace phonarium {

struct MemoryPlan {
    uint64_t sourceSamples = 0;      // frames x channels of the source
    uint64_t frames = 0;             // frames at the processing rate
    uint32_t sourceChannels = 2;
    uint32_t channels1 = 2;          // after Enhancement 1
    uint32_t channels2 = 2;          // after Enhancement 2
    bool restoresHalvedRate = false; // a halved high rate doubled again at the end
    bool passThrough1 = false;       // None or Hi-Res as Enhancement 1: its input is handed over
    bool passThrough2 = true;        // likewise for Enhancement 2
    bool restorationChain = false;   // the phonograph chain's temporary and work buffers
    bool wowCorrection = false;      // the wow stages' own frame-sized buffers
};

// Peak bytes over the stages: reading and converting, Hi-Res doubling, Enhancement 1,
// Enhancement 2, and writing (the written bytes are encoded from the result a small piece at a
// time).
uint64_t EstimatePeakMemory(const MemoryPlan& plan);

// The machine's physical memory in bytes (0 when unknown).
uint64_t PhysicalMemoryBytes();

// The memory this process may use: the physical memory, or less when the process runs in a
// control group with a memory limit (a container, a systemd scope). 0 when unknown.
uint64_t UsableMemoryBytes();
// Whether such a control group limit applies: memory beyond it is not slower but fatal (the
// kernel ends the process), so a job must not take more than it planned.
bool MemoryLimitedByGroup();

// Bytes free for an unprivileged writer in the file system of `folder` (UINT64_MAX when unknown).
uint64_t FreeDiskBytes(const std::string& folder);

}  // namespace phonarium
