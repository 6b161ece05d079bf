/*
 * Tracks bytes held against a fixed total under one mutex: Acquire waits on a condition variable
 * until a share fits, Release and Reduce give bytes back and wake all waiters, and Extend grows a
 * held share by what is free without waiting.
 */
#include "engine/job/MemoryBudget.h"

#include <algorithm>

#include "engine/job/MemoryEstimate.h"

namespace phonarium {

uint64_t DefaultMemoryBudget() {
    const uint64_t usable = UsableMemoryBytes();
    return usable != 0 ? usable / 4 : uint64_t{1} << 30;
}

MemoryBudget::MemoryBudget(uint64_t bytes) : total_(bytes != 0 ? bytes : DefaultMemoryBudget()) {}

uint64_t MemoryBudget::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

uint64_t MemoryBudget::Acquire(uint64_t wanted) {
    const uint64_t share = std::min(wanted, total_);
    std::unique_lock lock(mutex_);
    // A requester is granted its share even when it does not fit if no one else holds any; a share
    // is capped at total_, so wanting 6 GiB of a 4 GiB budget grants 4 GiB.
    released_.wait(lock, [&] { return holders_ == 0 || held_ + share <= total_; });
    held_ += share;
    ++holders_;
    return share;
}

void MemoryBudget::Release(uint64_t share) {
    {
        std::lock_guard lock(mutex_);
        held_ -= std::min(share, held_);
        if (holders_ > 0) --holders_;
    }
    released_.notify_all();
}

uint64_t MemoryBudget::Extend(uint64_t bytes) {
    std::lock_guard lock(mutex_);
    const uint64_t added = std::min(bytes, total_ - std::min(total_, held_));
    held_ += added;
    return added;
}

void MemoryBudget::Reduce(uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        held_ -= std::min(bytes, held_);
    }
    released_.notify_all();
}

}  // namespace phonarium
