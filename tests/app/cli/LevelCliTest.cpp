// phonarium-cli level: the level over time of a source and of its converted file, every
// 100 ms, as RMS of all channels or as short-term loudness, in CSV lines or a picture.
#include <sndfile.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "CliProcess.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using phonarium::testing::CliResult;

constexpr double kPi = 3.14159265358979323846;

// A 1 kHz sine of the given peak level on both channels.
void WriteSine(const fs::path& path, int rate, double seconds, double peakDbfs, int format) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);  // samples in integer units
    const double full = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24 ? 8388608.0 : 32768.0;
    const double amplitude = full * std::pow(10.0, peakDbfs / 20);
    const auto frames = static_cast<sf_count_t>(std::lround(seconds * rate));
    std::vector<double> data(static_cast<size_t>(2 * frames));
    for (sf_count_t n = 0; n < frames; ++n)
        data[2 * n] = data[2 * n + 1] = std::round(amplitude * std::sin(2 * kPi * 1000 * double(n) / rate));
    ASSERT_EQ(sf_writef_double(f, data.data(), frames), frames);
    sf_close(f);
}

struct Row {
    std::string seconds, source, result;
    bool hasResult = false;
};

std::vector<Row> CsvRows(const CliResult& r) {
    std::vector<Row> rows;
    for (const std::string& line : r.OutLines()) {
        Row row;
        const size_t a = line.find(',');
        const size_t b = line.find(',', a + 1);
        row.seconds = line.substr(0, a);
        row.source = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        row.hasResult = b != std::string::npos;
        if (row.hasResult) row.result = line.substr(b + 1);
        rows.push_back(row);
    }
    return rows;
}

class LevelCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / (std::string("phonarium-level-") + info->name() + "-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "home");
    }
    void TearDown() override { fs::remove_all(dir_); }
    CliResult Run(const std::vector<std::string>& args) { return phonarium::testing::RunCli(dir_, args); }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// RMS per 100 ms of both channels' power: a sine of -20 dBFS peak reads -23 dB in every block.
// A shorter result leaves its column empty where it has ended.
TEST_F(LevelCliTest, RmsOfASineEveryTenthOfASecond) {
    WriteSine(Path("source.wav"), 44100, 2.0, -20, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    WriteSine(Path("result.flac"), 48000, 1.05, -26, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);

    const CliResult alone = Run({"level", Path("source.wav")});
    ASSERT_EQ(alone.exitCode, 0) << alone.err;
    const std::vector<Row> rows = CsvRows(alone);
    ASSERT_EQ(rows.size(), 21u);
    EXPECT_EQ(rows[0].seconds, "seconds");
    EXPECT_EQ(rows[0].source, "source");
    EXPECT_FALSE(rows[0].hasResult);
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_NEAR(std::stod(rows[i].seconds), 0.1 * double(i), 1e-9);
        EXPECT_NEAR(std::stod(rows[i].source), -23.01, 0.02) << i;
    }

    const CliResult both = Run({"level", Path("source.wav"), Path("result.flac"), "--csv"});
    ASSERT_EQ(both.exitCode, 0) << both.err;
    const std::vector<Row> pairs = CsvRows(both);
    ASSERT_EQ(pairs.size(), 21u);
    EXPECT_EQ(pairs[0].result, "result");
    for (size_t i = 1; i < pairs.size(); ++i) {
        EXPECT_NEAR(std::stod(pairs[i].source), -23.01, 0.02) << i;
        if (i <= 10)
            EXPECT_NEAR(std::stod(pairs[i].result), -29.01, 0.02) << i;
        else
            EXPECT_EQ(pairs[i].result, "") << i;  // the result has ended
    }
}

// Short-term loudness (--loudness): the EBU calibration sine (1 kHz, -23 dBFS peak on both
// channels) reads -23 LUFS from the first whole 3 s block on, and a conversion with None keeps it.
TEST_F(LevelCliTest, ShortTermLoudnessOfTheCalibrationSineThroughAConversion) {
    WriteSine(Path("cal.wav"), 48000, 5.0, -23, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    const CliResult converted = Run({"convert", "-1", "NO", "-2", "NO", "-s", "-out", Path("cal.wav")});
    ASSERT_EQ(converted.exitCode, 0) << converted.out << converted.err;
    ASSERT_TRUE(fs::exists(dir_ / "cal-out.wav")) << converted.out;

    const CliResult r = Run({"level", Path("cal.wav"), Path("cal-out.wav"), "--loudness"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<Row> rows = CsvRows(r);
    ASSERT_EQ(rows.size(), 22u);  // header, then 3.0 s to 5.0 s
    EXPECT_EQ(rows[1].seconds, "3.0");
    EXPECT_EQ(rows.back().seconds, "5.0");
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_NEAR(std::stod(rows[i].source), -23.0, 0.1) << i;
        EXPECT_NEAR(std::stod(rows[i].result), std::stod(rows[i].source), 0.02) << i;
    }
}

TEST_F(LevelCliTest, PictureAndRefusals) {
    WriteSine(Path("tone.wav"), 44100, 1.0, -12, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } cases[] = {
        {{"level"}, 2, "needs SOURCE"},
        {{"level", Path("tone.wav"), Path("tone.wav"), Path("tone.wav")}, 2, "needs SOURCE"},
        {{"level", Path("tone.wav"), "--csv", "--png", Path("x.png")}, 2, "not both"},
        {{"level", Path("tone.wav"), "--rate", "44100"}, 2, "unknown option"},
        {{"level", Path("missing.wav")}, 1, "no level of"},
        {{"level", Path("tone.wav"), Path("missing.wav")}, 1, "missing.wav"},
        {{"level", Path("tone.wav"), "--png", Path("nowhere/x.png")}, 1, "cannot write"},
    };
    for (const auto& c : cases) {
        const CliResult r = Run(c.args);
        if (r.err.find("draws no pictures") != std::string::npos) continue;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }

    const CliResult png = Run({"level", Path("tone.wav"), "--loudness", "--png", Path("short.png")});
    // A file shorter than one 3 s block has no short-term loudness to draw.
    EXPECT_EQ(png.exitCode, 1) << png.err;
    const CliResult drawn = Run({"level", Path("tone.wav"), Path("tone.wav"), "--png", Path("level.png")});
    if (drawn.exitCode == 2 && drawn.err.find("draws no pictures") != std::string::npos) GTEST_SKIP() << drawn.err;
    ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
    EXPECT_TRUE(drawn.out.empty());
    const std::string bytes = phonarium::testing::ReadWholeFile(dir_ / "level.png");
    ASSERT_GT(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

// A picture never replaces a file: not the source it was drawn from, not another file, not a
// link, dangling or not. Each refusal leaves the file as it was and nothing else in the folder.
TEST_F(LevelCliTest, PicturesNeverReplaceAFile) {
    WriteSine(Path("tone.wav"), 44100, 1.0, -12, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    { std::ofstream(Path("other.wav")) << "keep me"; }
    fs::create_symlink(Path("nowhere.png"), Path("dangling.png"));
    const std::string source = phonarium::testing::ReadWholeFile(dir_ / "tone.wav");
    const struct {
        std::vector<std::string> args;
        const char* target;
    } cases[] = {
        {{"level", Path("tone.wav"), "--png", Path("tone.wav")}, "tone.wav"},
        {{"level", Path("tone.wav"), Path("tone.wav"), "--png", Path("other.wav")}, "other.wav"},
        {{"response", "-1", "PA1", "--png", Path("other.wav")}, "other.wav"},
        {{"response", "-1", "PA1", "--png", Path("dangling.png")}, "dangling.png"},
    };
    for (const auto& c : cases) {
        const CliResult r = Run(c.args);
        if (r.err.find("draws no pictures") != std::string::npos) GTEST_SKIP() << r.err;
        EXPECT_EQ(r.exitCode, 1) << c.target << ": " << r.err;
        EXPECT_NE(r.err.find("never replaces a file"), std::string::npos) << r.err;
    }
    EXPECT_EQ(phonarium::testing::ReadWholeFile(dir_ / "tone.wav"), source);
    EXPECT_EQ(phonarium::testing::ReadWholeFile(dir_ / "other.wav"), "keep me");
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.png"));
    EXPECT_FALSE(fs::exists(dir_ / "nowhere.png"));
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
        const std::string name = e.path().filename().string();
        entries += !e.is_directory() && name != "stdout.txt" && name != "stderr.txt";
    }
    EXPECT_EQ(entries, 3u) << "a picture or a temporary file was left";
}

}  // namespace
