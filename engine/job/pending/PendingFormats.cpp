#include "engine/job/AudioFile.h"

// Placeholders that keep the tree linking until the real operations land; delete each one
// as its real definition is written.
namespace phonarium {

bool AudioFile::AnalyseWAV(bool) { error |= error_bit::kInvalidFileType; return true; }
void AudioFile::CreateSrcAudioData(const uint8_t*, uint64_t) {}
void AudioFile::CreateDestBufferWAV(std::vector<uint8_t>&) { error |= error_bit::kUnknown; }
void AudioFile::CreateDestBufferAIFC(std::vector<uint8_t>&) { error |= error_bit::kUnknown; }
void AudioFile::CreateMetadataChunk(std::vector<uint8_t>&) {}
void AudioFile::CreateBextChunk(std::vector<uint8_t>&, uint32_t) {}
void AudioFile::CreateIXMLChunk(std::vector<uint8_t>&, uint32_t) {}
void AudioFile::CreateID3Chunk(std::vector<uint8_t>&, uint32_t) {}
int AudioFile::GetMetadataChunkVersion(const std::string&) { return 2; }
void AudioFile::MetadataWarning(uint64_t, uint64_t, bool, int) {}
}  // namespace phonarium
