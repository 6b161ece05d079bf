// AIFF and AIFF-C source reader: FORM header, chunk enumeration, FVER, COMM (with the 80-bit
// extended sample rate), SSND, provenance, ID3 and AES channel status.
#include <cerrno>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/formats/Extended80.h"
#include "engine/formats/ByteCursor.h"
#include "engine/formats/Chunks.h"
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

// A source file opened read-only, read by absolute offset.
class SourceFile {
public:
    explicit SourceFile(const std::string& path) : f_(std::fopen(path.c_str(), "rb")) {}
    ~SourceFile() {
        if (f_) std::fclose(f_);
    }
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    bool isOpen() const { return f_ != nullptr; }
    uint64_t length() {
        if (fseeko(f_, 0, SEEK_END) != 0) return 0;
        const off_t n = ftello(f_);
        return n < 0 ? 0 : static_cast<uint64_t>(n);
    }
    // Reads up to n bytes at offset into out; returns the count actually read.
    uint64_t read(uint64_t offset, uint64_t n, uint8_t* out) {
        if (fseeko(f_, static_cast<off_t>(offset), SEEK_SET) != 0) return 0;
        return std::fread(out, 1, static_cast<size_t>(n), f_);
    }

private:
    std::FILE* f_;
};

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

bool AudioFile::AnalyseAIFC(bool headerOnly) {
    srcEndianessValues = kBigEndian;
    SourceFile file(inputFile);
    if (!file.isOpen()) {
        Log(Format("<ERROR> Failed to open %@: %@", inputFile, std::string(std::strerror(errno))));
        error |= error_bit::kCannotOpen;
        return false;
    }
    const uint64_t L = file.length();

    // Reads a whole recognised chunk (header and body) and logs its ID and size.
    auto readChunk = [&](const ChunkPlace& place, std::vector<uint8_t>& out) -> bool {
        const uint64_t total = static_cast<uint64_t>(place.size) + 8;
        if (!Allocate(out, total)) return false;
        if (file.read(place.offset, total, out.data()) != total) {
            Log("<ERROR> Chunk length overruns the file length");
            error |= error_bit::kInvalidHeader;
            return false;
        }
        Log(Format("<Info>  ckID = %4.4s", FourCC(out.data())));
        Log(Format("<Info>  ckDataSize = %x (hex) %i (dec)", place.size, static_cast<int>(place.size)));
        return true;
    };

    // FORM header.
    Log("<Info> Analysing FORM chunk");
    uint8_t form[12] = {};
    file.read(0, 12, form);
    if (FourCC(form) != "FORM") {
        Log(Format("<ERROR> Unexpected chunk ID: %4.4s", FourCC(form)));
        error |= error_bit::kInvalidHeader;
        return true;
    }
    const uint32_t formSize = (uint32_t(form[4]) << 24) | (uint32_t(form[5]) << 16) | (uint32_t(form[6]) << 8) | form[7];
    Log(Format("<Info>  ckID = %4.4s", FourCC(form)));
    Log(Format("<Info>  ckDataSize = %x (hex) %i (dec)", formSize, static_cast<int>(formSize)));
    const std::string formType = FourCC(form + 8);
    if (formType == "AIFC") {
        srcFileType = file_type::kAIFC;
        Log("<Info>  formType = AIFC");
        setFileTypeTableText("AIFF-C audio");
    } else if (formType == "AIFF") {
        srcFileType = file_type::kAIFF;
        Log("<Info>  formType = AIFF");
        setFileTypeTableText("AIFF audio");
    } else {
        srcFileType = file_type::kUnsupported;
        Log("<ERROR> formType = file_unknown");
        error |= error_bit::kInvalidHeader;
        return true;
    }
    RefreshView();
    Log("<Info>  FORM chunk is good");
    const bool isAIFC = srcFileType == file_type::kAIFC;

    // Chunk enumeration.
    ChunkPlace chunks[kKindCount];
    uint64_t P = 12;
    Log("<Info> Eumerating remaining chunks");
    discardBytes = 0;
    if (P + 8 < L) {
        do {
            uint8_t header[8];
            if (file.read(P, 8, header) != 8) {
                Log("<ERROR> Chunk length overruns the file length");
                error |= error_bit::kInvalidHeader;
                return true;
            }
            const std::string id = FourCC(header);
            Log(Format("<Info>  ckID = %4.4s", id));
            int kind = -1;
            for (int k = 0; k < kKindCount; ++k)
                if (id == kChunkIds[k]) kind = k;
            if (kind >= 0) {
                if (chunks[kind].found) {
                    Log(kDuplicateLines[kind]);
                    error |= error_bit::kInvalidHeader;
                    return true;
                }
                chunks[kind].found = true;
                chunks[kind].offset = P;
            } else {
                Log("<Info>  Discarding chunk");
            }
            const uint32_t ckDataSize =
                (uint32_t(header[4]) << 24) | (uint32_t(header[5]) << 16) | (uint32_t(header[6]) << 8) | header[7];
            Log(Format("<Info>  ckDataSize = %x (hex) %i (dec)", ckDataSize, static_cast<int>(ckDataSize)));
            if (kind >= 0)
                chunks[kind].size = ckDataSize;
            else
                discardBytes += 8 + ckDataSize;
            P += 8 + static_cast<uint64_t>(ckDataSize);
            if (P > L) {
                Log("<ERROR> Chunk length overruns the file length");
                error |= error_bit::kInvalidHeader;
                return true;
            }
            if ((ckDataSize & 1) && P != L) {
                Log("<WARNING> Chunk has an odd number of bytes");
                warning |= warning_bit::kOddChunk;
                P += 1;
            }
            Log(Format("<Info>  %lli bytes remaining", static_cast<long long>(L) - static_cast<long long>(P)));
        } while (P + 8 < L);
    }
    Log(Format("<Info>  Bytes from unknown chunks = %x (hex) %u (dec)", discardBytes, discardBytes));

    // FVER.
    if (isAIFC && !chunks[kFVER].found) {
        Log("<ERROR> This AIFC file is missing an FVER chunk");
        error |= error_bit::kInvalidHeader;
        return true;
    }
    if (!isAIFC && chunks[kFVER].found) {
        Log("<ERROR> This AIFF file incorrectly has an FVER chunk");
        error |= error_bit::kInvalidHeader;
        return true;
    }
    if (isAIFC) {
        Log("<Info> Analysing FVER chunk");
        std::vector<uint8_t> fver;
        if (!readChunk(chunks[kFVER], fver)) return true;
        if (chunks[kFVER].size != 4) {
            Log("<ERROR> Unexpected ckDataSize");
            error |= error_bit::kInvalidHeader;
            return true;
        }
        ByteCursor c(fver);
        uint32_t timestamp = 0;
        c.skip(8);
        c.u32be(timestamp);
        if (timestamp != 0xA2805140u) {
            Log(Format("<ERROR> Unexpected timestamp: %x (hex) %u (dec)", timestamp, timestamp));
            error |= error_bit::kInvalidHeader;
            return true;
        }
        Log(Format("<Info>  timestamp = AIFCVersion1: %x (hex) %u (dec)", timestamp, timestamp));
        Log("<Info>  FVER chunk is good");
    }

    // COMM.
    if (!chunks[kCOMM].found) {
        Log("<ERROR> This file is missing a COMM chunk");
        error |= error_bit::kInvalidHeader;
        return true;
    }
    Log("<Info> Analysing COMM chunk");
    {
        std::vector<uint8_t> comm;
        if (!readChunk(chunks[kCOMM], comm)) return true;
        // Fixed fields: 18 bytes, plus the compression type and the name's count byte for AIFF-C;
        // the name itself must lie within the chunk too.
        const uint32_t needed = isAIFC ? 23 : 18;
        uint32_t nameLength = 0;
        if (isAIFC && chunks[kCOMM].size >= needed) nameLength = comm[8 + 22];
        if (chunks[kCOMM].size < needed + nameLength) {
            Log(Format("<ERROR> COMM chunk is too short: %u bytes", chunks[kCOMM].size));
            error |= error_bit::kInvalidHeader;
            return true;
        }
        ByteCursor c(comm);
        c.skip(8);
        uint16_t channels = 0, bits = 0;
        uint32_t frames = 0;
        c.u16be(channels);
        c.u32be(frames);
        c.u16be(bits);
        srcChannels = channels;
        Log(Format("<Info>  Channels = %x (hex) %u (dec)", srcChannels, srcChannels));
        srcFrames = frames;
        Log(Format("<Info>  Sample frames = %x (hex) %u (dec)", srcFrames, srcFrames));
        srcSampleBits = bits;
        Log(Format("<Info>  Sample bits = %x (hex) %u (dec)", srcSampleBits, srcSampleBits));
        if (srcSampleBits < 1 || srcSampleBits > 32) {
            Log("<ERROR> Sample size must be in the range 1-32");
            error |= error_bit::kBitDepth;
        }
        srcSampleBytes = (srcSampleBits + 7) / 8;
        Log(Format("<Info>  Sample bytes = %x (hex) %u (dec)", srcSampleBytes, srcSampleBytes));

        uint8_t rate[10];
        c.bytes(rate, 10);
        bool negative = false;
        int e = 0;
        const double frameRate = DecodeExtended80(rate, &negative, &e);
        Log(Format("<Info>  frameRateSign = %x (hex) %u (dec)", unsigned(negative), unsigned(negative)));
        if (negative) {
            Log("<ERROR> frameRateSign cannot be negative");
            error |= error_bit::kFrameRate;
        }
        Log(Format("<Info>  frameRateExponent (biased) = %x (hex) %i (dec)", e, e));
        Log(Format("<Info>  frameRateExponent = %x (hex) %u (dec)", unsigned(e - 16383), unsigned(e - 16383)));
        std::string fraction = " frameRateFraction =";
        for (int k = 0; k < 8; ++k) fraction += Format(" %02x", unsigned(rate[2 + k]));
        Log(Format("<Info> %@", fraction));
        if (!std::isfinite(frameRate)) {
            Log("<ERROR> Frame rate is not a finite number");
            error |= error_bit::kInvalidHeader;
            return true;
        }
        srcFrameRate = frameRate;
        Log(Format("<Info>  Frame rate = %.1f", srcFrameRate));

        if (!isAIFC) {
            srcEndianessData = kBigEndian;
        } else {
            std::string compression;
            c.fourcc(compression);
            Log(Format("<Info>  compressionType = %4.4s", compression));
            if (compression == "sowt") {
                srcEndianessData = kLittleEndian;
            } else if (compression == "NONE") {
                srcEndianessData = kBigEndian;
            } else {
                Log("<ERROR> compressionType is not supported");
                error |= error_bit::kCompression;
            }
            uint8_t count = 0;
            c.u8(count);
            std::string name(count, '\0');
            c.bytes(name.data(), count);
            Log(Format("<Info> %@'", " compressionName = '" + name));
        }
        const uint64_t audioBytes = uint64_t(srcChannels) * srcFrames * srcSampleBytes;
        Log(Format("<Info>  Audio data is %u bytes", static_cast<uint32_t>(audioBytes)));
        Log("<Info>  COMM chunk is good");
    }

    // SSND.
    if (!chunks[kSSND].found) {
        Log("<ERROR> This file is missing a SSND chunk");
        error |= error_bit::kInvalidHeader;
        return true;
    }
    Log("<Info> Analysing SSND chunk");
    {
        const ChunkPlace& ssnd = chunks[kSSND];
        uint8_t head[16] = {};
        file.read(ssnd.offset, 16, head);
        Log(Format("<Info>  ckID = %4.4s", FourCC(head)));
        Log(Format("<Info>  ckDataSize = %x (hex) %i (dec)", ssnd.size, static_cast<int>(ssnd.size)));
        if (ssnd.size < 8) {
            Log("<ERROR> Unexpected ckDataSize");
            error |= error_bit::kInvalidHeader;
            return true;
        }
        ByteCursor c(std::span<const uint8_t>(head, 16));
        c.skip(8);
        uint32_t offset = 0, blockSize = 0;
        c.u32be(offset);
        c.u32be(blockSize);
        Log(Format("<Info>  offset = %lx (hex) %li (dec)", static_cast<unsigned long>(offset), static_cast<long>(offset)));
        Log(Format("<Info>  blockSize = %lx (hex) %li (dec)", static_cast<unsigned long>(blockSize),
                   static_cast<long>(blockSize)));
        const int64_t available = int64_t(ssnd.size) - 8 - int64_t(offset);
        Log(Format("<Info>  Audio data is %lu bytes", static_cast<unsigned long>(available)));
        const uint64_t needed = uint64_t(srcChannels) * srcFrames * srcSampleBytes;
        if (available < 0 || static_cast<uint64_t>(available) != needed)
            Log("<WARNING> Discrepancy in audio data length between COMM and SSND");
        if (available < 0 || static_cast<uint64_t>(available) < needed) {
            // The frame count of COMM would read past the sound data: refuse rather than
            // hand on samples that are not in the file.
            Log(Format("<ERROR> SSND chunk holds fewer audio bytes than COMM declares (%lli < %llu)",
                       static_cast<long long>(available), static_cast<unsigned long long>(needed)));
            error |= error_bit::kInvalidHeader;
            return true;
        }
        if (!headerOnly) {
            Log("<Info>  Reading audio data");
            std::vector<uint8_t> samples;
            if (!Allocate(samples, needed)) return true;
            if (file.read(ssnd.offset + 16 + offset, needed, samples.data()) != needed) {
                Log("<ERROR> Chunk length overruns the file length");
                error |= error_bit::kInvalidHeader;
                return true;
            }
            CreateSrcAudioData(std::move(samples));
            if (error) return true;
        }
        Log("<Info>  SSND chunk is good");
    }

    // Provenance chunk of an earlier conversion.
    if (chunks[kWEXH].found) {
        Log("<Info> Analysing WEXH chunk");
        std::vector<uint8_t> wexh;
        if (!readChunk(chunks[kWEXH], wexh)) return true;
        if (!ReadProvenanceBody(*this, std::span<const uint8_t>(wexh).subspan(8), headerOnly)) return true;
        Log("<Info>  WEXH chunk is good");
    }

    // ID3, kept for the writers (the first reading's copy survives the second).
    if (chunks[kID3].found) {
        Log("<Info> Analysing ID3v2 chunk");
        std::vector<uint8_t> id3;
        if (!readChunk(chunks[kID3], id3)) return true;
        if (srcID3ChunkData.empty()) srcID3ChunkData = std::move(id3);
        Log("<Info>  ID3v2 chunk is good");
    }

    // AES channel status: pre-emphasis.
    if (chunks[kAESD].found) {
        Log("<Info> Analysing AESD chunk");
        std::vector<uint8_t> aesd;
        if (!readChunk(chunks[kAESD], aesd)) return true;
        if (chunks[kAESD].size != 24) {
            Log("<ERROR> Unexpected ckDataSize");
            error |= error_bit::kInvalidHeader;
            return true;
        }
        const uint8_t status = aesd[8];
        Log(Format("<Info>  AESChannelStatusData[0] = %x (hex)", unsigned(status)));
        if (status & 1) {
            Log("<Info>  AES/EBU channel status data detected");
            switch ((status >> 2) & 7) {
                case 0: Log("<Info>  Emphasis not indicated"); break;
                case 4: Log("<Info>  No emphasis"); break;
                case 6:
                    Log("<Info>  CD pre-emphasis (50/15 \xce\xbcs) detected");
                    warning |= warning_bit::kEmphasisCD;
                    break;
                case 7:
                    Log("<Info>  CCITT J.17 emphasis detected");
                    warning |= warning_bit::kEmphasisJ17;
                    break;
                default: Log("<WARNING> Unexpected state in encoded audio signal emphasis flags"); break;
            }
        } else {
            Log("<Info>  S/PDIF data detected");
        }
        Log("<Info>  AESD chunk is good");
    }
    return true;
}

}  // namespace phonarium
