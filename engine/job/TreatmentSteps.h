// Treatments as data: each catalogue row names the job methods it runs, in order, and one
// runner takes a slot through them.
#pragma once

#include <span>

#include "engine/job/AudioFile.h"

namespace phonarium {

using TreatmentMethod = void (AudioFile::*)(int slot);
using ForwardPassMethod = std::optional<AudioFile::ForwardPass> (AudioFile::*)(int slot);

// One step of a treatment: a job method of the slot, run when `enabled` (nullptr: always)
// says so for the job's settings snapshot and the slot. `forward`, for a step that is one kernel
// run forward over the signal, makes that kernel as a forward pass (the step's logs and texts
// included); nullptr for the others.
struct TreatmentStep {
    const char* name;
    TreatmentMethod run;
    bool (*enabled)(const AudioFile& job, int slot) = nullptr;
    ForwardPassMethod forward = nullptr;
    // The step's settings come from the source's metrics (ccc, rmsRatio), which must be measured
    // before its kernel is made.
    bool readsSourceMetrics = false;
};

// The steps of a catalogue member; empty for a value that is not exactly one member.
std::span<const TreatmentStep> TreatmentSteps(FilterType type);

// Whether every step of the member is a forward pass, so that its output can be made again a
// piece at a time.
bool HasForwardPasses(FilterType type);

// Whether a step of the member takes its settings from the source's metrics.
bool ForwardPassesReadSourceMetrics(FilterType type);

// Runs the enabled steps in order on the slot and stops at the first that leaves `error` set.
// Returns whether every step completed.
bool RunTreatmentSteps(AudioFile& job, int slot, std::span<const TreatmentStep> steps);

}  // namespace phonarium
