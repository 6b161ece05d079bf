// The WAV reader: parses a RIFF/WAVE source read-only, validates its chunks and fmt header,
// keeps the bext, iXML and ID3 chunks for the writers, reports a provenance chunk and, on
// the second reading, loads the sample bytes. Every header is parsed through a bounded
// cursor; every size is 64-bit and checked against the file before it is read or allocated.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/formats/ByteCursor.h"
#include "engine/formats/Chunks.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium {

namespace {

// A source file opened for reading only.
class SourceFile {
public:
    explicit SourceFile(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            reason_ = std::strerror(errno);
            return;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            reason_ = "Not a regular file";
            ::close(fd_);
            fd_ = -1;
            return;
        }
        length_ = static_cast<uint64_t>(st.st_size);
    }
    ~SourceFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    // Why the file could not be opened (the system's text).
    const std::string& reason() const { return reason_; }
    uint64_t length() const { return length_; }

    // Reads exactly n bytes at offset; false when the file holds fewer or reading fails.
    bool read(uint64_t offset, uint8_t* out, uint64_t n) const {
        while (n > 0) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(n, uint64_t{1} << 30));
            const ssize_t got = ::pread(fd_, out, want, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            out += got;
            offset += static_cast<uint64_t>(got);
            n -= static_cast<uint64_t>(got);
        }
        return true;
    }

private:
    int fd_ = -1;
    std::string reason_;
    uint64_t length_ = 0;
};

struct ChunkRef {
    bool found = false;
    uint64_t offset = 0;  // of the chunk header
    uint32_t size = 0;    // ckDataSize
};

std::string FourCC(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 4); }

}  // namespace

bool AudioFile::AnalyseWAV(bool headerOnly) {
    srcEndianessValues = kLittleEndian;
    srcEndianessData = kLittleEndian;
    const SourceFile file(inputFile);
    if (!file.ok()) {
        Log(Format("<ERROR> Failed to open %@: %@", inputFile, file.reason()));
        error |= error_bit::kCannotOpen;
        return false;
    }
    const uint64_t fileLength = file.length();

    auto fail = [this](const std::string& line, uint32_t bit) {
        Log(line);
        error |= bit;
        return true;
    };
    auto logChunkHeader = [this](const std::string& id, uint32_t size) {
        Log(Format("<Info>  ckID = %4.4s", id));
        Log(Format("<Info>  ckDataSize = %x (hex) %i (dec)", size, static_cast<int>(size)));
    };

    // RIFF header.
    Log("<Info> Analysing RIFF chunk");
    uint8_t head[12] = {0};
    if (!file.read(0, head, std::min<uint64_t>(fileLength, sizeof head)) || fileLength < sizeof head)
        return fail("<ERROR> File is too short for a RIFF header", error_bit::kInvalidHeader);
    {
        ByteCursor c(head);
        std::string id, form;
        uint32_t riffSize = 0;
        c.fourcc(id);
        c.u32le(riffSize);
        c.fourcc(form);
        if (id != "RIFF") return fail(Format("<ERROR> Unexpected chunk ID: %4.4s", id), error_bit::kInvalidHeader);
        logChunkHeader(id, riffSize);
        if (form != "WAVE") {
            srcFileType = file_type::kUnsupported;
            return fail("<ERROR> format = file_unknown", error_bit::kInvalidHeader);
        }
        srcFileType = file_type::kWAV;
        Log("<Info>  format = WAV");
        Log("<Info>  RIFF chunk is good");
    }

    // Chunk enumeration.
    ChunkRef fmt, data, wexh, bext, ixml, id3;
    struct Known {
        const char* id;
        ChunkRef* ref;
        const char* duplicate;
    };
    const Known known[] = {
        {"fmt ", &fmt, "<ERROR> There can only be one FMT chunk"},
        {"data", &data, "<ERROR> There can only be one DATA chunk"},
        {"WEXH", &wexh, "<ERROR> There can only be one WEXH chunk"},
        {"bext", &bext, "<ERROR> There can only be one BEXT chunk"},
        {"iXML", &ixml, "<ERROR> There can only be one iXML chunk"},
        {"ID3 ", &id3, "<ERROR> There can only be one ID3v2 chunk"},
    };
    uint64_t position = sizeof head;
    uint64_t discarded = 0;
    Log("<Info> Eumerating remaining chunks");
    discardBytes = 0;
    if (position + 8 >= fileLength) {
        Log(Format("<Info>  Bytes from unknown chunks = %x (hex) %u (dec)", 0u, 0u));
        return fail("<ERROR> This file is missing a data chunk", error_bit::kInvalidHeader);
    }
    do {
        uint8_t header[8];
        if (!file.read(position, header, sizeof header))
            return fail("<ERROR> Chunk length overruns the file length", error_bit::kInvalidHeader);
        const std::string id = FourCC(header);
        Log(Format("<Info>  ckID = %4.4s", id));
        ChunkRef* ref = nullptr;
        for (const auto& k : known) {
            if (id == k.id) {
                if (k.ref->found) return fail(k.duplicate, error_bit::kInvalidHeader);
                ref = k.ref;
                ref->found = true;
                ref->offset = position;
                break;
            }
        }
        if (!ref) Log("<Info>  Discarding chunk");
        ByteCursor c(std::span<const uint8_t>(header + 4, 4));
        uint32_t size = 0;
        c.u32le(size);
        Log(Format("<Info>  ckDataSize = %x (hex) %i (dec)", size, static_cast<int>(size)));
        if (ref)
            ref->size = size;
        else
            discarded += 8 + uint64_t{size};
        position += 8 + uint64_t{size};
        if (position > fileLength)
            return fail("<ERROR> Chunk length overruns the file length", error_bit::kInvalidHeader);
        if ((size & 1) && position != fileLength) {
            Log("<WARNING> Chunk has an odd number of bytes");
            warning |= warning_bit::kOddChunk;
            position += 1;
        }
        Log(Format("<Info>  %lli bytes remaining", static_cast<long long>(fileLength - position)));
    } while (position + 8 < fileLength);
    discardBytes = static_cast<uint32_t>(std::min<uint64_t>(discarded, 0xFFFFFFFFu));
    Log(Format("<Info>  Bytes from unknown chunks = %x (hex) %u (dec)", discardBytes, discardBytes));

    // The fmt chunk.
    if (fmt.found) {
        Log("<Info> Analysing fmt chunk");
        logChunkHeader("fmt ", fmt.size);
        if (fmt.size != 16 && fmt.size != 18 && fmt.size != 40)
            return fail(Format("<ERROR> Unexpected ckDataSize: %u", fmt.size), error_bit::kInvalidHeader);
        uint8_t body[40] = {0};
        if (!file.read(fmt.offset + 8, body, fmt.size))
            return fail("<ERROR> Chunk length overruns the file length", error_bit::kInvalidHeader);
        ByteCursor c(std::span<const uint8_t>(body, fmt.size));
        uint16_t tag = 0, channels = 0, blockAlign = 0, bits = 0;
        uint32_t rate = 0, avgBytes = 0;
        c.u16le(tag);
        c.u16le(channels);
        c.u32le(rate);
        c.u32le(avgBytes);
        c.u16le(blockAlign);
        c.u16le(bits);
        if (tag == 1) {
            Log(Format("<Info>  wFormatTag is %i (WAVE_FORMAT_PCM)", 1));
        } else if (tag == 0xFFFE && fmt.size == 40) {
            Log(Format("<Info>  wFormatTag is %i (WAVE_FORMAT_EXTENSIBLE)", 65534));
        } else {
            return fail(Format("<ERROR> Unexpected wFormatTag: %x (hex) %u (dec), ckDataSize: %x (hex) %u (dec)",
                               unsigned{tag}, unsigned{tag}, fmt.size, fmt.size),
                        error_bit::kCompression);
        }
        srcChannels = channels;
        Log(Format("<Info>  nChannels = %x (hex) %u (dec)", srcChannels, srcChannels));
        srcFrameRate = static_cast<double>(rate);
        Log(Format("<Info>  Frame rate = %.1f", srcFrameRate));
        Log(Format("<Info>  nAvgBytesPerSec = %x (hex) %u (dec)", avgBytes, avgBytes));
        Log(Format("<Info>  nBlockAlign = %x (hex) %u (dec)", unsigned{blockAlign}, unsigned{blockAlign}));
        srcSampleBits = bits;
        Log(Format("<Info>  Sample bits = %x (hex) %u (dec)", srcSampleBits, srcSampleBits));
        srcSampleBytes = (srcSampleBits + 7) / 8;
        Log(Format("<Info>  Sample bytes = %x (hex) %u (dec)", srcSampleBytes, srcSampleBytes));
        // Frame counts divide by channels and sample bytes: refuse a header where either is zero.
        if (srcChannels == 0) return fail("<ERROR> Number of channels cannot be zero", error_bit::kInvalidHeader);
        if (srcSampleBits == 0) return fail("<ERROR> Sample bits cannot be zero", error_bit::kInvalidHeader);

        if (fmt.size == 40) {
            uint16_t cbSize = 0;
            c.u16le(cbSize);
            Log(Format("<Info>  cbSize = %x (hex) %i (dec)", unsigned{cbSize}, int{cbSize}));
            if (cbSize == 0) {
                Log("<Info>  fmt chunk is good");
            } else if (cbSize != 22) {
                return fail(Format("<ERROR> Unexpected cbSize: %u", unsigned{cbSize}), error_bit::kInvalidHeader);
            } else {
                uint16_t validBits = 0, subFormat = 0;
                uint32_t channelMask = 0;
                c.u16le(validBits);
                c.u32le(channelMask);
                c.u16le(subFormat);
                srcSampleBits = validBits;
                Log(Format("<Info>  Valid sample bits = %x (hex) %u (dec)", srcSampleBits, srcSampleBits));
                srcSampleBytes = (srcSampleBits + 7) / 8;
                Log(Format("<Info>  Sample bytes = %x (hex) %u (dec)", srcSampleBytes, srcSampleBytes));
                if (srcSampleBits == 0) return fail("<ERROR> Sample bits cannot be zero", error_bit::kInvalidHeader);
                // Samples are read with the stride of the valid bits; a wider container (24 valid
                // bits in 32-bit words) would be read misaligned, so such a file is refused.
                const uint32_t containerBytes = (uint32_t{bits} + 7) / 8;
                if (containerBytes != srcSampleBytes) {
                    Log(Format("<ERROR> Valid sample bits (%u) do not fill the %u-bit sample container", srcSampleBits,
                               unsigned{bits}));
                    error |= error_bit::kBitDepth;
                }
                Log(Format("<Info>  Channel mask = %x (hex) %u (dec)", channelMask, channelMask));
                if (channelMask != 3) Log(Format("<ERROR> Channel mask should be %d", 3));
                Log(Format("<Info>  wFormatTag is %x (hex) %u (dec)", unsigned{subFormat}, unsigned{subFormat}));
                if (subFormat != 1)
                    return fail(Format("<ERROR> Extensible file format (%u) is non-PCM", unsigned{subFormat}),
                                error_bit::kCompression);
                Log(Format("<Info>  Extensible file format (%u) is PCM", 1u));
                Log("<Info>  fmt chunk is good");
            }
        } else if (fmt.size == 18) {
            uint16_t cbSize = 0;
            c.u16le(cbSize);
            Log(Format("<Info>  cbSize = %x (hex) %i (dec)", unsigned{cbSize}, int{cbSize}));
            if (cbSize != 0)
                return fail(Format("<ERROR> Unexpected cbSize: %u", unsigned{cbSize}), error_bit::kInvalidHeader);
            Log("<Info>  fmt chunk is good");
        } else {
            Log("<Info>  fmt chunk is good");
        }
    }

    // The data chunk.
    if (!data.found) return fail("<ERROR> This file is missing a data chunk", error_bit::kInvalidHeader);
    Log("<Info> Analysing data chunk");
    logChunkHeader("data", data.size);
    if (!fmt.found) return fail("<ERROR> This file is missing a fmt chunk", error_bit::kInvalidHeader);
    const uint64_t frameBytes = uint64_t{srcSampleBytes} * srcChannels;
    if (frameBytes == 0) return fail("<ERROR> Number of channels cannot be zero", error_bit::kInvalidHeader);
    srcFrames = static_cast<uint32_t>(data.size / frameBytes);
    Log(Format("<Info>  Sample frames = %x (hex) %u (dec)", srcFrames, srcFrames));
    Log(Format("<Info>  Audio data is %u bytes", data.size));
    const uint64_t audioBytes = uint64_t{srcFrames} * frameBytes;
    if (audioBytes != data.size) Log("<WARNING> Discrepancy in audio data length between fmt and data");
    if (!headerOnly && error == 0) {
        Log("<Info>  Reading audio data");
        std::vector<uint8_t> samples;
        if (!Allocate(samples, audioBytes)) return true;
        if (!file.read(data.offset + 8, samples.data(), audioBytes))
            return fail("<ERROR> Audio data is shorter than the data chunk states", error_bit::kInvalidHeader);
        CreateSrcAudioData(std::move(samples));
    }
    Log("<Info>  data chunk is good");

    // The provenance chunk: only its fixed fields are read, never past the chunk's end.
    if (wexh.found) {
        Log("<Info> Analysing WEXH chunk");
        logChunkHeader("WEXH", wexh.size);
        uint8_t body[kProvenanceBodyBytes] = {0};
        const uint64_t n = std::min<uint64_t>(wexh.size, sizeof body);
        if (!file.read(wexh.offset + 8, body, n))
            return fail("<ERROR> Chunk length overruns the file length", error_bit::kInvalidHeader);
        if (!ReadProvenanceBody(*this, std::span<const uint8_t>(body, n), headerOnly)) return true;
    }

    // Metadata chunks carried to the output, kept from the first reading.
    struct Carried {
        ChunkRef* ref;
        const char* id;
        const char* analysing;
        const char* good;
        std::vector<uint8_t>* field;
    };
    const Carried carried[] = {
        {&bext, "bext", "<Info> Analysing Broadcast Wave chunk", "<Info>  BEXT chunk is good", &srcBextChunkData},
        {&ixml, "iXML", "<Info> Analysing iXML chunk", "<Info>  iXML chunk is good", &srcIXMLChunkData},
        {&id3, "ID3 ", "<Info> Analysing ID3v2 chunk", "<Info>  ID3v2 chunk is good", &srcID3ChunkData},
    };
    for (const auto& k : carried) {
        if (!k.ref->found) continue;
        Log(k.analysing);
        logChunkHeader(k.id, k.ref->size);
        if (k.field->empty()) {
            const uint64_t total = uint64_t{k.ref->size} + 8;
            std::vector<uint8_t> chunk;
            if (!Allocate(chunk, total)) return true;
            if (!file.read(k.ref->offset, chunk.data(), total))
                return fail("<ERROR> Chunk length overruns the file length", error_bit::kInvalidHeader);
            *k.field = std::move(chunk);
        }
        Log(k.good);
    }
    return true;
}

}  // namespace phonarium
