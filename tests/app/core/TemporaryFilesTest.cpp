// The unfinished outputs removed when a run is stopped are the hidden temporary files of this
// process in the given folders, nothing else.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/core/TemporaryFiles.h"
#include "engine/formats/FileWrite.h"

namespace phonarium::app {
namespace {

namespace fs = std::filesystem;

TEST(TemporaryFiles, RemovesOnlyThisProcessesHiddenOutputsInTheGivenFolders) {
    char pattern[] = "/tmp/phonarium-temporary-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern, sub = dir / "sub";
    fs::create_directory(sub);
    const std::string pid = std::to_string(static_cast<long>(::getpid()));
    const std::string host = TemporaryOutputHost();
    const std::string ours = ".phonarium-" + host + "-" + pid + "-0-12345.tmp";
    const std::vector<std::string> kept = {
        "out.flac", ".phonarium-" + host + "-" + pid + "1-0-1.tmp",  // another process whose id starts alike
        ".phonarium-" + host + "-1-0-2.tmp", ".phonarium-" + host + "-" + pid + "-0-3.tmp.keep",
        "phonarium-" + host + "-" + pid + "-0-4.tmp", ".phonarium-other_host-" + pid + "-0-5.tmp"};
    for (const std::string& name : kept) std::ofstream(dir / name) << "x";
    std::ofstream(dir / ours) << "x";
    std::ofstream(sub / ours) << "x";

    const auto removed = RemoveTemporaryFiles({dir.string(), dir.string()}, ::getpid());
    EXPECT_EQ(removed, std::vector<std::string>{(dir / ours).string()});
    EXPECT_TRUE(fs::exists(sub / ours)) << "only the named folders are searched";
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    fs::remove_all(dir);
}

// A process killed while writing on a file system without unnamed files leaves its hidden
// temporary behind; the next writer into that folder removes it, but only when the process
// named in it is of this host and gone.
TEST(TemporaryFiles, StaleOutputsOfDeadProcessesOfThisHostAreRemoved) {
    char pattern[] = "/tmp/phonarium-stale-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string host = TemporaryOutputHost(), dead = std::to_string(static_cast<long>(child)),
                      alive = std::to_string(static_cast<long>(::getpid()));
    const std::string stale = ".phonarium-" + host + "-" + dead + "-7-99.tmp";
    const std::vector<std::string> kept = {
        ".phonarium-" + host + "-" + alive + "-0-1.tmp",  // a running process may still write it
        ".phonarium-elsewhere-" + dead + "-0-2.tmp",      // another machine's process: unknown
        ".phonarium-" + dead + "-0-3.tmp",                // not of this writer's naming
        "song-" + dead + ".tmp"};
    for (const std::string& name : kept) std::ofstream(dir / name) << "x";
    std::ofstream(dir / stale) << "partial";

    EXPECT_EQ(RemoveStaleTemporaryOutputs(dir.string()), std::vector<std::string>{(dir / stale).string()});
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;

    TemporaryOutputOwner owner;
    EXPECT_TRUE(ParseTemporaryOutputName(".phonarium-a.b_c-42-0-9.tmp", owner));
    EXPECT_EQ(owner.host, "a.b_c");
    EXPECT_EQ(owner.pid, 42);
    for (const char* bad : {".phonarium-h-42-0.tmp", ".phonarium--42-0-9.tmp", ".phonarium-h-4x-0-9.tmp",
                            ".phonarium-h-42-0-9-1.tmp"})
        EXPECT_FALSE(ParseTemporaryOutputName(bad, owner)) << bad;
    fs::remove_all(dir);
}

}  // namespace
}  // namespace phonarium::app
