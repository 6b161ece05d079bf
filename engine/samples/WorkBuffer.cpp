// Storage of the job's large buffers: heap memory within the job's share, else an unlinked,
// memory-mapped scratch file.
#include "engine/samples/WorkBuffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
        return {p, bytes, true};
    }
    return {};
}

ScratchSpace::Block ScratchSpace::Take(const std::shared_ptr<ScratchSpace>& space, uint64_t bytes) {
    if (space && bytes >= kSmallBuffer && space->inMemory_.load() + bytes > space->share_) {
        Block mapped = space->TakeMapped(bytes);
        if (mapped.data) return mapped;
        // No scratch file could be made: memory is the last resort.
    }
    // Plain pages, without asking for huge ones: on the machines measured, the kernel's
    // compaction to find huge pages and the clearing of each 2 MiB page cost far more system
    // time than the 4 KiB faults they save (a 10-minute 96 kHz copy: 3.5 s without the advice,
    // 6 to 14 s with it). Nor faulted in ahead (MADV_POPULATE_WRITE): for a 20-minute
    // six-channel job that doubled the system time (21 s against 9 s).
    void* p = std::calloc(static_cast<size_t>(bytes), 1);
    if (!p) return {};
    if (space) Count(space->inMemory_, space->peakInMemory_, bytes);
    return {p, bytes, false};
}

void ScratchSpace::Give(const std::shared_ptr<ScratchSpace>& space, const Block& block) {
    if (block.mapped) {
        munmap(block.data, static_cast<size_t>(block.bytes));
        if (space) space->inFiles_ -= block.bytes;
    } else {
        std::free(block.data);
        if (space) space->inMemory_ -= block.bytes;
    }
}

}  // namespace phonarium
