// Writing outputs: nothing is visible under any name until the file is complete, a killed
// writer leaves nothing behind, names up to the file system's limit work, and a file that
// appears at the chosen name while a job runs sends the output to the next free number.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "WavFixture.h"
#include "engine/formats/FileWrite.h"

namespace phonarium::test {
namespace {

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(OutputFile, NothingIsVisibleUntilPublishedAndFailuresLeaveNothing) {
    TempDir dir;
    const Bytes bytes = Noise(5000);
    {
        PendingOutput file;
        std::string reason;
        ASSERT_TRUE(file.Open(dir.Path("out.wav"), reason)) << reason;
        ASSERT_TRUE(file.Write(bytes.data(), bytes.size(), reason)) << reason;
        if (file.unnamed()) {
            EXPECT_TRUE(Entries(dir.Path("")).empty());
        }
        // Dropped without publishing: a named temporary file is removed as well.
    }
    EXPECT_TRUE(Entries(dir.Path("")).empty());

    PendingOutput file;
    std::string reason, path = dir.Path("out.wav");
    ASSERT_TRUE(file.Open(path, reason));
    ASSERT_TRUE(file.Write(bytes.data(), bytes.size(), reason));
    ASSERT_TRUE(file.Publish(path, nullptr, reason)) << reason;
    EXPECT_EQ(ReadAll(dir.Path("out.wav")), bytes);
    EXPECT_EQ(Entries(dir.Path("")), std::vector<std::string>{"out.wav"});
}

// A conversion killed while writing leaves no temporary file (the unnamed file vanishes with
// the process). Where the file system cannot make unnamed files the named fallback is in use
// and this cannot be promised, so the test then only checks that the output never appears.
TEST(OutputFile, AKilledWriterLeavesNoFile) {
    TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PendingOutput file;
        std::string reason;
        const Bytes bytes = Noise(1 << 20);
        const bool ok = file.Open(dir.Path("big.wav"), reason) && file.Write(bytes.data(), bytes.size(), reason);
        const char answer = ok ? (file.unnamed() ? 'u' : 'n') : 'f';
        (void)!::write(ready[1], &answer, 1);
        ::pause();
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_NE(answer, 'f');
    EXPECT_FALSE(std::filesystem::exists(dir.Path("big.wav")));
    if (answer == 'u') {
        EXPECT_TRUE(Entries(dir.Path("")).empty());
    }
}

// Output names of any length the file system takes (255 bytes) are written: the temporary
// file's name does not grow with the output's.
TEST(OutputFile, LongOutputNamesUpToTheNameLimitAreWritten) {
    TempDir dir;
    const Bytes bytes = Noise(100);
    for (size_t length : {200u, 236u, 240u, 250u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'n') + ".wav";
        std::string reason;
        ASSERT_TRUE(WriteFileNoReplace(dir.Path(name), bytes, reason)) << reason;
        EXPECT_EQ(ReadAll(dir.Path(name)), bytes);
        std::filesystem::remove(dir.Path(name));
        EXPECT_TRUE(Entries(dir.Path("")).empty());
    }
    std::string reason;
    EXPECT_FALSE(WriteFileNoReplace(dir.Path(std::string(256, 'n')), bytes, reason));
    EXPECT_EQ(reason, "File name too long");
    EXPECT_TRUE(Entries(dir.Path("")).empty());
}

// Files that appear at the chosen name (and at the next numbered one) while the job runs are
// kept byte for byte; the output takes the next free number after the unnumbered name.
TEST(OutputFile, AFileAppearingAtTheNameSendsTheOutputToTheNextFreeNumber) {
    TempDir dir;
    const Bytes mine = Noise(300, 1), theirs = Noise(30, 2), alsoTheirs = Noise(31, 3);
    const struct {
        const char* name;
        std::string candidate, chosen;
        std::vector<std::string> appearing;
        std::string expected;
        bool renamed;
    } cases[] = {
        {"free", dir.Path("a.wav"), dir.Path("a.wav"), {}, dir.Path("a.wav"), false},
        {"taken", dir.Path("b.wav"), dir.Path("b.wav"), {"b.wav"}, dir.Path("b-1.wav"), true},
        {"takenTwice", dir.Path("c.wav"), dir.Path("c.wav"), {"c.wav", "c-1.wav"}, dir.Path("c-2.wav"), true},
        // A numbered name that was free when chosen: numbering restarts from the plain stem.
        {"numberedTaken", dir.Path("d.wav"), dir.Path("d-1.wav"), {"d.wav", "d-1.wav"}, dir.Path("d-2.wav"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        AudioFile job("/in/src.wav", true, true, &host);
        job.outputCandidate = c.candidate;
        job.setDestinationNameTableText(c.chosen);
        PendingOutput file;
        std::string reason, path = c.chosen;
        ASSERT_TRUE(file.Open(path, reason));
        ASSERT_TRUE(file.Write(mine.data(), mine.size(), reason));
        for (size_t i = 0; i < c.appearing.size(); ++i) dir.Write(c.appearing[i], i == 0 ? theirs : alsoTheirs);

        EXPECT_TRUE(PublishJobOutput(job, file, path));
        EXPECT_EQ(job.error, 0u);
        EXPECT_EQ(path, c.expected);
        EXPECT_EQ(ReadAll(c.expected), mine);
        for (size_t i = 0; i < c.appearing.size(); ++i)
            EXPECT_EQ(ReadAll(dir.Path(c.appearing[i])), i == 0 ? theirs : alsoTheirs);
        EXPECT_EQ(job.destinationRenamed, c.renamed);
        EXPECT_EQ(job.destinationNameTableText(), c.renamed ? c.expected : c.chosen);
        EXPECT_EQ(host.Logged("<WARNING> A file appeared at " + c.chosen + " during the conversion; written as " +
                              c.expected + " instead"),
                  c.renamed);
    }
}

TEST(OutputFile, AFolderThatCannotTakeTheFileFailsWithItsReason) {
    TempDir dir;
    TestHost host;
    AudioFile job("/in/src.wav", true, true, &host);
    PendingOutput file;
    std::string reason;
    EXPECT_FALSE(file.Open(dir.Path("no/such/folder/x.wav"), reason));
    EXPECT_EQ(reason, "No such file or directory");
    EXPECT_TRUE(Entries(dir.Path("")).empty());
}

}  // namespace
}  // namespace phonarium::test
