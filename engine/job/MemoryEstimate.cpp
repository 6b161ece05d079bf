#include "engine/job/MemoryEstimate.h"

#include <unistd.h>

#include <algorithm>

namespace phonarium {

uint64_t EstimatePeakMemory(const MemoryPlan& p) {
    constexpr uint64_t kDouble = sizeof(double);
    const uint64_t frame = kDouble * p.frames;
    const uint64_t restored = p.restoresHalvedRate ? 2 : 1;
    // Reading: the source's bytes and their conversion to doubles.
    const uint64_t read = p.sourceBytes + kDouble * p.sourceSamples;
    // Enhancement 1: its input, its output (unless handed over) and the chain's own buffers.
    uint64_t e1Buffers = p.sourceChannels + (p.passThrough1 ? 0 : p.channels1);
    if (p.cd4) e1Buffers += 2;
    if (p.restorationChain) e1Buffers += 2;
    if (p.wowCorrection) e1Buffers += 2;  // the wow step's work buffer beside the chain's
    const uint64_t e1 = frame * e1Buffers;
    // Enhancement 2: its input and output (the output reuses Enhancement 1's input memory).
    const uint64_t e2 = frame * (p.channels1 + (p.passThrough2 ? 0 : p.channels2 * restored));
    // The result and the output image built from it.
    const uint64_t out = frame * p.channels2 * restored + 2 * p.outputBytes;
    return std::max({read, e1, e2, out});
}

uint64_t PhysicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}

}  // namespace phonarium
