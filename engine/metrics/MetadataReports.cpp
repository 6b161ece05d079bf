// Source report sections for the carried metadata: the Broadcast Wave "bext" fields, the
// iXML document and the FLAC Vorbis comments.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium {

namespace {

// Holds the decoded bext fields. The text fields are UTF-8 produced by ValidUtf8, umid holds 128
// lowercase hex digits, and the five loudness values are the signed 16-bit numbers exactly as
// stored, without scaling.
struct BextFields {
    std::string description, originator, originatorReference, originationDate, originationTime;
    uint64_t timeReference = 0;
    uint16_t version = 0;
    std::string umid;
    int16_t loudnessValue = 0, loudnessRange = 0, maxTruePeakLevel = 0, maxMomentaryLoudness = 0,
            maxShortTermLoudness = 0;
    std::string codingHistory;
};

std::string ValidUtf8(const uint8_t* p, size_t n) {
    // Stops at the first zero byte (fixed fields are zero-padded); replaces every byte that does
    // not start a well-formed UTF-8 sequence by U+FFFD.
    std::string out;
    size_t i = 0;
    // The zero test runs only at a lead position. A zero inside a sequence fails the continuation
    // test, so the lead becomes U+FFFD, and the loop then stops on the next pass.
    while (i < n && p[i] != 0) {
        const uint8_t b = p[i];
        size_t len = 0;
        uint32_t cp = 0;
        if (b < 0x80) {
            len = 1;
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            cp = b & 0x07;
        }
        // A lead byte of 0x80 to 0xBF or 0xF8 to 0xFF leaves len at 0, and a sequence cut off by n
        // also fails here. In both cases only one byte is consumed, so the next byte is tried as a
        // new lead. For example, C3 41 gives U+FFFD followed by "A".
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (ok) {
            // Overlong forms, surrogates and values beyond U+10FFFF are not well formed.
            static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
            // kMin is indexed by the sequence length. For example, C0 80 decodes to cp 0, which is
            // below 0x80, so C0 becomes U+FFFD; then 80 on its own has len 0 and becomes a second
            // U+FFFD.
            if (cp < kMin[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) ok = false;
        }
        if (ok) {
            out.append(reinterpret_cast<const char*>(p + i), len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += 1;
        }
    }
    return out;
}

// Writes two lowercase digits per byte, high nibble first, so 0x0A becomes "0a" and n bytes give
// 2n characters.
std::string HexBytes(const uint8_t* p, size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out;
}

// Offsets count from the start of the block, and decoding begins at offset 8. The text fields take
// 256+32+32+10+8 bytes, then come an 8-byte time reference at 346, a 2-byte version at 354, a
// 64-byte UMID at 356 and five 2-byte loudness values at 420 to 429. Bytes 430 to 609 are not
// decoded, and the coding history fills the rest. A block shorter than 610 bytes yields defaults.
BextFields DecodeBext(const std::vector<uint8_t>& block, bool bigEndianValues) {
    BextFields f;
    if (block.size() < 610) return f;
    const uint8_t* p = block.data();
    // Assembles bytes little-endian unless bigEndianValues is set. The bytes 34 12 give 0x1234, or
    // 0x3412 when read big-endian.
    auto number = [&](size_t offset, int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            const int k = bigEndianValues ? i : bytes - 1 - i;
            v = (v << 8) | p[offset + k];
        }
        return v;
    };
    f.description = ValidUtf8(p + 8, 256);
    f.originator = ValidUtf8(p + 264, 32);
    f.originatorReference = ValidUtf8(p + 296, 32);
    f.originationDate = ValidUtf8(p + 328, 10);
    f.originationTime = ValidUtf8(p + 338, 8);
    f.timeReference = number(346, 8);
    f.version = static_cast<uint16_t>(number(354, 2));
    f.umid = HexBytes(p + 356, 64);
    // The cast reinterprets the value as two's complement, so a raw 0xF830 (63536) becomes -2000.
    f.loudnessValue = static_cast<int16_t>(number(420, 2));
    f.loudnessRange = static_cast<int16_t>(number(422, 2));
    f.maxTruePeakLevel = static_cast<int16_t>(number(424, 2));
    f.maxMomentaryLoudness = static_cast<int16_t>(number(426, 2));
    f.maxShortTermLoudness = static_cast<int16_t>(number(428, 2));
    // A block of exactly 610 bytes gives an empty coding history.
    f.codingHistory = ValidUtf8(p + 610, block.size() - 610);
    return f;
}

// A printf-style format; every caller fills %s with its own method name before passing it to
// InternalError.
constexpr const char* kSourceListMissing = "Array for source metrics is not allocated in %s";

}  // namespace

// The uint32_t argument is unused. An absent chunk is skipped silently. A short chunk is checked
// before srcMetrics, so it is flagged as an invalid header even when no list exists. Otherwise
// every field is logged first and then appended to the report.
void AudioFile::AnalyseAudioMetricsBEXT(uint32_t) {
    if (srcBextChunkData.empty()) return;
    if (srcBextChunkData.size() < 610) {
        Log("<ERROR> Broadcast Wave chunk (bext) is too short");
        error |= error_bit::kInvalidHeader;
        return;
    }
    if (!srcMetrics) {
        InternalError(kSourceListMissing, "-[AudioFile AnalyseAudioMetricsBEXT:]");
        return;
    }
    Log("<Info> Analysing the source audio BEXT metrics");
    const BextFields f = DecodeBext(srcBextChunkData, srcEndianessValues == kBigEndian);
    const unsigned long timeReference = static_cast<unsigned long>(f.timeReference);
    const unsigned version = f.version;
    // Dumps the whole chunk as hex, including the eight bytes that come before the decoded fields.
    Log(Format("<Info>  Broadcast Audio Extension (bext): %@", HexBytes(srcBextChunkData.data(), srcBextChunkData.size())));
    Log(Format("<Info>  Description: %@", f.description));
    Log(Format("<Info>  Originator: %@", f.originator));
    Log(Format("<Info>  OriginatorReference: %@", f.originatorReference));
    Log(Format("<Info>  OriginationDate: %@", f.originationDate));
    Log(Format("<Info>  OriginationTime: %@", f.originationTime));
    Log(Format("<Info>  TimeReference: %lu (samples @ %.0fHz)", timeReference, srcFrameRate));
    Log(Format("<Info>  Version: %u", version));
    Log(Format("<Info>  SMPTE_UMID[64]: %@", f.umid));
    Log(Format("<Info>  LoudnessValue: %i (LUFS x 100)", int(f.loudnessValue)));
    Log(Format("<Info>  LoudnessRange: %i (LU x 100)", int(f.loudnessRange)));
    Log(Format("<Info>  MaxTruePeakLevel: %i (dBTP x 100)", int(f.maxTruePeakLevel)));
    Log(Format("<Info>  MaxMomentaryLoudness: %i (LUFS x 100)", int(f.maxMomentaryLoudness)));
    Log(Format("<Info>  MaxShortTermLoudness: %i (LUFS x 100)", int(f.maxShortTermLoudness)));
    Log(Format("<Info>  CodingHistory: %@", f.codingHistory));

    // Appends 15 lines: one heading, then one line per field in the same order as the log.
    auto& list = *srcMetrics;
    list.push_back("---- Broadcast Wave Information (bext chunk) ----");
    list.push_back(Format("[Description]: %@", f.description));
    list.push_back(Format("[Originator]: %@", f.originator));
    list.push_back(Format("[OriginatorReference]: %@", f.originatorReference));
    list.push_back(Format("[OriginationDate]: %@", f.originationDate));
    list.push_back(Format("[OriginationTime]: %@", f.originationTime));
    list.push_back(Format("[TimeReference]: %lu (samples @ %.0fHz)", timeReference, srcFrameRate));
    list.push_back(Format("[Version]: %u", version));
    list.push_back(Format("[SMPTE_UMID]: %@", f.umid));
    list.push_back(Format("[LoudnessValue]: %i (LUFS x 100)", int(f.loudnessValue)));
    list.push_back(Format("[LoudnessRange]: %i (LU x 100)", int(f.loudnessRange)));
    list.push_back(Format("[MaxTruePeakLevel]: %i (dBTP x 100)", int(f.maxTruePeakLevel)));
    list.push_back(Format("[MaxMomentaryLoudness]: %i (LUFS x 100)", int(f.maxMomentaryLoudness)));
    list.push_back(Format("[MaxShortTermLoudness]: %i (LUFS x 100)", int(f.maxShortTermLoudness)));
    list.push_back(Format("[CodingHistory]: %@", f.codingHistory));
}

// Uses the same checks as the bext report, but with a minimum of 8 bytes; the text is taken from
// everything after the first eight bytes.
void AudioFile::AnalyseAudioMetricsIXML(uint32_t) {
    if (srcIXMLChunkData.empty()) return;
    if (srcIXMLChunkData.size() < 8) {
        Log("<ERROR> iXML chunk is too short");
        error |= error_bit::kInvalidHeader;
        return;
    }
    if (!srcMetrics) {
        InternalError(kSourceListMissing, "-[AudioFile AnalyseAudioMetricsIXML:]");
        return;
    }
    Log("<Info> Analysing the source audio iXML metrics");
    // Decoding stops at the first zero byte, so zero padding ends the text. A chunk of exactly 8
    // bytes still adds the heading followed by an empty line.
    const std::string text = ValidUtf8(srcIXMLChunkData.data() + 8, srcIXMLChunkData.size() - 8);
    Log(Format("<Info>  Location Sound Metadata (iXML): %@", text));
    srcMetrics->push_back("---- Location Sound Metadata (iXML chunk) ----");
    srcMetrics->push_back(text);
}

// Has no length check. Each comment is logged and appended exactly as stored, without passing
// through ValidUtf8.
void AudioFile::AnalyseAudioMetricsVorbis(uint32_t) {
    if (!hasVorbisComments()) return;
    if (!srcMetrics) {
        InternalError(kSourceListMissing, "-[AudioFile AnalyseAudioMetricsVorbis:]");
        return;
    }
    Log("<Info> Analysing the FLAC metadata (Vorbis comments)");
    srcMetrics->push_back("---- FLAC Vorbis Comments ----");
    for (const auto& comment : srcVorbisComments) {
        Log(Format("<Info>  %@", comment));
        srcMetrics->push_back(comment);
    }
}

}  // namespace phonarium
