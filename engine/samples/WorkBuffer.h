// The job's large sample buffers. A buffer lives in memory while its job's share of the memory
// budget allows and otherwise in a memory-mapped scratch file that is unlinked from the start,
// so the file vanishes with the buffer or the process on every exit path. Either way it is one
// contiguous, zero-filled array, and every pass over it (forward, backward, metrics, clip
// management) is the same code with the same results.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace phonarium {

// What one job may hold in memory, and where its scratch files go.
class ScratchSpace {
public:
    // Bytes the job's buffers may hold in memory together (unlimited until set).
    void setMemoryShare(uint64_t bytes) { share_ = bytes; }
    // The folder for scratch files; when it cannot hold one, $TMPDIR (else /tmp) is tried.
    void setFolder(std::string folder) { folder_ = std::move(folder); }
    // Whether a buffer beyond the share fails when no scratch file can be made, instead of
    // taking memory after all (under a hard memory limit, where more memory ends the process).
    void setStrictShare(bool strict) { strict_ = strict; }
    const std::string& folder() const { return folder_; }

    uint64_t inFiles() const { return inFiles_.load(); }
    uint64_t peakInFiles() const { return peakInFiles_.load(); }
    uint64_t peakInMemory() const { return peakInMemory_.load(); }

    enum class Storage { kHeap, kPages, kFile };
    struct Block {
        void* data = nullptr;
        uint64_t bytes = 0;                // as asked (pages hold it rounded up to whole pages)
        Storage storage = Storage::kHeap;  // small heap block, anonymous pages or a scratch file
    };
    // Zero-filled storage of `bytes`; a null data on failure.
    static Block Take(const std::shared_ptr<ScratchSpace>& space, uint64_t bytes);
    static void Give(const std::shared_ptr<ScratchSpace>& space, const Block& block);

    // While a batch of conversions runs, large buffers given back keep their pages for the next
    // ones to take (resized to fit and cleared), up to `limitBytes` held at once: clearing used
    // pages costs far less than the kernel supplying fresh ones, and jobs running side by side
    // no longer contend for new pages. Calls nest; when the last batch ends, the kept pages go
    // back to the system, so a long-lived process holds nothing between batches.
    static void BeginBatch(uint64_t limitBytes);
    static void EndBatch();
    // Bytes kept for reuse now.
    static uint64_t KeptBytes();

private:
    Block TakeMapped(uint64_t bytes);
    uint64_t share_ = UINT64_MAX;
    bool strict_ = false;
    std::string folder_;
    std::atomic<uint64_t> inMemory_{0}, inFiles_{0}, peakInFiles_{0}, peakInMemory_{0};
};

// ScratchSpace::BeginBatch and EndBatch for the lifetime of a scope.
class ConversionBatch {
public:
    explicit ConversionBatch(uint64_t keptLimitBytes) { ScratchSpace::BeginBatch(keptLimitBytes); }
    ~ConversionBatch() { ScratchSpace::EndBatch(); }
    ConversionBatch(const ConversionBatch&) = delete;
    ConversionBatch& operator=(const ConversionBatch&) = delete;
};

// A contiguous array of trivially copyable samples with the parts of std::vector's interface the
// engine uses. Fresh storage is always zero-filled (fresh or cleared pages, or the scratch file),
// so nothing is cleared twice.
template <typename T>
class WorkBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    WorkBuffer() = default;
    explicit WorkBuffer(size_t count) { allocate(count); }
    WorkBuffer(size_t count, const T& value) { assign(count, value); }
    WorkBuffer(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
    WorkBuffer(const std::vector<T>& values) { assign(values.begin(), values.end()); }  // NOLINT: a copy of samples
    template <typename It>
        requires(!std::is_integral_v<It>)
    WorkBuffer(It first, It last) {
        assign(first, last);
    }
    WorkBuffer(const WorkBuffer& other) { assign(other.begin(), other.end()); }
    WorkBuffer(WorkBuffer&& other) noexcept { swap(other); }
    WorkBuffer& operator=(const WorkBuffer& other) {
        if (this != &other) {
            WorkBuffer copy(other);
            swap(copy);
        }
        return *this;
    }
    WorkBuffer& operator=(WorkBuffer&& other) noexcept {
        if (this != &other) {
            clear();
            swap(other);
        }
        return *this;
    }
    WorkBuffer& operator=(const std::vector<T>& values) {
        assign(values.begin(), values.end());
        return *this;
    }
    WorkBuffer& operator=(std::initializer_list<T> values) {
        assign(values.begin(), values.end());
        return *this;
    }
    ~WorkBuffer() { clear(); }

    // Replaces the contents by `count` zeros, in the given job's scratch space (memory while its
    // share allows, else a scratch file). Throws std::bad_alloc when neither can be had.
    void allocate(size_t count, const std::shared_ptr<ScratchSpace>& space = nullptr) {
        clear();
        if (count == 0) return;
        if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        ScratchSpace::Block block = ScratchSpace::Take(space, uint64_t{count} * sizeof(T));
        if (!block.data) throw std::bad_alloc();
        data_ = static_cast<T*>(block.data);
        size_ = capacity_ = count;
        block_ = block;
        space_ = space;
    }
    void assign(size_t count, const T& value) {
        allocate(count);
        if (!IsZero(value)) std::fill(data_, data_ + size_, value);
    }
    template <typename It>
        requires(!std::is_integral_v<It>)
    void assign(It first, It last) {
        const auto count = static_cast<size_t>(std::distance(first, last));
        WorkBuffer fresh;
        fresh.allocate(count);
        std::copy(first, last, fresh.data_);
        swap(fresh);
    }
    size_t capacity() const { return capacity_; }
    // Zeros in the first `count` places of storage already held (count <= capacity()): a used
    // buffer becomes a fresh one without new pages.
    void reuseZeroed(size_t count) {
        std::memset(static_cast<void*>(data_), 0, count * sizeof(T));
        size_ = count;
    }
    // Grows with zeros or shortens (keeping the storage).
    void resize(size_t count) {
        if (count <= capacity_) {
            if (count > size_) std::memset(static_cast<void*>(data_ + size_), 0, (count - size_) * sizeof(T));
            size_ = count;
            return;
        }
        WorkBuffer grown;
        grown.allocate(count, space_);
        if (size_) std::memcpy(static_cast<void*>(grown.data_), data_, size_ * sizeof(T));
        swap(grown);
    }
    void clear() noexcept {
        if (block_.data) ScratchSpace::Give(space_, block_);
        block_ = {};
        space_.reset();
        data_ = nullptr;
        size_ = capacity_ = 0;
    }
    void swap(WorkBuffer& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(block_, other.block_);
        std::swap(space_, other.space_);
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    T& front() { return data_[0]; }
    T& back() { return data_[size_ - 1]; }
    const T& front() const { return data_[0]; }
    const T& back() const { return data_[size_ - 1]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

    operator std::span<T>() { return {data_, size_}; }
    operator std::span<const T>() const { return {data_, size_}; }
    std::vector<T> vector() const { return std::vector<T>(begin(), end()); }
    // A copy for code that reads samples as a vector.
    operator std::vector<T>() const { return vector(); }

    friend bool operator==(const WorkBuffer& a, const WorkBuffer& b) {
        return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator==(const WorkBuffer& a, const std::vector<T>& b) {
        return a.size_ == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    static bool IsZero(const T& value) {
        T zero{};
        return std::memcmp(&value, &zero, sizeof(T)) == 0;
    }

    T* data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
    ScratchSpace::Block block_;
    std::shared_ptr<ScratchSpace> space_;
};

// The job's sample buffers, in doubles.
using SampleBuffer = WorkBuffer<double>;

}  // namespace phonarium
