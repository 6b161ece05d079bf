// Small generated RIFF/IFF images, a scratch folder, and a parser for the images our
// writers produce, shared by the WAV, AIFF writer and metadata-chunk tests.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/TestHost.h"
#include "engine/job/AudioFile.h"

namespace phonarium::test {

using Bytes = std::vector<uint8_t>;

// Builds WAV and AIFF test images byte by byte, stores them in a scratch folder, and walks
// finished images chunk by chunk. The put helpers append integers in a fixed byte order, and the
// get helpers read them back. Chunk, Riff, the fmt builders, ProvenanceBody and Noise combine into
// whole RIFF images. TempDir::Write stores those images as files, and MakeJob opens them as an
// AudioFile. SetDestination fills a job's destination fields before a writer runs, and ChunksOf or
// FindChunk then locate chunks in the bytes the writer returns.
inline void Le16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void Le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void Be32(Bytes& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void Be64(Bytes& b, uint64_t v) {
    for (int i = 7; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
inline uint32_t GetLe32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline uint32_t GetBe32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}
// Both bytes are promoted to int before the shift, so the high byte keeps its bits until the final
// narrowing cast.
inline uint16_t GetLe16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// A chunk: ID, little-endian size (or an explicit size), body, and a pad byte after an odd body.
inline Bytes Chunk(const std::string& id, const Bytes& body, std::optional<uint32_t> sizeField = {},
                   bool pad = true) {
    // The ID is copied as given, so a tag shorter or longer than four characters yields a
    // malformed header. A 5-byte body gives 4 + 4 + 5 + 1 pad = 14 bytes in all.
    Bytes c(id.begin(), id.end());
    // A given sizeField is written instead of the real length while the real body still follows,
    // which is how tests build chunks that claim to overrun the file.
    Le32(c, sizeField ? *sizeField : static_cast<uint32_t>(body.size()));
    c.insert(c.end(), body.begin(), body.end());
    if (pad && (body.size() & 1)) c.push_back(0);
    return c;
}

// A RIFF image from chunks, the RIFF size counting everything after the first 8 bytes.
inline Bytes Riff(const std::vector<Bytes>& chunks, const std::string& form = "WAVE", const std::string& id = "RIFF") {
    Bytes body(form.begin(), form.end());
    for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes out(id.begin(), id.end());
    // The size covers the form type and every chunk, so Riff({}) is 12 bytes with a size field of
    // 4.
    Le32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes FmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    Bytes b;
    Le16(b, tag);
    Le16(b, channels);
    Le32(b, rate);
    // Bytes per sample round up, so 20 bits take 3 bytes. Two channels of 24 bits give an
    // alignment of 6 and, at 48000 Hz, 288000 bytes per second. Zero channels or zero bits give an
    // alignment of 0.
    const uint32_t align = channels * ((bits + 7) / 8u);
    Le32(b, align * rate);
    Le16(b, align);
    Le16(b, bits);
    return b;
}
inline Bytes Fmt16(uint16_t channels = 2, uint32_t rate = 44100, uint16_t bits = 16) {
    return Chunk("fmt ", FmtBody(1, channels, rate, bits));
}
inline Bytes FmtExtensible(uint16_t tag, uint16_t containerBits, uint16_t validBits, uint16_t cbSize = 22,
                           uint32_t mask = 3, uint16_t subFormat = 1, uint16_t channels = 2, uint32_t rate = 48000) {
    // The extension always adds 22 bytes after the 16-byte base, making a 40-byte body whatever
    // cbSize claims, so a mismatching cbSize can be tested.
    Bytes b = FmtBody(tag, channels, rate, containerBits);
    Le16(b, cbSize);
    Le16(b, validBits);
    Le32(b, mask);
    // subFormat fills the first two bytes of the sub-format identifier, and the fixed 14 bytes
    // below complete it.
    Le16(b, subFormat);
    const uint8_t guidRest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), std::begin(guidRest), std::end(guidRest));
    return Chunk("fmt ", b);
}
inline Bytes Data(const Bytes& samples) { return Chunk("data", samples); }

// Provenance body: version field, two types of `width` bytes, time field.
inline Bytes ProvenanceBody(const std::string& version, uint64_t type1, uint64_t type2, int width = 8) {
    Bytes b(version.begin(), version.end());
    // resize pads a short version with spaces to 16 bytes and cuts a longer one down to 16.
    b.resize(16, ' ');
    // Each type is written most significant byte first; with width 4 only its low 32 bits survive.
    for (int i = width - 1; i >= 0; --i) b.push_back(uint8_t(type1 >> (8 * i)));
    for (int i = width - 1; i >= 0; --i) b.push_back(uint8_t(type2 >> (8 * i)));
    // The fixed 26-character time text makes the body 58 bytes with width 8 and 50 bytes with
    // width 4.
    const std::string when = "2026-12-05 08:31:09 +0100 ";
    b.insert(b.end(), when.begin(), when.end());
    return b;
}

// Deterministic sample bytes.
inline Bytes Noise(size_t n, uint32_t seed = 7) {
    // A fixed seed gives the same bytes on every run, and distinct seeds give bodies that tests
    // can tell apart. Each byte is the low 8 bits of one generator output.
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = uint8_t(gen());
    return b;
}

// A scratch folder removed with everything in it.
class TempDir {
public:
    TempDir() {
        // The process ID plus a per-process counter keeps apart the folders of concurrent test
        // processes and of successive instances.
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("phonarium-formats-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::filesystem::remove_all(path_, ec);
    }
    std::string Path(const std::string& name) const { return (path_ / name).string(); }
    std::string Write(const std::string& name, const Bytes& bytes) const {
        const std::string p = Path(name);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the path is returned. An existing file of that name is truncated and
        // replaced.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
        return p;
    }

private:
    std::filesystem::path path_;
};

inline Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A job over a path with a scripted host.
inline std::unique_ptr<AudioFile> MakeJob(const std::string& path, TestHost& host) {
    return std::make_unique<AudioFile>(path, true, true, &host);
}

// A chunk found in a container image: header offset and size field.
struct FoundChunk {
    size_t offset = 0;
    uint32_t size = 0;
    // Returns the header and the body as long as the size field says, with no pad byte. The caller
    // must know that range lies inside the image.
    Bytes Whole(const Bytes& image) const {
        return Bytes(image.begin() + static_cast<std::ptrdiff_t>(offset),
                     image.begin() + static_cast<std::ptrdiff_t>(offset + 8 + size));
    }
};
// The chunks of a RIFF (little-endian) or FORM (big-endian) image, in order, honouring pads.
inline std::vector<std::pair<std::string, FoundChunk>> ChunksOf(const Bytes& image, bool bigEndian) {
    std::vector<std::pair<std::string, FoundChunk>> out;
    // Skips the 12-byte RIFF or FORM header together with its form type.
    size_t p = 12;
    // Stops once a full 8-byte header no longer fits, so a few trailing bytes are ignored. A
    // truncated last body is still reported with its claimed size.
    while (p + 8 <= image.size()) {
        const std::string id(image.begin() + static_cast<std::ptrdiff_t>(p), image.begin() + static_cast<std::ptrdiff_t>(p + 4));
        const uint32_t size = bigEndian ? GetBe32(image, p + 4) : GetLe32(image, p + 4);
        out.push_back({id, FoundChunk{p, size}});
        // An odd size skips one pad byte, so a 5-byte chunk advances 14 bytes. A huge size moves p
        // past the end and ends the loop.
        p += 8 + uint64_t{size} + (size & 1);
    }
    return out;
}
inline std::optional<FoundChunk> FindChunk(const Bytes& image, bool bigEndian, const std::string& id) {
    for (const auto& [name, c] : ChunksOf(image, bigEndian))
        if (name == id) return c;
    return std::nullopt;
}

// Sets up a job's destination fields for a writer: 2 channels unless told, samples given.
inline void SetDestination(AudioFile& job, int32_t type, uint32_t bits, double rate, const Bytes& samples,
                           uint32_t channels = 2, int32_t dataEndianess = 0) {
    job.dstFileType = type;
    job.dstSampleBits = bits;
    job.dstSampleBytes = (bits + 7) / 8;
    job.dstChannelsData = channels;
    job.dstFrameRate = rate;
    // Only whole frames count. 1204 bytes of 16-bit stereo are 4 bytes per frame and 301 frames,
    // and any remainder is dropped.
    job.dstFrames = static_cast<uint32_t>(samples.size() / (job.dstSampleBytes * channels));
    // AIFF and AIFF-C take big-endian header values; every other type is treated as little-endian.
    const bool iff = type == file_type::kAIFF || type == file_type::kAIFC;
    job.dstEndianessValues = iff ? kBigEndian : kLittleEndian;
    // A non-zero dataEndianess replaces the default sample byte order, which lets an AIFF-C case
    // carry samples in the other order from its header.
    job.dstEndianessData = dataEndianess ? dataEndianess : (iff ? kBigEndian : kLittleEndian);
    job.dstAudioData = samples;
    job.srcFrames = job.dstFrames;
    job.srcFrameRate = rate;
}

}  // namespace phonarium::test
