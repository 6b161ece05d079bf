// AIFF and AIFF-C source reader: FORM header, chunk enumeration, FVER, COMM (with the 80-bit
// extended sample rate), SSND, provenance, ID3 and AES channel status. All input comes through
// a bounded byte source (a file or an image in memory); the COMM chunk is parsed into a plain
// struct and gated (channels, rate) before its numbers reach the job.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/formats/Extended80.h"
#include "engine/formats/ByteCursor.h"
#include "engine/formats/Chunks.h"
#include "engine/formats/ReaderSupport.h"
#include "engine/formats/SourceFile.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium {

double DecodeExtended80(const uint8_t bytes[10], bool* negative, int* biasedExponent) {
    const int e = ((bytes[0] & 0x7F) << 8) | bytes[1];
    if (negative) *negative = (bytes[0] & 0x80) != 0;
    if (biasedExponent) *biasedExponent = e;
    // mantissa x 2^(e - 16383 - 63), summed byte by byte so that mantissas without the
    // integer bit (unnormalised) decode as well as normalised ones.
    double value = 0;
    for (int k = 0; k < 8; ++k) value += std::ldexp(static_cast<double>(bytes[2 + k]), e - 16390 - 8 * k);
    return value;
}

namespace {

struct ChunkPlace {
    bool found = false;
    uint64_t offset = 0;
    uint32_t size = 0;
};

// The recognised chunks, in the order they are tested.
enum ChunkKind { kFVER, kCOMM, kSSND, kWEXH, kID3, kAESD, kKindCount };
constexpr const char* kChunkIds[kKindCount] = {"FVER", "COMM", "SSND", "WEXH", "ID3 ", "AESD"};
constexpr const char* kDuplicateLines[kKindCount] = {
    "<ERROR> There can only be one FVER chunk",  "<ERROR> There can only be one COMM chunk",
    "<ERROR> There can only be one SSND chunk",  "<ERROR> There can only be one WEXH chunk",
    "<ERROR> There can only be one ID3v2 chunk", "<ERROR> There can only be one AESD chunk",
};

std::string FourCC(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 4); }

}  // namespace

namespace {

// The COMM chunk as stored (AIFF-C fields empty for AIFF).
struct AiffCommon {
    uint16_t channels = 0, bits = 0;
    uint32_t frames = 0;
    uint8_t rate[10] = {};
    std::string compression;
    std::string compressionName;
};

// Parses a whole COMM chunk (header included) whose size was checked to hold its fields.
AiffCommon ParseAiffCommon(std::span<const uint8_t> chunk, bool isAIFC) {
    AiffCommon f;
    ByteCursor c(chunk);
    c.skip(8);
    c.u16be(f.channels);
    c.u32be(f.frames);
    c.u16be(f.bits);
    c.bytes(f.rate, 10);
    if (isAIFC) {
        c.fourcc(f.compression);
        uint8_t count = 0;
        c.u8(count);
        f.compressionName.assign(count, '\0');
        c.bytes(f.compressionName.data(), count);
    }
    return f;
}

// Reads a whole recognised chunk (header and body) and logs its ID and size.
bool ReadWholeChunk(AudioFile& job, const ByteSource& source, const ChunkPlace& place, std::vector<uint8_t>& out) {
    const uint64_t total = static_cast<uint64_t>(place.size) + 8;
    if (!job.Allocate(out, total)) return false;
    if (!source.read(place.offset, out.data(), total))
        return Refuse(job, "<ERROR> Chunk length overruns the file length", error_bit::kInvalidHeader);
    job.Log(Format("<Info>  ckID = %4.4s", FourCC(out.data())));
    job.Log(Format("<Info>  ckDataSize = %x (hex) %i (dec)", place.size, static_cast<int>(place.size)));
    return true;
}

// The FORM header: "FORM", its size, the form type that settles AIFF or AIFF-C.
bool ReadFormHeader(AudioFile& job, const ByteSource& source) {
    job.Log("<Info> Analysing FORM chunk");
    uint8_t form[12] = {};
    if (!source.read(0, form, sizeof form))
        return Refuse(job, "<ERROR> File is too short for a FORM header", error_bit::kInvalidHeader);
    if (FourCC(form) != "FORM")
        return Refuse(job, Format("<ERROR> Unexpected chunk ID: %4.4s", FourCC(form)), error_bit::kInvalidHeader);
    ByteCursor c(std::span<const uint8_t>(form + 4, 4));
    uint32_t formSize = 0;
    c.u32be(formSize);
    job.Log(Format("<Info>  ckID = %4.4s", FourCC(form)));
    job.Log(Format("<Info>  ckDataSize = %x (hex) %i (dec)", formSize, static_cast<int>(formSize)));
    const std::string formType = FourCC(form + 8);
    if (formType == "AIFC") {
        job.srcFileType = file_type::kAIFC;
        job.Log("<Info>  formType = AIFC");
        job.setFileTypeTableText("AIFF-C audio");
    } else if (formType == "AIFF") {
        job.srcFileType = file_type::kAIFF;
        job.Log("<Info>  formType = AIFF");
        job.setFileTypeTableText("AIFF audio");
    } else {
        job.srcFileType = file_type::kUnsupported;
        return Refuse(job, "<ERROR> formType = file_unknown", error_bit::kInvalidHeader);
    }
    job.RefreshView();
    job.Log("<Info>  FORM chunk is good");
    return true;
}

// Walks the chunks after the FORM header, recording the known ones and counting the rest.
bool EnumerateIffChunks(AudioFile& job, const ByteSource& source, ChunkPlace (&chunks)[kKindCount]) {
    const uint64_t L = source.length();
    uint64_t P = 12;
    job.Log("<Info> Eumerating remaining chunks");
    job.discardBytes = 0;
    if (P + 8 < L) {
        ChunkListLog list([&job](const std::string& line) { job.Log(line); });
        do {
            uint8_t header[8];
            if (!source.read(P, header, 8))
                return Refuse(job, "<ERROR> Chunk length overruns the file length", error_bit::kInvalidHeader);
            const std::string id = FourCC(header);
            ByteCursor c(std::span<const uint8_t>(header + 4, 4));
            uint32_t ckDataSize = 0;
            c.u32be(ckDataSize);
            int kind = -1;
            for (int k = 0; k < kKindCount; ++k)
                if (id == kChunkIds[k]) kind = k;
            list.begin(id, ckDataSize, kind >= 0);
            list.line(Format("<Info>  ckID = %4.4s", id));
            if (kind >= 0) {
                if (chunks[kind].found) return Refuse(job, kDuplicateLines[kind], error_bit::kInvalidHeader);
                chunks[kind].found = true;
                chunks[kind].offset = P;
            } else {
                list.line("<Info>  Discarding chunk");
            }
            list.line(Format("<Info>  ckDataSize = %x (hex) %i (dec)", ckDataSize, static_cast<int>(ckDataSize)));
            if (kind >= 0)
                chunks[kind].size = ckDataSize;
            else
                job.discardBytes += 8 + ckDataSize;
            P += 8 + static_cast<uint64_t>(ckDataSize);
            if (P > L) return Refuse(job, "<ERROR> Chunk length overruns the file length", error_bit::kInvalidHeader);
            if ((ckDataSize & 1) && P != L) {
                list.line("<WARNING> Chunk has an odd number of bytes");
                job.warning |= warning_bit::kOddChunk;
                P += 1;
            }
            list.line(Format("<Info>  %lli bytes remaining", static_cast<long long>(L) - static_cast<long long>(P)));
        } while (P + 8 < L);
        list.finish();
    }
    job.Log(Format("<Info>  Bytes from unknown chunks = %x (hex) %u (dec)", job.discardBytes, job.discardBytes));
    return true;
}

// FVER: required in AIFF-C, refused in AIFF, with the one known timestamp.
bool AnalyseFverChunk(AudioFile& job, const ByteSource& source, const ChunkPlace& fverPlace, bool isAIFC) {
    if (isAIFC && !fverPlace.found)
        return Refuse(job, "<ERROR> This AIFC file is missing an FVER chunk", error_bit::kInvalidHeader);
    if (!isAIFC && fverPlace.found)
        return Refuse(job, "<ERROR> This AIFF file incorrectly has an FVER chunk", error_bit::kInvalidHeader);
    if (!isAIFC) return true;
    job.Log("<Info> Analysing FVER chunk");
    std::vector<uint8_t> fver;
    if (!ReadWholeChunk(job, source, fverPlace, fver)) return false;
    if (fverPlace.size != 4) return Refuse(job, "<ERROR> Unexpected ckDataSize", error_bit::kInvalidHeader);
    ByteCursor c(fver);
    uint32_t timestamp = 0;
    c.skip(8);
    c.u32be(timestamp);
    if (timestamp != 0xA2805140u)
        return Refuse(job, Format("<ERROR> Unexpected timestamp: %x (hex) %u (dec)", timestamp, timestamp),
                      error_bit::kInvalidHeader);
    job.Log(Format("<Info>  timestamp = AIFCVersion1: %x (hex) %u (dec)", timestamp, timestamp));
    job.Log("<Info>  FVER chunk is good");
    return true;
}

// COMM: parsed, logged, gated, then copied into the job. The sample-size range, a negative
// rate and an unknown compression set their bits and let the reader go on, so that every
// problem of the header is reported together.
bool AnalyseCommChunk(AudioFile& job, const ByteSource& source, const ChunkPlace& place, bool isAIFC) {
    if (!place.found) return Refuse(job, "<ERROR> This file is missing a COMM chunk", error_bit::kInvalidHeader);
    job.Log("<Info> Analysing COMM chunk");
    std::vector<uint8_t> comm;
    if (!ReadWholeChunk(job, source, place, comm)) return false;
    // Fixed fields: 18 bytes, plus the compression type and the name's count byte for AIFF-C;
    // the name itself must lie within the chunk too.
    const uint32_t needed = isAIFC ? 23 : 18;
    uint32_t nameLength = 0;
    if (isAIFC && place.size >= needed) nameLength = comm[8 + 22];
    if (place.size < needed + nameLength)
        return Refuse(job, Format("<ERROR> COMM chunk is too short: %u bytes", place.size), error_bit::kInvalidHeader);
    const AiffCommon f = ParseAiffCommon(comm, isAIFC);

    job.srcChannels = f.channels;
    job.Log(Format("<Info>  Channels = %x (hex) %u (dec)", job.srcChannels, job.srcChannels));
    if (f.channels == 0) return Refuse(job, "<ERROR> Number of channels cannot be zero", error_bit::kInvalidHeader);
    job.srcFrames = f.frames;
    job.Log(Format("<Info>  Sample frames = %x (hex) %u (dec)", job.srcFrames, job.srcFrames));
    job.srcSampleBits = f.bits;
    job.Log(Format("<Info>  Sample bits = %x (hex) %u (dec)", job.srcSampleBits, job.srcSampleBits));
    if (job.srcSampleBits < 1 || job.srcSampleBits > 32) {
        job.Log("<ERROR> Sample size must be in the range 1-32");
        job.error |= error_bit::kBitDepth;
    }
    job.srcSampleBytes = (job.srcSampleBits + 7) / 8;
    job.Log(Format("<Info>  Sample bytes = %x (hex) %u (dec)", job.srcSampleBytes, job.srcSampleBytes));

    bool negative = false;
    int e = 0;
    const double frameRate = DecodeExtended80(f.rate, &negative, &e);
    job.Log(Format("<Info>  frameRateSign = %x (hex) %u (dec)", unsigned(negative), unsigned(negative)));
    if (negative) {
        job.Log("<ERROR> frameRateSign cannot be negative");
        job.error |= error_bit::kFrameRate;
    }
    job.Log(Format("<Info>  frameRateExponent (biased) = %x (hex) %i (dec)", e, e));
    job.Log(Format("<Info>  frameRateExponent = %x (hex) %u (dec)", unsigned(e - 16383), unsigned(e - 16383)));
    std::string fraction = " frameRateFraction =";
    for (int k = 0; k < 8; ++k) fraction += Format(" %02x", unsigned(f.rate[2 + k]));
    job.Log(Format("<Info> %@", fraction));
    if (!std::isfinite(frameRate))
        return Refuse(job, "<ERROR> Frame rate is not a finite number", error_bit::kInvalidHeader);
    // The rate must be one that other containers can state (a 32-bit number of frames a
    // second) and at least one frame a second, so that durations cannot overflow.
    if (frameRate < 1.0 || frameRate > 4294967295.0)
        return Refuse(job, "<ERROR> Frame rate is outside the range 1-4294967295 Hz", error_bit::kInvalidHeader);
    job.srcFrameRate = frameRate;
    job.Log(Format("<Info>  Frame rate = %.1f", job.srcFrameRate));

    if (!isAIFC) {
        job.srcEndianessData = kBigEndian;
    } else {
        job.Log(Format("<Info>  compressionType = %4.4s", f.compression));
        if (f.compression == "sowt") {
            job.srcEndianessData = kLittleEndian;
        } else if (f.compression == "NONE") {
            job.srcEndianessData = kBigEndian;
        } else {
            job.Log("<ERROR> compressionType is not supported");
            job.error |= error_bit::kCompression;
        }
        job.Log(Format("<Info> %@'", " compressionName = '" + f.compressionName));
    }
    const uint64_t audioBytes = uint64_t(job.srcChannels) * job.srcFrames * job.srcSampleBytes;
    job.Log(Format("<Info>  Audio data is %u bytes", static_cast<uint32_t>(audioBytes)));
    job.Log("<Info>  COMM chunk is good");
    return true;
}

// SSND: the sample bytes COMM declares, starting offset bytes after the SSND header.
bool AnalyseSsndChunk(AudioFile& job, const ByteSource& source, const ChunkPlace& ssnd, bool headerOnly) {
    if (!ssnd.found) return Refuse(job, "<ERROR> This file is missing a SSND chunk", error_bit::kInvalidHeader);
    job.Log("<Info> Analysing SSND chunk");
    uint8_t head[16] = {};
    source.readSome(ssnd.offset, head, 16);
    job.Log(Format("<Info>  ckID = %4.4s", FourCC(head)));
    job.Log(Format("<Info>  ckDataSize = %x (hex) %i (dec)", ssnd.size, static_cast<int>(ssnd.size)));
    if (ssnd.size < 8) return Refuse(job, "<ERROR> Unexpected ckDataSize", error_bit::kInvalidHeader);
    ByteCursor c(std::span<const uint8_t>(head, 16));
    c.skip(8);
    uint32_t offset = 0, blockSize = 0;
    c.u32be(offset);
    c.u32be(blockSize);
    job.Log(Format("<Info>  offset = %lx (hex) %li (dec)", static_cast<unsigned long>(offset), static_cast<long>(offset)));
    job.Log(Format("<Info>  blockSize = %lx (hex) %li (dec)", static_cast<unsigned long>(blockSize),
                   static_cast<long>(blockSize)));
    const int64_t available = int64_t(ssnd.size) - 8 - int64_t(offset);
    job.Log(Format("<Info>  Audio data is %lu bytes", static_cast<unsigned long>(available)));
    const uint64_t needed = uint64_t(job.srcChannels) * job.srcFrames * job.srcSampleBytes;
    if (available < 0 || static_cast<uint64_t>(available) != needed)
        job.Log("<WARNING> Discrepancy in audio data length between COMM and SSND");
    if (available < 0 || static_cast<uint64_t>(available) < needed) {
        // The frame count of COMM would read past the sound data: refuse rather than hand on
        // samples that are not in the file.
        return Refuse(job,
                      Format("<ERROR> SSND chunk holds fewer audio bytes than COMM declares (%lli < %llu)",
                             static_cast<long long>(available), static_cast<unsigned long long>(needed)),
                      error_bit::kInvalidHeader);
    }
    if (!headerOnly) {
        job.Log("<Info>  Reading audio data");
        switch (job.TakeSourceSamples(source, ssnd.offset + 16 + offset, needed)) {
            case AudioFile::SampleRead::kTaken: break;
            case AudioFile::SampleRead::kShort:
                return Refuse(job, "<ERROR> Chunk length overruns the file length", error_bit::kInvalidHeader);
            case AudioFile::SampleRead::kFailed: return false;
        }
        if (job.error) return false;
    }
    job.Log("<Info>  SSND chunk is good");
    return true;
}

bool AnalyseProvenanceChunk(AudioFile& job, const ByteSource& source, const ChunkPlace& place, bool headerOnly) {
    job.Log("<Info> Analysing WEXH chunk");
    std::vector<uint8_t> wexh;
    if (!ReadWholeChunk(job, source, place, wexh)) return false;
    if (!ReadProvenanceBody(job, std::span<const uint8_t>(wexh).subspan(8), headerOnly)) return false;
    job.Log("<Info>  WEXH chunk is good");
    return true;
}

// ID3, kept for the writers (the first reading's copy survives the second).
bool KeepId3Chunk(AudioFile& job, const ByteSource& source, const ChunkPlace& place) {
    job.Log("<Info> Analysing ID3v2 chunk");
    std::vector<uint8_t> id3;
    if (!ReadWholeChunk(job, source, place, id3)) return false;
    if (job.srcID3ChunkData.empty()) job.srcID3ChunkData = std::move(id3);
    job.Log("<Info>  ID3v2 chunk is good");
    return true;
}

// AES channel status: pre-emphasis.
bool AnalyseAesdChunk(AudioFile& job, const ByteSource& source, const ChunkPlace& place) {
    job.Log("<Info> Analysing AESD chunk");
    std::vector<uint8_t> aesd;
    if (!ReadWholeChunk(job, source, place, aesd)) return false;
    if (place.size != 24) return Refuse(job, "<ERROR> Unexpected ckDataSize", error_bit::kInvalidHeader);
    const uint8_t status = aesd[8];
    job.Log(Format("<Info>  AESChannelStatusData[0] = %x (hex)", unsigned(status)));
    if (status & 1) {
        job.Log("<Info>  AES/EBU channel status data detected");
        switch ((status >> 2) & 7) {
            case 0: job.Log("<Info>  Emphasis not indicated"); break;
            case 4: job.Log("<Info>  No emphasis"); break;
            case 6:
                job.Log("<Info>  CD pre-emphasis (50/15 \xce\xbcs) detected");
                job.warning |= warning_bit::kEmphasisCD;
                break;
            case 7:
                job.Log("<Info>  CCITT J.17 emphasis detected");
                job.warning |= warning_bit::kEmphasisJ17;
                break;
            default: job.Log("<WARNING> Unexpected state in encoded audio signal emphasis flags"); break;
        }
    } else {
        job.Log("<Info>  S/PDIF data detected");
    }
    job.Log("<Info>  AESD chunk is good");
    return true;
}

}  // namespace

bool AudioFile::AnalyseAIFC(bool headerOnly) {
    srcEndianessValues = kBigEndian;
    return ReadSourceFile(*this, [&](const SourceFile& file) { return AnalyseAIFC(file, headerOnly); });
}

bool AudioFile::AnalyseAIFC(const ByteSource& source, bool headerOnly) {
    srcEndianessValues = kBigEndian;
    if (!ReadFormHeader(*this, source)) return true;
    const bool isAIFC = srcFileType == file_type::kAIFC;
    ChunkPlace chunks[kKindCount];
    if (!EnumerateIffChunks(*this, source, chunks)) return true;
    // The known chunks in a fixed order, whatever their order in the file.
    if (!AnalyseFverChunk(*this, source, chunks[kFVER], isAIFC)) return true;
    if (!AnalyseCommChunk(*this, source, chunks[kCOMM], isAIFC)) return true;
    if (!AnalyseSsndChunk(*this, source, chunks[kSSND], headerOnly)) return true;
    if (chunks[kWEXH].found && !AnalyseProvenanceChunk(*this, source, chunks[kWEXH], headerOnly)) return true;
    if (chunks[kID3].found && !KeepId3Chunk(*this, source, chunks[kID3])) return true;
    if (chunks[kAESD].found) AnalyseAesdChunk(*this, source, chunks[kAESD]);
    return true;
}

}  // namespace phonarium
