// The equalisation stage of the restoration chain, the anti-EQ and the tape equalisations.
#include "engine/job/AudioFile.h"

namespace phonarium {

void AudioFile::EqualisationStage(int slot, bool, std::vector<double>&) {
    TreatmentNotAvailable("EqualisationStage", slot);
}
void AudioFile::PhonographAntiEQ(int slot) { TreatmentNotAvailable("PhonographAntiEQ", slot); }
void AudioFile::TapeEQ(int slot) { TreatmentNotAvailable("TapeEQ", slot); }

}  // namespace phonarium
