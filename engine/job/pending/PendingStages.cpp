#include "engine/job/AudioFile.h"

// Placeholders that keep the tree linking until the real operations land; delete each one
// as its real definition is written.
namespace phonarium {

void AudioFile::AnalyseFileThread(std::mutex&, const JobSettings&) {}
void AudioFile::ProcessFileThread(std::mutex&, const JobSettings&) {}
void AudioFile::StereoEnhancement(int) {}
void AudioFile::StereoCorrectionNone(int) {}
}  // namespace phonarium
