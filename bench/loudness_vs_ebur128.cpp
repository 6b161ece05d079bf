// Times the R128 measurement of a stereo WAV file (integrated loudness, loudness range and
// true peak) by our kernel, by the job method and by libebur128, on the same samples.
//
//   loudness_vs_ebur128 file.wav
//
// The file is read once with libsndfile (not timed). Prints one line per measurer with its
// results and wall time, then the time ratios.
#include <ebur128.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/job/AudioFile.h"
#include "engine/metrics/loudness/R128Meter.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s file.wav\n", argv[0]);
        return 2;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
    if (!file) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    const unsigned channels = static_cast<unsigned>(info.channels);
    const uint64_t frames = static_cast<uint64_t>(info.frames);
    const double rate = info.samplerate;
    const unsigned bits = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 ? 16 : 24;
    std::vector<int> raw(frames * channels);
    sf_readf_int(file, raw.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
    // Integer units of the file's depth, as the engine keeps them.
    std::vector<double> samples(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) samples[i] = static_cast<double>(raw[i] >> (32 - bits));
    std::vector<int>().swap(raw);
    const double fullScale = std::ldexp(1.0, static_cast<int>(bits) - 1);
    std::printf("%s: %llu frames, %u channels, %.0f Hz, %u bits (%.1f s)\n", argv[1],
                static_cast<unsigned long long>(frames), channels, rate, bits, static_cast<double>(frames) / rate);

    // Our kernel.
    auto start = std::chrono::steady_clock::now();
    const auto m = phonarium::loudness::MeasureR128(samples.data(), frames, channels, rate, fullScale);
    const double kernelTime = Seconds(start);
    std::printf("phonarium kernel : I %8.3f LUFS  LRA %6.3f LU  TP %7.3f dBTP  %7.3f s\n", m.gating.integrated,
                m.range.range, m.truePeak, kernelTime);

    // The job method (progress and report included).
    phonarium::AudioFile job("bench.wav", true, false);
    job.calculateSrcR128 = true;
    job.srcChannels = channels;
    job.srcFrames = static_cast<uint32_t>(frames);
    job.srcFrameRate = rate;
    job.srcSampleBits = bits;
    job.srcMetrics.emplace();
    job.audioIn = samples;
    start = std::chrono::steady_clock::now();
    job.AnalyseAudioMetricsR128(1);
    const double jobTime = Seconds(start);
    std::printf("phonarium job    : I %8.3f LUFS  LRA %6.3f LU  TP %7.3f dBTP  %7.3f s\n", job.srcLoudnessValue,
                job.srcLoudnessRange, job.srcMaxTruePeakLevel, jobTime);

    // libebur128 on the same (normalised) samples.
    std::vector<double> normalised(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) normalised[i] = samples[i] / fullScale;
    start = std::chrono::steady_clock::now();
    ebur128_state* st = ebur128_init(channels, static_cast<unsigned long>(rate),
                                     EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_double(st, normalised.data(), frames);
    double integrated = 0, range = 0, peak = 0;
    ebur128_loudness_global(st, &integrated);
    ebur128_loudness_range(st, &range);
    for (unsigned c = 0; c < channels; ++c) {
        double p = 0;
        ebur128_true_peak(st, c, &p);
        peak = std::max(peak, p);
    }
    ebur128_destroy(&st);
    const double referenceTime = Seconds(start);
    std::printf("libebur128       : I %8.3f LUFS  LRA %6.3f LU  TP %7.3f dBTP  %7.3f s\n", integrated, range,
                20 * std::log10(peak), referenceTime);
    std::printf("ratio kernel / libebur128 = %.2f, job / libebur128 = %.2f\n", kernelTime / referenceTime,
                jobTime / referenceTime);
    return 0;
}
