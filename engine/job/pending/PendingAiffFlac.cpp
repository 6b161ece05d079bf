#include "engine/job/AudioFile.h"

// Placeholders that keep the tree linking until the real operations land; delete each one
// as its real definition is written.
namespace phonarium {

bool AudioFile::AnalyseFLAC(bool) { error |= error_bit::kInvalidFileType; return true; }
void AudioFile::CreateDestBufferFLAC(const std::string&) { error |= error_bit::kUnknown; }
void AudioFile::AnalyseAudioMetricsBEXT(uint32_t) {}
void AudioFile::AnalyseAudioMetricsIXML(uint32_t) {}
void AudioFile::AnalyseAudioMetricsVorbis(uint32_t) {}
}  // namespace phonarium
