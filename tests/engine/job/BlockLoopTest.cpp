// The job's block loop: every item visited once, in order or from the top down, with the
// progress text moving over the given span of percentages.
#include <gtest/gtest.h>

#include <vector>

#include "TestHost.h"
#include "engine/job/BlockLoop.h"

namespace phonarium {
namespace {

TEST(BlockLoop, VisitsEveryItemOnceAndReportsTheSpanInBlocks) {
    test::TestHost host;
    AudioFile job("/x.wav", false, false, &host);
    for (uint64_t total : {0ull, 1ull, 99ull, 100ull, 1001ull}) {
        std::vector<int> seen(total, 0);
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
        RunInBlocks(job, total, 0, [&](uint64_t b, uint64_t e) {
            ranges.emplace_back(b, e);
            for (uint64_t i = b; i < e; ++i) ++seen[i];
        }, 33, 66);
        EXPECT_EQ(seen, std::vector<int>(total, 1)) << total;
        for (size_t i = 1; i < ranges.size(); ++i) EXPECT_EQ(ranges[i].first, ranges[i - 1].second);

        std::fill(seen.begin(), seen.end(), 0);
        ranges.clear();
        RunInBlocksReverse(job, total, 7, [&](uint64_t b, uint64_t e) {
            ranges.emplace_back(b, e);
            for (uint64_t i = b; i < e; ++i) ++seen[i];
        });
        EXPECT_EQ(seen, std::vector<int>(total, 1)) << total;
        for (size_t i = 1; i < ranges.size(); ++i) EXPECT_EQ(ranges[i].second, ranges[i - 1].first);
    }
}

}  // namespace
}  // namespace phonarium
