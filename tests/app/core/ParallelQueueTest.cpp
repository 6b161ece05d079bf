// The window's queue converting real files: several at once, one at a time, or under a memory
// budget far too small for one job, the outputs carry the same samples.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/core/JobTableController.h"
#include <unistd.h>

#include <filesystem>

#include "app/core/OutputNameKey.h"
#include "app/core/SelectionModel.h"
#include "tests/support/StereoWav.h"
#include "app/core/SettingsStore.h"
#include "engine/job/Catalogue.h"

namespace phonarium::app {
namespace {

void EnsureApplication() {
    static int argc = 1;
    static char name[] = "test_core";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// A stereo 16-bit 44.1 kHz WAV file: two tones, different in each channel and each file.
void WriteWav(const QString& path, uint32_t frames, int seed) {
    ASSERT_TRUE(phonarium::testing::WriteStereoWav16(path.toStdString(), frames, [seed](uint32_t i) {
        return std::pair{int16_t(std::lround(9000 * std::sin(i * 0.031 * (seed + 1)))),
                         int16_t(std::lround(7000 * std::sin(i * 0.047 + seed)))};
    }));
}

// The bytes of a WAV file's "data" chunk (empty when it has none).
std::string DataChunk(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string s = all.str();
    size_t at = 12;
    while (at + 8 <= s.size()) {
        const uint32_t size = uint8_t(s[at + 4]) | uint8_t(s[at + 5]) << 8 | uint8_t(s[at + 6]) << 16 |
                              uint32_t(uint8_t(s[at + 7])) << 24;
        if (s.compare(at, 4, "data") == 0) return s.substr(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return {};
}

TEST(ParallelQueueTest, SameSamplesWhetherJobsRunAtOnceOneAtATimeOrUnderATinyBudget) {
    EnsureApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SettingsStore store(dir.filePath("Phonarium.ini"));
    ASSERT_TRUE(store.set("DitherType", "2"));  // no dither noise: the same input gives the same output
    QStringList sources;
    const uint32_t frames[] = {30000, 9000, 22050, 15000};  // the first runs longest
    for (int i = 0; i < 4; ++i) {
        sources << dir.filePath(QString("take%1.wav").arg(i));
        WriteWav(sources.last(), frames[i], i);
    }

    struct Case {
        const char* what;
        unsigned threads;
        double budgetMiB;  // 0: a quarter of this machine's memory
    } cases[] = {{"one at a time", 1, 0}, {"two at once", 2, 0}, {"two at once in a 1 MiB budget", 2, 1}};
    std::map<QString, std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = dir.filePath(c.what);
        ASSERT_TRUE(QDir().mkpath(out));
        JobTableController controller(store, {});
        controller.start();
        controller.setConversionThreads(c.threads);
        controller.settingsUpdate("SettingsUpdateMemoryBudget", {{"memoryBudget", c.budgetMiB}});
        if (c.budgetMiB > 0) {
            EXPECT_EQ(controller.memoryBudget()->total(), uint64_t(c.budgetMiB * 1048576));
        }
        controller.selection().updateMode(64);
        controller.selection().updateFilter_1(filter::kDavuRivuv);
        controller.updateDestinationFolderOption(2, false);
        controller.setDestinationFolder(out, false);

        ASSERT_EQ(controller.addPaths(sources), 4);
        ASSERT_TRUE(controller.waitUntilIdle(60000));
        ASSERT_EQ(controller.processQueue(JobTableController::ConvertCommand::Toolbar), 4);
        ASSERT_TRUE(controller.waitUntilIdle(120000));
        for (int row = 0; row < 4; ++row) {
            EXPECT_EQ(controller.effectiveState(row), 8) << row << ": " << controller.job(row).stateTableText();
            EXPECT_EQ(controller.job(row).error, 0u) << row;
        }
        EXPECT_EQ(controller.memoryBudget()->held(), 0u) << "every share given back";

        std::map<QString, std::string> outputs;
        for (const QString& name : QDir(out).entryList(QDir::Files)) outputs[name] = DataChunk(out + "/" + name);
        ASSERT_EQ(outputs.size(), 4u);
        for (const auto& [name, data] : outputs) EXPECT_FALSE(data.empty()) << name.toStdString();
        if (expected.empty()) {
            expected = outputs;
            continue;
        }
        for (const auto& [name, data] : expected) {
            ASSERT_TRUE(outputs.count(name)) << name.toStdString();
            EXPECT_TRUE(outputs[name] == data) << name.toStdString() << ": other samples";
        }
    }
}

// Jobs that could choose the same output name share a key: same folder (however it is named),
// same base name followed by the suffix. The command line and the window order them by it.
TEST(OutputNameKeyTest, EqualExactlyWhenTheOutputNamesCouldMeet) {
    JobSettings into;
    into.destinationPathFollows = false;
    into.destinationPath = "/music/out";
    into.destinationFileSuffix = "-x";
    JobSettings intoSlash = into;
    intoSlash.destinationPath = "/music/out/";
    JobSettings nextToSource = into;
    nextToSource.destinationPathFollows = true;
    JobSettings noSuffix = into;
    noSuffix.destinationFileSuffix = "";
    JobSettings otherSuffix = into;
    otherSuffix.destinationFileSuffix = "-y";
    struct Case {
        const char* what;
        std::string a;
        const JobSettings& sa;
        std::string b;
        const JobSettings& sb;
        bool same;
    } cases[] = {
        {"same base name from two folders", "/rec/one/take.wav", into, "/rec/two/take.flac", into, true},
        {"folder written with a trailing slash", "/rec/take.wav", into, "/rec/take.aif", intoSlash, true},
        {"next to the source, the same folder", "/music/out/take.wav", nextToSource, "/rec/take.wav", into, true},
        {"base name and suffix meet", "/rec/take.wav", into, "/rec/take-x.wav", noSuffix, true},
        {"different base names", "/rec/take.wav", into, "/rec/take2.wav", into, false},
        {"different suffixes", "/rec/take.wav", into, "/rec/take.wav", otherSuffix, false},
        {"next to two different sources", "/rec/one/take.wav", nextToSource, "/rec/two/take.wav", nextToSource, false},
        {"a folder step that is not one", "/rec/one/../one/take.wav", nextToSource, "/rec/one/take.wav", nextToSource,
         true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OutputNameKey(c.a, c.sa) == OutputNameKey(c.b, c.sb), c.same) << c.what;

    // One real folder reached through a link is one folder: its outputs are numbered in queue
    // order, never by timing.
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("phonarium-key-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "real");
    fs::create_directory_symlink(root / "real", root / "link");
    EXPECT_EQ(OutputNameKey((root / "real/take.wav").string(), nextToSource),
              OutputNameKey((root / "link/take.flac").string(), nextToSource));
    JobSettings intoLink = into;
    intoLink.destinationPath = (root / "link").string();
    JobSettings intoReal = into;
    intoReal.destinationPath = (root / "real").string();
    EXPECT_EQ(OutputNameKey("/rec/take.wav", intoLink), OutputNameKey("/rec/take.wav", intoReal));
    fs::remove_all(root);
}

}  // namespace
}  // namespace phonarium::app
