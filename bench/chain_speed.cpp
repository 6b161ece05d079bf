// Speed of each step of the phonograph restoration chain on a long 96 kHz 24-bit stereo buffer,
// as a multiple of real time (audio duration divided by processing time; higher is faster). The
// figure is taken from the thread's CPU time, so that other work on a shared machine does not
// lower it; the wall-clock time is shown beside it.
//
//   chain_speed [minutes]        (default 10)
//
// Each step runs as a method of one job, exactly as PhonographEQ calls it, on one thread. The
// source is refilled before every step, outside the timed region, with music-like material:
// noise shaped towards low frequencies at about -20 dBFS, every fourth second faded to below
// -65 dBFS so that gain ranging and disc echo removal have quiet passages to treat. A step that
// is not available (its family not built yet) is shown as failed.
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/job/AudioFile.h"
#include "engine/job/Catalogue.h"

using namespace phonarium;

namespace {

class QuietHost : public EngineHost {
public:
    void Log(const std::string&) override {}
    std::string StoredSetting(const std::string&) override { return {}; }
};

void FillSource(SampleBuffer& v, double rate) {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    double low[2] = {0, 0};
    const uint64_t frames = v.size() / 2;
    const uint64_t second = static_cast<uint64_t>(rate);
    for (uint64_t n = 0; n < frames; ++n) {
        const double level = (n / second) % 4 == 3 ? 1e-5 : 1.0;
        for (int c = 0; c < 2; ++c) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const double white = static_cast<double>(static_cast<int64_t>(state) >> 11) / 4503599627370496.0;  // ±1
            low[c] = 0.97 * low[c] + 0.03 * white;
            v[2 * n + c] = level * 838860.8 * (0.5 * white + 4.0 * low[c]);
        }
    }
}

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const double rate = 96000;
    const auto frames = static_cast<uint32_t>(minutes * 60 * rate);
    std::printf("Restoration chain steps on %.1f minutes of 96 kHz 24-bit stereo (%u frames), one thread\n", minutes,
                frames);

    QuietHost host;
    AudioFile job("/bench/side-a.wav", false, false, &host);
    job.filterType_1 = filter::kPhonoA1;
    job.srcChannels = 2;
    job.dstChannels_1 = 2;
    job.dstFrames = frames;
    job.dstFrameRate = rate;
    job.dstSampleBits = 24;
    job.dstFileType = file_type::kWAV;
    job.rmsRatio = 1.12;
    job.lpDistortionStylusRadius = 10;
    job.audioBuf_0.resize(size_t{frames} * 2);
    job.audioBuf_1.resize(size_t{frames} * 2);
    SampleBuffer scratch(size_t{frames} * 2, 0.0);
    SampleBuffer& source = job.audioBuf_0;

    struct Step {
        const char* name;
        std::function<void()> run;
    };
    const Step steps[] = {
        {"Gain Ranging", [&] { job.GainRanging(source); }},
        {"Cartridge Channel Balance", [&] { job.CartridgeChannelBalance(source, job.rmsRatio); }},
        {"Disc Echo Removal", [&] { job.DiscEchoRemoval(source); }},
        {"Wow Correction", [&] { job.WowCorrection(source); }},
        {"RARED-EV Response Correction", [&] { job.RaredEvResponseCorrection(source); }},
        {"Pop-Click Removal", [&] { job.PopClick_Crackle(source, true, false); }},
        {"Crackle Removal", [&] { job.PopClick_Crackle(source, false, true); }},
        {"LP Distortion Cancellation", [&] { job.LpDistortionCancellation(source); }},
        {"Needle-Scratch Removal", [&] { job.NeedleScratchRemoval(source, scratch); }},
        {"Gradient Needle-Scratch + Exciter", [&] { job.GradientNeedleScratchRemoval(source, scratch); }},
        {"Vorlan ONE", [&] { job.VorlanOneFilter(101); }},
        {"Equalisation (A1, rumble)", [&] { job.EqualisationStage(1, true, scratch); }},
        {"Hum Removal", [&] { job.HumRemoval(101); }},
    };
    for (const Step& step : steps) {
        FillSource(source, rate);
        job.error = 0;
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ThreadSeconds();
        step.run();
        const double cpu = ThreadSeconds() - cpuStart;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (job.error != 0) {
            std::printf("%-36s  not available\n", step.name);
        } else {
            std::printf("%-36s %8.1fx real time  (CPU %.2f s, wall %.2f s)\n", step.name, minutes * 60 / cpu, cpu,
                        wall);
        }
        std::fflush(stdout);
    }
    return 0;
}
