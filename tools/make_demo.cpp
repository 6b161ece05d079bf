// Writes the bundled example: a short stereo needle-drop-like WAV (44.1 kHz, 16-bit).
//
// The material is a slow chord progression of plucked, harmonic-rich notes over a bass
// line, panned across the stereo field, cut with the RIAA recording curve (bass lowered,
// treble raised) as a flat transfer of a disc carries it, with what playing the record adds:
// low rumble, a faint surface hiss, and crackle clicks of random size and polarity. Everything comes
// from a fixed-seed generator, so the file is identical on every run.
//
//   phonarium-make-demo OUTPUT.wav [SECONDS]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;

// Small deterministic generator (xorshift64*), independent of the standard library's.
struct Random {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint64_t Next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
    double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }  // [0, 1)
    double Signed() { return Uniform() * 2.0 - 1.0; }
};

double NoteFrequency(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// One plucked note added into the stereo buffer.
void AddNote(std::vector<double>& left, std::vector<double>& right, double start, double length, int midi,
             double gain, double pan) {
    const size_t first = static_cast<size_t>(start * kRate);
    const size_t count = static_cast<size_t>(length * kRate);
    const double f = NoteFrequency(midi);
    const double gl = gain * std::cos(pan * kPi / 2), gr = gain * std::sin(pan * kPi / 2);
    for (size_t i = 0; i < count && first + i < left.size(); ++i) {
        const double t = i / kRate;
        const double attack = std::min(1.0, t / 0.01);
        const double release = std::min(1.0, (length - t) / 0.05);
        const double env = attack * std::exp(-2.5 * t) * std::max(0.0, release);
        double v = 0;
        for (int h = 1; h <= 6; ++h) v += std::sin(2 * kPi * f * h * t + 0.3 * h) * std::exp(-0.8 * h * t) / (h * h);
        left[first + i] += gl * env * v;
        right[first + i] += gr * env * v;
    }
}

// The RIAA recording curve (time constants 3180, 318 and 75 us, with the cutting amplifier's
// limit at 3.18 us), by the bilinear transform, normalised to unity at 1 kHz: a flat transfer
// of a disc holds the music through this curve.
void CutWithRecordingCurve(std::vector<double>& x) {
    // One first-order section (1 + s*tz) / (1 + s*tp).
    struct Section {
        double b0, b1, a1, x1 = 0, y1 = 0;
        Section(double tz, double tp) {
            const double k = 2 * kRate;
            const double norm = 1 + k * tp;
            b0 = (1 + k * tz) / norm;
            b1 = (1 - k * tz) / norm;
            a1 = (1 - k * tp) / norm;
        }
        double Run(double v) {
            const double y = b0 * v + b1 * x1 - a1 * y1;
            x1 = v;
            y1 = y;
            return y;
        }
    };
    auto gainAt = [](double f) {
        const double w = 2 * kPi * f;
        auto mag = [w](double tz, double tp) { return std::hypot(1.0, w * tz) / std::hypot(1.0, w * tp); };
        return mag(3180e-6, 318e-6) * mag(75e-6, 3.18e-6);
    };
    const double scale = 1.0 / gainAt(1000);
    Section low(3180e-6, 318e-6), high(75e-6, 3.18e-6);
    for (double& v : x) v = scale * high.Run(low.Run(v));
}

void PutU16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
void PutU32(std::vector<uint8_t>& b, uint32_t v) {
    PutU16(b, v & 0xFFFF);
    PutU16(b, v >> 16);
}
void PutId(std::vector<uint8_t>& b, const char* id) { b.insert(b.end(), id, id + 4); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.wav [SECONDS]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    double seconds = 6.0;
    if (argc == 3) {
        char* end = nullptr;
        seconds = std::strtod(argv[2], &end);
        if (!end || *end || !(seconds > 0.1 && seconds <= 600)) {
            std::fprintf(stderr, "%s: SECONDS must be between 0.1 and 600\n", argv[0]);
            return 2;
        }
    }
    const size_t frames = static_cast<size_t>(seconds * kRate);
    std::vector<double> left(frames, 0.0), right(frames, 0.0);

    // Music: four chords of two seconds each, repeated; bass on the beat, arpeggio above.
    const int chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62}};
    const double beat = 0.5;
    const size_t beats = static_cast<size_t>(seconds / beat) + 1;
    for (size_t b = 0; b < beats; ++b) {
        const int* chord = chords[(b / 4) % 4];
        const double t = b * beat;
        AddNote(left, right, t, 1.2, chord[0] - 24, 0.30, 0.5);  // bass, centre
        AddNote(left, right, t, 0.9, chord[b % 3] + 12, 0.16, 0.2 + 0.6 * ((b % 3) / 2.0));
        AddNote(left, right, t + beat / 2, 0.6, chord[(b + 1) % 3] + 12, 0.10, 0.8 - 0.6 * ((b % 3) / 2.0));
    }

    CutWithRecordingCurve(left);
    CutWithRecordingCurve(right);

    // Needle-drop character: rumble (a slow warble near 12 Hz plus 30 Hz motor hum),
    // surface hiss, and crackle.
    Random rng;
    for (size_t i = 0; i < frames; ++i) {
        const double t = i / kRate;
        const double rumble = 0.020 * std::sin(2 * kPi * 12.0 * t + 0.7 * std::sin(2 * kPi * 0.55 * t)) +
                              0.006 * std::sin(2 * kPi * 30.0 * t);
        left[i] += rumble + 0.004 * rng.Signed();
        right[i] += 0.9 * rumble + 0.004 * rng.Signed();
    }
    const size_t clicks = static_cast<size_t>(seconds * 9);
    for (size_t c = 0; c < clicks; ++c) {
        const size_t at = static_cast<size_t>(rng.Uniform() * (frames - 64));
        const double size = 0.05 + 0.45 * std::pow(rng.Uniform(), 3.0);
        const double sign = rng.Uniform() < 0.5 ? -1.0 : 1.0;
        const int width = 2 + static_cast<int>(rng.Uniform() * 12);
        const bool both = rng.Uniform() < 0.3;
        const bool onLeft = rng.Uniform() < 0.5;
        for (int k = 0; k < width; ++k) {
            const double shape = sign * size * std::exp(-k / (width / 3.0)) * (k % 2 ? -0.4 : 1.0);
            if (both || onLeft) left[at + k] += shape;
            if (both || !onLeft) right[at + k] += shape * (both ? 0.8 : 1.0);
        }
    }

    // 16-bit PCM, rounded to nearest and saturated.
    std::vector<uint8_t> data;
    data.reserve(frames * 4);
    auto sample = [](double x) {
        const double v = std::floor(x * 32767.0 + 0.5);
        return static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v)));
    };
    for (size_t i = 0; i < frames; ++i) {
        PutU16(data, static_cast<uint16_t>(sample(left[i])));
        PutU16(data, static_cast<uint16_t>(sample(right[i])));
    }

    std::vector<uint8_t> file;
    PutId(file, "RIFF");
    PutU32(file, static_cast<uint32_t>(4 + 8 + 16 + 8 + data.size()));
    PutId(file, "WAVE");
    PutId(file, "fmt ");
    PutU32(file, 16);
    PutU16(file, 1);                     // PCM
    PutU16(file, 2);                     // channels
    PutU32(file, 44100);                 // frame rate
    PutU32(file, 44100 * 4);             // bytes per second
    PutU16(file, 4);                     // block align
    PutU16(file, 16);                    // bits per sample
    PutId(file, "data");
    PutU32(file, static_cast<uint32_t>(data.size()));
    file.insert(file.end(), data.begin(), data.end());

    const std::string temporary = out + ".tmp";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) {
        std::perror(temporary.c_str());
        return 1;
    }
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    if (std::fclose(f) != 0 || !ok || std::rename(temporary.c_str(), out.c_str()) != 0) {
        std::perror(out.c_str());
        std::remove(temporary.c_str());
        return 1;
    }
    std::printf("%s\n", out.c_str());
    return 0;
}
