// A synthetic needle drop of a CD-4 record, cut in code.
//
// Each groove wall carries its side's front + back programme at baseband and a carrier at
// 30 kHz whose frequency follows the side's front − back difference:
//
//   wall[n]  = cut(front + back)[n] + A·cos φ[n]
//   φ[n + 1] = φ[n] + 2π·(30000 + deviation·p[n]/FS) / rate
//
// where p is the difference after the record's pre-emphasis. The pre-emphasis is the exact
// inverse of one of the decoder's de-emphasis filters (a record cut for that decoder), or none.
// The baseband is cut flat, or with the RIAA recording curve: the exact inverse of the A1
// playback equalisation at 96 kHz (a bass shelf x + 7.55·LP50(x), then a treble shelf
// 0.05·v + 0.95·LP75(v)), so that the phonograph chain between the decoder's two stages gives
// the programme back flat and without phase shift.
// Samples are doubles at integer full scale FS, two channels interleaved (left wall first).
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "engine/dsp/primitives/Biquad.h"
#include "engine/dsp/primitives/FirstOrderSection.h"
#include "engine/dsp/spatial/CD4Demodulator.h"

namespace phonarium::testing {

enum class CD4Emphasis { None, JVC, HighQuality };

// The four programme channels, each `frames` samples at integer full scale.
struct CD4Programme {
    std::vector<double> leftFront, rightFront, leftBack, rightBack;

    explicit CD4Programme(uint64_t frames)
        : leftFront(frames, 0.0), rightFront(frames, 0.0), leftBack(frames, 0.0), rightBack(frames, 0.0) {}
    uint64_t frames() const { return leftFront.size(); }
};

struct CD4Cut {
    double fullScale = 8388608.0;     // 24-bit
    double rate = 96000.0;
    double carrierAmplitude = 0.1;    // times full scale (−23 dBFS RMS)
    double deviation = 4000.0;        // Hz of carrier swing per full-scale difference
    CD4Emphasis emphasis = CD4Emphasis::None;
    bool riaa = false;                // the baseband cut with the RIAA recording curve
    bool carrier = true;              // false: a plain stereo record of the same programme
};

// The RIAA recording curve at 96 kHz: the inverse of the two first-order shelves of the A1
// playback curve, each g·x + h·LP(b, p)(x) = ((g + h·b) + (h·b − g·p) z⁻¹)/(1 − p z⁻¹).
class RiaaRecordingCurve {
public:
    RiaaRecordingCurve() : bass_(Inverse(1.0, 7.55, 0.0020105975352899177, 0.9967328505975043)),
                           treble_(Inverse(0.05, 0.95, 0.06504032456203668, 0.8699380911443787)) {}
    double operator()(double x) { return treble_.processSample(bass_.processSample(x)); }

private:
    static dsp::FirstOrderCoefficients Inverse(double g, double h, double b, double p) {
        const double g0 = g + h * b, g1 = h * b - g * p;
        return {1 / g0, -p / g0, -g1 / g0};
    }
    dsp::FirstOrderSection bass_, treble_;  // linear sections: their order does not matter
};

// A sine of `amplitude` (times full scale) at `frequency`, added to a programme channel.
inline void AddTone(std::vector<double>& channel, double frequency, double amplitude, double fullScale,
                    double rate = 96000.0) {
    for (uint64_t n = 0; n < channel.size(); ++n)
        channel[n] += amplitude * fullScale * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n) / rate);
}

// The pre-emphasis that undoes a de-emphasis: one section with the decoder's numerator and
// denominator exchanged.
class CD4PreEmphasis {
public:
    explicit CD4PreEmphasis(CD4Emphasis emphasis) : emphasis_(emphasis) {
        const dsp::CD4Coefficients& c = dsp::kCD4Coefficients[0];
        if (emphasis == CD4Emphasis::JVC) {
            // B(z)/A(z) with A = 1 − a1 z⁻¹ − a2 z⁻² becomes A(z)/B(z), normalised by b0.
            const dsp::BiquadCoefficients& d = c.jvcDeemphasis;
            section_.setCoefficients({1 / d.b0, -d.a1 / d.b0, -d.a2 / d.b0, -d.b1 / d.b0, -d.b2 / d.b0});
        } else if (emphasis == CD4Emphasis::HighQuality) {
            // y = u·LP(x) + v·x with LP = d(1 + z⁻¹)/(1 − p z⁻¹) is
            // ((u·d + v) + (u·d − v·p) z⁻¹)/(1 − p z⁻¹); its inverse is a first-order section.
            const double d = c.hqShelf.b0, p = c.hqShelf.a1, u = c.shelfLowPassed, v = c.shelfDirect;
            const double g0 = u * d + v, g1 = u * d - v * p;
            section_.setCoefficients({1 / g0, -p / g0, 0, -g1 / g0, 0});
        }
    }
    double operator()(double x) { return emphasis_ == CD4Emphasis::None ? x : section_.processSample(x); }

private:
    CD4Emphasis emphasis_;
    dsp::Biquad section_;
};

// The needle drop: two channels interleaved, left wall then right wall.
inline std::vector<double> CutCD4Record(const CD4Programme& programme, const CD4Cut& cut) {
    const uint64_t frames = programme.frames();
    std::vector<double> record(2 * frames);
    const std::vector<double>* front[2] = {&programme.leftFront, &programme.rightFront};
    const std::vector<double>* back[2] = {&programme.leftBack, &programme.rightBack};
    const double startPhase[2] = {0.0, 1.0};
    for (int wall = 0; wall < 2; ++wall) {
        CD4PreEmphasis emphasis(cut.emphasis);
        RiaaRecordingCurve riaa;
        double phase = startPhase[wall];
        for (uint64_t n = 0; n < frames; ++n) {
            const double f = (*front[wall])[n], b = (*back[wall])[n];
            double x = cut.riaa ? riaa(f + b) : f + b;
            const double p = emphasis(f - b);
            if (cut.carrier) x += cut.carrierAmplitude * cut.fullScale * std::cos(phase);
            phase += 2 * std::numbers::pi * (30000.0 + cut.deviation * p / cut.fullScale) / cut.rate;
            phase = std::remainder(phase, 2 * std::numbers::pi);
            record[2 * n + wall] = x;
        }
    }
    return record;
}

// Amplitude of a tone of `frequency` in one channel of an interleaved buffer, over `count`
// frames from `start` (a least-squares fit of a sine and a cosine; use whole cycles).
inline double ToneAmplitude(const std::vector<double>& buffer, uint32_t channels, uint32_t channel, uint64_t start,
                            uint64_t count, double frequency, double rate = 96000.0) {
    double si = 0, co = 0, ss = 0, cc = 0, sc = 0;
    for (uint64_t n = start; n < start + count; ++n) {
        const double w = 2 * std::numbers::pi * frequency * static_cast<double>(n) / rate;
        const double s = std::sin(w), c = std::cos(w), y = buffer[n * channels + channel];
        si += y * s;
        co += y * c;
        ss += s * s;
        cc += c * c;
        sc += s * c;
    }
    const double det = ss * cc - sc * sc;
    return std::hypot((si * cc - co * sc) / det, (co * ss - si * sc) / det);
}

}  // namespace phonarium::testing
