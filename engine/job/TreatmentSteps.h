// Treatments as data: each catalogue row names the job methods it runs, in order, and one
// runner takes a slot through them.
#pragma once

#include <span>

#include "engine/job/AudioFile.h"

namespace phonarium {

using TreatmentMethod = void (AudioFile::*)(int slot);

// One step of a treatment: a job method of the slot, run when `enabled` (nullptr: always)
// says so for the job's settings snapshot and the slot.
struct TreatmentStep {
    const char* name;
    TreatmentMethod run;
    bool (*enabled)(const AudioFile& job, int slot) = nullptr;
};

// The steps of a catalogue member; empty for a value that is not exactly one member.
std::span<const TreatmentStep> TreatmentSteps(FilterType type);

// The method that makes the forward pass of a member whose treatment is one kernel run forward
// over the signal (its output can then be made again a piece at a time); nullptr for the others.
using ForwardPassMethod = std::optional<AudioFile::ForwardPass> (AudioFile::*)(int slot);
ForwardPassMethod ForwardPassOf(FilterType type);

// Runs the enabled steps in order on the slot and stops at the first that leaves `error` set.
// Returns whether every step completed.
bool RunTreatmentSteps(AudioFile& job, int slot, std::span<const TreatmentStep> steps);

}  // namespace phonarium
