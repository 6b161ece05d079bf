#include "engine/job/AudioFile.h"

// Placeholders that keep the tree linking until the real operations land; delete each one
// as its real definition is written.
namespace phonarium {

// Loudness measurement and adjustment are not built yet: no measurement, no report lines.
void AudioFile::AnalyseAudioMetricsR128(uint32_t) {}
}  // namespace phonarium
