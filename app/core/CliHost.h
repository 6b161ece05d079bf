// The engine's host for runs without a person at the screen (the command line): log lines
// go to the log sink, settings are read from the store, refresh notices draw a progress line
// on a terminal, and the two questions get the dialogs' default answers, logged.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "app/core/Logging.h"
#include "app/core/SettingsStore.h"
#include "engine/job/Host.h"

namespace phonarium::app {

class CliHost : public EngineHost {
public:
    // progressStream: where the progress line is drawn (nullptr: no progress line).
    CliHost(LogSink& log, SettingsStore& store, std::FILE* progressStream);

    void Log(const std::string& line) override;
    void RefreshView(AudioFile& job) override;
    std::string StoredSetting(const std::string& key) override;
    void ShowFileAlreadyProcessedWarning(AudioFile& job, const std::string& names) override;
    int ShowClippingGainWarning(AudioFile& job) override;

    // Outputs are published under a lock that a stop takes first (publishingLock()), and each
    // published output is told to `written`.
    void BeginPublishing(AudioFile& job) override;
    void EndPublishing(AudioFile& job, const std::string& path, bool published) override;
    void setOutputWritten(std::function<void(AudioFile&, const std::string&)> written) { written_ = std::move(written); }
    std::mutex& publishingLock() { return publishMutex_; }

    // Removes the progress line so that a result line can be printed in its place.
    void ClearProgress();

    // The progress line of a job: "<source name>: <state text> <progress>".
    static std::string ProgressLine(const AudioFile& job);
    // Shortens a line to fit a terminal of this many columns, ending it with "...".
    static std::string FitToWidth(std::string line, size_t width);

private:
    void ClearProgressLocked();

    LogSink& log_;
    SettingsStore& store_;
    std::FILE* progress_;
    std::mutex progressMutex_;
    // Jobs may run side by side: the store is read by one of them at a time, and the two
    // questions are asked (and logged) one at a time.
    std::mutex storeMutex_;
    std::mutex questionMutex_;
    std::mutex publishMutex_;
    std::function<void(AudioFile&, const std::string&)> written_;
    std::string shown_;
};

}  // namespace phonarium::app
