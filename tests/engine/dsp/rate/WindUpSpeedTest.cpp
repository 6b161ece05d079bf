// Wind-up speed change: the resampler against the zero-stuffing convolution it stands for,
// the frame counts and pitch of each conversion, and the job step on its rows.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "TestHost.h"
#include "engine/dsp/rate/WindUpSpeed.h"
#include "engine/job/AudioFile.h"

namespace phonarium {
namespace {

// Every resampler test runs over these four rates. The refusal test below shows that 192000 and
// 32000 are turned away.
constexpr double kRates[4] = {44100, 48000, 88200, 96000};

// Interleaved stereo noise: 2 × frames values, uniform in ±30000. It is seeded, so every run and
// every call with the same seed gives the same samples.
std::vector<double> Noise(uint64_t frames, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-30000, 30000);
    std::vector<double> v(2 * frames);
    for (double& x : v) x = d(gen);
    return v;
}

// Channel 1 carries the sine inverted at half level, so the two channels differ and a swap or
// mix-up between them would show. MeasuredFrequency reads channel 0 only.
std::vector<double> Tone(uint64_t frames, double rate, double frequency, double amplitude = 10000) {
    std::vector<double> v(2 * frames);
    for (uint64_t n = 0; n < frames; ++n) {
        const double s = amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n) / rate);
        v[2 * n] = s;
        v[2 * n + 1] = -0.5 * s;
    }
    return v;
}

// The change as its steps read: three times as many frames with two zeros after every source
// frame, the 31-tap filter with tripled taps over all of them, then every D-th frame.
std::vector<double> Reference(const std::vector<double>& in, const std::array<double, rate::kWindUpTaps>& h,
                              uint32_t d) {
    // The interpolated stream is three times as long: for example, 1000 source frames become 3000
    // frames, with x and y each holding 6000 interleaved values.
    const uint64_t frames = in.size() / 2, up = 3 * frames;
    std::vector<double> x(2 * up, 0.0), y(2 * up, 0.0);
    for (uint64_t k = 0; k < frames; ++k) {
        // Source frame k lands on interpolated frame 3k, and frames 3k+1 and 3k+2 stay zero.
        x[2 * 3 * k] = in[2 * k];
        x[2 * 3 * k + 1] = in[2 * k + 1];
    }
    // This is a causal FIR. Taps that would reach before frame 0 are dropped (j ≤ m), so the
    // stream starts from silence, and 30 is the last index of the 31 taps. The factor 3 makes up
    // for the two zeros in every three frames, so taps summing to 1 give unity level.
    for (uint64_t m = 0; m < up; ++m)
        for (uint64_t j = 0; j <= std::min<uint64_t>(m, 30); ++j)
            for (int c = 0; c < 2; ++c) y[2 * m + c] += 3 * h[j] * x[2 * (m - j) + c];
    // The division floors. Output frame i is interpolated frame i·d, so n = ⌊3·frames / d⌋; for
    // example, 1000 frames with d = 7 gives 3000 / 7 = 428.
    const uint64_t n = up / d;
    std::vector<double> out(2 * n);
    for (uint64_t i = 0; i < n; ++i) {
        out[2 * i] = y[2 * i * d];
        out[2 * i + 1] = y[2 * i * d + 1];
    }
    return out;
}

// Runs the resampler in place over output ranges of the given sizes (0: all at once).
std::vector<double> Resample(std::vector<double> buffer, double rate, int captureSpeed,
                             std::vector<uint64_t> pattern = {0}) {
    rate::WindUpResampler r;
    EXPECT_TRUE(r.prepare(rate, captureSpeed));
    // Input and output share one buffer, so the resampler has to give the same result while
    // writing over the frames it reads from.
    const uint64_t frames = buffer.size() / 2, n = r.outputFrames(frames);
    size_t next = 0;
    // Block sizes cycle through the pattern, and the last block is clipped to n. With {1, 7, 64,
    // …} the ranges are [0,1), [1,8), [8,72) and so on; a size of 0 writes everything that is left
    // in one call.
    for (uint64_t b = 0; b < n;) {
        const uint64_t s = pattern[next];
        next = (next + 1) % pattern.size();
        const uint64_t e = s == 0 ? n : std::min(n, b + s);
        r.process(buffer.data(), frames, buffer.data(), b, e);
        b = e;
    }
    // The tail of the input that no output frame replaced is cut off, leaving exactly n frames.
    buffer.resize(2 * n);
    return buffer;
}

// The comparisons are exact. Whole, frame-by-frame and uneven-block runs must all give the same
// doubles as the reference, so splitting the stream into blocks must not change any rounding.
TEST(WindUpResampler, InPlaceEqualsTheZeroStuffedConvolutionInAnyBlocks) {
    const auto input = Noise(1000, 5);
    for (double rate : kRates) {
        for (int speed = 3; speed <= 6; ++speed) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, capture speed " << speed);
            const auto* h = rate::WindUpFilter(rate, speed);
            ASSERT_NE(h, nullptr);
            // The decimation D comes from the conversion table for the speed, so the reference
            // uses the same ratio as the resampler.
            const auto expected = Reference(input, *h, rate::FindWindUpConversion(speed)->decimation);
            const auto whole = Resample(input, rate, speed);
            EXPECT_EQ(whole, expected);
            EXPECT_EQ(Resample(input, rate, speed, {1}), whole) << "frame by frame";
            EXPECT_EQ(Resample(input, rate, speed, {1, 7, 64, 3, 1000, 2}), whole) << "uneven blocks";
        }
    }
}

// The corners are in cycles per interpolated sample. For example, 0.0574 × 3 × 44100 ≈ 7594 Hz and
// 0.1117 × 132300 ≈ 14778 Hz, which matches the note below.
TEST(WindUpResampler, EachTableHasUnityGainAndItsCorner) {
    // −3 dB points relative to the interpolated rate (7.6 kHz for A, 14.8 kHz for B at 44.1 kHz).
    struct Case {
        double rate;
        int speed;
        double corner;
    };
    for (const Case c : {Case{44100, 3, 0.0574}, Case{48000, 4, 0.0574}, Case{44100, 6, 0.1117}, Case{88200, 5, 0.0196},
                         Case{96000, 3, 0.0196}, Case{96000, 6, 0.0498}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, capture speed " << c.speed);
        const auto& h = *rate::WindUpFilter(c.rate, c.speed);
        double dc = 0;
        std::complex<double> atCorner = 0;
        for (int j = 0; j < rate::kWindUpTaps; ++j) {
            // The taps must mirror exactly, which makes the filter linear-phase.
            EXPECT_EQ(h[j], h[rate::kWindUpTaps - 1 - j]);
            dc += h[j];
            // This builds the filter's frequency response at the corner: the sum of h[j] ·
            // e^(−2πi·f·j).
            atCorner += h[j] * std::polar(1.0, -2 * std::numbers::pi * c.corner * j);
        }
        EXPECT_NEAR(dc, 1.0, 1e-12);
        EXPECT_NEAR(20 * std::log10(std::abs(atCorner)), -3, 0.05);
    }
}

TEST(WindUpResampler, RefusesTheNormalSpeedsAndOtherRates) {
    rate::WindUpResampler r;
    // Only the capture speeds 3 to 6 have a conversion, so 0, 1, 2 and 7 must make prepare fail.
    for (int speed : {0, 1, 2, 7}) EXPECT_FALSE(r.prepare(44100, speed)) << speed;
    EXPECT_FALSE(r.prepare(192000, 3));
    EXPECT_FALSE(r.prepare(32000, 6));
}

// Frequency of channel 0 from its upward zero crossings (interpolated), away from the start.
double MeasuredFrequency(const std::vector<double>& x, double rate) {
    const uint64_t frames = x.size() / 2;
    double first = -1, last = -1;
    int cycles = -1;
    // The first 100 frames are skipped so that the filter's start-up, where taps meet the zeros
    // before the signal, does not bend the first crossings.
    for (uint64_t n = 100; n + 1 < frames; ++n) {
        const double a = x[2 * n], b = x[2 * (n + 1)];
        if (a < 0 && b >= 0) {
            // The crossing is placed by linear interpolation between the two samples. For example,
            // a = −1 and b = 3 put it a quarter of the way, at n + 0.25.
            const double at = static_cast<double>(n) + a / (a - b);
            if (first < 0) first = at;
            last = at;
            ++cycles;
        }
    }
    // Cycles starts at −1, so it counts the whole periods between the first and the last crossing.
    // For example, 10 periods over 1000 frames at 44100 Hz gives 441 Hz.
    return cycles * rate / (last - first);
}

TEST(WindUpResampler, TonesRiseByTheSpeedRatioAtTheirLevel) {
    // A 1 kHz tone at each conversion: 78, 68, 89 and 33⅓ rpm from a slower capture.
    struct Case {
        int speed;
        double frequency;
    };
    for (double rate : kRates) {
        // The expected frequency is 1000 × D / 3. For example, D = 6 gives 2000 Hz and D = 7 gives
        // 7000/3 Hz, because every output frame steps D/3 source frames.
        for (const Case c : {Case{3, 7000 / 3.0}, Case{4, 2000}, Case{5, 8000 / 3.0}, Case{6, 4000 / 3.0}}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, capture speed " << c.speed);
            // Each case uses one second of a 1 kHz tone at the test rate.
            const auto out = Resample(Tone(static_cast<uint64_t>(rate), rate, 1000), rate, c.speed);
            EXPECT_NEAR(MeasuredFrequency(out, rate), c.frequency, 0.05);
            // Level of the shifted tone itself (the short filter lets a little of the images
            // through at other frequencies): the filter's gain at 1 kHz of the interpolated rate,
            // which ripples by up to +0.26 dB (table A) in these short filters. At 68 rpm (D = 6)
            // the image at fs + 1 kHz folds onto the tone itself and adds 0.03 dB.
            const auto& h = *rate::WindUpFilter(rate, c.speed);
            std::complex<double> response = 0;
            for (int j = 0; j < rate::kWindUpTaps; ++j)
                response += h[j] * std::polar(1.0, -2 * std::numbers::pi * 1000 / (3 * rate) * j);
            double si = 0, co = 0;
            uint64_t count = 0;
            // This correlates channel 0 with a sine and a cosine at the shifted frequency, a
            // single DFT bin. Twice the magnitude over the count estimates the tone's amplitude;
            // it should be 10000 × |H(1 kHz)|.
            for (uint64_t n = 100; n < out.size() / 2; ++n, ++count) {
                const double w = 2 * std::numbers::pi * c.frequency * static_cast<double>(n) / rate;
                si += out[2 * n] * std::sin(w);
                co += out[2 * n] * std::cos(w);
            }
            const double level = 2 * std::hypot(si, co) / static_cast<double>(count);
            // The measured and predicted levels must agree within 0.05 dB.
            EXPECT_NEAR(20 * std::log10(level / 10000), 20 * std::log10(std::abs(response)), 0.05);
        }
    }
}

TEST(WindUpResampler, FrameCountsFollowThreeOverD) {
    struct Case {
        int speed;
        uint64_t frames, expected;
    };
    // The counts follow ⌊3 × frames / D⌋. For example, 44100 × 3 / 7 = 18900; 44101 × 3 / 6 =
    // 22050.5 floors to 22050; 1 frame at D = 4 gives 0; 3 frames at D = 7 gives ⌊9/7⌋ = 1.
    for (const Case c : {Case{3, 44100, 18900}, Case{4, 44100, 22050}, Case{4, 44101, 22050}, Case{5, 44100, 16537},
                         Case{6, 44100, 33075}, Case{6, 1, 0}, Case{3, 3, 1}}) {
        rate::WindUpResampler r;
        ASSERT_TRUE(r.prepare(44100, c.speed));
        EXPECT_EQ(r.outputFrames(c.frames), c.expected) << c.speed << " " << c.frames;
    }
}

// ---- The job step ----------------------------------------------------------------------

std::unique_ptr<AudioFile> MakeJob(test::TestHost& host, FilterType row, int captureSpeed, double rate,
                                   const std::vector<double>& source) {
    // This is a stereo job whose source sits in audioBuf_0 at the given rate. The frame count is
    // narrowed to 32 bits, as the job stores it.
    auto job = std::make_unique<AudioFile>("/music/shellac.wav", false, false, &host);
    job->filterType_1 = row;
    job->captureSpeed = captureSpeed;
    job->srcChannels = 2;
    job->dstFrameRate = rate;
    job->dstFrames = static_cast<uint32_t>(source.size() / 2);
    job->audioBuf_0 = source;
    return job;
}

TEST(WindUpSpeedChange, PhonographRowsConvertAtTheCaptureSpeed) {
    struct Case {
        int speed;
        const char* label;
        uint32_t frames;
    };
    const auto source = Tone(44100, 44100, 1000);
    for (const Case c : {Case{3, "33.3 to 78 RPM", 18900}, Case{4, "33.3 to 68 RPM", 22050},
                         Case{5, "33.3 to 89 RPM", 16537}, Case{6, "25 to 33.3 RPM", 33075}}) {
        SCOPED_TRACE(c.label);
        test::TestHost host;
        // The phonograph row kPhonoP3 is used with each speed that has a conversion. The step must
        // resample audioBuf_0 in place, exactly as the Resample helper does, keep the rate, and
        // shrink dstFrames to the new count.
        auto job = MakeJob(host, filter::kPhonoP3, c.speed, 44100, source);
        job->WindUpSpeedChange();
        ASSERT_EQ(job->error, 0u);
        EXPECT_EQ(job->dstFrames, c.frames);
        EXPECT_EQ(job->dstFrameRate, 44100);
        EXPECT_EQ(job->audioBuf_0, Resample(source, 44100, c.speed));
        EXPECT_TRUE(host.Logged("<Info>  Wind-up processing"));
        EXPECT_EQ(job->stateTableText(), std::string("Wind-up processing from ") + c.label + "...");
        EXPECT_EQ(job->progressTableText(), "100%");
    }
}

TEST(WindUpSpeedChange, OtherRowsAndSpeedsChangeNothing) {
    const auto source = Noise(4410, 9);
    struct Case {
        FilterType row;
        int speed;
    };
    // Rows other than phonograph rows, and the phonograph speeds 1 and 2, must leave the frames,
    // the samples and the log untouched.
    for (const Case c : {Case{filter::kWexholden, 3}, Case{filter::kCDDeemphasis, 6}, Case{filter::kRumbleFilter, 4},
                         Case{filter::kPhonoA1, 1}, Case{filter::kPhonoA1, 2}}) {
        test::TestHost host;
        auto job = MakeJob(host, c.row, c.speed, 48000, source);
        job->WindUpSpeedChange();
        EXPECT_EQ(job->error, 0u);
        EXPECT_EQ(job->dstFrames, 4410u);
        EXPECT_EQ(job->audioBuf_0, source);
        EXPECT_TRUE(host.Lines().empty());
    }
}

TEST(WindUpSpeedChange, ChannelsOtherThanTwoAreAnInternalError) {
    test::TestHost host;
    auto job = MakeJob(host, filter::kPhonoA1, 3, 44100, Noise(100, 1));
    // A mono source is set after the job is built, so the step meets a channel count it refuses.
    // It must report kUnknown, log the message and leave dstFrames at 100.
    job->srcChannels = 1;
    job->WindUpSpeedChange();
    EXPECT_EQ(job->error, error_bit::kUnknown);
    EXPECT_TRUE(host.Logged("<ERROR> The number of channels must be 2 in -[AudioFile WindUpSpeedChange]"));
    EXPECT_EQ(job->dstFrames, 100u);
}

}  // namespace
}  // namespace phonarium
