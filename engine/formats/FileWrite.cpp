#include "engine/formats/FileWrite.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace phonarium {

std::string MakeTemporaryPath(const std::string& finalPath) {
    static std::atomic<uint64_t> counter{0};
    std::filesystem::path p(finalPath);
    std::random_device rd;
    for (;;) {
        std::string name = "." + p.filename().string() + "." + std::to_string(::getpid()) + "." +
                           std::to_string(counter++) + "." + std::to_string(rd() & 0xFFFFF) + ".tmp";
        std::filesystem::path candidate = p.parent_path() / name;
        std::error_code ec;
        if (!std::filesystem::exists(candidate, ec)) return candidate.string();
    }
}

bool MoveIntoPlaceNoReplace(const std::string& tempPath, const std::string& finalPath, std::string& errorText) {
    // Both renameat2(RENAME_NOREPLACE) and link() refuse an existing target, so the move never
    // replaces a file; link() serves file systems without the no-replace rename.
    if (::renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, finalPath.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) {
        errorText = std::strerror(errno);
        ::unlink(tempPath.c_str());
        return false;
    }
    if (::link(tempPath.c_str(), finalPath.c_str()) != 0) {
        errorText = std::strerror(errno);
        ::unlink(tempPath.c_str());
        return false;
    }
    ::unlink(tempPath.c_str());
    return true;
}

bool WriteFileNoReplace(const std::string& finalPath, const std::vector<uint8_t>& bytes, std::string& errorText) {
    const std::string temp = MakeTemporaryPath(finalPath);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        errorText = std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            errorText = std::strerror(errno);
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        errorText = std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return MoveIntoPlaceNoReplace(temp, finalPath, errorText);
}

}  // namespace phonarium
