// The phonograph, anti-EQ and tape equalisations through phonarium-cli: one conversion per
// method, read back with libsndfile and compared with the curve run on the source, and a loud
// bass source through the RIAA curve settled by the clipping question's default answer.
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "engine/dsp/restoration/EqualisationCurves.h"
#include "engine/dsp/restoration/RumbleFilter.h"

namespace {

namespace fs = std::filesystem;
using phonarium::dsp::EqualisationCurve;

constexpr double kPi = std::numbers::pi;

struct CliRun {
    int exitCode = -1;
    std::string out, err;
};

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Source samples in integer units: a tone of `left` Hz on the left and `right` Hz on the right.
std::vector<int> Tones(int rate, int frames, double left, double right, double amplitude) {
    std::vector<int> v(2 * static_cast<size_t>(frames));
    for (int n = 0; n < frames; ++n) {
        v[2 * n] = static_cast<int>(std::lround(amplitude * std::sin(2 * kPi * left * n / rate)));
        v[2 * n + 1] = static_cast<int>(std::lround(amplitude * std::sin(2 * kPi * right * n / rate)));
    }
    return v;
}

void WriteSource(const fs::path& path, int rate, int bits, const std::vector<int>& units) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | (bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<int> scaled(units.size());
    for (size_t i = 0; i < units.size(); ++i) scaled[i] = units[i] * (1 << (32 - bits));  // libsndfile's int scale
    ASSERT_EQ(sf_writef_int(f, scaled.data(), static_cast<sf_count_t>(units.size() / 2)),
              static_cast<sf_count_t>(units.size() / 2));
    sf_close(f);
}

struct Output {
    SF_INFO info{};
    std::vector<double> units;  // in integer units of the file's depth
};

Output ReadOutput(const fs::path& path, int bits) {
    Output o;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &o.info);
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!f) return o;
    std::vector<int> raw(static_cast<size_t>(o.info.frames) * o.info.channels);
    sf_readf_int(f, raw.data(), o.info.frames);
    sf_close(f);
    o.units.resize(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) o.units[i] = raw[i] / static_cast<double>(1 << (32 - bits));
    return o;
}

// The curve (and the zero-phase rumble filter) over the source, as the treatment computes it.
std::vector<double> Reference(const std::vector<int>& units, EqualisationCurve curve, double rate, bool rumble) {
    const uint64_t frames = units.size() / 2;
    std::vector<double> x(units.begin(), units.end()), y(x.size()), t(x.size());
    phonarium::dsp::ShelvingEqualiser eq;
    EXPECT_TRUE(eq.prepare(curve, rate));
    eq.process(x.data(), 2, y.data(), 2, frames);
    if (rumble) {
        phonarium::dsp::RumbleFilter f;
        EXPECT_TRUE(f.prepare(rate));
        f.process(y.data(), 2, t.data(), 2, frames);
        f.reset();
        f.processReverse(t.data(), 2, y.data(), 2, frames);
    }
    return y;
}

double Rms(const std::vector<double>& v, int channel, size_t from, size_t to) {
    double s = 0;
    for (size_t n = from; n < to; ++n) s += v[2 * n + channel] * v[2 * n + channel];
    return std::sqrt(s / static_cast<double>(to - from));
}

double AnalogueRiaa(double f) {
    const std::complex<double> s(0.0, 2 * kPi * f);
    return std::abs((1.0 + s * 318e-6) / ((1.0 + s * 3180e-6) * (1.0 + s * 75e-6)));
}

class EqualisationCli : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/phonarium-eq-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "home");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // phonarium-cli convert with the restoration chain's other steps off, so that the
    // equalisation is all that happens to the samples.
    CliRun Convert(std::vector<std::string> args) {
        const std::vector<std::string> quiet = {
            "UseGainRanging=NO", "UseCartridgeBalance=NO", "UseDiscEchoRemoval=NO", "PhonographPopClick=1",
            "UseLpDistortionCancel=NO", "UseVorlanOne=NO", "DitherType=2"};
        std::vector<std::string> full = {"convert"};
        for (const auto& s : quiet) {
            full.push_back("--set");
            full.push_back(s);
        }
        full.insert(full.end(), args.begin(), args.end());
        CliRun r;
        const fs::path outPath = dir_ / "stdout.txt", errPath = dir_ / "stderr.txt";
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
            setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
            setenv("HOME", (dir_ / "home").c_str(), 1);
            setenv("LC_ALL", "C", 1);
            if (!freopen(outPath.c_str(), "w", stdout) || !freopen(errPath.c_str(), "w", stderr)) _exit(127);
            std::vector<char*> argv{const_cast<char*>(PHONARIUM_CLI_PATH)};
            for (const auto& a : full) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(PHONARIUM_CLI_PATH, argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = ReadText(outPath);
        r.err = ReadText(errPath);
        return r;
    }

    fs::path dir_;
};

// One conversion per method at the source's own rate (Hi-Res off, no dither): every output
// sample is the curve's value rounded to the output depth.
TEST_F(EqualisationCli, EachMethodWritesItsCurveInEveryContainer) {
    const struct Case {
        const char* code;
        EqualisationCurve curve;
        bool rumble;
        int rate, bits;
        const char* format;
        const char* extension;
        int containerType;
    } cases[] = {
        {"PA1", EqualisationCurve::kA1, true, 48000, 24, "flac", "flac", SF_FORMAT_FLAC},
        {"PZ1", EqualisationCurve::kAntiA1, false, 96000, 24, "aiff", "aif", SF_FORMAT_AIFF},
        {"TA", EqualisationCurve::kTapeA, false, 44100, 16, "wav", "wav", SF_FORMAT_WAV},
        {"CD", EqualisationCurve::kDeemphasis, false, 88200, 16, "aifc", "aiff", SF_FORMAT_AIFF},
        {"RF", EqualisationCurve::kF, true, 44100, 16, "unchanged", "wav", SF_FORMAT_WAV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const int frames = c.rate / 2;
        const auto source = Tones(c.rate, frames, 150, 3000, c.bits == 16 ? 2000 : 2000 * 256);
        const fs::path in = dir_ / (std::string("side-") + c.code + ".wav");
        WriteSource(in, c.rate, c.bits, source);
        const CliRun r = Convert({"-1", c.code, "--set", "HiResType=2", "-f", c.format, in.string()});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const fs::path out = dir_ / (in.stem().string() + "-" + [&] {
                                 std::string s = c.code;
                                 for (auto& ch : s) ch = static_cast<char>(std::tolower(ch));
                                 return s;
                             }() + "." + c.extension);
        EXPECT_NE(r.out.find(out.string() + "\tComplete."), std::string::npos) << r.out;
        const Output o = ReadOutput(out, c.bits);
        EXPECT_EQ(o.info.format & SF_FORMAT_TYPEMASK, c.containerType);
        EXPECT_EQ(o.info.samplerate, c.rate);
        ASSERT_EQ(o.info.frames, frames);
        const auto expected = Reference(source, c.curve, c.rate, c.rumble);
        double worst = 0;
        for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(o.units[i] - expected[i]));
        EXPECT_LE(worst, 1.0) << "largest difference from the curve, in output units";
    }
}

// With the defaults (Hi-Res doubles 44.1 kHz to 88.2 kHz, 24-bit output) the RIAA curve tilts a
// 150 Hz and a 3 kHz tone of the same level as the analogue playback curve does.
TEST_F(EqualisationCli, RiaaAtTheHiResRateFollowsTheAnalogueCurve) {
    const int rate = 44100, frames = 44100;
    const auto source = Tones(rate, frames, 150, 3000, 2000);
    WriteSource(dir_ / "lp.wav", rate, 16, source);
    const CliRun r = Convert({"-1", "Phonograph EQ A1 (RIAA)", (dir_ / "lp.wav").string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const Output o = ReadOutput(dir_ / "lp-pa1.wav", 24);
    ASSERT_EQ(o.info.samplerate, 88200);
    ASSERT_EQ(o.info.frames, 2 * frames);
    const double measured = 20 * std::log10(Rms(o.units, 1, 20000, 80000) / Rms(o.units, 0, 20000, 80000));
    const double analogue = 20 * std::log10(AnalogueRiaa(3000) / AnalogueRiaa(150));
    EXPECT_NEAR(measured, analogue, 0.7);
    const std::string log = ReadText(dir_ / "state" / "phonarium" / "phonarium.log");
    EXPECT_NE(log.find("<Info>  Phonograph EQ A1 (RIAA)"), std::string::npos);
    EXPECT_NE(log.find("<Info>  + Orvalis Rumble Filter"), std::string::npos);
}

// The RIAA curve lifts 30 Hz by some 18 dB: a loud bass source must clip, and the clipping
// question, asked without a person, is answered "Attenuate": the whole file is scaled down
// instead of being clamped.
TEST_F(EqualisationCli, LoudBassThroughRiaaIsAttenuatedNotClamped) {
    const int rate = 44100, frames = 22050;
    const auto source = Tones(rate, frames, 30, 30, 16000);
    WriteSource(dir_ / "loud.wav", rate, 16, source);
    const CliRun r = Convert({"-1", "PA1", "--set", "HiResType=2", "--set", "UseRumbleFilter=NO", "-f", "wav",
                           (dir_ / "loud.wav").string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\tAttenuated by "), std::string::npos) << r.out;
    const std::string log = ReadText(dir_ / "state" / "phonarium" / "phonarium.log");
    EXPECT_NE(log.find("answered without a person: Attenuate"), std::string::npos);

    const Output o = ReadOutput(dir_ / "loud-pa1.wav", 16);
    ASSERT_EQ(o.info.frames, frames);
    const auto curve = Reference(source, EqualisationCurve::kA1, rate, false);
    double peak = 0, curvePeak = 0;
    for (size_t i = 0; i < curve.size(); ++i) {
        peak = std::max(peak, std::abs(o.units[i]));
        curvePeak = std::max(curvePeak, std::abs(curve[i]));
    }
    ASSERT_GT(curvePeak, 4 * 32768.0);  // the curve alone would clip by more than 12 dB
    EXPECT_LE(peak, 32768.0);
    EXPECT_GT(peak, 32000.0);
    // One gain for the whole file: the output is the curve scaled, not flattened at the rails.
    const double gain = peak / curvePeak;
    for (size_t i = 0; i < curve.size(); ++i) ASSERT_NEAR(o.units[i], gain * curve[i], 2.0) << i;
}

}  // namespace
