// Wow correction from the music's pitch on real music, against the clean recording.
//
//   wow_pitch_quality RATE SECONDS FILE.f64...
//
// Each FILE holds two-channel 64-bit float samples (little-endian, full scale ±1) at RATE, as
// `ffmpeg -i music.ogg -f f64le -ac 2 -ar RATE FILE` writes them (bench/wow_pitch_quality.sh
// makes them). The first SECONDS of each (after the first 5 s) are the clean reference, with a
// steady 7040 Hz tone at −30 dBFS mixed in. Every case plays it with a known speed wobble:
// a once-per-revolution sinusoid of 0.1 … 0.3 % at 33⅓, 45 or 78 rpm, alone or with flutter
// at 4 … 8 Hz, resampled by a 64-tap windowed sinc of this program's own (not the engine's).
//
// The warped recording is then corrected by the restoration chain's wow step twice: with the
// speed measured from the pitch (WowDetection 2; flutter on for the flutter cases) and with
// the existing balance-swing detection (WowDetection 1, geometry at its defaults). Printed per
// case, in percent of speed (rms):
//   xcorr   the speed deviation of the output against the clean reference, from the lag of
//           the short-time cross-correlation (100 ms windows every 25 ms; the lag's slope over
//           ±100 ms), 2 … SECONDS−2 s
//   tone    the frequency deviation of the steady tone (50 ms windows)
//   bands   the largest change (dB) of any third-octave band level from 100 Hz to 16 kHz
//           between the corrected output and the warped input
// and then the same for the clean recording itself (what the correction does to steady
// material), and the speed of the pitch mode on the first file at RATE (× real time, one core).
#include <algorithm>
#include <ctime>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "engine/job/AudioFile.h"

using namespace phonarium;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kFullScale = 8388608.0;
constexpr double kTone = 7040.0;

class QuietHost : public EngineHost {
public:
    void Log(const std::string& line) override {
        if (line.rfind("<ERROR>", 0) == 0) std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::string StoredSetting(const std::string&) override { return {}; }
};

std::vector<double> ReadF64(const std::string& path, double rate, double skip, double seconds) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const auto bytes = static_cast<uint64_t>(in.tellg());
    const auto first = static_cast<uint64_t>(skip * rate), frames = static_cast<uint64_t>(seconds * rate);
    if (bytes / 16 < first + frames) return {};
    std::vector<double> x(2 * frames);
    in.seekg(static_cast<std::streamoff>(first * 16));
    in.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(double)));
    for (double& v : x) v *= 0.7 * kFullScale;
    return x;
}

struct Wobble {
    double rotation, depth, flutter = 0, flutterDepth = 0;
    double speed(double t) const {
        return 1 + depth * std::sin(2 * kPi * rotation * t + 0.7) + flutterDepth * std::sin(2 * kPi * flutter * t + 0.2);
    }
};

// x played at speed s(t): output frame n reads the recording at τ(n) = Σ s, by a 64-tap
// Blackman-windowed sinc from a table of 4096 phases.
std::vector<double> Warp(const std::vector<double>& x, double rate, const Wobble& w) {
    constexpr int kHalf = 32, kPhases = 4096;
    static std::vector<double> table = [] {
        std::vector<double> t((kPhases + 1) * 2 * kHalf);
        for (int p = 0; p <= kPhases; ++p) {
            double sum = 0;
            for (int j = 0; j < 2 * kHalf; ++j) {
                const double d = j - (kHalf - 1) - static_cast<double>(p) / kPhases;
                const double sinc = d == 0 ? 0.98 : std::sin(kPi * 0.98 * d) / (kPi * d);
                const double r = (d + kHalf) / (2 * kHalf);
                const double win = 0.42 - 0.5 * std::cos(2 * kPi * r) + 0.08 * std::cos(4 * kPi * r);
                sum += t[p * 2 * kHalf + j] = sinc * win;
            }
            for (int j = 0; j < 2 * kHalf; ++j) t[p * 2 * kHalf + j] /= sum;
        }
        return t;
    }();
    const uint64_t frames = x.size() / 2;
    std::vector<double> y(x.size());
    double tau = 0;
    for (uint64_t n = 0; n < frames; ++n) {
        const double base = std::floor(tau);
        const double phase = (tau - base) * kPhases;
        const int p = std::min(kPhases - 1, static_cast<int>(phase));
        const double u = phase - p;
        double l = 0, r = 0;
        for (int j = 0; j < 2 * kHalf; ++j) {
            const auto i = static_cast<int64_t>(base) + j - (kHalf - 1);
            if (i < 0 || i >= static_cast<int64_t>(frames)) continue;
            const double h = table[p * 2 * kHalf + j] * (1 - u) + table[(p + 1) * 2 * kHalf + j] * u;
            l += h * x[2 * i];
            r += h * x[2 * i + 1];
        }
        y[2 * n] = l;
        y[2 * n + 1] = r;
        tau += w.speed(static_cast<double>(n) / rate);
    }
    return y;
}

// Runs the chain's wow step of a job on a copy.
std::vector<double> Correct(const std::vector<double>& x, double rate, int speed, int detection, bool flutter,
                            double* seconds = nullptr) {
    QuietHost host;
    AudioFile job("/bench/side.wav", false, false, &host);
    job.dstFrameRate = rate;
    job.dstFrames = static_cast<uint32_t>(x.size() / 2);
    job.rotationalSpeedWow = speed;
    job.wowDetection = detection;
    job.wowFlutter = flutter;
    SampleBuffer b(x.begin(), x.end());
    const auto start = std::clock();
    if (detection == 2) job.PitchWowCorrection(b);
    else job.WowCorrection(b);
    if (seconds) *seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    return std::vector<double>(b.begin(), b.end());
}

double Rms(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x * x;
    return v.empty() ? 0 : std::sqrt(s / static_cast<double>(v.size()));
}

// Speed deviation of y against the reference m from the short-time cross-correlation lag.
double XcorrDeviation(const std::vector<double>& y, const std::vector<double>& m, double rate) {
    const auto window = static_cast<uint64_t>(0.1 * rate), hop = static_cast<uint64_t>(0.025 * rate);
    const int range = static_cast<int>(0.002 * rate);  // ±2 ms
    const uint64_t frames = m.size() / 2;
    std::vector<double> lag, at;
    std::vector<double> a(window), b;
    int previous = 0;
    bool first = true;
    for (uint64_t start = static_cast<uint64_t>(2 * rate); start + window + range < frames - 2 * rate; start += hop) {
        for (uint64_t k = 0; k < window; ++k) a[k] = m[2 * (start + k)] + m[2 * (start + k) + 1];
        double best = -1e300;
        int bestLag = 0;
        std::vector<double> c(2 * range + 1, -1e300);
        // The whole range for the first window; then ±8 samples around the last lag (it moves
        // by well under a sample per hop).
        const int low = first ? -range : std::max(-range, previous - 8);
        const int high = first ? range : std::min(range, previous + 8);
        first = false;
        for (int l = low; l <= high; ++l) {
            double s = 0;
            for (uint64_t k = 0; k < window; ++k) {
                const uint64_t j = start + k + l;
                s += a[k] * (y[2 * j] + y[2 * j + 1]);
            }
            c[l + range] = s;
            if (s > best) {
                best = s;
                bestLag = l;
            }
        }
        previous = bestLag;
        double frac = 0;
        if (bestLag > low && bestLag < high) {
            const double p = c[bestLag + range - 1], q = c[bestLag + range], r = c[bestLag + range + 1];
            const double d = p - 2 * q + r;
            if (d < 0) frac = 0.5 * (p - r) / d;
        }
        lag.push_back((bestLag + frac) / rate);
        at.push_back(static_cast<double>(start) / rate);
    }
    std::vector<double> deviation;
    const int span = 4;  // ±100 ms
    for (std::size_t i = span; i + span < lag.size(); ++i)
        deviation.push_back((lag[i + span] - lag[i - span]) / (at[i + span] - at[i - span]));
    return 100 * Rms(deviation);
}

double ToneDeviation(const std::vector<double>& x, double rate) {
    const auto avg = static_cast<uint64_t>(0.05 * rate);
    const uint64_t frames = x.size() / 2;
    std::vector<double> d;
    double previous = 0;
    bool first = true;
    for (uint64_t at = static_cast<uint64_t>(2 * rate); at + avg < frames - static_cast<uint64_t>(2 * rate); at += avg) {
        std::complex<double> s = 0;
        for (uint64_t k = at; k < at + avg; ++k) {
            const double w = 2 * kPi * kTone * static_cast<double>(k) / rate;
            s += (x[2 * k] + x[2 * k + 1]) * std::complex<double>(std::cos(w), -std::sin(w));
        }
        const double p = std::arg(s);
        if (!first) {
            double v = p - previous;
            v -= 2 * kPi * std::round(v / (2 * kPi));
            d.push_back(v / (2 * kPi * kTone * static_cast<double>(avg) / rate));
        }
        previous = p;
        first = false;
    }
    return 100 * Rms(d);
}

// Third-octave band levels (dB) of channel 0 + 1 from 100 Hz to 16 kHz, by a 4th-order
// band-pass of two biquads per band.
std::vector<double> BandLevels(const std::vector<double>& x, double rate) {
    std::vector<double> out;
    for (double centre = 100; centre <= 16000 && centre < 0.45 * rate; centre *= std::pow(2.0, 1.0 / 3)) {
        const double w0 = 2 * kPi * centre / rate, q = 4.32, alpha = std::sin(w0) / (2 * q);
        const double b0 = alpha / (1 + alpha), a1 = 2 * std::cos(w0) / (1 + alpha), a2 = -(1 - alpha) / (1 + alpha);
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0, z1 = 0, z2 = 0, u1 = 0, u2 = 0, e = 0;
        const uint64_t frames = x.size() / 2;
        for (uint64_t n = 0; n < frames; ++n) {
            const double v = x[2 * n] + x[2 * n + 1];
            const double y = b0 * v - b0 * x2 + a1 * y1 + a2 * y2;
            x2 = x1, x1 = v, y2 = y1, y1 = y;
            const double z = b0 * y - b0 * u2 + a1 * z1 + a2 * z2;
            u2 = u1, u1 = y, z2 = z1, z1 = z;
            if (n > static_cast<uint64_t>(rate)) e += z * z;
        }
        out.push_back(10 * std::log10(e + 1e-30));
    }
    return out;
}

double WorstBandChange(const std::vector<double>& before, const std::vector<double>& after, double rate) {
    const auto a = BandLevels(before, rate), b = BandLevels(after, rate);
    double worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(b[i] - a[i]));
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: wow_pitch_quality RATE SECONDS FILE.f64...\n");
        return 2;
    }
    const double rate = std::atof(argv[1]), seconds = std::atof(argv[2]);
    const struct Case {
        const char* name;
        int speed;
        Wobble wobble;
    } cases[] = {
        {"33rpm 0.10%", 1, {100.0 / 3 / 60, 0.001}},
        {"33rpm 0.20%", 1, {100.0 / 3 / 60, 0.002}},
        {"33rpm 0.30%", 1, {100.0 / 3 / 60, 0.003}},
        {"45rpm 0.20%", 2, {0.75, 0.002}},
        {"78rpm 0.20%", 3, {1.3, 0.002}},
        {"33rpm 0.2%+fl 4Hz 0.05%", 1, {100.0 / 3 / 60, 0.002, 4.0, 0.0005}},
        {"45rpm 0.2%+fl 8Hz 0.05%", 2, {0.75, 0.002, 8.0, 0.0005}},
    };
    std::printf("rate %.0f Hz, %.0f s per file; speed deviation in %% rms; bands: largest third-octave change, dB\n\n",
                rate, seconds);
    std::printf("%-22s %-24s | %-15s | %-22s | %-22s\n", "file", "case", "before", "from pitch (2)",
                "balance swing (1)");
    std::printf("%-22s %-24s | %7s %7s | %7s %7s %6s | %7s %7s %6s\n", "", "", "xcorr", "tone", "xcorr", "tone",
                "bands", "xcorr", "tone", "bands");
    double processed = 0, elapsed = 0;
    for (int f = 3; f < argc; ++f) {
        std::vector<double> clean = ReadF64(argv[f], rate, 5, seconds);
        if (clean.empty()) {
            std::fprintf(stderr, "%s: shorter than %.0f s\n", argv[f], seconds + 5);
            continue;
        }
        for (uint64_t n = 0; n < clean.size() / 2; ++n) {
            const double t = 0.0316 * kFullScale * std::sin(2 * kPi * kTone * static_cast<double>(n) / rate);
            clean[2 * n] += t;
            clean[2 * n + 1] += t;
        }
        std::string name = argv[f];
        name = name.substr(name.find_last_of('/') + 1);
        name = name.substr(0, name.find('.'));
        for (const Case& c : cases) {
            const bool flutter = c.wobble.flutterDepth > 0;
            const auto warped = Warp(clean, rate, c.wobble);
            double took = 0;
            const auto pitch = Correct(warped, rate, c.speed, 2, flutter, &took);
            processed += seconds;
            elapsed += took;
            const auto swing = Correct(warped, rate, c.speed, 1, false);
            std::printf("%-22s %-24s | %7.4f %7.4f | %7.4f %7.4f %6.2f | %7.4f %7.4f %6.2f\n", name.c_str(), c.name,
                        XcorrDeviation(warped, clean, rate), ToneDeviation(warped, rate),
                        XcorrDeviation(pitch, clean, rate), ToneDeviation(pitch, rate),
                        WorstBandChange(warped, pitch, rate), XcorrDeviation(swing, clean, rate),
                        ToneDeviation(swing, rate), WorstBandChange(warped, swing, rate));
            std::fflush(stdout);
        }
        // Steady material: the clean recording itself.
        for (int speed : {1, 2, 3}) {
            const auto pitch = Correct(clean, rate, speed, 2, false);
            const auto pitchFlutter = Correct(clean, rate, speed, 2, true);
            std::printf("%-22s steady, rpm setting %d     | %7.4f %7.4f | %7.4f %7.4f %6.2f | flutter on: %7.4f %6.2f\n",
                        name.c_str(), speed, XcorrDeviation(clean, clean, rate), ToneDeviation(clean, rate),
                        XcorrDeviation(pitch, clean, rate), ToneDeviation(pitch, rate),
                        WorstBandChange(clean, pitch, rate), XcorrDeviation(pitchFlutter, clean, rate),
                        WorstBandChange(clean, pitchFlutter, rate));
        }
    }
    if (elapsed > 0)
        std::printf("\nfrom pitch: %.1f s of audio at %.0f Hz in %.2f s: %.1f x real time (one core)\n", processed, rate,
                    elapsed, processed / elapsed);
    return 0;
}
