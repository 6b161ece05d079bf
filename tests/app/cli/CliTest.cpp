// phonarium-cli as a user runs it: exit codes, usage errors, settings, and conversions
// checked with libsndfile.
#include <sndfile.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "CliProcess.h"
#include "engine/formats/FileWrite.h"

#include "CD4Record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Result = phonarium::testing::CliResult;

// Reads the whole file as raw bytes; binary mode keeps every byte, which the header checks and the
// byte-for-byte comparisons rely on. When the file cannot be opened, nothing is inserted and the
// result is an empty string, so a later find or equality check fails instead of throwing.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Keeps empty fields: "a\t\tb" gives three parts, a trailing separator gives a trailing empty
// part, and an empty line gives one empty part. The part count is therefore always separators + 1,
// which is what the tests' "three fields per result line" checks count on.
std::vector<std::string> Split(const std::string& line, char sep) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : line) {
        if (c == sep) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

// A 16-bit stereo WAV written by libsndfile: a tone on the left, another on the right.
void WriteWav(const fs::path& path, int rate, int frames, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    // sf_open in write mode takes rate, channel count and format from this struct, so it starts
    // zeroed and only those three are set.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // An ASSERT in a void helper ends only the helper: the failure is recorded and the calling
    // test goes on.
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    // Interleaved left/right shorts, two per frame; the size_t cast comes before the multiply so a
    // large frame count cannot overflow int.
    std::vector<short> data(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        data[2 * i] = static_cast<short>(std::lround(9000 * std::sin(2 * M_PI * 440.0 * i / rate)));
        // The (i % 7) - 3 term adds a small offset from -3 to 3, so the right channel's low bits
        // vary from frame to frame (frame 0: 0 + 0 - 3 = -3). Peaks stay within 12003, well inside
        // a short.
        data[2 * i + 1] = static_cast<short>(std::lround(-12000 * std::sin(2 * M_PI * 1000.0 * i / rate)) + (i % 7) - 3);
    }
    // sf_writef_short counts frames, not samples, so the expected count is `frames`.
    ASSERT_EQ(sf_writef_short(f, data.data(), frames), frames);
    sf_close(f);
}

struct Audio {
    SF_INFO info{};
    std::vector<int> samples;  // as 32-bit integers (libsndfile scales to the top bits)
};

// Uses EXPECT rather than ASSERT so it can still return a value. On failure the samples stay empty
// and the caller's size or equality checks fail instead of reading garbage.
Audio ReadAudio(const fs::path& path) {
    Audio a;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &a.info);
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!f) return a;
    // Room for every interleaved sample, frames times channels. sf_readf_int then converts any
    // stored width to the same 32-bit scale, so 16-bit and 24-bit files compare directly.
    a.samples.resize(static_cast<size_t>(a.info.frames) * a.info.channels);
    sf_readf_int(f, a.samples.data(), a.info.frames);
    sf_close(f);
    return a;
}

// Each test runs the CLI against its own temporary folder. The tests read the settings under
// dir_/config and the log under dir_/state, and they expect the default destination folder
// dir_/home/Music.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather
        // than a string literal.
        char pattern[] = "/tmp/phonarium-cli-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The listed default DestinationFolder is this folder, and a destination that is not a
        // folder is a usage error, so it must exist before any test runs.
        fs::create_directories(dir_ / "home" / "Music");
    }
    // The error_code overload keeps teardown from throwing when the folder is already gone or
    // partly unremovable.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    Result Run(const std::vector<std::string>& args) { return phonarium::testing::RunCli(dir_, args); }

    fs::path dir_;
};

// Every malformed command line must exit with status 2 and name its problem on stderr. That
// includes the <WARNING> cases, where an Enhancement 2 given on the command line cannot follow the
// chosen Enhancement 1.
TEST_F(CliTest, UsageErrorsExitWithTwoAndWriteNothing) {
    WriteWav(dir_ / "song.wav", 44100, 4410);
    const std::string song = (dir_ / "song.wav").string();
    const struct {
        std::vector<std::string> args;
        const char* stderrHas;
    } cases[] = {
        {{}, "Usage"},
        {{"frobnicate"}, "unknown command"},
        {{"convert", "--bogus", song}, "unknown option '--bogus'"},
        {{"convert", "-x", song}, "unknown option '-x'"},
        {{"convert", "-xwav", song}, "unknown option '-xwav'"},
        {{"convert", "-fmp3", song}, "unknown output format 'mp3'"},
        {{"convert", song, "-1"}, "needs a value"},
        {{"convert"}, "needs at least one FILE"},
        {{"convert", "-1", "Nonsense", song}, "unknown treatment 'Nonsense'"},
        {{"convert", "-2", "", song}, "unknown treatment"},
        {{"convert", "-f", "mp3", song}, "unknown output format 'mp3'"},
        {{"convert", "-f", "3", song}, "unknown output format"},
        {{"convert", "-s", "a/b", song}, "\"/\""},
        {{"convert", "--set", "Nope=1", song}, "unknown setting 'Nope'"},
        {{"convert", "--set", "ClipThreshold", song}, "KEY=VALUE"},
        {{"convert", "--set", "ClipThreshold=-1", song}, "Clip threshold -1 must be positive"},
        {{"convert", "--set", "ClipThreshold=loud", song}, "Clip threshold loud is not a valid number"},
        {{"convert", "--set", "ShowFileExt=maybe", song}, "YES or NO"},
        {{"convert", "-d", (dir_ / "missing").string(), song}, "is not a folder"},
        {{"convert", "--set", "DestinationFolderOption=2", "--set", "DestinationFolder=" + (dir_ / "gone").string(),
          song},
         "(the stored DestinationFolder) is not a folder"},
        {{"convert", "-1", "SQ", "-2", "Davu Rivuv", song},
         "<WARNING> Davu Rivuv is not supported downstream of SQ Quadraphonic"},
        {{"convert", "--enhancement1=pa1", "--enhancement2=razezi", song},
         "<WARNING> Razezi is not supported downstream of Phonograph EQ A1 (RIAA)"},
        {{"convert", "-2", "PA2", song}, "<WARNING> Phonograph EQ A2 (Decca LP) is not supported downstream of None"},
        {{"analyse", "--report", song}, "unknown option"},
        {{"analyse"}, "needs at least one FILE"},
        {{"catalogue", "extra"}, "no arguments"},
        {{"settings"}, "list, get, set or reset"},
        {{"settings", "get", "Nope"}, "unknown setting 'Nope'"},
        {{"settings", "set", "Nope", "1"}, "unknown setting 'Nope'"},
        {{"settings", "set", "ClipThreshold", "abc"}, "Clip threshold abc is not a valid number"},
        {{"settings", "set", "ClipThreshold", "-0.5"}, "must be positive"},
        {{"settings", "set", "FileSuffixNO", "x/y"}, "\"/\""},
        {{"settings", "set", "ClipThreshold"}, "KEY and VALUE"},
        {{"settings", "reset", "Nope"}, "unknown setting"},
        {{"settings", "wipe"}, "unknown settings command"},
    };
    // The joined arguments only label a failing case in the test output.
    for (const auto& c : cases) {
        const Result r = Run(c.args);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(r.exitCode, 2) << joined << "\n" << r.err;
        EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << joined << "\nstderr: " << r.err;
    }
    // Nothing was written next to the source, and no refused value reached the store.
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_TRUE(e.path().filename() == "song.wav" || e.is_directory() || e.path().extension() == ".txt")
            << e.path();
    // The threshold is still the default 2.0, so neither the refused values (-1, "loud") nor
    // anything from a refused run reached the store.
    EXPECT_EQ(Run({"settings", "get", "ClipThreshold"}).out, "2.0\n");
}

TEST_F(CliTest, SettingsCommandsReadWriteAndResetTheStore) {
    Result r = Run({"settings", "list"});
    EXPECT_EQ(r.exitCode, 0);
    const auto lines = r.OutLines();
    // 64 settings (HiResFilterType, MemoryBudget, VerifyFLAC, the spectral noise reduction's four
    // and the hum, rumble and wow choices among them) and 55 suffixes
    EXPECT_EQ(lines.size(), 119u);
    // The newlines on both sides anchor the key at the start of a line and the value at its end,
    // so only exactly "ClipThreshold=2.0" matches. This also means the key is not the first line.
    EXPECT_NE(r.out.find("\nClipThreshold=2.0\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nFileSuffixCD4HQ=-cd4hq\n"), std::string::npos);
    EXPECT_NE(r.out.find("DestinationFolder=" + (dir_ / "home" / "Music").string() + "\n"), std::string::npos);

    // Zero is accepted; only negative values are refused as "must be positive". A stored value is
    // printed with six decimals ("0.000000"), while the untouched default prints as "2.0".
    EXPECT_EQ(Run({"settings", "set", "ClipThreshold", "0"}).exitCode, 0);
    EXPECT_EQ(Run({"settings", "get", "ClipThreshold"}).out, "0.000000\n");
    // A lowercase "yes" is accepted and saved as "YES", as the ini check below shows.
    EXPECT_EQ(Run({"settings", "set", "UseHumRemoval", "yes"}).exitCode, 0);
    EXPECT_EQ(Run({"settings", "set", "FileSuffixNO", "-copy"}).exitCode, 0);
    const std::string ini = ReadFile(dir_ / "config" / "Phonarium" / "Phonarium.ini");
    EXPECT_NE(ini.find("ClipThreshold=0.000000"), std::string::npos) << ini;
    EXPECT_NE(ini.find("UseHumRemoval=YES"), std::string::npos) << ini;

    // Resetting one key restores only that key: UseHumRemoval keeps the YES set above.
    EXPECT_EQ(Run({"settings", "reset", "ClipThreshold"}).exitCode, 0);
    EXPECT_EQ(Run({"settings", "get", "ClipThreshold"}).out, "2.0\n");
    EXPECT_EQ(Run({"settings", "get", "UseHumRemoval"}).out, "YES\n");
    // --all resets every key, including the suffix changed above, which returns to "-no".
    EXPECT_EQ(Run({"settings", "reset", "--all"}).exitCode, 0);
    EXPECT_EQ(Run({"settings", "get", "UseHumRemoval"}).out, "NO\n");
    EXPECT_EQ(Run({"settings", "get", "FileSuffixNO"}).out, "-no\n");

    // A store that cannot be written is a failure, not a silent success.
    fs::remove_all(dir_ / "config");
    // A directory at the ini file's path makes the write fail. The arguments are valid, so the
    // expected status is 1, not the usage status 2.
    fs::create_directories(dir_ / "config" / "Phonarium" / "Phonarium.ini");
    const Result blocked = Run({"settings", "set", "ClipThreshold", "1"});
    EXPECT_EQ(blocked.exitCode, 1);
    EXPECT_NE(blocked.err.find("cannot write the settings file"), std::string::npos) << blocked.err;

    // A FIFO at the settings' or the log's place is never opened (it would block every
    // command): the defaults are used, nothing is saved, and the command says so.
    fs::remove_all(dir_ / "config");
    fs::create_directories(dir_ / "config" / "Phonarium");
    fs::create_directories(dir_ / "state" / "phonarium");
    // Opening a FIFO for reading with no writer would block, which is why a hanging command would
    // show here as a hung test.
    ASSERT_EQ(::mkfifo((dir_ / "config" / "Phonarium" / "Phonarium.ini").c_str(), 0600), 0);
    // The earlier commands have already created the log, and mkfifo fails on an existing path, so
    // the file is removed first.
    fs::remove(dir_ / "state" / "phonarium" / "phonarium.log");
    ASSERT_EQ(::mkfifo((dir_ / "state" / "phonarium" / "phonarium.log").c_str(), 0600), 0);
    EXPECT_EQ(Run({"settings", "get", "ClipThreshold"}).out, "2.0\n");
    EXPECT_EQ(Run({"settings", "set", "ClipThreshold", "1"}).exitCode, 1);
    // Analysing a missing file exits with 1 in any case; the point of this run is the message
    // about the FIFO on stderr.
    const Result analysed = Run({"analyse", (dir_ / "missing.wav").string()});
    EXPECT_EQ(analysed.exitCode, 1);
    EXPECT_NE(analysed.err.find("is not a regular file; the defaults are used and nothing is saved"), std::string::npos)
        << analysed.err;
    // The CLI left the FIFO in place rather than replacing it with a regular file.
    EXPECT_TRUE(fs::is_fifo(dir_ / "config" / "Phonarium" / "Phonarium.ini"));
}

// One tab-separated line per catalogue member (code, number, name), 55 in all, the same count as
// the suffixes listed by `settings list`.
TEST_F(CliTest, CatalogueListsEveryMember) {
    const Result r = Run({"catalogue"});
    EXPECT_EQ(r.exitCode, 0);
    const auto lines = r.OutLines();
    ASSERT_EQ(lines.size(), 55u);
    EXPECT_EQ(lines[0], "NO\t1\tNone");
    EXPECT_EQ(lines[7], "SV20\t128\tSolvane 20 Headphones");
    EXPECT_EQ(lines[53], "VL\t9007199254740992\tVorlan ONE");
    EXPECT_EQ(lines[54], "SNR\t18014398509481984\tSpectral Noise Reduction");
}

// One good file, one missing and one that is not audio. A single failure makes the exit status 1,
// yet each file still gets its numbered report section and a "path<TAB>row text" line.
TEST_F(CliTest, AnalysePrintsTheSourceReportAndRowTextPerFile) {
    WriteWav(dir_ / "good.wav", 44100, 44100 * 2);
    std::ofstream(dir_ / "notes.mp3") << "not audio";
    const Result r = Run({"analyse", (dir_ / "good.wav").string(), (dir_ / "missing.wav").string(),
                          (dir_ / "notes.mp3").string()});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("==== SOURCE AUDIO FILE 1 ====\nFile Name = " + (dir_ / "good.wav").string() + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find((dir_ / "good.wav").string() + "\tReady to convert. "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("==== SOURCE AUDIO FILE 2 ===="), std::string::npos);
    EXPECT_NE(r.out.find((dir_ / "missing.wav").string() + "\tCannot open file. "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find((dir_ / "notes.mp3").string() + "\tInvalid file type. "), std::string::npos) << r.out;
    // Without -v the <Info> log lines go only to the log file, not to stderr.
    EXPECT_EQ(r.err.find("<Info>"), std::string::npos) << "log lines only with --verbose";

    // With every file readable the status is 0, and -v echoes the log lines on stderr.
    const Result ok = Run({"analyse", "-v", (dir_ / "good.wav").string()});
    EXPECT_EQ(ok.exitCode, 0) << ok.out << ok.err;
    EXPECT_NE(ok.err.find("<Info> Analysing audio file: " + (dir_ / "good.wav").string()), std::string::npos);
}

TEST_F(CliTest, ConvertWithDefaultsWritesAHiResFileNextToTheSource) {
    const int frames = 44100;
    WriteWav(dir_ / "song.wav", 44100, frames);
    const std::string before = ReadFile(dir_ / "song.wav");
    const Result r = Run({"convert", (dir_ / "song.wav").string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto lines = r.OutLines();
    ASSERT_EQ(lines.size(), 1u) << r.out;
    // A result line has three fields: the source path, the output path and the row text.
    const auto fields = Split(lines[0], '\t');
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0], (dir_ / "song.wav").string());
    EXPECT_EQ(fields[1], (dir_ / "song-no.wav").string());
    EXPECT_EQ(fields[2], "Complete.");

    // Hi-Res is on by default: twice the rate and frames, 24 bits.
    const Audio out = ReadAudio(dir_ / "song-no.wav");
    // 88200 is twice the 44100 source rate, as the comment above says.
    EXPECT_EQ(out.info.samplerate, 88200);
    EXPECT_EQ(out.info.channels, 2);
    EXPECT_EQ(out.info.frames, 2 * frames);
    EXPECT_EQ(out.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(ReadFile(dir_ / "song.wav"), before) << "the source is never modified";

    // The log file in the per-user state folder has the whole story.
    const std::string log = ReadFile(dir_ / "state" / "phonarium" / "phonarium.log");
    EXPECT_NE(log.find("<Info> Reading user defaults..."), std::string::npos);
    EXPECT_NE(log.find("<Info> Processing audio file: " + (dir_ / "song.wav").string()), std::string::npos);
    EXPECT_NE(log.find("<Info> Complete"), std::string::npos);

    // Converting again never replaces the first output.
    const std::string first = ReadFile(dir_ / "song-no.wav");
    // The first output already exists, so the new one gets a "-1" before the extension. --report
    // adds both the source and the converted report sections to stdout.
    const Result again = Run({"convert", "--report", (dir_ / "song.wav").string()});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find((dir_ / "song-no-1.wav").string() + "\tComplete."), std::string::npos) << again.out;
    EXPECT_EQ(ReadFile(dir_ / "song-no.wav"), first);
    EXPECT_NE(again.out.find("==== SOURCE AUDIO FILE 1 ===="), std::string::npos);
    EXPECT_NE(again.out.find("==== CONVERTED AUDIO FILE 1 ====\nFile Name = " + (dir_ / "song-no-1.wav").string()),
              std::string::npos)
        << again.out;
}

// A conversion killed while it wrote under a hidden name (file systems without unnamed files)
// leaves that file behind; the next conversion into the folder removes it when the process
// named in it is gone, and leaves those of running processes and of other machines alone.
TEST_F(CliTest, ConvertRemovesStaleTemporariesOfDeadProcesses) {
    // A child that exits at once and is reaped leaves a pid with no process behind it, which
    // stands for the killed conversion.
    WriteWav(dir_ / "song.wav", 44100, 4410);
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    // The temporary names are built as .phonarium-<host>-<pid>-0-<n>.tmp, with the host part taken
    // from the same function the CLI uses.
    const std::string host = phonarium::TemporaryOutputHost();
    const fs::path stale = dir_ / (".phonarium-" + host + "-" + std::to_string(child) + "-0-1.tmp");
    // The test's own pid belongs to a running process, so this file must survive.
    const fs::path running = dir_ / (".phonarium-" + host + "-" + std::to_string(::getpid()) + "-0-2.tmp");
    // A dead pid under a different host name must also survive, because the pid cannot be checked
    // on that other machine.
    const fs::path elsewhere = dir_ / (".phonarium-otherhost-" + std::to_string(child) + "-0-3.tmp");
    for (const fs::path& p : {stale, running, elsewhere}) std::ofstream(p) << "partial";
    // A conversion into the same folder is what triggers the sweep of stale temporaries.
    const Result r = Run({"convert", "-1", "none", "-f", "wav", (dir_ / "song.wav").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::exists(elsewhere));
}

// With these two settings and an empty suffix, the output in out/ keeps the source name, 44100 Hz
// and 16 bits. The samples must then come back unchanged.
TEST_F(CliTest, ConversionThatChangesNothingIsBitExact) {
    const int frames = 30000;
    WriteWav(dir_ / "plain.wav", 44100, frames);
    fs::create_directories(dir_ / "out");
    // Short options also take their value attached, as getopt's do ("-fwav", "-j1").
    const Result r = Run({"convert", "--set", "HiResType=2", "--set", "DitherType=2", "-fwav", "-j1", "-s", "",
                          "-d", (dir_ / "out").string(), (dir_ / "plain.wav").string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find((dir_ / "out" / "plain.wav").string() + "\tComplete."), std::string::npos) << r.out;
    const Audio in = ReadAudio(dir_ / "plain.wav");
    const Audio out = ReadAudio(dir_ / "out" / "plain.wav");
    EXPECT_EQ(out.info.samplerate, 44100);
    EXPECT_EQ(out.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(out.samples.size(), in.samples.size());
    // Both files are read through the same 32-bit scaling, so equal vectors mean equal PCM
    // samples.
    EXPECT_TRUE(out.samples == in.samples) << "samples changed by a conversion without processing";
    // --set is for this run only.
    EXPECT_EQ(Run({"settings", "get", "HiResType"}).out, "1\n");
}

TEST_F(CliTest, ConvertsToOtherFormatsAndReportsFailuresPerJob) {
    WriteWav(dir_ / "a.wav", 48000, 9600);
    const Result r = Run({"convert", "-f", "aiff", "--set", "HiResType=2", (dir_ / "a.wav").string(),
                          (dir_ / "gone.wav").string()});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const auto lines = r.OutLines();
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], (dir_ / "a.wav").string() + "\t" + (dir_ / "a-no.aif").string() + "\tComplete.");
    // A job that fails before writing shows "--" in place of the output path.
    EXPECT_EQ(lines[1], (dir_ / "gone.wav").string() + "\t--\tCannot open file. ");
    const Audio aif = ReadAudio(dir_ / "a-no.aif");
    EXPECT_EQ(aif.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_AIFF);
    EXPECT_EQ(aif.info.samplerate, 48000);
    EXPECT_EQ(aif.info.frames, 9600);
    const Audio wav = ReadAudio(dir_ / "a.wav");
    // Reading both files through libsndfile gives the same samples from the AIFF output as from
    // the WAV source.
    EXPECT_TRUE(aif.samples == wav.samples);

    // A single-channel output without a six-channel enhancement falls back to Unchanged.
    const Result single = Run({"convert", "-f", "wav-c", "--set", "HiResType=2", "-s", "-c",
                               (dir_ / "a.wav").string()});
    EXPECT_EQ(single.exitCode, 0) << single.err;
    EXPECT_NE(single.err.find("<WARNING> WAV C is not supported with this enhancement. Changing to Unchanged"),
              std::string::npos)
        << single.err;
    EXPECT_EQ(ReadAudio(dir_ / "a-c.wav").info.channels, 2);

    // A stored Enhancement 2 that the rules refuse falls back to None with the warning.
    ASSERT_EQ(Run({"settings", "set", "FilterType_2", "64"}).exitCode, 0);  // Davu Rivuv
    const Result fallback = Run({"convert", "-1", "SQ", "--set", "HiResType=2", "-s", "-x",
                                 (dir_ / "a.wav").string()});
    EXPECT_NE(fallback.err.find("<WARNING> Davu Rivuv is not supported downstream of SQ Quadraphonic"),
              std::string::npos)
        << fallback.err;
}

// The output of a command, or "" when it cannot run.
std::string CommandOutput(const std::string& command) {
    std::string text;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        // fgets reads up to 255 bytes or one line per call, so long lines arrive in pieces that
        // the loop joins back together.
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) text += buffer;
        ::pclose(p);
    }
    return text;
}

// A six-channel WAV output says which speaker each channel feeds (the extensible fmt chunk with
// L, R, C, LFE, sL, sR), as the FLAC output does; the samples are those of the FLAC output.
// Channel pairs and single channels keep the plain fmt chunk.
TEST_F(CliTest, SixChannelWavDeclaresItsSpeakerLayout) {
    // Three six-channel conversions of one source. The "-" + format suffix gives a-wav.wav,
    // a-flac.flac and a-wav-surround.wav.
    WriteWav(dir_ / "a.wav", 44100, 22050);
    for (const char* format : {"wav", "flac", "wav-surround"}) {
        const Result r = Run({"convert", "-1", "SV51", "-f", format, "--set", "HiResType=2", "--set", "DitherType=2",
                              "-s", std::string("-") + format, (dir_ / "a.wav").string()});
        ASSERT_EQ(r.exitCode, 0) << format << r.out << r.err;
    }
    const std::string wav = ReadFile(dir_ / "a-wav.wav");
    // The checks below read offsets up to 63 ("data" sits at 60); 68 also covers the data chunk's
    // size field.
    ASSERT_GT(wav.size(), 68u);
    // Little-endian readers over the raw bytes. For example, bytes FE FF at offset 20 read as
    // 0xFFFE, and u32 joins two u16 values, low half first.
    const auto u16 = [&wav](size_t at) { return unsigned(uint8_t(wav[at])) | unsigned(uint8_t(wav[at + 1])) << 8; };
    const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // Layout: "RIFF" at 0, the RIFF size at 4, "WAVE" at 8, then the fmt chunk id at 12 and its
    // size at 16. A 40-byte fmt body runs from 20 to 59, so "data" starts at 60.
    EXPECT_EQ(wav.substr(12, 4), "fmt ");
    EXPECT_EQ(u32(16), 40u);
    EXPECT_EQ(u16(20), 0xFFFEu);
    EXPECT_EQ(u16(22), 6u);
    EXPECT_EQ(u16(34), 16u);     // container bits
    EXPECT_EQ(u16(36), 22u);     // cbSize
    EXPECT_EQ(u16(38), 16u);     // valid bits
    EXPECT_EQ(u32(40), 0x60Fu);  // FL FR FC LFE SL SR
    EXPECT_EQ(wav.substr(44, 4), std::string("\x01\x00\x00\x00", 4));  // PCM sub-format
    EXPECT_EQ(wav.substr(60, 4), "data");
    // The RIFF size counts everything after its own 8-byte header.
    EXPECT_EQ(u32(4), wav.size() - 8) << "the RIFF size counts the longer fmt chunk";

    const Audio fromWav = ReadAudio(dir_ / "a-wav.wav");
    const Audio fromFlac = ReadAudio(dir_ / "a-flac.flac");
    EXPECT_EQ(fromWav.info.channels, 6);
    EXPECT_EQ(fromWav.info.frames, 22050);
    EXPECT_TRUE(fromWav.samples == fromFlac.samples) << "the same samples as the FLAC output";

    // The plain fmt chunk has a 16-byte body, so the format tag at 20 reads 1 and "data" moves up
    // to 36.
    const std::string pair = ReadFile(dir_ / "a-wav-surround.wav");
    ASSERT_GT(pair.size(), 44u);
    EXPECT_EQ(pair[20], 1) << "a channel pair keeps the plain PCM header";
    EXPECT_EQ(pair.substr(36, 4), "data");

    // The ffprobe and ffmpeg checks come after the libsndfile ones, so a machine without them
    // still runs everything above.
    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe missing";
    const auto layout = [&](const fs::path& p) {
        return CommandOutput("ffprobe -v error -show_entries stream=channel_layout -of default=nw=1:nk=1 '" +
                             p.string() + "'");
    };
    EXPECT_EQ(layout(dir_ / "a-wav.wav"), "5.1(side)\n");
    EXPECT_EQ(layout(dir_ / "a-wav.wav"), layout(dir_ / "a-flac.flac"));
    // ffmpeg decodes the same samples from both.
    const auto md5 = [&](const fs::path& p) {
        return CommandOutput("ffmpeg -v error -i '" + p.string() + "' -f md5 -");
    };
    EXPECT_FALSE(md5(dir_ / "a-wav.wav").empty());
    EXPECT_EQ(md5(dir_ / "a-wav.wav"), md5(dir_ / "a-flac.flac"));
}

// A full-scale square wave overshoots when its rate is doubled, so the converted file clips.
void WriteSquare(const fs::path& path) {
    // 44100 / 4 = 11025 frames. The sign flips every 22 frames, a 44-frame period near 1 kHz, at
    // ±32767 on both channels.
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<short> data(44100 / 4 * 2);
    for (size_t i = 0; i < data.size() / 2; ++i) data[2 * i] = data[2 * i + 1] = ((i / 22) % 2) ? 32767 : -32767;
    sf_writef_short(f, data.data(), static_cast<sf_count_t>(data.size() / 2));
    sf_close(f);
}

// Three clip policies, each with threshold 0 so that any clipping counts. Only policy 1 asks the
// question; with no one to answer, the CLI records the default answer, Attenuate, in the log.
TEST_F(CliTest, ClippingQuestionGetsTheDefaultAnswerAttenuate) {
    WriteSquare(dir_ / "square.wav");
    const std::string log = (dir_ / "state" / "phonarium" / "phonarium.log").string();
    const struct {
        const char* policy;
        const char* rowTextStart;
        bool asked;
    } cases[] = {
        {"1", "Attenuated by ", true},                         // ask: answered "Attenuate"
        {"2", "Excessive clipping in converted file (", false},  // clamp without asking
        {"4", "Attenuated by ", false},                        // attenuate without asking
    };
    // The log is removed before each case so the "answered without a person" line can only come
    // from that run.
    for (const auto& c : cases) {
        fs::remove(log);
        const Result r = Run({"convert", "--set", std::string("ClipManagement=") + c.policy, "--set",
                              "ClipThreshold=0", "-s", std::string("-p") + c.policy, (dir_ / "square.wav").string()});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const auto fields = Split(r.OutLines().at(0), '\t');
        ASSERT_EQ(fields.size(), 3u);
        // rfind(prefix, 0) == 0 tests "starts with": the row text opens with the policy's outcome.
        EXPECT_EQ(fields[2].rfind(c.rowTextStart, 0), 0u) << c.policy << ": " << fields[2];
        // "Complete." is 9 characters long, so this compares the row text's last 9.
        EXPECT_EQ(fields[2].substr(fields[2].size() - 9), "Complete.");
        const std::string text = ReadFile(log);
        EXPECT_EQ(text.find("Clipping question answered without a person: Attenuate") != std::string::npos, c.asked)
            << c.policy;
    }
    // The answer is never stored as a policy.
    EXPECT_EQ(Run({"settings", "get", "ClipManagement"}).out, "1\n");
}

TEST_F(CliTest, AlreadyProcessedSourceIsReportedWithoutAsking) {
    WriteWav(dir_ / "take.wav", 44100, 4410);
    // The "hr" conversion writes take-hr.wav, which then serves as a source that was already
    // processed.
    ASSERT_EQ(Run({"convert", "-1", "hr", (dir_ / "take.wav").string()}).exitCode, 0);
    const fs::path processed = dir_ / "take-hr.wav";
    const std::string log = (dir_ / "state" / "phonarium" / "phonarium.log").string();

    fs::remove(log);
    Result r = Run({"analyse", processed.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(processed.string() + "\tReady to convert. Prior conversion: Hi-Res"), std::string::npos)
        << r.out;
    EXPECT_NE(ReadFile(log).find("<WARNING> This file has already been processed with Hi-Res"), std::string::npos);
    // The warning is logged, and since no one can be shown the question, that fact is logged too.
    EXPECT_NE(ReadFile(log).find("No one to show"), std::string::npos);

    // With the warning switched off the job still notes it, but nothing is asked.
    fs::remove(log);
    // With the warning off, the row text still marks "Multiple converts", but nothing is logged
    // about showing a question.
    r = Run({"convert", "--set", "WarnPreprocess=NO", processed.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\tMultiple converts. Complete."), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(log).find("No one to show"), std::string::npos);
}

TEST_F(CliTest, BundledExampleIsDeterministicAndConvertsWithDefaults) {
    // The demo maker is built next to the CLI binary; builds without it skip this test.
    const fs::path maker = fs::path(PHONARIUM_CLI_PATH).parent_path() / "phonarium-make-demo";
    if (!fs::exists(maker)) GTEST_SKIP() << "phonarium-make-demo not built";
    const std::string one = (dir_ / "one.wav").string(), two = (dir_ / "two.wav").string();
    ASSERT_EQ(std::system((maker.string() + " " + one + " >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system((maker.string() + " " + two + " >/dev/null").c_str()), 0);
    // Two separate runs must produce identical bytes.
    EXPECT_EQ(ReadFile(one), ReadFile(two));
    const Audio demo = ReadAudio(one);
    EXPECT_EQ(demo.info.samplerate, 44100);
    EXPECT_EQ(demo.info.channels, 2);
    EXPECT_EQ(demo.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_GE(demo.info.frames, 44100 * 3);
    // Clicks stand well above the music: some sample-to-sample steps are large.
    int bigSteps = 0;
    // Even indices are the left channel, so i and i - 2 are neighbouring left samples. A step
    // above a tenth of the 32-bit full scale counts as a click.
    for (size_t i = 2; i < demo.samples.size(); i += 2)
        if (std::abs(static_cast<double>(demo.samples[i]) - demo.samples[i - 2]) > 0.1 * 2147483647.0) ++bigSteps;
    EXPECT_GT(bigSteps, 5);

    // Defaults alone: a single result line naming the "-no" output.
    const Result r = Run({"convert", one});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, one + "\t" + (dir_ / "one-no.wav").string() + "\tComplete.\n");
}

// ---- CD-4 quadraphonic decoding -------------------------------------------------------------

// A 24-bit two-channel WAV of doubles at 24-bit full scale.
void WriteWav24(const fs::path& path, int rate, const std::vector<double>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<int> data(samples.size());
    // Values are in 24-bit units: rounded, clamped to the signed 24-bit range, then multiplied by
    // 256 because sf_writef_int takes 32-bit full scale. For example, 8388607.6 rounds to 8388608,
    // clamps to 8388607 and is written as 2147483392. The clamp is on long because lround returns
    // long.
    for (size_t i = 0; i < samples.size(); ++i)
        data[i] = static_cast<int>(std::clamp<long>(std::lround(samples[i]), -8388608, 8388607)) * 256;
    // Two interleaved channels: the frame count is half the sample count.
    ASSERT_EQ(sf_writef_int(f, data.data(), static_cast<sf_count_t>(samples.size() / 2)),
              static_cast<sf_count_t>(samples.size() / 2));
    sf_close(f);
}

// Each rate other than 96 kHz, with either CD-4 row, fails as a job (status 1, "--" for the
// output) and writes nothing.
TEST_F(CliTest, CD4RowsRefuseSourcesNotAt96kHz) {
    for (int rate : {44100, 48000, 88200}) {
        for (const char* row : {"CD4", "CD4HQ"}) {
            // Both rows use the same source name for a given rate, so three .wav files remain at
            // the end: one source per rate.
            const fs::path src = dir_ / ("quad-" + std::to_string(rate) + ".wav");
            WriteWav(src, rate, 4800);
            const Result r = Run({"convert", "-v", "-1", row, src.string()});
            EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
            EXPECT_EQ(r.out, src.string() + "\t--\tUnsupported frame rate. \n") << rate << " " << row;
            EXPECT_NE(r.err.find("<ERROR> Frame rate is not supported for CD-4 quadraphonic decode"), std::string::npos);
        }
    }
    size_t files = 0;
    for (auto& e : fs::directory_iterator(dir_)) files += e.path().extension() == ".wav";
    EXPECT_EQ(files, 3u) << "only the sources";
}

TEST_F(CliTest, CD4RecordDecodesIntoFourChannelsAndTheirPairs) {
    // A 96 kHz 24-bit needle drop of a record cut with the RIAA curve: a 1 kHz tone at front
    // centre in one file, at back centre in the other. Pop-click removal and Vorlan ONE are off
    // so that the tone meets only the equalisation and the rumble filter between the stages.
    // Measured: High-Quality 13.7 dB both ways, JVC 7.6 dB front and 2.3 dB back, the same as
    // the demodulator alone (the record's RIAA cut and the chain's A1 curve cancel).
    const std::vector<std::string> common = {"--set", "PopClickCD4=1", "--set", "UseVorlanOneCD4=NO", "--set",
                                             "DitherType=2", "-s", ""};
    // The minimum front-over-back and back-over-front separations each row must keep, set a little
    // below the measured values in the comment above.
    struct Case {
        const char* row;
        phonarium::testing::CD4Emphasis emphasis;
        double minimumFrontDb, minimumBackDb;
    } cases[] = {{"CD4HQ", phonarium::testing::CD4Emphasis::HighQuality, 13.0, 13.0},
                 {"CD4", phonarium::testing::CD4Emphasis::JVC, 7.0, 2.0}};
    for (const Case& k : cases) {
        for (bool front : {true, false}) {
            SCOPED_TRACE(std::string(k.row) + (front ? " front" : " back"));
            // The 192000 here matches the 192000 frames checked in the output, two seconds at 96
            // kHz.
            phonarium::testing::CD4Programme p(192000);
            phonarium::testing::AddTone(front ? p.leftFront : p.leftBack, 1000, 0.1, 8388608.0);
            phonarium::testing::AddTone(front ? p.rightFront : p.rightBack, 1000, 0.1, 8388608.0);
            phonarium::testing::CD4Cut cut;
            cut.emphasis = k.emphasis;
            cut.riaa = true;
            const std::string name = std::string(k.row) + (front ? "-front" : "-back");
            WriteWav24(dir_ / (name + ".wav"), 96000, phonarium::testing::CutCD4Record(p, cut));
            fs::create_directories(dir_ / name);

            std::vector<std::string> args = {"convert", "-v", "-1", k.row, "-f", "wav", "-d", (dir_ / name).string()};
            // The shared settings are appended after the row and destination options, and the
            // source path comes last.
            args.insert(args.end(), common.begin(), common.end());
            args.push_back((dir_ / (name + ".wav")).string());
            const Result r = Run(args);
            ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_NE(r.out.find("\tComplete.\n"), std::string::npos) << r.out;
            const Audio six = ReadAudio(dir_ / name / (name + ".wav"));
            ASSERT_EQ(six.info.channels, 6);
            ASSERT_EQ(six.info.samplerate, 96000);
            ASSERT_EQ(six.info.frames, 192000);
            EXPECT_EQ(six.info.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24);  // six channels: the extensible header

            std::vector<double> out(six.samples.begin(), six.samples.end());
            // Channels 0 and 1 are the front pair and 4 and 5 the back pair; the wav-surround part
            // below starts at 4. Channels 2 and 3 are centre and LFE.
            auto level = [&](uint32_t c) { return phonarium::testing::ToneAmplitude(out, 6, c, 48000, 96000, 1000); };
            // Front pair over back pair in dB. For example, front levels summing to ten times the
            // back ones give 20 * log10(10) = 20 dB.
            const double frontOverBack = 20 * std::log10((level(0) + level(1)) / (level(4) + level(5)));
            // The sign is flipped for a back source, so a positive separation always means the
            // pair that carries the tone dominates.
            const double separation = front ? frontOverBack : -frontOverBack;
            std::printf("[ separation ] %s, %s source, through the chain: %.1f dB\n", k.row, front ? "front" : "back",
                        separation);
            std::fflush(stdout);  // before the next fork copies the buffer
            EXPECT_GT(separation, front ? k.minimumFrontDb : k.minimumBackDb);
            // Centre and LFE must stay about 180 dB below the front left tone, in effect silent.
            EXPECT_LT(level(2) + level(3), 1e-9 * level(0)) << "centre and LFE stay silent";

            // The channel-pair and single-channel outputs are cut from the same result.
            if (!front) continue;
            const struct {
                const char* format;
                int channels, first;
            } parts[] = {{"wav-lr", 2, 0}, {"wav-surround", 2, 4}, {"wav-l", 1, 0}, {"wav-sr", 1, 5}};
            for (const auto& part : parts) {
                std::vector<std::string> partArgs = {"convert", "-v", "-1", k.row, "-f", part.format, "-d",
                                                     (dir_ / name).string()};
                // All of `common` except its last element, the "" after -s, so the part's own
                // suffix can follow -s instead.
                partArgs.insert(partArgs.end(), common.begin(), common.end() - 1);
                partArgs.push_back(std::string("-") + part.format);
                partArgs.push_back((dir_ / (name + ".wav")).string());
                const Result pr = Run(partArgs);
                ASSERT_EQ(pr.exitCode, 0) << pr.out << pr.err;
                const Audio cut = ReadAudio(dir_ / name / (name + "-" + part.format + ".wav"));
                ASSERT_EQ(cut.info.channels, part.channels) << part.format;
                ASSERT_EQ(cut.info.frames, 192000);
                // Every 97th frame is checked on each channel: each part's channels must equal the
                // matching columns of the six-channel result.
                for (size_t n = 0; n < 192000; n += 97)
                    for (int c = 0; c < part.channels; ++c)
                        ASSERT_EQ(cut.samples[n * part.channels + c], six.samples[n * 6 + part.first + c])
                            << part.format << " frame " << n;
            }
        }
    }
}

TEST_F(CliTest, PlainStereoRecordAt96kHzHasNoRadarForCD4) {
    // An ordinary stereo needle drop at 96 kHz has no carrier: the decode warns, goes on with
    // the baseband alone and completes; everything on defaults.
    WriteWav(dir_ / "stereo.wav", 96000, 96000);
    // A plain stereo file at 96 kHz has no carrier. The job warns and completes, and its row text
    // says so ahead of "Complete.".
    const Result r = Run({"convert", "-v", "-1", "CD4", (dir_ / "stereo.wav").string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, (dir_ / "stereo.wav").string() + "\t" + (dir_ / "stereo-cd4.wav").string() +
                         "\tNo RADAR detected for CD-4 quadraphonic decode. Complete.\n");
    // Each source channel gets its own subcarrier warning.
    for (const char* ch : {"ch0", "ch1"})
        EXPECT_NE(r.err.find(std::string("<WARNING> No RADAR. Subcarrier RMS for ") + ch), std::string::npos) << ch;
    const Audio out = ReadAudio(dir_ / "stereo-cd4.wav");
    // The output still has the full six-channel layout and the source's length.
    EXPECT_EQ(out.info.channels, 6);
    EXPECT_EQ(out.info.frames, 96000);
}

}  // namespace

// ---- Stopping, file names and error texts ----------------------------------------------

// SIGINT or SIGTERM while the output is being written: nothing of it is left (a hidden
// temporary file is removed), the exit status is 128 + the signal, and the files left undone
// are named.
TEST_F(CliTest, SignalDuringAWriteRemovesTheUnfinishedOutput) {
    // 120 seconds of audio keep the FLAC write going long enough to be seen and interrupted; the
    // short file runs beside it.
    WriteWav(dir_ / "long.wav", 44100, 44100 * 120);
    WriteWav(dir_ / "next.wav", 44100, 4410);
    const struct {
        int signal;
        int exitCode;
        const char* name;
    } cases[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}};
    for (const auto& c : cases) {
        const fs::path outPath = dir_ / "stdout.txt", errPath = dir_ / "stderr.txt";
        // The CLI runs in its own process so the test can watch its open files and signal it.
        // Status 127 marks a child that could not redirect its output or exec the CLI.
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
            setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
            setenv("HOME", (dir_ / "home").c_str(), 1);
            if (!freopen(outPath.c_str(), "w", stdout) || !freopen(errPath.c_str(), "w", stderr)) _exit(127);
            const std::string long_ = (dir_ / "long.wav").string(), next = (dir_ / "next.wav").string();
            execl(PHONARIUM_CLI_PATH, PHONARIUM_CLI_PATH, "convert", "-f", "flac", long_.c_str(), next.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        // The output being written: a hidden temporary file, or one without a name (it shows
        // among the process's open files as "<folder>/#<inode> (deleted)").
        auto hiddenFiles = [this] {
            std::vector<fs::path> found;
            for (const auto& e : fs::directory_iterator(dir_))
                if (e.path().filename().string().rfind(".phonarium-", 0) == 0) found.push_back(e.path());
            return found;
        };
        // The write counts as seen when a hidden file is in the folder or when one of the child's
        // descriptors points at a nameless or hidden file there. The error_code overloads keep a
        // child that has just exited from throwing.
        auto writing = [&] {
            if (!hiddenFiles().empty()) return true;
            std::error_code ec;
            for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
                std::error_code linkError;
                const std::string target = fs::read_symlink(fd.path(), linkError).string();
                if (target.rfind(dir_.string() + "/#", 0) == 0 || target.rfind(dir_.string() + "/.phonarium-", 0) == 0)
                    return true;
            }
            return false;
        };
        bool seen = false;
        int status = 0;
        // Polls every 500 µs for up to 120000 rounds. If the child exits first, the loop stops
        // with `seen` still false and the assertion below fails.
        for (int i = 0; i < 120000 && !seen; ++i) {
            if (writing()) {
                seen = true;
                kill(pid, c.signal);
                break;
            }
            if (waitpid(pid, &status, WNOHANG) == pid) break;
            usleep(500);
        }
        ASSERT_TRUE(seen) << c.name << ": the output was never seen being written";
        // Blocks until the signalled child has finished its cleanup.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.name;
        // No hidden temporary is left behind, and the long file's output never appeared under its
        // final name.
        EXPECT_TRUE(hiddenFiles().empty()) << c.name;
        EXPECT_FALSE(fs::exists(dir_ / "long-no.flac")) << c.name;
        const std::string err = ReadFile(errPath);
        EXPECT_NE(err.find(std::string("phonarium-cli: stopped by ") + c.name + "\n"), std::string::npos) << err;
        EXPECT_NE(err.find("not converted: " + (dir_ / "long.wav").string() + "\n"), std::string::npos) << err;
        // The short file runs beside the long one: when it finished before the stop, its output
        // stays and is named as converted; otherwise it is listed as not converted.
        if (fs::exists(dir_ / "next-no.flac")) {
            EXPECT_NE(err.find("converted: " + (dir_ / "next.wav").string() + " as " + (dir_ / "next-no.flac").string() +
                               "\n"),
                      std::string::npos)
                << err;
            fs::remove(dir_ / "next-no.flac");
        } else {
            EXPECT_NE(err.find("not converted: " + (dir_ / "next.wav").string() + "\n"), std::string::npos) << err;
        }
    }
}

// File names are the operating system's bytes: names that are not UTF-8 convert into a
// destination that is not UTF-8 either, and the result line escapes tab, newline, backslash
// and the bytes that are not UTF-8 so that each job stays one line of three fields.
TEST_F(CliTest, AnyFileNameConvertsAndPrintsEscaped) {
    // The destination folder name itself holds a byte that is not UTF-8, so the output paths are
    // not UTF-8 either.
    const fs::path dest = dir_ / "dir-\xe9";
    fs::create_directory(dest);
    const struct {
        std::string name, output, escaped;
    } cases[] = {
        {"lat1-\xe9t\xe9.wav", "lat1-\xe9t\xe9-no.wav", "lat1-\\xe9t\\xe9.wav"},
        {"tab\there.wav", "tab\there-no.wav", "tab\\there.wav"},
        {"two\nlines.wav", "two\nlines-no.wav", "two\\nlines.wav"},
        {"back\\slash.wav", "back\\slash-no.wav", "back\\\\slash.wav"},
        {"caf\xc3\xa9.wav", "caf\xc3\xa9-no.wav", "caf\xc3\xa9.wav"},  // valid UTF-8 is kept
    };
    // All five files go through one run, so the result lines come back in argument order and are
    // checked by index.
    std::vector<std::string> args = {"convert", "-d", dest.string()};
    for (const auto& c : cases) {
        WriteWav(dir_ / c.name, 44100, 4410);
        args.push_back((dir_ / c.name).string());
    }
    const Result r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto lines = r.OutLines();
    ASSERT_EQ(lines.size(), std::size(cases)) << r.out;
    // The escaped destination as it appears at the start of each output field; only that prefix is
    // checked, not the rest of the output name.
    const std::string escapedDest = dir_.string() + "/dir-\\xe9/";
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_TRUE(fs::exists(dest / cases[i].output)) << cases[i].escaped;
        const auto fields = Split(lines[i], '\t');
        ASSERT_EQ(fields.size(), 3u) << lines[i];
        EXPECT_EQ(fields[0], dir_.string() + "/" + cases[i].escaped);
        EXPECT_EQ(fields[1].rfind(escapedDest, 0), 0u) << fields[1];
        EXPECT_EQ(fields[2], "Complete.");
    }
}

// A source that cannot be opened is logged with its path and the operating system's reason,
// for each reader.
TEST_F(CliTest, FailedToOpenGivesPathAndReason) {
    for (const char* name : {"gone.wav", "gone.aif", "gone.flac"}) {
        const fs::path link = dir_ / name;
        // A dangling symlink for each reader's extension makes the open fail with the system's "No
        // such file or directory".
        fs::create_symlink(dir_ / "nowhere", link);
        const Result r = Run({"analyse", "-v", link.string()});
        EXPECT_EQ(r.exitCode, 1) << name;
        EXPECT_NE(r.err.find("<ERROR> Failed to open " + link.string() + ": No such file or directory"),
                  std::string::npos)
            << name << "\n"
            << r.err;
    }
}

// The FLAC encoder's final state is a log line: on standard error only with -v.
TEST_F(CliTest, FlacEncoderStateIsALogLine) {
    WriteWav(dir_ / "song.wav", 44100, 4410);
    // The "-quiet" and "-loud" suffixes give the two runs distinct output names.
    const Result quiet = Run({"convert", "-f", "flac", "-s", "-quiet", (dir_ / "song.wav").string()});
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("state:"), std::string::npos) << quiet.err;
    const Result verbose = Run({"convert", "-v", "-f", "flac", "-s", "-loud", (dir_ / "song.wav").string()});
    EXPECT_EQ(verbose.exitCode, 0);
    // With -v the encoder's state appears on stderr; it reaches the log file either way.
    EXPECT_NE(verbose.err.find("\n<Info>   state: FLAC__STREAM_ENCODER_UNINITIALIZED\n"), std::string::npos);
    const std::string log = ReadFile(dir_ / "state" / "phonarium" / "phonarium.log");
    EXPECT_NE(log.find("<Info>   state: FLAC__STREAM_ENCODER_UNINITIALIZED"), std::string::npos);
}

// Each case must exit with 2 and print nothing on stdout. An empty expected text, as in the
// refused SQ pair, accepts any stderr, since find("") is 0.
TEST_F(CliTest, ResponseRefusesWhatItCannotMeasure) {
    const struct {
        std::vector<std::string> args;
        const char* stderrHas;
    } cases[] = {
        {{"response"}, "needs -1 CODE"},
        {{"response", "-1", "Nonsense"}, "unknown treatment 'Nonsense'"},
        {{"response", "-1", "NO", "--rate", "22050"}, "44100, 48000, 88200 or 96000"},
        {{"response", "-1", "NO", "--rate", "4.41e4"}, "not '4.41e4'"},
        {{"response", "-1", "NO", "song.wav"}, "takes no FILE"},
        {{"response", "-1", "NO", "--set", "UseRumbleFilter=maybe"}, "YES or NO"},
        {{"response", "-1", "SQ", "-2", "Davu Rivuv"}, ""},
        {{"response", "-1", "NO", "--csv", "--png", "x.png"}, "not both"},
    };
    for (const auto& c : cases) {
        const Result r = Run(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args.size() << " " << r.err;
        EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

// The phonograph rows are measured at the doubled CD rate unless asked otherwise, and the
// stored settings (here overridden for the run) shape the curve.
TEST_F(CliTest, ResponsePrintsOneCsvLinePerFrequencyUpToNyquist) {
    // 201 lines: a header and 200 frequencies from 10 Hz up to 44100 Hz, the Nyquist frequency of
    // 88200. With the rumble filter off, the RIAA bass boost shows at 10 Hz.
    const Result riaa = Run({"response", "-1", "PA1", "--set", "UseRumbleFilter=NO", "--set", "UseVorlanOne=NO"});
    ASSERT_EQ(riaa.exitCode, 0) << riaa.err;
    const auto lines = riaa.OutLines();
    ASSERT_EQ(lines.size(), 201u);
    EXPECT_EQ(lines.front(), "hertz,dB");
    EXPECT_EQ(lines[1].rfind("10.00,", 0), 0u);
    EXPECT_EQ(lines.back().rfind("44100.00,", 0), 0u);
    EXPECT_GT(std::stod(lines[1].substr(lines[1].find(',') + 1)), 18.0);  // bass boost at 10 Hz

    // At 48000 Hz the last line is 24000 Hz. The rumble filter is left at its stored setting, and
    // here the 10 Hz value stays under 12 dB, against more than 18 dB above.
    const Result rumble = Run({"response", "-1", "PA1", "--rate", "48000", "--set", "UseVorlanOne=NO"});
    ASSERT_EQ(rumble.exitCode, 0) << rumble.err;
    const auto rumbleLines = rumble.OutLines();
    EXPECT_EQ(rumbleLines.back().rfind("24000.00,", 0), 0u);
    EXPECT_LT(std::stod(rumbleLines[1].substr(rumbleLines[1].find(',') + 1)), 12.0);
}

TEST_F(CliTest, ResponsePngIsAPictureOfTheCurve) {
    const fs::path png = dir_ / "riaa.png";
    const Result r = Run({"response", "-1", "PA1", "--png", png.string()});
    // A build that cannot draw pictures refuses --png as a usage error, and the test is then
    // skipped.
    if (r.exitCode == 2 && r.err.find("draws no pictures") != std::string::npos) GTEST_SKIP() << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    const std::string bytes = ReadFile(png);
    ASSERT_GT(bytes.size(), 24u);
    // The first 8 bytes are the PNG signature. After the 4-byte length at 8, the IHDR chunk type
    // sits at 12.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");

    // A folder that does not exist in the PNG path is a failure of the run (status 1), not a usage
    // error.
    const Result unwritable = Run({"response", "-1", "PA1", "--png", (dir_ / "missing" / "x.png").string()});
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_NE(unwritable.err.find("cannot write"), std::string::npos) << unwritable.err;
}
