// Speed of the noise-reduction, vinyl-model, unlimiting and Cinema rows on a long 96 kHz
// 24-bit stereo buffer, as a multiple of real time.
//
//   dynamics_speed [minutes]        (default 10)
//
// Each row runs as Enhancement 1 of a job through the enhancement dispatcher, exactly as a
// conversion would run it, on the same noise source at 24-bit scale; the figure is audio
// duration divided by processing time (higher is faster), on the wall clock and on the
// thread's own CPU clock (the fair figure on a shared machine). Run it on one core.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/job/AudioFile.h"

using namespace phonarium;

namespace {

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

class QuietHost : public EngineHost {
public:
    void Log(const std::string&) override {}
    std::string StoredSetting(const std::string&) override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const double rate = 96000;
    const auto frames = static_cast<uint32_t>(minutes * 60 * rate);
    std::printf("Dynamics rows on %.1f minutes of 96 kHz 24-bit stereo (%u frames)\n", minutes, frames);

    // Music-like levels: a loud low band and a quieter high band, so the limiters act.
    std::vector<double> source(size_t{frames} * 2);
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> noise(-1e5, 1e5);
    for (uint32_t n = 0; n < frames; ++n) {
        const double low = 3e6 * std::sin(2 * 3.141592653589793 * 110.0 * n / rate);
        source[2 * n] = low + noise(gen);
        source[2 * n + 1] = 0.7 * low + noise(gen);
    }

    const FilterType rows[] = {filter::kCassetteNR, filter::kZoz22,    filter::kRazezi,
                               filter::kUnlimiting, filter::kCinema51, filter::kCinema40};
    QuietHost host;
    AudioFile job("/bench/source.wav", false, false, &host);
    for (FilterType type : rows) {
        const uint32_t channels = IsSixChannel(type) ? 6 : 2;
        job.filterType_1 = type;
        job.srcChannels = 2;
        job.dstChannels_1 = channels;
        job.dstFrames = frames;
        job.dstFrameRate = rate;
        job.srcSampleBits = job.dstSampleBits = 24;
        job.dstFileType = file_type::kWAV;
        job.ccc = 4.5;
        job.error = 0;
        job.audioBuf_0 = source;
        job.audioBuf_1.assign(size_t{frames} * channels, 0.0);

        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ThreadSeconds();
        job.StereoEnhancement(1);
        const double cpu = ThreadSeconds() - cpuStart;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-28s %8.1fx real time wall (%.2f s), %8.1fx on CPU time (%.2f s)%s\n", FilterName(type).c_str(),
                    minutes * 60 / seconds, seconds, minutes * 60 / cpu, cpu, job.error ? "  FAILED" : "");
        AudioFile::Free(job.audioBuf_1);
    }
    return 0;
}
