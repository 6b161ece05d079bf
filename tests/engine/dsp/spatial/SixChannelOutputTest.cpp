// Six-channel results of the surround and quadraphonic rows, converted by phonarium-cli and
// read back by sox: channel count and the channel order L, R, C, LFE, sL, sR, in every
// container and in the channel-pair and single-channel WAV outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
    int channels = 0;
    double rate = 0;
    std::vector<std::vector<double>> samples;  // per channel, normalised to ±1
};

// Reads a file with sox as text: one line per frame, time then one value per channel.
Decoded ReadWithSox(const fs::path& file) {
    Decoded d;
    d.channels = std::atoi(Capture("soxi -c '" + file.string() + "' 2>/dev/null").c_str());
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

double Peak(const std::vector<double>& v, size_t from = 0, size_t to = SIZE_MAX) {
    double p = 0;
    for (size_t i = from; i < std::min(to, v.size()); ++i) p = std::max(p, std::abs(v[i]));
    return p;
}

class SixChannelOutput : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/phonarium-spatial-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "home" / "Music");
        // Difference signal (R = −L, 1 kHz) and mono signal (L = R, 30 Hz), 16-bit 48 kHz.
        ASSERT_EQ(Sox("-n -r 48000 -c 2 -b 16 '" + (dir_ / "side.wav").string() + "' synth 0.5 sine 1000 gain -6 remix 1 1i"), 0);
        ASSERT_EQ(Sox("-n -r 48000 -c 2 -b 16 '" + (dir_ / "mono.wav").string() + "' synth 0.5 sine 30 gain -6 remix 1 1"), 0);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    int Sox(const std::string& args) { return std::system(("sox " + args + " 2>/dev/null").c_str()); }

    // Converts one source with Enhancement 1 `row` into `format`; returns the written file.
    fs::path Convert(const std::string& source, const std::string& row, const std::string& format) {
        const std::string d = dir_.string();
        const std::string command = "env XDG_CONFIG_HOME='" + d + "/config' XDG_STATE_HOME='" + d + "/state' HOME='" +
                                    d + "/home' LC_ALL=C '" PHONARIUM_CLI_PATH "' convert -1 '" + row + "' -f " +
                                    format + " -s -" + format + " -d '" + d + "' '" + d + "/" + source +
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

TEST_F(SixChannelOutput, SurroundUpMixKeepsItsChannelOrderInEveryContainer) {
    for (const std::string format : {"wav", "flac", "aiff", "aifc"}) {
        SCOPED_TRACE(format);
        // Difference only: no centre or LFE; surround starts after 12 ms with sR = −sL.
        const Decoded side = ReadWithSox(Convert("side.wav", "SV51", format));
        ASSERT_EQ(side.channels, 6);
        ASSERT_GT(side.samples[0].size(), 1000u);
        EXPECT_NEAR(Peak(side.samples[0]), 0.5, 0.02);
        EXPECT_NEAR(Peak(side.samples[1]), 0.5, 0.02);
        EXPECT_LT(Peak(side.samples[2]), 1e-4);
        EXPECT_LT(Peak(side.samples[3]), 1e-4);
        const auto delay = static_cast<size_t>(0.0115 * side.rate);
        EXPECT_LT(Peak(side.samples[4], 0, delay), 1e-4);
        EXPECT_GT(Peak(side.samples[4], delay), 0.1);
        for (size_t n = delay; n < side.samples[4].size(); n += 97)
            ASSERT_NEAR(side.samples[5][n], -side.samples[4][n], 1e-4) << n;
        // Left front is the source's left (R = −L): the pair stays in order.
        for (size_t n = 200; n < side.samples[0].size(); n += 101)
            ASSERT_NEAR(side.samples[1][n], -side.samples[0][n], 2e-3) << n;

        // Mono 30 Hz: silent surround, the inverted low-passed mid in the LFE, little centre.
        const Decoded mono = ReadWithSox(Convert("mono.wav", "SV51", format));
        ASSERT_EQ(mono.channels, 6);
        EXPECT_LT(Peak(mono.samples[4]), 1e-4);
        EXPECT_LT(Peak(mono.samples[5]), 1e-4);
        EXPECT_GT(Peak(mono.samples[3]), 0.3);
        EXPECT_LT(Peak(mono.samples[2], mono.samples[2].size() / 2), 0.05);
        const size_t late = mono.samples[0].size() * 3 / 4;
        EXPECT_LT(mono.samples[0][late] * mono.samples[3][late], 0.0);  // LFE inverted against the front
    }
}

TEST_F(SixChannelOutput, ChannelPairAndSingleChannelWavFilesCutTheRightChannels) {
    const struct {
        const char* source;
        const char* row;
        const char* format;
        int channels;
    } cases[] = {
        {"mono.wav", "SV51", "wav-clfe", 2}, {"mono.wav", "SV51", "wav-lfe", 1},  {"side.wav", "SV51", "wav-surround", 2},
        {"side.wav", "SV51", "wav-sr", 1},   {"side.wav", "QS", "wav-lr", 2},     {"side.wav", "QS", "wav-c", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.row) + " " + c.format);
        const Decoded d = ReadWithSox(Convert(c.source, c.row, c.format));
        ASSERT_EQ(d.channels, c.channels);
        const std::string f = c.format;
        if (f == "wav-clfe") {
            EXPECT_LT(Peak(d.samples[0], d.samples[0].size() / 2), 0.05);  // C
            EXPECT_GT(Peak(d.samples[1]), 0.3);                             // LFE
        } else if (f == "wav-lfe") {
            EXPECT_GT(Peak(d.samples[0]), 0.3);
        } else if (f == "wav-surround") {
            EXPECT_GT(Peak(d.samples[0]), 0.1);
            for (size_t n = 0; n < d.samples[0].size(); n += 89) ASSERT_NEAR(d.samples[1][n], -d.samples[0][n], 1e-4);
        } else if (f == "wav-sr") {
            EXPECT_GT(Peak(d.samples[0]), 0.1);
        } else if (f == "wav-lr") {
            EXPECT_GT(Peak(d.samples[0]), 0.2);
            EXPECT_GT(Peak(d.samples[1]), 0.2);
        } else if (f == "wav-c") {
            EXPECT_LT(Peak(d.samples[0]), 1e-4);  // the quadraphonic decoders write no centre
        }
    }
}

}  // namespace
