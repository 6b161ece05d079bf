// Small pieces shared by the three source readers.
#pragma once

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

}  // namespace phonarium
