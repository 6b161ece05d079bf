#include "app/core/Logging.h"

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

LogSink::LogSink(const std::string& filePath, bool toStandardError)
    : path_(filePath), toStandardError_(toStandardError) {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    // Every conversion logs hundreds of lines: keep one previous generation instead of
    // letting the file grow without end.
    const auto size = std::filesystem::file_size(path_, ec);
    if (!ec && size > kRotateBytes) std::filesystem::rename(path_, path_ + ".1", ec);
    file_ = std::fopen(path_.c_str(), "ae");
}

LogSink::~LogSink() {
    if (file_) std::fclose(file_);
}

void LogSink::Write(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (file_) {
        std::fprintf(file_, "%s phonarium[%ld] %s\n", Timestamp().c_str(), static_cast<long>(getpid()), line.c_str());
        std::fflush(file_);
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
