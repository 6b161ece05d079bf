// The WAV reader: parses a RIFF/WAVE source read-only, validates its chunks and fmt header,
// keeps the bext, iXML and ID3 chunks for the writers, reports a provenance chunk and, on
// the second reading, loads the sample bytes. All input comes through a bounded byte source
// (a file or an image in memory); every size is 64-bit and checked against the source before
// it is read or allocated. The fmt chunk is parsed into a plain struct and gated (channels,
// rate, sample size, block alignment) before anything of it reaches the job.
#include <algorithm>
#include <cstring>

#include "engine/formats/ByteCursor.h"
#include "engine/formats/Chunks.h"
#include "engine/formats/ReaderSupport.h"
#include "engine/formats/SourceFile.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium {

namespace {

struct ChunkRef {
    bool found = false;
    uint64_t offset = 0;  // of the chunk header
    uint32_t size = 0;    // ckDataSize
};

// The chunks the reader knows, as found by the enumeration.
struct RiffChunks {
    ChunkRef fmt, data, wexh, bext, ixml, id3;
    uint64_t discarded = 0;  // 8 + size of every unknown chunk
};

// A fmt chunk body as stored (fields past the chunk's size stay zero).
struct WavFormat {
    uint32_t size = 0;
    uint16_t tag = 0, channels = 0, blockAlign = 0, bits = 0;
    uint32_t rate = 0, avgBytes = 0;
    uint16_t cbSize = 0, validBits = 0, subFormat = 0;
    uint32_t channelMask = 0;
};

std::string FourCC(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 4); }

void LogChunkHeader(AudioFile& job, const std::string& id, uint32_t size) {
    job.Log(Format("<Info>  ckID = %4.4s", id));
    job.Log(Format("<Info>  ckDataSize = %x (hex) %i (dec)", size, static_cast<int>(size)));
}

WavFormat ParseWavFormat(std::span<const uint8_t> body) {
    WavFormat f;
    f.size = static_cast<uint32_t>(body.size());
    ByteCursor c(body);
    c.u16le(f.tag);
    c.u16le(f.channels);
    c.u32le(f.rate);
    c.u32le(f.avgBytes);
    c.u16le(f.blockAlign);
    c.u16le(f.bits);
    c.u16le(f.cbSize);
    c.u16le(f.validBits);
    c.u32le(f.channelMask);
    c.u16le(f.subFormat);
    return f;
}

// The RIFF header: "RIFF", its size, "WAVE".
bool ReadRiffHeader(AudioFile& job, const ByteSource& source) {
    job.Log("<Info> Analysing RIFF chunk");
    uint8_t head[12] = {0};
    if (source.length() < sizeof head || !source.read(0, head, sizeof head))
        return Refuse(job, "<ERROR> File is too short for a RIFF header", error_bit::kInvalidHeader);
    ByteCursor c(head);
    std::string id, form;
    uint32_t riffSize = 0;
    c.fourcc(id);
    c.u32le(riffSize);
    c.fourcc(form);
    if (id != "RIFF") return Refuse(job, Format("<ERROR> Unexpected chunk ID: %4.4s", id), error_bit::kInvalidHeader);
    LogChunkHeader(job, id, riffSize);
    if (form != "WAVE") {
        job.srcFileType = file_type::kUnsupported;
        return Refuse(job, "<ERROR> format = file_unknown", error_bit::kInvalidHeader);
    }
    job.srcFileType = file_type::kWAV;
    job.Log("<Info>  format = WAV");
    job.Log("<Info>  RIFF chunk is good");
    return true;
}

// Walks the chunks after the RIFF header, recording the known ones and counting the rest.
bool EnumerateRiffChunks(AudioFile& job, const ByteSource& source, RiffChunks& chunks) {
    struct Known {
        const char* id;
        ChunkRef* ref;
        const char* duplicate;
    };
    const Known known[] = {
        {"fmt ", &chunks.fmt, "<ERROR> There can only be one FMT chunk"},
        {"data", &chunks.data, "<ERROR> There can only be one DATA chunk"},
        {"WEXH", &chunks.wexh, "<ERROR> There can only be one WEXH chunk"},
        {"bext", &chunks.bext, "<ERROR> There can only be one BEXT chunk"},
        {"iXML", &chunks.ixml, "<ERROR> There can only be one iXML chunk"},
        {"ID3 ", &chunks.id3, "<ERROR> There can only be one ID3v2 chunk"},
    };
    const uint64_t fileLength = source.length();
    uint64_t position = 12;
    job.Log("<Info> Eumerating remaining chunks");
    job.discardBytes = 0;
    if (position + 8 >= fileLength) {
        job.Log(Format("<Info>  Bytes from unknown chunks = %x (hex) %u (dec)", 0u, 0u));
        return Refuse(job, "<ERROR> This file is missing a data chunk", error_bit::kInvalidHeader);
    }
    ChunkListLog list([&job](const std::string& line) { job.Log(line); });
    do {
        uint8_t header[8];
        if (!source.read(position, header, sizeof header))
            return Refuse(job, "<ERROR> Chunk length overruns the file length", error_bit::kInvalidHeader);
        const std::string id = FourCC(header);
        ByteCursor c(std::span<const uint8_t>(header + 4, 4));
        uint32_t size = 0;
        c.u32le(size);
        ChunkRef* ref = nullptr;
        const char* duplicate = nullptr;
        for (const auto& k : known) {
            if (id == k.id) {
                ref = k.ref;
                duplicate = k.duplicate;
                break;
            }
        }
        list.begin(id, size, ref != nullptr);
        list.line(Format("<Info>  ckID = %4.4s", id));
        if (ref) {
            if (ref->found) return Refuse(job, duplicate, error_bit::kInvalidHeader);
            ref->found = true;
            ref->offset = position;
        }
        if (!ref) list.line("<Info>  Discarding chunk");
        list.line(Format("<Info>  ckDataSize = %x (hex) %i (dec)", size, static_cast<int>(size)));
        if (ref)
            ref->size = size;
        else
            chunks.discarded += 8 + uint64_t{size};
        position += 8 + uint64_t{size};
        if (position > fileLength)
            return Refuse(job, "<ERROR> Chunk length overruns the file length", error_bit::kInvalidHeader);
        if ((size & 1) && position != fileLength) {
            list.line("<WARNING> Chunk has an odd number of bytes");
            job.warning |= warning_bit::kOddChunk;
            position += 1;
        }
        list.line(Format("<Info>  %lli bytes remaining", static_cast<long long>(fileLength - position)));
    } while (position + 8 < fileLength);
    list.finish();
    job.discardBytes = static_cast<uint32_t>(std::min<uint64_t>(chunks.discarded, 0xFFFFFFFFu));
    job.Log(Format("<Info>  Bytes from unknown chunks = %x (hex) %u (dec)", job.discardBytes, job.discardBytes));
    return true;
}

// The gates every fmt header passes before its numbers are used: a channel count and a
// sample size that can divide, a rate, and a block alignment that matches the samples'
// stride (a header that says otherwise would be read as noise).
bool GateWavFormat(AudioFile& job, const WavFormat& f) {
    if (f.channels == 0) return Refuse(job, "<ERROR> Number of channels cannot be zero", error_bit::kInvalidHeader);
    if (f.bits == 0) return Refuse(job, "<ERROR> Sample bits cannot be zero", error_bit::kInvalidHeader);
    if (f.rate == 0) return Refuse(job, "<ERROR> Frame rate cannot be zero", error_bit::kInvalidHeader);
    const uint32_t frameBytes = uint32_t{f.channels} * ((uint32_t{f.bits} + 7) / 8);
    if (f.blockAlign != frameBytes)
        return Refuse(job,
                      Format("<ERROR> nBlockAlign (%u) differs from nChannels x sample bytes (%u)",
                             unsigned{f.blockAlign}, frameBytes),
                      error_bit::kInvalidHeader);
    return true;
}

// The extensible part of a 40-byte fmt chunk whose cbSize is 22.
bool AnalyseExtensibleFormat(AudioFile& job, const WavFormat& f) {
    job.srcSampleBits = f.validBits;
    job.Log(Format("<Info>  Valid sample bits = %x (hex) %u (dec)", job.srcSampleBits, job.srcSampleBits));
    job.srcSampleBytes = (job.srcSampleBits + 7) / 8;
    job.Log(Format("<Info>  Sample bytes = %x (hex) %u (dec)", job.srcSampleBytes, job.srcSampleBytes));
    if (job.srcSampleBits == 0) return Refuse(job, "<ERROR> Sample bits cannot be zero", error_bit::kInvalidHeader);
    // Samples are read with the stride of the valid bits; a wider container (24 valid bits in
    // 32-bit words) would be read misaligned, so such a file is refused.
    const uint32_t containerBytes = (uint32_t{f.bits} + 7) / 8;
    if (containerBytes != job.srcSampleBytes) {
        job.Log(Format("<ERROR> Valid sample bits (%u) do not fill the %u-bit sample container", job.srcSampleBits,
                       unsigned{f.bits}));
        job.error |= error_bit::kBitDepth;
    }
    job.Log(Format("<Info>  Channel mask = %x (hex) %u (dec)", f.channelMask, f.channelMask));
    if (f.channelMask != 3) job.Log(Format("<ERROR> Channel mask should be %d", 3));
    job.Log(Format("<Info>  wFormatTag is %x (hex) %u (dec)", unsigned{f.subFormat}, unsigned{f.subFormat}));
    if (f.subFormat != 1)
        return Refuse(job, Format("<ERROR> Extensible file format (%u) is non-PCM", unsigned{f.subFormat}),
                      error_bit::kCompression);
    job.Log(Format("<Info>  Extensible file format (%u) is PCM", 1u));
    return true;
}

// The fmt chunk: parsed, logged, gated, then copied into the job.
bool AnalyseFmtChunk(AudioFile& job, const ByteSource& source, const ChunkRef& fmt) {
    job.Log("<Info> Analysing fmt chunk");
    LogChunkHeader(job, "fmt ", fmt.size);
    if (fmt.size != 16 && fmt.size != 18 && fmt.size != 40)
        return Refuse(job, Format("<ERROR> Unexpected ckDataSize: %u", fmt.size), error_bit::kInvalidHeader);
    uint8_t body[40] = {0};
    if (!source.read(fmt.offset + 8, body, fmt.size))
        return Refuse(job, "<ERROR> Chunk length overruns the file length", error_bit::kInvalidHeader);
    const WavFormat f = ParseWavFormat(std::span<const uint8_t>(body, fmt.size));

    if (f.tag == 1) {
        job.Log(Format("<Info>  wFormatTag is %i (WAVE_FORMAT_PCM)", 1));
    } else if (f.tag == 0xFFFE && f.size == 40) {
        job.Log(Format("<Info>  wFormatTag is %i (WAVE_FORMAT_EXTENSIBLE)", 65534));
    } else {
        return Refuse(job,
                      Format("<ERROR> Unexpected wFormatTag: %x (hex) %u (dec), ckDataSize: %x (hex) %u (dec)",
                             unsigned{f.tag}, unsigned{f.tag}, f.size, f.size),
                      error_bit::kCompression);
    }
    job.srcChannels = f.channels;
    job.Log(Format("<Info>  nChannels = %x (hex) %u (dec)", job.srcChannels, job.srcChannels));
    job.srcFrameRate = static_cast<double>(f.rate);
    job.Log(Format("<Info>  Frame rate = %.1f", job.srcFrameRate));
    job.Log(Format("<Info>  nAvgBytesPerSec = %x (hex) %u (dec)", f.avgBytes, f.avgBytes));
    job.Log(Format("<Info>  nBlockAlign = %x (hex) %u (dec)", unsigned{f.blockAlign}, unsigned{f.blockAlign}));
    job.srcSampleBits = f.bits;
    job.Log(Format("<Info>  Sample bits = %x (hex) %u (dec)", job.srcSampleBits, job.srcSampleBits));
    job.srcSampleBytes = (job.srcSampleBits + 7) / 8;
    job.Log(Format("<Info>  Sample bytes = %x (hex) %u (dec)", job.srcSampleBytes, job.srcSampleBytes));
    if (!GateWavFormat(job, f)) return false;

    if (f.size == 40 || f.size == 18) {
        job.Log(Format("<Info>  cbSize = %x (hex) %i (dec)", unsigned{f.cbSize}, int{f.cbSize}));
        // cbSize 0 makes any accepted header a plain PCM one; 22 is extensible (size 40 only).
        if (f.cbSize != 0 && (f.size != 40 || f.cbSize != 22))
            return Refuse(job, Format("<ERROR> Unexpected cbSize: %u", unsigned{f.cbSize}), error_bit::kInvalidHeader);
        if (f.cbSize == 22 && !AnalyseExtensibleFormat(job, f)) return false;
    }
    job.Log("<Info>  fmt chunk is good");
    return true;
}

// The data chunk: the frame count and, on the second reading, the sample bytes.
bool AnalyseDataChunk(AudioFile& job, const ByteSource& source, const RiffChunks& chunks, bool headerOnly) {
    const ChunkRef& data = chunks.data;
    if (!data.found) return Refuse(job, "<ERROR> This file is missing a data chunk", error_bit::kInvalidHeader);
    job.Log("<Info> Analysing data chunk");
    LogChunkHeader(job, "data", data.size);
    if (!chunks.fmt.found) return Refuse(job, "<ERROR> This file is missing a fmt chunk", error_bit::kInvalidHeader);
    const uint64_t frameBytes = uint64_t{job.srcSampleBytes} * job.srcChannels;
    if (frameBytes == 0) return Refuse(job, "<ERROR> Number of channels cannot be zero", error_bit::kInvalidHeader);
    job.srcFrames = static_cast<uint32_t>(data.size / frameBytes);
    job.Log(Format("<Info>  Sample frames = %x (hex) %u (dec)", job.srcFrames, job.srcFrames));
    job.Log(Format("<Info>  Audio data is %u bytes", data.size));
    const uint64_t audioBytes = uint64_t{job.srcFrames} * frameBytes;
    if (audioBytes != data.size) job.Log("<WARNING> Discrepancy in audio data length between fmt and data");
    if (!headerOnly && job.error == 0) {
        job.Log("<Info>  Reading audio data");
        switch (job.TakeSourceSamples(source, data.offset + 8, audioBytes)) {
            case AudioFile::SampleRead::kTaken: break;
            case AudioFile::SampleRead::kShort:
                return Refuse(job, "<ERROR> Audio data is shorter than the data chunk states", error_bit::kInvalidHeader);
            case AudioFile::SampleRead::kFailed: return false;
        }
    }
    job.Log("<Info>  data chunk is good");
    return true;
}

// The provenance chunk: only its fixed fields are read, never past the chunk's end.
bool AnalyseProvenanceChunk(AudioFile& job, const ByteSource& source, const ChunkRef& wexh, bool headerOnly) {
    job.Log("<Info> Analysing WEXH chunk");
    LogChunkHeader(job, "WEXH", wexh.size);
    uint8_t body[kProvenanceBodyBytes] = {0};
    const uint64_t n = std::min<uint64_t>(wexh.size, sizeof body);
    if (!source.read(wexh.offset + 8, body, n))
        return Refuse(job, "<ERROR> Chunk length overruns the file length", error_bit::kInvalidHeader);
    return ReadProvenanceBody(job, std::span<const uint8_t>(body, n), headerOnly);
}

// A metadata chunk carried to the output, kept whole from the first reading.
bool KeepCarriedChunk(AudioFile& job, const ByteSource& source, const ChunkRef& ref, const char* id,
                      const char* analysing, const char* good, std::vector<uint8_t>& field) {
    job.Log(analysing);
    LogChunkHeader(job, id, ref.size);
    if (field.empty()) {
        const uint64_t total = uint64_t{ref.size} + 8;
        std::vector<uint8_t> chunk;
        if (!job.Allocate(chunk, total)) return false;
        if (!source.read(ref.offset, chunk.data(), total))
            return Refuse(job, "<ERROR> Chunk length overruns the file length", error_bit::kInvalidHeader);
        field = std::move(chunk);
    }
    job.Log(good);
    return true;
}

}  // namespace

bool AudioFile::AnalyseWAV(bool headerOnly) {
    srcEndianessValues = kLittleEndian;
    srcEndianessData = kLittleEndian;
    return ReadSourceFile(*this, [&](const SourceFile& file) { return AnalyseWAV(file, headerOnly); });
}

bool AudioFile::AnalyseWAV(const ByteSource& source, bool headerOnly) {
    srcEndianessValues = kLittleEndian;
    srcEndianessData = kLittleEndian;
    RiffChunks chunks;
    if (!ReadRiffHeader(*this, source) || !EnumerateRiffChunks(*this, source, chunks)) return true;
    if (chunks.fmt.found && !AnalyseFmtChunk(*this, source, chunks.fmt)) return true;
    if (!AnalyseDataChunk(*this, source, chunks, headerOnly)) return true;
    if (chunks.wexh.found && !AnalyseProvenanceChunk(*this, source, chunks.wexh, headerOnly)) return true;
    if (chunks.bext.found &&
        !KeepCarriedChunk(*this, source, chunks.bext, "bext", "<Info> Analysing Broadcast Wave chunk",
                          "<Info>  BEXT chunk is good", srcBextChunkData))
        return true;
    if (chunks.ixml.found &&
        !KeepCarriedChunk(*this, source, chunks.ixml, "iXML", "<Info> Analysing iXML chunk",
                          "<Info>  iXML chunk is good", srcIXMLChunkData))
        return true;
    if (chunks.id3.found)
        KeepCarriedChunk(*this, source, chunks.id3, "ID3 ", "<Info> Analysing ID3v2 chunk",
                         "<Info>  ID3v2 chunk is good", srcID3ChunkData);
    return true;
}

}  // namespace phonarium
