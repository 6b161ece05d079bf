// The CD-4 demodulator's kernels over plain buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "CD4Record.h"
#include "SplitBlockCheck.h"
#include "engine/dsp/spatial/CD4Demodulator.h"

namespace phonarium::dsp {
namespace {

constexpr double kRate = 96000.0;
constexpr double kFullScale = 8388608.0;  // 24-bit

std::vector<double> Noise(uint64_t frames, uint32_t channels, unsigned seed, double amplitude) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-amplitude, amplitude);
    std::vector<double> v(frames * channels);
    for (auto& x : v) x = d(gen);
    return v;
}

double Db(double gain) { return 20 * std::log10(gain); }

std::complex<double> Response(const BiquadCoefficients& c, double f) {
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * f / kRate);
    return (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 - c.a1 * z1 - c.a2 * z1 * z1);
}

std::complex<double> ShelfResponse(const CD4Coefficients& c, double f) {
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * f / kRate);
    const std::complex<double> lowPassed = (c.hqShelf.b0 + c.hqShelf.b1 * z1) / (1.0 - c.hqShelf.a1 * z1);
    return c.shelfLowPassed * lowPassed + c.shelfDirect;
}

TEST(CD4Coefficients, FiltersHaveTheirStatedResponsesAt96kHzOnly) {
    const CD4Coefficients* c = CD4CoefficientsAt(kRate);
    ASSERT_NE(c, nullptr);
    struct Case {
        const char* filter;
        double frequency, expectedDb, tolerance;
    } cases[] = {
        {"baseband", 1000, 0.0, 0.001},      {"baseband", 15000, -3.01, 0.01}, {"baseband", 30000, -17.96, 0.01},
        {"jvc", 700, -12.0, 0.001},          {"jvc", 20, 0.0, 0.01},           {"jvc", 20000, 0.0, 0.01},
        {"shelf", 20, 0.0, 0.01},            {"shelf", 800, -3.0, 0.05},       {"shelf", 45000, -20.0, 0.01},
        {"bandpass", 1000, 0.0, 1e-9},       {"bandpass", 193, -3.0, 0.03},    {"bandpass", 5145, -3.0, 0.03},
    };
    for (const Case& k : cases) {
        const std::string f = k.filter;
        const std::complex<double> h = f == "baseband" ? Response(c->baseband, k.frequency)
                                       : f == "jvc"    ? Response(c->jvcDeemphasis, k.frequency)
                                       : f == "shelf"  ? ShelfResponse(*c, k.frequency)
                                                       : Response(c->differenceBandPass, k.frequency);
        EXPECT_NEAR(Db(std::abs(h)), k.expectedDb, k.tolerance) << f << " at " << k.frequency << " Hz";
    }
    // The de-emphases and the low-pass pass DC unchanged; the band-pass blocks it.
    EXPECT_NEAR(std::abs(Response(c->baseband, 0)), 1.0, 1e-12);
    EXPECT_NEAR(std::abs(Response(c->jvcDeemphasis, 0)), 1.0, 1e-9);
    EXPECT_NEAR(std::abs(ShelfResponse(*c, 0)), 1.0, 1e-9);
    EXPECT_EQ(std::abs(Response(c->differenceBandPass, 0)), 0.0);

    // Every kernel refuses the other rates.
    for (double rate : {44100.0, 48000.0, 88200.0, 176400.0, 192000.0}) {
        EXPECT_EQ(CD4CoefficientsAt(rate), nullptr) << rate;
        CD4BasebandSplitter splitter;
        CD4Discriminator discriminator;
        CD4BandLimit bandLimit;
        EXPECT_FALSE(splitter.prepare(rate));
        EXPECT_FALSE(discriminator.prepare(rate, CD4Row::JVC, kFullScale));
        EXPECT_FALSE(bandLimit.prepare(rate));
    }
}

// ---- Block checks -------------------------------------------------------------------------
//
// The passes work in place on whole-signal buffers, some of them backwards in time. A harness
// holds those buffers; the blocks that ExpectSameOutputInAnyBlocks hands out are mapped onto the
// same frames of the harness (mirrored for a backward pass, so that the blocks come from the
// last frame to the first), and the frames a block has finished are copied into the output.

struct Block {
    uint64_t first, count;  // frames of the harness buffers
    double* outBase;        // frame 0 of the helper's output
};

Block MapBlock(const std::vector<double>& input, uint32_t inChannels, const double* in, double* out,
               uint32_t outChannels, uint64_t n, bool backward) {
    const uint64_t frames = input.size() / inChannels;
    const uint64_t done = static_cast<uint64_t>(in - input.data()) / inChannels;
    return {backward ? frames - done - n : done, n, out - done * outChannels};
}

void CopyFrames(const std::vector<double>& from, uint32_t channels, const Block& b) {
    for (uint64_t i = b.first * channels; i < (b.first + b.count) * channels; ++i) b.outBase[i] = from[i];
}

TEST(CD4Kernels, BandSplitGivesTheSameResultInAnyBlocksForwardsAndBackwards) {
    const auto input = Noise(5000, 2, 1, 1e6);
    struct Harness {
        CD4BasebandSplitter splitter;
        std::vector<double> audio, sub;
    };
    auto make = [&] {
        Harness h{CD4BasebandSplitter(kCD4Coefficients[0]), input, std::vector<double>(input.size())};
        h.splitter.setBalance(0.8, 1.25);
        return h;
    };
    // Forward pass: the balanced audio and the low-passed signal, side by side.
    testing::ExpectSameOutputInAnyBlocks(
        make,
        [&](Harness& h, const double* in, double* out, uint64_t n) {
            const Block b = MapBlock(input, 2, in, out, 4, n, false);
            h.splitter.process(h.audio.data() + 2 * b.first, h.sub.data() + 2 * b.first, n);
            for (uint64_t f = b.first; f < b.first + n; ++f)
                for (int c = 0; c < 2; ++c) {
                    b.outBase[4 * f + c] = h.audio[2 * f + c];
                    b.outBase[4 * f + 2 + c] = h.sub[2 * f + c];
                }
        },
        input, 2, 4);
    // Backward pass after a whole forward pass; the energies come out in the last frame.
    auto makeForwarded = [&] {
        Harness h = make();
        h.splitter.process(h.audio.data(), h.sub.data(), input.size() / 2);
        return h;
    };
    testing::ExpectSameOutputInAnyBlocks(
        makeForwarded,
        [&](Harness& h, const double* in, double* out, uint64_t n) {
            const Block b = MapBlock(input, 2, in, out, 4, n, true);
            h.splitter.processReverse(h.audio.data() + 2 * b.first, h.sub.data() + 2 * b.first, n);
            for (uint64_t f = b.first; f < b.first + n; ++f)
                for (int c = 0; c < 2; ++c) {
                    b.outBase[4 * f + c] = h.audio[2 * f + c];
                    b.outBase[4 * f + 2 + c] = h.sub[2 * f + c];
                }
            if (b.first == 0) {
                b.outBase[0] = h.splitter.subcarrierEnergy(0);
                b.outBase[1] = h.splitter.subcarrierEnergy(1);
            }
        },
        input, 2, 4);
}

// Two walls of carrier whose level swings between 0.2 and `low` of full scale every `period`
// frames, so that the gain control acts on some chunks and not others.
std::vector<double> SwingingCarrier(uint64_t frames, uint64_t period, double low, double rightHertz) {
    std::vector<double> x(2 * frames);
    for (uint64_t n = 0; n < frames; ++n) {
        const double level = (n / period) % 2 ? 0.2 : low;
        x[2 * n] = level * kFullScale * std::cos(2 * std::numbers::pi * 30400.0 * n / kRate);
        x[2 * n + 1] = level * kFullScale * std::cos(2 * std::numbers::pi * rightHertz * n / kRate + 1);
    }
    return x;
}

TEST(CD4Kernels, GainControlDiscriminatorAndBandLimitGiveTheSameResultInAnyBlocks) {
    const uint64_t frames = 4321;
    const std::vector<double> input = SwingingCarrier(frames, 700, 0.02, 29800.0);
    const uint64_t chunks = CD4GainControl::ChunkCount(frames);

    // Gain control: each frame's output is its chunk's gain, written once the chunk closes.
    struct Control {
        CD4GainControl control;
        std::vector<double> gains;
    };
    testing::ExpectSameOutputInAnyBlocks(
        [&] { return Control{CD4GainControl(kFullScale), std::vector<double>(2 * chunks, -1.0)}; },
        [&](Control& h, const double* in, double* out, uint64_t n) {
            const Block b = MapBlock(input, 2, in, out, 2, n, false);
            h.control.measure(in, n, h.gains.data());
            if (b.first + n == frames) h.control.finish(h.gains.data());
            for (uint64_t f = 0; f < std::min(frames, h.control.chunks() * 100); ++f)
                for (int c = 0; c < 2; ++c) b.outBase[2 * f + c] = h.gains[2 * (f / 100) + c];
        },
        input, 2, 2);

    // The discriminator with gains that change from chunk to chunk: one value a frame.
    std::vector<double> gains(2 * chunks);
    for (uint64_t i = 0; i < gains.size(); ++i) gains[i] = 0.5 + 0.01 * static_cast<double>(i % 7);
    for (CD4Row row : {CD4Row::JVC, CD4Row::HighQuality}) {
        testing::ExpectSameOutputInAnyBlocks(
            [&] { return CD4Discriminator(kCD4Coefficients[0], row, kFullScale); },
            [&](CD4Discriminator& k, const double* in, double* out, uint64_t n) { k.process(in, gains.data(), out, n); },
            input, 2, 1);
        // With the first band-limiting pass in the same loop: what the pass gives afterwards.
        std::vector<double> apart(frames), fused(frames);
        CD4Discriminator alone(kCD4Coefficients[0], row, kFullScale), withBand = alone;
        CD4BandLimit separate(kCD4Coefficients[0]), inLoop(kCD4Coefficients[0]);
        alone.process(input.data(), gains.data(), apart.data(), frames);
        separate.process(0, apart.data(), frames);
        withBand.process(input.data(), gains.data(), fused.data(), frames, &inLoop);
        EXPECT_EQ(fused, apart);
        struct Fused {
            CD4Discriminator discriminator;
            CD4BandLimit limit;
        };
        testing::ExpectSameOutputInAnyBlocks(
            [&] { return Fused{CD4Discriminator(kCD4Coefficients[0], row, kFullScale), CD4BandLimit(kCD4Coefficients[0])}; },
            [&](Fused& k, const double* in, double* out, uint64_t n) {
                k.discriminator.process(in, gains.data(), out, n, &k.limit);
            },
            input, 2, 1);
    }

    // Each band-limiting pass, forwards or backwards; the last writes every third value.
    const auto noise = Noise(frames, 1, 3, 1e5);
    for (int pass = 0; pass < CD4BandLimit::kPasses; ++pass) {
        struct Limit {
            CD4BandLimit limit;
            std::vector<double> difference;
        };
        const bool last = pass == CD4BandLimit::kPasses - 1;
        testing::ExpectSameOutputInAnyBlocks(
            [&] { return Limit{CD4BandLimit(kCD4Coefficients[0]), noise}; },
            [&](Limit& h, const double* in, double* out, uint64_t n) {
                const Block b = MapBlock(noise, 1, in, out, last ? 3 : 1, n, pass % 2 == 1);
                if (last) {
                    h.limit.finish(h.difference.data() + b.first, b.outBase + 3 * b.first + 1, 3, n);
                } else {
                    h.limit.process(pass, h.difference.data() + b.first, n);
                    CopyFrames(h.difference, 1, b);
                }
            },
            noise, 1, last ? 3 : 1);
    }
}

TEST(CD4Kernels, PassesSharingTheOutputBufferGiveWhatSeparateBuffersGive) {
    // The job keeps the subcarrier band, then D, packed at the start of the six-channel output
    // and lets the last band-limiting pass spread D into channel 4 of the same storage.
    const uint64_t frames = 5003;
    const std::vector<double> sub = SwingingCarrier(frames, 900, 0.03, 29700.0);
    std::vector<double> gains(2 * CD4GainControl::ChunkCount(frames));
    CD4GainControl control(kFullScale);
    control.measure(sub.data(), frames, gains.data());
    control.finish(gains.data());

    auto decode = [&](double* subcarrier, double* difference, double* six) {
        CD4Discriminator discriminator(kCD4Coefficients[0], CD4Row::JVC, kFullScale);
        CD4BandLimit limit(kCD4Coefficients[0]);
        discriminator.process(subcarrier, gains.data(), difference, frames, &limit);
        for (int pass = 1; pass < CD4BandLimit::kPasses - 1; ++pass) limit.process(pass, difference, frames);
        limit.finish(difference, six + kCD4DifferenceChannel, 6, frames);
    };
    std::vector<double> apartSub = sub, apartDifference(frames), apartSix(6 * frames);
    decode(apartSub.data(), apartDifference.data(), apartSix.data());
    std::vector<double> shared(6 * frames);
    std::copy(sub.begin(), sub.end(), shared.begin());
    decode(shared.data(), shared.data(), shared.data());
    for (uint64_t n = 0; n < frames; ++n)
        ASSERT_EQ(shared[6 * n + kCD4DifferenceChannel], apartSix[6 * n + kCD4DifferenceChannel]) << n;
    EXPECT_GT(*std::max_element(apartSix.begin(), apartSix.end()), 0.0);
}

TEST(CD4Kernels, LevelMatcherGivesTheSameResultInAnyBlocks) {
    const uint64_t frames = 3000;
    const auto six = Noise(frames, 6, 4, 1e6);
    testing::ExpectSameOutputInAnyBlocks(
        [&] { return CD4OutputMatrix(CD4Row::HighQuality, false); },
        [&](CD4OutputMatrix& m, const double* in, double* out, uint64_t n) {
            const Block b = MapBlock(six, 6, in, out, 6, n, false);
            std::copy(in, in + 6 * n, out);
            m.measure(out, n);
            if (b.first + n == frames) b.outBase[2] = m.levelMatchGain();  // channel 2 is not measured
        },
        six, 6, 6);
}

// ---- Band split ---------------------------------------------------------------------------

TEST(CD4BasebandSplitter, SplitsIntoAZeroPhaseBasebandSumAndDifferenceAndTheSubcarrierBand) {
    const uint64_t frames = 96000;
    // Left wall: 1 kHz at 0.3 FS and a 30 kHz carrier at 0.1 FS; right wall: 1 kHz at 0.1 FS.
    std::vector<double> audio(2 * frames);
    for (uint64_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / kRate;
        const double tone = std::sin(2 * std::numbers::pi * 1000 * t);
        audio[2 * n] = kFullScale * (0.3 * tone + 0.1 * std::cos(2 * std::numbers::pi * 30000 * t));
        audio[2 * n + 1] = kFullScale * 0.1 * tone;
    }
    const std::vector<double> original = audio;
    std::vector<double> sub(2 * frames);
    CD4BasebandSplitter splitter;
    ASSERT_TRUE(splitter.prepare(kRate));
    splitter.process(audio.data(), sub.data(), frames);
    splitter.processReverse(audio.data(), sub.data(), frames);

    // Baseband plus subcarrier band gives back each wall: W_left = M + S, W_right = M − S.
    double energy[2] = {0, 0};
    for (uint64_t n = 0; n < frames; ++n) {
        const double m = audio[2 * n], s = audio[2 * n + 1];
        ASSERT_NEAR(sub[2 * n] + m + s, original[2 * n], 1e-7 * kFullScale) << n;
        ASSERT_NEAR(sub[2 * n + 1] + m - s, original[2 * n + 1], 1e-7 * kFullScale) << n;
        energy[0] += sub[2 * n] * sub[2 * n];
        energy[1] += sub[2 * n + 1] * sub[2 * n + 1];
    }
    EXPECT_NEAR(splitter.subcarrierEnergy(0), energy[0], 1e-9 * energy[0]);
    EXPECT_NEAR(splitter.subcarrierEnergy(1), energy[1], 1e-9 * energy[1] + 1e-9);

    // Away from the ends: the sum holds 0.2 FS and the difference 0.1 FS of the tone, in phase
    // with it (zero phase); the carrier is down by 36 dB there and nearly whole in the band.
    const uint64_t start = 9600, count = 76800;
    const auto& A = testing::ToneAmplitude;
    EXPECT_NEAR(A(audio, 2, 0, start, count, 1000, kRate) / kFullScale, 0.2, 1e-4);
    EXPECT_NEAR(A(audio, 2, 1, start, count, 1000, kRate) / kFullScale, 0.1, 1e-4);
    double inPhase = 0;
    for (uint64_t n = start; n < start + count; ++n)
        inPhase += audio[2 * n] * std::sin(2 * std::numbers::pi * 1000 * n / kRate);
    EXPECT_NEAR(inPhase / (count / 2.0) / kFullScale, 0.2, 1e-4);
    EXPECT_LT(A(audio, 2, 0, start, count, 30000, kRate) / kFullScale, 0.1 * 0.016);
    EXPECT_NEAR(A(sub, 2, 0, start, count, 30000, kRate) / kFullScale, 0.1, 0.1 * 0.02);
    EXPECT_LT(A(sub, 2, 1, start, count, 1000, kRate) / kFullScale, 0.1 * 3e-5);  // −90 dB
}

TEST(CD4BasebandSplitter, BalanceScalesEachWallBeforeTheSplit) {
    const uint64_t frames = 48000;
    std::vector<double> audio(2 * frames);
    for (uint64_t n = 0; n < frames; ++n)
        audio[2 * n] = audio[2 * n + 1] = 0.1 * kFullScale * std::sin(2 * std::numbers::pi * 500 * n / kRate);
    std::vector<double> sub(2 * frames);
    CD4BasebandSplitter splitter(kCD4Coefficients[0]);
    splitter.setBalance(0.5, 2.0);  // an L/R RMS ratio of 4
    splitter.process(audio.data(), sub.data(), frames);
    splitter.processReverse(audio.data(), sub.data(), frames);
    // M = (0.5 + 2)/2 and S = (0.5 − 2)/2 of the tone.
    EXPECT_NEAR(testing::ToneAmplitude(audio, 2, 0, 9600, 28800, 500) / kFullScale, 0.125, 1e-5);
    EXPECT_NEAR(testing::ToneAmplitude(audio, 2, 1, 9600, 28800, 500) / kFullScale, 0.075, 1e-5);
}

TEST(CD4Crosstalk, BothWallsAreCorrectedFromTheirOldValues) {
    // (1, 0.5) becomes (1 − 0.1, 0.5 − 0.2); correcting the right wall from the new left value
    // would give 0.32.
    double sub[4] = {1.0, 0.5, -2.0, 0.0};
    CD4CompensateCrosstalk(sub, 2);
    EXPECT_DOUBLE_EQ(sub[0], 0.9);
    EXPECT_DOUBLE_EQ(sub[1], 0.3);
    EXPECT_DOUBLE_EQ(sub[2], -2.0);
    EXPECT_DOUBLE_EQ(sub[3], 0.4);
}

// ---- Gain control -------------------------------------------------------------------------

// A chunk of one channel: `loud` samples of magnitude peak·T (alternating in sign), the rest at
// 0.5·T.
struct ChunkSpec {
    uint32_t length, loud;
    double peak;
};

std::vector<ChunkSpec> Repeat(ChunkSpec c, int times) { return std::vector<ChunkSpec>(times, c); }

TEST(CD4GainControl, ChunkCases) {
    const double fullScale = 32768.0;
    const double T = kCD4GainControlThreshold * fullScale;
    const double r = kCD4GainRecovery;
    const ChunkSpec quiet{100, 0, 0}, loud4{100, 100, 4.0};
    struct Case {
        const char* name;
        std::vector<ChunkSpec> channel0, channel1;  // the same lengths
        std::vector<double> gains0, gains1;         // expected per chunk
        uint64_t controlled0, controlled1;
    } cases[] = {
        {"a loud chunk is scaled so that its peak lands at the threshold", {loud4, quiet}, {quiet, quiet},
         {0.25, 0.25 * r}, {1, 1}, 1, 0},
        {"half the chunk above the threshold is not enough", {{100, 50, 4.0}, {100, 51, 4.0}}, Repeat(quiet, 2),
         {1, 0.25}, {1, 1}, 1, 0},
        {"250 frames are chunks of 100, 100 and 50; 26 loud samples control the last",
         {quiet, quiet, {50, 26, 2.0}}, {quiet, quiet, {50, 25, 2.0}}, {1, 1, 0.5}, {1, 1, 1}, 1, 0},
        {"a lower gain recovers by its factor even when the new peak would allow more",
         {loud4, {100, 100, 2.0}, {100, 100, 1.1}}, Repeat(quiet, 3), {0.25, 0.25 * r, 0.25 * r * r}, {1, 1, 1}, 3,
         0},
        {"the channels are controlled apart", {{100, 60, 8.0}}, {{100, 40, 8.0}}, {0.125}, {1}, 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        uint64_t frames = 0;
        for (const auto& c : k.channel0) frames += c.length;
        std::vector<double> sub(2 * frames);
        for (int channel = 0; channel < 2; ++channel) {
            uint64_t n = 0;
            for (const ChunkSpec& c : channel == 0 ? k.channel0 : k.channel1)
                for (uint32_t i = 0; i < c.length; ++i, ++n)
                    sub[2 * n + channel] = (i < c.loud ? c.peak : 0.5) * T * (i % 2 ? -1 : 1);
        }
        CD4GainControl control(fullScale);
        std::vector<double> gains(2 * CD4GainControl::ChunkCount(frames), -1.0);
        control.measure(sub.data(), frames, gains.data());
        control.finish(gains.data());
        ASSERT_EQ(control.chunks(), k.gains0.size());
        for (size_t i = 0; i < k.gains0.size(); ++i) {
            EXPECT_NEAR(gains[2 * i], k.gains0[i], 1e-15) << "chunk " << i;
            EXPECT_NEAR(gains[2 * i + 1], k.gains1[i], 1e-15) << "chunk " << i;
        }
        EXPECT_EQ(control.controlledChunks(0), k.controlled0);
        EXPECT_EQ(control.controlledChunks(1), k.controlled1);
    }
}

TEST(CD4GainControl, GainRecoversToUnityAfter120QuietChunks) {
    const double fullScale = 32768.0;
    const double T = kCD4GainControlThreshold * fullScale;
    const uint64_t frames = 100 * 130;
    std::vector<double> sub(2 * frames, 0.01 * T);
    for (uint64_t n = 0; n < 100; ++n) sub[2 * n] = sub[2 * n + 1] = 4 * T;
    CD4GainControl control(fullScale);
    std::vector<double> gains(2 * 130);
    // Fed in blocks that do not follow the chunks.
    for (uint64_t b = 0; b < frames; b += 333) control.measure(sub.data() + 2 * b, std::min<uint64_t>(333, frames - b), gains.data());
    control.finish(gains.data());
    EXPECT_EQ(gains[0], 0.25);
    // 0.25·1.011645^119 is still below 1, the 120th quiet chunk is left alone.
    EXPECT_NEAR(gains[2 * 119], 0.25 * std::pow(kCD4GainRecovery, 119), 1e-12);
    EXPECT_LT(gains[2 * 119], 1.0);
    for (int i = 120; i < 130; ++i) EXPECT_EQ(gains[2 * i], 1.0) << i;
    for (int i = 1; i < 120; ++i) EXPECT_GT(gains[2 * i], gains[2 * (i - 1)]) << i;
    EXPECT_EQ(control.controlledChunks(0), 1u);
    EXPECT_EQ(control.chunks(), 130u);
}

// ---- Discriminator and band limiting --------------------------------------------------------

// A steady carrier of `frequency` on both walls at `amplitude`·FS through the discriminator with
// unit chunk gains: the mean of the de-emphasised output once settled.
double SteadyDiscriminatorOutput(CD4Row row, double frequency, double amplitude) {
    const uint64_t frames = 96000;
    std::vector<double> sub(2 * frames);
    for (uint64_t n = 0; n < frames; ++n) {
        const double w = 2 * std::numbers::pi * frequency * n / kRate;
        sub[2 * n] = amplitude * kFullScale * std::cos(w);
        sub[2 * n + 1] = amplitude * kFullScale * std::cos(w + 0.7);
    }
    const std::vector<double> unit(2 * CD4GainControl::ChunkCount(frames), 1.0);
    CD4Discriminator discriminator;
    EXPECT_TRUE(discriminator.prepare(kRate, row, kFullScale));
    std::vector<double> difference(frames);
    discriminator.process(sub.data(), unit.data(), difference.data(), frames);
    double sum = 0;
    for (uint64_t n = 48000; n < frames; ++n) sum += difference[n];
    return sum / 48000;
}

TEST(CD4Discriminator, OutputFollowsTheCarrierFrequencyAndIsZeroAt30kHz) {
    // Each wall contributes (a²/2)·(cos 9ω − cos 7ω)/FS with a = amplitude·FS·(+17 dB), and
    // both de-emphases pass a steady value unchanged.
    const double amplitude = 0.05;
    for (CD4Row row : {CD4Row::JVC, CD4Row::HighQuality}) {
        for (double f : {29000.0, 29500.0, 30000.0, 30500.0, 31000.0}) {
            const double w = 2 * std::numbers::pi * f / kRate;
            const double a = amplitude * kFullScale * kCD4SubcarrierGain;
            const double expected = 2 * (a * a / 2) * (std::cos(9 * w) - std::cos(7 * w)) / kFullScale;
            const double measured = SteadyDiscriminatorOutput(row, f, amplitude);
            EXPECT_NEAR(measured, expected, 2e-4 * a * a / kFullScale) << f;
            if (f > 30000) {
                EXPECT_GT(measured, 0.0);
            }
            if (f < 30000) {
                EXPECT_LT(measured, 0.0);
            }
        }
    }
}

TEST(CD4BandLimit, FourPassesAreZeroPhaseAroundOneKilohertz) {
    // The impulse response of the four passes, an impulse in the middle of a long signal.
    const uint64_t frames = 1 << 16, centre = frames / 2;
    std::vector<double> difference(frames, 0.0), out(2 * frames, 7.0);
    difference[centre] = 1.0;
    CD4BandLimit limit;
    ASSERT_TRUE(limit.prepare(kRate));
    for (int pass = 0; pass < CD4BandLimit::kPasses - 1; ++pass) limit.process(pass, difference.data(), frames);
    limit.finish(difference.data(), out.data(), 2, frames);
    std::vector<double> h(frames);
    for (uint64_t n = 0; n < frames; ++n) {
        h[n] = out[2 * n];
        ASSERT_EQ(out[2 * n + 1], 7.0);  // the last pass writes at its stride only
    }
    // Symmetric about the impulse.
    for (uint64_t k = 1; k < 20000; ++k) ASSERT_NEAR(h[centre + k], h[centre - k], 1e-12) << k;
    auto gainDb = [&](double f) {
        std::complex<double> sum = 0;
        for (uint64_t n = 0; n < frames; ++n)
            sum += h[n] * std::polar(1.0, -2 * std::numbers::pi * f * (double(n) - double(centre)) / kRate);
        EXPECT_NEAR(sum.imag(), 0.0, 1e-9) << f;  // no phase shift
        return Db(std::abs(sum));
    };
    EXPECT_NEAR(gainDb(1000), 0.0, 1e-6);
    EXPECT_NEAR(gainDb(390), -3.0, 0.1);
    EXPECT_NEAR(gainDb(2560), -3.0, 0.1);
    EXPECT_LT(gainDb(36000), -90.0);  // the discriminator's ripple at twice the carrier, folded
}

// ---- Output matrix ------------------------------------------------------------------------

TEST(CD4OutputMatrix, RowsFormTheirFourChannels) {
    struct Case {
        CD4Row row;
        bool differenceOutput;
        double m, s, d;
        double expected[6];
    } cases[] = {
        // A source at front centre: D equals M after level matching.
        {CD4Row::HighQuality, false, 1, 0, 1, {1.4, 1.4, 0, 0, 0.2, 0.2}},
        {CD4Row::JVC, false, 1, 0, 1, {1.25, 1.25, 0, 0, 0.5, 0.5}},
        // At back centre D is −M.
        {CD4Row::HighQuality, false, 1, 0, -1, {0.2, 0.2, 0, 0, 1.4, 1.4}},
        {CD4Row::JVC, false, 1, 0, -1, {0.75, 0.75, 0, 0, 1.0, 1.0}},
        // The difference alone.
        {CD4Row::HighQuality, false, 0, 1, 0, {0.6, -0.6, 0, 0, 0.6, -0.6}},
        {CD4Row::JVC, false, 0, 1, 0, {0.75, -0.75, 0, 0, 1.0, -1.0}},
        // The difference output puts D into both back channels.
        {CD4Row::HighQuality, true, 1, 0.5, -0.25, {0.95, 0.35, 0, 0, -0.25, -0.25}},
        {CD4Row::JVC, true, 1, 0.5, -0.25, {1.3125, 0.5625, 0, 0, -0.25, -0.25}},
    };
    for (const Case& k : cases) {
        double six[6] = {k.m, k.s, 7, 7, k.d, 7};
        CD4OutputMatrix(k.row, k.differenceOutput).process(six, 1);
        for (int c = 0; c < 6; ++c) EXPECT_NEAR(six[c], k.expected[c], 1e-15) << "channel " << c;
    }
}

TEST(CD4OutputMatrix, LevelMatcherRaisesTheBasebandAndMatchesTheDifferenceToIt) {
    const uint64_t frames = 9600;
    std::vector<double> six(6 * frames, 0.0);
    for (uint64_t n = 0; n < frames; ++n) {
        six[6 * n] = 1000 * std::sin(2 * std::numbers::pi * 1000 * n / kRate);
        six[6 * n + 1] = 300;
        six[6 * n + kCD4DifferenceChannel] = 10 * std::sin(2 * std::numbers::pi * 1000 * n / kRate);
    }
    std::vector<double> silentSix = six;
    CD4OutputMatrix matrix(CD4Row::HighQuality, false);
    matrix.measure(six.data(), frames);
    EXPECT_EQ(six, silentSix);  // measuring changes nothing
    const double k = matrix.levelMatchGain();
    EXPECT_NEAR(k, 100 * 1.5848931924611136, 1e-6);
    matrix.setDifferenceGain(k);
    matrix.process(six.data(), frames);
    // M and k·D are the same tone: the back channels keep only the 0.8M − 0.6D = 0.2M share.
    EXPECT_NEAR(testing::ToneAmplitude(six, 6, 0, 0, frames, 1000) / 1584.8931924611136, 1.4, 1e-9);
    EXPECT_NEAR(testing::ToneAmplitude(six, 6, 4, 0, frames, 1000) / 1584.8931924611136, 0.2, 1e-9);
    // S is raised by 4 dB too: (L + sL − R − sR) / 2.4 gives it back.
    EXPECT_NEAR((six[6 * 5] + six[6 * 5 + 4] - six[6 * 5 + 1] - six[6 * 5 + 5]) / 2.4, 300 * 1.5848931924611136, 1e-9);

    // The gain the job applies is bounded at +20 dB; below the bound it is the measured one.
    EXPECT_EQ(matrix.limitedLevelMatchGain(), kCD4MaxLevelMatchGain);
    EXPECT_EQ(kCD4MaxLevelMatchGain, 10.0);
    CD4OutputMatrix moderate(CD4Row::JVC, false);
    std::vector<double> louder = silentSix;
    for (uint64_t n = 0; n < frames; ++n) louder[6 * n + kCD4DifferenceChannel] *= 50;  // k = 100/50 · 1.585
    moderate.measure(louder.data(), frames);
    EXPECT_NEAR(moderate.limitedLevelMatchGain(), 2 * 1.5848931924611136, 1e-9);
    EXPECT_EQ(moderate.limitedLevelMatchGain(), moderate.levelMatchGain());

    // A silent difference signal leaves k at 1.
    CD4OutputMatrix silent(CD4Row::JVC, false);
    for (uint64_t n = 0; n < frames; ++n) silentSix[6 * n + kCD4DifferenceChannel] = 0;
    silent.measure(silentSix.data(), frames);
    EXPECT_EQ(silent.levelMatchGain(), 1.0);
}

}  // namespace
}  // namespace phonarium::dsp
