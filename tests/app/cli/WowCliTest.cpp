// phonarium-cli wow: the speed of a recording measured from its pitch, as CSV lines or a
// picture that never replaces an existing file.
#include <sndfile.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "CliProcess.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using phonarium::testing::CliResult;

constexpr double kPi = 3.14159265358979323846;

// A note of six harmonics of 220 Hz, played with a speed wobble of `depth` at 0.5556 Hz.
void WriteWobblyNote(const fs::path& path, int rate, double seconds, double depth) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    // Writing doubles without normalisation makes libsndfile take each value on the 24-bit integer
    // scale; the six harmonics sum to at most 600000 × (1 + 1/2 + … + 1/6) ≈ 1,470,000, well
    // inside ±8,388,607, so nothing clips.
    sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
    // Rounded frame count, e.g. 10 s at 44100 Hz gives 441000 frames, each written as two
    // identical channel samples.
    const auto frames = static_cast<sf_count_t>(std::lround(seconds * rate));
    std::vector<double> data(static_cast<size_t>(2 * frames));
    // Tau is the playback time of the note; it advances by (1 + depth·sin)/rate per frame, so the
    // instantaneous speed is 1 + depth·sin(…); with depth 0.003 the pitch swings by ±0.3 %.
    double tau = 0;
    for (sf_count_t n = 0; n < frames; ++n) {
        double v = 0;
        for (int k = 1; k <= 6; ++k) v += 600000.0 / k * std::sin(2 * kPi * 220 * k * tau);
        data[2 * n] = data[2 * n + 1] = std::round(v);
        tau += (1 + depth * std::sin(2 * kPi * 0.5556 * double(n) / rate)) / rate;
    }
    ASSERT_EQ(sf_writef_double(f, data.data(), frames), frames);
    sf_close(f);
}

class WowCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The folder is named after the test and the process id, so tests in separate processes
        // never share it; the remove_all clears anything left by an earlier run with the same
        // name.
        dir_ = fs::temp_directory_path() / (std::string("phonarium-wow-") + info->name() + "-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "home");
    }
    void TearDown() override { fs::remove_all(dir_); }
    CliResult Run(const std::vector<std::string>& args) { return phonarium::testing::RunCli(dir_, args); }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// The measured speed swings by the wobble of the source and stays flat on the steady result.
TEST_F(WowCliTest, PrintsTheSpeedOfSourceAndResult) {
    WriteWobblyNote(Path("wobbly.wav"), 44100, 10, 0.003);
    WriteWobblyNote(Path("steady.wav"), 44100, 10, 0.0);
    const CliResult r = Run({"wow", Path("wobbly.wav"), Path("steady.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    double source = 0, result = 0;
    for (const std::string& line : r.OutLines()) {
        // Each output line is read as three comma-separated fields: seconds, source speed and
        // result speed, the speeds in percent.
        const size_t a = line.find(','), b = line.find(',', a + 1);
        ASSERT_NE(b, std::string::npos) << line;
        const double seconds = std::stod(line.substr(0, a));
        // Only 3 to 7 seconds of the 10-second notes are counted, so the first and last seconds do
        // not affect the peaks.
        if (seconds < 3 || seconds > 7) continue;
        source = std::max(source, std::abs(std::stod(line.substr(a + 1, b - a - 1))));
        result = std::max(result, std::abs(std::stod(line.substr(b + 1))));
    }
    // Depth 0.003 is a swing of 0.3 percent, allowed to be off by 0.06.
    EXPECT_NEAR(source, 0.3, 0.06);  // percent
    EXPECT_LT(result, 0.02);
}

TEST_F(WowCliTest, PictureIsWrittenOnceAndNeverReplacesAFile) {
    WriteWobblyNote(Path("wobbly.wav"), 48000, 4, 0.002);
    const CliResult drawn = Run({"wow", Path("wobbly.wav"), "--png", Path("speed.png")});
    // A build that cannot draw reports it with exit code 2 and that message; the test is then
    // skipped rather than failed.
    if (drawn.exitCode == 2 && drawn.err.find("draws no pictures") != std::string::npos) GTEST_SKIP() << drawn.err;
    ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
    const std::string bytes = phonarium::testing::ReadWholeFile(dir_ / "speed.png");
    ASSERT_GT(bytes.size(), 24u);
    // The first eight bytes must be the PNG file signature; the length check above ensures the
    // file is longer than 24 bytes.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Again onto the same name, and onto a file of something else: refused, nothing changed,
    // no temporary left behind.
    const CliResult again = Run({"wow", Path("wobbly.wav"), "--png", Path("speed.png")});
    // Refusing to replace the existing picture is a failure with exit code 1, not a usage error.
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("never replaces a file"), std::string::npos) << again.err;
    EXPECT_EQ(phonarium::testing::ReadWholeFile(dir_ / "speed.png"), bytes);
    { std::ofstream(dir_ / "notes.txt") << "keep me"; }
    EXPECT_EQ(Run({"wow", Path("wobbly.wav"), "--png", Path("notes.txt")}).exitCode, 1);
    EXPECT_EQ(phonarium::testing::ReadWholeFile(dir_ / "notes.txt"), "keep me");
    // No entry may contain ".speed.png" in its name, so no temporary derived from the target name
    // is left in the folder.
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().find(".speed.png"), std::string::npos) << entry.path();
    // Usage errors.
    EXPECT_EQ(Run({"wow"}).exitCode, 2);
    // Asking for CSV and a picture at once is a usage error, as is giving no input at all.
    EXPECT_EQ(Run({"wow", Path("wobbly.wav"), "--csv", "--png", Path("x.png")}).exitCode, 2);
}

}  // namespace
