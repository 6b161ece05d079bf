// Passes that stream through whole-file buffers ask for the memory a little ahead of where they
// read. On virtual machines the hardware prefetcher often stops at each 4 KiB page, and a level
// or clip pass then waits on memory for three quarters of its time; asking 1 KiB ahead keeps it
// compute-bound. Prefetching only hints: reading past the end of a buffer this way is harmless.
#pragma once

#include <cstdint>

namespace phonarium::samples {

inline constexpr int kPrefetchBytes = 1024;

inline const void* Ahead(const void* at) {
    return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(at) + kPrefetchBytes);
}

inline void PrefetchForRead(const void* at) { __builtin_prefetch(Ahead(at), 0, 3); }

inline void PrefetchForWrite(const void* at) { __builtin_prefetch(Ahead(at), 1, 3); }

}  // namespace phonarium::samples
