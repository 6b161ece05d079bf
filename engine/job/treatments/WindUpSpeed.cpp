#include "engine/job/AudioFile.h"

namespace phonarium {

// The wind-up speed change is not built yet; it leaves the audio unchanged.
void AudioFile::WindUpSpeedChange() {}

}  // namespace phonarium
