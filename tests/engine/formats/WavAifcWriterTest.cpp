// The WAV and AIFF/AIFF-C writers: golden header bytes, container sizes with the carried
// chunks, pad bytes, byte orders, the 80-bit rate field and the 4 GB limit.
#include <gtest/gtest.h>

#include <regex>

#include "WavFixture.h"
#include "engine/formats/Chunks.h"

namespace phonarium::test {
namespace {

// Copies n bytes starting at from; the caller keeps from + n within b.
Bytes Slice(const Bytes& b, size_t from, size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}
// The string's bytes without a terminator, for comparing chunk ids and text fields.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(WavWriter, GoldenHeaderAndProvenanceChunk) {
    TestHost host;
    AudioFile job("/in/song.wav", true, true, &host);
    const Bytes samples = {1, 2, 3, 4, 5, 6, 7, 8};
    SetDestination(job, file_type::kWAV, 16, 44100, samples);
    job.filterType_1 = filter::kWexholden;
    job.filterType_2 = filter::kRazezi;
    Bytes image;
    job.CreateDestBufferWAV(image);
    ASSERT_EQ(job.error, 0u);
    // 44 bytes of header, 8 of samples and a 66-byte WEXH chunk.
    ASSERT_EQ(image.size(), 44u + 8 + 66);

    // All little-endian: RIFF size 0x6E = 110 = 118 - 8; format 1, 2 channels, rate 44100 as
    // 0xAC44, byte rate 44100 * 4 = 176400 as 0x02B110, block align 4, 16 bits, data size 8.
    const Bytes header = {'R', 'I', 'F', 'F', 0x6E, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                          1,   0,   2,   0,   0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a',
                          8,   0,   0,   0};
    EXPECT_EQ(Slice(image, 0, 44), header);
    EXPECT_EQ(Slice(image, 44, 8), samples);

    // WEXH follows the 8 sample bytes at 44 + 8; its length 0x3A = 58 plus the 8-byte chunk header
    // makes the 66 counted above.
    const size_t w = 52;
    EXPECT_EQ(Slice(image, w, 8), (Bytes{'W', 'E', 'X', 'H', 0x3A, 0, 0, 0}));
    // A 16-byte text field padded with spaces.
    EXPECT_EQ(Slice(image, w + 8, 16), Text("v2.1.0          "));
    EXPECT_EQ(Slice(image, w + 24, 8), (Bytes{0, 0, 0, 0, 0, 0, 0, 0x02}));
    EXPECT_EQ(Slice(image, w + 32, 8), (Bytes{0, 0, 0, 0, 0x10, 0, 0, 0}));
    // The last 26 bytes hold the write time, so only its shape is checked: date, time and zone
    // offset, each followed by a space (10 + 1 + 8 + 1 + 5 + 1 = 26).
    const std::string when(image.begin() + w + 40, image.begin() + w + 66);
    EXPECT_TRUE(std::regex_match(when, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4} )"))) << when;
}

TEST(AifcWriter, GoldenHeaders) {
    const Bytes samples = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* name;
        int32_t type;
        int32_t dataEndianess;
        Bytes header;
    };
    // The AIFC COMM length of 24 is the AIFF 18 plus the four-byte compression type and the two
    // bytes that follow it in the headers below.
    const Bytes commAifc = {'C', 'O', 'M', 'M', 0, 0, 0, 24, 0, 2, 0, 0, 0, 2, 0, 16, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    const Bytes commAiff = {'C', 'O', 'M', 'M', 0, 0, 0, 18, 0, 2, 0, 0, 0, 2, 0, 16, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    // SSND length 16: eight bytes of offset and block size plus the 8 sample bytes.
    const Bytes ssnd = {'S', 'S', 'N', 'D', 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes fver = {'F', 'V', 'E', 'R', 0, 0, 0, 4, 0xA2, 0x80, 0x51, 0x40};
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // FORM sizes: the AIFC header is 72 bytes, so 72 + 8 + 66 - 8 = 138; the AIFF header, without
    // FVER and the compression fields, is 54, so 54 + 8 + 66 - 8 = 120.
    const std::vector<Case> cases = {
        {"AifcNone", file_type::kAIFC, kBigEndian,
         join({Text("FORM"), {0, 0, 0, 138}, Text("AIFC"), fver, commAifc, Text("NONE"), {0, 0}, ssnd})},
        {"AifcSowt", file_type::kAIFC, kLittleEndian,
         join({Text("FORM"), {0, 0, 0, 138}, Text("AIFC"), fver, commAifc, Text("sowt"), {0, 0}, ssnd})},
        {"Aiff", file_type::kAIFF, kBigEndian, join({Text("FORM"), {0, 0, 0, 120}, Text("AIFF"), commAiff, ssnd})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        AudioFile job("/in/song.aif", true, true, &host);
        // The data byte order picks the compression type: big-endian gives NONE, little-endian
        // gives sowt.
        SetDestination(job, c.type, 16, 44100, samples, 2, c.dataEndianess);
        Bytes image;
        job.CreateDestBufferAIFC(image);
        ASSERT_EQ(job.error, 0u);
        ASSERT_EQ(image.size(), c.header.size() + 8 + 66);
        EXPECT_EQ(Slice(image, 0, c.header.size()), c.header);
        EXPECT_EQ(Slice(image, c.header.size(), 8), samples);  // the bytes as given, in either order
        // Here the WEXH length is big-endian, unlike in the WAV writer.
        EXPECT_EQ(Slice(image, c.header.size() + 8, 8), (Bytes{'W', 'E', 'X', 'H', 0, 0, 0, 0x3A}));
        // The FORM size plus its own 8-byte header must cover the whole image, carried chunks
        // included.
        EXPECT_EQ(GetBe32(image, 4) + 8, image.size());
    }
}

// Each rate with its expected 80-bit field: sign and exponent in the first two bytes, then a
// 64-bit mantissa.
TEST(AifcWriter, SampleRateBytesDecodeToTheirRate) {
    const std::pair<double, Bytes> rows[] = {
        {44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},  {48000, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
        {88200, {0x40, 0x12, 0x15, 0x88, 0x80, 0, 0, 0, 0, 0}}, {96000, {0x40, 0x12, 0x17, 0x70, 0, 0, 0, 0, 0, 0}},
        {176400, {0x40, 0x10, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}}, {192000, {0x40, 0x10, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
        {22050, Bytes(10, 0)},
    };
    for (const auto& [rate, bytes] : rows) {
        SCOPED_TRACE(rate);
        const auto got = AiffSampleRateBytes(rate);
        EXPECT_EQ(Bytes(got.begin(), got.end()), bytes);
        // 22050 yields ten zero bytes, which would decode to 0, so only the byte match is checked
        // for it.
        if (rate == 22050) continue;
        // Drops the sign bit. For 44100: e = 0x400E = 16398.
        const int e = (got[0] & 0x7F) * 256 + got[1];
        double value = 0;
        // Mantissa byte k is worth byte * 2^(e - 16383 - 63 + 56 - 8k) = byte * 2^(e - 16390 -
        // 8k). For 44100: 0xAC * 2^8 + 0x44 = 44032 + 68 = 44100; the zero bytes add nothing.
        for (int k = 0; k < 8; ++k) value += std::ldexp(got[2 + k], e - 16390 - 8 * k);
        EXPECT_EQ(value, rate);
    }
}

// r128 and bwf set calculateDstR128 and dstBwfMetadata; carriedBytes is what the expected chunks
// add to the RIFF size beyond the fixed 102.
struct CarriedCase {
    const char* name;
    bool r128, bwf;
    size_t bextSource, ixmlSource, id3Source;   // stored chunk lengths, 0 = none
    std::vector<std::string> order;             // chunks after data
    uint64_t carriedBytes;                      // B + X + I with pads
};

TEST(WavWriter, CarriedChunksSizesAndPads) {
    // With both settings a source bext is carried as it is and a missing one is made at 610 bytes;
    // with only one setting on, neither bext nor iXML is written; ID3 is still carried without
    // bwf; odd lengths gain a pad, so 41 counts 42 and 19 counts 20; chunks of only their 8-byte
    // header are skipped.
    const std::vector<CarriedCase> cases = {
        {"Plain", false, false, 0, 0, 0, {"WEXH"}, 0},
        {"FreshBext", true, true, 0, 0, 0, {"WEXH", "bext"}, 610},
        {"BwfNeedsBothSettings", false, true, 700, 40, 0, {"WEXH"}, 0},
        {"IxmlDroppedWithoutBwf", true, false, 0, 40, 20, {"WEXH", "ID3 "}, 20},
        {"AllCarried", true, true, 700, 41, 19, {"WEXH", "bext", "iXML", "ID3 "}, 700 + 42 + 20},
        {"HeaderOnlyChunksNotWritten", true, true, 0, 8, 8, {"WEXH", "bext"}, 610},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        AudioFile job("/in/song.wav", true, true, &host);
        const Bytes samples = Noise(4 * 30);
        SetDestination(job, file_type::kWAV, 16, 48000, samples);
        job.calculateDstR128 = c.r128;
        job.dstBwfMetadata = c.bwf;
        if (c.bextSource) job.srcBextChunkData = Chunk("bext", Noise(c.bextSource - 8, 1), {}, false);
        if (c.ixmlSource) job.srcIXMLChunkData = Chunk("iXML", Noise(c.ixmlSource - 8, 2), {}, false);
        if (c.id3Source) job.srcID3ChunkData = Chunk("ID3 ", Noise(c.id3Source - 8, 3), {}, false);
        Bytes image;
        job.CreateDestBufferWAV(image);
        ASSERT_EQ(job.error, 0u);
        const uint32_t riff = GetLe32(image, 4);
        // 102 is the 44-byte header less the 8 bytes the RIFF size leaves out, plus the 66-byte
        // WEXH chunk.
        EXPECT_EQ(riff, samples.size() + 102 + c.carriedBytes);
        EXPECT_EQ(image.size(), riff + 8u);
        std::vector<std::string> after;
        bool seenData = false;
        // Collects the ids after data in order, so the row fixes the order of the carried chunks,
        // not only their presence.
        for (const auto& [id, chunk] : ChunksOf(image, false)) {
            if (seenData) after.push_back(id);
            seenData = seenData || id == "data";
        }
        EXPECT_EQ(after, c.order);
        // An odd ID3 chunk comes last, so its pad byte is the image's final byte.
        if (c.id3Source & 1) {
            EXPECT_EQ(image.back(), 0);
        }
    }
}

TEST(AifcWriter, OnlyId3IsCarriedWithItsPad) {
    TestHost host;
    AudioFile job("/in/song.wav", true, true, &host);
    const Bytes samples = Noise(6 * 10);
    SetDestination(job, file_type::kAIFC, 24, 96000, samples);
    job.calculateDstR128 = job.dstBwfMetadata = true;
    job.srcBextChunkData = Chunk("bext", Noise(602), {}, false);
    job.srcIXMLChunkData = Chunk("iXML", Noise(30), {}, false);
    job.srcID3ChunkData = Chunk("ID3 ", Noise(13), {}, false);  // 21 bytes: odd
    Bytes image;
    job.CreateDestBufferAIFC(image);
    ASSERT_EQ(job.error, 0u);
    // 130 is the 64 bytes of AIFC header after the FORM size field plus the 66-byte WEXH chunk;
    // the 21-byte ID3 chunk gains one pad byte, while bext and iXML are left out even with both
    // settings on.
    EXPECT_EQ(GetBe32(image, 4), samples.size() + 21 + 1 + 130);
    EXPECT_EQ(image.size(), GetBe32(image, 4) + 8u);
    std::vector<std::string> ids;
    for (const auto& [id, chunk] : ChunksOf(image, true)) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string>{"FVER", "COMM", "SSND", "WEXH", "ID3 "}));
    EXPECT_EQ(image.back(), 0);
}

TEST(WavWriter, OddSingleChannelDataKeepsLaterChunksAligned) {
    // A 24-bit single-channel output with an odd frame count: the data chunk gets its pad byte.
    TestHost host;
    AudioFile job("/in/song.wav", true, true, &host);
    SetDestination(job, file_type::kWavC, 24, 48000, Noise(3 * 7), 1);
    Bytes image;
    job.CreateDestBufferWAV(image);
    // The data size field counts the 21 sample bytes only; the pad byte after them is not counted.
    EXPECT_EQ(GetLe32(image, 40), 21u);
    EXPECT_EQ(image[44 + 21], 0);
    EXPECT_EQ(GetLe32(image, 4) + 8u, image.size());
    auto wexh = FindChunk(image, false, "WEXH");
    ASSERT_TRUE(wexh);
    // WEXH starts at 44 + 22, after the pad, so the chunk stays on an even offset.
    EXPECT_EQ(wexh->offset, 44u + 22);
}

TEST(WavWriter, RefusesSampleBufferShorterThanItsFrames) {
    TestHost host;
    AudioFile job("/in/song.wav", true, true, &host);
    SetDestination(job, file_type::kWAV, 16, 44100, Noise(40));
    job.dstFrames = 11;  // 44 bytes claimed, 40 held
    Bytes image;
    job.CreateDestBufferWAV(image);
    // The whole error mask equals kUnknown, and nothing is written to image.
    EXPECT_EQ(job.error, error_bit::kUnknown);
    EXPECT_TRUE(image.empty());
}

TEST(ContainerLimit, CutsWholeFramesFromTheEnd) {
    struct Case {
        uint64_t size, data, frameBytes;
        uint64_t wantSize, wantData, wantFrames;
    };
    // The largest size the 32-bit size field can hold.
    const uint64_t max = 0xFFFFFFFFull;
    // The excess, size - max, is rounded up to whole frames and cut from both container and data:
    // 7 over with 6-byte frames cuts 2 frames, 12 bytes. In the last row 50 over needs 13 frames
    // but the data holds only 10, so those 10 are cut and the container stays over.
    const Case cases[] = {
        {max, max - 102, 4, max, max - 102, 0},                   // fits exactly
        {max + 1, max - 101, 4, max - 3, max - 105, 1},           // one byte over: one frame
        {max + 7, max - 95, 6, max + 7 - 12, max - 95 - 12, 2},   // 24-bit stereo frames
        {max + 102 + 610, max, 4, max + 712 - 712, max - 712, 178},
        {max + 50, 40, 4, max + 10, 0, 10},                       // never more than the data
    };
    for (const auto& c : cases) {
        const ContainerFit fit = FitWithin4GB(c.size, c.data, c.frameBytes);
        EXPECT_EQ(fit.containerSize, c.wantSize);
        EXPECT_EQ(fit.dataBytes, c.wantData);
        EXPECT_EQ(fit.framesCut, c.wantFrames);
        EXPECT_EQ(fit.truncated, c.wantFrames > 0);
        // With all data cut the container can still exceed the limit, as in the last row, so the
        // bound is checked only when data remains.
        if (c.wantData > 0) {
            EXPECT_LE(fit.containerSize, max);
        }
    }
}

TEST(ContainerLimit, TruncationShortensTheJobAndWarns) {
    TestHost host;
    AudioFile job("/in/song.wav", true, true, &host);
    job.dstSampleBytes = 2;
    job.dstChannelsData = 2;
    // 0x40000000 frames of 4 bytes is 2^32 bytes, one more than the field holds; with the 102
    // bytes of header and WEXH the container is 103 over, and 103 / 4 rounded up is 26 frames.
    job.srcFrames = job.dstFrames = 0x40000000u;  // 4 GiB of 16-bit stereo
    job.srcFrameRate = job.dstFrameRate = 44100;
    uint64_t data = uint64_t{job.dstFrames} * 4;
    uint64_t riff = data + 102;
    FitOutputWithin4GB(job, riff, data);
    EXPECT_EQ(job.dstFrames, 0x40000000u - 26);  // 103 bytes over: 26 frames
    EXPECT_EQ(data, uint64_t{job.dstFrames} * 4);
    EXPECT_EQ(riff, data + 102);
    EXPECT_LE(riff, 0xFFFFFFFFull);
    EXPECT_EQ(job.warning, warning_bit::kTruncated4GB);
    // 26 frames at 44100 Hz is far under a second, so both durations read 405:47 (2^30 / 44100 is
    // about 24347 s).
    EXPECT_EQ(job.durationTableText(), "405:47 > 405:47");
    EXPECT_TRUE(host.Logged("<WARNING> Audio duration trucated from 405:47 > 405:47 to fit within 4GB limit"));
    // The cut triggers exactly one table refresh.
    EXPECT_EQ(host.refreshes, 1);
}

}  // namespace
}  // namespace phonarium::test
