/*
 * Checks AnalyseAudioMetricsOrvalis, which measures peak, RMS and crest for each channel. For
 * stereo it also adds the left/right RMS ratio, the (L+R)/2 and (L-R)/2 levels, Leq and the
 * channel correlation coefficient. Stage 1 reads audioIn with the src fields, stage 2 reads
 * audioBuf_1 with dstChannels_1, and stage 4 reads audioBuf_2 with dstChannels_2; each writes
 * srcMetrics, midMetrics or dstMetrics and sets stateTableText. The fixture's Source and
 * Destination helpers set those fields and move the samples in, so one of them must run before the
 * analysis. Levels are in dBFS against 2^(bits-1), for example 32768 at 16 bits, and the last test
 * compares them with sox on a WAV written through libsndfile.
 */
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "TestHost.h"
#include "engine/job/AudioFile.h"
#include "engine/metrics/ChannelMetrics.h"

namespace phonarium {
namespace {

using Lines = std::vector<std::string>;

struct Job {
    Job() : job("/tmp/source.wav", true, false, &host) {
        job.srcMetrics.emplace();
        job.midMetrics.emplace();
        job.dstMetrics.emplace();
    }
    // Fills the stage's buffer with `channels` interleaved channels.
    void Source(std::vector<double> samples, uint32_t bits = 16) {
        // Source always describes a stereo signal, so the frame count is half the sample count.
        job.srcChannels = 2;
        job.srcSampleBits = bits;
        job.srcFrames = static_cast<uint32_t>(samples.size() / 2);
        job.audioIn = std::move(samples);
    }
    void Destination(std::vector<double> samples, uint32_t channels, uint32_t bits = 16) {
        job.dstChannels_2 = channels;
        job.dstSampleBits = bits;
        // Integer division means a trailing partial frame is not counted.
        job.dstFrames = static_cast<uint32_t>(samples.size() / channels);
        job.audioBuf_2 = std::move(samples);
    }
    test::TestHost host;
    AudioFile job;
};

// Interleaves two channels as L, R, L, R; right must be at least as long as left.
std::vector<double> Stereo(const std::vector<double>& left, const std::vector<double>& right) {
    std::vector<double> s;
    for (size_t i = 0; i < left.size(); ++i) s.push_back(left[i]), s.push_back(right[i]);
    return s;
}

TEST(ChannelMetrics, ReportsAKnownStereoSignal) {
    Job t;
    // Left: a square of +-16384; right: the same at half level.
    std::vector<double> l, r;
    // A square wave has an RMS equal to its peak, so crest reads 0.000.
    for (int i = 0; i < 1000; ++i) l.push_back(i % 2 ? -16384 : 16384), r.push_back(i % 2 ? -8192 : 8192);
    t.Source(Stereo(l, r));
    t.job.AnalyseAudioMetricsOrvalis(1);
    // 16384 of 32768 is -6.021 dBFS and 8192 is -12.041, and their ratio of 2 is 6.021 dB. The mid
    // and side lines come from (16384+8192)/2 = 12288 and (16384-8192)/2 = 4096, and Leq equals
    // the mid level.
    EXPECT_EQ(*t.job.srcMetrics, (Lines{
                                     "---- Orvalis Metrics ----",
                                     "Ch 1: Peak = 16384.0 (-6.021 dBFS), RMS = 16384.000, Crest = 0.000",
                                     "Ch 2: Peak = 8192.0 (-12.041 dBFS), RMS = 8192.000, Crest = 0.000",
                                     "L/R RMS Ratio = 2.00000 (6.021 dBFS)",
                                     "(L+R)/2: Peak = 12288.0 (-8.519 dBFS), RMS = 12288.000",
                                     "(L-R)/2: Peak = 4096.0 (-18.062 dBFS), RMS = 4096.000",
                                     "Equivalent Continuous Sound Level (Leq) = -8.519 dB",
                                     "Channel Correlation Coefficient (CCC) = 9.315 dB",
                                 }));
    // The log numbers channels from 0 where the report counts from 1. It also leaves out the L/R
    // ratio line and writes the correlation label in lower case.
    EXPECT_EQ(t.host.Lines(), (Lines{
                                  "<Info> Analysing the source audio Orvalis metrics",
                                  "<Info>  Ch0: Peak = 16384.0 (-6.021 dBFS), RMS = 16384.000, Crest = 0.000",
                                  "<Info>  Ch1: Peak = 8192.0 (-12.041 dBFS), RMS = 8192.000, Crest = 0.000",
                                  "<Info>  (L+R)/2: Peak = 12288.0 (-8.519 dBFS), RMS = 12288.000",
                                  "<Info>  (L-R)/2: Peak = 4096.0 (-18.062 dBFS), RMS = 4096.000",
                                  "<Info>  Equivalent Continuous Sound Level (Leq) = -8.519 dB",
                                  "<Info>  Channel correlation coefficient (CCC) = 9.315 dB",
                              }));
    // The ratio and the correlation are also stored as fields on the job.
    EXPECT_DOUBLE_EQ(t.job.rmsRatio, 2.0);
    EXPECT_NEAR(t.job.ccc, 20 * std::log10((12288 + 40.96) / (4096 + 122.88)), 1e-9);
    EXPECT_EQ(t.job.stateTableText(), "Analysing source Orvalis metrics...");
}

TEST(ChannelMetrics, FullSwingPeaksAndCorrelationExtremes) {
    // A fixed seed makes the noise, and so the uncorrelated CCC, the same on every run.
    std::mt19937 rng(4);
    std::normal_distribution<double> noise(0, 3000);
    std::vector<double> a(20000), b(20000), negA(20000);
    for (size_t i = 0; i < a.size(); ++i) a[i] = std::round(noise(rng)), b[i] = std::round(noise(rng));
    // One sample at 32767 puts channel 1 at full scale, which the check below expects to read as
    // 32768.0 at 0.000 dBFS.
    a[10] = 32767;
    for (size_t i = 0; i < a.size(); ++i) negA[i] = -a[i];
    struct Case {
        const char* name;
        std::vector<double> right;
        double ccc, tolerance;
    } cases[] = {
        {"identical", a, 40.0, 1e-9},
        {"opposite", negA, -40.0, 1e-9},
        {"uncorrelated", b, 0.0, 0.3},
    };
    // Identical channels give a CCC of +40 dB and inverted ones -40 dB, while independent noise
    // stays within 0.3 dB of zero.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Job t;
        t.Source(Stereo(a, c.right));
        t.job.AnalyseAudioMetricsOrvalis(1);
        EXPECT_NEAR(t.job.ccc, c.ccc, c.tolerance);
        // 32767 and -32768 both read as a full-scale peak.
        EXPECT_EQ(t.job.srcMetrics->at(1).rfind("Ch 1: Peak = 32768.0 (0.000 dBFS)", 0), 0u) << t.job.srcMetrics->at(1);
    }
    // -32768 in channel 2 likewise reads as the 32768.0 full-scale peak.
    b[12] = -32768;
    Job t;
    t.Source(Stereo(a, b));
    t.job.AnalyseAudioMetricsOrvalis(1);
    EXPECT_EQ(t.job.srcMetrics->at(2).rfind("Ch 2: Peak = 32768.0 (0.000 dBFS)", 0), 0u) << t.job.srcMetrics->at(2);
}

TEST(ChannelMetrics, OtherChannelCountsAndSilence) {
    // Six channels: surround weighted by 1.41, the LFE left out.
    Job six;
    std::vector<double> s;
    // Each frame flips sign, so every channel is a square wave whose RMS equals its value.
    for (int f = 0; f < 100; ++f)
        for (double v : {1000.0, 2000.0, 3000.0, 30000.0, 4000.0, 5000.0}) s.push_back(f % 2 ? -v : v);
    six.Destination(s, 6);
    six.job.AnalyseAudioMetricsOrvalis(4);
    // The 5.1 RMS sums the squared levels of channels 1 to 3 plus 1.41 times those of channels 5
    // and 6. Channel 4 (30000) is left out.
    const double rms51 = std::sqrt(1e6 + 4e6 + 9e6 + 1.41 * (16e6 + 25e6));
    const Lines& l = *six.job.dstMetrics;
    // Nine lines: the heading, six channel lines, RMS 5.1 and Leq 5.1, with none of the
    // stereo-only lines.
    ASSERT_EQ(l.size(), 9u);
    // 30000 / 32768 is -0.767 dBFS.
    EXPECT_EQ(l[4], "Ch 4: Peak = 30000.0 (-0.767 dBFS), RMS = 30000.000, Crest = 0.000");
    char expected[64];
    std::snprintf(expected, sizeof expected, "RMS 5.1 = %.3f", rms51);
    EXPECT_EQ(l[7], expected);
    std::snprintf(expected, sizeof expected, "Equivalent Continuous Sound Level (Leq 5.1) = %.3f dB",
                  20 * std::log10(rms51 / 32768));
    EXPECT_EQ(l[8], expected);
    // The first log line after the header is the RMS 5.1 line, so per-channel lines are not logged
    // for six channels.
    EXPECT_EQ(six.host.Lines().at(1), std::string("<Info>  ") + l[7]);
    EXPECT_EQ(six.job.stateTableText(), "Analysing converted Orvalis metrics...");

    Job four;
    // Four channels of a constant 100 at 24 bits give 100 / 8388608 = -98.474 dBFS, and the report
    // holds only the heading and the channel lines.
    four.Destination(std::vector<double>(400, 100.0), 4, 24);
    four.job.AnalyseAudioMetricsOrvalis(4);
    ASSERT_EQ(four.job.dstMetrics->size(), 5u);
    EXPECT_EQ(four.job.dstMetrics->at(4), "Ch 4: Peak = 100.0 (-98.474 dBFS), RMS = 100.000, Crest = 0.000");

    Job silent;
    // All-zero input must not set an error. Its peak prints as -inf dBFS, and the crest value is
    // not checked.
    silent.Source(std::vector<double>(200, 0.0));
    silent.job.AnalyseAudioMetricsOrvalis(1);
    EXPECT_EQ(silent.job.error, 0u);
    EXPECT_EQ(silent.job.srcMetrics->at(1).rfind("Ch 1: Peak = 0.0 (-inf dBFS), RMS = 0.000, Crest = ", 0), 0u);
}

TEST(ChannelMetrics, MidStageReadsTheFirstEnhancementsOutput) {
    Job t;
    t.job.dstChannels_1 = 2;
    t.job.dstSampleBits = 24;
    t.job.dstFrames = 3;
    // Three 24-bit stereo frames in audioBuf_1; 8388607 reads as the full-scale 8388608.0.
    t.job.audioBuf_1 = {8388607, 0, -4194304, 0, 0, 0};
    t.job.AnalyseAudioMetricsOrvalis(2);
    // Eight lines, the same layout as the stereo source report.
    ASSERT_EQ(t.job.midMetrics->size(), 8u);
    EXPECT_EQ(t.job.midMetrics->at(1).rfind("Ch 1: Peak = 8388608.0 (0.000 dBFS)", 0), 0u);
    EXPECT_TRUE(t.host.Logged("<Info> Analysing the mid-enhancement audio Orvalis metrics"));

    Job bad;
    // Stage 3 is ignored, with no error and no logging.
    bad.job.AnalyseAudioMetricsOrvalis(3);
    EXPECT_EQ(bad.job.error, 0u);
    EXPECT_TRUE(bad.host.Lines().empty());
    // With dstMetrics released, stage 4 fails with error_bit::kUnknown even though the buffer is
    // set.
    bad.job.dstMetrics.reset();
    bad.Destination({1, 2}, 2);
    bad.job.AnalyseAudioMetricsOrvalis(4);
    EXPECT_EQ(bad.job.error, error_bit::kUnknown);
    EXPECT_TRUE(bad.host.Logged(
        "<ERROR> Array for destination metrics is not allocated in -[AudioFile AnalyseAudioMetricsOrvalis:]"));
}

// Peak and RMS levels agree with sox's "stats" on the same 16-bit samples.
TEST(ChannelMetrics, LevelsAgreeWithSox) {
    // The process id in the directory name keeps parallel test runs from sharing one file.
    const auto dir = std::filesystem::temp_directory_path() / ("phonarium-levels-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "levels.wav").string();
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0, 4000);
    std::vector<short> pcm;
    std::vector<double> samples;
    // 96000 interleaved samples are one second of stereo at 48 kHz; odd indices are the right
    // channel at 0.3 of the level.
    for (int i = 0; i < 2 * 48000; ++i) {
        const double level = i % 2 ? 0.3 : 1.0;
        // Values are clamped to the 16-bit range so the WAV file and the analysed doubles hold
        // identical values.
        const short v = static_cast<short>(std::clamp(std::round(noise(rng) * level), -32768.0, 32767.0));
        pcm.push_back(v);
        samples.push_back(v);
    }
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    // sf_write_short counts items rather than frames, so the whole interleaved vector is written.
    sf_write_short(f, pcm.data(), static_cast<sf_count_t>(pcm.size()));
    sf_close(f);

    Job t;
    t.Source(samples);
    t.job.AnalyseAudioMetricsOrvalis(1);

    for (int channel = 1; channel <= 2; ++channel) {
        // remix keeps a single channel, and stats writes to stderr, which 2>&1 brings into the
        // pipe.
        const std::string command = "sox " + path + " -n remix " + std::to_string(channel) + " stats 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
        pclose(pipe);
        // Reads the number that follows a label in the sox output, and reports a missing label as
        // a failure.
        const auto value = [&](const std::string& key) {
            const auto at = output.find(key);
            EXPECT_NE(at, std::string::npos) << output;
            return std::stod(output.substr(at + key.size()));
        };
        const double soxPeakdB = value("Pk lev dB");
        const double soxRmsdB = value("RMS lev dB");
        const std::string& line = t.job.srcMetrics->at(channel);
        double peak, peakdB, rms, crest;
        unsigned number;
        // Parses the report line back into its numbers; all five fields must match the expected
        // format.
        ASSERT_EQ(std::sscanf(line.c_str(), "Ch %u: Peak = %lf (%lf dBFS), RMS = %lf, Crest = %lf", &number, &peak, &peakdB,
                              &rms, &crest),
                  5)
            << line;
        EXPECT_NEAR(peakdB, soxPeakdB, 0.01) << line;
        // The RMS is converted to dB against 32768 so it is compared on sox's scale, within 0.01
        // dB.
        EXPECT_NEAR(20 * std::log10(rms / 32768), soxRmsdB, 0.01) << line;
    }
    // This is reached only when no ASSERT above failed, so a failed run can leave the directory
    // behind.
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace phonarium
