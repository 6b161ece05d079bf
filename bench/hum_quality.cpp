// Hum removal on real music with mains hum mixed in: the fixed notches of both families against
// the measured notches (one family chosen, or found automatically).
//
//   hum_quality RATE SECONDS FILE.f64...
//
// Each FILE holds two-channel 64-bit float samples at RATE (bench/hum_quality.sh makes them
// with ffmpeg). SECONDS of music (after the first 5 s) get hum at 50 Hz, 49.7 Hz, 60 Hz or
// 59.8 Hz with its harmonics 1 … 10, each at −40 dBFS. The filters are linear, so what they
// leave of the hum is the hum alone passed through the filters the whole recording chose, and
// what they do to the music is the music alone passed through them; printed:
//   hum     the loudest harmonic left (dBFS), 3 s from either end
//   music   the largest change of any third-octave band level, 25 Hz … 16 kHz (dB)
//   worst   which band that was
// and the speed (× real time on one core) of analysis and filtering together.
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "engine/dsp/restoration/HumFilters.h"
#include "engine/dsp/restoration/HumTracking.h"

using namespace phonarium;

namespace {

constexpr double kPi = std::numbers::pi;
// 2^23, the full scale of 24-bit samples; every level in this file is taken against it.
constexpr double kFullScale = 8388608.0;

// Reads interleaved stereo doubles, 16 bytes per frame, starting skip seconds in and taking
// seconds' worth of frames.
std::vector<double> ReadF64(const std::string& path, double rate, double skip, double seconds) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const auto bytes = static_cast<uint64_t>(in.tellg());
    const auto first = static_cast<uint64_t>(skip * rate), frames = static_cast<uint64_t>(seconds * rate);
    // A file too short for the requested span gives an empty vector, which main treats as "skip
    // this file".
    if (bytes / 16 < first + frames) return {};
    std::vector<double> x(2 * frames);
    in.seekg(static_cast<std::streamoff>(first * 16));
    in.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(double)));
    // Scaling by 0.7 puts a full-scale source at about −3 dBFS, leaving room for the added hum.
    for (double& v : x) v *= 0.7 * kFullScale;
    return x;
}

// Ten harmonics of f, each at 0.01 of full scale, which is −40 dBFS; the 0.5·k phase offsets keep
// their peaks from lining up, and the right channel carries 0.9 times the left.
std::vector<double> HumOnly(uint64_t frames, double rate, double f) {
    std::vector<double> h(2 * frames);
    const double a = kFullScale * 0.01;
    for (uint64_t n = 0; n < frames; ++n) {
        double v = 0;
        for (int k = 1; k <= 10; ++k) v += a * std::sin(2 * kPi * k * f * static_cast<double>(n) / rate + 0.5 * k);
        h[2 * n] = v;
        h[2 * n + 1] = 0.9 * v;
    }
    return h;
}

double LineDb(const std::vector<double>& x, double rate, double f) {
    // Only the left channel is measured, skipping 3 s at each end where the zero-phase passes are
    // still settling.
    const uint64_t frames = x.size() / 2, from = static_cast<uint64_t>(3 * rate), to = frames - from;
    double s = 0, c = 0;
    for (uint64_t n = from; n < to; ++n) {
        const double w = 2 * kPi * f * static_cast<double>(n) / rate;
        s += x[2 * n] * std::sin(w);
        c += x[2 * n] * std::cos(w);
    }
    // One DFT bin: twice the magnitude over the frame count is the sinusoid's amplitude, so a
    // harmonic left at 0.01 of full scale reads −40 dB; the 1e-300 keeps a perfect null out of
    // log10(0).
    return 20 * std::log10(std::hypot(s, c) * 2 / static_cast<double>(to - from) / kFullScale + 1e-300);
}

std::vector<double> BandCentres(double rate) {
    std::vector<double> c;
    for (int i = -12; i <= 12; ++i) {
        // The exponents −12 … 12 give centres from 62.5 Hz to 16 kHz; the 0.45·rate limit drops 16
        // kHz at a 32 kHz rate (limit 14.4 kHz) but keeps it at 44.1 kHz.
        const double f = 1000 * std::pow(2.0, i / 3.0);
        if (f >= 25 && f <= 16000 && f < 0.45 * rate) c.push_back(f);
    }
    return c;
}

std::vector<double> BandLevels(const std::vector<double>& x, double rate) {
    std::vector<double> out;
    for (double centre : BandCentres(rate)) {
        // Q 4.32 gives roughly a third-octave bandwidth; the coefficients are a unity-peak
        // band-pass biquad, normalised by 1 + alpha.
        const double w0 = 2 * kPi * centre / rate, q = 4.32, alpha = std::sin(w0) / (2 * q);
        const double b0 = alpha / (1 + alpha), a1 = 2 * std::cos(w0) / (1 + alpha), a2 = -(1 - alpha) / (1 + alpha);
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0, z1 = 0, z2 = 0, u1 = 0, u2 = 0, e = 0;
        const uint64_t frames = x.size() / 2;
        for (uint64_t n = 0; n < frames; ++n) {
            // Both channels are summed, so the measure follows the mid signal.
            const double v = x[2 * n] + x[2 * n + 1];
            // Zeros at DC and Nyquist: the input two samples back is subtracted at the same weight
            // as the current one.
            const double y = b0 * v - b0 * x2 + a1 * y1 + a2 * y2;
            x2 = x1, x1 = v, y2 = y1, y1 = y;
            // A second identical stage with its own input history (u1, u2) steepens the band
            // edges.
            const double z = b0 * y - b0 * u2 + a1 * z1 + a2 * z2;
            u2 = u1, u1 = y, z2 = z1, z1 = z;
            // As in LineDb, only samples more than 3 s from either end count toward the energy.
            if (n > static_cast<uint64_t>(3 * rate) && n + static_cast<uint64_t>(3 * rate) < frames) e += z * z;
        }
        // The absolute reference is arbitrary; only the differences against the clean levels are
        // reported.
        out.push_back(10 * std::log10(e + 1e-30));
    }
    return out;
}

// The zero-phase pass of one of the two filters over a copy.
template <typename Forward, typename Backward>
std::vector<double> ZeroPhase(const std::vector<double>& x, Forward&& forward, Backward&& backward) {
    std::vector<double> y(x.size());
    // Forward then backward over the same frames cancels the phase shift and squares the magnitude
    // response; the backward pass runs in place on y.
    forward(x.data(), y.data(), x.size() / 2);
    backward(y.data(), y.data(), x.size() / 2);
    return y;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: hum_quality RATE SECONDS FILE.f64...\n");
        return 2;
    }
    const double rate = std::atof(argv[1]), seconds = std::atof(argv[2]);
    std::printf("rate %.0f Hz, %.0f s per file; hum: loudest harmonic left (dBFS, each was -40); music: largest "
                "third-octave band change (dB)\n\n",
                rate, seconds);
    std::printf("%-22s %-6s %-10s | %-9s %-5s | %8s | %7s %9s\n", "file", "hum", "setting", "found", "harm.",
                "hum", "music", "worst");
    double processed = 0, elapsed = 0;
    const auto centres = BandCentres(rate);
    for (int f = 3; f < argc; ++f) {
        const std::vector<double> music = ReadF64(argv[f], rate, 5, seconds);
        if (music.empty()) continue;
        const uint64_t frames = music.size() / 2;
        std::string name = argv[f];
        // With no slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
        // kept.
        name = name.substr(name.find_last_of('/') + 1);
        name = name.substr(0, name.find('.'));
        // The clean music's band levels are the reference that every setting's result is compared
        // with.
        const auto clean = BandLevels(music, rate);
        for (double hz : {50.0, 49.7, 60.0, 59.8}) {
            const std::vector<double> hum = HumOnly(frames, rate, hz);
            std::vector<double> both(music.size());
            for (std::size_t i = 0; i < both.size(); ++i) both[i] = music[i] + hum[i];
            // Setting 1 is the fixed notches of both families. The middle setting asks for the
            // family matching the injected hum (2 below 55 Hz, else 3), and 4 lets the analysis
            // choose; so 59.8 Hz runs settings 1, 3 and 4.
            for (int setting : {1, hz < 55 ? 2 : 3, 4}) {
                std::vector<double> leftHum, leftMusic;
                char found[32] = "fixed";
                std::size_t harmonics = 10;
                if (setting == 1) {
                    dsp::HumFilter filter;
                    filter.prepare(rate, false);
                    auto run = [&](const std::vector<double>& x) {
                        return ZeroPhase(
                            x, [&](const double* i, double* o, uint64_t n) { filter.reset(); filter.process(i, 2, o, 2, n); },
                            [&](const double* i, double* o, uint64_t n) {
                                // Each direction starts from a reset state, so nothing carries
                                // over from the previous pass or signal.
                                filter.reset();
                                filter.processReverse(i, 2, o, 2, n);
                            });
                    };
                    leftHum = run(hum);
                    leftMusic = run(music);
                } else {
                    // std::clock counts process CPU time. Only the measured-notch path is timed,
                    // covering analysis and one full filtering of the mix.
                    const auto start = std::clock();
                    // The profile is measured on music plus hum, as a real recording would be. The
                    // same profile then filters hum alone and music alone, which by linearity
                    // split what filtering the mix would leave.
                    const dsp::HumProfile p =
                        dsp::AnalyseHum(both.data(), 2, frames, rate, static_cast<dsp::HumFamily>(setting));
                    dsp::HumTracker t;
                    t.prepare(rate, p, false);
                    auto run = [&](const std::vector<double>& x) {
                        return ZeroPhase(
                            x, [&](const double* i, double* o, uint64_t n) {
                                t.reset();
                                t.prime(i, 2, n);
                                t.process(i, 2, o, 2, 0, n);
                            },
                            [&](const double* i, double* o, uint64_t n) {
                                t.reset();
                                t.processReverse(i, 2, o, 2, 0, n);
                            });
                    };
                    const auto timed = run(both);
                    elapsed += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
                    // Adds the audio duration of each timed run, so the closing ratio is audio
                    // seconds per CPU second.
                    processed += seconds;
                    (void)timed;
                    leftHum = run(hum);
                    leftMusic = run(music);
                    // Shows the found fundamental to three decimals, or 0.000 when none was found;
                    // the fixed path keeps "fixed" and 10 harmonics.
                    std::snprintf(found, sizeof found, "%.3f", p.found ? p.fundamental : 0.0);
                    harmonics = p.harmonics.size();
                }
                double worstHum = -300;
                // The worst case over harmonics 1 … 10 of the injected frequency, starting below
                // any real reading.
                for (int k = 1; k <= 10; ++k) worstHum = std::max(worstHum, LineDb(leftHum, rate, k * hz));
                const auto after = BandLevels(leftMusic, rate);
                double worst = 0, where = 0;
                for (std::size_t i = 0; i < after.size(); ++i)
                    if (std::abs(after[i] - clean[i]) > std::abs(worst)) {
                        worst = after[i] - clean[i];
                        where = centres[i];
                    }
                // Indexed directly by setting 1 … 4, so entry 0 is never printed.
                static const char* kSettings[] = {"", "both", "50 Hz", "60 Hz", "automatic"};
                std::printf("%-22s %-6.1f %-10s | %-9s %-5zu | %8.1f | %7.2f %6.0f Hz\n", name.c_str(), hz,
                            kSettings[setting], found, harmonics, worstHum, worst, where);
                // Flushing shows each row as soon as it is done, since a run over several files
                // takes a while.
                std::fflush(stdout);
            }
        }
    }
    // The speed line is printed only if some measured-notch run was timed, which needs at least
    // one readable file.
    if (elapsed > 0)
        std::printf("\nmeasured notches: %.0f s of audio at %.0f Hz analysed and filtered in %.2f s: %.0f x real time\n",
                    processed, rate, elapsed, processed / elapsed);
    return 0;
}
