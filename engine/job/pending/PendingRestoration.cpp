#include "engine/job/AudioFile.h"

// Placeholders that keep the tree linking until the real operations land; delete each one
// as its real definition is written.
namespace phonarium {

// Treatments whose processing is not in this build fail their job instead of copying.
void AudioFile::PhonographEQ(int slot) { TreatmentNotAvailable("PhonographEQ", slot); }
void AudioFile::PhonographAntiEQ(int slot) { TreatmentNotAvailable("PhonographAntiEQ", slot); }
void AudioFile::TapeEQ(int slot) { TreatmentNotAvailable("TapeEQ", slot); }
void AudioFile::CD4_Quadraphonic_1_InputSubFM(int slot) { TreatmentNotAvailable("CD4_Quadraphonic_1_InputSubFM", slot); }
void AudioFile::CD4_Quadraphonic_2_LevelCompOutput(int slot) { TreatmentNotAvailable("CD4_Quadraphonic_2_LevelCompOutput", slot); }
void AudioFile::CassetteNoiseReduction(int slot) { TreatmentNotAvailable("CassetteNoiseReduction", slot); }
void AudioFile::Cat22NoiseReduction(int slot) { TreatmentNotAvailable("Cat22NoiseReduction", slot); }
void AudioFile::Razezi24(int slot) { TreatmentNotAvailable("Razezi24", slot); }
void AudioFile::Unlimiting(int slot) { TreatmentNotAvailable("Unlimiting", slot); }
void AudioFile::HumRemoval(int slot) { TreatmentNotAvailable("HumRemoval", slot); }
void AudioFile::VorlanOneFilter(int slot) { TreatmentNotAvailable("VorlanOneFilter", slot); }
// The wind-up speed change is not built yet; it leaves the audio unchanged.
void AudioFile::WindUpSpeedChange() {}
}  // namespace phonarium
