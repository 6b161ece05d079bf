#include "engine/job/AudioFile.h"

namespace phonarium {

void AudioFile::PopClick_Crackle(std::vector<double>&, bool, bool) { TreatmentNotAvailable("PopClick_Crackle", 1); }

}  // namespace phonarium
