/*
 * Writes output files so that an existing file is never replaced. PendingOutput opens an unnamed
 * O_TMPFILE file in the target folder, or falls back to a hidden named temporary file; it then
 * takes sequential and positioned writes and resizes. Publish fsyncs the file and links it under
 * the final name, asking nextName for another name each time the name is taken. The expected order
 * is Open, then Write, WriteAt or Resize, then Publish or Discard. Named temporary files carry
 * this host and the process id, so a later process can delete the ones whose writer no longer
 * exists; each folder is swept once per process.
 */
#include "engine/formats/FileWrite.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <dirent.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <cstring>
#include <filesystem>
#include <random>

#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium {

namespace {

std::string FolderOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent, so "." makes the file open in the current directory.
    return parent.empty() ? std::string(".") : parent.string();
}

bool PathExists(const std::string& path) {
    std::error_code ec;
    // symlink_status makes a dangling symlink count as taken; an error leaves ec set and reports
    // false.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Links an unnamed file at path; refuses an existing name (EEXIST in errno).
bool LinkUnnamed(int fd, const std::string& path) {
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    // Links the open descriptor through its /proc entry; linkat never overwrites, so a taken name
    // fails with EEXIST.
    if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    const int procError = errno;
    // Without /proc, AT_EMPTY_PATH links the descriptor itself (where the process may).
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
    // Reports the /proc error unless the second attempt saw EEXIST, so callers can still tell a
    // taken name from other failures.
    if (errno != EEXIST) errno = procError;
    return false;
}

// Moves a named temporary file to path; refuses an existing name (EEXIST in errno). Both the
// no-replace rename and link() refuse an existing target; link() serves file systems without
// the no-replace rename.
bool LinkNamed(const std::string& tempPath, const std::string& path) {
    if (::renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    // When link succeeds the file has two names, so the temporary one is removed.
    if (::link(tempPath.c_str(), path.c_str()) != 0) return false;
    ::unlink(tempPath.c_str());
    return true;
}

// Sweeps each folder once per process, before the first temporary file is named in it.
void SweepFolderOnce(const std::string& folder) {
    static std::mutex lock;
    static std::set<std::string> swept;
    {
        std::lock_guard<std::mutex> guard(lock);
        // The set is updated under the lock, but the sweep runs outside it. A second caller for
        // the same folder returns at once, even while the first sweep is still running.
        if (!swept.insert(folder).second) return;
    }
    RemoveStaleTemporaryOutputs(folder);
}

}  // namespace

std::string TemporaryOutputHost() {
    char name[256] = {};
    // Passing size - 1 into a zeroed buffer keeps the name terminated. A failure or an empty name
    // gives "localhost".
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == 0) return "localhost";
    std::string host(name);
    if (host.size() > 64) host.resize(64);
    // Anything other than letters, digits, '.' and '_' becomes '_' (for example "my-box" becomes
    // "my_box"), so the host never holds the '-' that ParseTemporaryOutputName splits on.
    for (char& c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'))
            c = '_';
    return host;
}

bool ParseTemporaryOutputName(const std::string& fileName, TemporaryOutputOwner& owner) {
    static const std::string start = ".phonarium-", end = ".tmp";
    // For example ".phonarium-box-4242-7-123456.tmp" passes this check, with the middle
    // "box-4242-7-123456".
    if (fileName.size() <= start.size() + end.size() || fileName.compare(0, start.size(), start) != 0 ||
        fileName.compare(fileName.size() - end.size(), end.size(), end) != 0)
        return false;
    // <host>-<pid>-<n>-<random>, read from the right: the host never holds a '-'.
    const std::string middle = fileName.substr(start.size(), fileName.size() - start.size() - end.size());
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t dash = middle.find('-', from);
        // Splits at every '-'; the example middle gives the four parts box, 4242, 7 and 123456.
        parts.push_back(middle.substr(from, dash == std::string::npos ? std::string::npos : dash - from));
        if (dash == std::string::npos) break;
        from = dash + 1;
    }
    if (parts.size() != 4 || parts[0].empty()) return false;
    for (size_t i = 1; i < 4; ++i) {
        // Each of the pid, counter and random parts must be 1 to 19 decimal digits.
        if (parts[i].empty() || parts[i].size() > 19) return false;
        for (char c : parts[i])
            if (c < '0' || c > '9') return false;
    }
    owner.host = parts[0];
    owner.pid = std::stol(parts[1]);
    // A pid of 0 is refused.
    return owner.pid > 0;
}

std::vector<std::string> RemoveStaleTemporaryOutputs(const std::string& folder) {
    std::vector<std::string> removed;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return removed;
    const std::string host = TemporaryOutputHost();
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        TemporaryOutputOwner owner;
        // Only this host's names are considered, because kill can only test processes on this
        // machine.
        if (!ParseTemporaryOutputName(e->d_name, owner) || owner.host != host) continue;
        // Only a process that no longer exists cannot be writing its file any more.
        if (::kill(static_cast<pid_t>(owner.pid), 0) == 0 || errno != ESRCH) continue;
        // Names are collected first and unlinked after closedir, so removing entries cannot
        // disturb the ongoing readdir.
        names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        if (::unlink(path.c_str()) == 0) removed.push_back(path);
    }
    return removed;
}

void WritebackStarter::reached(int fd, uint64_t end) {
    constexpr uint64_t kStep = uint64_t{8} << 20;
    // Write-back is started only after at least 8 MiB more have been written since the last start;
    // a closed descriptor is ignored.
    if (fd < 0 || end < started_ + kStep) return;
    ::sync_file_range(fd, static_cast<off64_t>(started_), static_cast<off64_t>(end - started_), SYNC_FILE_RANGE_WRITE);
    started_ = end;
}

bool PendingOutput::Open(const std::string& finalPath, std::string& errorText) {
    // Discard first, so reopening drops any previous file and its temporary name.
    Discard();
    writeback_.restart();
    published_ = false;
    const std::string folder = FolderOf(finalPath);
    // O_TMPFILE takes the folder itself, and the file has no name until Publish links it.
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
        unnamed_ = true;
        return true;
    }
    // No unnamed files here (or the folder refuses them): a named temporary file, whose own
    // opening then reports the folder's problem if there is one.
    // A short hidden name of its own, whatever the length of the output's name.
    // What a killed process of this host left in the folder goes first.
    SweepFolderOnce(folder);
    // The counter is shared by every PendingOutput in the process, so two outputs of one process
    // never build the same name from it.
    static std::atomic<uint64_t> counter{0};
    static const std::string host = TemporaryOutputHost();
    std::random_device rd;
    // Up to 100 names are tried; only EEXIST moves on to a new counter and random value.
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath_ = folder + "/.phonarium-" + host + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) +
                    "-" + std::to_string(rd() & 0xFFFFF) + ".tmp";
        fd_ = ::open(tempPath_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ >= 0) {
            unnamed_ = false;
            return true;
        }
        if (errno != EEXIST) break;
    }
    // errno is that of the last failed open.
    errorText = std::strerror(errno);
    tempPath_.clear();
    return false;
}

bool PendingOutput::Write(const uint8_t* bytes, uint64_t n, std::string& errorText) {
    uint64_t done = 0;
    while (done < n) {
        // Each write asks for at most 1 GiB; a short write just continues the loop from done.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(n - done, uint64_t{1} << 30));
        const ssize_t got = ::write(fd_, bytes + done, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            errorText = std::strerror(errno);
            return false;
        }
        done += static_cast<uint64_t>(got);
    }
    // The file offset after the write tells the write-back starter how far the data reaches; an
    // lseek failure (-1) or 0 skips it.
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at > 0) writeback_.reached(fd_, static_cast<uint64_t>(at));
    return true;
}

bool PendingOutput::WriteAt(uint64_t offset, const uint8_t* bytes, uint64_t n, std::string& errorText) {
    uint64_t done = 0;
    while (done < n) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(n - done, uint64_t{1} << 30));
        // pwrite leaves the file offset alone, so a later Write continues where the previous Write
        // stopped.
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
    // ftruncate shrinks the file or extends it with zero bytes; only EINTR is retried.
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
    // The data is flushed before any link, so the final name only ever appears on bytes already on
    // disk.
    if (::fsync(fd_) != 0) {
        errorText = std::strerror(errno);
        return false;
    }
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Unnamed files are linked through the descriptor, and named ones are renamed. In both
        // cases a taken name fails with EEXIST instead of replacing the file.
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
        // Without nextName a taken name ends the attempt. Otherwise path is updated in place, so
        // the caller learns the name finally used.
        if (errno != EEXIST || !nextName) break;
        path = nextName();
    }
    errorText = std::strerror(errno);
    return false;
}

void PendingOutput::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // An unnamed file disappears on close, so only an unpublished named temporary file needs
    // unlinking.
    if (!published_ && !unnamed_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
}

bool WriteFileNoReplace(const std::string& finalPath, const std::vector<uint8_t>& bytes, std::string& errorText) {
    PendingOutput file;
    // With no nextName, an existing finalPath makes Publish fail with the EEXIST text.
    if (!file.Open(finalPath, errorText) || !file.Write(bytes.data(), bytes.size(), errorText)) return false;
    std::string path = finalPath;
    return file.Publish(path, nullptr, errorText);
}

size_t OutputNameLimit(const std::string& folder) {
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 when the limit is unknown; 255 is used then.
    return limit > 0 ? static_cast<size_t>(limit) : 255;
}

std::string FittedOutputStem(const std::string& folder, const std::string& base, const std::string& ending,
                             bool& shortened) {
    constexpr size_t kNumberRoom = 5;  // "-9999"
    const size_t limit = OutputNameLimit(folder);
    shortened = false;
    // For example, with a limit of 255 and the ending ".wav", any base of up to 246 bytes is kept
    // whole.
    if (base.size() + ending.size() + kNumberRoom <= limit) return base;
    // Leaves room for the ending and a number; if the limit is too small for even that, a single
    // byte is kept.
    const size_t keep = limit > ending.size() + kNumberRoom + 1 ? limit - ending.size() - kNumberRoom : 1;
    std::string stem = base.substr(0, std::min(keep, base.size()));
    // Never cut a UTF-8 character in two: drop a partial one at the end.
    size_t end = stem.size();
    size_t lead = end;
    while (lead > 0 && (static_cast<unsigned char>(stem[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead > 0) {
        const unsigned char c = static_cast<unsigned char>(stem[lead - 1]);
        const size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (end - (lead - 1) < length) end = lead - 1;
    }
    stem.resize(end);
    shortened = stem != base;
    return stem;
}

std::string FirstFreeOutputName(const std::string& candidate, bool& renamed) {
    renamed = false;
    if (!PathExists(candidate)) return candidate;
    const size_t slash = candidate.find_last_of('/');
    const size_t dot = candidate.find_last_of('.');
    // Only a dot after the last slash counts, so "dir.v/take" has no extension.
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExtension ? candidate.substr(0, dot) : candidate;
    const std::string extension = hasExtension ? candidate.substr(dot + 1) : std::string();
    renamed = true;
    // Numbers count up from 1 with no upper bound: "take.wav" becomes "take-1.wav", then
    // "take-2.wav".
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
    // Numbered alternatives are built from outputCandidate when it is set, otherwise from the
    // wanted path.
    const std::string candidate = job.outputCandidate.empty() ? path : job.outputCandidate;
    std::string reason;
    bool renamed = false;
    // BeginPublishing and EndPublishing bracket the Publish call; EndPublishing receives the final
    // path and whether publishing succeeded.
    job.host().BeginPublishing(job);
    const bool published = file.Publish(path, [&] { return FirstFreeOutputName(candidate, renamed); }, reason);
    job.host().EndPublishing(job, path, published);
    if (!published) {
        job.Log(Format("<ERROR> Cannot write %@: %@", path, reason));
        job.error |= error_bit::kCannotSave;
        return false;
    }
    // path differs from wanted only when nextName supplied another name because the wanted one was
    // taken.
    if (path != wanted) {
        job.Log(Format("<WARNING> A file appeared at %@ during the conversion; written as %@ instead", wanted, path));
        job.destinationRenamed = true;
        job.setDestinationNameTableText(path);
        job.RefreshView();
    }
    return true;
}

}  // namespace phonarium
