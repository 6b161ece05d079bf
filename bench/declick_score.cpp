// Click repair on real music: adds clicks of realistic shapes and sizes (or dense crackle) to a
// clean two-channel recording, repairs it with one of our pop-click modes, and scores any
// repaired file against the clean one. Files are raw interleaved doubles (f64le, full scale 1.0),
// as ffmpeg reads and writes them with -f f64le, so every contender gets the same bytes.
//
//   declick_score add CLEAN.f64 RATE PER_MINUTE SEED clicks|crackle OUT.f64 LIST.txt
//   declick_score repair IN.f64 RATE MODE OUT.f64        MODE: 2 3 4 5 (the PhonographPopClick values)
//   declick_score score CLEAN.f64 CLICKED.f64 LIST.txt RATE REPAIRED.f64
//       prints: SER(dB) share-of-clicks-cut-by-20-dB(%) median-cut(dB)
//   declick_score changed CLEAN.f64 REPAIRED.f64
//       prints: samples changed, SER(dB) of the repair against its input
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "engine/job/AudioFile.h"
#include "engine/job/Catalogue.h"

using namespace phonarium;

namespace {

// Integer units of 24-bit samples, as the chain works on a 24-bit conversion.
constexpr double kFullScale = 8388608.0;

std::vector<double> ReadF64(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const auto bytes = static_cast<size_t>(in.tellg());
    std::vector<double> x(bytes / 8);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(x.size() * 8));
    x.resize(x.size() / 2 * 2);
    return x;
}

void WriteF64(const std::string& path, const std::vector<double>& x) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(x.data()),
                                                static_cast<std::streamsize>(x.size() * 8));
}

struct Click {
    uint64_t at, length;
};

// RMS of both channels over the 50 ms around frame n.
double LocalRms(const std::vector<double>& x, uint64_t n, double rate) {
    const uint64_t frames = x.size() / 2, half = static_cast<uint64_t>(rate * 0.025);
    const uint64_t a = n > half ? n - half : 0, b = std::min(frames, n + half);
    double s = 0;
    for (uint64_t i = 2 * a; i < 2 * b; ++i) s += x[i] * x[i];
    return std::sqrt(s / std::max<double>(1, 2.0 * (b - a)));
}

// Clicks as a disc gives them, at random times (a Poisson process of `perMinute`):
//   shapes: a single-sample spike (20 %), a pulse of 0.05 to 0.7 ms with a sharp front, held or
//   decaying (35 %), a damped ring at 2 to 10 kHz of 0.2 to 1.5 ms (35 %), a scratch of 1.5 to
//   3 ms (10 %);
//   walls: left only, right only (30 % each), both in phase at unequal levels (25 %), antiphase
//   (15 %);
//   size: peak 6 to 30 dB above the music's RMS around it (log-uniform).
// Crackle: about 25 times as many, each 1 to 5 samples at 44.1 kHz (the same duration at other
// rates), 0 to 18 dB above the local RMS, on one wall or both.
std::vector<Click> AddClicks(std::vector<double>& x, double rate, double perMinute, unsigned seed, bool crackle) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const uint64_t frames = x.size() / 2;
    const double meanGap = rate * 60.0 / perMinute;
    const double ms = rate / 1000.0;
    std::vector<Click> clicks;
    const std::vector<double> clean = x;
    uint64_t n = static_cast<uint64_t>(-std::log(1 - u(gen)) * meanGap);
    std::vector<double> shape;
    while (n + 0.01 * rate < frames) {
        shape.clear();
        double gainL = 1, gainR = 1, lowDb = 6, highDb = 30;
        const double wall = u(gen);
        if (crackle) {
            lowDb = 0;
            highDb = 18;
            const uint64_t len = 1 + static_cast<uint64_t>(u(gen) * 5 * rate / 44100.0);
            const double sign = u(gen) < 0.5 ? -1 : 1;
            for (uint64_t k = 0; k < len; ++k) shape.push_back(sign * std::pow(-0.5, k) * (k == 0 ? 1.0 : u(gen)));
            if (wall < 0.4) gainR = 0;
            else if (wall < 0.8) gainL = 0;
            else gainR = 0.3 + 0.7 * u(gen);
        } else {
            const double kind = u(gen), sign = u(gen) < 0.5 ? -1 : 1;
            if (kind < 0.2) {
                shape.push_back(sign);
            } else if (kind < 0.55) {
                // A pulse with a sharp front (the stylus meets the damage at once): rising within
                // 0.05 ms and then held and rounded off, or decaying.
                const uint64_t len = std::max<uint64_t>(2, static_cast<uint64_t>((0.05 + 0.65 * u(gen)) * ms));
                const double rise = std::max(1.0, 0.05 * ms * u(gen));
                const bool held = u(gen) < 0.5;
                for (uint64_t k = 0; k < len; ++k) {
                    const double t = (k + 0.5) / len, front = std::min(1.0, (k + 1) / rise);
                    shape.push_back(sign * front * (held ? std::sqrt(std::sin(std::numbers::pi * (0.5 + 0.5 * t))) : std::exp(-3 * t)));
                }
            } else if (kind < 0.9) {
                const uint64_t len = std::max<uint64_t>(3, static_cast<uint64_t>((0.2 + 1.3 * u(gen)) * ms));
                const double f = (2000 + 8000 * u(gen)) / rate, tau = len / 4.0;
                for (uint64_t k = 0; k < len; ++k)
                    shape.push_back(sign * std::exp(-(k / tau)) * std::cos(2 * std::numbers::pi * f * k));
            } else {
                // A scratch: a ragged burst (noise smoothed to below about 8 kHz) with a sharp
                // front and a fading end.
                const uint64_t len = static_cast<uint64_t>((1.5 + 1.5 * u(gen)) * ms);
                const double smooth = std::exp(-2 * std::numbers::pi * 8000 / rate);
                double v = 0;
                for (uint64_t k = 0; k < len; ++k) {
                    const double t = (k + 0.5) / len;
                    v = smooth * v + (1 - smooth) * (2 * u(gen) - 1);
                    shape.push_back(sign * (0.5 + v * 3) * (1 - t * t));
                }
            }
            if (wall < 0.3) gainR = 0;
            else if (wall < 0.6) gainL = 0;
            else if (wall < 0.85) (u(gen) < 0.5 ? gainL : gainR) = 0.4 + 0.6 * u(gen);
            else gainR = -(0.6 + 0.4 * u(gen));
        }
        double peak = 0;
        for (double v : shape) peak = std::max(peak, std::fabs(v));
        const double db = lowDb + (highDb - lowDb) * u(gen);
        // A transfer clips what goes beyond full scale: no click peaks above −3 dBFS.
        const double level =
            std::min(std::max(LocalRms(clean, n, rate), 1e-4) * std::pow(10.0, db / 20), 0.7071) / peak;
        for (uint64_t k = 0; k < shape.size() && n + k < frames; ++k) {
            x[2 * (n + k)] += gainL * level * shape[k];
            x[2 * (n + k) + 1] += gainR * level * shape[k];
        }
        clicks.push_back({n, shape.size()});
        n += 1 + static_cast<uint64_t>(-std::log(1 - u(gen)) * meanGap);
    }
    return clicks;
}

int Add(int argc, char** argv) {
    if (argc < 9) return 2;
    std::vector<double> x = ReadF64(argv[2]);
    if (x.empty()) return 1;
    const auto clicks = AddClicks(x, std::atof(argv[3]), std::atof(argv[4]), static_cast<unsigned>(std::atoi(argv[5])),
                                  std::string(argv[6]) == "crackle");
    WriteF64(argv[7], x);
    std::ofstream list(argv[8]);
    for (const Click& c : clicks) list << c.at << ' ' << c.length << '\n';
    return 0;
}

class QuietHost : public EngineHost {
public:
    void Log(const std::string&) override {}
    std::string StoredSetting(const std::string&) override { return {}; }
};

int Repair(int argc, char** argv) {
    if (argc < 6) return 2;
    std::vector<double> x = ReadF64(argv[2]);
    const double rate = std::atof(argv[3]);
    const int mode = std::atoi(argv[4]);
    QuietHost host;
    AudioFile job("/bench/clicked.wav", false, false, &host);
    job.filterType_1 = filter::kPhonoA1;
    job.srcChannels = job.dstChannels_1 = job.dstChannels_2 = 2;
    job.dstFrameRate = rate;
    job.dstFrames = static_cast<uint32_t>(x.size() / 2);
    job.dstSampleBits = 24;
    job.ccc = 4.5;  // a stereo record: both passes of the level-ratio modes run
    job.audioBuf_0.assign(x.size(), 0.0);
    for (size_t i = 0; i < x.size(); ++i) job.audioBuf_0[i] = x[i] * kFullScale;
    if (mode == 4 || mode == 5)
        job.PopClick_Interpolate(job.audioBuf_0, mode == 5);
    else
        job.PopClick_Crackle(job.audioBuf_0, mode == 2, mode == 3);
    for (size_t i = 0; i < x.size(); ++i) x[i] = job.audioBuf_0[i] / kFullScale;
    WriteF64(argv[5], x);
    return job.error == 0 ? 0 : 1;
}

double Ser(const std::vector<double>& clean, const std::vector<double>& y) {
    double s = 0, e = 0;
    for (size_t i = 0; i < clean.size(); ++i) {
        s += clean[i] * clean[i];
        e += (y[i] - clean[i]) * (y[i] - clean[i]);
    }
    return e == 0 ? INFINITY : 10 * std::log10(s / e);
}

int Score(int argc, char** argv) {
    if (argc < 7) return 2;
    const auto clean = ReadF64(argv[2]), clicked = ReadF64(argv[3]), repaired = ReadF64(argv[6]);
    const double rate = std::atof(argv[5]);
    if (clean.empty() || clicked.size() < clean.size() || repaired.size() < clean.size()) {
        std::fprintf(stderr, "score: files differ in length\n");
        return 1;
    }
    std::vector<Click> clicks;
    std::ifstream list(argv[4]);
    for (Click c; list >> c.at >> c.length;) clicks.push_back(c);
    // Error energy in the click and 2 ms either side, before and after the repair.
    const uint64_t frames = clean.size() / 2, around = static_cast<uint64_t>(rate * 0.002);
    std::vector<double> cuts;
    int good = 0;
    for (const Click& c : clicks) {
        const uint64_t a = c.at > around ? c.at - around : 0, b = std::min(frames, c.at + c.length + around);
        double before = 0, after = 0;
        for (uint64_t i = 2 * a; i < 2 * b; ++i) {
            before += (clicked[i] - clean[i]) * (clicked[i] - clean[i]);
            after += (repaired[i] - clean[i]) * (repaired[i] - clean[i]);
        }
        const double cut = after == 0 ? 300.0 : 10 * std::log10(before / after);
        cuts.push_back(cut);
        good += cut >= 20.0;
        if (std::getenv("DECLICK_DETAIL") && cut < 20.0)
            std::fprintf(stderr, "%10llu %4llu cut %6.1f dB, error before %6.1f after %6.1f dB\n",
                         static_cast<unsigned long long>(c.at), static_cast<unsigned long long>(c.length), cut,
                         10 * std::log10(before), 10 * std::log10(after));
    }
    std::sort(cuts.begin(), cuts.end());
    std::printf("%.2f %.1f %.1f\n", Ser(clean, repaired), clicks.empty() ? 100.0 : 100.0 * good / clicks.size(),
                cuts.empty() ? 0.0 : cuts[cuts.size() / 2]);
    return 0;
}

int Changed(int argc, char** argv) {
    if (argc < 4) return 2;
    const auto clean = ReadF64(argv[2]), other = ReadF64(argv[3]);
    if (clean.empty() || other.size() < clean.size()) return 1;
    uint64_t changed = 0;
    for (size_t i = 0; i < clean.size(); ++i) {
        if (std::getenv("DECLICK_DETAIL") && clean[i] != other[i] && (i < 2 || clean[i - 2] == other[i - 2]))
            std::fprintf(stderr, "change at frame %zu channel %zu: %.6f -> %.6f\n", i / 2, i % 2, clean[i], other[i]);
        changed += clean[i] != other[i];
    }
    std::printf("%llu %.2f\n", static_cast<unsigned long long>(changed), Ser(clean, other));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    int rc = 2;
    if (mode == "add") rc = Add(argc, argv);
    if (mode == "repair") rc = Repair(argc, argv);
    if (mode == "score") rc = Score(argc, argv);
    if (mode == "changed") rc = Changed(argc, argv);
    if (rc == 2)
        std::fprintf(stderr,
                     "usage: declick_score add CLEAN.f64 RATE PER_MINUTE SEED clicks|crackle OUT.f64 LIST.txt\n"
                     "       declick_score repair IN.f64 RATE MODE OUT.f64\n"
                     "       declick_score score CLEAN.f64 CLICKED.f64 LIST.txt RATE REPAIRED.f64\n"
                     "       declick_score changed CLEAN.f64 OTHER.f64\n");
    return rc;
}
