/*
 * Checks the two-times rate conversion used by the job: its filter tables, its decimation and
 * interpolation kernels, and the AudioFile methods that apply them. Each filter table is checked
 * for length, symmetry and DC gain, and its frequency response is evaluated directly against its
 * design points. Each kernel is driven in ranges the way the job drives it and compared with a
 * plainly written convolution, and tone tests measure passband gain and the suppression of aliases
 * and images. The RatePlan tests set AudioFile fields by hand, call QuadDownSample, QuadUpSample
 * or DualUpSample, and check frames, rates, buffers, logged lines and the error bits through a
 * TestHost.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "TestHost.h"
#include "engine/dsp/rate/FullBandFilter.h"
#include "engine/dsp/rate/HalfRateFilters.h"
#include "engine/dsp/rate/TwoTimesResampling.h"
#include "engine/job/AudioFile.h"

namespace phonarium::rate {
namespace {

// Magnitude response in dB at a frequency relative to the filter's rate.
double ResponsedB(std::span<const double> taps, double relative) {
    std::complex<double> sum = 0;
    // Evaluates the filter's transfer function at one frequency as the sum of h[i]·e^(−j2πfi). At
    // relative 0 this is just the sum of the taps, so a table summing to 1 gives 0 dB there.
    for (size_t i = 0; i < taps.size(); ++i) sum += taps[i] * std::polar(1.0, -2 * std::numbers::pi * relative * i);
    return 20 * std::log10(std::abs(sum));
}

TEST(HalfRateFilters, TablesAreSymmetricUnitGainFilters) {
    struct Case {
        const char* name;
        std::span<const double> taps;
        size_t length;
    } cases[] = {
        {"decimator", kDecimatorTaps, 119},
        {"high-rate interpolator", kQuadInterpolatorTaps, 119},
        {"Hi-Res interpolator", kDualInterpolatorTaps, 253},
        {"full-band Hi-Res interpolator", kFullBandInterpolatorTaps, 353},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.taps.size(), c.length);
        // `even` sums the even-indexed taps, the phase an interpolator applies to the real input
        // frames; the odd taps form the other phase.
        double sum = 0, even = 0;
        for (size_t i = 0; i < c.taps.size(); ++i) {
            // Exact equality: the table must be mirrored bit for bit, not merely to within
            // rounding.
            EXPECT_EQ(c.taps[i], c.taps[c.taps.size() - 1 - i]);
            sum += c.taps[i];
            if (i % 2 == 0) even += c.taps[i];
        }
        // Taps summing to 1 give unit gain at DC at the high rate.
        EXPECT_NEAR(sum, 1.0, 1e-12);
        // False only for the decimator's own table (length 119 and the same storage), so the phase
        // check runs for every interpolator table.
        if (c.length != 119 || c.taps.data() != kDecimatorTaps.data()) {
            // Both phases of an interpolator carry half the DC gain, so DC passes at unit gain.
            EXPECT_NEAR(even, 0.5, 1e-3);
        }
    }
}

// The documented response points of each filter; a mistyped coefficient moves them.
TEST(HalfRateFilters, ResponsesMatchTheirDesign) {
    // One row is either a band [from, to] or a single frequency when from equals to, with the
    // whole band held to [low, high] dB.
    struct Point {
        std::span<const double> taps;
        double from, to;   // relative to the filter's (high) rate
        double low, high;  // allowed range in dB over the band
    } points[] = {
        {kDecimatorTaps, 0.0, 0.168, -0.15, 0.1},  // "within 0.1 dB" holds to about 0.166
        {kDecimatorTaps, 0.182, 0.182, -3.3, -2.7},
        {kDecimatorTaps, 0.187, 0.187, -6.5, -5.5},
        {kDecimatorTaps, 0.239, 0.239, -200, -59},
        {kDecimatorTaps, 0.24, 0.5, -400, -62.5},
        {kQuadInterpolatorTaps, 0.0, 0.24, -0.04, 0.04},
        {kQuadInterpolatorTaps, 0.25, 0.25, -0.5, -0.25},
        {kQuadInterpolatorTaps, 0.26, 0.26, -3.3, -2.7},
        {kQuadInterpolatorTaps, 0.30, 0.30, -42, -40},
        {kQuadInterpolatorTaps, 0.4, 0.5, -400, -75},
        {kDualInterpolatorTaps, 0.0, 0.187, -0.15, 0.1},  // likewise to about 0.186
        {kDualInterpolatorTaps, 0.199, 0.199, -3.3, -2.7},
        {kDualInterpolatorTaps, 0.204, 0.204, -6.5, -5.5},
        {kDualInterpolatorTaps, 0.225, 0.225, -200, -59},
        {kDualInterpolatorTaps, 0.23, 0.5, -400, -74.5},
        // Full band: flat within 0.01 dB to 20 kHz at 88.2 kHz, images of a 44.1 kHz source's
        // whole band (from 22.05 kHz on) below -120 dB.
        {kFullBandInterpolatorTaps, 0.0, 20000.0 / 88200, -0.01, 0.01},
        {kFullBandInterpolatorTaps, 0.25, 0.5, -400, -120},
    };
    for (const auto& p : points) {
        SCOPED_TRACE(::testing::Message() << p.taps.size() << " taps, " << p.from << " to " << p.to);
        // The 1e-12 slack keeps `to` itself in the sweep despite rounding in the repeated
        // additions of 0.0005; a single-point row is evaluated once.
        for (double f = p.from; f <= p.to + 1e-12; f += 0.0005) {
            const double db = ResponsedB(p.taps, f);
            EXPECT_GE(db, p.low) << f;
            EXPECT_LE(db, p.high) << f;
        }
    }
}

// Seeded, so every run and every failure sees the same samples in ±1000.
std::vector<double> Noise(size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-1000, 1000);
    std::vector<double> x(count);
    for (auto& v : x) v = d(rng);
    return x;
}

// The direct form as written: filter every input frame, then keep the even ones.
std::vector<double> NaiveDecimate(std::span<const double> h, const std::vector<double>& in, uint32_t channels) {
    // Interleaved input: `frames` counts frames, not samples.
    const size_t frames = in.size() / channels;
    std::vector<double> work(in.size());
    // Causal convolution with zero history: j stops at k, so nothing before the first frame is
    // read.
    for (size_t k = 0; k < frames; ++k)
        for (uint32_t c = 0; c < channels; ++c)
            for (size_t j = 0; j <= std::min(k, h.size() - 1); ++j) work[k * channels + c] += h[j] * in[(k - j) * channels + c];
    std::vector<double> out;
    // Keeps filtered frames 0, 2, 4, …; an odd last frame is dropped, e.g. 5 frames give 2 output
    // frames, taken from frames 0 and 2.
    for (size_t m = 0; m < frames / 2; ++m)
        for (uint32_t c = 0; c < channels; ++c) out.push_back(work[2 * m * channels + c]);
    return out;
}

// Insert a zero after every frame, then filter with 2h.
std::vector<double> NaiveInterpolate(std::span<const double> h, const std::vector<double>& in, uint32_t channels) {
    const size_t frames = in.size() / channels;
    // Both buffers are twice the input, so the output is cut at 2·frames and the filter's tail
    // past the end is not kept.
    std::vector<double> stuffed(2 * in.size()), out(2 * in.size());
    for (size_t k = 0; k < frames; ++k)
        for (uint32_t c = 0; c < channels; ++c) stuffed[2 * k * channels + c] = in[k * channels + c];
    for (size_t n = 0; n < 2 * frames; ++n)
        for (uint32_t c = 0; c < channels; ++c)
            for (size_t j = 0; j <= std::min(n, h.size() - 1); ++j)
                out[n * channels + c] += 2 * h[j] * stuffed[(n - j) * channels + c];
    return out;
}

void ExpectClose(const std::vector<double>& a, const std::vector<double>& b, size_t count) {
    // ASSERTs stop at the first mismatch instead of reporting every later sample; only the first
    // `count` samples are compared, the rest of a larger buffer is ignored.
    ASSERT_GE(a.size(), count);
    ASSERT_GE(b.size(), count);
    for (size_t i = 0; i < count; ++i) ASSERT_NEAR(a[i], b[i], 1e-9) << i;
}

// The job's use of the kernels: ranges of `chunk` output frames upwards for the in-place
// decimation, ranges of `chunk` input frames from the top down for the interpolation.
void DecimateInPlace(std::span<const double> taps, double* buffer, uint64_t frames, uint32_t channels, uint64_t chunk) {
    // The decimator works on `buffer` itself; its output frames are written back into the same
    // storage.
    InPlaceDecimator d(taps, buffer, frames, channels);
    // Output ranges [m, min(outFrames, m + chunk)) are taken in ascending order; a chunk larger
    // than the output makes this a single call.
    for (uint64_t m = 0; m < d.outFrames(); m += chunk) d.process(m, std::min(d.outFrames(), m + chunk));
    // Called once, after every range has been processed.
    d.finish();
}
void InterpolateFromTop(std::span<const double> taps, const double* in, double* out, uint32_t channels, uint64_t frames,
                        uint64_t chunk) {
    // Ranges of input frames from the end down, e.g. 30 frames in chunks of 13: [17, 30), [4, 17),
    // then [0, 4).
    for (uint64_t k = frames; k > 0;) {
        // The last range is clamped at frame 0 rather than wrapping below it.
        const uint64_t begin = k > chunk ? k - chunk : 0;
        InterpolateByTwo(taps, in, out, channels, begin, k);
        k = begin;
    }
}

TEST(TwoTimesResampling, InPlaceDecimationMatchesTheDirectForm) {
    for (uint32_t channels : {1u, 2u, 6u}) {
        // 0 and 1 frames give no output at all; 237 and 238 check odd against even lengths, and
        // 1001 spans many chunks.
        for (size_t frames : {0ul, 1ul, 5ul, 237ul, 238ul, 1001ul}) {
            for (uint64_t chunk : {1ul, 7ul, 100000ul}) {
                SCOPED_TRACE(::testing::Message() << channels << " channels, " << frames << " frames, chunk " << chunk);
                const auto in = Noise(frames * channels, static_cast<unsigned>(frames + channels));
                const auto expected = NaiveDecimate(kDecimatorTaps, in, channels);
                auto buffer = in;
                DecimateInPlace(kDecimatorTaps, buffer.data(), frames, channels, chunk);
                // Only frames/2 output frames are compared; the rest of the buffer is not part of
                // the result.
                ExpectClose(buffer, expected, expected.size());
            }
        }
    }
}

TEST(TwoTimesResampling, InterpolationMatchesZeroStuffingInPlaceOrNot) {
    for (auto taps : {std::span<const double>(kDualInterpolatorTaps), std::span<const double>(kQuadInterpolatorTaps)}) {
        for (uint32_t channels : {1u, 2u, 6u}) {
            for (size_t frames : {0ul, 1ul, 3ul, 130ul, 701ul}) {
                SCOPED_TRACE(::testing::Message() << taps.size() << " taps, " << channels << " channels, " << frames
                                                  << " frames");
                const auto in = Noise(frames * channels, static_cast<unsigned>(frames * 7 + channels));
                const auto expected = NaiveInterpolate(taps, in, channels);
                // Filled with 99 so that any output sample the kernel fails to write shows up as a
                // mismatch.
                std::vector<double> out(2 * in.size(), 99.0);
                InterpolateFromTop(taps, in.data(), out.data(), channels, frames, 13);
                ExpectClose(out, expected, expected.size());
                // In place: the input occupies the lower half of a buffer sized for the doubled
                // output, and the same pointer is passed as input and output.
                std::vector<double> inPlace(2 * in.size(), 0.0);
                std::copy(in.begin(), in.end(), inPlace.begin());
                // A different chunk size than the out-of-place run, so the two calls split the
                // signal differently.
                InterpolateFromTop(taps, inPlace.data(), inPlace.data(), channels, frames, 50);
                ExpectClose(inPlace, expected, expected.size());
            }
        }
    }
}

// The zero-stuffed convolution read (N - 1) / 2 high-rate frames ahead, over the input's own
// length: the time-aligned Hi-Res output.
std::vector<double> NaiveAlignedInterpolate(std::span<const double> h, const std::vector<double>& in, uint32_t channels) {
    const auto full = [&] {
        auto padded = in;
        // The zeros appended make the convolution run past the input's end, so the last output
        // frames include the contribution of the filter's tail.
        padded.resize(in.size() + h.size() * channels, 0.0);  // room for the filter's tail
        return NaiveInterpolate(h, padded, channels);
    }();
    // The filter's centre in high-rate frames, e.g. 126 for 253 taps; skipping it centres each
    // input frame's impulse on twice its frame number.
    const size_t delay = (h.size() - 1) / 2;
    // Keeps exactly 2·frames high-rate frames starting at the centre, e.g. frames 126 and 127 of
    // the padded run for a one-frame input and 253 taps.
    return std::vector<double>(full.begin() + static_cast<std::ptrdiff_t>(delay * channels),
                               full.begin() + static_cast<std::ptrdiff_t>((delay + 2 * in.size() / channels) * channels));
}

TEST(TwoTimesResampling, AlignedInterpolationIsTheDelayFreeConvolutionInAnySplit) {
    for (auto taps : {std::span<const double>(kDualInterpolatorTaps), std::span<const double>(kQuadInterpolatorTaps),
                      std::span<const double>(kFullBandInterpolatorTaps)}) {
        for (uint32_t channels : {1u, 2u, 6u}) {
            for (size_t frames : {0ul, 1ul, 3ul, 130ul, 701ul}) {
                SCOPED_TRACE(::testing::Message() << taps.size() << " taps, " << channels << " channels, " << frames
                                                  << " frames");
                const auto in = Noise(frames * channels, static_cast<unsigned>(frames * 5 + channels));
                const auto expected = NaiveAlignedInterpolate(taps, in, channels);
                std::vector<double> whole(2 * in.size(), 99.0);
                // One call over the whole input range [0, frames).
                InterpolateByTwoAligned(taps, in.data(), frames, whole.data(), channels, 0, frames);
                ExpectClose(whole, expected, expected.size());
                // Uneven ranges, top down, give the same bits.
                std::vector<double> split(2 * in.size(), -99.0);
                const uint64_t sizes[] = {1, 7, 64, 3, 200};
                for (uint64_t k = frames, i = 0; k > 0; ++i) {
                    // Sizes cycle through 1, 7, 64, 3, 200 from the top, e.g. 130 frames:
                    // [129,130), [122,129), [58,122), [55,58), [0,55).
                    const uint64_t begin = k > sizes[i % 5] ? k - sizes[i % 5] : 0;
                    InterpolateByTwoAligned(taps, in.data(), frames, split.data(), channels, begin, k);
                    k = begin;
                }
                EXPECT_EQ(split, whole);
                // Through windows that hold only the input each piece reads (as a stream keeps
                // it), into pieces of their own: the same bits.
                std::vector<double> streamed(2 * in.size(), -99.0);
                // Input frames of margin on each side of a piece: the high-rate filter spans about
                // taps/2 input frames, half of them on each side, plus one, e.g. 64 for 253 taps
                // and 89 for 353.
                const uint64_t reach = taps.size() / 4 + 1;
                for (uint64_t k = 0, i = 0; k < frames; ++i) {
                    const uint64_t end = std::min<uint64_t>(frames, k + sizes[i % 5]);
                    // The margins are clamped to the signal, so pieces near either end get shorter
                    // windows.
                    const uint64_t first = k > reach ? k - reach : 0, last = std::min<uint64_t>(frames, end + reach);
                    // A copy, so the piece cannot read any input outside [first, last).
                    const std::vector<double> window(in.begin() + static_cast<long>(first * channels),
                                                     in.begin() + static_cast<long>(last * channels));
                    std::vector<double> piece(2 * (end - k) * channels);
                    // Passes `first` alongside window.data() so the function knows which absolute
                    // frame the window starts at, and `frames` so it knows where the signal ends.
                    InterpolateByTwoAlignedPiece(taps, window.data(), first, frames, piece.data(), channels, k, end);
                    // A piece of input frames [k, end) fills high-rate frames from 2k on.
                    std::copy(piece.begin(), piece.end(), streamed.begin() + static_cast<long>(2 * k * channels));
                    k = end;
                }
                EXPECT_EQ(streamed, whole);
            }
        }
    }
}

// Amplitude of a tone of `relative` frequency (cycles per frame) in one channel, from `skip` on.
double ToneAmplitude(const std::vector<double>& x, uint32_t channels, double relative, size_t skip) {
    std::complex<double> sum = 0;
    const size_t frames = x.size() / channels;
    // Correlates channel 0 with a single complex tone; frames before `skip` are left out so the
    // filter's start-up does not count.
    for (size_t n = skip; n < frames; ++n) sum += x[n * channels] * std::polar(1.0, -2 * std::numbers::pi * relative * n);
    // A real sine of amplitude A correlates to about A·(frames − skip)/2, hence the factor 2.
    return 2 * std::abs(sum) / static_cast<double>(frames - skip);
}

TEST(TwoTimesResampling, ToneGainsThroughTheKernels) {
    struct Case {
        const char* name;
        bool decimate;
        std::span<const double> taps;
        double inRate, tone, gaindB, tolerance;  // tolerance 0: gaindB is an upper bound (an alias)
    } cases[] = {
        {"192 kHz halving, 10 kHz", true, kDecimatorTaps, 192000, 10000, 0.0, 0.1},
        {"192 kHz halving, 30 kHz", true, kDecimatorTaps, 192000, 30000, 0.0, 0.1},
        {"192 kHz halving, 60 kHz folds to 36 kHz", true, kDecimatorTaps, 192000, 60000, -63, 0},
        {"Hi-Res 44.1 kHz, 1 kHz", false, kDualInterpolatorTaps, 44100, 1000, 0.0, 0.1},
        {"Hi-Res 44.1 kHz, 16 kHz", false, kDualInterpolatorTaps, 44100, 16000, 0.0, 0.1},
        {"restore 96 kHz, 20 kHz", false, kQuadInterpolatorTaps, 96000, 20000, 0.0, 0.05},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t frames = 8000;
        std::vector<double> in(2 * frames);
        for (size_t n = 0; n < frames; ++n)
            in[2 * n] = in[2 * n + 1] = 10000 * std::sin(2 * std::numbers::pi * c.tone / c.inRate * n);
        double measured;
        if (c.decimate) {
            auto buffer = in;
            // Stereo input decimated in ranges of 1000 output frames.
            DecimateInPlace(c.taps, buffer.data(), frames, 2, 1000);
            buffer.resize(frames);  // frames / 2 stereo frames
            const double outRate = c.inRate / 2;
            // A tone above the output's Nyquist folds down, e.g. 60 kHz at a 96 kHz output rate
            // appears at 96 − 60 = 36 kHz; the 10 and 30 kHz tones stay where they are.
            const double folded = c.tone < outRate / 2 ? c.tone : outRate - c.tone;
            measured = ToneAmplitude(buffer, 2, folded / outRate, 200);
        } else {
            std::vector<double> out(4 * frames);
            InterpolateFromTop(c.taps, in.data(), out.data(), 2, frames, 1000);
            // Relative to the doubled rate, e.g. 1 kHz at 88.2 kHz is about 0.0113 cycles per
            // frame.
            measured = ToneAmplitude(out, 2, c.tone / (2 * c.inRate), 400);
            // The image at the input rate minus the tone is suppressed.
            const double image = ToneAmplitude(out, 2, (c.inRate - c.tone) / (2 * c.inRate), 400);
            EXPECT_LT(20 * std::log10(image / 10000), -60);
        }
        // Tolerance 0 marks an alias case, where only an upper bound on the level is checked.
        if (c.tolerance == 0)
            EXPECT_LT(20 * std::log10(measured / 10000), c.gaindB);
        else
            EXPECT_NEAR(20 * std::log10(measured / 10000), c.gaindB, c.tolerance);
    }
}

// ---- The job's rate plan --------------------------------------------------------------------

struct Job {
    // The AudioFile is built with a path, two flags and the test host it reports to.
    Job() : job("/tmp/hi.wav", true, false, &host) {}
    // Declared before `job`, so it is constructed first and the address `job` receives points at a
    // live host.
    test::TestHost host;
    AudioFile job;
};

TEST(RatePlan, HalvingAndRestoringKeepsRateFramesAndDc) {
    Job t;
    // Plan 4 halves a high-rate source here and restores the rate in QuadUpSample.
    t.job.upsampleType = 4;
    t.job.srcChannels = 2;
    t.job.srcFrames = t.job.dstFrames = 3001;
    t.job.srcFrameRate = t.job.dstFrameRate = 176400;
    t.job.audioIn.assign(2 * 3001, 5000.0);
    t.job.QuadDownSample();
    ASSERT_EQ(t.job.error, 0u);
    // 3001 frames halve to 1500: the odd last frame is dropped, as in the direct form.
    EXPECT_EQ(t.job.srcFrames, 1500u);
    EXPECT_EQ(t.job.dstFrames, 1500u);
    EXPECT_EQ(t.job.srcFrameRate, 88200);
    EXPECT_EQ(t.job.dstFrameRate, 88200);
    ASSERT_EQ(t.job.audioIn.size(), 3000u);
    // An output frame m reads input frames 2m − 118 to 2m, all inside the signal from m = 59 on,
    // so from frame 60 the output must equal the DC input.
    for (size_t i = 2 * 60; i < 3000; ++i) ASSERT_NEAR(t.job.audioIn[i], 5000.0, 1e-6) << i;
    EXPECT_TRUE(t.host.Logged("<Info>  High sample rate processing (1/2)"));

    t.job.dstChannels_2 = 2;
    // QuadUpSample reads from and writes to audioBuf_2, so it is sized for the doubled 3000 frames
    // with the halved signal in its lower half.
    t.job.audioBuf_2.assign(2 * 3000, 0.0);
    std::copy(t.job.audioIn.begin(), t.job.audioIn.end(), t.job.audioBuf_2.begin());
    t.job.QuadUpSample();
    ASSERT_EQ(t.job.error, 0u);
    EXPECT_EQ(t.job.srcFrames, 3000u);
    EXPECT_EQ(t.job.dstFrames, 3000u);
    EXPECT_EQ(t.job.srcFrameRate, 176400);
    EXPECT_EQ(t.job.dstFrameRate, 176400);
    // Each phase of the interpolator sums to 0.5 within 2e-4.
    for (size_t i = 2 * 240; i < 6000; ++i) ASSERT_NEAR(t.job.audioBuf_2[i], 5000.0, 1.0) << i;
    EXPECT_EQ(t.job.stateTableText(), "Hi-Res processing...");
}

TEST(RatePlan, EachMethodActsOnlyForItsPlan) {
    for (int32_t type : {1, 2, 4, 8}) {
        SCOPED_TRACE(type);
        Job t;
        t.job.upsampleType = type;
        t.job.srcChannels = t.job.dstChannels_2 = 2;
        t.job.srcFrames = t.job.dstFrames = 100;
        // Only plans 4 and 8 start at a high rate; plans 1 and 2 run at 48 kHz.
        t.job.srcFrameRate = t.job.dstFrameRate = type == 4 || type == 8 ? 192000 : 48000;
        t.job.audioIn = Noise(200, 1);
        t.job.QuadDownSample();
        // QuadDownSample halves only under plans 4 and 8.
        EXPECT_EQ(t.job.srcFrames, type == 4 || type == 8 ? 50u : 100u);
        t.job.audioBuf_2.assign(400, 1.0);
        t.job.QuadUpSample();
        // Only plan 4 restores the rate; plan 8 stays at 96 kHz with 50 frames, and plans 1 and 2
        // are left untouched.
        EXPECT_EQ(t.job.dstFrames, type == 4 ? 100u : type == 8 ? 50u : 100u);
        EXPECT_EQ(t.job.dstFrameRate, type == 8 ? 96000 : type == 4 ? 192000 : 48000);
        EXPECT_EQ(t.job.error, 0u);
    }
}

TEST(RatePlan, DualUpSampleDoublesOrHandsOver) {
    Job t;
    t.job.upsampleType = 2;
    t.job.srcChannels = 2;
    t.job.srcFrames = 1000;
    t.job.dstFrames = 2000;
    t.job.srcFrameRate = 44100;
    t.job.dstFrameRate = 88200;
    t.job.audioIn.assign(2000, -1234.0);
    t.job.audioBuf_0.assign(4000, 0.0);
    t.job.DualUpSample();
    ASSERT_EQ(t.job.error, 0u);
    EXPECT_EQ(t.job.frameRateTableText(), "44100 > 88200");
    EXPECT_TRUE(t.host.Logged("<Info>  Hi-Res upconversion to 88200.0 Hz"));
    // 130 frames at each end are skipped, where the aligned filter's window runs past the signal
    // and sees zeros.
    for (size_t i = 2 * 130; i < 4000 - 2 * 130; ++i) ASSERT_NEAR(t.job.audioBuf_0[i], -1234.0, 0.1) << i;

    Job copy;
    // Plan 1 asks for no rate change: DualUpSample copies the samples into audioBuf_0, empties
    // audioIn and logs nothing.
    copy.job.upsampleType = 1;
    copy.job.srcChannels = 2;
    copy.job.srcFrames = copy.job.dstFrames = 3;
    copy.job.audioIn = {1, 2, 3, 4, 5, 6};
    copy.job.DualUpSample();
    EXPECT_EQ(copy.job.audioBuf_0, (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(copy.job.audioIn.empty());
    EXPECT_TRUE(copy.host.Lines().empty());
}

// Hi-Res output is time-aligned with its source and keeps it whole: an impulse at the first
// frame, 30 frames before the end and at the last frame comes out centred on twice its frame,
// at the filter's centre gain, within an output of exactly twice the source's frames; with either
// Hi-Res filter.
TEST(RatePlan, HiResUpconversionKeepsImpulsesAtBothEndsInPlace) {
    const uint32_t frames = 1000;
    struct Case {
        const char* name;
        uint32_t frame;
        int channel;
    } cases[] = {{"first frame", 0, 0}, {"30 frames before the end", frames - 30, 1}, {"last frame", frames - 1, 0},
                 {"middle", 500, 1}};
    for (const auto& [filterType, taps] : {std::pair{1, std::span<const double>(kDualInterpolatorTaps)},
                                           std::pair{2, std::span<const double>(kFullBandInterpolatorTaps)}})
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << ", filter " << filterType);
        // The index of the middle tap, which lands on twice the impulse's frame.
        const size_t centre = (taps.size() - 1) / 2;
        Job t;
        t.job.hiResFilterType = filterType;
        t.job.upsampleType = 2;
        t.job.srcChannels = 2;
        t.job.srcFrames = frames;
        t.job.dstFrames = 2 * frames;
        t.job.srcFrameRate = 44100;
        t.job.dstFrameRate = 88200;
        t.job.audioIn.assign(2 * frames, 0.0);
        t.job.audioIn[2 * c.frame + c.channel] = 10000.0;
        t.job.audioBuf_0.assign(4 * frames, 0.0);
        t.job.DualUpSample();
        ASSERT_EQ(t.job.error, 0u);
        const auto& out = t.job.audioBuf_0;
        size_t peak = 0;
        for (size_t n = 0; n < 2 * frames; ++n)
            if (std::fabs(out[2 * n + c.channel]) > std::fabs(out[2 * peak + c.channel])) peak = n;
        EXPECT_EQ(peak, 2 * c.frame);
        // Interpolation scales the filter by 2, so the peak is twice the centre tap times the
        // impulse.
        EXPECT_NEAR(out[2 * peak + c.channel], 2 * taps[centre] * 10000.0, 1e-9);
        // Its neighbours are the filter's taps on either side of the centre.
        for (int d : {-3, -1, 1, 2}) {
            // For an impulse, the output d frames from the peak is 2·h[centre + d]·x, odd d as
            // well as even.
            const int64_t n = int64_t(peak) + d;
            // Neighbours past either end of the output are skipped, as for the first and last
            // frame cases.
            if (n < 0 || n >= int64_t(2 * frames)) continue;
            EXPECT_NEAR(out[2 * n + c.channel], 2 * taps[centre + d] * 10000.0, 1e-9) << d;
        }
        // The other channel received no input and must stay exactly zero.
        for (size_t n = 0; n < 2 * frames; ++n) ASSERT_EQ(out[2 * n + 1 - c.channel], 0.0) << n;
        // The full-band line is logged only for filter type 2.
        EXPECT_EQ(t.host.Logged("<Info>  Hi-Res filter: Full band"), filterType == 2);
    }
}

TEST(RatePlan, InconsistentPlansAreInternalErrors) {
    struct Case {
        const char* message;
        // Each setUp alters a fresh AudioFile so that only the plan being tested is inconsistent.
        void (*setUp)(AudioFile&);
        void (AudioFile::*method)();
    } cases[] = {
        {"<ERROR> Unexpected frame rate in -[AudioFile QuadDownSample]",
         [](AudioFile& j) { j.upsampleType = 4, j.srcFrameRate = 96000; }, &AudioFile::QuadDownSample},
        {"<ERROR> Unexpected frame rate in -[AudioFile QuadUpSample]",
         [](AudioFile& j) { j.upsampleType = 4, j.dstFrameRate = 192000; }, &AudioFile::QuadUpSample},
        {"<ERROR> The number of channels must be 2 in -[AudioFile DualUpSample]",
         [](AudioFile& j) { j.srcChannels = 1; }, &AudioFile::DualUpSample},
        {"<ERROR> Source and destination frames match in -[AudioFile DualUpSample]",
         [](AudioFile& j) { j.upsampleType = 2, j.srcChannels = 2, j.srcFrames = j.dstFrames = 4, j.audioIn.assign(8, 0); },
         &AudioFile::DualUpSample},
        {"<ERROR> Source and destination frames do not match in -[AudioFile DualUpSample]",
         [](AudioFile& j) { j.srcChannels = 2, j.srcFrames = 4, j.dstFrames = 8, j.audioIn.assign(8, 0); },
         &AudioFile::DualUpSample},
        {"<ERROR> Unexpected buffer size in -[AudioFile QuadUpSample]",
         [](AudioFile& j) { j.upsampleType = 4, j.dstFrameRate = 96000, j.dstChannels_2 = 2, j.dstFrames = 10, j.audioBuf_2.assign(20, 0); },
         &AudioFile::QuadUpSample},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Job t;
        c.setUp(t.job);
        (t.job.*c.method)();
        // Every inconsistency is reported as the same error bit; only the logged message tells
        // them apart.
        EXPECT_EQ(t.job.error, error_bit::kUnknown);
        EXPECT_TRUE(t.host.Logged(c.message));
    }
}

}  // namespace
}  // namespace phonarium::rate
