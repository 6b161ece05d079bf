// Pieces shared by the AIFF and FLAC readers.
#pragma once

#include <cstdint>
#include <span>

namespace phonarium {

class AudioFile;

// The 80-bit extended sample rate: mantissa x 2^(exponent - 16383 - 63), which decodes
// normalised and unnormalised mantissas alike. Reports the sign bit and the biased exponent.
// An exponent beyond the double range gives infinity.
double DecodeExtended80(const uint8_t bytes[10], bool* negative = nullptr, int* biasedExponent = nullptr);

// Decodes a provenance chunk (8-byte header included) of an earlier conversion: logs its
// version, the two enhancement types and the conversion time, and records them through
// MetadataWarning. A chunk too short for its fields fails the source with error bit 32.
// Returns false only for a chunk too short to decode.
bool ReadProvenanceChunk(AudioFile& job, std::span<const uint8_t> chunk, bool headerOnly);

}  // namespace phonarium
