// Scoring tool of the spectral noise reduction bench (bench/spectral_nr_vs_afftdn.sh).
//   spectral_nr_score mix CLEAN.wav NOISY.wav white|pink|vinyl LEVEL_DBFS SEED
//       adds a steady noise of that RMS level (dB re full scale) to the clean file (24-bit output)
//   spectral_nr_score score CLEAN.wav NOISY.wav DENOISED.wav
//       prints: lag, SER of the noisy and denoised files (dB), the noise reduction in the quiet
//       passages (the 100 ms blocks where the clean file is 20 dB below the noise, else its
//       quietest tenth), and the mean spectral flatness (dB) of the input noise and of the
//       residual (denoised − clean) in the same passages
//   spectral_nr_score ideal CLEAN.wav NOISY.wav OUT.wav
//       the ideal Wiener mask |S|²/(|S|² + |N|²) per bin and frame, which knows the clean signal
//       and the noise: the ceiling of any reducer that scales short-time spectra (2048-point frames
//       at 44.1 and 48 kHz, 4096 above)
#include <sndfile.h>
#include <fftw3.h>

#include "engine/dsp/primitives/ShortTimeFourier.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

struct Audio {
    int rate = 0;
    int channels = 0;
    std::vector<double> samples;  // interleaved, full scale 1.0
    size_t frames() const { return channels ? samples.size() / channels : 0; }
};

Audio Read(const char* path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path, SFM_READ, &info);
    if (!f) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(1);
    }
    Audio a;
    a.rate = info.samplerate;
    a.channels = info.channels;
    a.samples.resize(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_double(f, a.samples.data(), info.frames);
    sf_close(f);
    return a;
}

void Write(const char* path, const Audio& a) {
    SF_INFO info{};
    info.samplerate = a.rate;
    info.channels = a.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(path, SFM_WRITE, &info);
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path);
        std::exit(1);
    }
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_writef_double(f, a.samples.data(), static_cast<sf_count_t>(a.frames()));
    sf_close(f);
}

// One-pole low-pass y += c·(x − y) with its corner at f Hz.
struct OnePole {
    double c = 0, y = 0;
    OnePole(double f, double rate) : c(1.0 - std::exp(-2.0 * std::numbers::pi * f / rate)) {}
    double operator()(double x) { return y += c * (x - y); }
};

// Noise of one kind, channels independent except the vinyl kind, whose channels share half
// their power (a groove's noise is partly common to both walls).
std::vector<double> MakeNoise(const std::string& kind, size_t frames, int rate, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> normal;
    std::vector<double> out(frames * 2);
    const bool pink = kind == "pink" || kind == "vinyl";
    // Pink: white noises low-passed at corners four times apart, each with a power inversely
    // proportional to its corner, summed (a 1/f slope within about a decibel).
    std::vector<double> corners;
    for (double f = 5; f < rate / 2.0; f *= 4) corners.push_back(f);
    for (int ch = 0; ch < 3; ++ch) {
        if (kind != "vinyl" && ch == 2) break;
        std::vector<OnePole> poles;
        for (double f : corners) poles.emplace_back(f, rate);
        OnePole lp1(7000, rate), lp2(7000, rate);
        for (size_t i = 0; i < frames; ++i) {
            double x;
            if (pink) {
                x = 0;
                for (size_t j = 0; j < poles.size(); ++j) x += poles[j](normal(gen) * std::sqrt(rate / corners[j]));
            } else {
                x = normal(gen);
            }
            if (kind == "vinyl") x = lp2(lp1(x));
            if (ch < 2)
                out[2 * i + ch] += x;
            else {
                out[2 * i] += x;
                out[2 * i + 1] += x;
            }
        }
    }
    return out;
}

int Mix(int argc, char** argv) {
    if (argc != 7) return 2;
    Audio a = Read(argv[2]);
    if (a.channels != 2) return 2;
    const std::string kind = argv[4];
    const double level = std::atof(argv[5]);
    std::vector<double> noise = MakeNoise(kind, a.frames(), a.rate, static_cast<unsigned>(std::atoi(argv[6])));
    double power = 0;
    for (double v : noise) power += v * v;
    const double scale = std::pow(10.0, level / 20.0) / std::sqrt(power / noise.size());
    for (size_t i = 0; i < noise.size(); ++i) a.samples[i] += scale * noise[i];
    Write(argv[3], a);
    return 0;
}

// The lag (output behind clean) in ±4096 frames that best matches a quarter second of the middle.
long FindLag(const Audio& clean, const Audio& out) {
    const size_t n = std::min(clean.frames(), out.frames());
    const size_t span = std::min<size_t>(clean.rate / 4, n / 4);
    const size_t mid = n / 2;
    long best = 0;
    double bestScore = -1e300;
    for (long lag = -4096; lag <= 4096; ++lag) {
        double s = 0;
        for (size_t i = mid; i < mid + span; ++i) {
            const long j = static_cast<long>(i) + lag;
            if (j < 0 || j >= static_cast<long>(n)) continue;
            s += clean.samples[2 * i] * out.samples[2 * j] + clean.samples[2 * i + 1] * out.samples[2 * j + 1];
        }
        if (s > bestScore) bestScore = s, best = lag;
    }
    return best;
}

int Score(int argc, char** argv) {
    if (argc != 5) return 2;
    const Audio clean = Read(argv[2]), noisy = Read(argv[3]), out = Read(argv[4]);
    const long lag = FindLag(clean, out);
    const size_t n = std::min({clean.frames(), noisy.frames(), out.frames()});
    auto outAt = [&](size_t i, int c) {
        const long j = static_cast<long>(i) + lag;
        return j >= 0 && j < static_cast<long>(out.frames()) ? out.samples[2 * j + c] : 0.0;
    };
    // Leave out the edges the lag and the transforms' start and end may touch.
    const size_t from = 8192, to = n > 16384 ? n - 8192 : n;
    double sig = 0, errIn = 0, errOut = 0;
    for (size_t i = from; i < to; ++i)
        for (int c = 0; c < 2; ++c) {
            const double s = clean.samples[2 * i + c];
            sig += s * s;
            errIn += std::pow(noisy.samples[2 * i + c] - s, 2);
            errOut += std::pow(outAt(i, c) - s, 2);
        }
    // The quiet passages: the 100 ms blocks where the clean signal is at least 20 dB below the
    // noise (a lead-in, the pauses), or when there are none the quietest tenth of the blocks.
    const size_t block = clean.rate / 10;
    std::vector<std::pair<double, size_t>> blocks, quiet;
    for (size_t b = from; b + block <= to; b += block) {
        double e = 0, z = 0;
        for (size_t i = b; i < b + block; ++i)
            for (int c = 0; c < 2; ++c) {
                e += std::pow(clean.samples[2 * i + c], 2);
                z += std::pow(noisy.samples[2 * i + c] - clean.samples[2 * i + c], 2);
            }
        blocks.push_back({e, b});
        if (e < 0.01 * z) quiet.push_back({e, b});
    }
    if (quiet.empty()) {
        std::sort(blocks.begin(), blocks.end());
        blocks.resize(std::max<size_t>(1, blocks.size() / 10));
        quiet = blocks;
    }
    blocks = quiet;
    double quietIn = 0, quietOut = 0;
    const int fft = 2048;
    std::vector<double> buf(fft);
    std::vector<fftw_complex> bins(fft / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(fft, buf.data(), bins.data(), FFTW_ESTIMATE);
    const int lo = std::max(1, static_cast<int>(100.0 * fft / clean.rate));
    const int hi = std::min(fft / 2, static_cast<int>(16000.0 * fft / clean.rate));
    double flatIn = 0, flatOut = 0;
    int flatFrames = 0;
    auto flatness = [&](auto sample, size_t start, int c) {
        for (int i = 0; i < fft; ++i)
            buf[i] = sample(start + i, c) * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / fft));
        fftw_execute(plan);
        double logSum = 0, sum = 0;
        for (int k = lo; k <= hi; ++k) {
            const double p = bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1] + 1e-30;
            logSum += std::log(p);
            sum += p;
        }
        const double count = hi - lo + 1;
        return 10.0 * (logSum / count - std::log(sum / count)) / std::log(10.0);
    };
    auto noiseAt = [&](size_t i, int c) { return noisy.samples[2 * i + c] - clean.samples[2 * i + c]; };
    auto residualAt = [&](size_t i, int c) { return outAt(i, c) - clean.samples[2 * i + c]; };
    for (const auto& [e, b] : blocks) {
        for (size_t i = b; i < b + block; ++i)
            for (int c = 0; c < 2; ++c) {
                quietIn += std::pow(noiseAt(i, c), 2);
                quietOut += std::pow(residualAt(i, c), 2);
            }
        for (size_t s = b; s + fft <= b + block; s += fft / 2)
            for (int c = 0; c < 2; ++c) {
                flatIn += flatness(noiseAt, s, c);
                flatOut += flatness(residualAt, s, c);
                ++flatFrames;
            }
    }
    fftw_destroy_plan(plan);
    std::printf("lag %ld ser_in %.2f ser_out %.2f quiet_down %.2f flat_in %.2f flat_out %.2f\n", lag,
                10 * std::log10(sig / errIn), 10 * std::log10(sig / errOut), 10 * std::log10(quietIn / quietOut),
                flatFrames ? flatIn / flatFrames : 0.0, flatFrames ? flatOut / flatFrames : 0.0);
    return 0;
}

int Ideal(int argc, char** argv) {
    if (argc != 5) return 2;
    const Audio clean = Read(argv[2]), noisy = Read(argv[3]);
    const size_t n = std::min(clean.frames(), noisy.frames());
    const size_t size = clean.rate > 48000 ? 4096 : 2048;
    Audio out = noisy;
    for (int c = 0; c < 2; ++c) {
        phonarium::dsp::ShortTimeFourier mix, ref, noise;
        mix.prepare(size, size / 4), ref.prepare(size, size / 4), noise.prepare(size, size / 4);
        for (size_t i = 0; i < n + size; ++i) {
            const double s = i < n ? clean.samples[2 * i + c] : 0.0, x = i < n ? noisy.samples[2 * i + c] : 0.0;
            const double z = x - s;
            mix.write(&x, 1, 1), ref.write(&s, 1, 1), noise.write(&z, 1, 1);
            double y;
            mix.read(&y, 1, 1);
            if (i >= size) out.samples[2 * (i - size) + c] = y;
            if (mix.frameReady()) {
                auto X = mix.analyse();
                auto S = ref.analyse();
                auto Z = noise.analyse();
                for (size_t k = 0; k < X.size(); ++k) {
                    const double ps = std::norm(S[k]), pz = std::norm(Z[k]);
                    X[k] *= ps + pz > 0 ? ps / (ps + pz) : 1.0;
                }
                mix.synthesise(), ref.skip(), noise.skip();
            }
        }
    }
    Write(argv[4], out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    int rc = 2;
    if (cmd == "mix") rc = Mix(argc, argv);
    if (cmd == "score") rc = Score(argc, argv);
    if (cmd == "ideal") rc = Ideal(argc, argv);
    if (rc == 2) std::fprintf(stderr, "usage: see the comment at the top of spectral_nr_score.cpp\n");
    return rc;
}
