// The AIFF and AIFF-C reader: form types, the 80-bit rate, NONE and "sowt" sample order,
// SSND offsets, AES channel-status emphasis, ID3 kept, the COMM findings that let the reader
// go on, a table of malformed files that fail cleanly, and sources made by sox and ffmpeg.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "WavFixture.h"
#include "engine/formats/Chunks.h"
#include "engine/formats/Extended80.h"

namespace phonarium::test {
namespace {

using Rate = std::array<uint8_t, 10>;
// The ten-byte rate image that ExtendedRateDecoding pairs with 44100 Hz; CommBody uses it as its
// default rate.
constexpr Rate kRate44100 = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};

// A big-endian chunk; an odd body is followed by a pad byte unless told otherwise.
Bytes BeChunk(const std::string& id, const Bytes& body, std::optional<uint32_t> sizeField = {}, bool pad = true) {
    // The four-character id is followed by the 32-bit size. sizeField lets a test write a size
    // that disagrees with the body, and the pad byte is never counted in the size.
    Bytes c(id.begin(), id.end());
    Be32(c, sizeField ? *sizeField : static_cast<uint32_t>(body.size()));
    c.insert(c.end(), body.begin(), body.end());
    if (pad && (body.size() & 1)) c.push_back(0);
    return c;
}

// The FORM size counts the form type and every chunk image, so an empty AIFF form declares 4 bytes
// and the whole file is 12.
Bytes Form(const std::string& formType, const std::vector<Bytes>& chunks) {
    Bytes body(formType.begin(), formType.end());
    for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes out = {'F', 'O', 'R', 'M'};
    Be32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Extra zero bytes after the timestamp make the body longer than 4, which the fverSize case uses
// to trip the size check.
Bytes Fver(uint32_t timestamp = 0xA2805140, uint32_t extra = 0) {
    Bytes b;
    Be32(b, timestamp);
    b.resize(4 + extra, 0);
    return BeChunk("FVER", b);
}

// The plain body is 18 bytes: 2 for channels, 4 for frames, 2 for bits and 10 for the rate. A
// compression type adds the 4-byte type, the count byte, the name and any pad, so "NONE" with an
// empty name gives 24.
Bytes CommBody(uint16_t channels, uint32_t frames, uint16_t bits, const Rate& rate = kRate44100,
               const char* compression = nullptr, const std::string& name = "") {
    Bytes b = {uint8_t(channels >> 8), uint8_t(channels)};
    Be32(b, frames);
    b.push_back(uint8_t(bits >> 8));
    b.push_back(uint8_t(bits));
    b.insert(b.end(), rate.begin(), rate.end());
    if (compression) {
        b.insert(b.end(), compression, compression + 4);
        b.push_back(uint8_t(name.size()));
        b.insert(b.end(), name.begin(), name.end());
        if (!(name.size() & 1)) b.push_back(0);  // Pascal string padded to an even length
    }
    return b;
}

// The body is the 8-byte offset and blockSize header, then offset filler bytes, then the samples.
// Ssnd(Noise(16)) is thus a 24-byte body in a 32-byte chunk.
Bytes Ssnd(const Bytes& samples, uint32_t offset = 0, uint32_t blockSize = 0) {
    Bytes b;
    Be32(b, offset);
    Be32(b, blockSize);
    b.resize(8 + offset, 0xEE);  // bytes skipped by the offset
    b.insert(b.end(), samples.begin(), samples.end());
    return BeChunk("SSND", b);
}

// A size of 0 gives an empty body and drops status0; the default 24 is what well-formed cases use,
// while aesdShort passes 23.
Bytes Aesd(uint8_t status0, size_t size = 24) {
    Bytes b(size, 0);
    if (size) b[0] = status0;
    return BeChunk("AESD", b);
}

// Analyses an image written to a scratch file.
struct Analysed {
    // Held behind a unique_ptr, so the host given to MakeJob keeps its address for as long as the
    // job exists.
    TestHost host;
    std::unique_ptr<AudioFile> job;
    bool opened = false;
};
// The image goes to a file of the given name in dir, so reusing a name across cases overwrites the
// earlier image.
std::unique_ptr<Analysed> Analyse(const TempDir& dir, const std::string& name, const Bytes& image, bool headerOnly) {
    auto a = std::make_unique<Analysed>();
    a->job = MakeJob(dir.Write(name, image), a->host);
    // opened keeps AnalyseAIFC's return. Malformed files still return true and report through
    // error; only an unopenable path returns false.
    a->opened = a->job->AnalyseAIFC(headerOnly);
    return a;
}

// Each byte image is paired with the value the decoder must return exactly. Two different images
// both decode to 88200, one with the integer bit clear and one normalised.
TEST(AiffRate, ExtendedRateDecoding) {
    const std::pair<Rate, double> cases[] = {
        {{0x40, 0x12, 0x15, 0x88, 0x80, 0, 0, 0, 0, 0}, 88200.0},  // integer bit clear
        {{0x40, 0x0F, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 88200.0},     // normalised
        {{0x40, 0x12, 0x17, 0x70, 0, 0, 0, 0, 0, 0}, 96000.0},
        {{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100.0},
        {{0x40, 0x0D, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}, 32000.0},
        {{0x40, 0x0E, 0xAC, 0x44, 0x80, 0, 0, 0, 0, 0}, 44100.5},
        {{0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 1.0},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0},
    };
    for (const auto& [bytes, rate] : cases) EXPECT_EQ(DecodeExtended80(bytes.data()), rate) << rate;

    // Every rate the writers produce decodes to itself.
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0})
        EXPECT_EQ(DecodeExtended80(AiffSampleRateBytes(rate).data()), rate) << rate;

    // The optional outputs report the sign and exponent field separately. The returned value stays
    // the magnitude 44100 while negative is set.
    bool negative = false;
    int exponent = 0;
    const Rate negativeRate = {0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(DecodeExtended80(negativeRate.data(), &negative, &exponent), 44100.0);
    EXPECT_TRUE(negative);
    EXPECT_EQ(exponent, 0x400E);
    // An image the decoder turns into a non-finite value, the same one the rateInfinite case feeds
    // the reader.
    const Rate infinite = {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(std::isfinite(DecodeExtended80(infinite.data())));
}

TEST(AiffReader, WellFormedSources) {
    // 72 bytes hold 18 frames of two 16-bit samples, or 12 frames of two 24-bit samples, matching
    // the frame counts in the cases.
    const Bytes samples = Noise(4 * 6 * 3);  // 6 frames of 2 x 24 bits ... or 12 of 2 x 16
    struct Case {
        const char* name;
        std::string file;
        Bytes image;
        int32_t type;
        const char* typeText;
        int32_t dataOrder;
        uint32_t bits, frames;
        double rate;
    };
    const Rate r96 = {0x40, 0x12, 0x17, 0x70, 0, 0, 0, 0, 0, 0};
    const Rate r88 = {0x40, 0x0F, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    // srcFileType 4 goes with "AIFF audio" and 8 with "AIFF-C audio"; only the sowt case has
    // little-endian samples.
    const std::vector<Case> cases = {
        {"aiff16", "a.aiff", Form("AIFF", {BeChunk("COMM", CommBody(2, 18, 16)), Ssnd(samples)}), 4, "AIFF audio",
         kBigEndian, 16, 18, 44100},
        {"aiff24", "a.aif", Form("AIFF", {BeChunk("COMM", CommBody(2, 12, 24, r96)), Ssnd(samples)}), 4, "AIFF audio",
         kBigEndian, 24, 12, 96000},
        {"aifcNone", "a.aifc",
         Form("AIFC", {Fver(), BeChunk("COMM", CommBody(2, 18, 16, r88, "NONE", "not compressed")), Ssnd(samples)}), 8,
         "AIFF-C audio", kBigEndian, 16, 18, 88200},
        {"aifcSowt", "a.aifc",
         Form("AIFC", {Fver(), BeChunk("COMM", CommBody(2, 12, 24, kRate44100, "sowt")), Ssnd(samples)}), 8,
         "AIFF-C audio", kLittleEndian, 24, 12, 44100},
        // An .aif name holding an AIFC form is AIFF-C; chunk order does not matter.
        {"aifNamedAifc", "b.aif",
         Form("AIFC", {Ssnd(samples), BeChunk("COMM", CommBody(2, 18, 16, kRate44100, "NONE", "x")), Fver()}), 8,
         "AIFF-C audio", kBigEndian, 16, 18, 44100},
        // The samples start `offset` bytes after the blockSize field.
        {"ssndOffset", "c.aiff", Form("AIFF", {BeChunk("COMM", CommBody(2, 18, 16)), Ssnd(samples, 5, 0)}), 4,
         "AIFF audio", kBigEndian, 16, 18, 44100},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both passes must report the same header. Header-only leaves srcAudioData empty; the full
        // pass copies exactly the sample bytes, with any offset filler skipped.
        for (bool headerOnly : {true, false}) {
            auto a = Analyse(dir, c.file, c.image, headerOnly);
            AudioFile& job = *a->job;
            ASSERT_TRUE(a->opened);
            EXPECT_EQ(job.error, 0u);
            EXPECT_EQ(job.srcFileType, c.type);
            EXPECT_EQ(job.fileTypeTableText(), c.typeText);
            // Header values are big-endian in every case, even when the samples are sowt.
            EXPECT_EQ(job.srcEndianessValues, kBigEndian);
            EXPECT_EQ(job.srcEndianessData, c.dataOrder);
            EXPECT_EQ(job.srcChannels, 2u);
            EXPECT_EQ(job.srcSampleBits, c.bits);
            EXPECT_EQ(job.srcSampleBytes, c.bits / 8);
            EXPECT_EQ(job.srcFrames, c.frames);
            EXPECT_EQ(job.srcFrameRate, c.rate);
            EXPECT_TRUE(a->host.Logged("<Info>  SSND chunk is good"));
            if (headerOnly)
                EXPECT_TRUE(job.srcAudioData.empty());
            else
                EXPECT_EQ(job.srcAudioData, samples);
        }
    }
}

// Header-only analysis must log each field in this exact wording, in hex and decimal where both
// are printed.
TEST(AiffReader, LogLinesOfTheHeader) {
    TempDir dir;
    const Rate r88 = {0x40, 0x12, 0x15, 0x88, 0x80, 0, 0, 0, 0, 0};
    auto a = Analyse(dir, "x.aifc",
                     Form("AIFC", {Fver(), BeChunk("COMM", CommBody(2, 3, 16, r88, "NONE", "none")),
                                   Ssnd(Noise(12), 4, 0)}),
                     true);
    EXPECT_EQ(a->job->error, 0u);
    for (const char* line : {
             "<Info> Analysing FORM chunk", "<Info>  formType = AIFC", "<Info>  FORM chunk is good",
             "<Info> Eumerating remaining chunks", "<Info>  Bytes from unknown chunks = 0 (hex) 0 (dec)",
             "<Info>  timestamp = AIFCVersion1: a2805140 (hex) 2726318400 (dec)", "<Info>  FVER chunk is good",
             "<Info>  Channels = 2 (hex) 2 (dec)", "<Info>  Sample frames = 3 (hex) 3 (dec)",
             "<Info>  Sample bits = 10 (hex) 16 (dec)", "<Info>  Sample bytes = 2 (hex) 2 (dec)",
             "<Info>  frameRateSign = 0 (hex) 0 (dec)", "<Info>  frameRateExponent (biased) = 4012 (hex) 16402 (dec)",
             "<Info>  frameRateExponent = 13 (hex) 19 (dec)",
             "<Info>  frameRateFraction = 15 88 80 00 00 00 00 00", "<Info>  Frame rate = 88200.0",
             "<Info>  compressionType = NONE", "<Info>  compressionName = 'none'", "<Info>  Audio data is 12 bytes",
             "<Info>  COMM chunk is good", "<Info>  offset = 4 (hex) 4 (dec)", "<Info>  blockSize = 0 (hex) 0 (dec)",
         })
        EXPECT_TRUE(a->host.Logged(line)) << line;
    // COMM's 3 frames × 2 channels × 2 bytes = 12 matches the audio bytes left after the 4-byte
    // SSND offset, so no discrepancy line is logged.
    EXPECT_FALSE(a->host.Logged("Discrepancy"));
}

TEST(AiffReader, UnknownAndOddChunksAreSkipped) {
    TempDir dir;
    const Bytes samples = Noise(8);
    // An odd unknown chunk with its pad byte; a chunk named "id3 " is unknown too; bext is not
    // recognised in AIFF.
    auto a = Analyse(dir, "x.aiff",
                     Form("AIFF", {BeChunk("NAME", Bytes(5, 'n')), BeChunk("COMM", CommBody(2, 2, 16)),
                                   BeChunk("id3 ", Bytes(10, 1)), BeChunk("bext", Bytes(602, 0)), Ssnd(samples)}),
                     false);
    EXPECT_EQ(a->job->error, 0u);
    // Each skipped chunk counts its 8-byte header plus its declared size: 13 + 18 + 610. The pad
    // after the odd NAME body is not included, and "id3 " and "bext" both count as unknown.
    EXPECT_EQ(a->job->discardBytes, (8u + 5) + (8 + 10) + (8 + 602));
    EXPECT_EQ(a->job->srcAudioData, samples);
    EXPECT_TRUE(a->job->srcID3ChunkData.empty());
    EXPECT_TRUE(a->job->srcBextChunkData.empty());
    EXPECT_TRUE(a->host.Logged("<WARNING> Chunk has an odd number of bytes"));
    // The odd NAME chunk sets the only warning bit.
    EXPECT_EQ(a->job->warning, warning_bit::kOddChunk);
}

TEST(AiffReader, Id3ChunkIsKeptFromTheFirstReading) {
    TempDir dir;
    const Bytes id3body = Noise(33, 3);
    const Bytes image = Form("AIFF", {BeChunk("COMM", CommBody(2, 2, 16)), Ssnd(Noise(8)), BeChunk("ID3 ", id3body)});
    TestHost host;
    auto job = MakeJob(dir.Write("t.aiff", image), host);
    job->AnalyseAIFC(true);
    ASSERT_EQ(job->error, 0u);
    // The expected value is the chunk header plus the 33-byte body, without the pad byte that
    // follows it in the file.
    const Bytes expected = BeChunk("ID3 ", id3body, {}, false);
    EXPECT_EQ(job->srcID3ChunkData, expected);
    EXPECT_TRUE(host.Logged("<Info>  ID3v2 chunk is good"));

    // The second reading (processing) finds another ID3 chunk in the file but keeps the first.
    dir.Write("t.aiff", Form("AIFF", {BeChunk("COMM", CommBody(2, 2, 16)), Ssnd(Noise(8)), BeChunk("ID3 ", Bytes(20, 9))}));
    job->AnalyseAIFC(false);
    EXPECT_EQ(job->error, 0u);
    EXPECT_EQ(job->srcID3ChunkData, expected);
}

TEST(AiffReader, AesChannelStatusEmphasis) {
    struct Case {
        uint8_t status;
        const char* line;
        uint32_t warning;
    };
    const Case cases[] = {
        {0x01, "<Info>  Emphasis not indicated", 0},
        {0x11, "<Info>  No emphasis", 0},
        {0x19, "<Info>  CD pre-emphasis (50/15 \xce\xbcs) detected", warning_bit::kEmphasisCD},
        {0x1D, "<Info>  CCITT J.17 emphasis detected", warning_bit::kEmphasisJ17},
        {0x05, "<WARNING> Unexpected state in encoded audio signal emphasis flags", 0},
        {0x0D, "<WARNING> Unexpected state in encoded audio signal emphasis flags", 0},
        {0x1C, "<Info>  S/PDIF data detected", 0},
        {0x00, "<Info>  S/PDIF data detected", 0},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.status));
        auto a = Analyse(dir, "e.aiff", Form("AIFF", {BeChunk("COMM", CommBody(2, 2, 16)), Aesd(c.status), Ssnd(Noise(8))}),
                         true);
        EXPECT_EQ(a->job->error, 0u);
        // Only the two recognised emphasis states set a warning bit. The unexpected states log a
        // warning line but leave the warning word at zero.
        EXPECT_EQ(a->job->warning, c.warning);
        EXPECT_TRUE(a->host.Logged(c.line));
        // Bit 0 of the status byte alone decides whether the AES/EBU line appears; 0x1C and 0x00
        // have it clear and are reported as S/PDIF.
        EXPECT_EQ(a->host.Logged("<Info>  AES/EBU channel status data detected"), (c.status & 1) != 0);
        EXPECT_TRUE(a->host.Logged("<Info>  AESD chunk is good"));
    }
}

// Through the analysis stage: the emphasis warning follows the ready text.
TEST(AiffReader, EmphasisWarningInTheReadyText) {
    TempDir dir;
    const std::pair<uint8_t, std::string> cases[] = {
        {0x19, "Ready to convert. 50/15 \xce\xbcs emphasis detected. Requires CD de-emphasis equalisation. "},
        {0x1D, "Ready to convert. CCITT J.17 emphasis detected. Requires Radio de-emphasis equalisation. "},
        {0x11, "Ready to convert. "},
    };
    for (const auto& [status, text] : cases) {
        SCOPED_TRACE(int(status));
        TestHost host;
        auto job = MakeJob(dir.Write("emph.aif", Form("AIFF", {BeChunk("COMM", CommBody(2, 4410, 16)),
                                                             Ssnd(Noise(4410 * 4)), Aesd(status)})),
                           host);
        std::mutex lock;
        JobSettings s;
        job->AnalyseFileThread(lock, s);
        // After analysis the job must sit in state 4, with the emphasis note appended to the ready
        // text.
        EXPECT_EQ(job->state(), 4);
        EXPECT_EQ(job->error, 0u);
        EXPECT_EQ(job->stateTableText(), text);
        EXPECT_EQ(job->fileTypeTableText(), "AIFF audio");
        EXPECT_EQ(job->durationTableText(), "00:00");
    }
}

TEST(AiffReader, ProvenanceChunkIsReported) {
    TempDir dir;
    const Bytes image = Form("AIFF", {BeChunk("COMM", CommBody(2, 2, 16)), Ssnd(Noise(8)),
                                      BeChunk("WEXH", ProvenanceBody("v2.1.0", filter::kWexholden, filter::kRazezi))});
    auto a = Analyse(dir, "p.aiff", image, true);
    EXPECT_EQ(a->job->error, 0u);
    // After the provenance chunk, each warning word must hold exactly the single bit given here.
    EXPECT_EQ(a->job->warning_1, uint64_t{1} << 1);
    EXPECT_EQ(a->job->warning_2, uint64_t{1} << 48);
    EXPECT_TRUE(a->host.Logged("<WARNING> This file has already been processed with WEXHOLDEN + Razezi"));
    EXPECT_TRUE(a->host.Logged("<Info>  WEXH chunk is good"));
}

// Findings of the COMM chunk that let the reader go on, so that every problem is reported.
TEST(AiffReader, CommFindingsSetBitsAndContinue) {
    const Rate negative = {0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        Bytes comm;
        uint32_t error;
        const char* line;
    };
    // The bit depth must lie in 1 to 32, so 0, 33 and 40 fail. The "all" case puts three faults in
    // one COMM and expects all three bits together.
    const std::vector<Case> cases = {
        {"bits0", CommBody(2, 2, 0, kRate44100, "NONE"), error_bit::kBitDepth, "<ERROR> Sample size must be in the range 1-32"},
        {"bits33", CommBody(2, 2, 33, kRate44100, "NONE"), error_bit::kBitDepth,
         "<ERROR> Sample size must be in the range 1-32"},
        {"negativeRate", CommBody(2, 2, 16, negative, "NONE"), error_bit::kFrameRate,
         "<ERROR> frameRateSign cannot be negative"},
        {"ima4", CommBody(2, 2, 16, kRate44100, "ima4", "IMA 4:1"), error_bit::kCompression,
         "<ERROR> compressionType is not supported"},
        {"all", CommBody(2, 2, 40, negative, "fl32"), error_bit::kBitDepth | error_bit::kFrameRate | error_bit::kCompression,
         "<ERROR> compressionType is not supported"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = Analyse(dir, "f.aifc", Form("AIFC", {Fver(), BeChunk("COMM", c.comm), Ssnd(Noise(64)), Aesd(0x19)}), true);
        EXPECT_EQ(a->job->error, c.error);
        EXPECT_TRUE(a->host.Logged(c.line));
        EXPECT_TRUE(a->host.Logged("<Info>  COMM chunk is good"));
        EXPECT_TRUE(a->host.Logged("<Info>  AESD chunk is good"));  // the reader went on to the end
        if (c.error & error_bit::kCompression) {
            // An unsupported compression leaves the sample byte order at 0.
            EXPECT_EQ(a->job->srcEndianessData, 0);
        }
    }
}

// Malformed files: each fails with its bit and its line, reads nothing past a chunk, never crashes.
TEST(AiffReader, MalformedFilesFailCleanly) {
    const Bytes comm = BeChunk("COMM", CommBody(2, 4, 16));
    const Bytes commC = BeChunk("COMM", CommBody(2, 4, 16, kRate44100, "NONE"));
    const Bytes ssnd = Ssnd(Noise(16));
    const Rate infinite = {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0};
    const Rate nan = {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 1, 0, 0};
    const Rate huge = {0x7F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0};
    // The image is taken by value, so each case cuts its own copy.
    auto truncated = [](Bytes b, size_t n) {
        b.resize(n);
        return b;
    };
    Bytes shortNameComm = CommBody(2, 4, 16, kRate44100, "NONE");
    // Cutting the 24-byte body to 23 keeps the count byte at index 22, right after the 18 plain
    // bytes and the 4-byte type.
    shortNameComm.resize(23);
    shortNameComm[22] = 10;  // a name of 10 characters in a chunk that ends after the count
    struct Case {
        const char* name;
        Bytes image;
        bool headerOnly;
        uint32_t error;
        const char* line;
    };
    // Every case expects error 32 with no audio data, whether read header-only or in full, and
    // AnalyseAIFC still reports the file as opened.
    const std::vector<Case> cases = {
        {"empty", {}, true, 32, "<ERROR> File is too short for a FORM header"},
        {"tinyFile", Bytes{'F', 'O', 'R'}, true, 32, "<ERROR> File is too short for a FORM header"},
        {"formHeaderCut", Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F'}, true, 32,
         "<ERROR> File is too short for a FORM header"},
        {"riff", Riff({Fmt16(), Data(Noise(8))}), true, 32, "<ERROR> Unexpected chunk ID: RIFF"},
        {"formWave", Form("WAVE", {comm, ssnd}), true, 32, "<ERROR> formType = file_unknown"},
        {"headerOnlyAiff", Form("AIFF", {}), true, 32, "<ERROR> This file is missing a COMM chunk"},
        {"headerOnlyAifc", Form("AIFC", {}), true, 32, "<ERROR> This AIFC file is missing an FVER chunk"},
        {"missingComm", Form("AIFF", {ssnd}), true, 32, "<ERROR> This file is missing a COMM chunk"},
        {"missingSsnd", Form("AIFF", {comm}), true, 32, "<ERROR> This file is missing a SSND chunk"},
        {"missingFver", Form("AIFC", {commC, ssnd}), true, 32, "<ERROR> This AIFC file is missing an FVER chunk"},
        {"fverInAiff", Form("AIFF", {Fver(), comm, ssnd}), true, 32, "<ERROR> This AIFF file incorrectly has an FVER chunk"},
        {"fverSize", Form("AIFC", {Fver(0xA2805140, 2), commC, ssnd}), true, 32, "<ERROR> Unexpected ckDataSize"},
        {"fverTimestamp", Form("AIFC", {Fver(0x12345678), commC, ssnd}), true, 32,
         "<ERROR> Unexpected timestamp: 12345678 (hex) 305419896 (dec)"},
        {"twoComm", Form("AIFF", {comm, comm, ssnd}), true, 32, "<ERROR> There can only be one COMM chunk"},
        {"twoSsnd", Form("AIFF", {comm, ssnd, ssnd}), true, 32, "<ERROR> There can only be one SSND chunk"},
        {"twoFver", Form("AIFC", {Fver(), Fver(), commC, ssnd}), true, 32, "<ERROR> There can only be one FVER chunk"},
        {"twoId3", Form("AIFF", {comm, ssnd, BeChunk("ID3 ", Bytes(4)), BeChunk("ID3 ", Bytes(4))}), true, 32,
         "<ERROR> There can only be one ID3v2 chunk"},
        {"twoAesd", Form("AIFF", {comm, ssnd, Aesd(1), Aesd(1)}), true, 32, "<ERROR> There can only be one AESD chunk"},
        {"twoWexh", Form("AIFF", {comm, ssnd, BeChunk("WEXH", Bytes(58)), BeChunk("WEXH", Bytes(58))}), true, 32,
         "<ERROR> There can only be one WEXH chunk"},
        {"overrun", truncated(Form("AIFF", {comm, ssnd}), 12 + comm.size() + 20), true, 32,
         "<ERROR> Chunk length overruns the file length"},
        {"commTooShortAiff", Form("AIFF", {BeChunk("COMM", truncated(CommBody(2, 4, 16), 17)), ssnd}), true, 32,
         "<ERROR> COMM chunk is too short"},
        {"commTooShortAifc", Form("AIFC", {Fver(), BeChunk("COMM", CommBody(2, 4, 16)), ssnd}), true, 32,
         "<ERROR> COMM chunk is too short"},
        {"commNameOverruns", Form("AIFC", {Fver(), BeChunk("COMM", shortNameComm), ssnd}), true, 32,
         "<ERROR> COMM chunk is too short"},
        {"commEmpty", Form("AIFF", {BeChunk("COMM", {}), ssnd}), true, 32, "<ERROR> COMM chunk is too short"},
        {"rateInfinite", Form("AIFF", {BeChunk("COMM", CommBody(2, 4, 16, infinite)), ssnd}), true, 32,
         "<ERROR> Frame rate is not a finite number"},
        {"rateNaN", Form("AIFF", {BeChunk("COMM", CommBody(2, 4, 16, nan)), ssnd}), true, 32,
         "<ERROR> Frame rate is not a finite number"},
        {"rateHuge", Form("AIFF", {BeChunk("COMM", CommBody(2, 4, 16, huge)), ssnd}), true, 32,
         "<ERROR> Frame rate is not a finite number"},
        {"ssndShorterThanComm", Form("AIFF", {BeChunk("COMM", CommBody(2, 5, 16)), ssnd}), true, 32,
         "<ERROR> SSND chunk holds fewer audio bytes than COMM declares (16 < 20)"},
        {"ssndShorterThanCommRead", Form("AIFF", {BeChunk("COMM", CommBody(2, 5, 16)), ssnd}), false, 32,
         "<ERROR> SSND chunk holds fewer audio bytes than COMM declares (16 < 20)"},
        {"ssndOffsetBeyondChunk", Form("AIFF", {comm, BeChunk("SSND", {0, 0, 1, 0, 0, 0, 0, 0, 1, 2})}), false, 32,
         "<ERROR> SSND chunk holds fewer audio bytes than COMM declares"},
        {"ssndTooSmallForHeader", Form("AIFF", {comm, BeChunk("SSND", {0, 0, 0})}), true, 32,
         "<ERROR> Unexpected ckDataSize"},
        {"hugeFrameCount", Form("AIFF", {BeChunk("COMM", CommBody(2, 0xFFFFFFFF, 32)), ssnd}), false, 32,
         "<ERROR> SSND chunk holds fewer audio bytes than COMM declares"},
        {"aesdShort", Form("AIFF", {comm, ssnd, Aesd(0x1D, 23)}), true, 32, "<ERROR> Unexpected ckDataSize"},
        {"zeroChannels", Form("AIFF", {BeChunk("COMM", CommBody(0, 4, 16)), ssnd}), false, 32,
         "<ERROR> Number of channels cannot be zero"},
        {"zeroRate", Form("AIFF", {BeChunk("COMM", CommBody(2, 4, 16, Rate{})), ssnd}), false, 32,
         "<ERROR> Frame rate is outside the range 1-4294967295 Hz"},
        {"rateBeyond32Bits", Form("AIFF", {BeChunk("COMM", CommBody(2, 4, 16, Rate{0x40, 0x30, 0xAC, 0x44})), ssnd}),
         false, 32, "<ERROR> Frame rate is outside the range 1-4294967295 Hz"},
        {"rateTooSmallToBeAFrequency", Form("AIFF", {BeChunk("COMM", CommBody(2, 4, 16, Rate{0, 0, 0x80})), ssnd}),
         false, 32, "<ERROR> Frame rate is outside the range 1-4294967295 Hz"},
        {"wexhShort", Form("AIFF", {comm, ssnd, BeChunk("WEXH", Bytes(20, ' '))}), true, 32,
         "<ERROR> WEXH chunk is too short"},
    };
    // Worked sizes: overrun keeps the 12-byte FORM start, the COMM chunk and 20 bytes of a 32-byte
    // SSND chunk; ssndShorterThanComm declares 5 × 2 × 2 = 20 bytes against 16.
    // ssndOffsetBeyondChunk's offset field reads 256 with two bytes left; hugeFrameCount declares
    // 0xFFFFFFFF × 2 × 4 bytes, beyond 32 bits. commTooShortAifc gives an AIFC form only the
    // 18-byte plain COMM.
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = Analyse(dir, "m.aiff", c.image, c.headerOnly);
        EXPECT_TRUE(a->opened);
        EXPECT_EQ(a->job->error, c.error);
        EXPECT_TRUE(a->host.Logged(c.line)) << c.line;
        // A failure must never leave part of the audio in srcAudioData.
        EXPECT_TRUE(a->job->srcAudioData.empty());
    }
}

TEST(AiffReader, EveryTruncationFailsOrReadsWhole) {
    const Bytes samples = Noise(40);
    const Bytes image = Form("AIFC", {Fver(), BeChunk("COMM", CommBody(2, 10, 16, kRate44100, "sowt", "abc")),
                                      Ssnd(samples, 2), BeChunk("ID3 ", Noise(9)), Aesd(0x19)});
    TempDir dir;
    // Every prefix from empty to the whole image, inclusive. Each cut either fails with no audio
    // or reads exactly the whole sample block, never part of it.
    for (size_t n = 0; n <= image.size(); ++n) {
        SCOPED_TRACE(n);
        Bytes cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n));
        auto a = Analyse(dir, "t.aifc", cut, false);
        if (a->job->error == 0) {
            EXPECT_EQ(a->job->srcAudioData, samples);
        } else {
            EXPECT_TRUE(a->job->srcAudioData.empty());
        }
    }
}

TEST(AiffReader, MissingFileCannotBeOpened) {
    TestHost host;
    AudioFile job("/nonexistent/folder/none.aiff", true, true, &host);
    // An unopenable path makes AnalyseAIFC return false; the values byte order is still left
    // big-endian.
    EXPECT_FALSE(job.AnalyseAIFC(true));
    EXPECT_EQ(job.error, error_bit::kCannotOpen);
    EXPECT_EQ(job.srcEndianessValues, kBigEndian);
}

// ---- Real peers: sox and ffmpeg write the sources; libsndfile reads the reference samples ----

bool HaveTool(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Each sample's bytes are gathered most significant first: from the front for big-endian data,
// from the back for sowt. The value is then sign-extended by shifting it to the top of 32 bits and
// back, so 16-bit 0xFFFE becomes 0xFFFE0000, then −2.
std::vector<int32_t> SamplesOf(const AudioFile& job) {
    std::vector<int32_t> out;
    const uint32_t bytes = job.srcSampleBytes;
    const bool big = job.srcEndianessData == kBigEndian;
    // A trailing partial sample is ignored by the loop bound.
    for (size_t i = 0; i + bytes <= job.srcAudioData.size(); i += bytes) {
        uint32_t v = 0;
        for (uint32_t k = 0; k < bytes; ++k) {
            const uint8_t b = job.srcAudioData[i + (big ? k : bytes - 1 - k)];
            v = (v << 8) | b;
        }
        const uint32_t shift = 32 - 8 * bytes;
        out.push_back(static_cast<int32_t>(v << shift) >> shift);
    }
    return out;
}

// libsndfile scales int reads to 32 bits, so shifting right by 32 − bits returns each sample to
// its native width for comparison with SamplesOf. An unopenable file yields an empty vector, which
// the caller asserts against.
std::vector<int32_t> SndfileSamples(const std::string& path, uint32_t bits, SF_INFO& info) {
    info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<int> raw(static_cast<size_t>(info.frames * info.channels));
    sf_readf_int(f, raw.data(), info.frames);
    sf_close(f);
    std::vector<int32_t> out;
    for (int x : raw) out.push_back(x >> (32 - bits));
    return out;
}

TEST(AiffPeers, SoxAndFfmpegSourcesReadWithTheirSamples) {
    if (!HaveTool("sox") || !HaveTool("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg missing";
    struct Case {
        const char* name;
        const char* file;
        std::string command;  // %s is the output path
        int32_t type;
        int32_t dataOrder;
        uint32_t bits;
        double rate;
    };
    const std::string noise = "synth 0.25 whitenoise sine 997 gain -3";
    // ffmpeg writing pcm_s16le into an AIFF container gives an AIFF-C file read as type 8 with
    // little-endian samples; every other case is big-endian.
    const std::vector<Case> cases = {
        {"soxAiff16", "s16.aiff", "sox -V1 -n -r 44100 -c 2 -b 16 %s " + noise, 4, kBigEndian, 16, 44100},
        {"soxAiff24", "s24.aif", "sox -V1 -n -r 96000 -c 2 -b 24 %s " + noise, 4, kBigEndian, 24, 96000},
        {"soxAifcNone", "s.aifc", "sox -V1 -n -r 48000 -c 2 -b 24 -t aifc %s " + noise, 8, kBigEndian, 24, 48000},
        {"soxAifcNone192", "s192.aifc", "sox -V1 -n -r 192000 -c 2 -b 16 -t aifc %s " + noise, 8, kBigEndian, 16, 192000},
        {"ffmpegSowt16", "f16.aif",
         "ffmpeg -loglevel error -y -f lavfi -i anoisesrc=r=88200:d=0.25:a=0.5 -ac 2 -c:a pcm_s16le -f aiff %s", 8,
         kLittleEndian, 16, 88200},
        {"ffmpegAiff24", "f24.aiff",
         "ffmpeg -loglevel error -y -f lavfi -i anoisesrc=r=176400:d=0.25:a=0.5 -ac 2 -c:a pcm_s24be -f aiff %s", 4,
         kBigEndian, 24, 176400},
        {"ffmpegAiff16", "f.aiff",
         "ffmpeg -loglevel error -y -f lavfi -i anoisesrc=r=44100:d=0.25:a=0.5 -ac 2 -c:a pcm_s16be -f aiff %s", 4,
         kBigEndian, 16, 44100},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path(c.file);
        std::string command = c.command;
        // The first %s becomes the output path in single quotes.
        command.replace(command.find("%s"), 2, "'" + path + "'");
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        TestHost host;
        auto job = MakeJob(path, host);
        // The header-only pass runs first, then the full pass on the same job; both must leave
        // error at zero.
        ASSERT_TRUE(job->AnalyseAIFC(true));
        ASSERT_EQ(job->error, 0u);
        job->AnalyseAIFC(false);
        ASSERT_EQ(job->error, 0u);
        EXPECT_EQ(job->srcFileType, c.type);
        EXPECT_EQ(job->srcEndianessData, c.dataOrder);
        EXPECT_EQ(job->srcSampleBits, c.bits);
        EXPECT_EQ(job->srcFrameRate, c.rate);
        EXPECT_EQ(job->srcChannels, 2u);

        SF_INFO info;
        const std::vector<int32_t> reference = SndfileSamples(path, c.bits, info);
        ASSERT_FALSE(reference.empty());
        // The frame count and every sample must agree with libsndfile's reading of the same file.
        EXPECT_EQ(job->srcFrames, static_cast<uint32_t>(info.frames));
        EXPECT_EQ(SamplesOf(*job), reference);
    }
}

}  // namespace
}  // namespace phonarium::test
