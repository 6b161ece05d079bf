/*
 * Checks AnalyseAudioMetricsBasic. For stage 1, 2 or 4 it fills srcMetrics, midMetrics or
 * dstMetrics with lines for time, frame count, frame rate, channels and bit depth. It logs a
 * header and then each of those lines with "<Info>  " in front through the job's TestHost. The Job
 * fixture binds an AudioFile to its own TestHost and allocates all three lists, so only the last
 * test, which builds a bare AudioFile, reaches the missing-list errors. Source reports may end
 * with a metadata inventory, and destination reports add the enhancement name, a timestamp and the
 * processing settings.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "TestHost.h"
#include "engine/job/AudioFile.h"

namespace phonarium {
namespace {

using Lines = std::vector<std::string>;

// host is declared before job, so it is built first and destroyed after job, which holds its
// address.
struct Job {
    Job() : job("/tmp/source.wav", true, false, &host) {
        // All three lists are allocated here, because a stage whose list is left empty reports an
        // internal error instead of analysing.
        job.srcMetrics.emplace();
        job.midMetrics.emplace();
        job.dstMetrics.emplace();
        job.srcChannels = 2;
        job.srcSampleBits = 16;
    }
    test::TestHost host;
    AudioFile job;
};

TEST(BasicMetrics, SourceLinesShowDurationAndFormat) {
    struct Case {
        uint32_t frames;
        double rate;
        const char* time;
    } cases[] = {
        {8158500, 44100, "Time = 03:05"},
        {75 * 60 * 48000, 48000, "Time = 75:00"},
        {44099, 44100, "Time = 00:00"},
        {0, 96000, "Time = 00:00"},
    };
    // 44100 × 185 = 8158500 frames make 185 s, shown as 03:05. 75 minutes stay 75:00 rather than
    // rolling into hours. 44099 frames, just under one second, truncate to 00:00, and zero frames
    // also give 00:00.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        Job t;
        t.job.srcFrames = c.frames;
        t.job.srcFrameRate = c.rate;
        t.job.AnalyseAudioMetricsBasic(1);
        // The frame rate is printed as a whole number followed by ".0", so 44100 reads "44100.0".
        const Lines expected = {c.time, "Frames = " + std::to_string(c.frames),
                                "Frame Rate = " + std::to_string(static_cast<int>(c.rate)) + ".0", "Channels = 2",
                                "Bit Depth = 16"};
        EXPECT_EQ(*t.job.srcMetrics, expected);
        // The header comes first, then every report line in report order with two spaces after the
        // tag.
        Lines logged = {"<Info> Analysing the source audio basic metrics"};
        for (const auto& l : expected) logged.push_back("<Info>  " + l);
        EXPECT_EQ(t.host.Lines(), logged);
    }
}

TEST(BasicMetrics, SourceMetadataInventoryListsWhatIsPresent) {
    Job t;
    t.job.srcFrames = 100;
    t.job.srcFrameRate = 44100;
    // Any non-empty bext chunk adds a "---- Metadata ----" heading and one line per present item
    // after the five basic lines, which makes seven lines here.
    t.job.srcBextChunkData.resize(610);
    t.job.AnalyseAudioMetricsBasic(1);
    ASSERT_EQ(t.job.srcMetrics->size(), 7u);
    EXPECT_EQ(t.job.srcMetrics->at(5), "---- Metadata ----");
    EXPECT_EQ(t.job.srcMetrics->at(6), "BWF (bext) = 610 bytes");
    EXPECT_TRUE(t.host.Logged("<Info> Analysing the source audio metadata"));
    EXPECT_TRUE(t.host.Logged("<Info>  BWF (bext) = 610 bytes"));

    Job all;
    all.job.srcID3ChunkData.resize(30);
    all.job.srcBextChunkData.resize(610);
    all.job.srcIXMLChunkData.resize(1000);
    all.job.srcVorbisComments = {"ARTIST=a", "TITLE=b", "DATE=c"};
    all.job.srcPictureChunkDict.emplace();
    all.job.srcPictureChunkDict->data.resize(1234);
    all.job.AnalyseAudioMetricsBasic(1);
    // The items that are present are listed in a fixed order: ID3v2, bext, iXML, the Vorbis
    // comment count, then the picture size.
    const Lines tail(all.job.srcMetrics->begin() + 5, all.job.srcMetrics->end());
    EXPECT_EQ(tail, (Lines{"---- Metadata ----", "ID3v2 = 30 bytes", "BWF (bext) = 610 bytes", "BWF (iXML) = 1000 bytes",
                           "FLAC Vorbis Comments = 3", "FLAC Picture = 1234 bytes"}));

    Job none;
    none.job.srcPictureChunkDict.emplace();  // a picture block without data counts as nothing
    none.job.AnalyseAudioMetricsBasic(1);
    // Five lines means no heading was added, and no log line mentions metadata.
    EXPECT_EQ(none.job.srcMetrics->size(), 5u);
    EXPECT_FALSE(none.host.Logged("metadata"));
}

TEST(BasicMetrics, MidEnhancementLinesUseTheFirstEnhancementsOutput) {
    Job t;
    // 88200 × 61 frames make 61 s, shown as 01:01. The mid stage takes its channel count from
    // dstChannels_1 and leaves srcMetrics empty.
    t.job.dstFrames = 88200 * 61;
    t.job.dstFrameRate = 88200;
    t.job.dstChannels_1 = 6;
    t.job.dstSampleBits = 24;
    t.job.AnalyseAudioMetricsBasic(2);
    EXPECT_EQ(*t.job.midMetrics,
              (Lines{"Time = 01:01", "Frames = 5380200", "Frame Rate = 88200.0", "Channels = 6", "Bit Depth = 24"}));
    EXPECT_TRUE(t.host.Logged("<Info> Analysing the mid-enhancement audio basic metrics"));
    EXPECT_TRUE(t.job.srcMetrics->empty());
}

TEST(BasicMetrics, DestinationLinesShowTheProcessingSettings) {
    struct Case {
        FilterType e1;
        int32_t hiResType, upsampleType, ditherType;
        const char *enabled, *used, *dither;
    } cases[] = {
        {filter::kNone, 1, 1, 1, "YES", "NO", "On"},
        {filter::kHiRes, 0, 2, 0, "YES", "YES", "Off"},
        {filter::kWexholden, 0, 4, 2, "NO", "NO", "Off"},
        {filter::kWexholden, 0, 2, 1, "NO", "YES", "On"},
    };
    for (const auto& c : cases) {
        // Across the rows, ditherType 1 reads On while 0 and 2 read Off. upsampleType 2 reads
        // Hi-Res used YES while 1 and 4 read NO, and both kWexholden rows read enabled NO.
        SCOPED_TRACE(::testing::Message() << c.e1 << " " << c.hiResType << " " << c.upsampleType << " " << c.ditherType);
        Job t;
        t.job.filterType_1 = c.e1;
        t.job.hiResType = c.hiResType;
        t.job.upsampleType = c.upsampleType;
        t.job.ditherType = c.ditherType;
        t.job.setFilterTableText("Wexholden + None");
        // 12000000 frames at 96000 make 125 s, shown as 02:05.
        t.job.dstFrames = 96000 * 125;
        t.job.dstFrameRate = 96000;
        t.job.dstChannels_2 = 6;
        // Channels is reported from dstChannelsData (2), not dstChannels_2 (6).
        t.job.dstChannelsData = 2;
        t.job.dstSampleBits = 24;
        t.job.AnalyseAudioMetricsBasic(4);
        const Lines& l = *t.job.dstMetrics;
        ASSERT_EQ(l.size(), 10u);
        EXPECT_EQ(l[0], "Enhancement = Wexholden + None");
        // The date is the time of analysis, so only its shape, including a numeric zone offset, is
        // checked.
        EXPECT_TRUE(std::regex_match(l[1], std::regex(R"(Date = \d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4})"))) << l[1];
        EXPECT_EQ(Lines(l.begin() + 2, l.end()),
                  (Lines{"Time = 02:05", "Frames = 12000000", "Frame Rate = 96000.0", "Channels = 2", "Bit Depth = 24",
                         std::string("Hi-Res enabled = ") + c.enabled, std::string("Hi-Res used = ") + c.used,
                         std::string("Dither = ") + c.dither}));
        const auto logged = t.host.Lines();
        // Eleven log lines: the header plus one per report line.
        ASSERT_EQ(logged.size(), 11u);
        EXPECT_EQ(logged[0], "<Info> Analysing the destination audio basic metrics");
        for (size_t i = 0; i < l.size(); ++i) EXPECT_EQ(logged[i + 1], "<Info>  " + l[i]);
    }
}

TEST(BasicMetrics, UnknownStagesDoNothingAndMissingListsAreInternalErrors) {
    Job t;
    // Stages 3 and 0 are not handled, so they set no error bit and log nothing.
    t.job.AnalyseAudioMetricsBasic(3);
    t.job.AnalyseAudioMetricsBasic(0);
    EXPECT_EQ(t.job.error, 0u);
    EXPECT_TRUE(t.host.Lines().empty());

    const struct {
        uint32_t stage;
        const char* text;
    } cases[] = {
        {1, "<ERROR> Array for source metrics is not allocated in -[AudioFile AnalyseAudioMetricsBasic:]"},
        {2, "<ERROR> Array for mid-enhancement metrics is not allocated in -[AudioFile AnalyseAudioMetricsBasic:]"},
        {4, "<ERROR> Array for destination metrics is not allocated in -[AudioFile AnalyseAudioMetricsBasic:]"},
    };
    for (const auto& c : cases) {
        test::TestHost host;
        // A bare AudioFile has no lists allocated, so each handled stage sets error_bit::kUnknown
        // and logs exactly one ERROR line naming the method.
        AudioFile job("/tmp/a.wav", true, false, &host);
        job.AnalyseAudioMetricsBasic(c.stage);
        EXPECT_EQ(job.error, error_bit::kUnknown);
        EXPECT_EQ(host.Lines(), Lines{c.text});
    }
}

}  // namespace
}  // namespace phonarium
