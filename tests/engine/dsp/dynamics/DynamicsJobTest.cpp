// Noise reduction, the Razezi model and Unlimiting as methods of the job, run through the
// enhancement dispatcher.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "DynamicsTestSupport.h"
#include "TestHost.h"
#include "engine/dsp/dynamics/NoiseReduction.h"
#include "engine/job/AudioFile.h"

namespace phonarium {
namespace {

using test::Db;
using test::kDynamicsRates;
using test::Sine;
using test::ToneAmplitude;

struct Row {
    FilterType type;
    const char* name;
    uint32_t channels;
    const char* lastState;  // state text left by the last step with the default settings
};

const Row kRows[] = {
    {filter::kCassetteNR, "Cassette Noise Reduction", 2, "Cassette Noise Reduction..."},
    {filter::kZoz22, "Zoz 22 Noise Reduction", 2, "Zoz 22 Noise Reduction..."},
    {filter::kRazezi, "Razezi", 2, "Razezi surface model noise..."},
    {filter::kUnlimiting, "Unlimiting", 2, "Unlimiting..."},
    {filter::kCinema51, "Cinema Surround 5.1", 6, "Cinema Surround 5.1..."},
    {filter::kCinema40, "Cinema Surround 4.0", 6, "Cinema Surround 4.0..."},
    {filter::kSpectralNR, "Spectral Noise Reduction", 2, "Spectral Noise Reduction..."},
};

// A job whose slot 1 reads `source` (two channels) and writes `channels` channels, 24-bit.
std::unique_ptr<AudioFile> MakeJob(test::TestHost& host, FilterType type, double rate, uint32_t channels,
                                   const std::vector<double>& source) {
    auto job = std::make_unique<AudioFile>("/music/tape.wav", false, false, &host);
    job->filterType_1 = type;
    job->srcChannels = 2;
    job->dstChannels_1 = job->dstChannels_2 = channels;
    job->dstFrameRate = rate;
    job->dstFrames = static_cast<uint32_t>(source.size() / 2);
    job->dstFileType = file_type::kWAV;
    job->srcSampleBits = job->dstSampleBits = 24;
    job->ccc = 4.5;
    job->audioBuf_0 = source;
    job->audioBuf_1.assign(static_cast<size_t>(job->dstFrames) * channels, 0.0);
    return job;
}

std::vector<double> Mix(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> v(a.size());
    for (size_t i = 0; i < a.size(); ++i) v[i] = a[i] + b[i];
    return v;
}

TEST(DynamicsJob, EveryRowRunsAtEveryRateWithItsLogStateAndProgress) {
    for (const Row& row : kRows) {
        for (double rate : kDynamicsRates) {
            SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(rate));
            test::TestHost host;
            auto job = MakeJob(host, row.type, rate, row.channels, test::UniformNoise(2 * 3000, 4, 1e6));
            job->StereoEnhancement(1);
            ASSERT_EQ(job->error, 0u);
            EXPECT_TRUE(host.Logged(std::string("<Info> Apply the ") + row.name + " enhancement"));
            EXPECT_EQ(job->stateTableText(), row.lastState);
            EXPECT_EQ(job->progressTableText(), "100%");
            double energy = 0;
            for (double v : job->audioBuf_1) {
                ASSERT_TRUE(std::isfinite(v));
                energy += v * v;
            }
            EXPECT_GT(energy, 0.0);
            for (const auto& line : host.Lines()) EXPECT_EQ(line.find("<ERROR>"), std::string::npos) << line;
        }
    }
}

TEST(DynamicsJob, SpectralNoiseReductionLinesUpWithItsInputAndLearnsWhereItIsTold) {
    const double rate = 44100;
    const uint64_t frames = static_cast<uint64_t>(6 * rate);
    // Two seconds of hiss alone (a lead-in), then a tone over the hiss.
    std::vector<double> source = test::UniformNoise(2 * frames, 8, 3000);
    const double amplitude = 1e6;
    for (uint64_t i = static_cast<uint64_t>(2 * rate); i < frames; ++i)
        for (int c = 0; c < 2; ++c) source[2 * i + c] += amplitude * std::sin(2 * std::numbers::pi * 440 * i / rate);

    // No reduction: the output is the input, sample for sample.
    {
        test::TestHost host;
        auto job = MakeJob(host, filter::kSpectralNR, rate, 2, source);
        job->spectralReduction = 0;
        job->StereoEnhancement(1);
        ASSERT_EQ(job->error, 0u);
        for (size_t i = 0; i < source.size(); ++i) ASSERT_NEAR(job->audioBuf_1[i], source[i], 1e-6) << i;
        EXPECT_TRUE(host.Logged("<Info>  Reduction = 0.0 dB"));
    }
    // Learned from the lead-in, or from the quietest passages when the stretch lies beyond the
    // end: the hiss is lowered by the reduction and the tone keeps its level and its place.
    for (const double start : {0.0, 30.0}) {
        SCOPED_TRACE(start);
        test::TestHost host;
        auto job = MakeJob(host, filter::kSpectralNR, rate, 2, source);
        job->spectralNoiseProfile = 2;
        job->spectralNoiseStart = start;
        job->spectralNoiseLength = 2;
        job->StereoEnhancement(1);
        ASSERT_EQ(job->error, 0u);
        if (start == 0)
            EXPECT_TRUE(host.Logged("<Info>  Noise learned from 0.000 s to 2.000 s"));
        else
            EXPECT_TRUE(host.Logged("<Info>  Noise learned from the quietest passages"));
        EXPECT_EQ(job->stateTableText(), "Spectral Noise Reduction...");
        const uint64_t quiet = static_cast<uint64_t>(0.25 * rate), length = static_cast<uint64_t>(1.5 * rate);
        EXPECT_NEAR(Db(test::ChannelRms(source, 2, 0, quiet, length) / test::ChannelRms(job->audioBuf_1, 2, 0, quiet, length)),
                    12.0, 1.0);
        const uint64_t toneAt = static_cast<uint64_t>(3 * rate);
        const double tone = ToneAmplitude(job->audioBuf_1, 2, 1, toneAt, length, 440, rate);
        EXPECT_NEAR(Db(tone / amplitude), 0.0, 0.1);
        // In place: the output's tone is in phase with the input's.
        double in = 0, out = 0;
        for (uint64_t i = toneAt; i < toneAt + length; ++i) {
            in += source[2 * i] * std::sin(2 * std::numbers::pi * 440 * i / rate);
            out += job->audioBuf_1[2 * i] * std::sin(2 * std::numbers::pi * 440 * i / rate);
        }
        EXPECT_NEAR(out / in, 1.0, 0.02);
    }
}

TEST(DynamicsJob, CassetteTakesItsThresholdFromTheFilesPeak) {
    // A loud 60 Hz tone sets the peak; the band copy of a quiet 9 kHz tone (with what the
    // first-order band filter lets through of the low tone) stays below a tenth of it, so the
    // high tone loses about 6 dB while the low tone keeps its level.
    const double rate = 44100;
    const auto low = Sine(44100, 2, rate, 60, 4e6), high = Sine(44100, 2, rate, 9000, 1e5);
    test::TestHost host;
    auto job = MakeJob(host, filter::kCassetteNR, rate, 2, Mix(low, high));
    job->StereoEnhancement(1);
    ASSERT_EQ(job->error, 0u);
    EXPECT_TRUE(host.Logged("<Info>  Cassette Noise Reduction"));
    const double peak = dsp::PeakMagnitude(job->audioBuf_0.data(), 2, 2, 44100);
    EXPECT_TRUE(host.Logged("<Info>  Limiting threshold = " + std::to_string(0.1 * peak)));
    for (uint32_t c = 0; c < 2; ++c) {
        EXPECT_NEAR(Db(ToneAmplitude(job->audioBuf_1, 2, c, 22050, 22050, 9000, rate) / 1e5), -6.0, 0.5);
        EXPECT_NEAR(Db(ToneAmplitude(job->audioBuf_1, 2, c, 22050, 22050, 60, rate) / 4e6), 0.0, 0.1);
    }

    // Silence stays silent, with a threshold of 0.
    test::TestHost quietHost;
    auto silent = MakeJob(quietHost, filter::kCassetteNR, 48000, 2, std::vector<double>(2 * 1000, 0.0));
    silent->StereoEnhancement(1);
    ASSERT_EQ(silent->error, 0u);
    EXPECT_TRUE(quietHost.Logged("<Info>  Limiting threshold = 0.000000"));
    for (double v : silent->audioBuf_1) ASSERT_EQ(v, 0.0);
}

TEST(DynamicsJob, CinemaRowsTreatOnlyTheSurroundPairOfTheUpMix) {
    for (FilterType type : {filter::kCinema51, filter::kCinema40}) {
        for (double rate : {48000.0, 96000.0}) {
            SCOPED_TRACE(std::string(FilterName(type)) + " at " + std::to_string(rate));
            const auto source = test::UniformNoise(2 * 5000, 21, 2e6);
            // The up-mix alone, as the row's earlier steps leave it.
            test::TestHost upHost;
            auto upMix = MakeJob(upHost, type, rate, 6, source);
            if (type == filter::kCinema40) upMix->Wexholden(1);
            upMix->SolvaneSurround(1);
            ASSERT_EQ(upMix->error, 0u);
            // The surround pair through the cassette reducer at a tenth of its own peak.
            std::vector<double> expected = upMix->audioBuf_1;
            dsp::CassetteNoiseReducer reducer;
            ASSERT_TRUE(reducer.prepare(rate, 0.1 * dsp::PeakMagnitude(expected.data() + 4, 6, 2, 5000)));
            reducer.process(expected.data() + 4, 6, expected.data() + 4, 6, 5000);

            test::TestHost host;
            auto job = MakeJob(host, type, rate, 6, source);
            job->StereoEnhancement(1);
            ASSERT_EQ(job->error, 0u);
            EXPECT_EQ(job->audioBuf_1, expected);
            EXPECT_NE(job->audioBuf_1, upMix->audioBuf_1);
            EXPECT_TRUE(host.Logged(std::string("<Info>  ") + FilterName(type)));
            EXPECT_EQ(job->audioBuf_0, source);
        }
    }
}

TEST(DynamicsJob, Zoz22ThresholdFollowsTheReferenceToneSetting) {
    // The threshold sits 22 dB below the reference tone: a 500 Hz tone at −25 dBFS is far above
    // it with the tone at −30 dBFS and passes almost whole; below it with the tone at 0 dBFS,
    // it keeps about 0.3 of its level. The same in 16-bit and in 24-bit units.
    const struct {
        double dolbyTone, toneDb;
        uint32_t bits;
        double lowGain, highGain;
        const char* thresholdLine;
    } cases[] = {
        {-30, -25, 24, 0.95, 1.0, "<Info>  Limiting threshold (dBFS)  = -52.000000"},
        {-30, -25, 16, 0.95, 1.0, "<Info>  Limiting threshold (dBFS)  = -52.000000"},
        {0, -25, 24, 0.28, 0.36, "<Info>  Limiting threshold (dBFS)  = -22.000000"},
        {0, -25, 16, 0.28, 0.36, "<Info>  Limiting threshold (dBFS)  = -22.000000"},
        {-10, -40, 24, 0.28, 0.36, "<Info>  Limiting threshold (dBFS)  = -32.000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dolbyTone) + " dBFS tone, " + std::to_string(c.toneDb) + " dBFS signal, " +
                     std::to_string(c.bits) + " bits");
        const double fullScale = std::ldexp(1.0, static_cast<int>(c.bits) - 1);
        const double amplitude = fullScale * std::pow(10.0, c.toneDb / 20);
        test::TestHost host;
        auto job = MakeJob(host, filter::kZoz22, 48000, 2, Sine(48000, 2, 48000, 500, amplitude));
        job->dstSampleBits = c.bits;
        job->dolbyTone = c.dolbyTone;
        job->StereoEnhancement(1);
        ASSERT_EQ(job->error, 0u);
        EXPECT_TRUE(host.Logged("<Info>  Zoz 22 Noise Reduction"));
        EXPECT_TRUE(host.Logged("<Info>  Dolby tone (dBFS) = " + std::to_string(c.dolbyTone)));
        EXPECT_TRUE(host.Logged(c.thresholdLine));
        const double gain = test::ChannelRms(job->audioBuf_1, 2, 0, 24000, 24000) /
                            test::ChannelRms(job->audioBuf_0, 2, 0, 24000, 24000);
        EXPECT_GT(gain, c.lowGain);
        EXPECT_LT(gain, c.highGain);
    }
}

TEST(DynamicsJob, RazeziLogsItsStagesAndServesEveryChannelOfEitherSlot) {
    // Defaults: "Normal" distortion and −50 dBFS noise.
    test::TestHost host;
    const auto source = Sine(4800, 2, 48000, 1000, 4e6);
    auto job = MakeJob(host, filter::kRazezi, 48000, 2, source);
    job->StereoEnhancement(1);
    ASSERT_EQ(job->error, 0u);
    const std::vector<std::string> expected = {
        "<Info>  Normalising samples (8388608.000000)",
        "<Info>  Adding Razezi stylus model distortion",
        "<Info>  Creating 24-bit precision (8388608.0)",
        "<Info>  Adding Razezi surface model noise (-50.0dBFS)",
    };
    const auto lines = host.Lines();
    size_t at = 0;
    for (const auto& line : lines)
        if (at < expected.size() && line == expected[at]) ++at;
    EXPECT_EQ(at, expected.size()) << "stage lines missing or out of order";
    EXPECT_EQ(job->audioBuf_0, source);  // the source is read, not rewritten

    // Tap-off: the product alone, progress text cleared, no noise line.
    test::TestHost tapHost;
    auto tap = MakeJob(tapHost, filter::kRazezi, 48000, 2, source);
    tap->razeziDistortionTapOff = true;
    tap->setProgressTableText("40%");
    tap->StereoEnhancement(1);
    ASSERT_EQ(tap->error, 0u);
    EXPECT_TRUE(tapHost.Logged("<Info>  Tapping off Razezi stylus model distortion"));
    EXPECT_FALSE(tapHost.Logged("surface model noise"));
    EXPECT_EQ(tap->stateTableText(), "Tapping off Razezi stylus model distortion...");
    EXPECT_EQ(tap->progressTableText(), "");
    for (size_t i = 0; i < source.size(); ++i) {
        const double x = source[i] / 8388608.0;
        ASSERT_EQ(tap->audioBuf_1[i], x * x * 8388608.0);
    }

    // As Enhancement 2 after a six-channel first slot: all six channels.
    test::TestHost sixHost;
    auto six = MakeJob(sixHost, filter::kRazezi, 48000, 6, source);
    six->filterType_1 = filter::kSolvane51;
    six->filterType_2 = filter::kRazezi;
    six->razeziNoise = -70.0;
    six->razeziDistortion = 4;
    six->audioBuf_1 = test::UniformNoise(6 * 2400, 3, 8e6);
    six->audioBuf_2.assign(6 * 2400, 0.0);
    six->dstFrames = 2400;
    six->StereoEnhancement(2);
    ASSERT_EQ(six->error, 0u);
    for (size_t i = 0; i < six->audioBuf_1.size(); ++i) {
        const double x = six->audioBuf_1[i] / 8388608.0;
        ASSERT_NEAR(six->audioBuf_2[i], (0.9 * x + 0.1 * x * x) * 8388608.0, 1e-6) << i;
    }
}

TEST(DynamicsJob, RazeziRefusesAnythingButATwentyFourBitDestination) {
    test::TestHost host;
    auto job = MakeJob(host, filter::kRazezi, 44100, 2, Sine(1000, 2, 44100, 1000, 1e4));
    job->dstSampleBits = 16;
    job->StereoEnhancement(1);
    EXPECT_EQ(job->error, error_bit::kUnknown);
    EXPECT_TRUE(host.Logged("<ERROR> Unexpected destination sample bits (16) in -[AudioFile Razezi24:]"));
    for (double v : job->audioBuf_1) ASSERT_EQ(v, 0.0);
}

TEST(DynamicsJob, UnlimitingRemovesDcFromEveryChannelOfASixChannelSecondSlot) {
    test::TestHost host;
    const uint32_t frames = 96000;
    auto job = MakeJob(host, filter::kUnlimiting, 96000, 6, std::vector<double>(2 * frames, 0.0));
    job->filterType_1 = filter::kSolvane51;
    job->filterType_2 = filter::kUnlimiting;
    job->audioBuf_1.resize(size_t{frames} * 6);
    for (uint32_t n = 0; n < frames; ++n)
        for (uint32_t c = 0; c < 6; ++c)
            job->audioBuf_1[6 * n + c] = 1000.0 * (c + 1) + 500.0 * std::sin(2 * M_PI * 1000 * n / 96000.0);
    job->audioBuf_2.assign(size_t{frames} * 6, 0.0);
    job->StereoEnhancement(2);
    ASSERT_EQ(job->error, 0u);
    EXPECT_TRUE(host.Logged("<Info>  Unlimiting"));
    for (uint32_t c = 0; c < 6; ++c) {
        SCOPED_TRACE(c);
        EXPECT_NEAR(test::ChannelMean(job->audioBuf_2, 6, c, frames / 2, frames / 2), 0.0, 1e-3);
        EXPECT_NEAR(ToneAmplitude(job->audioBuf_2, 6, c, frames / 2, frames / 2, 1000, 96000), 500.0, 0.1);
    }
}

}  // namespace
}  // namespace phonarium
