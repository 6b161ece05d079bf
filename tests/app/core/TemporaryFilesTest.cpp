// The unfinished outputs removed when a run is stopped are exactly the temporary files the
// writers of this process make: the names the engine gives them, nothing else.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/core/TemporaryFiles.h"
#include "engine/formats/FileWrite.h"

namespace phonarium::app {
namespace {

namespace fs = std::filesystem;

TEST(TemporaryFiles, MatchTheWritersNamesOfThisProcessOnly) {
    const pid_t pid = ::getpid();
    for (const char* output : {"/music/song-no.wav", "/music/a b.flac", "/music/lat1-\xe9t\xe9-no.aif"}) {
        const std::string temp = fs::path(MakeTemporaryPath(output)).filename().string();
        EXPECT_TRUE(IsTemporaryFileOf(temp, pid)) << temp;
        EXPECT_FALSE(IsTemporaryFileOf(temp, pid + 1)) << temp;
    }
    const std::string other = std::to_string(static_cast<long>(pid));
    for (const std::string& name : std::vector<std::string>{"song.wav", ".song.wav", "." + other + ".tmp", ".song.wav." + other + ".0.1.tmpx",
                                   "song.wav." + other + ".0.1.tmp"})
        EXPECT_FALSE(IsTemporaryFileOf(name, pid)) << name;
}

TEST(TemporaryFiles, RemovesOnlyThoseInTheGivenFolders) {
    char pattern[] = "/tmp/phonarium-temporary-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern, sub = dir / "sub";
    fs::create_directory(sub);
    const std::string ours = fs::path(MakeTemporaryPath((dir / "out.flac").string())).filename().string();
    const std::string nested = fs::path(MakeTemporaryPath((sub / "out.flac").string())).filename().string();
    for (const fs::path& p : {dir / ours, sub / nested, dir / "out.flac", dir / ".other.flac.1.0.2.tmp"})
        std::ofstream(p) << "x";
    const auto removed = RemoveTemporaryFiles({dir.string(), dir.string()}, ::getpid());
    EXPECT_EQ(removed, std::vector<std::string>{(dir / ours).string()});
    EXPECT_TRUE(fs::exists(sub / nested)) << "only the named folders are searched";
    EXPECT_TRUE(fs::exists(dir / "out.flac"));
    EXPECT_TRUE(fs::exists(dir / ".other.flac.1.0.2.tmp"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace phonarium::app
