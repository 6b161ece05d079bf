// The host that answers the engine when no person is at the screen, and the log sink.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/core/CliHost.h"
#include "engine/job/AudioFile.h"

namespace phonarium::app {
namespace {

// Returns the whole text of the file, or an empty string when it cannot be opened.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CliHostTest, AnswersQuestionsWithTheDefaultsAndLogsThem) {
    QTemporaryDir dir;
    // The state/phonarium folders do not exist yet, so the fileOpen assertion requires the sink to
    // create them.
    const std::string logPath = dir.path().toStdString() + "/state/phonarium/phonarium.log";
    LogSink log(logPath, false);
    ASSERT_TRUE(log.fileOpen());
    SettingsStore store(dir.path() + "/Phonarium.ini");
    // A null progress stream means nothing is drawn in this test.
    CliHost host(log, store, nullptr);
    AudioFile job("/music/a.wav", false, false, &host);

    // Without a person to ask, the clipping question is answered with 1000, and the log must then
    // contain "Attenuate".
    EXPECT_EQ(host.ShowClippingGainWarning(job), 1000);  // "Attenuate"
    host.ShowFileAlreadyProcessedWarning(job, "WEXHOLDEN + Razezi");
    host.Log("<Info> one line");

    const std::string text = ReadAll(logPath);
    EXPECT_NE(text.find("Attenuate"), std::string::npos) << text;
    EXPECT_NE(text.find("WEXHOLDEN + Razezi"), std::string::npos) << text;
    EXPECT_NE(text.find("<Info> one line\n"), std::string::npos) << text;
    // Answering never changes the stored policy or the warning setting.
    EXPECT_EQ(store.value("ClipManagement"), "1");
    EXPECT_EQ(store.value("WarnPreprocess"), "YES");
}

TEST(CliHostTest, StoredSettingsComeFromTheStoreWithRunOverrides) {
    QTemporaryDir dir;
    // An empty path gives a sink with no log file.
    LogSink log("", false);
    SettingsStore store(dir.path() + "/Phonarium.ini");
    CliHost host(log, store, nullptr);
    EXPECT_EQ(host.StoredSetting("WarnPreprocess"), "YES");
    EXPECT_EQ(host.StoredSetting("ClipManagement"), "1");
    // The value stored in lower case is read back as "NO".
    ASSERT_TRUE(store.set("WarnPreprocess", "no"));
    // An override lasts for this run and wins over the stored value; an unknown key reads as an
    // empty string.
    ASSERT_TRUE(store.setOverride("ClipManagement", "4"));
    EXPECT_EQ(host.StoredSetting("WarnPreprocess"), "NO");
    EXPECT_EQ(host.StoredSetting("ClipManagement"), "4");
    EXPECT_EQ(host.StoredSetting("NoSuchKey"), "");
}

TEST(CliHostTest, ProgressLineShowsStepAndPercentageAndIsClearedBeforeLogLines) {
    QTemporaryDir dir;
    LogSink log("", true);
    SettingsStore store(dir.path() + "/Phonarium.ini");
    const std::string progressPath = dir.path().toStdString() + "/progress.txt";
    // Progress is drawn into a file instead of a terminal so its exact bytes can be compared.
    std::FILE* progress = std::fopen(progressPath.c_str(), "w");
    ASSERT_NE(progress, nullptr);
    {
        CliHost host(log, store, progress);
        AudioFile job("/music/Song.wav", false, false, &host);
        job.setStateTableText("Converting to double precision...");
        job.setProgressTableText("42%");
        EXPECT_EQ(CliHost::ProgressLine(job), "Song: Converting to double precision... 42%");
        host.RefreshView(job);
        // The second refresh has the same text, so the expected bytes hold the line only once.
        host.RefreshView(job);  // unchanged: not drawn again
        testing::internal::CaptureStderr();
        host.Log("<Info> between");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "<Info> between\n");
        host.ClearProgress();
    }
    std::fclose(progress);
    const std::string drawn = ReadAll(progressPath);
    // The line is preceded by carriage return and erase-line, and a single erase follows, though
    // both Log and ClearProgress come after the drawn line.
    EXPECT_EQ(drawn, "\r\033[KSong: Converting to double precision... 42%\r\033[K");
}

TEST(CliHostTest, LogSinkWritesTimestampedLinesAndOnlyEchoesWhenAsked) {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/deep/er/phonarium.log";
    {
        LogSink quiet(path, false);
        testing::internal::CaptureStderr();
        quiet.Write("<Info> quiet");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    {
        // A second sink on the same path appends, so both lines survive, the quiet one first.
        LogSink loud(path, true);  // appends
        testing::internal::CaptureStderr();
        loud.Write("<ERROR> loud");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "<ERROR> loud\n");
    }
    const std::string text = ReadAll(path);
    EXPECT_NE(text.find("<Info> quiet\n"), std::string::npos);
    EXPECT_NE(text.find("<ERROR> loud\n"), std::string::npos);
    EXPECT_LT(text.find("quiet"), text.find("loud"));
    // A sink whose file cannot be opened still works (standard error only).
    LogSink nowhere("/proc/definitely/not/here.log", false);
    EXPECT_FALSE(nowhere.fileOpen());
    nowhere.Write("<Info> dropped");
}

// One run that logs without end keeps the log bounded: the size is checked as it grows.
TEST(CliHostTest, LogIsRotatedAsItGrows) {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/phonarium.log";
    // The third constructor argument sets the rotation size, here 4096 bytes instead of
    // kRotateBytes.
    constexpr uint64_t kLimit = 4096;
    {
        LogSink log(path, false, kLimit);
        // 2000 lines of over 20 bytes each come to more than 40,000 bytes, ten times the limit, so
        // rotation has to happen while writing, not only when the sink is opened.
        for (int i = 0; i < 2000; ++i) log.Write("<Info>  ckID = junk " + std::to_string(i));
        log.Write("<Info> last");
    }
    const std::string current = ReadAll(path);
    // The 100 bytes of slack allow for the line that crosses the limit.
    EXPECT_LE(current.size(), kLimit + 100);
    EXPECT_NE(current.find("<Info> last\n"), std::string::npos);
    EXPECT_LE(std::filesystem::file_size(path + ".1"), kLimit + 100);
    // Only one old log is kept: .1 exists and .2 never does.
    EXPECT_FALSE(std::filesystem::exists(path + ".2"));
}

TEST(CliHostTest, LargeLogIsRotatedOnOpen) {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/phonarium.log";
    {
        std::ofstream big(path);
        // One byte over kRotateBytes, so the next open must move this file to .1 unchanged.
        big << std::string(LogSink::kRotateBytes + 1, 'x');
    }
    {
        LogSink log(path, false);
        log.Write("<Info> fresh");
    }
    // Cutting at the first '<' drops the timestamp that starts each written line.
    EXPECT_EQ(ReadAll(path).substr(ReadAll(path).find('<')), "<Info> fresh\n");
    EXPECT_EQ(std::filesystem::file_size(path + ".1"), LogSink::kRotateBytes + 1);
    {
        LogSink log(path, false);  // small: appended to
        log.Write("<Info> more");
    }
    EXPECT_NE(ReadAll(path).find("<Info> more"), std::string::npos);
    EXPECT_NE(ReadAll(path).find("<Info> fresh"), std::string::npos);
}

TEST(CliHostTest, ProgressLineFitsTheTerminal) {
    EXPECT_EQ(CliHost::FitToWidth("short", 80), "short");
    EXPECT_EQ(CliHost::FitToWidth(std::string(79, 'a'), 80), std::string(79, 'a'));
    // At width 80 a string of 80 columns becomes 76 characters plus "...", 79 columns in all; 79
    // columns still fit unchanged.
    EXPECT_EQ(CliHost::FitToWidth(std::string(80, 'a'), 80), std::string(76, 'a') + "...");
    // Multi-byte characters are never cut in half and count as one column each.
    std::string accents;
    for (int i = 0; i < 30; ++i) accents += "\xC3\xA9";  // é
    EXPECT_EQ(CliHost::FitToWidth(accents, 80), accents);
    const std::string cut = CliHost::FitToWidth(accents, 20);
    // Thirty two-byte characters are 60 bytes but 30 columns and fit in 80; at width 20, 16
    // characters (32 bytes) plus "..." remain, 35 bytes and 19 columns.
    EXPECT_EQ(cut.size(), 16u * 2 + 3);
    EXPECT_EQ(cut.substr(cut.size() - 3), "...");
}

TEST(CliHostTest, DefaultLogPathFollowsTheStateFolder) {
    // The old value is copied before setenv, and restored at the end so later tests see the same
    // environment.
    const char* old = std::getenv("XDG_STATE_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_STATE_HOME", "/tmp/state-here", 1);
    EXPECT_EQ(LogSink::DefaultFilePath(), "/tmp/state-here/phonarium/phonarium.log");
    unsetenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    // The fallback under HOME is checked only when HOME is set.
    if (home) {
        EXPECT_EQ(LogSink::DefaultFilePath(), std::string(home) + "/.local/state/phonarium/phonarium.log");
    }
    if (old) setenv("XDG_STATE_HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace phonarium::app
