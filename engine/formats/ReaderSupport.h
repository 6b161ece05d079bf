// Small pieces shared by the three source readers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/formats/SourceFile.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium {

// A reader's source that could not be opened, or is not a regular file: the path and the
// system's reason in the log, "Cannot open file. " on the job. False when it failed.
inline bool SourceOpened(AudioFile& job, const SourceFile& file) {
    if (file.ok()) return true;
    job.Log(Format("<ERROR> Failed to open %@: %@", job.inputFile, file.failureReason()));
    job.error |= error_bit::kCannotOpen;
    return false;
}

// Opens the job's source for a reader and runs read(file) over it. Samples that the reader leaves
// in the file (a copy that streams) are read later through this same open file.
template <typename Read>
bool ReadSourceFile(AudioFile& job, Read&& read) {
    job.heldSamples.reset();
    const auto file = std::make_shared<const SourceFile>(job.inputFile);
    if (!SourceOpened(job, *file)) return false;
    const bool opened = read(*file);
    if (job.heldSamples) job.heldSamples->source = file;
    return opened;
}

// Failure of a reader step: its log line and error bit. Returns false so that a step can
// end with `return Refuse(...)`.
inline bool Refuse(AudioFile& job, const std::string& line, uint32_t bit) {
    job.Log(line);
    job.error |= bit;
    return false;
}

// The per-chunk lines of a chunk list. A file of thousands of identical chunks would write
// megabytes of log for nothing: of a run of unknown chunks with the same ID and size, the first
// few are listed and the rest counted in one line when the run ends; beyond a few hundred
// unknown chunks in all, they are only counted. Ordinary files list every chunk.
class ChunkListLog {
public:
    static constexpr uint64_t kShownAlike = 4;
    static constexpr uint64_t kShownUnknown = 256;

    // log receives each line; the list needs nothing else of the reader's caller.
    explicit ChunkListLog(std::function<void(const std::string&)> log) : log_(std::move(log)) {}
    ~ChunkListLog() { finish(); }

    // Starts a chunk's lines; known chunks are always listed.
    void begin(const std::string& id, uint32_t size, bool known) {
        if (known) {
            endRun();
            shown_ = true;
            return;
        }
        ++unknown_;
        if (run_ > 0 && id == runId_ && size == runSize_) {
            ++run_;
        } else {
            endRun();
            run_ = 1;
            runId_ = id;
            runSize_ = size;
        }
        shown_ = run_ <= kShownAlike && unknown_ <= kShownUnknown;
        if (!shown_ && run_ > kShownAlike) ++hiddenAlike_;
        else if (!shown_) ++hiddenOthers_;
    }
    void line(const std::string& text) {
        if (shown_) log_(text);
    }
    // Tells what was left out; called by the destructor at the latest.
    void finish() {
        endRun();
        if (hiddenOthers_ > 0)
            log_(Format("<Info>  %llu more unknown chunks not listed", static_cast<unsigned long long>(hiddenOthers_)));
        hiddenOthers_ = 0;
    }

private:
    void endRun() {
        if (hiddenAlike_ > 0)
            log_(Format("<Info>  %llu more chunks like the one above (ckID = %4.4s, ckDataSize = %u) not listed",
                            static_cast<unsigned long long>(hiddenAlike_), runId_, runSize_));
        hiddenAlike_ = 0;
        run_ = 0;
    }

    std::function<void(const std::string&)> log_;
    bool shown_ = true;
    uint64_t unknown_ = 0, run_ = 0, hiddenAlike_ = 0, hiddenOthers_ = 0;
    std::string runId_;
    uint32_t runSize_ = 0;
};

}  // namespace phonarium
