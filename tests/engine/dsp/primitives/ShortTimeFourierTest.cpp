// The streamed short-time Fourier transform: exact reconstruction through analysis and synthesis,
// the same bits however the signal is cut into blocks, and the spectrum of a known tone.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "SplitBlockCheck.h"
#include "engine/dsp/primitives/ShortTimeFourier.h"

namespace phonarium::dsp {
namespace {

std::vector<double> Noise(std::size_t count, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-8e6, 8e6);
    std::vector<double> v(count);
    for (double& x : v) x = u(gen);
    return v;
}

// Analysis and synthesis with the spectra untouched, one channel.
void RunThrough(ShortTimeFourier& stft, const double* in, double* out, uint64_t frames) {
    while (frames > 0) {
        const std::size_t n = stft.write(in, 1, frames);
        stft.read(out, 1, n);
        in += n;
        out += n;
        frames -= n;
        if (stft.frameReady()) {
            stft.analyse();
            stft.synthesise();
        }
    }
}

TEST(ShortTimeFourier, UnchangedSpectraGiveTheInputBackDelayedByOneFrame) {
    for (const auto& [size, hop] : {std::pair<std::size_t, std::size_t>{2048, 512}, {4096, 1024}, {256, 128}}) {
        SCOPED_TRACE(size);
        ShortTimeFourier stft;
        ASSERT_TRUE(stft.prepare(size, hop));
        EXPECT_EQ(stft.latency(), size);
        const std::vector<double> in = Noise(10 * size + 37, 3);
        std::vector<double> out(in.size());
        RunThrough(stft, in.data(), out.data(), in.size());
        double worst = 0;
        for (std::size_t i = 0; i < size; ++i) worst = std::max(worst, std::abs(out[i]));
        for (std::size_t i = size; i < in.size(); ++i) worst = std::max(worst, std::abs(out[i] - in[i - size]));
        EXPECT_LT(worst, 1e-6);  // far below one step of 24-bit samples
    }
}

TEST(ShortTimeFourier, SameOutputWholeOrInAnyBlocks) {
    const std::vector<double> in = Noise(5000, 9);
    testing::ExpectSameOutputInAnyBlocks(
        [] {
            ShortTimeFourier s;
            s.prepare(256, 64);
            return s;
        },
        [](ShortTimeFourier& s, const double* in, double* out, uint64_t n) { RunThrough(s, in, out, n); }, in, 1, 1);
}

TEST(ShortTimeFourier, ToneAtABinCentreShowsTheWindowsSpectrum) {
    const std::size_t size = 1024;
    ShortTimeFourier stft;
    ASSERT_TRUE(stft.prepare(size, size / 4));
    const double amplitude = 1000;
    const std::size_t bin = 37;
    std::vector<double> tone(size);
    for (std::size_t i = 0; i < size; ++i) tone[i] = amplitude * std::cos(2 * std::numbers::pi * bin * i / size);
    std::size_t taken = 0;
    while (taken < size) {
        taken += stft.write(tone.data() + taken, 1, size - taken);
        if (stft.frameReady() && taken < size) stft.skip();
    }
    const auto spectrum = stft.analyse();
    ASSERT_EQ(spectrum.size(), size / 2 + 1);
    double windowSum = 0;
    for (double w : stft.window()) windowSum += w;
    EXPECT_NEAR(std::abs(spectrum[bin]), amplitude * windowSum / 2, 1e-3 * amplitude * windowSum / 2);
    // Near the tone the sine window's transform falls as 1/(4m² − 1) at m bins from it and from its
    // mirror image at −bin.
    const auto fall = [](double m) { return 1 / (4 * m * m - 1); };
    for (std::size_t k = 0; k < spectrum.size(); ++k) {
        const double m = std::abs(static_cast<double>(k) - static_cast<double>(bin));
        if (m >= 1 && m <= 20)
            EXPECT_LT(std::abs(spectrum[k]), 1.2 * std::abs(spectrum[bin]) * (fall(m) + fall(double(k + bin)))) << k;
    }
}

TEST(ShortTimeFourier, RefusesSizesItCannotReconstruct) {
    ShortTimeFourier stft;
    EXPECT_FALSE(stft.prepare(1000, 250));   // not a power of two
    EXPECT_FALSE(stft.prepare(1024, 300));   // hop neither a quarter nor a half
    EXPECT_FALSE(stft.prepare(8, 2));        // too small
    EXPECT_EQ(stft.write(nullptr, 1, 0), 0u);
}

}  // namespace
}  // namespace phonarium::dsp
