// Speed of wow correction and of the wind-up speed change on a long 96 kHz stereo track, as a
// multiple of real time.
//
//   wow_speed [minutes]        (default 10)
//
// The source is a 24-bit-scaled record whose tonearm sways once per revolution at 33⅓ rpm
// (a 1 kHz tone, and 9 kHz treble whose balance follows the sway), so the wow step runs all
// three stages: detection, locking and correction. Each treatment runs as the job's method,
// as a conversion runs it; the source is refreshed outside the timed region. The figure is
// audio duration divided by processing time (higher is faster).
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "engine/job/AudioFile.h"

using namespace phonarium;

namespace {

class QuietHost : public EngineHost {
public:
    void Log(const std::string& line) override {
        if (line.rfind("<Info>  Extra", 0) == 0 || line.rfind("<WARNING>", 0) == 0 || line.rfind("<ERROR>", 0) == 0)
            std::printf("  %s\n", line.c_str());
    }
    std::string StoredSetting(const std::string&) override { return {}; }
};

std::vector<double> SwayingRecord(uint64_t frames, double rate) {
    std::vector<double> x(2 * frames);
    const double seconds = static_cast<double>(frames) / rate;
    double tau = 0;
    for (uint64_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / rate;
        const double m = std::sin(2 * std::numbers::pi * t / 1.8);
        const double diameter = 300 - 180 * t / seconds;
        const double a = 1.5e6 * std::sin(2 * std::numbers::pi * 1000 * tau);
        const double b = 0.75e6 * std::sin(2 * std::numbers::pi * 9000 * tau);
        x[2 * f] = a + b * (1 + 0.5 * m);
        x[2 * f + 1] = a + b * (1 - 0.5 * m);
        tau += (1 - m / diameter) / rate;
    }
    return x;
}

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Wall-clock and processor time of one run (on a shared machine the two differ; the processor
// time is what the treatment costs on one core).
struct Timing {
    double wall, cpu;
};
template <typename F>
Timing Time(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = CpuSeconds();
    f();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), CpuSeconds() - cpu};
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const double rate = 96000;
    const auto frames = static_cast<uint32_t>(minutes * 60 * rate);
    const double duration = minutes * 60;
    std::printf("Wow correction and wind-up speed change on %.1f minutes of 96 kHz stereo (%u frames)\n", minutes,
                frames);
    const std::vector<double> source = SwayingRecord(frames, rate);

    QuietHost host;
    AudioFile job("/bench/side.wav", false, false, &host);
    job.filterType_1 = filter::kPhonoA1;
    job.srcChannels = 2;
    job.dstChannels_1 = 2;
    job.dstFrameRate = rate;
    job.useWowCorrection = true;
    job.rotationalSpeedWow = 1;
    job.tonearmSwayWow = 1;
    job.startDiameterWow = 300;
    job.stopDiameterWow = 120;

    SampleBuffer buffer = source;
    job.dstFrames = frames;
    const Timing wow = Time([&] { job.WowCorrection(buffer); });
    std::printf("%-34s %6.2f s wall %6.2f s cpu  %6.1fx real time (cpu)%s\n", "Wow detection, locking, correction",
                wow.wall, wow.cpu, duration / wow.cpu, job.error != 0 || job.warning != 0 ? "  (did not complete)" : "");

    const char* labels[] = {"Wind-up 33.3 to 78 RPM", "Wind-up 33.3 to 68 RPM", "Wind-up 33.3 to 89 RPM",
                            "Wind-up 25 to 33.3 RPM"};
    for (int speed = 3; speed <= 6; ++speed) {
        job.audioBuf_0 = source;
        job.dstFrames = frames;
        job.captureSpeed = speed;
        job.error = 0;
        const Timing t = Time([&] { job.WindUpSpeedChange(); });
        std::printf("%-34s %6.2f s wall %6.2f s cpu  %6.1fx real time (cpu)  (%u frames)\n", labels[speed - 3], t.wall,
                    t.cpu, duration / t.cpu, job.dstFrames);
    }
    return 0;
}
