// The disc repair steps of the restoration chain: gain ranging, cartridge channel balance, disc
// echo removal, RARED-EV response correction, LP distortion cancellation and the two needle-scratch
// removals (the gradient one with its exciter chain).
#include "engine/job/AudioFile.h"

namespace phonarium {

void AudioFile::GainRanging(std::vector<double>&) { TreatmentNotAvailable("GainRanging", 1); }
void AudioFile::CartridgeChannelBalance(std::vector<double>&, double) {
    TreatmentNotAvailable("CartridgeChannelBalance", 1);
}
void AudioFile::DiscEchoRemoval(std::vector<double>&) { TreatmentNotAvailable("DiscEchoRemoval", 1); }
void AudioFile::RaredEvResponseCorrection(std::vector<double>&) {
    TreatmentNotAvailable("RaredEvResponseCorrection", 1);
}
void AudioFile::LpDistortionCancellation(std::vector<double>&) {
    TreatmentNotAvailable("LpDistortionCancellation", 1);
}
void AudioFile::NeedleScratchRemoval(std::vector<double>&, std::vector<double>&) {
    TreatmentNotAvailable("NeedleScratchRemoval", 1);
}
void AudioFile::GradientNeedleScratchRemoval(std::vector<double>&, std::vector<double>&) {
    TreatmentNotAvailable("GradientNeedleScratchRemoval", 1);
}

}  // namespace phonarium
