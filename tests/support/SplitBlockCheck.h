// Runs a stateful kernel over a signal whole, one frame at a time and in uneven blocks, and
// checks that the three give the same bits: state carried wrongly from block to block shows
// as a difference at a block edge.
//
// `make()` returns a freshly prepared kernel; `run(kernel, in, out, frames)` processes `frames`
// frames starting at the given pointers (in and out already offset to the block's first frame).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace phonarium::testing {

template <typename Make, typename Run>
void ExpectSameOutputInAnyBlocks(Make&& make, Run&& run, const std::vector<double>& input, uint32_t inChannels,
                                 uint32_t outChannels) {
    const uint64_t frames = input.size() / inChannels;
    auto pass = [&](std::initializer_list<uint64_t> pattern, bool single) {
        std::vector<double> out(frames * outChannels, 0.0);
        auto kernel = make();
        uint64_t done = 0;
        auto next = pattern.begin();
        while (done < frames) {
            uint64_t n = single ? 1 : *next;
            if (!single && ++next == pattern.end()) next = pattern.begin();
            if (n > frames - done) n = frames - done;
            run(kernel, input.data() + done * inChannels, out.data() + done * outChannels, n);
            done += n;
        }
        return out;
    };
    const std::vector<double> whole = pass({frames}, false);
    EXPECT_EQ(pass({1}, true), whole) << "frame by frame";
    EXPECT_EQ(pass({1, 7, 64, 3, 1000, 2}, false), whole) << "uneven blocks";
}

}  // namespace phonarium::testing
