/*
 * Tests the job record's bookkeeping outside the signal path: how the constructor classifies the
 * source by extension and formats the shown name, how progress text is throttled, and how error,
 * warning and prior-conversion bits become text. It also covers how output paths avoid existing
 * names and how analysis rejects an unsupported extension. Each test builds its own AudioFile,
 * with a TestHost only where log lines are checked.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "TestHost.h"
#include "engine/job/AudioFile.h"

namespace phonarium {
namespace {

TEST(JobRecord, SourceTypeAndNameFollowTheExtensionAndDisplayOptions) {
    struct Case {
        const char* path;
        bool showExt, showFullPath;
        int32_t type;
        const char* typeText;
        const char* shown;
    } cases[] = {
        {"/a/b/Song.wav", false, false, file_type::kWAV, "WAV audio", "Song"},
        {"/a/b/Song.wav", true, true, file_type::kWAV, "WAV audio", "/a/b/Song.wav"},
        {"/a/b/Song.wav", true, false, file_type::kWAV, "WAV audio", "Song.wav"},
        {"/a/b/Song.wav", false, true, file_type::kWAV, "WAV audio", "/a/b/Song"},
        {"/x/take.Wav", false, false, file_type::kWAV, "WAV audio", "take"},
        {"/x/take.AiFc", false, false, file_type::kAIFC, "", "take"},
        {"/x/take.aif", false, false, file_type::kAIFC, "", "take"},
        {"/x/take.FLAC", true, false, file_type::kFLAC, "FLAC audio", "take.FLAC"},
        {"/x/take.mp3", false, false, file_type::kUnsupported, "Unsupported", "take"},
        {"/x/noext", false, false, file_type::kUnsupported, "Unsupported", "noext"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        AudioFile job(c.path, c.showExt, c.showFullPath);
        // A new job starts in state 2, with "--" placeholders and no progress text.
        EXPECT_EQ(job.state(), 2);
        EXPECT_EQ(job.srcFileType, c.type);
        EXPECT_EQ(job.fileTypeTableText(), c.typeText);
        EXPECT_EQ(job.sourceNameTableText(), c.shown);
        EXPECT_EQ(job.stateTableText(), "--");
        EXPECT_EQ(job.destinationNameTableText(), "--");
        EXPECT_EQ(job.progressTableText(), "");
    }
}

TEST(JobRecord, ProgressTextIsThrottledExceptAtTheEnds) {
    test::TestHost host;
    AudioFile job("/x/a.wav", false, false, &host);
    job.updateProgressTableText(0);
    EXPECT_EQ(job.progressTableText(), "0%");
    // Within the throttle interval after "0%", updates 1 and 2 leave the text unchanged. 0 and 100
    // are always shown, and after a 120 ms pause 3 is shown. A value above 100, such as 250,
    // displays as "100%".
    job.updateProgressTableText(1);
    job.updateProgressTableText(2);
    EXPECT_EQ(job.progressTableText(), "0%");
    job.updateProgressTableText(100);
    EXPECT_EQ(job.progressTableText(), "100%");
    job.updateProgressTableText(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    job.updateProgressTableText(3);
    EXPECT_EQ(job.progressTableText(), "3%");
    job.updateProgressTableText(250);
    EXPECT_EQ(job.progressTableText(), "100%");
}

TEST(JobRecord, ErrorAndWarningTextsFollowBitOrder) {
    AudioFile job("/x/a.wav", false, false);
    // Messages follow bit order rather than the order the bits were ORed in.
    job.error = error_bit::kInvalidHeader | error_bit::kCannotOpen;
    EXPECT_EQ(job.ErrorText(), "Cannot open file. Invalid file header. ");
    job.warning = warning_bit::kTruncated4GB | warning_bit::kAttenuated;
    job.clipdB = 1.5;
    // The list passed to WarningText sets the order warnings are written in. clipdB prints with
    // two decimals: 1.5 gives "1.50dB".
    EXPECT_EQ(job.WarningText({16, 1, 2, 512, 4, 8, 32, 64, 128, 256}),
              "Attenuated by 1.50dB to avoid excessive clipping. Output file truncated to 4GB limit. ");
}

TEST(JobRecord, PriorConversionTextListsEarlierTreatments) {
    EXPECT_EQ(PriorConversionText(1ull << 4, 1ull << 48), "Prior conversion: Davu Rivuv + Razezi");
    EXPECT_EQ(PriorConversionText((1ull << 1) | (1ull << 4), 1ull | (1ull << 48)),
              "Prior conversion: WEXHOLDENPrior conversion: Davu Rivuv.  + Razezi");
    // Bit 49 (T-Sym) is listed right after bit 6.
    EXPECT_EQ(PriorConversionText((1ull << 7) | (1ull << 49), 0),
              "Prior conversion: WEXHOLDEN T-SymPrior conversion: Solvane 51 Surround");
    EXPECT_EQ(PriorConversionText(1ull, 1ull), "");  // None is recorded but never named
}

TEST(JobRecord, OutputNamesNeverReuseAnExistingFile) {
    // A directory named after the process id, so concurrent test runs do not share files.
    const auto dir = std::filesystem::temp_directory_path() / ("phonarium-naming-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string folder = dir.string();
    bool renamed = true;
    // With no clash, the suffix and extension are simply appended and renamed comes back false.
    EXPECT_EQ(ChooseOutputPath(folder, "song", "-wx", "wav", renamed), folder + "/song-wx.wav");
    EXPECT_FALSE(renamed);
    std::ofstream(folder + "/song.wav") << "x";
    // Once song.wav exists, numbering starts at -1, then climbs to -2 and -3 as each name is
    // taken.
    EXPECT_EQ(ChooseOutputPath(folder, "song", "", "wav", renamed), folder + "/song-1.wav");
    EXPECT_TRUE(renamed);
    std::ofstream(folder + "/song-1.wav") << "x";
    EXPECT_EQ(ChooseOutputPath(folder, "song", "", "wav", renamed), folder + "/song-2.wav");
    // A dangling link still occupies its name.
    std::filesystem::create_symlink(folder + "/missing", folder + "/song-2.wav");
    EXPECT_EQ(ChooseOutputPath(folder, "song", "", "wav", renamed), folder + "/song-3.wav");
    std::filesystem::remove_all(dir);
}

TEST(AnalysisStage, UnsupportedExtensionFailsWithInvalidFileType) {
    test::TestHost host;
    AudioFile job("/x/track.mp3", false, false, &host);
    // The analysis thread takes the mutex by reference alongside default settings.
    std::mutex lock;
    job.AnalyseFileThread(lock, JobSettings{});
    // The unsupported extension leaves the job in state 4, with the error bit for an invalid file
    // type and the matching state text.
    EXPECT_EQ(job.state(), 4);
    EXPECT_EQ(job.error, error_bit::kInvalidFileType);
    EXPECT_EQ(job.stateTableText(), "Invalid file type. ");
    EXPECT_EQ(job.destinationNameTableText(), "--");
    EXPECT_TRUE(host.Logged("<ERROR> File extension 'mp3' is NOT supported."));
}

}  // namespace
}  // namespace phonarium
