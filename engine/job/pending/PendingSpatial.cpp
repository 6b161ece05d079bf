#include "engine/job/AudioFile.h"

// Placeholders that keep the tree linking until the real operations land; delete each one
// as its real definition is written.
namespace phonarium {

void AudioFile::Wexholden(int slot) { TreatmentNotAvailable("Wexholden", slot); }
void AudioFile::WexholdenTSym(int slot) { TreatmentNotAvailable("WexholdenTSym", slot); }
void AudioFile::HeadSpace(int slot) { TreatmentNotAvailable("HeadSpace", slot); }
void AudioFile::HeadSpaceReverb(int slot) { TreatmentNotAvailable("HeadSpaceReverb", slot); }
void AudioFile::BlumleinDelta(int slot) { TreatmentNotAvailable("BlumleinDelta", slot); }
void AudioFile::SolvaneSurround(int slot) { TreatmentNotAvailable("SolvaneSurround", slot); }
void AudioFile::Hilbert(int slot) { TreatmentNotAvailable("Hilbert", slot); }
}  // namespace phonarium
