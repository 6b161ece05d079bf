#include "engine/job/AudioFile.h"

namespace phonarium {

void AudioFile::HumRemoval(int slot) { TreatmentNotAvailable("HumRemoval", slot); }
void AudioFile::VorlanOneFilter(int slot) { TreatmentNotAvailable("VorlanOneFilter", slot); }

}  // namespace phonarium
