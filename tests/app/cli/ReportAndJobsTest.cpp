// phonarium-cli's machine-readable report (--json, checked against docs/report.schema.json) and
// parallel conversion (-j N gives the same files and the same output order as one at a time).
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "CliProcess.h"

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

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string l; std::getline(s, l);) lines.push_back(l);
    return lines;
}

// A 16-bit stereo file (format chosen by libsndfile's format code): two tones and a little noise.
void WriteTones(const fs::path& path, int rate, int frames, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<short> data(static_cast<size_t>(frames) * 2);
    uint32_t noise = 12345;
    for (int i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        data[2 * i] = static_cast<short>(std::lround(7000 * std::sin(2 * M_PI * 997.0 * i / rate)));
        data[2 * i + 1] = static_cast<short>(std::lround(-5000 * std::sin(2 * M_PI * 3000.0 * i / rate)) +
                                             static_cast<int>(noise >> 28) - 8);
    }
    ASSERT_EQ(sf_writef_short(f, data.data(), frames), frames);
    sf_close(f);
}

// The loudness calibration signal: a 1 kHz sine at -23 dBFS in both channels reads -23 LUFS.
void WriteCalibrationSine(const fs::path& path, int rate, int frames) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<short> data(static_cast<size_t>(frames) * 2);
    const double amplitude = 32768 * std::pow(10.0, -23.0 / 20);
    for (int i = 0; i < frames; ++i)
        data[2 * i] = data[2 * i + 1] = static_cast<short>(std::lround(amplitude * std::sin(2 * M_PI * 1000.0 * i / rate)));
    ASSERT_EQ(sf_writef_short(f, data.data(), frames), frames);
    sf_close(f);
}

struct Audio {
    SF_INFO info{};
    std::vector<int> samples;
};

Audio ReadAudio(const fs::path& path) {
    Audio a;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &a.info);
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!f) return a;
    a.samples.resize(static_cast<size_t>(a.info.frames) * a.info.channels);
    sf_readf_int(f, a.samples.data(), a.info.frames);
    sf_close(f);
    return a;
}

class CliReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/phonarium-cli-report-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "home");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    using Result = phonarium::testing::CliResult;

    Result Run(const std::vector<std::string>& args) { return phonarium::testing::RunCli(dir_, args); }

    // Validates JSON lines against the schema in the repository with tools/check_report.py.
    void ExpectValidReport(const std::string& report, size_t jobs) {
        if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not available";
        const fs::path file = dir_ / "report.jsonl";
        std::ofstream(file, std::ios::binary) << report;
        const std::string command = std::string("python3 '") + PHONARIUM_SOURCE_DIR + "/tools/check_report.py' '" +
                                    PHONARIUM_SOURCE_DIR + "/docs/report.schema.json' '" + file.string() + "' " +
                                    std::to_string(jobs) + " >'" + (dir_ / "check.txt").string() + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(dir_ / "check.txt") << "\n" << report;
    }

    fs::path dir_;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(CliReportTest, ConvertJsonHasOneValidObjectPerJobInInputOrder) {
    // A completed WAV, a completed FLAC, a file that is not audio, and a name that needs escaping.
    WriteTones(dir_ / "long.wav", 44100, 44100 * 4);
    WriteTones(dir_ / "short.flac", 48000, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    std::ofstream(dir_ / "notes.wav") << "not audio at all";
    const std::string odd = "odd \"name\"\t\xe9.wav";  // a quote, a tab and a Latin-1 byte
    WriteTones(dir_ / odd, 44100, 22050);
    fs::create_directories(dir_ / "out");
    const Result r = Run({"convert", "--json", "-j", "3", "-1", "WX", "--set", "CalculateSrcR128=YES", "--set",
                          "CalculateDstR128=YES", "-d", (dir_ / "out").string(), (dir_ / "long.wav").string(),
                          (dir_ / "short.flac").string(), (dir_ / "notes.wav").string(), (dir_ / odd).string()});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    ExpectValidReport(r.out, 4);
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(Has(lines[i], "{\"command\":\"convert\",\"index\":" + std::to_string(i + 1) + ",")) << lines[i];

    // The long WAV: Hi-Res doubled it; both loudness figures measured; the file exists.
    EXPECT_TRUE(Has(lines[0], "\"path\":\"" + (dir_ / "out" / "long-wx.wav").string() + "\"")) << lines[0];
    EXPECT_TRUE(Has(lines[0], "\"frame_rate\":88200,\"frames\":352800,\"channels\":2,\"bits\":24")) << lines[0];
    EXPECT_TRUE(Has(lines[0], "\"state\":8,\"state_text\":\"Complete.\"")) << lines[0];
    EXPECT_TRUE(Has(lines[0], "{\"slot\":1,\"value\":2,\"code\":\"WX\",\"name\":\"WEXHOLDEN\"}")) << lines[0];
    EXPECT_TRUE(Has(lines[0], "\"loudness\":{\"source\":{\"integrated_lufs\":-")) << lines[0];
    EXPECT_FALSE(Has(lines[0], "\"destination\":null},\"clip\"")) << "destination loudness measured";
    EXPECT_TRUE(Has(lines[0], "\"name\":\"Loudness Value\"")) << lines[0];
    EXPECT_TRUE(fs::exists(dir_ / "out" / "long-wx.wav"));
    // The FLAC source: its format and rate.
    EXPECT_TRUE(Has(lines[1], "\"file_type\":16,\"format\":\"FLAC audio\",\"frame_rate\":48000")) << lines[1];
    // Not audio: failed, nothing written, its error bit and text.
    EXPECT_TRUE(Has(lines[2], "\"destination\":null")) << lines[2];
    EXPECT_TRUE(Has(lines[2], "\"error\":{\"bits\":32,\"text\":\"Invalid file header. \"}")) << lines[2];
    EXPECT_TRUE(Has(lines[2], "\"clip\":null")) << lines[2];
    // The odd name, escaped; its text is valid UTF-8 (checked by the schema check above).
    EXPECT_TRUE(Has(lines[3], "odd \\\"name\\\"\\t\xef\xbf\xbd.wav")) << lines[3];
}

TEST_F(CliReportTest, AnalyseLoudnessMeasuresTheSourceWithoutStoringTheSetting) {
    WriteCalibrationSine(dir_ / "song.wav", 48000, 48000 * 5);
    WriteTones(dir_ / "tiny.wav", 44100, 2000);
    const std::string song = (dir_ / "song.wav").string(), tiny = (dir_ / "tiny.wav").string();

    const Result plain = Run({"analyse", "--json", song});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    ExpectValidReport(plain.out, 1);
    EXPECT_TRUE(Has(plain.out, "\"loudness\":{\"source\":null,\"destination\":null}")) << plain.out;
    EXPECT_TRUE(Has(plain.out, "\"destination\":null,\"enhancements\":[],\"state\":4")) << plain.out;

    const Result measured = Run({"analyse", "--json", "--loudness", song, tiny});
    EXPECT_EQ(measured.exitCode, 0) << measured.err;
    ExpectValidReport(measured.out, 2);
    const auto lines = Lines(measured.out);
    ASSERT_EQ(lines.size(), 2u);
    // The calibration sine: -23 LUFS, true peak -23 dBTP.
    const auto number = [&](const std::string& line, const std::string& key) {
        const size_t at = line.find("\"" + key + "\":");
        return at == std::string::npos ? NAN : std::atof(line.c_str() + at + key.size() + 3);
    };
    EXPECT_NEAR(number(lines[0], "integrated_lufs"), -23.0, 0.1) << lines[0];
    EXPECT_NEAR(number(lines[0], "max_true_peak_dbtp"), -23.0, 0.2) << lines[0];
    EXPECT_TRUE(Has(lines[0], "\"state_text\":\"Ready to convert. \"")) << lines[0];
    EXPECT_TRUE(Has(lines[0], "\"text\":\"-")) << "the report lines carry the R128 values";
    // Too short to measure: said in the warning, and the analysis still succeeds.
    EXPECT_TRUE(Has(lines[1], "File is too short for R128 analysis. ")) << lines[1];
    EXPECT_TRUE(Has(lines[1], "\"state\":4")) << lines[1];

    EXPECT_EQ(Run({"settings", "get", "CalculateSrcR128"}).out, "NO\n") << "--loudness is for this run only";

    // The text output of analyse also shows the measurement.
    const Result text = Run({"analyse", "--loudness", song});
    EXPECT_TRUE(Has(text.out, "---- R128 Metrics ----\nLoudness Value = ")) << text.out;
}

TEST_F(CliReportTest, ParallelConversionWritesTheSameFilesInTheSameOrder) {
    // Lengths fall along the list, so with several jobs at once the later ones finish first.
    const int lengths[] = {44100 * 6, 44100 * 3, 30000, 12000, 5000, 44100 * 2};
    std::vector<std::string> files;
    for (size_t i = 0; i < std::size(lengths); ++i) {
        const fs::path p = dir_ / ("take" + std::to_string(i) + (i == 4 ? ".aif" : ".wav"));
        WriteTones(p, i == 1 ? 48000 : 44100, lengths[i],
                   i == 4 ? SF_FORMAT_AIFF | SF_FORMAT_PCM_16 : SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        files.push_back(p.string());
    }
    files.push_back((dir_ / "missing.wav").string());
    // Same base names, same output folder: the later ones are numbered, in input order.
    fs::create_directories(dir_ / "again");
    WriteTones(dir_ / "again" / "take2.wav", 44100, 44100 * 8);  // long: the next one starts meanwhile
    WriteTones(dir_ / "again" / "take2.aif", 44100, 8000, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    files.push_back((dir_ / "again" / "take2.wav").string());
    files.push_back((dir_ / "again" / "take2.aif").string());
    struct Case {
        const char* treatment;
        const char* format;
    } cases[] = {{"WX", "wav"}, {"SV51", "wav"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.treatment);
        std::string outputs[2];
        for (int run = 0; run < 2; ++run) {
            const fs::path out = dir_ / (std::string(c.treatment) + (run == 0 ? "-serial" : "-parallel"));
            fs::create_directories(out);
            std::vector<std::string> args = {"convert", "-j", run == 0 ? "1" : "4", "-1", c.treatment, "-f",
                                             c.format, "-s", "", "--set", "DitherType=2", "-d", out.string()};
            args.insert(args.end(), files.begin(), files.end());
            const Result r = Run(args);
            EXPECT_EQ(r.exitCode, 1) << r.out << r.err;  // the missing file fails, the rest complete
            std::string text = r.out;
            for (size_t at; (at = text.find(out.string())) != std::string::npos;) text.replace(at, out.string().size(), "OUT");
            outputs[run] = text;
        }
        EXPECT_EQ(outputs[1], outputs[0]);
        ASSERT_EQ(Lines(outputs[0]).size(), files.size());
        for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(Lines(outputs[0])[i].rfind(files[i] + "\t", 0), 0u) << i;

        const fs::path serial = dir_ / (std::string(c.treatment) + "-serial");
        const fs::path parallel = dir_ / (std::string(c.treatment) + "-parallel");
        size_t compared = 0;
        for (const auto& entry : fs::directory_iterator(serial)) {
            SCOPED_TRACE(entry.path().filename().string());
            const Audio a = ReadAudio(entry.path());
            const Audio b = ReadAudio(parallel / entry.path().filename());
            EXPECT_EQ(a.info.frames, b.info.frames);
            EXPECT_EQ(a.info.samplerate, b.info.samplerate);
            EXPECT_EQ(a.info.channels, b.info.channels);
            EXPECT_TRUE(a.samples == b.samples);
            ++compared;
        }
        EXPECT_GE(compared, std::size(lengths) + 2);
        EXPECT_TRUE(fs::exists(parallel / "take2-2.wav"));
    }
}

// A full-scale square doubled by Hi-Res overshoots by less than the clipping threshold, so
// its samples are clamped without the question; the row and the report still say how many
// were clamped and by how much.
TEST_F(CliReportTest, ClampingUnderTheThresholdIsReported) {
    {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open((dir_ / "square.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        std::vector<short> data(44100 / 4 * 2);
        for (size_t i = 0; i < data.size() / 2; ++i) data[2 * i] = data[2 * i + 1] = ((i / 22) % 2) ? 32767 : -32767;
        sf_writef_short(f, data.data(), static_cast<sf_count_t>(data.size() / 2));
        sf_close(f);
    }
    const auto number = [](const std::string& line, const std::string& key) {
        const size_t at = line.find("\"" + key + "\":");
        return at == std::string::npos ? NAN : std::atof(line.c_str() + at + key.size() + 3);
    };
    for (const char* policy : {"1", "2"}) {  // ask (under the threshold: no question) and clamp
        SCOPED_TRACE(policy);
        const Result r = Run({"convert", "--json", "--set", std::string("ClipManagement=") + policy, "-s",
                              std::string("-p") + policy, (dir_ / "square.wav").string()});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        ExpectValidReport(r.out, 1);
        const std::string line = r.out;
        const double db = number(line, "db");
        const double percent = number(line, "percent");
        const double clamped = number(line, "clamped_samples");
        ASSERT_GT(db, 0.0) << line;
        ASSERT_LT(db, 2.0) << "under the default threshold: " << line;
        // Hi-Res output: 88200 Hz, twice the frames, two channels.
        EXPECT_NEAR(clamped, percent * (2.0 * 44100 / 4 * 2) / 100, 0.5) << line;
        char expected[120];
        std::snprintf(expected, sizeof expected, "\"state_text\":\"Clamped %.0f samples (max %.2f dB over). Complete.\"",
                      clamped, db);
        EXPECT_TRUE(Has(line, expected)) << expected << "\n" << line;
        EXPECT_EQ(number(line, "option"), 0.0) << "no question was asked";
    }
}

// Adjusting the loudness measures what it needs: with only the adjustment ticked (the
// measurement off, as by default) the converted file is brought to the target.
TEST_F(CliReportTest, LoudnessAdjustmentAloneMeasuresAndAdjusts) {
    WriteCalibrationSine(dir_ / "quiet.wav", 48000, 48000 * 5);  // -23 LUFS
    ASSERT_EQ(Run({"settings", "set", "AdjustDstR128", "YES"}).exitCode, 0);
    EXPECT_EQ(Run({"settings", "get", "CalculateDstR128"}).out, "NO\n");
    const Result r = Run({"convert", "--json", "-1", "NO", "-s", "-adjusted", "--set", "HiResType=2", "--set",
                          "DitherType=2", (dir_ / "quiet.wav").string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "\"state_text\":\"Loudness adjusted to -16.5 LUFS. Complete.\"")) << r.out;
    const Audio in = ReadAudio(dir_ / "quiet.wav");
    const Audio out = ReadAudio(dir_ / "quiet-adjusted.wav");
    ASSERT_EQ(in.samples.size(), out.samples.size());
    int inPeak = 0, outPeak = 0;
    for (size_t i = 0; i < in.samples.size(); ++i) {
        inPeak = std::max(inPeak, std::abs(in.samples[i]));
        outPeak = std::max(outPeak, std::abs(out.samples[i]));
    }
    // -23 to -16.5 LUFS: 6.5 dB louder.
    EXPECT_NEAR(20 * std::log10(double(outPeak) / inPeak), 6.5, 0.1);
}

// LP distortion cancellation runs at twice the rate with Hi-Res off: the report and the log
// say why the rate was doubled.
TEST_F(CliReportTest, HiResUsedWithHiResOffSaysWhy) {
    WriteTones(dir_ / "disc.wav", 44100, 44100);
    const Result r = Run({"convert", "--report", "-v", "-1", "PA1", "--set", "HiResType=2", "--set",
                          "UseLpDistortionCancel=YES", (dir_ / "disc.wav").string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "Hi-Res enabled = NO\nHi-Res used = YES\nHi-Res reason = LP distortion cancellation runs "
                           "at twice the rate\n"))
        << r.out;
    EXPECT_TRUE(Has(r.err, "<Info> Hi-Res upconversion although Hi-Res is off: LP distortion cancellation runs at "
                           "twice the rate"))
        << r.err;
}

TEST_F(CliReportTest, JobCountMustBeAWholeNumberFromOne) {
    WriteTones(dir_ / "a.wav", 44100, 1000);
    for (const char* bad : {"0", "-1", "two", "1.5", ""}) {
        const Result r = Run({"convert", "-j", bad, (dir_ / "a.wav").string()});
        EXPECT_EQ(r.exitCode, 2) << bad;
        EXPECT_TRUE(Has(r.err, "--jobs")) << r.err;
    }
    for (const auto& entry : fs::directory_iterator(dir_))
        if (entry.path().extension() == ".wav") {
            EXPECT_EQ(entry.path().filename(), "a.wav") << "nothing converted";
        }
}

}  // namespace
