#include "engine/job/AudioFile.h"

namespace phonarium {

void AudioFile::CassetteNoiseReduction(int slot) { TreatmentNotAvailable("CassetteNoiseReduction", slot); }
void AudioFile::Cat22NoiseReduction(int slot) { TreatmentNotAvailable("Cat22NoiseReduction", slot); }

}  // namespace phonarium
