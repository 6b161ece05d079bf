// Small pieces shared by the three source readers.
#pragma once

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

// Failure of a reader step: its log line and error bit. Returns false so that a step can
// end with `return Refuse(...)`.
inline bool Refuse(AudioFile& job, const std::string& line, uint32_t bit) {
    job.Log(line);
    job.error |= bit;
    return false;
}

}  // namespace phonarium
