// The fuzz targets' seed corpus and every crash input found so far, replayed through the same
// in-memory reader body as the fuzzers, in every test run (without the fuzzer's sanitizers,
// the sanitizer builds of the tests cover these too). The seeds must also read without error:
// they are the valid files from which fuzzing starts.
#include <gtest/gtest.h>

#include <filesystem>

#include "WavFixture.h"
#include "fuzz/ReaderFuzzing.h"

namespace phonarium::test {
namespace {

using MemoryReader = bool (AudioFile::*)(const ByteSource&, bool);

struct ReaderFolder {
    const char* name;
    MemoryReader reader;
};
const ReaderFolder kFolders[] = {
    {"wav", &AudioFile::AnalyseWAV},
    {"aiff", &AudioFile::AnalyseAIFC},
    {"flac", &AudioFile::AnalyseFLAC},
};

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::is_directory(folder)) return files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzCorpus, SeedsReadCleanlyAndKeptCrashInputsPass) {
    const std::filesystem::path root = std::filesystem::path(PHONARIUM_SOURCE_DIR) / "fuzz";
    for (const auto& folder : kFolders) {
        const auto seeds = FilesIn(root / "corpus" / folder.name);
        EXPECT_GE(seeds.size(), 3u) << folder.name;
        for (const auto& path : seeds) {
            SCOPED_TRACE(path.string());
            const Bytes image = ReadAll(path.string());
            TestHost host;
            AudioFile job(path.string(), true, true, &host);
            job.warnPreprocess = false;
            const MemorySource source(image);
            EXPECT_TRUE((job.*folder.reader)(source, true));
            EXPECT_EQ(job.error, 0u);
            EXPECT_TRUE((job.*folder.reader)(source, false));
            EXPECT_EQ(job.error, 0u);
            EXPECT_FALSE(job.srcAudioData.empty());
            fuzz::FuzzReader(image.data(), image.size(), "seed", folder.reader);
        }
        for (const auto& path : FilesIn(root / "regressions" / folder.name)) {
            SCOPED_TRACE(path.string());
            const Bytes image = ReadAll(path.string());
            fuzz::FuzzReader(image.data(), image.size(), "regression", folder.reader);
        }
    }
}

}  // namespace
}  // namespace phonarium::test
