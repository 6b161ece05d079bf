#include "engine/job/AudioFile.h"

namespace phonarium {

void AudioFile::Razezi24(int slot) { TreatmentNotAvailable("Razezi24", slot); }

}  // namespace phonarium
