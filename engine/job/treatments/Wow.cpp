#include "engine/job/AudioFile.h"

namespace phonarium {

void AudioFile::WowCorrection(std::vector<double>&) { TreatmentNotAvailable("WowCorrection", 1); }

}  // namespace phonarium
