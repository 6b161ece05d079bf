// The report text of "Copy metrics" and the command line's --report.
#include <gtest/gtest.h>

#include "app/core/MetricsReport.h"
#include "engine/job/AudioFile.h"

namespace phonarium::app {
namespace {

// Lists are filled before the state is set, so the state is the last thing changed.
void Fill(AudioFile& job, int state, std::vector<std::string> src, std::vector<std::string> mid,
          std::vector<std::string> dst) {
    job.srcMetrics = std::move(src);
    job.midMetrics = std::move(mid);
    job.dstMetrics = std::move(dst);
    job.setState(state);
}

// The job in state 9 gives no lines and so uses up no number: the complete job is 1. State 8 gives
// source, mid and converted blocks, and state 4 gives only source. noMid has an empty mid list and
// so gets no mid block. Each block ends with an empty line.
TEST(MetricsReportTest, LaysOutSourceMidAndConvertedBlocksNumberedByReportedJob) {
    AudioFile failed("/music/broken.wav", false, false);
    Fill(failed, 9, {"x"}, {}, {});
    AudioFile complete("/music/side a.wav", false, false);
    Fill(complete, 8, {"Peak = -1.0 dB", "RMS = -18.0 dB"}, {"Mid = 1"}, {"Peak = -0.5 dB"});
    // The converted block's File Name comes from this text, not from the source path.
    complete.setDestinationNameTableText("/out/side a-no.wav");
    AudioFile analysed("/music/side b.wav", false, false);
    Fill(analysed, 4, {"Peak = -2.0 dB"}, {}, {});
    AudioFile noMid("/music/c.wav", false, false);
    Fill(noMid, 8, {"s"}, {}, {"d"});
    noMid.setDestinationNameTableText("/out/c-no.wav");

    const std::vector<std::string> expected = {
        "==== SOURCE AUDIO FILE 1 ====",
        "File Name = /music/side a.wav",
        "Peak = -1.0 dB",
        "RMS = -18.0 dB",
        "",
        "==== MID-ENHANCEMENT AUDIO FILE 1 ====",
        "Mid = 1",
        "",
        "==== CONVERTED AUDIO FILE 1 ====",
        "File Name = /out/side a-no.wav",
        "Peak = -0.5 dB",
        "",
        "==== SOURCE AUDIO FILE 2 ====",
        "File Name = /music/side b.wav",
        "Peak = -2.0 dB",
        "",
        "==== SOURCE AUDIO FILE 3 ====",
        "File Name = /music/c.wav",
        "s",
        "",
        "==== CONVERTED AUDIO FILE 3 ====",
        "File Name = /out/c-no.wav",
        "d",
        "",
    };
    // Jobs are reported in the order passed.
    EXPECT_EQ(MetricsReportLines({&failed, &complete, &analysed, &noMid}), expected);
    // Each line, empty ones included, ends with a newline.
    EXPECT_EQ(JoinReportLines({"a", "", "b"}), "a\n\nb\n");
}

TEST(MetricsReportTest, AJobWithoutListsStillGivesItsHeaders) {
    AudioFile job("/music/none.wav", false, false);
    // In state 4 empty lists still give the source header, the file name and the closing empty
    // line.
    job.setState(4);  // an analysis that failed before the lists were created
    const std::vector<std::string> expected = {"==== SOURCE AUDIO FILE 1 ====", "File Name = /music/none.wav", ""};
    EXPECT_EQ(JobReportLines(job, 1), expected);
    // State 2 gives no lines at all.
    job.setState(2);
    EXPECT_TRUE(JobReportLines(job, 1).empty());
}

}  // namespace
}  // namespace phonarium::app
