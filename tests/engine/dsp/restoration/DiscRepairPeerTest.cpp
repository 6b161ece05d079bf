// The needle-scratch low-passes and the exciter's high-pass sections against ffmpeg's biquad
// filters designed from the corner and Q alone: the tabulated sections, the 88.2 kHz H2 row we
// designed ourselves among them, and the zero-phase order of the passes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/dsp/primitives/BufferOperations.h"
#include "engine/dsp/restoration/DiscRepair.h"

namespace phonarium::dsp {
namespace {

namespace fs = std::filesystem;

// Compares the zero-phase needle-scratch low-passes and the exciter's high-pass sections with
// ffmpeg's lowpass and highpass filters, which ffmpeg designs from the corner frequency and a Q of
// 0.707 alone. Ffmpeg writes the interleaved doubles to a temporary raw file, runs a filter graph
// over them and reads the same number of doubles back. A zero-phase pass is matched by running the
// sections, reversing the signal, running the sections again and reversing back. Both tests skip
// when the ffmpeg command does not exit with zero.
constexpr double kRates[4] = {44100.0, 48000.0, 88200.0, 96000.0};

// Any non-zero status of the shell command counts as ffmpeg being absent.
bool HaveFfmpeg() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

// Runs two-channel doubles through an ffmpeg audio filter graph at the given rate.
std::vector<double> Ffmpeg(const std::vector<double>& in, double rate, const std::string& graph) {
    // The process id keeps test processes that run at the same time from sharing files; the whole
    // directory is removed after reading.
    const fs::path dir = fs::temp_directory_path() / ("phonarium-discrepair-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path input = dir / "in.raw", output = dir / "out.raw";
    {
        std::ofstream f(input, std::ios::binary);
        f.write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size() * sizeof(double)));
    }
    // Input and output are both raw little-endian 64-bit floats, two channels, at the rate
    // truncated to an integer, so the output file holds as many samples as the input.
    const std::string command = "ffmpeg -v error -y -f f64le -ar " + std::to_string(static_cast<int>(rate)) +
                                " -ac 2 -i " + input.string() + " -af \"" + graph + "\" -f f64le " + output.string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<double> out(in.size());
    std::ifstream f(output, std::ios::binary);
    f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(double)));
    // A short output file fails here, so that zero-filled tail samples cannot pass unnoticed into
    // the comparison.
    EXPECT_EQ(static_cast<size_t>(f.gcount()), out.size() * sizeof(double));
    fs::remove_all(dir);
    return out;
}

// Joins count identical two-pole sections with commas; for example, Sections("lowpass", 10000, 2)
// gives two "lowpass=f=10000.000000:p=2:t=q:w=0.707" entries, since std::to_string prints six
// decimals.
std::string Sections(const char* kind, double corner, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        if (!s.empty()) s += ",";
        s += std::string(kind) + "=f=" + std::to_string(corner) + ":p=2:t=q:w=0.707";
    }
    return s;
}

std::vector<double> Noise(uint64_t frames) {
    std::mt19937 gen(17);
    std::uniform_real_distribution<double> d(-1e6, 1e6);
    std::vector<double> v(frames * 2);
    for (auto& x : v) x = d(gen);
    return v;
}

double MaxDifference(const std::vector<double>& a, const std::vector<double>& b) {
    double m = 0;
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

TEST(DiscRepairPeer, ZeroPhaseLowPassesMatchFfmpegForwardsAndReversed) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    const uint64_t frames = 4000;
    const auto in = Noise(frames);
    const double gradientCorners[4] = {8400, 8500, 8900, 9000};
    for (int r = 0; r < 4; ++r) {
        const double rate = kRates[r];
        SCOPED_TRACE(rate);
        {
            const std::string forward = Sections("lowpass", 10000, 2);
            // Forward, areverse, forward again, areverse: the second pass runs over the reversed
            // signal, and the last reverse restores the original order, as the kernel's
            // processReverse does.
            const auto peer = Ffmpeg(in, rate, forward + ",areverse," + forward + ",areverse");
            NeedleScratchLowPass k;
            ASSERT_TRUE(k.prepare(rate));
            std::vector<double> mid(in.size()), out(in.size());
            k.processForward(in.data(), mid.data(), frames);
            k.processReverse(mid.data(), out.data(), frames);
            EXPECT_LT(MaxDifference(out, peer), 1e-6) << "needle-scratch";
        }
        {
            // The volume filter applies the gradient kernel's gain as -1.5 dB after each
            // direction's four sections; double precision keeps it from being rounded.
            const std::string forward = Sections("lowpass", gradientCorners[r], 4) + ",volume=-1.5dB:precision=double";
            const auto peer = Ffmpeg(in, rate, forward + ",areverse," + forward + ",areverse");
            GradientNeedleScratchLowPass k;
            ASSERT_TRUE(k.prepare(rate));
            std::vector<double> mid(in.size()), out(in.size());
            k.processForward(in.data(), mid.data(), frames);
            k.processReverse(mid.data(), out.data(), frames);
            EXPECT_LT(MaxDifference(out, peer), 1e-6) << "gradient needle-scratch";
        }
    }
}

TEST(DiscRepairPeer, ExciterHighPassSectionsMatchFfmpegAtEveryRate) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    const uint64_t frames = 4000;
    const auto in = Noise(frames);
    for (int r = 0; r < 4; ++r) {
        const double rate = kRates[r];
        SCOPED_TRACE(rate);
        // Each exciter table has one row per rate in kRates order, and each row alone must equal
        // one ffmpeg highpass section at its corner.
        for (auto [rows, corner] : {std::pair{kExciterHighPass1, 2450.0}, std::pair{kExciterHighPass2, 4200.0}}) {
            std::vector<double> out(in.size());
            BiQuadFilter(in.data(), out.data(), frames, 2, false, rows[r].coefficients());
            EXPECT_LT(MaxDifference(out, Ffmpeg(in, rate, Sections("highpass", corner, 1))), 1e-6) << corner;
        }
    }
}

}  // namespace
}  // namespace phonarium::dsp
