#include "engine/job/MemoryEstimate.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace phonarium {

uint64_t EstimatePeakMemory(const MemoryPlan& p) {
    constexpr uint64_t kDouble = sizeof(double);
    const uint64_t frame = kDouble * p.frames;
    const uint64_t restored = p.restoresHalvedRate ? 2 : 1;
    // Reading: the samples are decoded into doubles a piece at a time (a FLAC stream that does
    // not declare its length, which is rare, holds its bytes first and is left out).
    const uint64_t read = kDouble * p.sourceSamples;
    // Hi-Res doubling: the decoded source beside its doubled copy.
    const uint64_t sourceFrames = p.sourceChannels ? p.sourceSamples / p.sourceChannels : 0;
    const uint64_t doubling = p.frames > sourceFrames ? read + frame * p.sourceChannels : 0;
    // Enhancement 1: its input, its output (unless handed over) and the chain's own buffers.
    uint64_t e1Buffers = p.sourceChannels + (p.passThrough1 ? 0 : p.channels1);
    // The chain's own buffer: pop-click's level ratios (single precision) for the CD-4 rows and
    // in crackle mode; a two-channel destination holds the ratios or the crackle band, and the
    // later steps work in the source and the destination's free channels.
    if (p.restorationChain) e1Buffers += 1;
    if (p.wowCorrection) e1Buffers += 2;  // the wow step's work buffer beside the chain's
    const uint64_t e1 = frame * e1Buffers;
    // Enhancement 2: its input and output (the output reuses Enhancement 1's input memory).
    const uint64_t e2 = frame * (p.channels1 + (p.passThrough2 ? 0 : p.channels2 * restored));
    // The result, encoded a small piece at a time as it is written.
    const uint64_t out = frame * p.channels2 * restored;
    return std::max({read, doubling, e1, e2, out});
}

uint64_t PhysicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}

namespace {

// The smallest limit in `file` of the group at `path` and of each group above it.
uint64_t GroupLimit(const std::string& root, std::string path, const char* file) {
    uint64_t limit = UINT64_MAX;
    while (true) {
        std::ifstream in(root + path + "/" + file);
        std::string text;
        if (in >> text && text != "max") {
            try {
                limit = std::min<uint64_t>(limit, std::stoull(text));
            } catch (const std::exception&) {
            }
        }
        if (path.empty() || path == "/") break;
        const size_t slash = path.find_last_of('/');
        path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    return limit;
}

}  // namespace

uint64_t UsableMemoryBytes() {
    uint64_t usable = PhysicalMemoryBytes();
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    uint64_t limit = UINT64_MAX;
    while (std::getline(groups, line)) {
        // "0::/path" in the unified hierarchy, "N:memory:/path" in the memory controller's.
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (controllers.empty()) limit = std::min(limit, GroupLimit("/sys/fs/cgroup", path, "memory.max"));
        else if (controllers == "memory")
            limit = std::min(limit, GroupLimit("/sys/fs/cgroup/memory", path, "memory.limit_in_bytes"));
    }
    if (limit != UINT64_MAX && (usable == 0 || limit < usable)) usable = limit;
    return usable;
}

bool MemoryLimitedByGroup() {
    const uint64_t physical = PhysicalMemoryBytes(), usable = UsableMemoryBytes();
    return usable != 0 && (physical == 0 || usable < physical);
}

uint64_t FreeDiskBytes(const std::string& folder) {
    struct statvfs s {};
    if (folder.empty() || statvfs(folder.c_str(), &s) != 0) return UINT64_MAX;
    return static_cast<uint64_t>(s.f_bavail) * static_cast<uint64_t>(s.f_frsize);
}

}  // namespace phonarium
