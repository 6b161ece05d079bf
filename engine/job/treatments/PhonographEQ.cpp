#include "engine/job/AudioFile.h"

namespace phonarium {

void AudioFile::PhonographEQ(int slot) { TreatmentNotAvailable("PhonographEQ", slot); }
void AudioFile::PhonographAntiEQ(int slot) { TreatmentNotAvailable("PhonographAntiEQ", slot); }
void AudioFile::TapeEQ(int slot) { TreatmentNotAvailable("TapeEQ", slot); }

}  // namespace phonarium
