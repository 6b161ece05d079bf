#include "app/core/CliHost.h"

#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium::app {

CliHost::CliHost(LogSink& log, SettingsStore& store, std::FILE* progressStream)
    : log_(log), store_(store), progress_(progressStream) {
    if (progress_) log_.setBeforeStandardError([this] {
        // The sink holds its own lock here; the progress lock is only ever taken after it
        // or alone, never before it.
        std::lock_guard lock(progressMutex_);
        ClearProgressLocked();
    });
}

void CliHost::Log(const std::string& line) { log_.Write(line); }

std::string CliHost::ProgressLine(const AudioFile& job) {
    std::string line = job.sourceNameTableText() + ": " + job.stateTableText();
    const std::string progress = job.progressTableText();
    if (!progress.empty()) line += " " + progress;
    return line;
}

void CliHost::RefreshView(AudioFile& job) {
    if (!progress_) return;
    std::string line = ProgressLine(job);
    // Keep the line within a common terminal width so that "\r" returns to its start.
    if (line.size() > 78) line = line.substr(0, 75) + "...";
    std::lock_guard lock(progressMutex_);
    if (line == shown_) return;
    std::fprintf(progress_, "\r\033[K%s", line.c_str());
    std::fflush(progress_);
    shown_ = line;
}

void CliHost::ClearProgressLocked() {
    if (!progress_ || shown_.empty()) return;
    std::fprintf(progress_, "\r\033[K");
    std::fflush(progress_);
    shown_.clear();
}

void CliHost::ClearProgress() {
    std::lock_guard lock(progressMutex_);
    ClearProgressLocked();
}

std::string CliHost::StoredSetting(const std::string& key) { return store_.stdValue(QString::fromStdString(key)); }

void CliHost::ShowFileAlreadyProcessedWarning(AudioFile& job, const std::string& names) {
    Log(Format("<Info> No one to show \"This source file has already been processed with %@.\"; answered OK",
               names));
}

int CliHost::ShowClippingGainWarning(AudioFile& job) {
    Log("<WARNING>  Clipping question answered without a person: Attenuate (the default answer)");
    return 1000;
}

}  // namespace phonarium::app
