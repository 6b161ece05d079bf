// The WAV reader on generated files: a table of malformed files (each refused with its error
// bit and log line, no crash), the accepted header variants, chunk rules and metadata kept.
#include <gtest/gtest.h>

#include "WavFixture.h"

namespace phonarium::test {
namespace {

// Drives AnalyseWAV over images built with the fixture and written to a scratch folder. Each run
// is judged by the job's error and warning fields and by the exact lines the TestHost logged.
// FailureCases holds one malformed image per rule, with the error bit and log line it must
// produce, and the first test runs each image through the header pass and the full pass. Further
// tests cut a good file at every length and try paths that cannot be opened. Others cover the fmt
// layouts that must pass, chunk order and padding, the complete log, kept bext, iXML and ID3
// chunks, exactly what audio gets loaded, the provenance chunk and its warning bits, and a bounded
// log for files with floods of chunks.
struct FailureCase {
    const char* name;
    Bytes image;
    uint32_t errorBit;
    const char* logLine;
};

Bytes WithBlockAlign(Bytes fmtBody, uint16_t blockAlign) {
    // Bytes 12 and 13 of a fmt body hold nBlockAlign little-endian, after the tag, channel count,
    // rate and byte rate.
    fmtBody[12] = uint8_t(blockAlign);
    fmtBody[13] = uint8_t(blockAlign >> 8);
    return fmtBody;
}

std::vector<FailureCase> FailureCases() {
    const Bytes pcm = Noise(400);
    const Bytes goodFmt = Fmt16();
    const Bytes goodData = Data(pcm);
    // The size field says 401 while 400 bytes follow with no pad, so the chunk claims one byte
    // past the end of the file.
    Bytes tooLongChunk = Riff({goodFmt, Chunk("data", pcm, 401, false)});
    Bytes truncatedHeader = Riff({goodFmt, goodData});
    // Ten bytes leave even the 12-byte RIFF header incomplete.
    truncatedHeader.resize(10);
    // Each image is valid apart from the one rule its name gives. HugeChunkSize puts a size near 4
    // GiB over a 4-byte body. ProvenanceCutBeforeTime keeps the 16-byte version, both 8-byte types
    // and 8 of the 26 time characters. The 24- and 32-bit cases carry 480 data bytes, which divide
    // into both 6- and 8-byte frames, so only the alignment rule can fire.
    return {
        {"NotRiff", Riff({goodFmt, goodData}, "WAVE", "RIFX"), 32, "<ERROR> Unexpected chunk ID: RIFX"},
        {"NotWave", Riff({goodFmt, goodData}, "AVI "), 32, "<ERROR> format = file_unknown"},
        {"ShorterThanRiffHeader", truncatedHeader, 32, "<ERROR> File is too short for a RIFF header"},
        {"NoChunks", Riff({}), 32, "<ERROR> This file is missing a data chunk"},
        {"NoDataChunk", Riff({goodFmt, Chunk("LIST", Noise(20))}), 32, "<ERROR> This file is missing a data chunk"},
        {"NoFmtChunk", Riff({goodData}), 32, "<ERROR> This file is missing a fmt chunk"},
        {"DuplicateFmt", Riff({goodFmt, goodFmt, goodData}), 32, "<ERROR> There can only be one FMT chunk"},
        {"DuplicateData", Riff({goodFmt, goodData, goodData}), 32, "<ERROR> There can only be one DATA chunk"},
        {"DuplicateBext", Riff({goodFmt, goodData, Chunk("bext", Bytes(610)), Chunk("bext", Bytes(610))}), 32,
         "<ERROR> There can only be one BEXT chunk"},
        {"DuplicateID3", Riff({goodFmt, goodData, Chunk("ID3 ", Bytes(9)), Chunk("ID3 ", Bytes(9))}), 32,
         "<ERROR> There can only be one ID3v2 chunk"},
        {"DataOverrunsFile", tooLongChunk, 32, "<ERROR> Chunk length overruns the file length"},
        {"HugeChunkSize", Riff({goodFmt, Chunk("junk", Bytes(4), 0xFFFFFFF0u, false), goodData}), 32,
         "<ERROR> Chunk length overruns the file length"},
        {"FmtSize20", Riff({Chunk("fmt ", Bytes(20)), goodData}), 32, "<ERROR> Unexpected ckDataSize: 20"},
        {"FmtSize14", Riff({Chunk("fmt ", Bytes(14)), goodData}), 32, "<ERROR> Unexpected ckDataSize: 14"},
        {"FloatTag", Riff({Chunk("fmt ", FmtBody(3, 2, 44100, 32)), goodData}), 512,
         "<ERROR> Unexpected wFormatTag: 3 (hex) 3 (dec), ckDataSize: 10 (hex) 16 (dec)"},
        {"ExtensibleTagIn16Bytes", Riff({Chunk("fmt ", FmtBody(0xFFFE, 2, 44100, 16)), goodData}), 512,
         "<ERROR> Unexpected wFormatTag: fffe (hex) 65534 (dec)"},
        {"Size18NonZeroCb", Riff({Chunk("fmt ", [] { Bytes b = FmtBody(1, 2, 44100, 16); Le16(b, 2); return b; }()), goodData}),
         32, "<ERROR> Unexpected cbSize: 2"},
        {"Size40Cb10", Riff({FmtExtensible(0xFFFE, 24, 24, 10), goodData}), 32, "<ERROR> Unexpected cbSize: 10"},
        {"ExtensibleFloat", Riff({FmtExtensible(0xFFFE, 32, 32, 22, 3, 3), goodData}), 512,
         "<ERROR> Extensible file format (3) is non-PCM"},
        {"ZeroChannels", Riff({Chunk("fmt ", FmtBody(1, 0, 44100, 16)), goodData}), 32,
         "<ERROR> Number of channels cannot be zero"},
        {"ZeroBits", Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 0)), goodData}), 32, "<ERROR> Sample bits cannot be zero"},
        {"ZeroRate", Riff({Chunk("fmt ", FmtBody(1, 2, 0, 16)), goodData}), 32, "<ERROR> Frame rate cannot be zero"},
        // A 24-bit header whose block alignment says 8 would be read with the wrong stride.
        {"BlockAlignWiderThanFrame", Riff({Chunk("fmt ", WithBlockAlign(FmtBody(1, 2, 48000, 24), 8)), Data(Noise(480))}),
         32, "<ERROR> nBlockAlign (8) differs from nChannels x sample bytes (6)"},
        {"BlockAlignZero", Riff({Chunk("fmt ", WithBlockAlign(FmtBody(1, 2, 44100, 16), 0)), goodData}), 32,
         "<ERROR> nBlockAlign (0) differs from nChannels x sample bytes (4)"},
        {"ExtensibleBlockAlignOfValidBits",
         Riff({[] {
                   // A 32-bit container holding 24 valid bits; at 2 channels the expected
                   // alignment is 2 x 4 = 8.
                   Bytes c = FmtExtensible(0xFFFE, 32, 24);
                   c[8 + 12] = 6;  // channels x valid bytes instead of channels x container bytes
                   return c;
               }(),
               Data(Noise(480))}),
         32, "<ERROR> nBlockAlign (6) differs from nChannels x sample bytes (8)"},
        {"ZeroValidBits", Riff({FmtExtensible(0xFFFE, 24, 0), goodData}), 32, "<ERROR> Sample bits cannot be zero"},
        {"ValidBitsNarrowerThanContainer", Riff({FmtExtensible(0xFFFE, 32, 24), Data(Noise(480))}), 256,
         "<ERROR> Valid sample bits (24) do not fill the 32-bit sample container"},
        {"ShortProvenance", Riff({goodFmt, goodData, Chunk("WEXH", Bytes(10, 'v'))}), 32, "<ERROR> WEXH chunk is too short"},
        {"ProvenanceCutBeforeTime",
         Riff({goodFmt, goodData, Chunk("WEXH", [] { Bytes b = ProvenanceBody("v2.1.0", 2, 1); b.resize(40); return b; }())}),
         32, "<ERROR> WEXH chunk is too short"},
        {"ProvenanceUnknownType", Riff({goodFmt, goodData, Chunk("WEXH", ProvenanceBody("v2.1.0", 3, 1))}), 32,
         "<ERROR> Unexpected metadata filter index"},
        {"ProvenanceUnknownSecondType", Riff({goodFmt, goodData, Chunk("WEXH", ProvenanceBody("v2.1.0", 2, 1ull << 60))}),
         32, "<ERROR> Unexpected metadata_2 filter index"},
    };
}

TEST(WavReader, MalformedFilesAreRefusedWithTheirErrorBit) {
    TempDir dir;
    // Each image is written under its own name, so the files never collide.
    for (const auto& c : FailureCases()) {
        SCOPED_TRACE(c.name);
        TestHost host;
        auto job = MakeJob(dir.Write(std::string(c.name) + ".wav", c.image), host);
        // One job runs the header pass and then the full pass. error is reset in between, so the
        // second pass must set the bit itself.
        for (bool headerOnly : {true, false}) {
            job->error = 0;
            // Malformed content still makes AnalyseWAV return true; only a file that cannot be
            // opened returns false, as the tests below show.
            EXPECT_TRUE(job->AnalyseWAV(headerOnly));
            EXPECT_EQ(job->error, c.errorBit);
            EXPECT_TRUE(host.Logged(c.logLine)) << c.logLine;
        }
    }
}

TEST(WavReader, EveryTruncationOfAGoodFileIsHandled) {
    // Cutting a valid file at every length never crashes and never reads beyond the end:
    // every cut before the end of the data chunk is refused; a cut at a later chunk boundary
    // (up to 8 trailing bytes are ignored) keeps all the samples.
    TempDir dir;
    // Sizes in order: RIFF header 12, fmt 24, LIST 22 with its pad, data 72, WEXH 66, ID3 20 with
    // its pad, 216 bytes in all.
    const Bytes image = Riff({Fmt16(2, 44100, 16), Chunk("LIST", Noise(13)), Data(Noise(64)),
                              Chunk("WEXH", ProvenanceBody("v2.1.0", 2, 1)), Chunk("ID3 ", Noise(11))});
    for (size_t n = 0; n < image.size(); ++n) {
        SCOPED_TRACE(n);
        TestHost host;
        // The same file name is overwritten for each length.
        auto job = MakeJob(dir.Write("cut.wav", Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n))), host);
        EXPECT_TRUE(job->AnalyseWAV(false));
        // 12 + 24 + 22 + 72 = 130, so any shorter cut loses part of the audio.
        const size_t dataEnd = 12 + 24 + (8 + 14) + (8 + 64);
        if (n < dataEnd) {
            EXPECT_NE(job->error, 0u);
        } else if (job->error == 0) {
            EXPECT_EQ(job->srcAudioData.size(), 64u);
        }
        // 19 is the ID3 chunk's 8-byte header plus its 11-byte body, so a cut inside that chunk
        // may keep less but never more.
        EXPECT_LE(job->srcID3ChunkData.size(), 19u);
    }
}

TEST(WavReader, MissingFileIsCannotOpen) {
    TestHost host;
    AudioFile job("/nonexistent/folder/song.wav", true, true, &host);
    // The open fails before any header is read, so the call returns false and the error holds
    // kCannotOpen alone.
    EXPECT_FALSE(job.AnalyseWAV(true));
    EXPECT_EQ(job.error, error_bit::kCannotOpen);
    // Both byte orders are still left little-endian after the failed open.
    EXPECT_EQ(job.srcEndianessValues, kLittleEndian);
    EXPECT_EQ(job.srcEndianessData, kLittleEndian);
    // ErrorText renders that bit as this exact text, trailing space included.
    EXPECT_EQ(job.ErrorText(), "Cannot open file. ");
}

TEST(WavReader, AFolderIsCannotOpen) {
    TempDir dir;
    // A folder standing at the file's path must fail the same way a missing path does.
    std::filesystem::create_directories(dir.Path("x.wav"));
    TestHost host;
    auto job = MakeJob(dir.Path("x.wav"), host);
    EXPECT_FALSE(job->AnalyseWAV(true));
    EXPECT_EQ(job->error, error_bit::kCannotOpen);
}

// bits is the sample width the reader must report and bytes the container width per sample.
// maskComplaint says whether the channel-mask error line is expected.
struct HeaderCase {
    const char* name;
    Bytes fmt;
    uint32_t bits, bytes, channels;
    double rate;
    bool maskComplaint;
};

TEST(WavReader, AcceptedFmtVariants) {
    // Extensible20In24 must report its 20 valid bits in 3-byte containers. Size40TagPcmCb0, a tag
    // of 1 with a 40-byte body and cbSize 0, reports the 24 container bits. QuadMaskAccepted logs
    // the mask error yet leaves error at 0.
    const std::vector<HeaderCase> cases = {
        {"Pcm16", Fmt16(2, 44100, 16), 16, 2, 2, 44100, false},
        {"Pcm24", Fmt16(2, 96000, 24), 24, 3, 2, 96000, false},
        {"Pcm20", Fmt16(2, 48000, 20), 20, 3, 2, 48000, false},
        {"Size18CbZero", Chunk("fmt ", [] { Bytes b = FmtBody(1, 2, 88200, 16); Le16(b, 0); return b; }()), 16, 2, 2, 88200, false},
        {"Extensible24", FmtExtensible(0xFFFE, 24, 24), 24, 3, 2, 48000, false},
        {"Extensible20In24", FmtExtensible(0xFFFE, 24, 20), 20, 3, 2, 48000, false},
        {"Size40TagPcmCb22", FmtExtensible(1, 16, 16), 16, 2, 2, 48000, false},
        {"Size40TagPcmCb0", FmtExtensible(1, 24, 16, 0), 24, 3, 2, 48000, false},
        {"QuadMaskAccepted", FmtExtensible(0xFFFE, 16, 16, 22, 0x33, 1, 4), 16, 2, 4, 48000, true},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        // For Pcm24 this is 6 x 10 + 1 = 61 bytes: ten whole frames plus one byte that must
        // trigger the length warning.
        const Bytes pcm = Noise(c.bytes * c.channels * 10 + 1);  // one stray byte
        auto job = MakeJob(dir.Write(std::string(c.name) + ".wav", Riff({c.fmt, Data(pcm)})), host);
        ASSERT_TRUE(job->AnalyseWAV(true));
        EXPECT_EQ(job->error, 0u);
        EXPECT_EQ(job->srcFileType, file_type::kWAV);
        EXPECT_EQ(job->srcSampleBits, c.bits);
        EXPECT_EQ(job->srcSampleBytes, c.bytes);
        EXPECT_EQ(job->srcChannels, c.channels);
        EXPECT_EQ(job->srcFrameRate, c.rate);
        EXPECT_EQ(job->srcFrames, 10u);
        EXPECT_TRUE(host.Logged("<WARNING> Discrepancy in audio data length between fmt and data"));
        EXPECT_EQ(host.Logged("<ERROR> Channel mask should be 3"), c.maskComplaint);
        EXPECT_TRUE(host.Logged("<Info>  fmt chunk is good"));
    }
}

TEST(WavReader, ChunkRulesAndOrder) {
    TempDir dir;
    const Bytes pcm = Noise(4 * 25);
    // data before fmt; an odd unknown chunk in the middle with its pad; a lower-case "id3 "
    // that is just an unknown chunk; an odd last chunk without a pad byte.
    const Bytes image = Riff({Data(pcm), Chunk("odd!", Noise(5)), Fmt16(), Chunk("id3 ", Noise(10)),
                              Chunk("tail", Noise(3), {}, false)});
    TestHost host;
    auto job = MakeJob(dir.Write("order.wav", image), host);
    ASSERT_TRUE(job->AnalyseWAV(true));
    EXPECT_EQ(job->error, 0u);
    // 100 bytes of 16-bit stereo give 25 frames even though data comes before fmt.
    EXPECT_EQ(job->srcFrames, 25u);
    // Each unknown chunk counts its header and body but not the pad after odd!: 13 + 18 + 11 = 42,
    // logged as 2a.
    EXPECT_EQ(job->discardBytes, (8u + 5) + (8 + 10) + (8 + 3));
    // A lower-case id3 chunk is not taken as ID3 metadata.
    EXPECT_TRUE(job->srcID3ChunkData.empty());
    // Exactly the odd-chunk bit is set and no other warning.
    EXPECT_EQ(job->warning, warning_bit::kOddChunk);
    int oddWarnings = 0;
    for (const auto& l : host.Lines()) oddWarnings += l == "<WARNING> Chunk has an odd number of bytes";
    EXPECT_EQ(oddWarnings, 1);  // the last odd chunk ends the file and needs no pad
    EXPECT_TRUE(host.Logged("<Info>  Bytes from unknown chunks = 2a (hex) 42 (dec)"));
    EXPECT_TRUE(host.Logged("<Info>  0 bytes remaining"));
}

TEST(WavReader, LogsTheDocumentedLines) {
    TempDir dir;
    TestHost host;
    // The RIFF size logged below is 4 + 24 + (8 + 40) = 76. After fmt, the 48 bytes of the data
    // chunk remain, and 176400 is 4 bytes per frame times 44100.
    auto job = MakeJob(dir.Write("a.wav", Riff({Fmt16(2, 44100, 16), Data(Noise(40))})), host);
    ASSERT_TRUE(job->AnalyseWAV(true));
    // The list is compared whole, so any added, dropped, reworded or reordered line fails the
    // test.
    const std::vector<std::string> expected = {
        "<Info> Analysing RIFF chunk",
        "<Info>  ckID = RIFF",
        "<Info>  ckDataSize = 4c (hex) 76 (dec)",
        "<Info>  format = WAV",
        "<Info>  RIFF chunk is good",
        "<Info> Eumerating remaining chunks",
        "<Info>  ckID = fmt ",
        "<Info>  ckDataSize = 10 (hex) 16 (dec)",
        "<Info>  48 bytes remaining",
        "<Info>  ckID = data",
        "<Info>  ckDataSize = 28 (hex) 40 (dec)",
        "<Info>  0 bytes remaining",
        "<Info>  Bytes from unknown chunks = 0 (hex) 0 (dec)",
        "<Info> Analysing fmt chunk",
        "<Info>  ckID = fmt ",
        "<Info>  ckDataSize = 10 (hex) 16 (dec)",
        "<Info>  wFormatTag is 1 (WAVE_FORMAT_PCM)",
        "<Info>  nChannels = 2 (hex) 2 (dec)",
        "<Info>  Frame rate = 44100.0",
        "<Info>  nAvgBytesPerSec = 2b110 (hex) 176400 (dec)",
        "<Info>  nBlockAlign = 4 (hex) 4 (dec)",
        "<Info>  Sample bits = 10 (hex) 16 (dec)",
        "<Info>  Sample bytes = 2 (hex) 2 (dec)",
        "<Info>  fmt chunk is good",
        "<Info> Analysing data chunk",
        "<Info>  ckID = data",
        "<Info>  ckDataSize = 28 (hex) 40 (dec)",
        "<Info>  Sample frames = a (hex) 10 (dec)",
        "<Info>  Audio data is 40 bytes",
        "<Info>  data chunk is good",
    };
    EXPECT_EQ(host.Lines(), expected);
}

TEST(WavReader, KeepsMetadataChunksWholeAndOnlyOnce) {
    TempDir dir;
    // Distinct seeds keep the bodies apart; bext is even at 610 bytes, while iXML at 33 and ID3 at
    // 21 are odd.
    const Bytes bext = Noise(610, 1), ixml = Noise(33, 2), id3 = Noise(21, 3);
    const std::string path =
        dir.Write("meta.wav", Riff({Fmt16(), Data(Noise(8)), Chunk("bext", bext), Chunk("iXML", ixml), Chunk("ID3 ", id3)}));
    TestHost host;
    auto job = MakeJob(path, host);
    ASSERT_TRUE(job->AnalyseWAV(true));
    EXPECT_EQ(job->error, 0u);
    // bext is stored as header plus body; being even it has no pad to drop.
    EXPECT_EQ(job->srcBextChunkData, Chunk("bext", bext));
    EXPECT_EQ(job->srcIXMLChunkData, Chunk("iXML", ixml, {}, false));  // no pad byte kept
    // ID3 is odd too and is stored without its pad.
    EXPECT_EQ(job->srcID3ChunkData, Chunk("ID3 ", id3, {}, false));
    EXPECT_TRUE(host.Logged("<Info>  BEXT chunk is good"));
    EXPECT_TRUE(host.Logged("<Info>  iXML chunk is good"));
    EXPECT_TRUE(host.Logged("<Info>  ID3v2 chunk is good"));

    // The copy from the first reading survives a second reading of a changed file.
    dir.Write("meta.wav", Riff({Fmt16(), Data(Noise(8)), Chunk("bext", Noise(620, 9))}));
    ASSERT_TRUE(job->AnalyseWAV(false));
    EXPECT_EQ(job->srcBextChunkData, Chunk("bext", bext));
}

TEST(WavReader, LoadsExactlyTheFramesOfTheDataChunk) {
    TempDir dir;
    const Bytes pcm = Noise(6 * 11 + 4);  // 11 whole 24-bit stereo frames and 4 stray bytes
    TestHost host;
    // The LIST chunk after data shows that loading stops inside the data chunk.
    auto job = MakeJob(dir.Write("s.wav", Riff({Fmt16(2, 48000, 24), Data(pcm), Chunk("LIST", Noise(6))})), host);
    ASSERT_TRUE(job->AnalyseWAV(false));
    EXPECT_EQ(job->error, 0u);
    EXPECT_EQ(job->srcFrames, 11u);
    EXPECT_TRUE(host.Logged("<Info>  Reading audio data"));
    // Only the 66 bytes of whole frames are loaded; the 4 stray bytes are left out.
    EXPECT_EQ(job->srcAudioData, Bytes(pcm.begin(), pcm.begin() + 66));
}

TEST(WavReader, ProvenanceOfAnEarlierConversion) {
    // warning1 and warning2 are the values expected in warning_1 and warning_2. names is the text
    // that the warning line and the host question must show.
    struct Case {
        const char* version;
        int width;
        uint64_t type1, type2;
        uint64_t warning1, warning2;
        const char* names;  // nullptr: no warning
    };
    // v1.9.99 and v2.0.13 carry 4-byte types and the other cases 8-byte ones, so the reader must
    // take both widths; their second types are the raw values 2 and 1.
    const Case cases[] = {
        {"v2.1.0", 8, filter::kWexholden, filter::kRazezi, 1ull << 1, 1ull << 48, "WEXHOLDEN + Razezi"},
        {"v2.1.0", 8, filter::kNone, filter::kRazezi, 1ull << 0, 1ull << 48, nullptr},
        {"v2.0.14", 8, filter::kDavuRivuv, filter::kNone, 1ull << 4, 1ull << 0, "Davu Rivuv"},
        {"v1.9.99", 4, filter::kRumbleFilter, 2, 1ull << 42, 1ull << 48, "Orvalis Rumble Filter"},
        {"v2.0.13", 4, filter::kWexholden, 1, 1ull << 1, 1ull << 0, "WEXHOLDEN"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // warnPreprocess decides only whether the host is asked; the warning line and bits are
        // expected either way.
        for (bool warnPreprocess : {true, false}) {
            TestHost host;
            auto job = MakeJob(dir.Write("p.wav", Riff({Fmt16(), Data(Noise(8)),
                                                        Chunk("WEXH", ProvenanceBody(c.version, c.type1, c.type2, c.width))})),
                               host);
            job->warnPreprocess = warnPreprocess;
            ASSERT_TRUE(job->AnalyseWAV(true));
            EXPECT_EQ(job->error, 0u);
            EXPECT_EQ(job->warning_1, c.warning1);
            EXPECT_EQ(job->warning_2, c.warning2);
            EXPECT_TRUE(host.Logged(std::string("<Info>  version = ") + c.version));
            EXPECT_TRUE(host.Logged("<Info>  Converted: 2026-12-05 08:31:09 +0100 "));
            if (c.names) {
                EXPECT_TRUE(host.Logged(std::string("<WARNING> This file has already been processed with ") + c.names));
                if (warnPreprocess) {
                    ASSERT_EQ(host.alreadyProcessedQuestions.size(), 1u);
                    EXPECT_EQ(host.alreadyProcessedQuestions[0], c.names);
                } else {
                    EXPECT_TRUE(host.alreadyProcessedQuestions.empty());
                }
            } else {
                EXPECT_FALSE(host.Logged("already been processed"));
                EXPECT_TRUE(host.alreadyProcessedQuestions.empty());
            }
            // The processing pass records the bits again but never asks.
            TestHost quiet;
            // A fresh host keeps the header pass's log and questions out of what the full pass is
            // judged by.
            job->setHost(&quiet);
            ASSERT_TRUE(job->AnalyseWAV(false));
            EXPECT_TRUE(quiet.alreadyProcessedQuestions.empty());
            EXPECT_FALSE(quiet.Logged("already been processed"));
        }
    }
}

TEST(WavReader, ProvenanceTypesAreLoggedInHexAndDecimal) {
    TempDir dir;
    TestHost host;
    auto job = MakeJob(dir.Write("p.wav", Riff({Fmt16(), Data(Noise(8)),
                                                Chunk("WEXH", ProvenanceBody("v2.1.0", filter::kUnlimiting, filter::kNone))})),
                       host);
    ASSERT_TRUE(job->AnalyseWAV(true));
    // Each value must appear in hex and decimal: 200000000 hex is 8589934592, that is 1 << 33.
    EXPECT_TRUE(host.Logged("<Info>  Enhancement 1 type = 200000000 (hex) 8589934592 (dec)"));
    EXPECT_TRUE(host.Logged("<Info>  Enhancement 2 type = 1 (hex) 1 (dec)"));
    // The warning bit differs from the type value, so type values are mapped to warning bits
    // rather than copied.
    EXPECT_EQ(job->warning_1, 1ull << 53);
}

// A file of many thousands of empty chunks lists a few of them and counts the rest, so one
// analysis cannot write megabytes of log; an ordinary file lists every chunk.
TEST(WavReader, FloodsOfChunksAreCountedNotListed) {
    TempDir dir;
    std::vector<Bytes> chunks = {Fmt16(), Data(Noise(64))};
    // The 20000 identical empty chunks form one run. The 500 after them change ID and size from
    // each chunk to the next, so none repeats its neighbour.
    for (int i = 0; i < 20000; ++i) chunks.push_back(Chunk("junk", {}));
    for (int i = 0; i < 500; ++i) chunks.push_back(Chunk(i % 2 ? "LIST" : "junk", Bytes(i % 7 + 1)));
    TestHost host;
    auto job = MakeJob(dir.Write("flood.wav", Riff(chunks)), host);
    // The return value is not checked here; the error field and the log are.
    job->AnalyseWAV(true);
    EXPECT_EQ(job->error, 0u);
    // Fewer than 1500 lines for about 20500 chunks shows that most are summarised.
    EXPECT_LT(host.lines.size(), 1500u);
    // 20000 - 19996 = 4, so four chunks of the run are listed before the count line.
    EXPECT_TRUE(host.Logged("<Info>  19996 more chunks like the one above (ckID = junk, ckDataSize = 0) not listed"));
    EXPECT_TRUE(host.Logged("more unknown chunks not listed"));
    EXPECT_TRUE(host.Logged("<Info>  Bytes from unknown chunks = "));

    TestHost ordinary;
    // Five junk chunks of which four are empty, plus an empty LIST, make a small file in which
    // each chunk must be listed.
    auto few = MakeJob(dir.Write("few.wav", Riff({Fmt16(), Chunk("junk", {}), Chunk("junk", Bytes(2)), Chunk("LIST", {}),
                                                 Chunk("junk", {}), Chunk("junk", {}), Data(Noise(64))})),
                       ordinary);
    few->AnalyseWAV(true);
    size_t listed = 0;
    for (const auto& line : ordinary.lines) listed += line == "<Info>  ckID = junk";
    // Four of those junk chunks are expected to log this exact ID line.
    EXPECT_EQ(listed, 4u);
    EXPECT_FALSE(ordinary.Logged("not listed"));
}

}  // namespace
}  // namespace phonarium::test
