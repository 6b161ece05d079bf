// The unfinished outputs removed when a run is stopped are the hidden temporary files of this
// process in the given folders, nothing else.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/core/TemporaryFiles.h"

namespace phonarium::app {
namespace {

namespace fs = std::filesystem;

TEST(TemporaryFiles, RemovesOnlyThisProcessesHiddenOutputsInTheGivenFolders) {
    char pattern[] = "/tmp/phonarium-temporary-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern, sub = dir / "sub";
    fs::create_directory(sub);
    const std::string pid = std::to_string(static_cast<long>(::getpid()));
    const std::string ours = ".phonarium-" + pid + "-0-12345.tmp";
    const std::vector<std::string> kept = {
        "out.flac", ".phonarium-" + pid + "1-0-1.tmp",  // another process whose id starts alike
        ".phonarium-1-0-2.tmp", ".phonarium-" + pid + "-0-3.tmp.keep", "phonarium-" + pid + "-0-4.tmp"};
    for (const std::string& name : kept) std::ofstream(dir / name) << "x";
    std::ofstream(dir / ours) << "x";
    std::ofstream(sub / ours) << "x";

    const auto removed = RemoveTemporaryFiles({dir.string(), dir.string()}, ::getpid());
    EXPECT_EQ(removed, std::vector<std::string>{(dir / ours).string()});
    EXPECT_TRUE(fs::exists(sub / ours)) << "only the named folders are searched";
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    fs::remove_all(dir);
}

}  // namespace
}  // namespace phonarium::app
