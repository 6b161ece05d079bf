// Storage of the job's large buffers: pages of memory within the job's share (kept from one
// buffer to the next during a batch), else an unlinked, memory-mapped scratch file.
#include "engine/samples/WorkBuffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace phonarium {

namespace {

// Buffers below this size always stay in memory: they are not what fills a machine.
constexpr uint64_t kSmallBuffer = uint64_t{1} << 20;

// Adds bytes to a count and raises its recorded peak to match.
void Count(std::atomic<uint64_t>& count, std::atomic<uint64_t>& peak, uint64_t bytes) {
    const uint64_t now = count.fetch_add(bytes) + bytes;
    uint64_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}

// An unlinked file of `bytes` in `folder`, its blocks reserved so that a full disk fails here
// rather than as a fault on first write through the mapping. -1 with errno on failure.
int OpenScratchFile(const std::string& folder, uint64_t bytes) {
    if (folder.empty()) {
        errno = ENOENT;
        return -1;
    }
    int fd = -1;
#ifdef O_TMPFILE
    fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
        std::string name = folder + "/.phonarium-scratch-XXXXXX";
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        unlink(name.c_str());
    }
    const int reserved = posix_fallocate(fd, 0, static_cast<off_t>(bytes));
    if (reserved != 0) {
        close(fd);
        errno = reserved;
        return -1;
    }
    return fd;
}

}  // namespace

ScratchSpace::Block ScratchSpace::TakeMapped(uint64_t bytes) {
    std::vector<std::string> folders{folder_};
    const char* tmp = std::getenv("TMPDIR");
    folders.emplace_back(tmp && *tmp ? tmp : "/tmp");
    for (const std::string& folder : folders) {
        const int fd = OpenScratchFile(folder, bytes);
        if (fd < 0) continue;
        void* p = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);  // the mapping keeps the file alive until it is unmapped
        if (p == MAP_FAILED) continue;
        Count(inFiles_, peakInFiles_, bytes);
        return {p, bytes, Storage::kFile};
    }
    return {};
}

namespace {

// Faults fresh pages in with one call. Every page of a sample buffer is written, so they would
// all be faulted in anyway; one call costs far less system time than a fault per page (a
// minute of CD-4 demodulation: 0.19-0.23 s of system time against 0.26-0.41 s; twenty minutes
// through a phonograph curve and a surround row: 9-14 s against 14-18 s). A kernel without the
// call, or one that cannot supply the pages now, leaves them to be faulted in as they are used.
void PopulatePages(void* p, uint64_t bytes) {
#ifdef MADV_POPULATE_WRITE
    madvise(p, static_cast<size_t>(bytes), MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)bytes;
#endif
}

uint64_t PageRounded(uint64_t bytes) {
    static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// The pages of large buffers given back during a batch, for the next buffers to take.
class KeptPages {
public:
    static KeptPages& Instance() {
        static KeptPages kept;
        return kept;
    }

    void begin(uint64_t limitBytes) {
        std::lock_guard lock(mutex_);
        limit_ = batches_ == 0 ? limitBytes : std::max(limit_, limitBytes);
        ++batches_;
    }
    void end() {
        std::vector<ScratchSpace::Block> released;
        {
            std::lock_guard lock(mutex_);
            if (batches_ == 0 || --batches_ > 0) return;
            released.swap(blocks_);
            bytes_ = 0;
        }
        for (const auto& block : released) munmap(block.data, static_cast<size_t>(block.bytes));
    }
    uint64_t bytes() const {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

    // Keeps a block of pages; false when no batch runs (the caller unmaps it). Beyond the
    // limit, the largest kept blocks go back to the system first.
    bool keep(const ScratchSpace::Block& block) {
        std::vector<ScratchSpace::Block> released;
        {
            std::lock_guard lock(mutex_);
            if (batches_ == 0 || block.bytes > limit_) return false;
            blocks_.push_back(block);
            bytes_ += block.bytes;
            while (bytes_ > limit_) {
                auto largest = std::max_element(blocks_.begin(), blocks_.end(),
                                                [](const auto& a, const auto& b) { return a.bytes < b.bytes; });
                bytes_ -= largest->bytes;
                released.push_back(*largest);
                blocks_.erase(largest);
            }
        }
        for (const auto& b : released) munmap(b.data, static_cast<size_t>(b.bytes));
        return true;
    }

    // A kept block made `bytes` long (page-rounded) with zeros throughout: the smallest that is
    // long enough, its tail returned to the system, else the largest, grown by fresh pages.
    // A null block when none is kept.
    ScratchSpace::Block take(uint64_t bytes) {
        ScratchSpace::Block block;
        {
            std::lock_guard lock(mutex_);
            if (blocks_.empty()) return {};
            auto chosen = blocks_.end();
            for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
                if (chosen == blocks_.end()) {
                    chosen = it;
                    continue;
                }
                const bool fits = it->bytes >= bytes, chosenFits = chosen->bytes >= bytes;
                if (fits != chosenFits ? fits : (fits ? it->bytes < chosen->bytes : it->bytes > chosen->bytes)) chosen = it;
            }
            block = *chosen;
            bytes_ -= block.bytes;
            blocks_.erase(chosen);
        }
        const uint64_t used = std::min(block.bytes, bytes);
        if (block.bytes != bytes) {
            void* moved = mremap(block.data, static_cast<size_t>(block.bytes), static_cast<size_t>(bytes), MREMAP_MAYMOVE);
            if (moved == MAP_FAILED) {
                munmap(block.data, static_cast<size_t>(block.bytes));
                return {};
            }
            if (bytes > block.bytes) PopulatePages(static_cast<char*>(moved) + block.bytes, bytes - block.bytes);
            block.data = moved;
            block.bytes = bytes;
        }
        std::memset(block.data, 0, static_cast<size_t>(used));  // pages beyond `used` are fresh zeros
        return block;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ScratchSpace::Block> blocks_;
    uint64_t bytes_ = 0, limit_ = 0;
    unsigned batches_ = 0;
};

}  // namespace

void ScratchSpace::BeginBatch(uint64_t limitBytes) { KeptPages::Instance().begin(limitBytes); }
void ScratchSpace::EndBatch() { KeptPages::Instance().end(); }
uint64_t ScratchSpace::KeptBytes() { return KeptPages::Instance().bytes(); }

ScratchSpace::Block ScratchSpace::Take(const std::shared_ptr<ScratchSpace>& space, uint64_t bytes) {
    if (space && bytes >= kSmallBuffer && space->inMemory_.load() + bytes > space->share_) {
        Block mapped = space->TakeMapped(bytes);
        if (mapped.data) return mapped;
        // No scratch file could be made: memory is the last resort, unless memory beyond the
        // share would end the process.
        if (space->strict_) return {};
    }
    Block block;
    if (bytes < kSmallBuffer) {
        void* p = std::calloc(static_cast<size_t>(bytes), 1);
        if (!p) return {};
        block = {p, bytes, Storage::kHeap};
    } else {
        // Whole pages of their own: kept pages of a batch when there are any, else fresh ones.
        // Plain pages, without asking for huge ones: on the machines measured, the kernel's
        // compaction to find huge pages and the clearing of each 2 MiB page cost far more
        // system time than the 4 KiB faults they save (a 10-minute 96 kHz copy: 3.5 s without
        // the advice, 6 to 14 s with it).
        const uint64_t rounded = PageRounded(bytes);
        void* p = KeptPages::Instance().take(rounded).data;
        if (!p) {
            p = mmap(nullptr, static_cast<size_t>(rounded), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) return {};
            PopulatePages(p, rounded);
        }
        block = {p, bytes, Storage::kPages};
    }
    if (space) Count(space->inMemory_, space->peakInMemory_, block.bytes);
    return block;
}

void ScratchSpace::Give(const std::shared_ptr<ScratchSpace>& space, const Block& block) {
    switch (block.storage) {
        case Storage::kFile:
            munmap(block.data, static_cast<size_t>(block.bytes));
            if (space) space->inFiles_ -= block.bytes;
            return;
        case Storage::kPages: {
            const Block pages{block.data, PageRounded(block.bytes), Storage::kPages};
            if (!KeptPages::Instance().keep(pages)) munmap(pages.data, static_cast<size_t>(pages.bytes));
            break;
        }
        case Storage::kHeap: std::free(block.data); break;
    }
    if (space) space->inMemory_ -= block.bytes;
}

}  // namespace phonarium
