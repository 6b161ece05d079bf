#include "engine/job/AudioFile.h"

namespace phonarium {

void AudioFile::Unlimiting(int slot) { TreatmentNotAvailable("Unlimiting", slot); }

}  // namespace phonarium
