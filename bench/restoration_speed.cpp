// Pop-click, hum removal and Vorlan ONE: speed as a multiple of real time, and click repair
// against a clean reference.
//
//   restoration_speed speed [minutes]          (default 10; 96 kHz stereo at 24-bit levels)
//   restoration_speed clicks DIR [seconds]     (default 60; 44.1 kHz)
//   restoration_speed ser CLEAN.f64 OTHER.f64  (signal-to-error ratio of two raw f64le files)
//
// "speed" runs each step as a job method on generated music-like material with a click train,
// the figure being audio duration divided by processing time (higher is faster). "clicks"
// writes DIR/clean.wav and DIR/clicked.wav (24-bit), the clean reference as DIR/clean.f64
// (normalised doubles), repairs the clicked material with pop-click removal and prints the
// signal-to-error ratio against the clean reference before and after, and the time taken;
// bench/restoration_speed.sh runs another click remover on clicked.wav and scores it with "ser".
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/job/AudioFile.h"
#include "engine/job/Catalogue.h"
#include "tests/engine/dsp/restoration/ClickMaterial.h"

using namespace phonarium;

namespace {

class QuietHost : public EngineHost {
public:
    void Log(const std::string&) override {}
    std::string StoredSetting(const std::string&) override { return {}; }
};

constexpr double kFullScale = 8388608.0;  // 24-bit

// Music at about −12 dBFS with a click train, rounded to 24-bit values.
std::vector<double> Material(uint64_t frames, double rate, bool clicks, std::vector<double>* clean = nullptr,
                             size_t* clickCount = nullptr) {
    auto x = test::MusicLike(frames, rate, 21, 1.2e6);
    for (auto& v : x) v = std::nearbyint(v);
    if (clean) *clean = x;
    if (clicks) {
        const auto at = test::AddClicks(x, static_cast<uint64_t>(rate * 0.05), 22, 3.0e6);
        if (clickCount) *clickCount = at.size();
    }
    for (auto& v : x) v = std::nearbyint(std::fmax(-kFullScale, std::fmin(kFullScale - 1, v)));
    return x;
}

void PrepareJob(AudioFile& job, FilterType type, double rate, uint64_t frames) {
    job.filterType_1 = type;
    job.srcChannels = job.dstChannels_1 = job.dstChannels_2 = 2;
    job.dstFrameRate = rate;
    job.dstFrames = static_cast<uint32_t>(frames);
    job.dstSampleBits = 24;
    job.ccc = 6.0;  // stereo material: both pop-click passes run
    job.error = 0;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// CPU time of this thread: the cost on one core, whatever else the machine is running.
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

int Speed(double minutes) {
    const double rate = 96000;
    const auto frames = static_cast<uint64_t>(minutes * 60 * rate);
    const double duration = static_cast<double>(frames) / rate;
    std::printf("Restoration steps on %.1f minutes of 96 kHz stereo at 24-bit levels (%llu frames), one core\n", minutes,
                static_cast<unsigned long long>(frames));
    const auto source = Material(frames, rate, true);
    QuietHost host;
    AudioFile job("/bench/side-a.wav", false, false, &host);

    struct Step {
        const char* name;
        FilterType type;
        void (*run)(AudioFile&);
    };
    const Step steps[] = {
        {"Pop-click removal (chain, mode 2)", filter::kPhonoA1,
         [](AudioFile& j) { j.PopClick_Crackle(j.audioBuf_0, true, false); }},
        {"Crackle removal (chain, mode 3)", filter::kPhonoA1,
         [](AudioFile& j) { j.PopClick_Crackle(j.audioBuf_0, false, true); }},
        {"Hum Removal", filter::kHumRemoval, [](AudioFile& j) { j.HumRemoval(1); }},
        {"Hum Removal Bass Compensation", filter::kHumRemovalBass, [](AudioFile& j) { j.HumRemoval(1); }},
        {"Hum removal in the chain (code 101)", filter::kPhonoA1, [](AudioFile& j) { j.HumRemoval(101); }},
        {"Vorlan ONE", filter::kVorlanOne, [](AudioFile& j) { j.VorlanOneFilter(1); }},
        {"Vorlan ONE in the chain (code 101)", filter::kPhonoA1, [](AudioFile& j) { j.VorlanOneFilter(101); }},
    };
    for (const Step& step : steps) {
        PrepareJob(job, step.type, rate, frames);
        job.audioBuf_0 = source;
        job.audioBuf_1 = source;  // the destination (and the chain output hum removal filters in place)
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = CpuSeconds();
        step.run(job);
        const double cpu = CpuSeconds() - cpuStart, wall = Seconds(start);
        std::printf("  %-38s cpu %7.2f s %7.1fx real time   (wall %7.2f s %7.1fx)%s\n", step.name, cpu,
                    duration / cpu, wall, duration / wall, job.error != 0 ? "  FAILED" : "");
        AudioFile::Free(job.audioBuf_0);
        AudioFile::Free(job.audioBuf_1);
    }
    return 0;
}

void WriteWav24(const std::string& path, const std::vector<double>& x, uint32_t rate) {
    const uint32_t dataBytes = static_cast<uint32_t>(x.size() * 3);
    std::vector<unsigned char> out(44 + dataBytes);
    auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(v >> (8 * i)); };
    auto put16 = [&](size_t at, uint16_t v) { out[at] = v & 0xff; out[at + 1] = v >> 8; };
    std::memcpy(out.data(), "RIFF", 4);
    put32(4, 36 + dataBytes);
    std::memcpy(out.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 2);
    put32(24, rate);
    put32(28, rate * 6);
    put16(32, 6);
    put16(34, 24);
    std::memcpy(out.data() + 36, "data", 4);
    put32(40, dataBytes);
    for (size_t i = 0; i < x.size(); ++i) {
        const int32_t v = static_cast<int32_t>(x[i]);
        for (int b = 0; b < 3; ++b) out[44 + 3 * i + b] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * b));
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

void WriteF64(const std::string& path, const std::vector<double>& x) {
    std::vector<double> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = x[i] / kFullScale;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(y.data()), static_cast<std::streamsize>(y.size() * 8));
}

std::vector<double> ReadF64(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const auto bytes = static_cast<size_t>(in.tellg());
    std::vector<double> x(bytes / 8);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(x.size() * 8));
    return x;
}

int Clicks(const std::string& dir, double seconds) {
    const double rate = 44100;
    const auto frames = static_cast<uint64_t>(seconds * rate);
    std::vector<double> clean;
    size_t clickCount = 0;
    const auto clicked = Material(frames, rate, true, &clean, &clickCount);
    WriteWav24(dir + "/clean.wav", clean, 44100);
    WriteWav24(dir + "/clicked.wav", clicked, 44100);
    WriteF64(dir + "/clean.f64", clean);

    QuietHost host;
    AudioFile job("/bench/clicked.wav", false, false, &host);
    PrepareJob(job, filter::kPhonoA1, rate, frames);
    job.audioBuf_0 = clicked;
    const double cpuStart = CpuSeconds();
    job.PopClick_Crackle(job.audioBuf_0, true, false);
    const double secs = CpuSeconds() - cpuStart;
    WriteF64(dir + "/ours.f64", job.audioBuf_0);
    std::printf("Click repair on %.0f s of 44.1 kHz music-like material at about -12 dBFS, %zu clicks of 1 to 8 "
                "frames (one every 50 ms on average)\n",
                seconds, clickCount);
    std::printf("  SER before repair:                 %6.2f dB\n", test::SignalToError(clean, clicked));
    std::printf("  phonarium pop-click removal:       %6.2f dB   %.3f s cpu (in process)\n",
                test::SignalToError(clean, job.audioBuf_0), secs);
    return job.error == 0 ? 0 : 1;
}

int Ser(const std::string& cleanPath, const std::string& otherPath) {
    const auto clean = ReadF64(cleanPath), other = ReadF64(otherPath);
    if (clean.empty() || other.size() < clean.size()) {
        std::fprintf(stderr, "ser: %s is shorter than %s\n", otherPath.c_str(), cleanPath.c_str());
        return 1;
    }
    std::printf("%.2f\n", test::SignalToError(clean, other));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "speed";
    if (mode == "speed") return Speed(argc > 2 ? std::atof(argv[2]) : 10.0);
    if (mode == "clicks" && argc > 2) return Clicks(argv[2], argc > 3 ? std::atof(argv[3]) : 60.0);
    if (mode == "ser" && argc > 3) return Ser(argv[2], argv[3]);
    std::fprintf(stderr, "usage: restoration_speed speed [minutes] | clicks DIR [seconds] | ser CLEAN.f64 OTHER.f64\n");
    return 2;
}
