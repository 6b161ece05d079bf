// The noise-reduction, vinyl-model, unlimiting and Cinema rows converted end to end by
// phonarium-cli from sources made by sox, and read back by sox.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Capture(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

struct Decoded {
    int channels = 0, bits = 0;
    double rate = 0;
    std::vector<std::vector<double>> samples;  // per channel, normalised to ±1
};

Decoded ReadWithSox(const fs::path& file) {
    Decoded d;
    d.channels = std::atoi(Capture("soxi -c '" + file.string() + "' 2>/dev/null").c_str());
    d.bits = std::atoi(Capture("soxi -b '" + file.string() + "' 2>/dev/null").c_str());
    d.rate = std::atof(Capture("soxi -r '" + file.string() + "' 2>/dev/null").c_str());
    d.samples.resize(d.channels);
    std::istringstream text(Capture("sox '" + file.string() + "' -t dat - 2>/dev/null"));
    for (std::string line; std::getline(text, line);) {
        if (line.empty() || line[0] == ';') continue;
        std::istringstream fields(line);
        double t;
        fields >> t;
        for (int c = 0; c < d.channels; ++c) {
            double v = 0;
            fields >> v;
            d.samples[c].push_back(v);
        }
    }
    return d;
}

// Amplitude of a tone and the mean of one channel over its second half.
double Amplitude(const Decoded& d, int channel, double frequency) {
    const auto& v = d.samples[channel];
    double si = 0, co = 0;
    const size_t start = v.size() / 2;
    for (size_t n = start; n < v.size(); ++n) {
        const double w = 2 * std::numbers::pi * frequency * static_cast<double>(n) / d.rate;
        si += v[n] * std::sin(w);
        co += v[n] * std::cos(w);
    }
    return 2 * std::hypot(si, co) / static_cast<double>(v.size() - start);
}
double Mean(const Decoded& d, int channel) {
    const auto& v = d.samples[channel];
    double sum = 0;
    for (size_t n = v.size() / 2; n < v.size(); ++n) sum += v[n];
    return sum / static_cast<double>(v.size() - v.size() / 2);
}
double Rms(const std::vector<double>& v, size_t from) {
    double sum = 0;
    for (size_t n = from; n < v.size(); ++n) sum += v[n] * v[n];
    return std::sqrt(sum / static_cast<double>(v.size() - from));
}

class DynamicsConversion : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/phonarium-dynamics-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "home" / "Music");
        const std::string d = dir_.string();
        // Tape: a loud 60 Hz tone and a quiet 9 kHz tone ("hiss" far below a tenth of the peak).
        ASSERT_EQ(Sox("-n -r 48000 -c 2 -b 16 '" + d + "/low.wav' synth 1 sine 60 gain -3"), 0);
        ASSERT_EQ(Sox("-n -r 48000 -c 2 -b 16 '" + d + "/high.wav' synth 1 sine 9000 gain -40"), 0);
        ASSERT_EQ(Sox("-m -v 1 '" + d + "/low.wav' -v 1 '" + d + "/high.wav' '" + d + "/tape.wav'"), 0);
        // A 500 Hz tone at −25 dBFS; a 1 kHz tone at −6 dBFS; the same at −10 dBFS on a DC
        // offset of 0.2; a difference signal (R = −L).
        ASSERT_EQ(Sox("-n -r 48000 -c 2 -b 16 '" + d + "/mid.wav' synth 1 sine 500 gain -25"), 0);
        ASSERT_EQ(Sox("-n -r 44100 -c 2 -b 24 '" + d + "/tone.wav' synth 1 sine 1000 gain -6"), 0);
        ASSERT_EQ(Sox("-n -r 96000 -c 2 -b 24 '" + d + "/offset.wav' synth 1 sine 1000 gain -10 dcshift 0.2"), 0);
        ASSERT_EQ(Sox("-n -r 48000 -c 2 -b 16 '" + d + "/side.wav' synth 1 sine 1000 gain -6 remix 1 1i"), 0);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    int Sox(const std::string& args) { return std::system(("sox " + args + " 2>/dev/null").c_str()); }

    // Converts one source with Enhancement 1 `row` to WAV; returns the written file.
    fs::path Convert(const std::string& source, const std::string& row, const std::string& extra = "") {
        const std::string d = dir_.string();
        const std::string command = "env XDG_CONFIG_HOME='" + d + "/config' XDG_STATE_HOME='" + d + "/state' HOME='" +
                                    d + "/home' LC_ALL=C '" PHONARIUM_CLI_PATH "' convert -1 '" + row +
                                    "' -2 NO -f wav -s -" + row + " " + extra + " -d '" + d + "' '" + d + "/" + source +
                                    "' 2>/dev/null";
        const std::string out = Capture(command);
        // source <TAB> written <TAB> row text
        const auto first = out.find('\t'), second = out.find('\t', first + 1);
        EXPECT_NE(second, std::string::npos) << out;
        if (second == std::string::npos) return {};
        EXPECT_NE(out.find("Complete.", second), std::string::npos) << out;
        return out.substr(first + 1, second - first - 1);
    }

    fs::path dir_;
};

TEST_F(DynamicsConversion, CassetteNoiseReductionLowersTheQuietHighBandOnly) {
    const Decoded in = ReadWithSox(dir_ / "tape.wav");
    const Decoded out = ReadWithSox(Convert("tape.wav", "CNR"));
    ASSERT_EQ(out.channels, 2);
    for (int c = 0; c < 2; ++c) {
        EXPECT_NEAR(20 * std::log10(Amplitude(out, c, 9000) / Amplitude(in, c, 9000)), -6.0, 0.6);
        EXPECT_NEAR(20 * std::log10(Amplitude(out, c, 60) / Amplitude(in, c, 60)), 0.0, 0.1);
    }
}

TEST_F(DynamicsConversion, Zoz22ReadsItsReferenceToneSetting) {
    // −25 dBFS is 15 dB above the threshold of the default tone (−18 dBFS) and 3 dB below that
    // of a 0 dBFS tone.
    const Decoded in = ReadWithSox(dir_ / "mid.wav");
    const Decoded byDefault = ReadWithSox(Convert("mid.wav", "C22"));
    const Decoded calibrated = ReadWithSox(Convert("mid.wav", "C22", "--set DolbyTone=0"));
    ASSERT_EQ(byDefault.channels, 2);
    ASSERT_EQ(calibrated.channels, 2);
    const double loud = Amplitude(byDefault, 0, 500) / Amplitude(in, 0, 500);
    const double quiet = Amplitude(calibrated, 0, 500) / Amplitude(in, 0, 500);
    EXPECT_GT(loud, 0.85);
    EXPECT_GT(quiet, 0.28);
    EXPECT_LT(quiet, 0.36);
}

TEST_F(DynamicsConversion, RazeziWritesTwentyFourBitsWithTheEvenHarmonic) {
    // Strongest distortion, no surface noise: a −6 dBFS 1 kHz tone (a ≈ 0.5) keeps 0.9 of its
    // level and gains k·a²/2 ≈ 0.0125 at 2 kHz and at DC; the 44.1 kHz source comes out at
    // twice the rate, in 24 bits.
    const Decoded out = ReadWithSox(
        Convert("tone.wav", "GR", "--set RazeziDistortion=4 --set RazeziNoise=-70 --set RazeziDistortionTapOff=NO"));
    ASSERT_EQ(out.channels, 2);
    EXPECT_EQ(out.bits, 24);
    EXPECT_EQ(out.rate, 88200);
    const double a = std::pow(10.0, -6.0 / 20);
    for (int c = 0; c < 2; ++c) {
        EXPECT_NEAR(Amplitude(out, c, 1000), 0.9 * a, 2e-3);
        EXPECT_NEAR(Amplitude(out, c, 2000), 0.1 * a * a / 2, 5e-4);
        EXPECT_NEAR(Mean(out, c), 0.1 * a * a / 2, 5e-4);
        EXPECT_LT(Amplitude(out, c, 3000), 1e-4);
    }
}

TEST_F(DynamicsConversion, UnlimitingRemovesTheOffsetAndKeepsTheTone) {
    const Decoded in = ReadWithSox(dir_ / "offset.wav");
    const Decoded out = ReadWithSox(Convert("offset.wav", "UNL"));
    ASSERT_EQ(out.channels, 2);
    for (int c = 0; c < 2; ++c) {
        EXPECT_NEAR(Mean(in, c), 0.2, 1e-3);
        EXPECT_NEAR(Mean(out, c), 0.0, 1e-4);
        EXPECT_NEAR(Amplitude(out, c, 1000) / Amplitude(in, c, 1000), 1.0, 1e-3);
    }
}

TEST_F(DynamicsConversion, CinemaRowsWriteSixChannelsWithTreatedSurrounds) {
    for (const std::string row : {"CS51", "CS40"}) {
        SCOPED_TRACE(row);
        const Decoded out = ReadWithSox(Convert("side.wav", row));
        ASSERT_EQ(out.channels, 6);
        ASSERT_GT(out.samples[0].size(), 20000u);
        EXPECT_GT(Rms(out.samples[0], 0), 0.05);
        EXPECT_GT(Rms(out.samples[1], 0), 0.05);
        // The difference signal reaches the surround pair after 20 ms, the same in both (the
        // Cinema rows keep the right surround's sign).
        const size_t delay = static_cast<size_t>(0.021 * out.rate);
        EXPECT_LT(Rms(std::vector<double>(out.samples[4].begin(), out.samples[4].begin() + delay - 50), 0), 1e-4);
        EXPECT_GT(Rms(out.samples[4], delay), 0.05);
        for (size_t n = delay; n < out.samples[4].size(); n += 97)
            ASSERT_NEAR(out.samples[5][n], out.samples[4][n], 1e-4) << n;
    }
}

}  // namespace
