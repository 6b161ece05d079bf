// Sources of the readers: anything but a regular file is refused at once with the reason in
// the log, and a header read from memory gives exactly what the same bytes give from a file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstdint>
#include <limits>

#include "WavFixture.h"
#include "engine/formats/SourceFile.h"
#include "engine/samples/SampleConversion.h"

namespace phonarium::test {
namespace {

using Reader = bool (AudioFile::*)(bool);
using MemoryReader = bool (AudioFile::*)(const ByteSource&, bool);

// Pairs an extension with both overloads of one reader, so a test can run the file path and the
// memory path of the same format; the Reader and MemoryReader pointer types pick which overload
// each member takes.
struct ReaderKind {
    const char* extension;
    Reader reader;
    MemoryReader memoryReader;
};
// Used by position below: 0 is WAV, 1 is AIFF, 2 is FLAC, so the case tables that name kReaders[n]
// depend on this order.
const ReaderKind kReaders[] = {
    {"wav", &AudioFile::AnalyseWAV, &AudioFile::AnalyseWAV},
    {"aif", &AudioFile::AnalyseAIFC, &AudioFile::AnalyseAIFC},
    {"flac", &AudioFile::AnalyseFLAC, &AudioFile::AnalyseFLAC},
};

// A FIFO would block open() for ever and /dev/zero would feed a reader without end; a folder
// cannot be read. Each is refused before a byte is read, with "Cannot open file. ".
TEST(SourceFile, NonRegularFilesAreRefusedAtOnceWithTheReason) {
    // One folder holds the odd entries of all three formats; the names differ by extension, so
    // each pass creates its own without colliding.
    TempDir dir;
    for (const auto& kind : kReaders) {
        const std::string fifo = dir.Path(std::string("pipe.") + kind.extension);
        const std::string zero = dir.Path(std::string("zero.") + kind.extension);
        const std::string folder = dir.Path(std::string("folder.") + kind.extension);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // The link gives a character device an audio file's name, so the refusal has to come from
        // the entry's type, not its extension.
        ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
        std::filesystem::create_directories(folder);
        const struct {
            std::string path;
            const char* reason;
        } cases[] = {
            {fifo, "is a FIFO, not a regular file"},
            {zero, "is a character device, not a regular file"},
            {folder, "is a directory, not a regular file"},
            {dir.Path(std::string("missing.") + kind.extension), "No such file or directory"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path);
            TestHost host;
            AudioFile job(c.path, true, true, &host);
            // Timing the call catches a reader that blocks on the FIFO or keeps consuming
            // /dev/zero; either would run far past the five-second bound.
            const auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE((job.*kind.reader)(true));
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
            // EXPECT_EQ compares the whole mask, so every case, the missing file included, must
            // set the open error bit and no other.
            EXPECT_EQ(job.error, error_bit::kCannotOpen);
            EXPECT_EQ(job.ErrorText(), "Cannot open file. ");
            // The logged line carries the path and the system's reason, so each case also checks
            // which kind of entry was detected.
            EXPECT_TRUE(host.Logged("<ERROR> Failed to open " + c.path + ": " + c.reason)) << c.reason;
        }
    }
}

// What a job holds after a reading, for comparing two readings of the same bytes.
struct Reading {
    // Every field the readers fill, plus the return value, gathered so the defaulted == below
    // compares two readings in one step.
    bool returned = false;
    uint32_t error = 0, warning = 0;
    uint32_t frames = 0, channels = 0, bits = 0;
    double rate = 0;
    Bytes samples, bext, ixml, id3;
    std::vector<std::string> lines;
    // The defaulted comparison checks each member, byte buffers and log lines included, so any
    // difference in header fields, carried chunks or messages fails.
    bool operator==(const Reading&) const = default;
};

// The values are listed in the order of Reading's members; the aggregate initialisation depends on
// that order.
Reading Take(const AudioFile& job, const TestHost& host, bool returned) {
    return {returned,
            job.error,
            job.warning,
            job.srcFrames,
            job.srcChannels,
            job.srcSampleBits,
            job.srcFrameRate,
            job.srcAudioData,
            job.srcBextChunkData,
            job.srcIXMLChunkData,
            job.srcID3ChunkData,
            host.Lines()};
}

// COMM chunk of an AIFF: length 18 covers two bytes of channels, four of frames, two of bits and
// ten of rate, all big-endian. Example: Comm(2, 100, 16) gives 8 + 18 = 26 bytes.
Bytes Comm(uint16_t channels, uint32_t frames, uint16_t bits) {
    Bytes b = {'C', 'O', 'M', 'M', 0, 0, 0, 18, uint8_t(channels >> 8), uint8_t(channels)};
    Be32(b, frames);
    b.push_back(uint8_t(bits >> 8));
    b.push_back(uint8_t(bits));
    // A fixed ten-byte rate field: every AIFF built here has this rate, whatever the other
    // arguments.
    const uint8_t rate[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    b.insert(b.end(), rate, rate + 10);
    return b;
}

// The SSND length counts eight zero bytes of offset and block size plus the samples; the FORM
// length counts the four-byte AIFF type plus both chunks. No pad byte is added for an odd sample
// count, and every call here passes an even one.
Bytes Aiff(const Bytes& comm, const Bytes& samples) {
    Bytes ssnd = {'S', 'S', 'N', 'D'};
    Be32(ssnd, static_cast<uint32_t>(samples.size() + 8));
    ssnd.resize(ssnd.size() + 8, 0);
    ssnd.insert(ssnd.end(), samples.begin(), samples.end());
    Bytes out = {'F', 'O', 'R', 'M'};
    Be32(out, static_cast<uint32_t>(4 + comm.size() + ssnd.size()));
    out.insert(out.end(), {'A', 'I', 'F', 'F'});
    out.insert(out.end(), comm.begin(), comm.end());
    out.insert(out.end(), ssnd.begin(), ssnd.end());
    return out;
}

// The memory variant exists for tests and in-memory fuzzing: it must be the same reader.
TEST(SourceFile, MemoryAndFileReadingsOfTheSameBytesAgree) {
    TempDir dir;
    // The 13-byte LIST chunk is odd-sized and sits before the data chunk, while bext, iXML and ID3
    // come after it, so one reading fills each of the job's carried-chunk fields.
    const Bytes wav = Riff({Fmt16(2, 48000, 24), Chunk("LIST", Noise(13)), Data(Noise(600)),
                            Chunk("bext", Noise(610)), Chunk("iXML", Noise(21)), Chunk("ID3 ", Noise(9))});
    // Two channels of 16 bits over 100 frames need 400 bytes, which is what is given.
    const Bytes aiff = Aiff(Comm(2, 100, 16), Noise(400));
    // A FLAC file of our own writer.
    std::string flacPath = dir.Path("w.flac");
    {
        TestHost host;
        AudioFile writer("/in/src.wav", true, true, &host);
        // 300 stereo frames in four-byte words: 4 * 2 * 300 = 2400 zero bytes, filled below.
        SetDestination(writer, file_type::kFLAC, 16, 44100, Bytes(4 * 2 * 300, 0));
        writer.dstSampleBytes = 4;
        writer.dstFrames = 300;
        writer.dstEndianessValues = writer.dstEndianessData = kLittleEndian;
        // Only the lowest byte of each little-endian word is set, to i * 7 wrapped to eight bits,
        // so every sample is a small non-negative value within 16 bits.
        for (size_t i = 0; i < writer.dstAudioData.size(); i += 4) writer.dstAudioData[i] = uint8_t(i * 7);
        writer.CreateDestBufferFLAC(flacPath);
        ASSERT_EQ(writer.error, 0u);
    }
    const Bytes flac = ReadAll(flacPath);
    // Offset 32 of the WAV image is the block-align field, as fmt is its first chunk (12 bytes of
    // RIFF header, 8 of chunk header, then format, channels, rate and byte rate); 8 replaces the 6
    // that two 24-bit channels need. The AIFF cut at 40 ends two bytes past the 38 of FORM header
    // and COMM chunk.
    const struct {
        const char* name;
        const ReaderKind& kind;
        Bytes image;
    } cases[] = {
        {"wav", kReaders[0], wav},
        {"wavCut", kReaders[0], Bytes(wav.begin(), wav.begin() + 700)},
        {"wavBadBlockAlign", kReaders[0], [&] { Bytes b = wav; b[32] = 8; return b; }()},
        {"aiff", kReaders[1], aiff},
        {"aiffCut", kReaders[1], Bytes(aiff.begin(), aiff.begin() + 40)},
        {"flac", kReaders[2], flac},
        {"flacCut", kReaders[2], Bytes(flac.begin(), flac.begin() + static_cast<std::ptrdiff_t>(flac.size() / 2))},
        {"empty", kReaders[0], {}},
    };
    for (const auto& c : cases) {
        for (bool headerOnly : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (headerOnly ? " header" : " samples"));
            // Each case writes the same name in the one folder, replacing the previous image, and
            // both jobs get that path, so log lines that quote it can match.
            const std::string path = dir.Write(std::string("same.") + c.kind.extension, c.image);
            TestHost fileHost, memoryHost;
            AudioFile fromFile(path, true, true, &fileHost), fromMemory(path, true, true, &memoryHost);
            const bool fileResult = (fromFile.*c.kind.reader)(headerOnly);
            const MemorySource source(c.image);
            // Same bytes and same headerOnly flag, so any difference between the two results comes
            // from the byte source alone.
            const bool memoryResult = (fromMemory.*c.kind.memoryReader)(source, headerOnly);
            const Reading a = Take(fromFile, fileHost, fileResult), b = Take(fromMemory, memoryHost, memoryResult);
            EXPECT_TRUE(a == b);
            // Repeats the log comparison so a failure prints both sets of lines, which the single
            // a == b check does not show.
            EXPECT_EQ(a.lines, b.lines);
        }
    }
}

// A source whose bytes end early when read, as a file still being copied or cut short on a
// network share after its header was checked: its length still promises the whole image.
class ShortReadSource final : public ByteSource {
public:
    // Holds only a reference to image, so the bytes must outlive the source; readable is the count
    // of leading bytes that can actually be read.
    ShortReadSource(const Bytes& image, uint64_t readable) : image_(image), readable_(readable) {}
    uint64_t length() const override { return image_.size(); }
    // Succeeds only when the whole range lies in the readable prefix. Example: a 5000-byte image
    // with 4000 readable fails read(3990, out, 20) though length() reports 5000.
    bool read(uint64_t offset, uint8_t* out, uint64_t n) const override {
        return offset + n <= readable_ && MemorySource(image_).read(offset, out, n);
    }
    uint64_t readSome(uint64_t offset, uint8_t* out, uint64_t n) const override {
        // Clamps n to what remains of the readable prefix and delegates; at or past that prefix it
        // returns 0, so a reader looping on readSome meets the end early.
        return offset >= readable_ ? 0 : MemorySource(image_).readSome(offset, out, std::min(n, readable_ - offset));
    }

private:
    const Bytes& image_;
    uint64_t readable_;
};

// A conversion decodes the samples into doubles while reading (WAV and AIFF a piece at a time,
// FLAC a block at a time): the same samples and source levels as decoding the whole byte
// buffer, across pieces, in both byte orders and widths; a source that ends early is refused
// with the reader's message and keeps nothing.
TEST(SourceFile, DecodingWhileReadingEqualsDecodingTheWholeBuffer) {
    const uint32_t frames = 40000;  // a few pieces and a partial one
    TempDir dir;
    const std::string flacPath = dir.Path("d.flac");
    {
        TestHost host;
        AudioFile writer("/in/src.wav", true, true, &host);
        // Four noise bytes per sample, two channels: 40000 * 2 * 4 = 320000 bytes.
        const Bytes noise = Noise(uint64_t{frames} * 2 * 4, 6);
        Bytes samples(noise.size());
        for (size_t i = 0; i < samples.size(); i += 4) {  // 24-bit values in 32-bit little-endian words
            samples[i] = noise[i], samples[i + 1] = noise[i + 1], samples[i + 2] = noise[i + 2];
            // The fourth byte sign-extends the third: a third byte of 0x80 or above gives 0xFF,
            // otherwise 0, so each word holds a value within the 24-bit range.
            samples[i + 3] = noise[i + 2] & 0x80 ? 0xFF : 0;
        }
        SetDestination(writer, file_type::kFLAC, 24, 96000, samples);
        writer.dstSampleBytes = 4;
        writer.dstFrames = frames;
        writer.dstEndianessValues = writer.dstEndianessData = kLittleEndian;
        writer.CreateDestBufferFLAC(flacPath);
        ASSERT_EQ(writer.error, 0u);
    }
    // bytes is the width of one sample in srcAudioData; shortBit and shortMessage are what the
    // reader reports when the last 1000 bytes cannot be read. The images hold stereo frames, e.g.
    // frames * 6 bytes for 24-bit WAV.
    const struct {
        const char* name;
        Bytes image;
        MemoryReader reader;
        uint32_t bytes;
        uint32_t shortBit;
        const char* shortMessage;
    } cases[] = {
        {"wav16", Riff({Fmt16(2, 44100, 16), Data(Noise(frames * 4, 3))}), &AudioFile::AnalyseWAV, 2,
         error_bit::kInvalidHeader, "<ERROR> Audio data is shorter than the data chunk states"},
        {"wav24", Riff({Fmt16(2, 96000, 24), Data(Noise(frames * 6, 4))}), &AudioFile::AnalyseWAV, 3,
         error_bit::kInvalidHeader, "<ERROR> Audio data is shorter than the data chunk states"},
        {"aiff16", Aiff(Comm(2, frames, 16), Noise(frames * 4, 5)), &AudioFile::AnalyseAIFC, 2,
         error_bit::kInvalidHeader, "<ERROR> Chunk length overruns the file length"},
        {"flac24", ReadAll(flacPath), &AudioFile::AnalyseFLAC, 3, error_bit::kInvalidAudioData,
         "<ERROR> FLAC stream info declares 40000 sample frames but 36864 were decoded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MemorySource whole(c.image);
        // A fresh job per reading; decodeOnRead is set before the call, and samples are always
        // read (headerOnly false).
        auto read = [&](const ByteSource& source, bool decode, TestHost& host) {
            auto job = std::make_unique<AudioFile>("/in/s", true, true, &host);
            job->decodeOnRead = decode;
            ((*job).*c.reader)(source, false);
            return job;
        };
        TestHost bytesHost, decodedHost;
        // The undecoded reading keeps the raw bytes as the reference; the decoded one must match
        // decoding those bytes afterwards.
        const auto bytes = read(whole, false, bytesHost);
        const auto decoded = read(whole, true, decodedHost);
        ASSERT_EQ(bytes->error, 0u);
        ASSERT_EQ(decoded->error, 0u);
        ASSERT_EQ(bytes->srcAudioData.size(), uint64_t{frames} * 2 * c.bytes);
        // While decoding, the raw byte buffer stays empty and the samples end up only in audioIn.
        EXPECT_TRUE(decoded->srcAudioData.empty());
        std::vector<double> expected(uint64_t{frames} * 2);
        ASSERT_TRUE(samples::IntegerToDouble(bytes->srcAudioData.data(), expected.data(), expected.size(), c.bytes,
                                             bytes->srcEndianessData));
        // Exact equality of doubles: decoding piece by piece must give bit-for-bit the values of
        // one call over the whole buffer.
        EXPECT_TRUE(decoded->audioIn == expected);
        metrics::ChannelLevels levels(2);
        // Levels from the reference samples over all frames; the decoded job's levels, gathered
        // while reading, are compared exactly, not within a tolerance.
        levels.Add(expected.data(), frames);
        ASSERT_TRUE(decoded->sourceLevels.has_value());
        EXPECT_EQ(decoded->sourceLevels->sumSquares, levels.sumSquares);
        EXPECT_EQ(decoded->sourceLevels->peak, levels.peak);
        EXPECT_EQ(decoded->sourceLevels->sumSide, levels.sumSide);
        EXPECT_EQ(decoded->sourceLevels->frames, uint64_t{frames});

        TestHost shortHost;
        // Its length still reports the full image while the last 1000 bytes cannot be read.
        const ShortReadSource cut(c.image, c.image.size() - 1000);
        const auto refused = read(cut, true, shortHost);
        EXPECT_EQ(refused->error, c.shortBit);
        EXPECT_TRUE(shortHost.Logged(c.shortMessage)) << ::testing::PrintToString(shortHost.Lines());
        // Nothing decoded before the shortfall is kept in audioIn.
        EXPECT_TRUE(refused->audioIn.empty());
    }
}

// The cases probe each boundary of a five-byte image: a zero-length read at the end succeeds, one
// past the end fails, and readSome returns what remains. The kHuge rows check that an offset + n
// wrapping past 2^64 is not taken as in range: kHuge - 1 + 3 would wrap to 1.
TEST(SourceFile, MemorySourceNeverReadsOutsideItsBytes) {
    const Bytes image = {1, 2, 3, 4, 5};
    const MemorySource source(image);
    constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();
    const struct {
        uint64_t offset, n;
        bool exact;
        uint64_t some;
    } cases[] = {
        {0, 5, true, 5}, {3, 2, true, 2}, {5, 0, true, 0}, {3, 3, false, 2},
        {6, 0, false, 0}, {kHuge, 2, false, 0}, {2, kHuge, false, 3}, {kHuge - 1, 3, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.n));
        // Eight bytes leave room for any readSome result here, which is at most 5.
        uint8_t out[8] = {};
        EXPECT_EQ(source.read(c.offset, out, c.n), c.exact);
        EXPECT_EQ(source.readSome(c.offset, out, c.n), c.some);
    }
}

}  // namespace
}  // namespace phonarium::test
