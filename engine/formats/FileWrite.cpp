#include "engine/formats/FileWrite.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium {

namespace {

std::string FolderOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

bool PathExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Links an unnamed file at path; refuses an existing name (EEXIST in errno).
bool LinkUnnamed(int fd, const std::string& path) {
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    const int procError = errno;
    // Without /proc, AT_EMPTY_PATH links the descriptor itself (where the process may).
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != EEXIST) errno = procError;
    return false;
}

// Moves a named temporary file to path; refuses an existing name (EEXIST in errno). Both the
// no-replace rename and link() refuse an existing target; link() serves file systems without
// the no-replace rename.
bool LinkNamed(const std::string& tempPath, const std::string& path) {
    if (::renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (::link(tempPath.c_str(), path.c_str()) != 0) return false;
    ::unlink(tempPath.c_str());
    return true;
}

}  // namespace

void WritebackStarter::reached(int fd, uint64_t end) {
    constexpr uint64_t kStep = uint64_t{8} << 20;
    if (fd < 0 || end < started_ + kStep) return;
    ::sync_file_range(fd, static_cast<off64_t>(started_), static_cast<off64_t>(end - started_), SYNC_FILE_RANGE_WRITE);
    started_ = end;
}

bool PendingOutput::Open(const std::string& finalPath, std::string& errorText) {
    Discard();
    writeback_.restart();
    published_ = false;
    const std::string folder = FolderOf(finalPath);
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
        unnamed_ = true;
        return true;
    }
    // No unnamed files here (or the folder refuses them): a named temporary file, whose own
    // opening then reports the folder's problem if there is one.
    // A short hidden name of its own, whatever the length of the output's name.
    static std::atomic<uint64_t> counter{0};
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath_ = folder + "/.phonarium-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                    std::to_string(rd() & 0xFFFFF) + ".tmp";
        fd_ = ::open(tempPath_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ >= 0) {
            unnamed_ = false;
            return true;
        }
        if (errno != EEXIST) break;
    }
    errorText = std::strerror(errno);
    tempPath_.clear();
    return false;
}

bool PendingOutput::Write(const uint8_t* bytes, uint64_t n, std::string& errorText) {
    uint64_t done = 0;
    while (done < n) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(n - done, uint64_t{1} << 30));
        const ssize_t got = ::write(fd_, bytes + done, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            errorText = std::strerror(errno);
            return false;
        }
        done += static_cast<uint64_t>(got);
    }
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at > 0) writeback_.reached(fd_, static_cast<uint64_t>(at));
    return true;
}

bool PendingOutput::WriteAt(uint64_t offset, const uint8_t* bytes, uint64_t n, std::string& errorText) {
    uint64_t done = 0;
    while (done < n) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(n - done, uint64_t{1} << 30));
        const ssize_t got = ::pwrite(fd_, bytes + done, want, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            errorText = std::strerror(errno);
            return false;
        }
        done += static_cast<uint64_t>(got);
    }
    return true;
}

bool PendingOutput::Resize(uint64_t n, std::string& errorText) {
    while (::ftruncate(fd_, static_cast<off_t>(n)) != 0) {
        if (errno == EINTR) continue;
        errorText = std::strerror(errno);
        return false;
    }
    return true;
}

bool PendingOutput::Publish(std::string& path, const std::function<std::string()>& nextName, std::string& errorText) {
    if (fd_ < 0) {
        errorText = std::strerror(EBADF);
        return false;
    }
    if (::fsync(fd_) != 0) {
        errorText = std::strerror(errno);
        return false;
    }
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const bool linked = unnamed_ ? LinkUnnamed(fd_, path) : LinkNamed(tempPath_, path);
        if (linked) {
            published_ = true;
            tempPath_.clear();
            if (::close(fd_) != 0) {
                // The bytes were flushed above; a close error now has nothing left to lose.
            }
            fd_ = -1;
            return true;
        }
        if (errno != EEXIST || !nextName) break;
        path = nextName();
    }
    errorText = std::strerror(errno);
    return false;
}

void PendingOutput::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!published_ && !unnamed_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
}

bool WriteFileNoReplace(const std::string& finalPath, const std::vector<uint8_t>& bytes, std::string& errorText) {
    PendingOutput file;
    if (!file.Open(finalPath, errorText) || !file.Write(bytes.data(), bytes.size(), errorText)) return false;
    std::string path = finalPath;
    return file.Publish(path, nullptr, errorText);
}

std::string FirstFreeOutputName(const std::string& candidate, bool& renamed) {
    renamed = false;
    if (!PathExists(candidate)) return candidate;
    const size_t slash = candidate.find_last_of('/');
    const size_t dot = candidate.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExtension ? candidate.substr(0, dot) : candidate;
    const std::string extension = hasExtension ? candidate.substr(dot + 1) : std::string();
    renamed = true;
    for (unsigned long n = 1;; ++n) {
        std::string numbered = hasExtension ? Format("%@-%lu.%@", stem, n, extension) : Format("%@-%lu", stem, n);
        if (!PathExists(numbered)) return numbered;
    }
}

bool PublishJobOutput(AudioFile& job, PendingOutput& file, std::string& path) {
    if (job.stopRequested()) {
        // The unfinished file goes with `file`.
        job.Log(Format("<WARNING> Stopped by the user: %@ was not written", path));
        job.error |= error_bit::kStopped;
        return false;
    }
    const std::string wanted = path;
    const std::string candidate = job.outputCandidate.empty() ? path : job.outputCandidate;
    std::string reason;
    bool renamed = false;
    job.host().BeginPublishing(job);
    const bool published = file.Publish(path, [&] { return FirstFreeOutputName(candidate, renamed); }, reason);
    job.host().EndPublishing(job, path, published);
    if (!published) {
        job.Log(Format("<ERROR> Cannot write %@: %@", path, reason));
        job.error |= error_bit::kCannotSave;
        return false;
    }
    if (path != wanted) {
        job.Log(Format("<WARNING> A file appeared at %@ during the conversion; written as %@ instead", wanted, path));
        job.destinationRenamed = true;
        job.setDestinationNameTableText(path);
        job.RefreshView();
    }
    return true;
}

}  // namespace phonarium
