// The bext, iXML and Vorbis comment sections of the source report: field decoding and
// rendering, the length checks that refuse a source, and a WAV written with bext by our
// writer showing its conversion's loudness when analysed again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/formats/FileWrite.h"
#include "engine/job/AudioFile.h"
#include "support/TestHost.h"

namespace phonarium::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// Copies the text with no terminating zero, so a field shorter than its slot keeps the zeros
// already in the buffer after it; the caller must leave room for the text.
void Put(Bytes& b, size_t at, const std::string& text) { std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at)); }
// Byte i holds bits 8*i and up; in big-endian order it goes to the mirrored position. For example,
// v=2 with two bytes gives {02,00} little-endian and {00,02} big-endian.
void PutNumber(Bytes& b, size_t at, uint64_t v, int bytes, bool bigEndian) {
    for (int i = 0; i < bytes; ++i) b[at + (bigEndian ? bytes - 1 - i : i)] = uint8_t(v >> (8 * i));
}

// A stored bext block (header included) of `bodyBytes` body bytes, with every field set.
Bytes BextBlock(size_t bodyBytes, bool bigEndian = false, const std::string& history = "") {
    // Built at full size, then cut to the length asked for.
    Bytes b(std::max<size_t>(8 + bodyBytes, 610), 0);
    // The size field counts only the body, after the 8-byte id and size header.
    Put(b, 0, "bext");
    PutNumber(b, 4, bodyBytes, 4, bigEndian);
    // Body offsets follow the standard bext layout: description 256 bytes, originator 32,
    // reference 32, date 10, time 8, time reference 8, version 2, UMID 64, five loudness words,
    // 180 reserved bytes left zero, then coding history at 610.
    Put(b, 8, "Side A, take 2");
    Put(b, 264, "Phonarium");
    Put(b, 296, "REF-0001");
    Put(b, 328, "2026-12-05");
    Put(b, 338, "08:31:09");
    // The value 4294967298 needs the high 32 bits, so the report only matches if all 8 bytes are
    // read as one number.
    PutNumber(b, 346, 0x1'0000'0002ull, 8, bigEndian);
    PutNumber(b, 354, 2, 2, bigEndian);
    for (int i = 0; i < 64; ++i) b[356 + i] = uint8_t(i * 4);
    // Stored as the two's-complement 16-bit pattern; the report must read it back as signed to
    // show -2346.
    PutNumber(b, 420, uint16_t(-2346), 2, bigEndian);
    PutNumber(b, 422, 500, 2, bigEndian);
    PutNumber(b, 424, uint16_t(-100), 2, bigEndian);
    PutNumber(b, 426, uint16_t(-1500), 2, bigEndian);
    PutNumber(b, 428, uint16_t(-1800), 2, bigEndian);
    // The buffer is max(8+body, 610) bytes, so history is written only when body is at least 602
    // plus its length. Otherwise the block stays all-zero past 610.
    if (!history.empty() && b.size() >= 610 + history.size()) Put(b, 610, history);
    // Truncation to the requested length happens last, so a body of 0 leaves just the header.
    b.resize(8 + bodyBytes);
    return b;
}

// Mirrors the UMID bytes i*4 written at offset 356, as two lowercase hex digits per byte, giving
// 128 characters.
std::string UmidHex() {
    std::string s;
    char buf[3];
    for (int i = 0; i < 64; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", i * 4);
        s += buf;
    }
    return s;
}

// The expected report is one heading plus fourteen fields. TimeReference names 96000 Hz because
// Job sets that source rate.
Lines BextReport(const std::string& history) {
    return {"---- Broadcast Wave Information (bext chunk) ----",
            "[Description]: Side A, take 2",
            "[Originator]: Phonarium",
            "[OriginatorReference]: REF-0001",
            "[OriginationDate]: 2026-12-05",
            "[OriginationTime]: 08:31:09",
            "[TimeReference]: 4294967298 (samples @ 96000Hz)",
            "[Version]: 2",
            "[SMPTE_UMID]: " + UmidHex(),
            "[LoudnessValue]: -2346 (LUFS x 100)",
            "[LoudnessRange]: 500 (LU x 100)",
            "[MaxTruePeakLevel]: -100 (dBTP x 100)",
            "[MaxMomentaryLoudness]: -1500 (LUFS x 100)",
            "[MaxShortTermLoudness]: -1800 (LUFS x 100)",
            "[CodingHistory]: " + history};
}

// A fixture that starts with an empty metrics list, a 96000 Hz source and little-endian values;
// each analysis appends to srcMetrics and logs through host.
struct Job {
    TestHost host;
    AudioFile job{"/in/song.wav", true, true, &host};
    Job() {
        job.srcMetrics.emplace();
        job.srcFrameRate = 96000;
        job.srcEndianessValues = kLittleEndian;
    }
};

TEST(BextReport, FieldsInBothByteOrders) {
    const std::string history = "A=PCM,F=96000,W=24,M=stereo\r\n";
    struct Case {
        const char* name;
        Bytes block;
        int32_t valuesOrder;
        std::string history;
    };
    // A body of 602 bytes is the smallest one accepted. In withHistory the 29-byte history is
    // followed by 11 zero bytes, which must not reach the report.
    const Case cases[] = {
        {"exactly610", BextBlock(602), kLittleEndian, ""},
        {"withHistory", BextBlock(602 + 40, false, history), kLittleEndian, history},
        {"bigEndianValues", BextBlock(602, true), kBigEndian, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Job j;
        j.job.srcBextChunkData = c.block;
        j.job.srcEndianessValues = c.valuesOrder;
        j.job.AnalyseAudioMetricsBEXT(1);
        EXPECT_EQ(j.job.error, 0u);
        EXPECT_EQ(*j.job.srcMetrics, BextReport(c.history));
        EXPECT_TRUE(j.host.Logged("<Info> Analysing the source audio BEXT metrics"));
        EXPECT_TRUE(j.host.Logged("<Info>  TimeReference: 4294967298 (samples @ 96000Hz)"));
        EXPECT_TRUE(j.host.Logged("<Info>  LoudnessValue: -2346 (LUFS x 100)"));
        EXPECT_TRUE(j.host.Logged("<Info>  Broadcast Audio Extension (bext): 62657874"));  // "bext" in hexadecimal
    }
}

TEST(BextReport, TooShortBlockRefusesTheSource) {
    // 600 and 601 sit just under the 602-byte minimum, and 0 leaves only the header.
    for (size_t body : {size_t{600}, size_t{601}, size_t{0}}) {
        SCOPED_TRACE(body);
        Job j;
        j.job.srcBextChunkData = BextBlock(body);
        j.job.AnalyseAudioMetricsBEXT(1);
        EXPECT_EQ(j.job.error, error_bit::kInvalidHeader);
        EXPECT_EQ(j.job.ErrorText(), "Invalid file header. ");
        EXPECT_TRUE(j.host.Logged("<ERROR> Broadcast Wave chunk (bext) is too short"));
        // A refused block adds no lines, not even the heading.
        EXPECT_TRUE(j.job.srcMetrics->empty());
    }
}

TEST(BextReport, TextFieldsStopAtZeroAndShowBadBytesAsReplacement) {
    Job j;
    Bytes block = BextBlock(602 + 6);
    // Clearing the whole description slot ensures the new text ends at a zero rather than running
    // into leftover bytes.
    std::fill(block.begin() + 8, block.begin() + 264, 0);
    Put(block, 8, "Caf\xc3\xa9 \xff\xfe ok");  // valid two-byte form, then two bytes that are not UTF-8
    Put(block, 264, std::string(32, 'x'));     // a full field without a terminating zero
    Put(block, 610, std::string("ab\0cd\0", 6));
    j.job.srcBextChunkData = block;
    j.job.AnalyseAudioMetricsBEXT(1);
    ASSERT_EQ(j.job.error, 0u);
    const Lines& report = *j.job.srcMetrics;
    // The valid two-byte é is kept. Each of 0xff and 0xfe becomes its own U+FFFD, encoded as ef bf
    // bd.
    EXPECT_EQ(report[1], "[Description]: Caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd ok");
    // The 32 x's fill the originator slot up to the reference at 296, so the result shows that
    // reading stops at the slot's end when no zero is found.
    EXPECT_EQ(report[2], "[Originator]: " + std::string(32, 'x'));
    // History is cut at its first zero, so "cd" after it is dropped.
    EXPECT_EQ(report[14], "[CodingHistory]: ab");
}

TEST(IxmlReport, DocumentAsOneEntry) {
    const std::string xml = "<BWFXML><PROJECT>Tape 7</PROJECT></BWFXML>";
    Job j;
    // The body is the 42-character document plus two zero bytes, giving a low size byte of 44. The
    // report shows the text without those zeros.
    Bytes block = {'i', 'X', 'M', 'L', uint8_t(xml.size() + 2), 0, 0, 0};
    block.insert(block.end(), xml.begin(), xml.end());
    block.push_back(0);
    block.push_back(0);
    j.job.srcIXMLChunkData = block;
    j.job.AnalyseAudioMetricsIXML(1);
    EXPECT_EQ(j.job.error, 0u);
    EXPECT_EQ(*j.job.srcMetrics, (Lines{"---- Location Sound Metadata (iXML chunk) ----", xml}));
    EXPECT_TRUE(j.host.Logged("<Info> Analysing the source audio iXML metrics"));
    EXPECT_TRUE(j.host.Logged("<Info>  Location Sound Metadata (iXML): " + xml));

    Job empty;
    // A zero-length body is accepted and still yields the heading plus an empty entry.
    empty.job.srcIXMLChunkData = {'i', 'X', 'M', 'L', 0, 0, 0, 0};
    empty.job.AnalyseAudioMetricsIXML(1);
    EXPECT_EQ(empty.job.error, 0u);
    EXPECT_EQ(*empty.job.srcMetrics, (Lines{"---- Location Sound Metadata (iXML chunk) ----", ""}));

    Job tooShort;
    // Seven bytes cannot hold the 8-byte header, so the block is refused.
    tooShort.job.srcIXMLChunkData = {'i', 'X', 'M', 'L', 0, 0, 0};
    tooShort.job.AnalyseAudioMetricsIXML(1);
    EXPECT_EQ(tooShort.job.error, error_bit::kInvalidHeader);
    EXPECT_TRUE(tooShort.host.Logged("<ERROR> iXML chunk is too short"));
    EXPECT_TRUE(tooShort.job.srcMetrics->empty());
}

TEST(VorbisReport, CommentsInOrder) {
    Job j;
    // "TITLE=a=b" checks that entries are printed verbatim in their given order, not split at '='.
    j.job.srcVorbisComments = {"TITLE=a=b", "ARTIST=Somebody", "COMMENT=\xc3\xa9t\xc3\xa9"};
    j.job.AnalyseAudioMetricsVorbis(1);
    EXPECT_EQ(*j.job.srcMetrics,
              (Lines{"---- FLAC Vorbis Comments ----", "TITLE=a=b", "ARTIST=Somebody", "COMMENT=\xc3\xa9t\xc3\xa9"}));
    EXPECT_TRUE(j.host.Logged("<Info> Analysing the FLAC metadata (Vorbis comments)"));
    EXPECT_TRUE(j.host.Logged("<Info>  TITLE=a=b"));
}

// With no bext or iXML bytes and no comments, nothing is appended or logged.
TEST(MetadataReports, AbsentBlocksAddNothing) {
    Job j;
    j.job.AnalyseAudioMetricsBEXT(1);
    j.job.AnalyseAudioMetricsIXML(1);
    j.job.AnalyseAudioMetricsVorbis(1);
    EXPECT_EQ(j.job.error, 0u);
    EXPECT_TRUE(j.job.srcMetrics->empty());
    EXPECT_TRUE(j.host.Lines().empty());
}

TEST(MetadataReports, MissingSourceListIsAnInternalError) {
    Job j;
    // With the list unset, appending is impossible, which is reported as kUnknown rather than a
    // header error.
    j.job.srcMetrics.reset();
    j.job.srcVorbisComments = {"A=1"};
    j.job.AnalyseAudioMetricsVorbis(1);
    EXPECT_EQ(j.job.error, error_bit::kUnknown);
    EXPECT_TRUE(j.host.Logged(
        "<ERROR> Array for source metrics is not allocated in -[AudioFile AnalyseAudioMetricsVorbis:]"));
}

// A WAV written with bext on, analysed as a new source, reports its conversion's loudness.
TEST(BextReport, WavWrittenWithBextShowsItsLoudness) {
    TestHost host;
    AudioFile writer("/in/song.wav", true, true, &host);
    // 100 frames × 2 channels × 2 bytes gives the 400 zero bytes of audio below.
    writer.dstFileType = file_type::kWAV;
    writer.dstSampleBits = 16;
    writer.dstSampleBytes = 2;
    writer.dstChannelsData = 2;
    writer.dstFrameRate = 44100;
    writer.dstFrames = 100;
    writer.srcFrames = 100;
    writer.srcFrameRate = 44100;
    writer.dstEndianessValues = kLittleEndian;
    writer.dstEndianessData = kLittleEndian;
    writer.dstAudioData.assign(400, 0);
    writer.calculateDstR128 = true;
    writer.dstBwfMetadata = true;
    // -23.456 × 100 = -2345.6, which is expected as -2346, so the writer rounds rather than
    // truncating toward zero. 5.004 gives 500.4, which becomes 500.
    writer.dstLoudnessValue = -23.456;
    writer.dstLoudnessRange = 5.004;
    writer.dstMaxTruePeakLevel = -1.0;
    writer.dstMaxMomentaryLoudness = -15.0;
    writer.dstMaxShortTermLoudness = -18.0;
    Bytes image;
    // Builds the whole WAV file image, including the bext chunk, in memory.
    writer.CreateDestBufferWAV(image);
    ASSERT_EQ(writer.error, 0u);

    // The process id keeps concurrent test processes from sharing a file. The remove first clears
    // an earlier run's file out of WriteFileNoReplace's way.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("phonarium-bext-" + std::to_string(::getpid()) + ".wav")).string();
    std::filesystem::remove(path);
    std::string reason;
    ASSERT_TRUE(WriteFileNoReplace(path, image, reason)) << reason;

    TestHost readHost;
    AudioFile source(path, true, true, &readHost);
    // The temporary file is removed before the assertions, so a failure still cleans it up.
    source.AnalyseWAV(true);
    std::filesystem::remove(path);
    ASSERT_EQ(source.error, 0u);
    // The list is created only now, since AnalyseAudioMetricsBEXT needs one to append to.
    source.srcMetrics.emplace();
    source.AnalyseAudioMetricsBEXT(1);
    ASSERT_EQ(source.error, 0u);
    const Lines& report = *source.srcMetrics;
    ASSERT_EQ(report.size(), 15u);
    EXPECT_EQ(report[7], "[Version]: 2");
    EXPECT_EQ(report[9], "[LoudnessValue]: -2346 (LUFS x 100)");
    EXPECT_EQ(report[10], "[LoudnessRange]: 500 (LU x 100)");
    EXPECT_EQ(report[11], "[MaxTruePeakLevel]: -100 (dBTP x 100)");
    EXPECT_EQ(report[12], "[MaxMomentaryLoudness]: -1500 (LUFS x 100)");
    EXPECT_EQ(report[13], "[MaxShortTermLoudness]: -1800 (LUFS x 100)");
    // The writer stores a time reference of 0, and the rate comes from the written file's header.
    EXPECT_EQ(report[6], "[TimeReference]: 0 (samples @ 44100Hz)");
    EXPECT_EQ(report[14], "[CodingHistory]: ");
}

}  // namespace
}  // namespace phonarium::test
