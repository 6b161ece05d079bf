#include "app/core/CliHost.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "app/core/TextEscape.h"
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
    // A name with a newline or a tab would break the line redrawn in place.
    std::string line = EscapeForLine(job.sourceNameTableText()) + ": " + job.stateTableText();
    const std::string progress = job.progressTableText();
    if (!progress.empty()) line += " " + progress;
    return line;
}

namespace {

// Columns of the terminal behind a stream (80 when unknown).
size_t TerminalWidth(std::FILE* stream) {
    winsize ws{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 20) return ws.ws_col;
    return 80;
}

}  // namespace

std::string CliHost::FitToWidth(std::string line, size_t width) {
    // Counted in characters (UTF-8 continuation bytes take no column); one column is kept
    // free so the cursor never wraps, which would break the "\r" redraw.
    if (width < 4) width = 4;
    const size_t limit = width - 1;
    size_t columns = 0, cut = std::string::npos;
    for (size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
        if (columns == limit - 3) cut = i;
        if (++columns > limit) return line.substr(0, cut) + "...";
    }
    return line;
}

void CliHost::RefreshView(AudioFile& job) {
    if (!progress_) return;
    const std::string line = FitToWidth(ProgressLine(job), TerminalWidth(progress_));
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

std::string CliHost::StoredSetting(const std::string& key) {
    std::lock_guard lock(storeMutex_);
    return store_.stdValue(QString::fromStdString(key));
}

void CliHost::ShowFileAlreadyProcessedWarning(AudioFile& job, const std::string& names) {
    std::lock_guard lock(questionMutex_);
    Log(Format("<Info> No one to show \"This source file has already been processed with %@.\"; answered OK",
               names));
}

void CliHost::BeginPublishing(AudioFile&) { publishMutex_.lock(); }

void CliHost::EndPublishing(AudioFile& job, const std::string& path, bool published) {
    if (published && written_) written_(job, path);
    publishMutex_.unlock();
}

int CliHost::ShowClippingGainWarning(AudioFile& job) {
    std::lock_guard lock(questionMutex_);
    Log("<WARNING>  Clipping question answered without a person: Attenuate (the default answer)");
    return 1000;
}

}  // namespace phonarium::app
