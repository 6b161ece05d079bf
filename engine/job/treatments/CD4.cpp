#include "engine/job/AudioFile.h"

namespace phonarium {

void AudioFile::CD4_Quadraphonic_1_InputSubFM(int slot) { TreatmentNotAvailable("CD4_Quadraphonic_1_InputSubFM", slot); }
void AudioFile::CD4_Quadraphonic_2_LevelCompOutput(int slot) { TreatmentNotAvailable("CD4_Quadraphonic_2_LevelCompOutput", slot); }

}  // namespace phonarium
