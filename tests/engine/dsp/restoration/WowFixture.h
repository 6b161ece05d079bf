// A disc transfer with once-per-revolution wow, and a measure of the wow left in it.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

namespace phonarium::test {

// A record turning once per `revolution` seconds whose tonearm sways with the revolution: the
// sway m(t) = sin(2πt / revolution) tilts the stylus towards one groove wall, so the left
// channel's treble rises and the right's falls with m, and the groove runs past the stylus
// with relative speed 1 − depth(t)·m(t) (slower while the left treble is up, the direction
// the correction assumes), where depth(t) = sway / diameter(t) and the diameter falls
// linearly from `startDiameter` to `stopDiameter` over the side.
//
// Content: a `tone` Hz tone (equal in both channels) to measure the wow on, and a 9 kHz tone
// whose left/right balance follows the sway (what the detection hears).
struct WowedRecord {
    double rate = 44100;
    double seconds = 40;
    double revolution = 1.8;  // 33⅓ rpm
    double sway = 1.0;        // mm
    double startDiameter = 300, stopDiameter = 120;  // mm
    double tone = 1000;
    double toneLevel = 6000, trebleLevel = 3000;
    double balanceSwing = 0.5;  // treble balance ± this fraction

    uint64_t frames() const { return static_cast<uint64_t>(seconds * rate); }

    std::vector<double> Make(bool withWow = true) const {
        const uint64_t n = frames();
        std::vector<double> x(2 * n);
        double tau = 0;  // position along the groove, in seconds of the unwarped recording
        for (uint64_t f = 0; f < n; ++f) {
            const double t = static_cast<double>(f) / rate;
            const double m = std::sin(2 * std::numbers::pi * t / revolution);
            const double diameter = startDiameter + (stopDiameter - startDiameter) * t / seconds;
            const double speed = withWow ? 1 - sway / diameter * m : 1.0;
            const double a = toneLevel * std::sin(2 * std::numbers::pi * tone * tau);
            const double b = trebleLevel * std::sin(2 * std::numbers::pi * 9000 * tau);
            x[2 * f] = a + b * (1 + balanceSwing * m);
            x[2 * f + 1] = a + b * (1 - balanceSwing * m);
            tau += speed / rate;
        }
        return x;
    }
};

// Frequency deviation of a tone in channel 0, relative to `tone`, in windows of `window`
// frames from `begin` to `end`: the phase of the tone (demodulated and averaged over 10 ms)
// advanced from window to window.
inline std::vector<double> ToneDeviation(const std::vector<double>& x, double rate, double tone, uint64_t begin,
                                         uint64_t end, uint64_t window) {
    const uint64_t avg = static_cast<uint64_t>(rate * 0.01);
    auto phaseAt = [&](uint64_t at) {
        std::complex<double> s = 0;
        for (uint64_t k = at; k < at + avg; ++k) {
            const double w = 2 * std::numbers::pi * tone * static_cast<double>(k) / rate;
            s += x[2 * k] * std::complex<double>(std::cos(w), -std::sin(w));
        }
        return std::arg(s);
    };
    std::vector<double> deviation;
    double previous = phaseAt(begin);
    for (uint64_t at = begin + window; at + avg <= end; at += window) {
        const double p = phaseAt(at);
        double d = p - previous;
        while (d > std::numbers::pi) d -= 2 * std::numbers::pi;
        while (d < -std::numbers::pi) d += 2 * std::numbers::pi;
        deviation.push_back(d / (2 * std::numbers::pi * tone * static_cast<double>(window) / rate));
        previous = p;
    }
    return deviation;
}

inline double Rms(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x * x;
    return v.empty() ? 0 : std::sqrt(s / static_cast<double>(v.size()));
}

}  // namespace phonarium::test
