// Hum Removal, Hum Removal Bass Compensation and Vorlan ONE converted end to end by
// phonarium-cli from sources written by libsndfile, and read back by sox.
#include <gtest/gtest.h>
#include <sndfile.h>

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

// Runs the command through the shell with popen and reads its standard output to the end in 64 KiB
// chunks. It returns an empty string if popen fails and discards the command's exit status, so
// callers can only judge success by what was printed. Standard error is not captured, which is why
// every command here sends it to /dev/null.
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

// Per channel, normalised to ±1, as sox decodes the file, and the file's rate (the default
// settings may raise it).
struct Decoded {
    double rate;
    std::vector<std::vector<double>> samples;
};
Decoded ReadWithSox(const fs::path& file) {
    // If soxi cannot read the file it prints nothing, and atoi then yields 0 channels. The result
    // has no channel vectors, so the ASSERT_EQ on out.size() in the tests reports the failure.
    const int channels = std::atoi(Capture("soxi -c '" + file.string() + "' 2>/dev/null").c_str());
    const double rate = std::atof(Capture("soxi -r '" + file.string() + "' 2>/dev/null").c_str());
    std::vector<std::vector<double>> samples(channels);
    std::istringstream text(Capture("sox '" + file.string() + "' -t dat - 2>/dev/null"));
    for (std::string line; std::getline(text, line);) {
        // In sox's dat text output, header lines begin with ';'. Every other line holds a time
        // followed by one value per channel.
        if (line.empty() || line[0] == ';') continue;
        std::istringstream fields(line);
        double t;
        // The first field is the sample's time in seconds and is read only to skip past it.
        fields >> t;
        for (auto& channel : samples) {
            // Starting from 0 means a short line still adds one value to every channel, so all
            // channels keep the same length.
            double v = 0;
            fields >> v;
            channel.push_back(v);
        }
    }
    return {rate, samples};
}

// A two-channel 24-bit WAV of the given tones (frequency, left amplitude, right amplitude).
struct Tone {
    double frequency, left, right;
};
// Each tone is added into the interleaved L,R buffer, so overlapping tones sum. The largest left
// peak used here is 0.25 + 0.05 + 0.03 = 0.33, within the ±1 range that libsndfile maps to full
// scale for double data. ASSERT_NE in a void function returns early, so a failed sf_open writes
// nothing.
void WriteTones(const fs::path& file, double rate, double seconds, std::initializer_list<Tone> tones) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    // Gives 48000 × 4 = 192000 frames for the hum test.
    const auto frames = static_cast<size_t>(rate * seconds);
    std::vector<double> x(frames * 2, 0.0);
    for (size_t n = 0; n < frames; ++n)
        for (const Tone& t : tones) {
            const double s = std::sin(2 * std::numbers::pi * t.frequency * static_cast<double>(n) / rate);
            x[2 * n] += t.left * s;
            x[2 * n + 1] += t.right * s;
        }
    sf_writef_double(f, x.data(), static_cast<sf_count_t>(frames));
    sf_close(f);
}

// Amplitude of a tone in the middle second of a channel.
double Amplitude(const std::vector<double>& v, double rate, double frequency) {
    double si = 0, co = 0;
    // Correlating from 1.5 s to 2.5 s keeps away from the filters' settling at both ends of a 4 s
    // file. The channel must be at least 2.5 s long. At 48 kHz this is frames 72000 to 120000, and
    // a 50 Hz tone fits exactly 50 periods in that span.
    const auto from = static_cast<size_t>(rate * 1.5), to = static_cast<size_t>(rate * 2.5);
    for (size_t n = from; n < to; ++n) {
        const double w = 2 * std::numbers::pi * frequency * static_cast<double>(n) / rate;
        si += v[n] * std::sin(w);
        co += v[n] * std::cos(w);
    }
    // Over whole periods, sin² sums to N/2, so 2·hypot/N recovers the tone's peak amplitude
    // whatever its phase.
    return 2 * std::hypot(si, co) / static_cast<double>(to - from);
}

class HumVorlanConversion : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/phonarium-hum-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Creates the tree that HOME points to in Convert.
        fs::create_directories(dir_ / "home" / "Music");
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(dir_, ec);
    }
    // Converts one source with Enhancement 1 `row` to WAV; returns the written file.
    fs::path Convert(const std::string& source, const std::string& row) {
        const std::string d = dir_.string();
        // Points XDG config, XDG state and HOME at the temporary directory and fixes the locale
        // with LC_ALL=C. PHONARIUM_CLI_PATH is spliced in as a string literal by adjacent-literal
        // concatenation.
        const std::string out = Capture("env XDG_CONFIG_HOME='" + d + "/config' XDG_STATE_HOME='" + d + "/state' HOME='" +
                                        d + "/home' LC_ALL=C '" PHONARIUM_CLI_PATH "' convert -1 '" + row +
                                        "' -2 NO -f wav -s -" + row + " -d '" + d + "' '" + d + "/" + source + "' 2>/dev/null");
        // The written file's path is taken as the text between the first and second tab of the
        // output, and "Complete." must follow the second tab.
        const auto first = out.find('\t'), second = out.find('\t', first + 1);
        EXPECT_NE(second, std::string::npos) << out;
        // An empty path makes ReadWithSox return no channels, so the caller's size assertion
        // fails.
        if (second == std::string::npos) return {};
        EXPECT_NE(out.find("Complete.", second), std::string::npos) << out;
        return out.substr(first + 1, second - first - 1);
    }
    fs::path dir_;
};

TEST_F(HumVorlanConversion, HumRowsRemoveBothMainsFamiliesAndKeepOneKilohertz) {
    const double rate = 48000;
    WriteTones(dir_ / "hum.wav", rate, 4,
               {{1000, 0.25, 0.2}, {50, 0.05, 0.0}, {150, 0.03, 0.0}, {60, 0.0, 0.05}, {300, 0.0, 0.03}});
    struct Row {
        const char* code;
        double oneKilohertzDb;  // the shelf's tail lifts 1 kHz a little
    };
    for (const Row row : {Row{"HUM", 0.0}, Row{"HUMB", 0.07}}) {
        SCOPED_TRACE(row.code);
        const auto [outRate, out] = ReadWithSox(Convert("hum.wav", row.code));
        ASSERT_EQ(out.size(), 2u);
        // Compares against outRate rather than 48000 because the output rate may differ from the
        // source's. The check is that the conversion kept exactly 4 s of frames.
        ASSERT_EQ(static_cast<double>(out[0].size()), outRate * 4);
        for (double hum : {50.0, 150.0, 60.0, 300.0})
            for (int c = 0; c < 2; ++c) EXPECT_LT(Amplitude(out[c], outRate, hum), 5e-6) << hum << " Hz, channel " << c;
        EXPECT_NEAR(20 * std::log10(Amplitude(out[0], outRate, 1000) / 0.25), row.oneKilohertzDb, 0.01);
        EXPECT_NEAR(20 * std::log10(Amplitude(out[1], outRate, 1000) / 0.2), row.oneKilohertzDb, 0.01);
    }
}

TEST_F(HumVorlanConversion, VorlanOneMakesTheLowBassMonoAndKeepsTheHighDifference) {
    const double rate = 44100;
    // The 20 Hz tone is on the left only. The 5 kHz tone is in opposite phase, a pure difference
    // signal.
    WriteTones(dir_ / "bass.wav", rate, 4, {{20, 0.4, 0.0}, {5000, 0.2, -0.2}});
    const auto [outRate, out] = ReadWithSox(Convert("bass.wav", "VL"));
    ASSERT_EQ(out.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        // Once the bass difference is removed, each channel keeps half of the sum: (0.4 + 0)/2 =
        // 0.2, a ratio of 0.5.
        EXPECT_NEAR(Amplitude(out[c], outRate, 20) / 0.4, 0.5, 0.02) << "channel " << c;
        EXPECT_NEAR(Amplitude(out[c], outRate, 5000) / 0.2, 1.0, 2e-3) << "channel " << c;
    }
}

}  // namespace
