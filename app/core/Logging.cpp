#include "app/core/Logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace phonarium::app {

namespace {

std::string Timestamp() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(buf + n, sizeof buf - n, ".%03ld", static_cast<long>(tv.tv_usec / 1000));
    return buf;
}

}  // namespace

std::string LogSink::DefaultFilePath() {
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
        base = state;
    } else if (const char* home = std::getenv("HOME"); home && home[0]) {
        base = std::string(home) + "/.local/state";
    } else {
        return {};
    }
    return base + "/phonarium/phonarium.log";
}

LogSink::LogSink(const std::string& filePath, bool toStandardError, uint64_t rotateBytes)
    : rotateBytes_(rotateBytes), path_(filePath), toStandardError_(toStandardError) {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    OpenFile();
}

void LogSink::OpenFile() {
    // Every conversion logs hundreds of lines: keep one previous generation instead of
    // letting the file grow without end.
    std::error_code ec;
    auto size = std::filesystem::file_size(path_, ec);
    if (!ec && size > rotateBytes_) {
        std::filesystem::rename(path_, path_ + ".1", ec);
        size = 0;
    }
    // Opened without waiting and only when it is a regular file: a FIFO or a device at the
    // log's place must not block or swallow the program's logging.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
        file_ = ::fdopen(fd, "a");
        if (!file_) ::close(fd);
    } else if (fd >= 0) {
        ::close(fd);
    }
    fileBytes_ = ec ? 0 : size;
}

LogSink::~LogSink() {
    if (file_) std::fclose(file_);
}

void LogSink::Write(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (file_) {
        const int n =
            std::fprintf(file_, "%s phonarium[%ld] %s\n", Timestamp().c_str(), static_cast<long>(getpid()), line.c_str());
        std::fflush(file_);
        if (n > 0) fileBytes_ += static_cast<uint64_t>(n);
        // The size is checked as the file grows, not only when it is opened: one run that
        // logs without end (a file of a million chunks) still keeps the log bounded. Other
        // processes append to the same file, so the file's own size decides.
        if (fileBytes_ > rotateBytes_) {
            std::fclose(file_);
            file_ = nullptr;
            OpenFile();
        }
    }
    if (toStandardError_) {
        if (beforeStandardError_) beforeStandardError_();
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
}

void LogSink::setToStandardError(bool on) {
    std::lock_guard lock(mutex_);
    toStandardError_ = on;
}

bool LogSink::toStandardError() const {
    std::lock_guard lock(mutex_);
    return toStandardError_;
}

bool LogSink::fileOpen() const {
    std::lock_guard lock(mutex_);
    return file_ != nullptr;
}

void LogSink::setBeforeStandardError(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    beforeStandardError_ = std::move(hook);
}

}  // namespace phonarium::app
