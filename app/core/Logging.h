// The one logging call of the application: every line goes to the log file in the per-user
// state folder and, when asked, to standard error. Lines already start with "<Info> ",
// "<WARNING> " or "<ERROR> ". Safe to call from any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace phonarium::app {

class LogSink {
public:
    // A log file larger than this is moved to "<path>.1", when a sink opens it and as it grows.
    static constexpr uint64_t kRotateBytes = 16ull << 20;

    // Opens (appends to) the log file; a file that cannot be opened is skipped silently
    // (logging never stops a conversion). An empty path writes no file. rotateBytes is the
    // size at which the file is moved aside.
    LogSink(const std::string& filePath, bool toStandardError, uint64_t rotateBytes = kRotateBytes);
    ~LogSink();
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    // $XDG_STATE_HOME/phonarium/phonarium.log, or ~/.local/state/phonarium/phonarium.log.
    static std::string DefaultFilePath();

    void Write(const std::string& line);
    void setToStandardError(bool on);
    bool toStandardError() const;
    bool fileOpen() const;
    const std::string& filePath() const { return path_; }

    // Called under the sink's lock before a line goes to standard error (the CLI clears its
    // progress line there).
    void setBeforeStandardError(std::function<void()> hook);

private:
    void OpenFile();  // under the lock or in the constructor

    mutable std::mutex mutex_;
    uint64_t rotateBytes_ = kRotateBytes;
    uint64_t fileBytes_ = 0;  // the size of the open file as this sink knows it
    std::string path_;
    std::FILE* file_ = nullptr;
    bool toStandardError_ = false;
    std::function<void()> beforeStandardError_;
};

}  // namespace phonarium::app
