// Chunk layouts and small kernels shared by the readers and writers of the RIFF and IFF
// containers: the provenance chunk, the bext loudness fields, the 80-bit sample-rate field
// and the 4 GB container limit. No job, no logging here except ReadProvenanceChunk, which
// logs the chunk's fields the way every reader does.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>

namespace phonarium {

class AudioFile;

// The provenance chunk "WEXH": 8-byte header + 58-byte body, always 66 bytes.
inline constexpr uint32_t kProvenanceBodyBytes = 58;
inline constexpr uint32_t kProvenanceChunkBytes = 66;
inline constexpr uint32_t kProvenanceVersionBytes = 16;
inline constexpr uint32_t kProvenanceTimeBytes = 26;

// A fresh bext chunk (EBU Tech 3285 version 2) without coding history.
inline constexpr uint32_t kBextFreshChunkBytes = 610;
inline constexpr uint32_t kBextVersionOffset = 354;
inline constexpr uint32_t kBextLoudnessOffset = 420;

// Chunk version of a provenance chunk from its version string ("v2.0.14" and later give 2,
// earlier versions 1): split at "v", "V", ".", "-" and blank, leading integers of the first
// three pieces as major, minor, patch.
int ProvenanceChunkVersion(const std::string& version);

// A loudness value in the signed 16-bit hundredths of a bext loudness field: rounded half
// away from zero and held within -32768..32767, so that silence (whose loudness is minus
// infinity) stores -32768 instead of wrapping; a value that is not a number stores 0x7FFF.
int16_t BextLoudnessField(double value);

// The conversion-time text of a provenance chunk for a moment: "yyyy-MM-dd HH:mm:ss Z" in
// the POSIX locale and the local time zone ("2026-12-05 08:31:09 +0100", 25 characters).
std::string ProvenanceTimeText(std::time_t when);

// The ten bytes of an AIFF sampleRate field for the six output rates; zeros for any other.
std::array<uint8_t, 10> AiffSampleRateBytes(double rate);

// Length of a carried chunk as written: a header and at least one body byte, else nothing.
inline uint64_t CarriedChunkLength(uint64_t length) { return length >= 9 ? length : 0; }

// Sizes of a container image after the 4 GB limit: whole frames are cut from the end of
// the sample data until the container size field fits 32 bits.
struct ContainerFit {
    uint64_t containerSize = 0;  // value of the RIFF or FORM size field
    uint64_t dataBytes = 0;      // sample bytes written
    uint64_t framesCut = 0;      // frames dropped from the end
    bool truncated = false;
};
// containerSize counts dataBytes; frameBytes is bytes per sample times channels.
ContainerFit FitWithin4GB(uint64_t containerSize, uint64_t dataBytes, uint64_t frameBytes);

// Applies the 4 GB limit to a writer's image: cuts dstFrames, logs the shortened duration,
// sets the duration text and warning bit 512. Updates containerSize and dataBytes.
void FitOutputWithin4GB(AudioFile& job, uint64_t& containerSize, uint64_t& dataBytes);

// Reads the body of a provenance chunk (the bytes after its 8-byte header) the way every
// reader does: logs the version, the two enhancement types and the conversion time, and
// hands the types to MetadataWarning. A body too short for its fields is refused with
// "<ERROR> WEXH chunk is too short", error bit 32 and false; nothing is read past its end.
bool ReadProvenanceBody(AudioFile& job, std::span<const uint8_t> body, bool headerOnly);

}  // namespace phonarium
