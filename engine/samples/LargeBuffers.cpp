// Huge-page advice for the large sample buffers of a job.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "engine/job/AudioFile.h"

namespace phonarium {

void AdviseLargeBuffer(void* data, uint64_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr uint64_t kHugePage = 2u << 20;
    if (data == nullptr || bytes < 2 * kHugePage) return;
    // The advice applies to whole pages; the kernel uses huge pages for the aligned 2 MiB
    // stretches inside the range. A refusal only costs speed, so its result is not checked.
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
    const uint64_t end = (reinterpret_cast<uintptr_t>(data) + bytes) / page * page;
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace phonarium
