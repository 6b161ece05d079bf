// The memory that the jobs of one program may hold in their sample buffers at once. A job
// takes its share when its plan is known and gives it back when it ends; buffers beyond its
// share live in memory-mapped scratch files, so a long transfer runs on any machine and
// several jobs side by side never hold more than the budget together.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace phonarium {

class MemoryBudget {
public:
    // bytes == 0: a quarter of the machine's physical memory.
    explicit MemoryBudget(uint64_t bytes = 0);

    uint64_t total() const { return total_; }
    uint64_t held() const;

    // Waits until `wanted` bytes (at most the whole budget) fit beside the shares other jobs
    // hold, or until no other job holds any, and returns the share granted.
    uint64_t Acquire(uint64_t wanted);
    void Release(uint64_t share);
    // Gives back part of a share that is still held.
    void Reduce(uint64_t bytes);
    // Adds to a share that is held as much of `bytes` as is free now, without waiting, and
    // returns what was added.
    uint64_t Extend(uint64_t bytes);

private:
    uint64_t total_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    uint64_t held_ = 0;
    unsigned holders_ = 0;
};

// A share of a budget held for the lifetime of this object.
class MemoryShare {
public:
    MemoryShare() = default;
    MemoryShare(MemoryBudget& budget, uint64_t wanted) : budget_(&budget), bytes_(budget.Acquire(wanted)) {}
    MemoryShare(const MemoryShare&) = delete;
    MemoryShare& operator=(const MemoryShare&) = delete;
    MemoryShare(MemoryShare&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
    MemoryShare& operator=(MemoryShare&& other) noexcept {
        if (this != &other) {
            reset();
            budget_ = other.budget_;
            bytes_ = other.bytes_;
            other.budget_ = nullptr;
        }
        return *this;
    }
    ~MemoryShare() { reset(); }

    uint64_t bytes() const { return budget_ ? bytes_ : 0; }
    // Brings the share to `bytes` once the job's plan is known: gives back what it does not
    // need, or takes what more it needs as far as the budget has it free now.
    void fitTo(uint64_t bytes) {
        if (!budget_) return;
        if (bytes < bytes_) {
            budget_->Reduce(bytes_ - bytes);
            bytes_ = bytes;
        } else if (bytes > bytes_) {
            bytes_ += budget_->Extend(bytes - bytes_);
        }
    }
    void reset() {
        if (budget_) budget_->Release(bytes_);
        budget_ = nullptr;
    }

private:
    MemoryBudget* budget_ = nullptr;
    uint64_t bytes_ = 0;
};

// A quarter of the memory this process may use (1 GiB when it cannot be told).
uint64_t DefaultMemoryBudget();

}  // namespace phonarium
