// Provenance, bext, iXML and ID3 chunks: chunk versions, the prior-conversion bits, the bext
// loudness fields, and the carried chunks byte for byte from a WAV source to WAV and AIFF.
#include <gtest/gtest.h>

#include <cmath>

#include "WavFixture.h"
#include "engine/formats/Chunks.h"

namespace phonarium::test {
namespace {

// The cases put the boundary at 2.0.14: anything below gives version 1, and that release or later
// gives 2. A capital V, suffixes such as -beta or rc1, dashes or spaces as separators, and
// trailing spaces are all accepted, while an empty string falls back to 1.
TEST(ProvenanceChunk, VersionStringGivesChunkVersion) {
    const std::pair<const char*, int> cases[] = {
        {"v2.0.13", 1}, {"v2.0.14", 2}, {"v2.1", 2},       {"v3", 2},          {"v1.9.99", 1},
        {"V2.0.14", 2}, {"v2.0", 1},    {"v2.0.14-beta", 2}, {"2-0-15", 2},    {"", 1},
        {"v2.0.9", 1},  {"v10.0.0", 2}, {"v2.1.0        ", 2}, {"v 2 0 14", 2}, {"v2.0.14rc1", 2},
    };
    TestHost host;
    AudioFile job("/in/a.wav", true, true, &host);
    for (const auto& [text, version] : cases) EXPECT_EQ(job.GetMetadataChunkVersion(text), version) << text;
    // The running application's own version must always produce version 2.
    EXPECT_EQ(job.GetMetadataChunkVersion("v" + host.ApplicationVersion()), 2);
}

// Each row feeds a pair of stored filter types and a chunk version, then checks the two warning
// words, the error bits and the host's question.
TEST(ProvenanceChunk, MetadataWarningBitsNamesAndErrors) {
    struct Case {
        uint64_t t1, t2;
        int version;
        uint64_t w1, w2;
        uint32_t error;
        const char* names;  // warning text, nullptr when none
    };
    // Whenever either warning word comes out 0, the error is 32. That covers an unknown first type
    // (0, bit 63, or two types OR-ed together) and a second type that version 1 does not know (3,
    // or kRazezi).
    const Case cases[] = {
        {filter::kWexholden, filter::kRazezi, 2, 1ull << 1, 1ull << 48, 0, "WEXHOLDEN + Razezi"},
        {filter::kNone, filter::kRazezi, 2, 1, 1ull << 48, 0, nullptr},
        {filter::kDavuRivuv, filter::kNone, 2, 1ull << 4, 1, 0, "Davu Rivuv"},
        {filter::kUnlimiting, filter::kRumbleFilter, 2, 1ull << 53, 1ull << 42, 0, "Unlimiting + Orvalis Rumble Filter"},
        {filter::kWexholden, 1, 1, 1ull << 1, 1, 0, "WEXHOLDEN"},
        {filter::kWexholden, 4, 1, 1ull << 1, 1ull << 48, 0, "WEXHOLDEN"},
        {filter::kWexholden, 8, 1, 1ull << 1, 1ull << 48, 0, "WEXHOLDEN"},
        {filter::kWexholden, 3, 1, 1ull << 1, 0, 32, "WEXHOLDEN"},
        {filter::kWexholden, filter::kRazezi, 1, 1ull << 1, 0, 32, "WEXHOLDEN"},
        {0, filter::kNone, 2, 0, 1, 32, nullptr},
        {1ull << 63, filter::kNone, 2, 0, 1, 32, nullptr},
        {filter::kWexholden | filter::kRazezi, filter::kNone, 2, 0, 1, 32, nullptr},
    };
    for (const auto& c : cases) {
        // Printing the inputs in hex shows which row failed, since the rows differ only by bit
        // patterns.
        SCOPED_TRACE(testing::Message() << std::hex << c.t1 << " " << c.t2 << " v" << c.version);
        TestHost host;
        AudioFile job("/in/a.wav", true, true, &host);
        // Set so that a recognised prior conversion is logged and asked about.
        job.warnPreprocess = true;
        job.MetadataWarning(c.t1, c.t2, true, c.version);
        EXPECT_EQ(job.warning_1, c.w1);
        EXPECT_EQ(job.warning_2, c.w2);
        EXPECT_EQ(job.error, c.error);
        if (c.names) {
            // The names are the same text that is appended to the log line and passed to the
            // host's question.
            EXPECT_TRUE(host.Logged(std::string("<WARNING> This file has already been processed with ") + c.names));
            ASSERT_EQ(host.alreadyProcessedQuestions.size(), 1u);
            EXPECT_EQ(host.alreadyProcessedQuestions[0], c.names);
        } else {
            EXPECT_TRUE(host.alreadyProcessedQuestions.empty());
        }
        // This error line appears only when the first type is rejected. A rejected second type
        // sets error 32 without it.
        EXPECT_EQ(host.Logged("<ERROR> Unexpected metadata filter index"), c.w1 == 0);
    }
}

// Epoch 0 is rendered in the machine's local zone, so only the layout is checked, not the digits:
// 10 date characters, a space, 8 time characters, a space, then a signed four-digit offset, for 25
// in all.
TEST(ProvenanceChunk, TimeTextIsPosixLocalTime) {
    const std::string text = ProvenanceTimeText(0);
    ASSERT_EQ(text.size(), 25u) << text;
    EXPECT_EQ(text.find('T'), std::string::npos);
    EXPECT_EQ(text[10], ' ');
    EXPECT_EQ(text[19], ' ');
    EXPECT_TRUE(text[20] == '+' || text[20] == '-');
}

// Values are scaled by 100 and rounded half away from zero: 0.125 gives 12.5, stored as 13.
// Results are clamped to the int16 range, so infinities saturate.
TEST(BextChunk, LoudnessFieldRoundsAndClamps) {
    const std::pair<double, int> cases[] = {
        {-23.456, -2346}, {5.004, 500},   {0.125, 13},      {-0.125, -13},   {-1.0, -100},
        {327.67, 32767},  {400.0, 32767}, {-327.68, -32768}, {-500.0, -32768}, {-HUGE_VAL, -32768},
        {HUGE_VAL, 32767}, {0.0, 0},
    };
    for (const auto& [value, stored] : cases) EXPECT_EQ(BextLoudnessField(value), stored) << value;
    // NaN is stored as 0x7FFF rather than clamped.
    EXPECT_EQ(BextLoudnessField(std::nan("")), 0x7FFF);
}

// Reads the little-endian 16-bit field at a byte offset as signed, so negative loudness values
// compare directly.
int16_t Field(const Bytes& b, size_t at) { return static_cast<int16_t>(GetLe16(b, at)); }

// A request of 610 bytes gives an 8-byte header plus a 602-byte body, hence the size bytes 0x5A
// 0x02. Version 2 sits at offset 354, which is body offset 346.
TEST(BextChunk, FreshChunkLayout) {
    TestHost host;
    AudioFile job("/in/a.wav", true, true, &host);
    job.dstEndianessValues = kLittleEndian;
    job.dstLoudnessValue = -23.456;
    job.dstLoudnessRange = 5.004;
    job.dstMaxTruePeakLevel = -1.0;
    job.dstMaxMomentaryLoudness = -HUGE_VAL;  // a silent track
    job.dstMaxShortTermLoudness = -20.0;
    Bytes chunk;
    job.CreateBextChunk(chunk, 610);
    ASSERT_EQ(chunk.size(), 610u);
    EXPECT_EQ(Bytes(chunk.begin(), chunk.begin() + 8), (Bytes{'b', 'e', 'x', 't', 0x5A, 0x02, 0, 0}));
    for (size_t i = 8; i < 354; ++i) ASSERT_EQ(chunk[i], 0) << i;
    EXPECT_EQ(Field(chunk, 354), 2);
    for (size_t i = 356; i < 420; ++i) ASSERT_EQ(chunk[i], 0) << i;
    // The five loudness fields follow from offset 420 in the order set above; -HUGE_VAL is clamped
    // to -32768.
    EXPECT_EQ(Field(chunk, 420), -2346);
    EXPECT_EQ(Field(chunk, 422), 500);
    EXPECT_EQ(Field(chunk, 424), -100);
    EXPECT_EQ(Field(chunk, 426), -32768);
    EXPECT_EQ(Field(chunk, 428), -2000);
    for (size_t i = 430; i < 610; ++i) ASSERT_EQ(chunk[i], 0) << i;

    Bytes none;
    // A requested size of 0 produces nothing. So does a big-endian destination, which also sets
    // kUnknown and logs the error.
    job.CreateBextChunk(none, 0);
    EXPECT_TRUE(none.empty());
    job.dstEndianessValues = kBigEndian;
    job.CreateBextChunk(none, 610);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(job.error, error_bit::kUnknown);
    EXPECT_TRUE(host.Logged("<ERROR> Unexpected destination values endianess in -[AudioFile CreateBextChunk::]"));
}

// A 100-byte source body ends before the version and loudness offsets, so the copy must come back
// unchanged rather than being patched or read past its end.
TEST(BextChunk, ShortSourceIsNeverReadPastItsEnd) {
    TestHost host;
    AudioFile job("/in/a.wav", true, true, &host);
    job.dstEndianessValues = kLittleEndian;
    job.srcBextChunkData = Chunk("bext", Noise(100), {}, false);
    Bytes chunk;
    job.CreateBextChunk(chunk, static_cast<uint32_t>(job.srcBextChunkData.size()));
    EXPECT_EQ(chunk, job.srcBextChunkData);
}

// A WAV source with every carried chunk, analysed, then written as WAV or AIFF-C.
struct RoundTrip {
    TempDir dir;
    TestHost host;
    Bytes bextBody = [] {
        Bytes b = Noise(602 + 37, 11);  // coding history of 37 bytes: odd total
        b[346] = 1;                      // version field of the source: overwritten with 2
        return b;
    }();
    Bytes ixmlBody = Noise(51, 12);
    Bytes id3Body = Noise(24, 13);
    // 2 channels of 16 bits take 4 bytes per frame, so this is 100 frames.
    Bytes samples = Noise(4 * 100, 14);
    std::unique_ptr<AudioFile> job;

    RoundTrip() {
        const std::string path =
            dir.Write("src.wav", Riff({Fmt16(2, 44100, 16), Chunk("bext", bextBody), Chunk("iXML", ixmlBody), Data(samples),
                                       Chunk("ID3 ", id3Body)}));
        job = MakeJob(path, host);
        EXPECT_TRUE(job->AnalyseWAV(true));
        EXPECT_EQ(job->error, 0u);
        // These values come back as the bext fields -1650, 725, -50, -1000 and -1200.
        job->calculateDstR128 = true;
        job->dstBwfMetadata = true;
        job->dstLoudnessValue = -16.5;
        job->dstLoudnessRange = 7.25;
        job->dstMaxTruePeakLevel = -0.5;
        job->dstMaxMomentaryLoudness = -10.0;
        job->dstMaxShortTermLoudness = -12.0;
        // The filter types are written into the output's provenance and must surface as warnings
        // when it is read back.
        job->filterType_1 = filter::kWexholden;
        job->filterType_2 = filter::kRazezi;
    }
};

TEST(CarriedChunks, WavToWavByteForByte) {
    RoundTrip t;
    SetDestination(*t.job, file_type::kWAV, 16, 44100, t.samples);
    Bytes image;
    t.job->CreateDestBufferWAV(image);
    ASSERT_EQ(t.job->error, 0u);

    auto ixml = FindChunk(image, false, "iXML");
    auto id3 = FindChunk(image, false, "ID3 ");
    auto bext = FindChunk(image, false, "bext");
    ASSERT_TRUE(ixml && id3 && bext);
    EXPECT_EQ(ixml->Whole(image), Chunk("iXML", t.ixmlBody, {}, false));
    EXPECT_EQ(id3->Whole(image), Chunk("ID3 ", t.id3Body, {}, false));
    Bytes expectedBext = Chunk("bext", t.bextBody, {}, false);
    const Bytes out = bext->Whole(image);
    ASSERT_EQ(out.size(), expectedBext.size());
    EXPECT_EQ(Field(out, 354), 2);
    EXPECT_EQ(Field(out, 420), -1650);
    EXPECT_EQ(Field(out, 422), 725);
    EXPECT_EQ(Field(out, 424), -50);
    EXPECT_EQ(Field(out, 426), -1000);
    EXPECT_EQ(Field(out, 428), -1200);
    // Apart from the version and the five loudness fields, every byte, coding history included,
    // must equal the source chunk.
    for (size_t i = 0; i < out.size(); ++i) {
        if (i == 354 || i == 355 || (i >= 420 && i < 430)) continue;
        ASSERT_EQ(out[i], expectedBext[i]) << i;
    }
    // The RIFF size excludes its own 8-byte header.
    EXPECT_EQ(GetLe32(image, 4) + 8u, image.size());

    // Our own output read back: the same chunks, the samples, and the provenance of the conversion.
    TempDir dir;
    TestHost host;
    auto back = MakeJob(dir.Write("out.wav", image), host);
    back->warnPreprocess = true;
    ASSERT_TRUE(back->AnalyseWAV(true));
    EXPECT_EQ(back->error, 0u);
    EXPECT_EQ(back->srcBextChunkData, out);
    EXPECT_EQ(back->srcIXMLChunkData, t.job->srcIXMLChunkData);
    EXPECT_EQ(back->srcID3ChunkData, t.job->srcID3ChunkData);
    EXPECT_EQ(back->srcFrames, 100u);
    // These bits and the question match the first row of the MetadataWarning table, so the written
    // provenance names both filters.
    EXPECT_EQ(back->warning_1, 1ull << 1);
    EXPECT_EQ(back->warning_2, 1ull << 48);
    ASSERT_EQ(host.alreadyProcessedQuestions.size(), 1u);
    EXPECT_EQ(host.alreadyProcessedQuestions[0], "WEXHOLDEN + Razezi");
    EXPECT_EQ(back->warning, warning_bit::kOddChunk);  // the padded odd bext and iXML chunks
}

TEST(CarriedChunks, WavToAiffKeepsId3BodyWithBigEndianSize) {
    // A fresh RoundTrip is built for each type, because writing changes the job.
    for (int32_t type : {file_type::kAIFF, file_type::kAIFC}) {
        RoundTrip t;
        SetDestination(*t.job, type, 16, 44100, t.samples);
        Bytes image;
        t.job->CreateDestBufferAIFC(image);
        ASSERT_EQ(t.job->error, 0u);
        auto id3 = FindChunk(image, true, "ID3 ");
        ASSERT_TRUE(id3);
        const Bytes out = id3->Whole(image);
        // The ID3 size is written big-endian for AIFF: 24 becomes 0, 0, 0, 24.
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{'I', 'D', '3', ' ', 0, 0, 0, 24}));
        EXPECT_EQ(Bytes(out.begin() + 8, out.end()), t.id3Body);
        // The bext and iXML chunks are not carried into AIFF output.
        EXPECT_FALSE(FindChunk(image, true, "bext"));
        EXPECT_FALSE(FindChunk(image, true, "iXML"));
    }
}

}  // namespace
}  // namespace phonarium::test
