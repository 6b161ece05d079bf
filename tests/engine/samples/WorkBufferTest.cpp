#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <memory>

#include "engine/samples/WorkBuffer.h"

using namespace phonarium;

namespace {

constexpr size_t kLarge = 1 << 19;  // doubles: 4 MiB, large enough for pages of its own

bool AllZero(const WorkBuffer<double>& b) {
    return std::all_of(b.begin(), b.end(), [](double v) { return v == 0.0; });
}

}  // namespace

// Outside a batch a freed buffer's pages go straight back; within one they are kept and come
// back cleared for the next buffers, longer or shorter; the last batch's end returns them.
TEST(WorkBuffer, BatchesPassPagesOnClearedAndReturnThemAtTheEnd) {
    {
        WorkBuffer<double> alone(kLarge, 7.0);
    }
    EXPECT_EQ(ScratchSpace::KeptBytes(), 0u);

    auto space = std::make_shared<ScratchSpace>();
    ScratchSpace::BeginBatch(uint64_t{64} << 20);
    {
        ConversionBatch nested(uint64_t{64} << 20);
        for (const size_t count : {kLarge, kLarge / 3, kLarge * 2 + 5, kLarge}) {
            SCOPED_TRACE(count);
            {
                WorkBuffer<double> used;
                used.allocate(kLarge, space);
                std::fill(used.begin(), used.end(), -3.5);
            }
            EXPECT_GE(ScratchSpace::KeptBytes(), kLarge * sizeof(double));
            WorkBuffer<double> next;
            next.allocate(count, space);
            ASSERT_EQ(next.size(), count);
            EXPECT_TRUE(AllZero(next));
            EXPECT_EQ(ScratchSpace::KeptBytes(), 0u);  // taken, not duplicated
            EXPECT_GE(space->peakInMemory(), count * sizeof(double));
        }
        // The last buffer's pages are kept; small buffers stay on the heap and never are.
        const uint64_t kept = ScratchSpace::KeptBytes();
        EXPECT_GE(kept, kLarge * sizeof(double));
        { WorkBuffer<double> small(1000, 1.0); }
        EXPECT_EQ(ScratchSpace::KeptBytes(), kept);
    }
    EXPECT_GT(ScratchSpace::KeptBytes(), 0u);  // the outer batch still runs
    ScratchSpace::EndBatch();
    EXPECT_EQ(ScratchSpace::KeptBytes(), 0u);
}

// What is kept never exceeds the batch's limit: a buffer beyond it goes back at once, and
// keeping more gives back the largest kept first.
TEST(WorkBuffer, KeptPagesStayWithinTheLimit) {
    const uint64_t limit = 3 * kLarge * sizeof(double);
    ConversionBatch batch(limit);
    {
        WorkBuffer<double> huge(4 * kLarge, 1.0);
    }
    EXPECT_EQ(ScratchSpace::KeptBytes(), 0u);
    {
        WorkBuffer<double> a(2 * kLarge, 1.0), b(kLarge, 1.0), c(kLarge, 1.0);
    }
    EXPECT_LE(ScratchSpace::KeptBytes(), limit);
    EXPECT_GE(ScratchSpace::KeptBytes(), 2 * kLarge * sizeof(double));
}

// Beyond its share a buffer lives in a scratch file. When no scratch file can be made, memory
// is the last resort, except under a hard memory limit, where the allocation fails (and the job
// with "Memory allocation error.") rather than the kernel ending the process.
TEST(WorkBuffer, AStrictShareNeverFallsBackToMemory) {
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string keptTmp = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", "/nonexistent/phonarium-scratch", 1);
    constexpr uint64_t kBytes = uint64_t{8} << 20;
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict);
        auto space = std::make_shared<ScratchSpace>();
        space->setMemoryShare(0);
        space->setFolder("/nonexistent/phonarium-destination");
        space->setStrictShare(strict);
        const ScratchSpace::Block block = ScratchSpace::Take(space, kBytes);
        EXPECT_EQ(block.data != nullptr, !strict);
        EXPECT_EQ(space->peakInMemory(), strict ? 0u : kBytes);
        if (block.data) ScratchSpace::Give(space, block);
    }
    if (oldTmp)
        ::setenv("TMPDIR", keptTmp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}
