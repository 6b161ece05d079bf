// Metadata chunks written into every output and read back from sources: the provenance
// chunk "WEXH", the Broadcast Wave "bext" chunk with loudness fields, and verbatim copies
// of the source's "iXML" and "ID3 " chunks.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <new>

#include "engine/formats/ByteCursor.h"
#include "engine/formats/Chunks.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium {

namespace {

// Function names that InternalError includes in its messages, so a report points at the builder
// that refused to write the chunk.
constexpr const char* kSigMetadataChunk = "-[AudioFile CreateMetadataChunk:]";
constexpr const char* kSigBextChunk = "-[AudioFile CreateBextChunk::]";

// Leading integer of a piece of a version string ("14rc1" gives 14, "rc" gives 0).
long long LeadingInteger(const std::string& piece) {
    // Base-10 strtoll reads only the leading digits of the piece and gives 0 when there are none;
    // anything after the digits is ignored.
    return std::strtoll(piece.c_str(), nullptr, 10);
}

// Most significant byte first, whatever the destination's byte order: 0x0102 becomes 00 00 00 00
// 00 00 01 02.
void PutU64BE(std::vector<uint8_t>& b, uint64_t v) {
    for (int i = 7; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

// Appends the text, then spaces up to width; the text must not be longer than width, which
// CreateMetadataChunk checks before calling.
void PutPadded(std::vector<uint8_t>& b, const std::string& text, size_t width) {
    b.insert(b.end(), text.begin(), text.end());
    b.insert(b.end(), width - text.size(), uint8_t(' '));
}

// Low byte first, in two's complement: -1 gives FF FF and 2 gives 02 00.
void PutI16LE(uint8_t* p, int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    p[0] = uint8_t(u);
    p[1] = uint8_t(u >> 8);
}

}  // namespace

// Splits the version at v, V, '.', '-' and spaces, dropping empty pieces, then compares major,
// minor and patch. "v2.0.14" gives pieces 2, 0, 14 and so version 2; "2.0.13" and "1.9" give 1;
// "3" and "2.1" give 2.
int ProvenanceChunkVersion(const std::string& version) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : version) {
        if (c == 'v' || c == 'V' || c == '.' || c == '-' || c == ' ') {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    const long long major = pieces.size() > 0 ? LeadingInteger(pieces[0]) : 0;
    const long long minor = pieces.size() > 1 ? LeadingInteger(pieces[1]) : 0;
    const long long patch = pieces.size() > 2 ? LeadingInteger(pieces[2]) : 0;
    if (major >= 3) return 2;
    if (major == 2 && minor != 0) return 2;
    if (major == 2 && minor == 0 && patch >= 14) return 2;
    return 1;
}

// Stores the value in hundredths, clamped to the int16 range, with NaN giving 0x7FFF (the same as
// the upper clamp). For example, -23.456 becomes -2345.6, which rounds to -2346.
int16_t BextLoudnessField(double value) {
    if (std::isnan(value)) return 0x7FFF;
    const double hundredths = std::round(value * 100.0);  // halves away from zero
    if (hundredths >= 32767.0) return 32767;
    if (hundredths <= -32768.0) return -32768;
    return static_cast<int16_t>(hundredths);
}

// The text buffer starts zeroed, so if strftime fails the result is an empty string rather than
// garbage.
std::string ProvenanceTimeText(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[64] = {0};
    // Numbers only, but take the POSIX locale explicitly so that no user locale can alter them.
    locale_t posix = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    if (posix) {
        strftime_l(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local, posix);
        freelocale(posix);
    } else {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    }
    return text;
}

// Reads the version, the two enhancement types and the conversion time, then hands the types to
// MetadataWarning. It returns false only when the body is too short; the header-only flag is
// passed through for the warning.
bool ReadProvenanceBody(AudioFile& job, std::span<const uint8_t> body, bool headerOnly) {
    auto tooShort = [&job]() {
        job.Log("<ERROR> WEXH chunk is too short");
        job.error |= error_bit::kInvalidHeader;
        return false;
    };
    ByteCursor cursor(body);
    std::string versionField;
    versionField.resize(kProvenanceVersionBytes);
    if (!cursor.bytes(versionField.data(), kProvenanceVersionBytes)) return tooShort();
    job.Log(Format("<Info>  version = %16.16s", versionField));
    const std::string version = Format("%16.16s", versionField);
    const int chunkVersion = job.GetMetadataChunkVersion(version);
    // Version 1 chunks store each type in 4 bytes and later versions in 8, so the version must be
    // known before the types can be read.
    const uint64_t width = chunkVersion == 1 ? 4 : 8;
    // A single check covers both type fields and the time field, so the u8 and bytes reads below
    // cannot run past the end and are left unchecked.
    if (!cursor.has(2 * width + kProvenanceTimeBytes)) return tooShort();

    // The type fields are read big-endian, matching PutU64BE on the writing side.
    auto readType = [&cursor, width]() {
        uint64_t v = 0;
        uint8_t b = 0;
        for (uint64_t i = 0; i < width; ++i) {
            cursor.u8(b);
            v = (v << 8) | b;
        }
        return v;
    };
    const uint64_t type1 = readType();
    job.Log(Format("<Info>  Enhancement 1 type = %lx (hex) %li (dec)", static_cast<unsigned long>(type1),
                   static_cast<long>(type1)));
    const uint64_t type2 = readType();
    job.Log(Format("<Info>  Enhancement 2 type = %lx (hex) %li (dec)", static_cast<unsigned long>(type2),
                   static_cast<long>(type2)));
    std::string converted(kProvenanceTimeBytes, ' ');
    cursor.bytes(converted.data(), kProvenanceTimeBytes);
    job.Log(Format("<Info>  Converted: %26.26s", converted));
    job.MetadataWarning(type1, type2, headerOnly, chunkVersion);
    return true;
}

int AudioFile::GetMetadataChunkVersion(const std::string& version) { return ProvenanceChunkVersion(version); }

void AudioFile::MetadataWarning(uint64_t type1, uint64_t type2, bool headerOnly, int chunkVersion) {
    std::string names;

    // Each known filter sets the bit at its prior position; an unknown index marks the header
    // invalid but does not stop the check of the second type.
    if (const FilterInfo* f = FindFilter(type1)) {
        warning_1 |= uint64_t{1} << f->prior;
        if (type1 != filter::kNone) names = f->name;
    } else {
        Log("<ERROR> Unexpected metadata filter index");
        error |= error_bit::kInvalidHeader;
    }

    if (chunkVersion == 1) {
        // The first chunk version numbered the second enhancement differently: 1 was None
        // and 2, 4 and 8 were the variants of the vinyl model.
        if (type2 == 1) {
            warning_2 |= 1;
        } else if (type2 == 2 || type2 == 4 || type2 == 8) {
            warning_2 |= uint64_t{1} << 48;
        } else {
            Log("<ERROR> Unexpected metadata_2 filter index");
            error |= error_bit::kInvalidHeader;
        }
    } else if (const FilterInfo* f = FindFilter(type2)) {
        warning_2 |= uint64_t{1} << f->prior;
        if (type2 != filter::kNone) names += Format(" + %@", std::string(f->name));
    } else {
        Log("<ERROR> Unexpected metadata_2 filter index");
        error |= error_bit::kInvalidHeader;
    }

    // Only bits in warning_1 can trigger the already-processed warning; the alert is shown only
    // when warnPreprocess is set.
    if (headerOnly && (warning_1 & kPriorConversionMask)) {
        Log(Format("<WARNING> This file has already been processed with %@", names));
        if (warnPreprocess) host().ShowFileAlreadyProcessedWarning(*this, names);
    }
}

// The chunk is built in a local vector and appended only once complete, so a failure leaves the
// buffer unchanged. The size field follows the destination's byte order, but the type fields are
// always big-endian.
void AudioFile::CreateMetadataChunk(std::vector<uint8_t>& buffer) {
    const std::string version = "v" + host().ApplicationVersion();
    // Checked first, because PutPadded cannot take text longer than the field.
    if (version.size() > kProvenanceVersionBytes) {
        InternalError("The version string length is too long for the WEXH chunk in %s", kSigMetadataChunk);
        return;
    }
    const std::string converted = ProvenanceTimeText(std::time(nullptr));
    if (converted.size() > kProvenanceTimeBytes) {
        InternalError("The date string length is too long for the WEXH chunk in %s", kSigMetadataChunk);
        return;
    }
    try {
        std::vector<uint8_t> chunk;
        chunk.reserve(kProvenanceChunkBytes);
        PutFourCC(chunk, "WEXH");
        PutU32(chunk, kProvenanceBodyBytes, dstEndianessValues == kBigEndian);
        PutPadded(chunk, version, kProvenanceVersionBytes);
        PutU64BE(chunk, filterType_1);
        PutU64BE(chunk, filterType_2);
        PutPadded(chunk, converted, kProvenanceTimeBytes);
        buffer.insert(buffer.end(), chunk.begin(), chunk.end());
    } catch (const std::bad_alloc&) {
        MemoryError();
    } catch (const std::length_error&) {
        MemoryError();
    }
}

// A length of 0 adds nothing. The source chunk is copied and then truncated, or zero-filled, to
// the given length. With no source and a length of 610, the result is 610 zero bytes with "bext",
// a size of 602 and the version and loudness fields filled in.
void AudioFile::CreateBextChunk(std::vector<uint8_t>& buffer, uint32_t length) {
    if (length == 0) return;
    if (dstEndianessValues != kLittleEndian) {
        InternalError("Unexpected destination values endianess in %s", kSigBextChunk);
        return;
    }
    try {
        std::vector<uint8_t> chunk(length, 0);
        // The source's fields, UMID, reserved area and coding history, as they stand.
        if (!srcBextChunkData.empty())
            std::memcpy(chunk.data(), srcBextChunkData.data(), std::min<size_t>(length, srcBextChunkData.size()));
        // The header is always built afresh in the output's (little-endian) byte order: a
        // source chunk may have carried a big-endian size (a FLAC block written for AIFF).
        std::memcpy(chunk.data(), "bext", std::min<size_t>(length, 4));
        // The size field counts the body only, written little-endian, as RIFF requires.
        if (length >= 8) {
            const uint32_t body = length - 8;
            for (int i = 0; i < 4; ++i) chunk[4 + i] = uint8_t(body >> (8 * i));
        }
        // Fields are written only where the chunk has room for them.
        if (length >= kBextVersionOffset + 2) PutI16LE(chunk.data() + kBextVersionOffset, 2);
        // There are five loudness fields of 2 bytes each, hence the 10 bytes of room required.
        if (length >= kBextLoudnessOffset + 10) {
            uint8_t* p = chunk.data() + kBextLoudnessOffset;
            PutI16LE(p + 0, BextLoudnessField(dstLoudnessValue));
            PutI16LE(p + 2, BextLoudnessField(dstLoudnessRange));
            PutI16LE(p + 4, BextLoudnessField(dstMaxTruePeakLevel));
            PutI16LE(p + 6, BextLoudnessField(dstMaxMomentaryLoudness));
            PutI16LE(p + 8, BextLoudnessField(dstMaxShortTermLoudness));
        }
        buffer.insert(buffer.end(), chunk.begin(), chunk.end());
    } catch (const std::bad_alloc&) {
        MemoryError();
    } catch (const std::length_error&) {
        MemoryError();
    }
}

namespace {

// A carried chunk: a fresh header in the destination's byte order, then the source body.
void AppendCarriedChunk(AudioFile& job, std::vector<uint8_t>& buffer, const char* id,
                        const std::vector<uint8_t>& source, uint32_t length) {
    // The source's own 8-byte header is replaced. A 100-byte source with a length of 100 gives a
    // size field of 92; if either is below 8, nothing is appended.
    const uint64_t total = std::min<uint64_t>(length, source.size());
    if (total < 8) return;
    try {
        std::vector<uint8_t> chunk;
        chunk.reserve(total);
        PutFourCC(chunk, id);
        PutU32(chunk, static_cast<uint32_t>(total - 8), job.dstEndianessValues == kBigEndian);
        // Copies the body from just after the source header up to the smaller of the two sizes, so
        // a shorter length cuts the body off.
        chunk.insert(chunk.end(), source.begin() + 8, source.begin() + static_cast<std::ptrdiff_t>(total));
        buffer.insert(buffer.end(), chunk.begin(), chunk.end());
    } catch (const std::bad_alloc&) {
        job.MemoryError();
    } catch (const std::length_error&) {
        job.MemoryError();
    }
}

}  // namespace

void AudioFile::CreateIXMLChunk(std::vector<uint8_t>& buffer, uint32_t length) {
    AppendCarriedChunk(*this, buffer, "iXML", srcIXMLChunkData, length);
}

// The trailing space pads the identifier to the four bytes a chunk ID needs.
void AudioFile::CreateID3Chunk(std::vector<uint8_t>& buffer, uint32_t length) {
    AppendCarriedChunk(*this, buffer, "ID3 ", srcID3ChunkData, length);
}

}  // namespace phonarium
