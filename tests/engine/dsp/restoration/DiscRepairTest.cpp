// The disc repair kernels of the restoration chain over plain two-channel buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "SplitBlockCheck.h"
#include "engine/dsp/primitives/BufferOperations.h"
#include "engine/dsp/primitives/ProcessingRate.h"
#include "engine/dsp/restoration/DiscRepair.h"

namespace phonarium::dsp {
namespace {

// Checks each disc repair kernel alone over interleaved two-channel buffers of doubles. Each
// kernel is first prepared with a rate or a parameter, which it refuses when it cannot be used,
// and then processes frames. The tests check worked values, frequency responses computed from the
// tabulated biquad rows, bit-for-bit agreement with the whole-buffer BiQuadFilter, GainAdjust and
// Rectifier passes, and that splitting the work into blocks changes no bit. Backward passes are
// checked block by block through MirroredBlocks, which hands the kernel its blocks from the last
// to the first.
constexpr double kFullScale24 = 8388608.0;
constexpr double kRates[4] = {44100.0, 48000.0, 88200.0, 96000.0};

std::vector<double> Noise(uint64_t frames, double amplitude, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-amplitude, amplitude);
    std::vector<double> v(frames * 2);
    for (auto& x : v) x = d(gen);
    return v;
}

// Left and right carry the same sine (right inverted, to tell the channels apart).
std::vector<double> Sine(uint64_t frames, double frequency, double rate, double amplitude) {
    std::vector<double> v(frames * 2);
    for (uint64_t n = 0; n < frames; ++n) {
        const double s = amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n) / rate);
        v[2 * n] = s;
        v[2 * n + 1] = -s;
    }
    return v;
}

// Peak magnitude of channel c over frames [begin, end).
double Peak(const std::vector<double>& v, int c, uint64_t begin, uint64_t end) {
    double p = 0;
    for (uint64_t n = begin; n < end; ++n) p = std::max(p, std::fabs(v[2 * n + c]));
    return p;
}

// |H(e^jw)| of one biquad section in the plus-sign convention.
double Magnitude(const BiquadCoefficients& c, double frequency, double rate) {
    // With z1 = e^{-jw}, H = (b0 + b1·z1 + b2·z1²) / (1 − a1·z1 − a2·z1²); at 0 Hz z1 is 1, so
    // unity DC gain means b0 + b1 + b2 = 1 − a1 − a2, and at Nyquist z1 is -1.
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * frequency / rate);
    const auto num = c.b0 + c.b1 * z1 + c.b2 * z1 * z1;
    const auto den = 1.0 - c.a1 * z1 - c.a2 * z1 * z1;
    return std::abs(num / den);
}

// A backward pass under the split-block check: the check hands out blocks from the first frame
// on, and each is mapped to its mirror image, so the kernel sees the signal's blocks from the
// last to the first, as the job's reverse block loop feeds them.
template <typename Pass>
auto MirroredBlocks(const std::vector<double>& input, Pass pass) {
    // done is the number of frames the check has already handed out, found from how far in lies
    // into input, which assumes the check passes pointers into input itself. The kernel gets the n
    // frames that end where the previous block began: with 1000 frames, done 0 and n 300 it
    // processes frames 700 to 999, and then, with done 300 and n 200, frames 500 to 699.
    return [&input, pass](auto& kernel, const double* in, double* out, uint64_t n) {
        const uint64_t frames = input.size() / 2;
        const uint64_t done = static_cast<uint64_t>(in - input.data()) / 2;
        const uint64_t begin = frames - done - n;
        // outBase is the start of the check's output buffer, so each result lands at its mirrored
        // frames and not where the check placed its block.
        double* outBase = out - 2 * done;
        pass(kernel, input.data() + 2 * begin, outBase + 2 * begin, n);
    };
}

// ---- Gain ranging ---------------------------------------------------------------------------

TEST(GainRanging, ChunksOfATenthOfASecondWithAShortLastChunk) {
    // T is the -65 dBFS threshold in 24-bit units. The background level of T/2 is quiet, so only
    // the marks decide which chunks keep their level.
    const double T = kFullScale24 * kGainRangingThreshold;
    struct Case {
        const char* name;
        uint64_t frames;
        // (frame, channel, value) written into a signal quiet at T / 2
        std::vector<std::tuple<uint64_t, int, double>> marks;
        uint64_t attenuated;
        std::vector<bool> chunkAttenuated;
    };
    // At 4410 frames per chunk, 4411 frames make two chunks, the second one frame long, and 13230
    // frames make exactly three. A peak equal to T still counts as quiet; the next double above T
    // counts as loud. Frame 8819 is the last frame of the second chunk.
    const Case cases[] = {
        {"all quiet: 4411 frames make two chunks, the second of one frame", 4411, {}, 2, {true, true}},
        {"a loud first chunk keeps its level, the one-frame chunk is lowered", 4411, {{17, 0, 0.5 * kFullScale24}}, 1,
         {false, true}},
        {"a loud one-frame last chunk keeps its level", 4411, {{4410, 1, -0.5 * kFullScale24}}, 1, {true, false}},
        {"a peak of exactly -65 dBFS is still quiet", 8820, {{3, 0, T}, {4500, 1, -T}}, 2, {true, true}},
        {"a peak just above -65 dBFS keeps the chunk, on either channel and sign", 8820,
         {{3, 1, std::nextafter(T, 1e9)}, {4500, 0, -std::nextafter(T, 1e9)}}, 0, {false, false}},
        {"whole chunks only", 4410 * 3, {{4410 + 4409, 0, 2 * T}}, 2, {true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> signal(c.frames * 2, T / 2);
        for (auto [f, ch, v] : c.marks) signal[2 * f + ch] = v;
        GainRanging kernel;
        ASSERT_TRUE(kernel.prepare(44100, kFullScale24));
        // 4410 frames is a tenth of a second at 44.1 kHz.
        ASSERT_EQ(kernel.chunkFrames(), 4410u);
        ASSERT_EQ(kernel.chunkCount(c.frames), c.chunkAttenuated.size());
        std::vector<double> out = signal;
        kernel.process(out.data(), c.frames);
        EXPECT_EQ(kernel.attenuatedChunks(), c.attenuated);
        for (uint64_t i = 0; i < out.size(); ++i) {
            // i / 2 is the frame and / 4410 its chunk. A lowered sample is exactly the input times
            // 0.1, so an exact comparison is valid.
            const bool lowered = c.chunkAttenuated[i / 2 / 4410];
            ASSERT_EQ(out[i], lowered ? signal[i] * 0.1 : signal[i]) << "sample " << i;
        }
    }
}

TEST(GainRanging, ChunkLengthFollowsTheRate) {
    const uint64_t expected[4] = {4410, 4800, 8820, 9600};
    for (int r = 0; r < 4; ++r) {
        GainRanging kernel;
        ASSERT_TRUE(kernel.prepare(kRates[r], 32768.0));
        EXPECT_EQ(kernel.chunkFrames(), expected[r]) << kRates[r];
        // Five whole chunks plus one frame make 6 chunks at every rate, because a partial last
        // chunk is counted as a chunk.
        EXPECT_EQ(kernel.chunkCount(expected[r] * 5 + 1), 6u);
    }
    GainRanging refused;
    // A zero rate or a zero full scale makes prepare fail.
    EXPECT_FALSE(refused.prepare(0, 32768.0));
    EXPECT_FALSE(refused.prepare(44100, 0));
}

TEST(GainRanging, SameOutputInAnyGroupingOfWholeChunks) {
    // One "frame" of the check is one whole chunk (100 ms at 48 kHz, 4800 stereo frames); every
    // other chunk is quiet.
    const uint64_t chunk = 4800, chunks = 40;
    // Loud chunks peak near 0.01 of full scale, -40 dBFS, and scaling every even chunk by 1e-4
    // brings it to about -120 dBFS, so quiet and loud chunks alternate.
    auto signal = Noise(chunk * chunks, 0.01 * kFullScale24, 3);
    for (uint64_t k = 0; k < chunks; k += 2)
        for (uint64_t i = 0; i < 2 * chunk; ++i) signal[2 * chunk * k + i] *= 1e-4;
    phonarium::testing::ExpectSameOutputInAnyBlocks(
        [] {
            GainRanging k;
            k.prepare(48000, kFullScale24);
            return k;
        },
        [&](GainRanging& k, const double* in, double* out, uint64_t n) {
            // The kernel works in place, so each block is copied to out first; n counts whole
            // chunks, hence chunk * n frames.
            std::copy(in, in + 2 * chunk * n, out);
            k.process(out, chunk * n);
        },
        signal, 2 * chunk, 2 * chunk);
}

// ---- Cartridge channel balance --------------------------------------------------------------

TEST(CartridgeBalance, ScalesLeftDownAndRightUpByTheRootOfTheRatio) {
    // Two frames: the left samples are 1000 and -3, the right ones -1000 and 5.
    const std::vector<double> in = {1000.0, -1000.0, -3.0, 5.0};
    struct Case {
        double ratio, left, right;
    };
    // Left is scaled by 1/sqrt(ratio) and right by sqrt(ratio): ratio 4 gives 0.5 and 2, ratio
    // 0.25 the reverse, and ratio 1 leaves both as they are.
    for (const Case& c : {Case{4.0, 0.5, 2.0}, Case{0.25, 2.0, 0.5}, Case{1.0, 1.0, 1.0}, Case{2.0, 1 / std::sqrt(2.0), std::sqrt(2.0)}}) {
        SCOPED_TRACE(c.ratio);
        CartridgeBalance kernel;
        ASSERT_TRUE(kernel.prepare(c.ratio));
        std::vector<double> out(in.size());
        kernel.process(in.data(), out.data(), 2);
        for (int n = 0; n < 2; ++n) {
            EXPECT_DOUBLE_EQ(out[2 * n], in[2 * n] * c.left);
            EXPECT_DOUBLE_EQ(out[2 * n + 1], in[2 * n + 1] * c.right);
        }
    }
    // rmsRatio 4: exactly half and double.
    CartridgeBalance four;
    four.prepare(4.0);
    std::vector<double> out(4);
    four.process(in.data(), out.data(), 2);
    // Factors that are powers of two make every product exact, so EXPECT_EQ can compare the bits:
    // for example, 1000·0.5 = 500 and -1000·2 = -2000.
    EXPECT_EQ(out, (std::vector<double>{500.0, -2000.0, -1.5, 10.0}));
}

TEST(CartridgeBalance, RefusesTheRatioOfASilentChannelAndLeavesTheSignal) {
    const std::vector<double> in = {1000.0, -1000.0, 0.0, 5.0};
    // Zero, negative, infinite and NaN ratios are all refused, and the refused kernel then copies
    // the input to the output unchanged.
    for (double ratio : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(ratio);
        CartridgeBalance kernel;
        EXPECT_FALSE(kernel.prepare(ratio));
        std::vector<double> out(in.size());
        kernel.process(in.data(), out.data(), 2);
        EXPECT_EQ(out, in);
    }
}

// ---- Disc echo removal ----------------------------------------------------------------------

TEST(DiscEchoRemoval, QuietPassagesLoweredLoudOnesKept) {
    // T is the disc echo threshold in 24-bit units. The next test's gain of T/(0.1 full scale) =
    // 0.01 puts it at -60 dBFS, between the two levels below.
    const double T = kFullScale24 * kDiscEchoThreshold;
    struct Case {
        const char* name;
        double level;                  // constant input, both channels (right inverted)
        double expectedAfterFirstFrame;  // for the positive channel
    };
    const double quiet = kFullScale24 * std::pow(10.0, -80.0 / 20);
    const double loud = kFullScale24 * std::pow(10.0, -20.0 / 20);
    const Case cases[] = {
        {"-80 dBFS: 0.3 times the signal", quiet, 0.3 * quiet},
        {"exactly at the threshold: still quiet", T, 0.3 * T},
        {"-20 dBFS: the input minus 0.7 T", loud, loud - 0.7 * T},
    };
    for (double rate : kRates) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(rate));
            const uint64_t frames = 2000;
            std::vector<double> in(frames * 2);
            for (uint64_t n = 0; n < frames; ++n) {
                in[2 * n] = c.level;
                in[2 * n + 1] = -c.level;
            }
            DiscEchoRemoval kernel;
            ASSERT_TRUE(kernel.prepare(rate, kFullScale24));
            std::vector<double> out(in.size());
            kernel.process(in.data(), out.data(), frames);
            // From the very first frame on, every frame must match, so a constant input sees no
            // start-up change; the tolerance scales with the level.
            for (uint64_t n = 0; n < frames; ++n) {
                ASSERT_NEAR(out[2 * n], c.expectedAfterFirstFrame, 1e-9 * c.level) << n;
                ASSERT_NEAR(out[2 * n + 1], -c.expectedAfterFirstFrame, 1e-9 * c.level) << n;
            }
        }
    }
}

TEST(DiscEchoRemoval, AttenuationReturnsAt192dBPerSecondAfterALoudSample) {
    // One loud sample at -20 dBFS sets the gain to T/|x| = 0.01 (-40 dB); the quiet tail then sees
    // the gain rise by 192 dB a second, the output being x·(1 − 0.7·g), until the gain reaches 1
    // about 40/192 s later, after which the tail is at 0.3 times its level.
    const double rate = 48000;
    const double T = kFullScale24 * kDiscEchoThreshold;
    const double quiet = T / 4;
    const uint64_t frames = 12000;
    std::vector<double> in(frames * 2, quiet);
    // Both channels of frame 0 at 0.1 of full scale, -20 dBFS, pull the gain down to 0.01; unlike
    // the case test above, the right channel is not inverted here.
    in[0] = in[1] = 0.1 * kFullScale24;
    DiscEchoRemoval kernel;
    ASSERT_TRUE(kernel.prepare(rate, kFullScale24));
    std::vector<double> out(in.size());
    kernel.process(in.data(), out.data(), frames);
    // k is the gain step per frame: 192 dB a second at 48 kHz is 0.004 dB per frame.
    const double k = std::pow(10.0, 192.0 / rate / 20);
    const double frameOfUnity = 40.0 / 192.0 * rate;  // 10000 frames
    // Frame 9990 is still just below the crossing at 10000, so g < 1 holds for every checked
    // frame.
    for (uint64_t n : {1u, 100u, 5000u, 9990u}) {
        const double g = 0.01 * std::pow(k, static_cast<double>(n));
        ASSERT_LT(g, 1.0);
        EXPECT_NEAR(out[2 * n], quiet * (1 - 0.7 * g), 1e-9 * quiet) << n;
    }
    // From two frames past the computed crossing, which allows for the rounding of k^n, the gain
    // stays at 1, and the output is exactly 0.3 of the quiet level.
    for (uint64_t n = static_cast<uint64_t>(frameOfUnity) + 2; n < frames; ++n) ASSERT_EQ(out[2 * n], quiet - 0.7 * quiet) << n;
}

// ---- RARED-EV response correction -----------------------------------------------------------

TEST(RaredEvCorrection, AShelfOfMinusOneAndAHalfDecibelsBelowOneKilohertz) {
    // Expected gain: |1 − 0.16·L(f)| with L a first-order low-pass of unity DC gain and its corner
    // at 1 kHz (the bilinear warping at these frequencies is below the tolerance).
    auto expected = [](double f) {
        // L = 1/(1 + j·f/1000). At 1 kHz, L = (1 − j)/2, giving |0.92 + 0.08j| ≈ 0.923, about -0.7
        // dB. At 50 Hz the gain is near 0.84, about -1.5 dB, and at 12 kHz it is close to 1.
        const std::complex<double> lowPass = 1.0 / std::complex<double>(1.0, f / 1000.0);
        return std::abs(1.0 - 0.16 * lowPass);
    };
    for (double rate : kRates) {
        for (double f : {50.0, 1000.0, 12000.0}) {
            SCOPED_TRACE(std::to_string(f) + " Hz at " + std::to_string(rate));
            // Each tone lasts one second, and only the second half is measured, so the filter's
            // start-up has passed.
            const uint64_t frames = static_cast<uint64_t>(rate);  // one second
            const auto in = Sine(frames, f, rate, 1e6);
            RaredEvCorrection kernel;
            ASSERT_TRUE(kernel.prepare(rate));
            std::vector<double> out(in.size());
            kernel.process(in.data(), out.data(), frames);
            const double gain = Peak(out, 0, frames / 2, frames) / 1e6;
            EXPECT_NEAR(20 * std::log10(gain), 20 * std::log10(expected(f)), 0.03);
            // The right channel carries the inverted sine, so equal peaks show that both channels
            // get the same filter.
            EXPECT_NEAR(Peak(out, 1, frames / 2, frames), Peak(out, 0, frames / 2, frames), 1e-6);
        }
        // The low-pass settles to unity at DC: a constant comes out at 0.84 of itself.
        const std::vector<double> dc(2 * 20000, 1000.0);
        RaredEvCorrection kernel;
        kernel.prepare(rate);
        std::vector<double> out(dc.size());
        kernel.process(dc.data(), out.data(), 20000);
        // 0.84 is 1 − 0.16: DC passes the low-pass whole, and the shelf takes away 16% of it.
        EXPECT_NEAR(out.back(), 840.0, 1e-3) << rate;
    }
    // 22050 is not one of the four processing rates, so prepare fails.
    EXPECT_FALSE(RaredEvCorrection().prepare(22050));
}

TEST(RaredEvCorrection, SameOutputInAnyBlocksAndInPlace) {
    const auto in = Noise(5000, 1e6, 11);
    auto make = [] {
        RaredEvCorrection k;
        k.prepare(88200);
        return k;
    };
    phonarium::testing::ExpectSameOutputInAnyBlocks(
        make, [](RaredEvCorrection& k, const double* i, double* o, uint64_t n) { k.process(i, o, n); }, in, 2, 2);
    // Processing over the input itself must give the same bits as processing into a separate
    // buffer, so no sample may be overwritten before it is read.
    std::vector<double> separate(in.size()), inPlace = in;
    auto a = make(), b = make();
    a.process(in.data(), separate.data(), 5000);
    b.process(inPlace.data(), inPlace.data(), 5000);
    EXPECT_EQ(inPlace, separate);
}

// ---- LP distortion cancellation -------------------------------------------------------------

TEST(LpDistortionCancellation, CorrectsBySquareOfTheSumSignal) {
    const auto noise = Noise(500, 0.5 * kFullScale24, 5);
    std::vector<double> opposite = noise;  // L = −R: a sum of zero
    // Setting right to minus left gives L + R = 0 in every frame.
    for (uint64_t n = 0; n < 500; ++n) opposite[2 * n + 1] = -opposite[2 * n];
    struct Case {
        const char* name;
        double radius;
        std::vector<double> in, out;
    };
    const double F = kFullScale24;
    const Case cases[] = {
        {"radius 2.0 changes nothing", 2.0, noise, noise},
        {"equal and opposite channels change nothing", 10.0, opposite, opposite},
        // radius 10: Td 0.24, factor 0.06; s = 0.5 F gives d = 0.25 F · 0.06 = 0.015 F
        {"radius 10, L = R = F/4", 10.0, {F / 4, F / 4}, {F / 4 + 0.015 * F, F / 4 - 0.015 * F}},
        // radius 0: factor −0.015; s = −F gives d = −0.015 F
        {"radius 0, L = R = −F/2", 0.0, {-F / 2, -F / 2}, {-F / 2 - 0.015 * F, -F / 2 + 0.015 * F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LpDistortionCancellation kernel;
        // From the worked cases: d = factor·(L + R)²/full scale is added to left and taken from
        // right, so for radius 10 and L = R = F/4, d = 0.06·0.25F = 0.015F; radius 2 gives no
        // change.
        ASSERT_TRUE(kernel.prepare(c.radius, F));
        std::vector<double> out(c.in.size());
        kernel.process(c.in.data(), out.data(), c.in.size() / 2);
        for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], c.out[i], 1e-9 * F) << i;
    }
    LpDistortionCancellation k;
    k.prepare(10.0, F);
    // These are the Td and factor values the job logs for its radius of 10.
    EXPECT_DOUBLE_EQ(k.td(), 0.24);
    EXPECT_DOUBLE_EQ(k.factor(), 0.06);
}

// ---- Needle-scratch low-passes and the exciter ----------------------------------------------

TEST(NeedleScratchTables, EachSectionHasItsCornerAndUnityGainAtDC) {
    struct Table {
        const char* name;
        // Four rows per table, in kRates order.
        const LowPassSection* rows;
        double corners[4];
    };
    const Table tables[] = {
        {"needle-scratch", kNeedleScratchLowPass, {10000, 10000, 10000, 10000}},
        {"gradient needle-scratch", kGradientNeedleScratchLowPass, {8400, 8500, 8900, 9000}},
    };
    for (const Table& t : tables) {
        for (int r = 0; r < 4; ++r) {
            SCOPED_TRACE(std::string(t.name) + " at " + std::to_string(kRates[r]));
            const auto c = t.rows[r].coefficients();
            // A low-pass row must pass DC at unity and give 1/sqrt(2), -3 dB, at its corner.
            EXPECT_NEAR(Magnitude(c, 0.0, kRates[r]), 1.0, 1e-9);
            EXPECT_NEAR(Magnitude(c, t.corners[r], kRates[r]), std::sqrt(0.5), 2e-3);
        }
    }
}

TEST(ExciterTables, HighPassCornersIncludingTheDesigned882Row) {
    // H1 at 2450 Hz, H2 at 4200 Hz at every rate; the 88.2 kHz H2 row is designed like the others
    // (bilinear, prewarped corner, Q 0.707), so it sits with its neighbours.
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(kRates[r]);
        for (auto [rows, corner] : {std::pair{kExciterHighPass1, 2450.0}, std::pair{kExciterHighPass2, 4200.0}}) {
            const auto c = rows[r].coefficients();
            // A high-pass row: -3 dB at its corner, unity at Nyquist (z1 = -1) and below 1e-3 at
            // 20 Hz.
            EXPECT_NEAR(Magnitude(c, corner, kRates[r]), std::sqrt(0.5), 1e-3) << corner;
            EXPECT_NEAR(Magnitude(c, kRates[r] / 2, kRates[r]), 1.0, 1e-9) << corner;
            EXPECT_LT(Magnitude(c, 20.0, kRates[r]), 1e-3) << corner;
        }
    }
    // The designed row lies between its neighbours, coefficient by coefficient.
    const auto& h2 = kExciterHighPass2;
    // Across rates 48, 88.2 and 96 kHz, b0 and a1 rise and a2 falls; row 2, the 88.2 kHz row, must
    // lie between rows 1 and 3 in all three.
    EXPECT_GT(h2[2].b0, h2[1].b0);
    EXPECT_LT(h2[2].b0, h2[3].b0);
    EXPECT_GT(h2[2].a1, h2[1].a1);
    EXPECT_LT(h2[2].a1, h2[3].a1);
    EXPECT_LT(h2[2].a2, h2[1].a2);
    EXPECT_GT(h2[2].a2, h2[3].a2);
}

// The zero-phase low-passes leave DC, shift no phase, and give the section's response twice per
// direction (10 kHz comes out at (1/√2)^4 after needle-scratch removal).
TEST(NeedleScratchLowPass, KeepsDCShiftsNoPhaseAndHasItsCorner) {
    struct Case {
        const char* name;
        bool gradient;
        double gainPerDirection;
        int sectionsPerDirection;
    };
    const Case cases[] = {
        {"needle-scratch", false, 1.0, 2},
        {"gradient needle-scratch", true, kGradientNeedleScratchGain, 4},
    };
    for (const Case& c : cases) {
        for (int r = 0; r < 4; ++r) {
            const double rate = kRates[r];
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(rate));
            const uint64_t frames = 20000;
            auto run = [&](const std::vector<double>& in) {
                std::vector<double> mid(in.size()), out(in.size());
                if (c.gradient) {
                    GradientNeedleScratchLowPass k;
                    EXPECT_TRUE(k.prepare(rate));
                    k.processForward(in.data(), mid.data(), frames);
                    k.processReverse(mid.data(), out.data(), frames);
                } else {
                    NeedleScratchLowPass k;
                    EXPECT_TRUE(k.prepare(rate));
                    k.processForward(in.data(), mid.data(), frames);
                    k.processReverse(mid.data(), out.data(), frames);
                }
                return out;
            };
            // The gain applies once per direction, so twice over the whole pass; needle-scratch
            // has a gain of 1.
            const double dcGain = c.gainPerDirection * c.gainPerDirection;
            // DC: unchanged (apart from the overall gain) away from the two ends.
            const auto dc = run(std::vector<double>(frames * 2, 12345.0));
            // The 2000 frames at each end are skipped, since the forward pass starts at the first
            // frame and the backward pass at the last, and the response there still settles.
            for (uint64_t n = 2000; n < frames - 2000; ++n) ASSERT_NEAR(dc[2 * n], 12345.0 * dcGain, 1e-6) << n;
            // An impulse in the middle comes out symmetric about it: no phase shift.
            std::vector<double> impulse(frames * 2, 0.0);
            const uint64_t mid = frames / 2;
            impulse[2 * mid] = impulse[2 * mid + 1] = 1e6;
            const auto h = run(impulse);
            // Equal values 1 to 199 frames on either side of the impulse show a symmetric
            // response, meaning no phase shift; only the left channel is checked.
            for (uint64_t k = 1; k < 200; ++k) ASSERT_NEAR(h[2 * (mid + k)], h[2 * (mid - k)], 1e-6) << k;
            double sum = 0;
            for (uint64_t n = 0; n < frames; ++n) sum += h[2 * n];
            // The sum of the impulse response is its DC gain, so it must equal dcGain.
            EXPECT_NEAR(sum / 1e6, dcGain, 1e-9);
            // A tone at each section's corner: (1/√2) per section, twice the sections in all.
            const double corner = c.gradient ? std::array{8400.0, 8500.0, 8900.0, 9000.0}[r] : 10000.0;
            const auto tone = run(Sine(frames, corner, rate, 1e6));
            // For example, needle-scratch has two sections each way, four in all: (1/sqrt 2)^4 =
            // 0.25 at 10 kHz.
            const double expected = dcGain * std::pow(std::sqrt(0.5), 2 * c.sectionsPerDirection);
            // The tolerance grows with the number of sections, 2e-3 of the expected value per
            // section each way.
            EXPECT_NEAR(Peak(tone, 0, 5000, 15000) / 1e6, expected, 2e-3 * c.sectionsPerDirection * expected);
        }
    }
    // Neither low-pass has a row for 32 kHz or 192 kHz.
    EXPECT_FALSE(NeedleScratchLowPass().prepare(32000));
    EXPECT_FALSE(GradientNeedleScratchLowPass().prepare(192000));
}

// The cascades against the whole-buffer section operations run one section at a time: the same
// bits, so the cascade order, the reversed direction and the gain placement are those of the
// plain sequence of passes.
TEST(DiscRepairCascades, MatchThePassesOfTheWholeBufferSections) {
    const uint64_t frames = 3000;
    const auto in = Noise(frames, 1e6, 21);
    for (int r = 0; r < 4; ++r) {
        const double rate = kRates[r];
        SCOPED_TRACE(rate);
        // x is taken by value, so each call filters its own copy; reverse runs the section from
        // the last frame to the first.
        auto passes = [&](std::vector<double> x, const BiquadCoefficients& c, int count, bool reverse) {
            for (int i = 0; i < count; ++i) BiQuadFilter(x.data(), x.data(), frames, 2, reverse, c);
            return x;
        };
        // Needle-scratch: 2 forwards, 2 backwards.
        {
            const auto c = kNeedleScratchLowPass[r].coefficients();
            const auto expected = passes(passes(in, c, 2, false), c, 2, true);
            NeedleScratchLowPass k;
            k.prepare(rate);
            std::vector<double> mid(in.size()), out(in.size());
            k.processForward(in.data(), mid.data(), frames);
            k.processReverse(mid.data(), out.data(), frames);
            // The exact comparison of doubles requires the kernel to perform the same operations
            // in the same order as the passes.
            EXPECT_EQ(out, expected);
        }
        // Gradient: 4 forwards, ×gain, 4 backwards, ×gain.
        {
            const auto c = kGradientNeedleScratchLowPass[r].coefficients();
            auto expected = passes(in, c, 4, false);
            GainAdjust(expected.data(), frames, 2, kGradientNeedleScratchGain);
            expected = passes(expected, c, 4, true);
            GainAdjust(expected.data(), frames, 2, kGradientNeedleScratchGain);
            GradientNeedleScratchLowPass k;
            k.prepare(rate);
            std::vector<double> mid(in.size()), out(in.size());
            k.processForward(in.data(), mid.data(), frames);
            k.processReverse(mid.data(), out.data(), frames);
            EXPECT_EQ(out, expected);
        }
        // Exciter: x + 0.25 · H2H2(backwards)(|H1H1(x)|).
        {
            // Two H1 sections forward, full-wave rectification, two H2 sections backward, and a
            // quarter of the result added to the input.
            auto harmonics = passes(in, kExciterHighPass1[r].coefficients(), 2, false);
            Rectifier(harmonics.data(), frames, 2);
            auto added = passes(harmonics, kExciterHighPass2[r].coefficients(), 2, true);
            std::vector<double> expected = in;
            for (size_t i = 0; i < in.size(); ++i) expected[i] += 0.25 * added[i];
            Exciter k;
            ASSERT_TRUE(k.prepare(rate));
            std::vector<double> scratch(in.size()), out = in;
            // processRectify leaves the rectified high band in scratch, and processAddReverse adds
            // its backward-filtered quarter onto out, which already holds the input.
            k.processRectify(out.data(), scratch.data(), frames);
            k.processAddReverse(scratch.data(), out.data(), frames);
            EXPECT_EQ(out, expected);
        }
    }
}

TEST(DiscRepairKernels, SameOutputInAnyBlocks) {
    using phonarium::testing::ExpectSameOutputInAnyBlocks;
    const auto in = Noise(4000, 2e6, 9);
    {
        SCOPED_TRACE("disc echo removal");
        // Every other 300-frame stretch is scaled by 1e-4, so the quiet and loud passages fall
        // across block boundaries and the echo gain has to carry across them.
        auto quietish = in;
        for (uint64_t n = 0; n < 4000; ++n)
            if ((n / 300) % 2) quietish[2 * n] *= 1e-4, quietish[2 * n + 1] *= 1e-4;
        ExpectSameOutputInAnyBlocks(
            [] {
                DiscEchoRemoval k;
                k.prepare(44100, kFullScale24);
                return k;
            },
            [](DiscEchoRemoval& k, const double* i, double* o, uint64_t n) { k.process(i, o, n); }, quietish, 2, 2);
    }
    {
        SCOPED_TRACE("cartridge balance");
        ExpectSameOutputInAnyBlocks(
            [] {
                CartridgeBalance k;
                k.prepare(1.7);
                return k;
            },
            [](CartridgeBalance& k, const double* i, double* o, uint64_t n) { k.process(i, o, n); }, in, 2, 2);
    }
    {
        SCOPED_TRACE("LP distortion cancellation");
        ExpectSameOutputInAnyBlocks(
            [] {
                LpDistortionCancellation k;
                k.prepare(7.5, kFullScale24);
                return k;
            },
            [](LpDistortionCancellation& k, const double* i, double* o, uint64_t n) { k.process(i, o, n); }, in, 2,
            2);
    }
    {
        SCOPED_TRACE("needle-scratch forwards and backwards");
        auto make = [] {
            NeedleScratchLowPass k;
            k.prepare(96000);
            return k;
        };
        ExpectSameOutputInAnyBlocks(
            make, [](NeedleScratchLowPass& k, const double* i, double* o, uint64_t n) { k.processForward(i, o, n); },
            in, 2, 2);
        // The backward pass goes through MirroredBlocks, so each block must continue from the
        // state the later block left behind.
        ExpectSameOutputInAnyBlocks(
            make,
            MirroredBlocks(in, [](NeedleScratchLowPass& k, const double* i, double* o, uint64_t n) {
                k.processReverse(i, o, n);
            }),
            in, 2, 2);
    }
    {
        SCOPED_TRACE("gradient needle-scratch forwards and backwards");
        auto make = [] {
            GradientNeedleScratchLowPass k;
            k.prepare(48000);
            return k;
        };
        ExpectSameOutputInAnyBlocks(
            make,
            [](GradientNeedleScratchLowPass& k, const double* i, double* o, uint64_t n) { k.processForward(i, o, n); },
            in, 2, 2);
        ExpectSameOutputInAnyBlocks(
            make,
            MirroredBlocks(in, [](GradientNeedleScratchLowPass& k, const double* i, double* o, uint64_t n) {
                k.processReverse(i, o, n);
            }),
            in, 2, 2);
    }
    {
        SCOPED_TRACE("exciter, rectifying forwards and adding backwards");
        auto make = [] {
            Exciter k;
            k.prepare(88200);
            return k;
        };
        ExpectSameOutputInAnyBlocks(
            make, [](Exciter& k, const double* i, double* o, uint64_t n) { k.processRectify(i, o, n); }, in, 2, 2);
        // The backward add is checked block by block on a copy of each input block, so each output
        // block holds that input plus the added quarter.
        ExpectSameOutputInAnyBlocks(
            make,
            MirroredBlocks(in,
                           [](Exciter& k, const double* i, double* o, uint64_t n) {
                               std::copy(i, i + 2 * n, o);  // the added part on a copy of the input
                               k.processAddReverse(i, o, n);
                           }),
            in, 2, 2);
    }
}

}  // namespace
}  // namespace phonarium::dsp
