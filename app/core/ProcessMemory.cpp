/*
 * On glibc, tunes malloc to keep freed large blocks; elsewhere does nothing.
 */
#include "app/core/ProcessMemory.h"

#include <malloc.h>

#include <climits>

namespace phonarium {

void RetainFreedMemoryForConversions() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
#endif
}

}  // namespace phonarium
