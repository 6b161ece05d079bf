#include "engine/job/AudioFile.h"

// Placeholders that keep the tree linking until the real operations land; delete each one
// as its real definition is written.
namespace phonarium {

void AudioFile::ValidateAudioParameters() {}
void AudioFile::ProcessAudioData() { error |= error_bit::kUnknown; }
void AudioFile::ClippingManagement(uint32_t) {}
std::vector<std::string>* AudioFile::MetricsList(uint32_t, const char*) { return nullptr; }
void AudioFile::AnalyseAudioMetricsBasic(uint32_t) {}
void AudioFile::AnalyseAudioMetricsOrvalis(uint32_t) {}
void AudioFile::QuadDownSample() {}
void AudioFile::DualUpSample() {}
void AudioFile::QuadUpSample() {}
}  // namespace phonarium
