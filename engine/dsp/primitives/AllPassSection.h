// Second-order all-pass section.
//
//   y[n] = a2·x[n] + a1·x[n−1] + u·x[n−2] − a1·y[n−1] − a2·y[n−2]
//
// i.e. H(z) = (a2 + a1 z⁻¹ + u z⁻²) / (1 + a1 z⁻¹ + a2 z⁻²). With the unit weight u = 1 the
// magnitude is 1 at every frequency and only the phase turns; u = 0 together with a1 = a2 = 0
// is the silent section used where a table has no entry for a rate. An all-pass is tabulated by
// its denominator D(z) = 1 + a1 z⁻¹ + a2 z⁻², whose mirror image is the numerator; the section
// itself runs as a Biquad-convention section (see below).
//
// A section built from two real first-order all-pass poles r1, r2 has a1 = −(r1 + r2) and
// a2 = r1·r2. A pole's break frequency (where its first-order phase passes −90 degrees) is
// fs/π · atan((1 − r)/(1 + r)).
//
// State starts at zero; reset() returns it there.
#pragma once

#include <complex>
#include <numbers>

#include "engine/dsp/primitives/Biquad.h"

namespace phonarium::dsp {

struct AllPassCoefficients {
    double a1 = 0, a2 = 0, unit = 0;

    static constexpr AllPassCoefficients Silent() { return {0, 0, 0}; }
    static constexpr AllPassCoefficients FromPoles(double r1, double r2) { return {-(r1 + r2), r1 * r2, 1.0}; }

    // Unwrapped phase of the response (u = 1) at a frequency, in radians; it falls from 0 at DC
    // to −2π at Nyquist. With D(z) = 1 + a1 z⁻¹ + a2 z⁻² the response is e^{−2jω}·conj(D)/D,
    // so the phase is −2ω − 2·arg D; for real poles inside the unit circle D is a product of two
    // factors with positive real part, so arg D lies within (−π, π) and needs no unwrapping.
    double Phase(double frequency, double rate) const {
        const double w = 2.0 * std::numbers::pi * frequency / rate;
        const std::complex<double> d = 1.0 + a1 * std::polar(1.0, -w) + a2 * std::polar(1.0, -2.0 * w);
        return -2.0 * w - 2.0 * std::arg(d);
    }
};

// Runs with the engine's one section convention: the tabulated denominator is turned into
// plus-sign feedback (a1 → −a1, a2 → −a2) and its mirror image becomes the numerator. The sum is
// accumulated term by term from the feed-forward side, so that the section gives the same bits
// as the tabulated difference equation above.
class AllPassSection {
public:
    AllPassSection() = default;
    explicit AllPassSection(const AllPassCoefficients& c) : c_{c.a2, c.a1, c.unit, -c.a1, -c.a2} {}

    double processSample(double x) {
        const double y = c_.b0 * x + c_.b1 * x1_ + c_.b2 * x2_ + c_.a1 * y1_ + c_.a2 * y2_;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

    void reset() { x1_ = x2_ = y1_ = y2_ = 0; }
    const BiquadCoefficients& coefficients() const { return c_; }

private:
    BiquadCoefficients c_;
    double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

}  // namespace phonarium::dsp
