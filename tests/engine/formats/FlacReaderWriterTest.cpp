// The FLAC reader and writer: our output checked by the flac and metaflac tools (integrity,
// block order, comments, picture, "riff" blocks, samples), flac-tool sources with tags and a
// picture read back, duplicate and foreign blocks, the stream-info sample count, damaged
// streams that fail cleanly, and writer failures that leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "WavFixture.h"
#include "engine/formats/FlacSamples.h"
#include "engine/formats/SourceFile.h"

namespace phonarium::test {
namespace {

// Returns true only when the shell's `command -v` finds all three of flac, metaflac and sox, since
// the `&&` chain exits 0 only then. Every test that shells out to these tools skips itself when
// this is false, so the suite still runs where they are not installed.
bool HaveFlacTools() {
    return std::system("command -v flac >/dev/null 2>&1 && command -v metaflac >/dev/null 2>&1 && command -v sox >/dev/null 2>&1") == 0;
}

// Wraps a path in single quotes so the shell sees it as one word even when it holds spaces. Every
// command line below builds paths through this.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Runs a command and returns its standard output; the exit status goes to `status`.
std::string Shell(const std::string& command, int* status = nullptr) {
    // Collects the whole of the command's standard output. A command whose stderr matters is given
    // `2>&1` by the caller.
    std::string out;
    // If popen fails, the empty string comes back and `status` is left as the caller set it.
    // Callers initialise it to 0.
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose gives the command's termination status, which is 0 exactly when the command exited
    // with 0. That is the only value the tests compare it against.
    const int rc = ::pclose(p);
    if (status) *status = rc;
    return out;
}

// Splits tool output into lines. A final newline does not produce an empty last entry, because
// getline stops at end of input.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Deterministic samples within `bits`, full scale at both ends included.
std::vector<int32_t> TestSignal(size_t frames, uint32_t channels, uint32_t bits, uint32_t seed = 11) {
    // Reproducible signal: the fixed seed gives the same samples on every run. WriteTestFlac's
    // output can therefore be compared with values produced by a later call.
    std::mt19937 gen(seed);
    // `full` is the magnitude of the most negative value at this width. For 16 bits, 1 << 15 =
    // 32768, so samples lie in [-32768, 32767].
    const int64_t full = int64_t{1} << (bits - 1);
    // Samples are interleaved, so index i belongs to frame i / channels and channel i % channels.
    std::vector<int32_t> v(frames * channels);
    for (size_t i = 0; i < v.size(); ++i) {
        // A slow wave plus a little noise, so the encoder has something to predict.
        const double wave = std::sin(double(i / channels) * 0.01 * double(1 + i % channels)) * 0.6;
        // The wave reaches at most 0.6 of full scale and the noise adds -32 to +31. Even at 8 bits
        // (full 128) the sum stays within range: 76.8 + 31 < 127.
        v[i] = static_cast<int32_t>(wave * double(full)) + static_cast<int32_t>(gen() % 64) - 32;
    }
    // The first two samples are forced to the extremes so that the encoder and every decoder must
    // handle both ends of the range. With stereo these are frame 0's left and right; with mono
    // they are frames 0 and 1. A signal of fewer than two samples, such as zero frames, keeps no
    // extremes.
    if (v.size() >= 2) {
        v[0] = static_cast<int32_t>(full - 1);
        v[1] = static_cast<int32_t>(-full);
    }
    return v;
}

// Little-endian bytes of `bytes` width per value (the form of decoded FLAC samples).
Bytes LittleEndian(const std::vector<int32_t>& values, uint32_t bytes) {
    // Each value contributes its low `bytes` bytes, least significant first, in two's complement.
    // For example, -2 at 3 bytes gives FE FF FF and 0x12345 at 2 bytes gives 45 23.
    Bytes out;
    // Casting to uint32_t before shifting keeps the shift defined for negative values.
    for (int32_t v : values)
        for (uint32_t i = 0; i < bytes; ++i) out.push_back(uint8_t(static_cast<uint32_t>(v) >> (8 * i)));
    return out;
}

// Fills only the destination fields the FLAC writer reads. The values always travel in 4-byte
// little-endian containers, while dstSampleBits carries the real width the encoder is asked for.
void SetFlacDestination(AudioFile& job, uint32_t bits, double rate, uint32_t channels, const std::vector<int32_t>& values) {
    job.dstFileType = file_type::kFLAC;
    job.dstSampleBits = bits;
    // The container stays 4 bytes even for 16-bit output. The writer must therefore take the width
    // from dstSampleBits, not from the container.
    job.dstSampleBytes = 4;
    job.dstChannelsData = channels;
    job.dstFrameRate = rate;
    // The frame count comes from the buffer size, using integer division. A test that changes
    // dstFrames afterwards makes the two disagree on purpose.
    job.dstFrames = static_cast<uint32_t>(values.size() / channels);
    job.dstEndianessValues = kLittleEndian;
    job.dstEndianessData = kLittleEndian;
    job.dstAudioData = LittleEndian(values, 4);
}

// Files in a folder other than the given ones (temporary files left behind).
std::vector<std::string> OtherFiles(const std::string& folder, const std::vector<std::string>& expected) {
    // Lists the top-level names in `folder` that are not in `expected`. An empty result shows that
    // no temporary or renamed file was left beside the expected outputs.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        bool known = false;
        // A plain linear search is enough, since the expected lists hold at most two names.
        for (const auto& x : expected) known |= x == name;
        if (!known) out.push_back(name);
    }
    return out;
}

// Decodes a FLAC file with the flac tool to raw little-endian signed samples.
Bytes DecodeWithFlacTool(const std::string& path, const std::string& rawPath) {
    // The decoded file is raw little-endian signed samples, bits / 8 bytes each. That is exactly
    // LittleEndian(values, bits / 8), so the decoded bytes can be compared directly. `-f` lets
    // each call overwrite the previous rawPath.
    int status = 0;
    Shell("flac -d -s -f --force-raw-format --endian=little --sign=signed -o " + Quote(rawPath) + " " + Quote(path), &status);
    // A failed decode is recorded but the file is still read. A stale or missing raw file then
    // shows up as a sample mismatch in the caller as well.
    EXPECT_EQ(status, 0);
    return ReadAll(rawPath);
}

// Reads a FLAC file with our reader, both passes.
struct Read {
    // The host is owned together with the job so that a test can inspect the log after ReadFlac
    // returns.
    TestHost host;
    std::unique_ptr<AudioFile> job;
};
// First runs the header pass (AnalyseFLAC(true)). The sample pass runs only when `samples` is true
// and the header pass left no error. With `samples` false, srcAudioData stays empty, as the
// header-only check in StreamInfoSampleCount shows.
std::unique_ptr<Read> ReadFlac(const std::string& path, bool samples = true) {
    auto r = std::make_unique<Read>();
    r->job = MakeJob(path, r->host);
    r->job->AnalyseFLAC(true);
    if (samples && r->job->error == 0) r->job->AnalyseFLAC(false);
    return r;
}

// ---- Raw FLAC metadata blocks, for building sources that tools would not write ------------

struct RawBlock {
    // The metadata block type without the last-block flag. The tests use 1 (PADDING), 2
    // (APPLICATION), 4 (VORBIS_COMMENT) and 6 (PICTURE).
    uint8_t type;
    // The block body only; the 4-byte block header is rebuilt by BuildFlac.
    Bytes data;
};
struct RawFlac {
    std::vector<RawBlock> blocks;
    // Everything after the last metadata block, taken as opaque audio frames.
    Bytes frames;
};
RawFlac ParseFlac(const Bytes& file) {
    RawFlac out;
    // Starts after the 4-byte "fLaC" marker without checking it. The only inputs are files written
    // by our writer.
    size_t p = 4;
    for (;;) {
        const uint8_t head = file.at(p);
        // Each block header is one byte (top bit for the last-block flag, low 7 bits for the type)
        // followed by a 24-bit big-endian length. For example, 84 00 00 28 is a last
        // VORBIS_COMMENT block of 40 bytes.
        const uint32_t length = uint32_t(file.at(p + 1)) << 16 | uint32_t(file.at(p + 2)) << 8 | file.at(p + 3);
        out.blocks.push_back({uint8_t(head & 0x7F), Bytes(file.begin() + static_cast<std::ptrdiff_t>(p + 4),
                                                          file.begin() + static_cast<std::ptrdiff_t>(p + 4 + length))});
        p += 4 + length;
        // The loop ends after the block flagged last; what follows is audio. `at` throws on a file
        // cut inside a header instead of reading past the end.
        if (head & 0x80) break;
    }
    out.frames.assign(file.begin() + static_cast<std::ptrdiff_t>(p), file.end());
    return out;
}
// The inverse of ParseFlac. The last-block flag is recomputed from position, so tests can append,
// remove or reorder blocks without tracking the flag themselves.
Bytes BuildFlac(const RawFlac& f) {
    Bytes out = {'f', 'L', 'a', 'C'};
    for (size_t i = 0; i < f.blocks.size(); ++i) {
        const auto& b = f.blocks[i];
        // Only the final block gets 0x80. Every earlier block, including the original last one,
        // loses its flag.
        out.push_back(uint8_t(b.type | (i + 1 == f.blocks.size() ? 0x80 : 0)));
        // Only the low 24 bits of the size can be written, which the small test blocks never
        // exceed.
        const auto n = static_cast<uint32_t>(b.data.size());
        out.push_back(uint8_t(n >> 16));
        out.push_back(uint8_t(n >> 8));
        out.push_back(uint8_t(n));
        out.insert(out.end(), b.data.begin(), b.data.end());
    }
    out.insert(out.end(), f.frames.begin(), f.frames.end());
    return out;
}
// Vorbis comment layout as FLAC stores it: little-endian 32-bit lengths for the vendor string and
// for each comment, preceded by the comment count. Empty strings are written as zero-length
// comments, which some cases rely on.
RawBlock VorbisBlock(const std::vector<std::string>& comments) {
    Bytes b;
    const std::string vendor = "test vendor";
    Le32(b, static_cast<uint32_t>(vendor.size()));
    b.insert(b.end(), vendor.begin(), vendor.end());
    Le32(b, static_cast<uint32_t>(comments.size()));
    for (const auto& c : comments) {
        Le32(b, static_cast<uint32_t>(c.size()));
        b.insert(b.end(), c.begin(), c.end());
    }
    // Type 4 is VORBIS_COMMENT.
    return {4, b};
}
// FLAC picture layout, all lengths big-endian: type, MIME type, description, then width 10, height
// 20, depth 24 and 0 colours, then the data length and data. The fixed dimensions do not matter to
// the cases that use it.
RawBlock PictureRaw(uint32_t type, const std::string& mime, const std::string& description, const Bytes& data) {
    Bytes b;
    Be32(b, type);
    Be32(b, static_cast<uint32_t>(mime.size()));
    b.insert(b.end(), mime.begin(), mime.end());
    Be32(b, static_cast<uint32_t>(description.size()));
    b.insert(b.end(), description.begin(), description.end());
    for (uint32_t v : {10u, 20u, 24u, 0u}) Be32(b, v);
    Be32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    // Type 6 is PICTURE.
    return {6, b};
}
// An APPLICATION block holding a chunk whose size field is little-endian ("riff") or big-endian.
RawBlock AppBlock(const std::string& appId, const std::string& chunkId, const Bytes& body, bool littleEndian) {
    // The first four bytes are the application id. The reader keeps chunks from "riff" blocks and
    // also accepts an "aiff" block whose chunk size is big-endian. Any other id, such as "abcd",
    // is discarded.
    Bytes b(appId.begin(), appId.end());
    b.insert(b.end(), chunkId.begin(), chunkId.end());
    // Example: AppBlock("riff", "ID3 ", 12 bytes, true) gives a 24-byte body: 4 for the id, 4 for
    // the chunk id, 4 for the size 0C 00 00 00, and 12 for the data.
    if (littleEndian)
        Le32(b, static_cast<uint32_t>(body.size()));
    else
        Be32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    // Type 2 is APPLICATION.
    return {2, b};
}
// The same chunk without the application id, which is the form the reader keeps in
// srcID3ChunkData, srcIXMLChunkData and srcBextChunkData. No pad byte is added after an odd-length
// body.
Bytes ChunkBytes(const std::string& id, const Bytes& body, bool littleEndian) {
    Bytes c(id.begin(), id.end());
    if (littleEndian)
        Le32(c, static_cast<uint32_t>(body.size()));
    else
        Be32(c, static_cast<uint32_t>(body.size()));
    c.insert(c.end(), body.begin(), body.end());
    return c;
}

// Writes a FLAC of the test signal with our writer (no metadata beyond provenance).
std::string WriteTestFlac(const TempDir& dir, const std::string& name, uint32_t bits, uint32_t frames,
                          std::vector<int32_t>* values = nullptr) {
    // Uses a fresh host so the caller's logs only hold the reading it does afterwards.
    TestHost host;
    AudioFile job("/in/src.wav", true, true, &host);
    // Always stereo at 44100 Hz; only the width and the frame count vary.
    const auto v = TestSignal(frames, 2, bits);
    SetFlacDestination(job, bits, 44100, 2, v);
    const std::string path = dir.Path(name);
    job.CreateDestBufferFLAC(path);
    // A writer failure is recorded but the path is still returned. The caller's ParseFlac or
    // ReadFlac then fails visibly as well.
    EXPECT_EQ(job.error, 0u);
    if (values) *values = v;
    return path;
}

// ---- Writer -----------------------------------------------------------------------------

TEST(FlacWriter, OutputPassesTheFlacToolsWithTheSameSamples) {
    if (!HaveFlacTools()) GTEST_SKIP() << "flac tools missing";
    struct Case {
        uint32_t bits;
        double rate;
        uint32_t channels;
        uint32_t frames;
    };
    // The cases cover rates up to 192000 Hz, mono, stereo and 6 channels, and both widths. The
    // last two are the edge cases: one frame, and zero frames, which gives an empty signal and a
    // stream that metaflac must report as 0 samples.
    const Case cases[] = {
        {16, 44100, 2, 30000}, {24, 48000, 2, 20000}, {16, 88200, 2, 9000},  {24, 96000, 2, 15000},
        {24, 176400, 2, 9000}, {16, 192000, 2, 9000}, {24, 96000, 6, 12000}, {16, 48000, 6, 5000},
        {24, 44100, 1, 7000},  {16, 44100, 2, 1},     {16, 44100, 2, 0},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits " << c.rate << " Hz " << c.channels << " ch " << c.frames);
        TestHost host;
        AudioFile job("/in/src.wav", true, true, &host);
        const auto values = TestSignal(c.frames, c.channels, c.bits);
        SetFlacDestination(job, c.bits, c.rate, c.channels, values);
        const std::string path = dir.Path("out.flac");
        // Removes the previous case's output first. An existing file would otherwise make the
        // writer pick a numbered name, as the failure test shows, and the checks below would read
        // the old file.
        std::filesystem::remove(path);
        job.CreateDestBufferFLAC(path);
        ASSERT_EQ(job.error, 0u);
        EXPECT_TRUE(host.Logged("<Info> FLAC encoding complete"));
        EXPECT_EQ(job.stateTableText(), "Encoding file...");
        // out.raw is allowed because it is left by the previous case's decode. Any other name is a
        // temporary or renamed file that the writer failed to clean up.
        EXPECT_TRUE(OtherFiles(dir.Path(""), {"out.flac", "out.raw"}).empty());

        int status = 0;
        // `flac -t` decodes the whole stream and checks it, including the MD5 signature, so the
        // status covers the encoded audio as well as the structure.
        Shell("flac -t -s " + Quote(path) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << "flac -t";
        // Four options give four lines in this order: rate, channels, bits per sample and total
        // samples. The indexes below rely on that.
        const auto info = Lines(Shell("metaflac --show-sample-rate --show-channels --show-bps --show-total-samples " + Quote(path)));
        ASSERT_EQ(info.size(), 4u);
        // The rate is printed as an integer, so the double is cast first. 44100.0 becomes "44100"
        // rather than to_string's "44100.000000".
        EXPECT_EQ(info[0], std::to_string(static_cast<int>(c.rate)));
        EXPECT_EQ(info[1], std::to_string(c.channels));
        EXPECT_EQ(info[2], std::to_string(c.bits));
        EXPECT_EQ(info[3], std::to_string(c.frames));
        // The flac tool decodes to bits / 8 bytes per sample. The same values packed at that width
        // are therefore the expected bytes for both decoders.
        const Bytes expected = LittleEndian(values, c.bits / 8);
        EXPECT_EQ(DecodeWithFlacTool(path, dir.Path("out.raw")), expected);

        // And our reader takes it back.
        auto r = ReadFlac(path);
        ASSERT_EQ(r->job->error, 0u);
        EXPECT_EQ(r->job->srcFrames, c.frames);
        EXPECT_EQ(r->job->srcChannels, c.channels);
        EXPECT_EQ(r->job->srcSampleBits, c.bits);
        EXPECT_EQ(r->job->srcSampleBytes, c.bits / 8);
        // An exact double comparison works because every case rate is a whole number.
        EXPECT_EQ(r->job->srcFrameRate, c.rate);
        EXPECT_EQ(r->job->srcEndianessData, kLittleEndian);
        EXPECT_EQ(r->job->srcAudioData, expected);
    }
}

// Values beyond the sample size keep their low bits, as the integer writers store them.
TEST(FlacWriter, SamplesKeepTheBitsOfTheSampleSize) {
    if (!HaveFlacTools()) GTEST_SKIP() << "flac tools missing";
    TempDir dir;
    TestHost host;
    AudioFile job("/in/src.wav", true, true, &host);
    const std::vector<int32_t> values = {0x8000, -0x8001, 0x7FFF, -0x8000, 0x12345, 1};
    SetFlacDestination(job, 16, 44100, 2, values);
    job.CreateDestBufferFLAC(dir.Path("w.flac"));
    ASSERT_EQ(job.error, 0u);
    // Only the low 16 bits survive. 0x8000 wraps to -0x8000, -0x8001 (FFFF7FFF) keeps 7FFF, and
    // 0x12345 keeps 0x2345. Values already in range, such as 0x7FFF, -0x8000 and 1, are unchanged.
    const std::vector<int32_t> wrapped = {-0x8000, 0x7FFF, 0x7FFF, -0x8000, 0x2345, 1};
    EXPECT_EQ(DecodeWithFlacTool(dir.Path("w.flac"), dir.Path("w.raw")), LittleEndian(wrapped, 2));
}

TEST(FlacWriter, MetadataBlocksInOrderReadBackByteForByte) {
    if (!HaveFlacTools()) GTEST_SKIP() << "flac tools missing";
    // Source metadata as a WAV reader keeps it (whole chunks, little-endian headers).
    Bytes bextBody(602 + 21, 0);
    // The description occupies the start of the bext body. The coding history is placed at body
    // offset 602, after the fixed fields.
    const std::string description = "Needle drop, side A";
    std::copy(description.begin(), description.end(), bextBody.begin());
    const std::string history = "A=PCM,F=96000,W=24\r\n";
    std::copy(history.begin(), history.end(), bextBody.begin() + 602);
    // Chunks are kept whole with little-endian size fields, the form the WAV reader stores. The
    // reader must return them in exactly this form.
    const Bytes bext = ChunkBytes("bext", bextBody, true);
    const Bytes ixml = ChunkBytes("iXML", Bytes{'<', 'B', 'W', 'F', 'X', 'M', 'L', '/', '>'}, true);
    const Bytes id3 = ChunkBytes("ID3 ", Noise(41, 4), true);
    PictureBlock picture;
    picture.type = 3;
    picture.mimeType = "image/png";
    picture.description = "cover";
    picture.width = 16;
    picture.height = 8;
    picture.depth = 24;
    picture.colors = 0;
    // Random bytes are used for the picture data; only their byte-for-byte round trip through
    // metaflac and our reader matters.
    picture.data = Noise(300, 9);

    struct Case {
        const char* name;
        bool bwf;
        std::vector<std::string> blocks;  // metaflac's block types after STREAMINFO
    };
    // With BWF metadata there are two more APPLICATION blocks than without. This matches the bext
    // and iXML chunks, which are read back only in the BWF case. Each list names the blocks after
    // STREAMINFO in the order metaflac lists them.
    const Case cases[] = {
        {"withBroadcastWave", true,
         {"APPLICATION", "APPLICATION", "APPLICATION", "APPLICATION", "PADDING", "VORBIS_COMMENT", "PADDING", "PICTURE"}},
        {"withoutBroadcastWave", false, {"APPLICATION", "APPLICATION", "PADDING", "VORBIS_COMMENT", "PADDING", "PICTURE"}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        AudioFile job("/in/src.flac", true, true, &host);
        const auto values = TestSignal(4000, 2, 24);
        SetFlacDestination(job, 24, 96000, 2, values);
        // The two filter types are expected back from the reader as the "already processed"
        // warning, showing that our provenance block carries them.
        job.filterType_1 = filter::kWexholden;
        job.filterType_2 = filter::kRazezi;
        job.calculateDstR128 = c.bwf;
        job.dstBwfMetadata = c.bwf;
        // These two loudness values return in the bext as -2346 and 500. That is hundredths,
        // rounded: -23.456 × 100 = -2345.6 and 5.004 × 100 = 500.4.
        job.dstLoudnessValue = -23.456;
        job.dstLoudnessRange = 5.004;
        job.srcBextChunkData = bext;
        job.srcIXMLChunkData = ixml;
        job.srcID3ChunkData = id3;
        // "NOEQUALS" has no name, so it is dropped with a warning. "TITLE=a=b" keeps everything
        // after the first '=' as its value. "ALBUM=" with an empty value is still written.
        job.srcVorbisComments = {"TITLE=a=b", "ARTIST=Someone", "NOEQUALS", "ALBUM="};
        job.srcPictureChunkDict = picture;
        const std::string path = dir.Path(std::string(c.name) + ".flac");
        job.CreateDestBufferFLAC(path);
        ASSERT_EQ(job.error, 0u);
        EXPECT_TRUE(host.Logged("<WARNING> Vorbis comment without a valid name is not written: NOEQUALS"));

        int status = 0;
        Shell("flac -t -s " + Quote(path) + " 2>&1", &status);
        EXPECT_EQ(status, 0);
        std::vector<std::string> types, appIds;
        // In `metaflac --list` output, block headers are the lines that begin with "  type: " and
        // hold a parenthesised name. A PICTURE block's own "  type: 3 (Cover ...)" line has the
        // same shape and is excluded by name.
        for (const auto& line : Lines(Shell("metaflac --list " + Quote(path)))) {
            const auto t = line.find("  type: ");
            if (t == 0 && line.find('(') != std::string::npos && line.find("type: 3 (Cover") == std::string::npos)
                types.push_back(line.substr(line.find('(') + 1, line.find(')') - line.find('(') - 1));
            // The id follows the 18-character prefix "  application ID: " and is printed in hex.
            if (line.find("  application ID: ") == 0) appIds.push_back(line.substr(18));
        }
        ASSERT_FALSE(types.empty());
        EXPECT_EQ(types.front(), "STREAMINFO");
        EXPECT_EQ(std::vector<std::string>(types.begin() + 1, types.end()), c.blocks);
        // Every APPLICATION block, BWF or not, must carry the same id.
        for (const auto& id : appIds) EXPECT_EQ(id, "72696666") << "application id";  // "riff"
        EXPECT_EQ(Lines(Shell("metaflac --export-tags-to=- " + Quote(path))),
                  (std::vector<std::string>{"TITLE=a=b", "ARTIST=Someone", "ALBUM="}));
        // metaflac exports just the picture data, so the file must equal the bytes that went in.
        Shell("metaflac --export-picture-to=" + Quote(dir.Path("pic.bin")) + " " + Quote(path));
        EXPECT_EQ(ReadAll(dir.Path("pic.bin")), picture.data);

        // Our reader takes every block back.
        TestHost readHost;
        auto back = MakeJob(path, readHost);
        // Header pass only, since every check here is on metadata and log lines.
        back->AnalyseFLAC(true);
        EXPECT_EQ(back->error, 0u);
        EXPECT_EQ(back->warning_1, uint64_t{1} << 1);
        EXPECT_EQ(back->warning_2, uint64_t{1} << 48);
        EXPECT_TRUE(readHost.Logged("<WARNING> This file has already been processed with WEXHOLDEN + Razezi"));
        EXPECT_TRUE(readHost.Logged("<Info>  WEXH chunk is good"));
        EXPECT_TRUE(readHost.Logged("<Info>  ckDataSize = 3a (hex) 58 (dec)"));
        EXPECT_TRUE(readHost.Logged("<Info>  metaLength = 3a (hex) 58 (dec)"));
        EXPECT_EQ(back->srcID3ChunkData, id3);
        EXPECT_EQ(back->srcVorbisComments, (std::vector<std::string>{"TITLE=a=b", "ARTIST=Someone", "ALBUM="}));
        ASSERT_TRUE(back->srcPictureChunkDict.has_value());
        EXPECT_EQ(back->srcPictureChunkDict->type, 3u);
        EXPECT_EQ(back->srcPictureChunkDict->mimeType, "image/png");
        EXPECT_EQ(back->srcPictureChunkDict->description, "cover");
        EXPECT_EQ(back->srcPictureChunkDict->width, 16u);
        EXPECT_EQ(back->srcPictureChunkDict->height, 8u);
        EXPECT_EQ(back->srcPictureChunkDict->depth, 24u);
        EXPECT_EQ(back->srcPictureChunkDict->data, picture.data);
        if (c.bwf) {
            EXPECT_EQ(back->srcIXMLChunkData, ixml);
            ASSERT_EQ(back->srcBextChunkData.size(), bext.size());
            // Chunk bytes 354 to 429 are the version, UMID and loudness fields, which the writer
            // fills from the conversion. Everything before and after them must match the source
            // chunk.
            EXPECT_TRUE(std::equal(bext.begin(), bext.begin() + 354, back->srcBextChunkData.begin()));
            EXPECT_TRUE(std::equal(bext.begin() + 430, bext.end(), back->srcBextChunkData.begin() + 430));
            // Version 2 is written into the chunk. The two signed 16-bit fields hold the loudness
            // value and range in hundredths, as computed from the settings above.
            EXPECT_EQ(GetLe16(back->srcBextChunkData, 354), 2u);
            EXPECT_EQ(int16_t(GetLe16(back->srcBextChunkData, 420)), -2346);
            EXPECT_EQ(int16_t(GetLe16(back->srcBextChunkData, 422)), 500);
            EXPECT_TRUE(readHost.Logged("<Info>  BEXT chunk is present"));
            EXPECT_TRUE(readHost.Logged("<Info>  iXML chunk is present"));
        } else {
            EXPECT_TRUE(back->srcIXMLChunkData.empty());
            EXPECT_TRUE(back->srcBextChunkData.empty());
        }

        // Written again, the carried blocks stay the same.
        AudioFile again("/in/src.flac", true, true, &host);
        SetFlacDestination(again, 24, 96000, 2, values);
        again.srcID3ChunkData = back->srcID3ChunkData;
        again.srcVorbisComments = back->srcVorbisComments;
        again.srcPictureChunkDict = back->srcPictureChunkDict;
        again.CreateDestBufferFLAC(dir.Path(std::string(c.name) + "-again.flac"));
        ASSERT_EQ(again.error, 0u);
        // A header-only read is enough, since only metadata is compared.
        auto twice = ReadFlac(dir.Path(std::string(c.name) + "-again.flac"), false);
        EXPECT_EQ(twice->job->srcID3ChunkData, id3);
        EXPECT_EQ(twice->job->srcVorbisComments, back->srcVorbisComments);
        EXPECT_EQ(twice->job->srcPictureChunkDict->data, picture.data);
    }
}

TEST(FlacWriter, FailuresSetCannotSaveAndLeaveNothingBehind) {
    TempDir dir;
    const auto values = TestSignal(2000, 2, 16);
    // An existing file is never replaced: a file already at the name (or one that appears
    // there while encoding) sends the output to the next free numbered name.
    {
        TestHost host;
        AudioFile job("/in/src.wav", true, true, &host);
        SetFlacDestination(job, 16, 44100, 2, values);
        // The existing file's content is four known bytes, so any overwrite would be visible.
        const std::string target = dir.Write("exists.flac", Bytes{'k', 'e', 'e', 'p'});
        job.CreateDestBufferFLAC(target);
        EXPECT_EQ(job.error, 0u);
        EXPECT_EQ(ReadAll(target), (Bytes{'k', 'e', 'e', 'p'}));
        EXPECT_TRUE(job.destinationRenamed);
        EXPECT_EQ(job.destinationNameTableText(), dir.Path("exists-1.flac"));
        EXPECT_TRUE(host.Logged("<WARNING> A file appeared at " + target));
        EXPECT_EQ(OtherFiles(dir.Path(""), {"exists.flac"}), std::vector<std::string>{"exists-1.flac"});
        // Removing the renamed output lets each later case expect exists.flac as the folder's only
        // file.
        std::filesystem::remove(dir.Path("exists-1.flac"));
    }
    struct Case {
        const char* name;
        std::string path;
        uint32_t bits, channels;
        double rate;
        std::string line;
    };
    // The cases are a folder that does not exist, where the message carries the operating system's
    // error text; nine channels, beyond FLAC's limit of eight; zero bits; and a zero rate. The
    // last three are refused when the encoder starts.
    const Case cases[] = {
        {"missingFolder", dir.Path("no/such/folder/x.flac"), 16, 2, 44100,
         "<ERROR> Cannot write " + dir.Path("no/such/folder/x.flac") + ": No such file or directory"},
        {"nineChannels", dir.Path("nine.flac"), 16, 9, 44100, "<ERROR> FLAC encoder initialisation: "},
        {"zeroBits", dir.Path("zero.flac"), 0, 2, 44100, "<ERROR> FLAC encoder initialisation: "},
        {"zeroRate", dir.Path("rate.flac"), 16, 2, 0, "<ERROR> FLAC encoder initialisation: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        AudioFile job("/in/src.wav", true, true, &host);
        // The signal is always built at 16 bits. This way the zero-bits case never reaches
        // TestSignal's shift by bits - 1.
        SetFlacDestination(job, c.bits, c.rate, c.channels, TestSignal(900, c.channels, 16));
        job.CreateDestBufferFLAC(c.path);
        EXPECT_EQ(job.error, error_bit::kCannotSave);
        EXPECT_TRUE(host.Logged(c.line)) << c.line;
        // Nothing is left at the target, and no temporary file is left beside exists.flac.
        EXPECT_FALSE(std::filesystem::exists(c.path));
        EXPECT_TRUE(OtherFiles(dir.Path(""), {"exists.flac"}).empty());
    }
    // A destination buffer that does not hold dstFrames frames is an internal error, not a file.
    TestHost host;
    AudioFile job("/in/src.wav", true, true, &host);
    SetFlacDestination(job, 16, 44100, 2, values);
    // Two thousand stereo frames of 4-byte containers make 16000 bytes. Claiming 2001 frames asks
    // for 16008 bytes, which must be refused before any file is created.
    job.dstFrames += 1;
    job.CreateDestBufferFLAC(dir.Path("short.flac"));
    EXPECT_EQ(job.error, error_bit::kUnknown);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("short.flac")));
}

// ---- Reader ------------------------------------------------------------------------------

TEST(FlacReader, FlacToolSourcesWithTagsAndPicture) {
    if (!HaveFlacTools()) GTEST_SKIP() << "flac tools missing";
    TempDir dir;
    // The picture files are written first because the --picture and --import-picture-from specs
    // name them as paths. Each spec has the form type|MIME|description|WxHxD/colours|file.
    const std::string pic = dir.Write("cover.bin", Noise(200, 2));
    const std::string pic2 = dir.Write("back.bin", Noise(50, 3));
    struct Case {
        uint32_t bits;
        int rate;
    };
    for (const auto& c : {Case{16, 44100}, Case{24, 96000}, Case{24, 192000}, Case{16, 88200}}) {
        SCOPED_TRACE(testing::Message() << c.bits << " " << c.rate);
        const std::string wav = dir.Path("src.wav"), flac = dir.Path("src.flac");
        std::filesystem::remove(flac);
        // sox writes 0.3 seconds of white noise plus a 1000 Hz sine at the case's rate and width.
        // This gives a source whose length follows from the rate alone.
        ASSERT_EQ(std::system(("sox -V1 -n -r " + std::to_string(c.rate) + " -c 2 -b " + std::to_string(c.bits) + " " +
                               Quote(wav) + " synth 0.3 whitenoise sine 1000 gain -2")
                                  .c_str()),
                  0);
        // The tags include an '=' inside a value and a non-ASCII UTF-8 value. Both must reach
        // srcVorbisComments byte for byte.
        ASSERT_EQ(std::system(("flac -s -f --tag=TITLE=a=b --tag=ARTIST=Somebody --tag=COMMENT=\"\xc3\xa9t\xc3\xa9\" "
                               "--picture=\"3|image/png|front|16x16x24/0|" +
                               pic + "\" -o " + Quote(flac) + " " + Quote(wav) + " 2>/dev/null")
                                  .c_str()),
                  0);
        // A second picture is reported and the first is kept.
        ASSERT_EQ(std::system(("metaflac --import-picture-from=\"4|image/jpeg|back|8x8x24/0|" + pic2 + "\" " + Quote(flac))
                                  .c_str()),
                  0);

        // This is the FLAC from flac with the second picture that metaflac appended, read with
        // both passes.
        auto r = ReadFlac(flac);
        AudioFile& job = *r->job;
        ASSERT_EQ(job.error, 0u);
        EXPECT_EQ(job.srcSampleBits, c.bits);
        EXPECT_EQ(job.srcFrameRate, double(c.rate));
        // 0.3 s gives rate × 3 / 10 frames: 13230 at 44100 Hz, 28800 at 96000 Hz, 57600 at 192000
        // Hz and 26460 at 88200 Hz.
        EXPECT_EQ(job.srcFrames, static_cast<uint32_t>(c.rate * 3 / 10));
        // The flac tool adds a channel-mask comment for extensible WAV sources.
        ASSERT_GE(job.srcVorbisComments.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(job.srcVorbisComments.begin(), job.srcVorbisComments.begin() + 3),
                  (std::vector<std::string>{"TITLE=a=b", "ARTIST=Somebody", "COMMENT=\xc3\xa9t\xc3\xa9"}));
        ASSERT_TRUE(job.srcPictureChunkDict.has_value());
        EXPECT_EQ(job.srcPictureChunkDict->type, 3u);
        EXPECT_EQ(job.srcPictureChunkDict->mimeType, "image/png");
        EXPECT_EQ(job.srcPictureChunkDict->description, "front");
        EXPECT_EQ(job.srcPictureChunkDict->width, 16u);
        EXPECT_EQ(job.srcPictureChunkDict->data, Noise(200, 2));
        // The second picture is logged as an error, yet the job's error stays 0 and the first
        // picture is kept.
        EXPECT_TRUE(r->host.Logged("<ERROR> Only one FLAC picture is supported'"));
        EXPECT_TRUE(r->host.Logged("<Info>  Vorbis comment metadata is present"));
        EXPECT_TRUE(r->host.Logged("<Info>  Picture metadata is present"));
        // Our decoded bytes must equal the flac tool's raw output for the same file.
        EXPECT_EQ(job.srcAudioData, DecodeWithFlacTool(flac, dir.Path("src.raw")));
    }
}

TEST(FlacReader, DuplicateForeignAndShortBlocks) {
    TempDir dir;
    // Our writer's output is the base. It already holds an empty Vorbis comment block, so every
    // added block in the cases follows it.
    const RawFlac base = ParseFlac(ReadAll(WriteTestFlac(dir, "base.flac", 16, 3000)));
    const Bytes ixmlBody = {'<', 'x', '/', '>'};
    struct Case {
        const char* name;
        std::vector<RawBlock> blocks;
        std::vector<const char*> lines;
        std::vector<std::string> comments;
    };
    // The first case's leading block has an empty comment, which is skipped, so the kept list is
    // A=1 and B=2. A second block that has comments is refused. A block with no comments at all
    // does not count as the first, so the later C=3 is kept. The too-short case has only two of
    // the four size bytes. The "aiff" iXML has a big-endian size of 4.
    const std::vector<Case> cases = {
        {"secondVorbisWithComments",
         {VorbisBlock({"A=1", "", "B=2"}), VorbisBlock({"C=3"})},
         {"<ERROR> There can only be one Vorbis Comment with multiple comments'"},
         {"A=1", "B=2"}},
        {"emptyVorbisFirstIsIgnored", {VorbisBlock({}), VorbisBlock({"C=3"})}, {}, {"C=3"}},
        {"secondId3", {AppBlock("riff", "ID3 ", Bytes(12, 1), true), AppBlock("riff", "ID3 ", Bytes(3, 2), true)},
         {"<ERROR> There can only be one ID3v2 chunk", "<Info>  ID3v2 chunk is present"}, {}},
        {"secondBext", {AppBlock("riff", "bext", Bytes(602, 0), true), AppBlock("riff", "bext", Bytes(602, 0), true)},
         {"<ERROR> There can only be one BEXT chunk"}, {}},
        {"secondIxml", {AppBlock("riff", "iXML", ixmlBody, true), AppBlock("riff", "iXML", ixmlBody, true)},
         {"<ERROR> There can only be one IXML chunk"}, {}},
        {"secondPicture", {PictureRaw(3, "image/png", "a", Bytes(5, 1)), PictureRaw(4, "image/gif", "b", Bytes(5, 2))},
         {"<ERROR> Only one FLAC picture is supported'"}, {}},
        {"foreignApplication", {{2, Bytes{'a', 'b', 'c', 'd', 'S', 'O', 'M', 'E', 1, 2, 3}}},
         {"<Info>  Discarding application chunk: SOME"}, {}},
        {"tooShortForAChunk", {{2, Bytes{'r', 'i', 'f', 'f', 'I', 'D', '3', ' ', 0, 0}}},
         {"<Info>  Discarding application chunk: ID3 "}, {}},
        // An iXML chunk from another tool's block: its size field is big-endian.
        {"bigEndianIxml", {AppBlock("aiff", "iXML", ixmlBody, false)},
         {"<Info>  iXML chunk is present", "<Info>  ckDataSize = 4 (hex) 4 (dec)", "<Info>  metaLength = 4 (hex) 4 (dec)"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawFlac f = base;
        f.blocks.insert(f.blocks.end(), c.blocks.begin(), c.blocks.end());
        // Every case overwrites dup.flac, so no case can see another's blocks.
        auto r = ReadFlac(dir.Write("dup.flac", BuildFlac(f)));
        // Duplicate and foreign blocks are only logged. The job still reads without error and
        // decodes its audio.
        EXPECT_EQ(r->job->error, 0u);
        for (const char* line : c.lines) EXPECT_TRUE(r->host.Logged(line)) << line;
        EXPECT_EQ(r->job->srcVorbisComments, c.comments);
        EXPECT_FALSE(r->job->srcAudioData.empty());
    }

    // The first of each kind is the one kept.
    RawFlac f = base;
    f.blocks.push_back(AppBlock("riff", "ID3 ", Bytes(12, 1), true));
    f.blocks.push_back(AppBlock("riff", "ID3 ", Bytes(3, 2), true));
    f.blocks.push_back(PictureRaw(3, "image/png", "a", Bytes(5, 1)));
    f.blocks.push_back(PictureRaw(4, "image/gif", "b", Bytes(5, 2)));
    f.blocks.push_back(AppBlock("aiff", "iXML", ixmlBody, false));
    auto r = ReadFlac(dir.Write("first.flac", BuildFlac(f)), false);
    EXPECT_EQ(r->job->srcID3ChunkData, ChunkBytes("ID3 ", Bytes(12, 1), true));
    EXPECT_EQ(r->job->srcPictureChunkDict->description, "a");
    // The big-endian iXML is kept with the size field as it was read, not rewritten.
    EXPECT_EQ(r->job->srcIXMLChunkData, ChunkBytes("iXML", ixmlBody, false));
}

// STREAMINFO's sample count: 0 means unknown and is taken from the frames; a wrong count is refused.
// A stream read in pieces that do not end on block boundaries (a converter's 16384 frames from
// an encoder's 4608-frame blocks, or odd pieces) gives the same samples as one read of the whole
// and holds less than a block between reads, not the stream decoded so far.
TEST(FlacReader, PiecesAcrossBlocksHoldLessThanABlock) {
    if (!HaveFlacTools()) GTEST_SKIP() << "flac tools missing";
    TempDir dir;
    const std::string wav = dir.Path("blocks.wav"), flac = dir.Path("blocks.flac");
    // Ten seconds at 44100 Hz gives the 441000 frames of kFrames.
    ASSERT_EQ(std::system(("sox -V1 -n -r 44100 -c 2 -b 16 " + Quote(wav) + " synth 10 whitenoise gain -6").c_str()), 0);
    // A fixed block size of 4608 makes the piece sizes below fall across block boundaries in known
    // ways.
    ASSERT_EQ(std::system(("flac -s -f --blocksize=4608 -o " + Quote(flac) + " " + Quote(wav)).c_str()), 0);
    const std::vector<uint8_t> bytes = ReadAll(flac);
    const MemorySource source(bytes);
    constexpr uint64_t kFrames = 441000;
    std::vector<int32_t> whole(kFrames * 2);
    // The reference read fills all frames in one call. The values are interleaved, two per frame.
    FlacSampleReader once(source, 2, 16);
    ASSERT_EQ(once.read(whole.data(), kFrames), kFrames);
    // 16384 frames is 3 × 4608 + 2560, so each read ends 2560 frames into a block. 1000 is less
    // than a block. 4609 ends one frame further into the next block each time.
    for (const uint64_t piece : {uint64_t{16384}, uint64_t{1000}, uint64_t{4609}}) {
        SCOPED_TRACE(piece);
        FlacSampleReader reader(source, 2, 16);
        std::vector<int32_t> got(kFrames * 2);
        uint64_t done = 0, mostHeld = 0;
        while (done < kFrames) {
            // The last read asks only for what remains, so done can never pass kFrames.
            const uint64_t n = reader.read(got.data() + done * 2, std::min(piece, kFrames - done));
            ASSERT_GT(n, 0u);
            done += n;
            // The most frames held back between reads, across the whole stream. Staying under one
            // block shows that the reader keeps only the rest of the current block.
            mostHeld = std::max(mostHeld, reader.heldFrames());
        }
        EXPECT_LT(mostHeld, 4608u);
        EXPECT_EQ(got, whole);
        std::string failure;
        // finish checks that the expected count was decoded and reports any failure as text.
        EXPECT_TRUE(reader.finish(kFrames, failure)) << failure;
    }
}

TEST(FlacReader, StreamInfoSampleCount) {
    TempDir dir;
    std::vector<int32_t> values;
    const RawFlac base = ParseFlac(ReadAll(WriteTestFlac(dir, "base.flac", 24, 10000, &values)));
    auto withTotal = [&](uint64_t total) {
        RawFlac f = base;
        // STREAMINFO is always the first block. Its 36-bit total-samples field starts in the low
        // nibble of byte 13, where the high nibble ends the bits-per-sample field, and continues
        // through bytes 14 to 17, big-endian.
        Bytes& si = f.blocks.at(0).data;
        // The 0xF0 mask keeps the bits-per-sample nibble. For 1 << 33, the low nibble becomes 2
        // and bytes 14 to 17 are all zero; for 10000 (0x2710), the nibble is 0 and the bytes are
        // 00 00 27 10.
        si[13] = uint8_t((si[13] & 0xF0) | ((total >> 32) & 0x0F));
        for (int i = 0; i < 4; ++i) si[14 + i] = uint8_t(total >> (24 - 8 * i));
        return BuildFlac(f);
    };

    // A total of 0 means unknown, so the count must come from the decoded frames.
    auto unknown = ReadFlac(dir.Write("unknown.flac", withTotal(0)));
    EXPECT_EQ(unknown->job->error, 0u);
    EXPECT_EQ(unknown->job->srcFrames, 10000u);
    // 0x2710 is 10000.
    EXPECT_TRUE(unknown->host.Logged("<Info>  Sample frames = 2710 (hex) 10000 (dec)"));
    EXPECT_EQ(unknown->job->srcAudioData, LittleEndian(values, 3));

    // Header only, the count is known without keeping the samples.
    TestHost host;
    auto headerOnly = MakeJob(dir.Path("unknown.flac"), host);
    headerOnly->AnalyseFLAC(true);
    EXPECT_EQ(headerOnly->error, 0u);
    EXPECT_EQ(headerOnly->srcFrames, 10000u);
    EXPECT_TRUE(headerOnly->srcAudioData.empty());

    // These are one too many, one too few, and a count that needs the field's top nibble. Each is
    // refused only after decoding, when the real count is known.
    for (uint64_t wrong : {uint64_t{10001}, uint64_t{9999}, uint64_t{1} << 33}) {
        SCOPED_TRACE(wrong);
        TestHost h;
        auto job = MakeJob(dir.Write("wrong.flac", withTotal(wrong)), h);
        // The sample pass runs here without a header pass first.
        job->AnalyseFLAC(false);
        EXPECT_EQ(job->error, error_bit::kInvalidAudioData);
        EXPECT_TRUE(h.Logged("<ERROR> FLAC stream info declares " + std::to_string(wrong) +
                             " sample frames but 10000 were decoded"));
        EXPECT_TRUE(job->srcAudioData.empty());
    }
}

TEST(FlacReader, DamagedStreamsFailCleanly) {
    TempDir dir;
    const Bytes good = ReadAll(WriteTestFlac(dir, "good.flac", 16, 20000));
    const RawFlac raw = ParseFlac(good);
    // Where the audio frames start: the file size minus the frames ParseFlac split off.
    size_t metadataEnd = good.size() - raw.frames.size();

    // Every cut of the file fails the full reading; cuts inside the metadata fail the analysis.
    for (size_t n = 0; n < good.size(); n += (n < metadataEnd + 64 ? 3 : 997)) {
        // Cuts step by 3 bytes through the metadata and the first 64 bytes of audio, then by 997
        // bytes. This keeps the run short while every metadata field is cut through. The first
        // cut, n = 0, is an empty file.
        SCOPED_TRACE(n);
        const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        TestHost host;
        auto job = MakeJob(dir.Write("cut.flac", cut), host);
        job->AnalyseFLAC(true);
        if (n < metadataEnd) {
            EXPECT_EQ(job->error, error_bit::kCannotOpen);
            EXPECT_TRUE(host.Logged("<ERROR> FLAC metadata read failed: "));
        }
        // The error is cleared so that the sample pass runs even when the header pass already
        // failed.
        job->error = 0;
        job->AnalyseFLAC(false);
        EXPECT_NE(job->error, 0u);
        EXPECT_TRUE(job->srcAudioData.empty());
    }

    struct Case {
        const char* name;
        Bytes image;
        bool headerOnly;
        uint32_t error;
        const char* line;
    };
    Bytes badMd5 = good;
    // Eight bytes pass the marker and STREAMINFO's block header. The 16-byte MD5 starts 18 bytes
    // into STREAMINFO, after the block sizes, frame sizes and the rate, channels, width and
    // total-samples fields.
    badMd5[8 + 18 + 3] ^= 0x5A;  // inside STREAMINFO's MD5 signature
    Bytes flipped = good;
    // A single bit flips in the middle of the audio frames.
    flipped[metadataEnd + (good.size() - metadataEnd) / 2] ^= 0x10;
    RawFlac shortProvenance = raw;  // our own provenance block replaced by a short one
    // Every APPLICATION block from our writer is removed. A 20-byte WEXH body takes their place,
    // and the reader rejects it as too short.
    std::erase_if(shortProvenance.blocks, [](const RawBlock& b) { return b.type == 2; });
    shortProvenance.blocks.push_back(AppBlock("riff", "WEXH", Bytes(20, ' '), true));
    // Without an MD5 signature the decoder's own reports and the frame numbers are all that
    // show damage: a lost frame or a flipped byte must not convert with a silent gap.
    Bytes noMd5 = good;
    // Bytes 26 to 41 are the whole MD5 field, all set to zero.
    std::fill(noMd5.begin() + 8 + 18, noMd5.begin() + 8 + 34, uint8_t{0});
    Bytes noMd5Flipped = noMd5;
    noMd5Flipped[metadataEnd + (good.size() - metadataEnd) / 2] ^= 0x10;
    // The frames' starts: this encoder's frame headers all begin with the first frame's four
    // bytes (sync, block size and sample rate, channels and sample size).
    std::vector<size_t> frameStarts;
    // Frame starts are found by matching the first frame's first four bytes, scanning from the
    // start of the audio.
    for (size_t p = metadataEnd; p + 4 <= noMd5.size(); ++p)
        if (std::equal(noMd5.begin() + static_cast<std::ptrdiff_t>(p), noMd5.begin() + static_cast<std::ptrdiff_t>(p + 4),
                       noMd5.begin() + static_cast<std::ptrdiff_t>(metadataEnd)))
            frameStarts.push_back(p);
    ASSERT_GE(frameStarts.size(), 4u);
    Bytes noMd5FrameLost = noMd5;
    // The second frame is removed completely, so the next frame's number skips one.
    noMd5FrameLost.erase(noMd5FrameLost.begin() + static_cast<std::ptrdiff_t>(frameStarts[1]),
                         noMd5FrameLost.begin() + static_cast<std::ptrdiff_t>(frameStarts[2]));
    {
        TestHost host;
        auto whole = MakeJob(dir.Write("nomd5.flac", noMd5), host);
        whole->AnalyseFLAC(false);
        EXPECT_EQ(whole->error, 0u) << "an unsigned stream that is whole reads";
    }
    // The same two damaged images are read through FlacSampleReader directly. The damage must be
    // reported by finish, not only by AnalyseFLAC.
    for (const auto& [name, image] : {std::pair<const char*, const Bytes*>{"flippedNoMd5", &noMd5Flipped},
                                      {"frameLostNoMd5", &noMd5FrameLost}}) {
        SCOPED_TRACE(name);
        const MemorySource source(*image);
        FlacSampleReader reader(source, 2, 16);
        std::vector<int32_t> got(20000 * 2);
        // The number of frames returned is not checked, since a damaged stream may yield fewer.
        // Only finish's verdict is checked.
        reader.read(got.data(), 20000);
        std::string failure;
        EXPECT_FALSE(reader.finish(20000, failure));
        EXPECT_NE(failure.find("<ERROR> FLAC stream is damaged: "), std::string::npos) << failure;
    }
    // Header-only cases fail during the metadata pass. The others need the samples pass.
    // "flippedByte" checks only the shared "<ERROR> FLAC " prefix, so any FLAC error line matches
    // it.
    const std::vector<Case> cases = {
        {"flippedNoMd5", noMd5Flipped, false, error_bit::kInvalidAudioData, "<ERROR> FLAC stream is damaged: "},
        {"frameLostNoMd5", noMd5FrameLost, false, error_bit::kInvalidAudioData, "<ERROR> FLAC stream is damaged: "},
        {"empty", {}, true, error_bit::kCannotOpen, "<ERROR> FLAC metadata read failed: "},
        {"shortProvenance", BuildFlac(shortProvenance), true, error_bit::kInvalidHeader, "<ERROR> WEXH chunk is too short"},
        {"wav", Riff({Fmt16(), Data(Noise(64))}), true, error_bit::kCannotOpen, "<ERROR> FLAC metadata read failed: "},
        {"md5", badMd5, false, error_bit::kInvalidAudioData, "<ERROR> FLAC MD5 signature does not match the decoded audio"},
        {"flippedByte", flipped, false, error_bit::kInvalidAudioData, "<ERROR> FLAC "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        auto job = MakeJob(dir.Write("bad.flac", c.image), host);
        job->AnalyseFLAC(c.headerOnly);
        EXPECT_EQ(job->error, c.error);
        EXPECT_TRUE(host.Logged(c.line)) << c.line;
        // A failed read keeps no partial samples.
        EXPECT_TRUE(job->srcAudioData.empty());
    }

    TestHost host;
    AudioFile missing("/nonexistent/folder/none.flac", true, true, &host);
    // A path that cannot be opened fails before any FLAC parsing, and AnalyseFLAC returns false.
    EXPECT_FALSE(missing.AnalyseFLAC(true));
    EXPECT_EQ(missing.error, error_bit::kCannotOpen);
    EXPECT_TRUE(host.Logged("<ERROR> Failed to open /nonexistent/folder/none.flac"));
}

// 8-bit and 32-bit streams: the header is read, the samples are refused.
TEST(FlacReader, UnsupportedSampleSizesAbortDecoding) {
    if (!HaveFlacTools()) GTEST_SKIP() << "flac tools missing";
    TempDir dir;
    for (int bits : {8, 32}) {
        SCOPED_TRACE(bits);
        TestHost encodeHost;
        AudioFile writer("/in/x.wav", true, true, &encodeHost);
        // At 32 bits, full is 2^31, so the forced extremes are INT32_MAX and INT32_MIN.
        SetFlacDestination(writer, bits, 44100, 2, TestSignal(3000, 2, bits));
        const std::string path = dir.Path("b" + std::to_string(bits) + ".flac");
        writer.CreateDestBufferFLAC(path);
        // Our writer accepts these widths; only the reader refuses them.
        ASSERT_EQ(writer.error, 0u);

        TestHost host;
        auto job = MakeJob(path, host);
        job->AnalyseFLAC(true);
        // The header pass succeeds and reports the width. Only decoding the samples is aborted.
        EXPECT_EQ(job->error, 0u);
        EXPECT_EQ(job->srcSampleBits, uint32_t(bits));
        job->AnalyseFLAC(false);
        EXPECT_EQ(job->error, error_bit::kInvalidAudioData);
        EXPECT_TRUE(host.Logged("<ERROR> Metadata read failed: FLAC__STREAM_DECODER_ABORTED"));
        EXPECT_TRUE(job->srcAudioData.empty());
    }
}

}  // namespace
}  // namespace phonarium::test

namespace phonarium::test {
namespace {

// WAV to FLAC to WAV through both stages: the samples, and the bext, iXML and ID3 chunks
// byte for byte (the bext's version and loudness fields are those of the conversion).
TEST(FlacConversion, WavToFlacToWavKeepsChunksByteForByte) {
    TempDir dir;
    // One second at 44100 frames, stored in a source declared as 96000 Hz 24-bit stereo.
    const auto values = TestSignal(44100, 2, 24);
    const Bytes samples = LittleEndian(values, 3);
    // The bext body is 602 fixed bytes with the description at the start, followed by a two-line
    // coding history.
    Bytes bextBody(602, 0);
    const std::string description = "Needle drop, side A";
    std::copy(description.begin(), description.end(), bextBody.begin());
    const std::string history = "A=ANALOGUE,M=stereo,T=Technics SL-1200\r\nA=PCM,F=96000,W=24\r\n";
    bextBody.insert(bextBody.end(), history.begin(), history.end());
    const Bytes bext = Chunk("bext", bextBody, {}, false);
    const std::string xml = "<BWFXML><PROJECT>Tape 7</PROJECT></BWFXML>";
    const Bytes ixml = Chunk("iXML", Bytes(xml.begin(), xml.end()), {}, false);
    const Bytes id3 = Chunk("ID3 ", Noise(37, 8), {}, false);  // odd length
    const std::string source = dir.Write("song.wav", Riff({Fmt16(2, 96000, 24), Data(samples), Chunk("bext", bextBody),
                                                           Chunk("iXML", Bytes(xml.begin(), xml.end())),
                                                           Chunk("ID3 ", Noise(37, 8))}));

    // Each conversion runs analysis and then processing through the thread entry points, which
    // take these locks.
    std::mutex analysisLock, processingLock;
    auto convert = [&](const std::string& path, int32_t type, TestHost& host) {
        auto job = MakeJob(path, host);
        JobSettings s;
        s.hiResType = 2;
        s.ditherType = 2;
        // The output is placed next to the source with "-c" appended to its name, so the FLAC
        // lands at song-c.flac.
        s.destinationPathFollows = true;
        s.destinationFileSuffix = "-c";
        s.outputFormatType = type;
        s.calculateDstR128 = true;
        s.dstBwfMetadata = true;
        job->AnalyseFileThread(analysisLock, s);
        EXPECT_EQ(job->error, 0u) << job->stateTableText();
        // Processing runs only after a clean analysis. A failed analysis is still reported by the
        // state check that follows.
        if (job->error == 0) job->ProcessFileThread(processingLock, s);
        EXPECT_EQ(job->state(), 8) << job->stateTableText();
        return job;
    };

    TestHost host1, host2;
    // First stage: WAV to FLAC, with BWF metadata and loudness calculation enabled.
    auto first = convert(source, file_type::kFLAC, host1);
    const std::string flacPath = first->destinationNameTableText();
    ASSERT_EQ(flacPath, dir.Path("song-c.flac"));
    EXPECT_TRUE(host1.Logged("<Info> FLAC encoding complete"));
    EXPECT_TRUE(OtherFiles(dir.Path(""), {"song.wav", "song-c.flac"}).empty());
    // Second stage: that FLAC back to WAV, with the same settings.
    auto second = convert(flacPath, file_type::kWAV, host2);
    // The FLAC source's analysis reported its carried blocks in the source report.
    const auto& report = *second->srcMetrics;
    // The source report lists the description from the carried bext and the iXML text as lines of
    // its own.
    EXPECT_NE(std::find(report.begin(), report.end(), "[Description]: " + description), report.end());
    EXPECT_NE(std::find(report.begin(), report.end(), xml), report.end());
    EXPECT_EQ(second->warning_1, 1u);  // the provenance chunk of the first conversion, with None

    const Bytes out = ReadAll(second->destinationNameTableText());
    const auto data = FindChunk(out, false, "data");
    const auto outBext = FindChunk(out, false, "bext");
    const auto outIxml = FindChunk(out, false, "iXML");
    const auto outId3 = FindChunk(out, false, "ID3 ");
    ASSERT_TRUE(data && outBext && outIxml && outId3);
    // The data chunk must hold exactly the 24-bit samples of the source.
    EXPECT_EQ(data->Whole(out), Chunk("data", samples));
    EXPECT_EQ(outIxml->Whole(out), ixml);
    EXPECT_EQ(outId3->Whole(out), id3);
    const Bytes finalBext = outBext->Whole(out);
    ASSERT_EQ(finalBext.size(), bext.size());
    // The same version-to-loudness range is excluded as in the writer test; the rest of the bext
    // is unchanged after two conversions.
    EXPECT_TRUE(std::equal(bext.begin(), bext.begin() + 354, finalBext.begin()));
    EXPECT_TRUE(std::equal(bext.begin() + 430, bext.end(), finalBext.begin() + 430));
    // The FLAC's bext (loudness of the same samples) is the WAV's, byte for byte.
    auto flac = ReadFlac(flacPath, false);
    EXPECT_EQ(flac->job->srcBextChunkData, finalBext);
    EXPECT_EQ(flac->job->srcIXMLChunkData, ixml);
    EXPECT_EQ(flac->job->srcID3ChunkData, id3);
}

// A bext chunk that travelled in another tool's APPLICATION block has a big-endian size. The
// outputs rebuild the header in their own byte order: a WAV written from it is read again by
// our reader with every chunk after the bext reachable, and a FLAC carries a little-endian
// size in its "riff" block, as the "riff" id promises.
TEST(FlacMetadata, ForeignBigEndianBextIsWrittenInTheOutputsByteOrder) {
    TempDir dir;
    // The base is our writer's output, to which a foreign bext and an ID3 chunk are appended.
    RawFlac f = ParseFlac(ReadAll(WriteTestFlac(dir, "base.flac", 16, 3000)));
    Bytes bextBody(602, 0);
    const std::string description = "Side A, first groove";
    std::copy(description.begin(), description.end(), bextBody.begin());
    // One history byte makes the body 603 bytes, an odd size.
    bextBody.push_back('H');  // one byte of coding history
    // An "aiff" block gives the chunk a big-endian size field.
    f.blocks.push_back(AppBlock("aiff", "bext", bextBody, false));
    f.blocks.push_back(AppBlock("riff", "ID3 ", Bytes(12, 7), true));
    auto read = ReadFlac(dir.Write("foreign.flac", BuildFlac(f)), false);
    ASSERT_EQ(read->job->error, 0u);
    // The reader keeps the chunk with its big-endian header, exactly as it was read.
    ASSERT_EQ(read->job->srcBextChunkData, ChunkBytes("bext", bextBody, false));

    AudioFile& job = *read->job;
    job.calculateDstR128 = job.dstBwfMetadata = true;
    job.dstLoudnessValue = -23.5;
    // SetDestination is called with random bytes as audio; only the chunk headers matter to this
    // check.
    SetDestination(job, file_type::kWAV, 16, 44100, Noise(400));
    std::vector<uint8_t> wav;
    job.CreateDestBufferWAV(wav);
    const auto bext = FindChunk(wav, false, "bext");
    ASSERT_TRUE(bext);
    // The WAV writer rebuilds the size field little-endian: 603.
    EXPECT_EQ(GetLe32(wav, bext->offset + 4), 603u);

    TestHost host;
    AudioFile again("again.wav", true, true, &host);
    EXPECT_TRUE(again.AnalyseWAV(MemorySource(wav), true));
    EXPECT_EQ(again.error, 0u);
    // 8 bytes of header plus 603 of body gives 611.
    ASSERT_EQ(again.srcBextChunkData.size(), 611u);
    // The description is the body's first 20 bytes, starting after the 8-byte header.
    EXPECT_EQ(std::string(again.srcBextChunkData.begin() + 8, again.srcBextChunkData.begin() + 8 + 20), description);
    EXPECT_EQ(again.srcBextChunkData.back(), 'H');
    // The ID3 chunk after the bext is found only if the bext's size was written right, including
    // the pad byte after its odd length.
    EXPECT_EQ(again.srcID3ChunkData, ChunkBytes("ID3 ", Bytes(12, 7), true));

    SetFlacDestination(job, 16, 44100, 2, TestSignal(500, 2, 16));
    job.CreateDestBufferFLAC(dir.Path("out.flac"));
    ASSERT_EQ(job.error, 0u);
    bool found = false;
    for (const auto& b : ParseFlac(ReadAll(dir.Path("out.flac"))).blocks) {
        // The loop checks only APPLICATION blocks whose chunk id, in bytes 4 to 7, is "bext".
        if (b.type != 2 || Bytes(b.data.begin() + 4, b.data.begin() + 8) != Bytes{'b', 'e', 'x', 't'}) continue;
        found = true;
        EXPECT_EQ(Bytes(b.data.begin(), b.data.begin() + 4), (Bytes{'r', 'i', 'f', 'f'}));
        // The size follows the id and chunk id, at offset 8, now little-endian.
        EXPECT_EQ(GetLe32(b.data, 8), 603u);
    }
    EXPECT_TRUE(found);
}

// A Vorbis comment block whose comments are all empty is present though its list is empty:
// the report still has its section and the FLAC writer still writes the block and its
// padding. A block without any comment, and no block at all, are absent.
TEST(FlacMetadata, PresentButEmptyVorbisCommentsAreKeptApartFromAbsentOnes) {
    TempDir dir;
    const RawFlac base = ParseFlac(ReadAll(WriteTestFlac(dir, "base.flac", 16, 3000)));
    // A block with only empty comments counts as present. A block with zero comments and a file
    // with no block both count as absent. In all three cases the kept list is empty.
    const struct {
        const char* name;
        std::vector<RawBlock> blocks;
        bool present;
    } cases[] = {
        {"onlyEmptyComments", {VorbisBlock({"", ""})}, true},
        {"noCommentAtAll", {VorbisBlock({})}, false},
        {"noBlock", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawFlac f = base;
        // Our writer already wrote a comment block without comments; replace it.
        std::erase_if(f.blocks, [](const RawBlock& b) { return b.type == 4; });
        f.blocks.insert(f.blocks.end(), c.blocks.begin(), c.blocks.end());
        auto read = ReadFlac(dir.Write(std::string(c.name) + ".flac", BuildFlac(f)), false);
        AudioFile& job = *read->job;
        ASSERT_EQ(job.error, 0u);
        EXPECT_TRUE(job.srcVorbisComments.empty());
        EXPECT_EQ(job.hasVorbisComments(), c.present);

        // An empty report is created first, so the Vorbis analysis appends to it.
        job.srcMetrics.emplace();
        job.AnalyseAudioMetricsVorbis(kMetricSource);
        // A present block adds only its section header, since there are no comment lines to add.
        // An absent one adds nothing.
        EXPECT_EQ(*job.srcMetrics, c.present ? std::vector<std::string>{"---- FLAC Vorbis Comments ----"}
                                            : std::vector<std::string>{});

        SetFlacDestination(job, 16, 44100, 2, TestSignal(500, 2, 16));
        const std::string out = dir.Path(std::string(c.name) + "-out.flac");
        job.CreateDestBufferFLAC(out);
        ASSERT_EQ(job.error, 0u);
        const auto blocks = ParseFlac(ReadAll(out)).blocks;
        bool paddedComments = false;
        // Present comments are written as a VORBIS_COMMENT block followed at once by 8192 bytes of
        // padding. An absent block must not produce that pair.
        for (size_t i = 0; i + 1 < blocks.size(); ++i)
            if (blocks[i].type == 4 && blocks[i + 1].type == 1 && blocks[i + 1].data.size() == 8192) paddedComments = true;
        EXPECT_EQ(paddedComments, c.present);
    }
}

}  // namespace
}  // namespace phonarium::test
