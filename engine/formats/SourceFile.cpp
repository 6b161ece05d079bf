/*
 * Implements the two byte sources: one reads from a span held in memory, the other reads by offset
 * with pread from a file that fstat has shown to be regular. In both, read succeeds only when
 * every requested byte is present, while readSome returns the count that lies before the end.
 */
#include "engine/formats/SourceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace phonarium {

bool MemorySource::read(uint64_t offset, uint8_t* out, uint64_t n) const {
    // Compares n with the bytes left after offset, never offset + n, which could wrap; offset 10,
    // n 5 on 12 bytes fails since 5 > 2.
    if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
    if (n) std::memcpy(out, bytes_.data() + offset, n);
    return true;
}

uint64_t MemorySource::readSome(uint64_t offset, uint8_t* out, uint64_t n) const {
    if (offset >= bytes_.size()) return 0;
    n = std::min<uint64_t>(n, bytes_.size() - offset);
    if (n) std::memcpy(out, bytes_.data() + offset, n);
    return n;
}

namespace {

const char* KindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory, not a regular file";
    if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
    if (S_ISCHR(mode)) return "is a character device, not a regular file";
    if (S_ISBLK(mode)) return "is a block device, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}

}  // namespace

SourceFile::SourceFile(const std::string& path) {
    // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reason_ = std::strerror(errno);
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        reason_ = std::strerror(errno);
        ::close(fd);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        reason_ = KindOfFile(st.st_mode);
        ::close(fd);
        return;
    }
    // Non-blocking mode is cleared once the file is known to be regular; if F_GETFL fails, the
    // flag stays set.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
    length_ = static_cast<uint64_t>(st.st_size);
}

SourceFile::~SourceFile() {
    if (fd_ >= 0) ::close(fd_);
}

uint64_t SourceFile::readSome(uint64_t offset, uint8_t* out, uint64_t n) const {
    if (fd_ < 0) return 0;
    uint64_t done = 0;
    while (done < n) {
        // Each pread asks for at most 2^30 bytes. An EINTR is retried, and an error or end of file
        // stops with the count so far.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(n - done, uint64_t{1} << 30));
        const ssize_t got = ::pread(fd_, out + done, want, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<uint64_t>(got);
    }
    return done;
}

bool SourceFile::read(uint64_t offset, uint8_t* out, uint64_t n) const {
    // A short count, from end of file or an error, makes this false.
    return readSome(offset, out, n) == n;
}

}  // namespace phonarium
