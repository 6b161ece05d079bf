// Phonograph, tape and de-emphasis equalisation: a two-section shelving structure with one
// coefficient row per curve and processing rate.
//
// Per channel (states 0 before the first frame):
//
//   x' = G·x                                        input gain (1 except for the anti-EQ)
//   w[n] = b10·x'[n] + b11·x'[n−1] + p1·w[n−1]      bass section (first order)
//   v[n] = gD·x'[n] + gB·w[n]
//   r[n] = b20·v[n] + b21·v[n−1] + p2·r[n−1]        treble section (first order)
//   e[n] = gH·v[n] + gT·r[n]
//
// A low-pass section has b·(x[n] + x[n−1]) (zero at Nyquist), a high-pass one b·(x[n] − x[n−1])
// (zero at DC). The section values are tabulated per rate, not derived from the pole: the 50 Hz
// bass low-pass has a DC gain of 1.027 at 44.1 kHz but 1.231 at 96 kHz, and the bass gains gB
// differ by rate to match. A missing section is the zero section with gain 0 (bass: gD = 1,
// gB = 0; treble: gH = 1, gT = 0), so the signal passes it unchanged.
//
// After the two sections the phonograph regime folds the equalised pair (L, R):
//   1 stereo: unchanged; 2 mono: both (L + R)·0.5; 3 blend: 0.75·L + 0.25·R and 0.25·L + 0.75·R;
//   4 vertical: both (L − R)·0.5.
//
// The rumble filter (RumbleFilter.h) runs after this, forwards and backwards in time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/dsp/primitives/FirstOrderSection.h"

namespace phonarium::dsp {

using SectionRow = FirstOrderCoefficients[4];  // one entry per processing rate


// ---- Sections: b / p at 44100, 48000, 88200 and 96000 Hz ---------------------------------
namespace eq_sections {

constexpr FirstOrderCoefficients LP(double b, double p) { return FirstOrderCoefficients::LowPass(b, p); }
constexpr FirstOrderCoefficients HP(double b, double p) { return FirstOrderCoefficients::HighPass(b, p); }

inline constexpr SectionRow kNoSection = {};

// Bass sections of the phonograph curves.
inline constexpr SectionRow kBassLP50 = {  // 50 Hz (3183 µs)
    LP(0.003644580972715117, 0.9929014613741289), LP(0.0033807032879983566, 0.9934763406425917),
    LP(0.0021207423648872694, 0.9964444320905285), LP(0.0020105975352899177, 0.9967328505975043)};
inline constexpr SectionRow kBassLP16 = {  // 16 Hz
    LP(0.00113850967, 0.997722980659), LP(0.001046102458, 0.997907795085), LP(0.000569578886, 0.998860842228),
    LP(0.000523324811, 0.998953350378)};
inline constexpr SectionRow kBassHP3180 = {  // 3180 µs (50.04 Hz)
    HP(0.996447901334, 0.992895802667), HP(0.996735569357, 0.993471138715), HP(0.998220796346, 0.996441592691),
    HP(0.998365120573, 0.996730241146)};
inline constexpr SectionRow kBassLPDE = {  // CD de-emphasis, 3138 Hz (50.72 µs)
    LP(0.185232675136, 0.629534649728), LP(0.172403953007, 0.655192093986), LP(0.100913558303, 0.798172883394),
    LP(0.09342550353, 0.813148992939)};

// Treble sections of the phonograph curves.
inline constexpr SectionRow kTrebleLP75 = {  // 75 µs (2122 Hz)
    LP(0.13220068756758432, 0.7356154851135513), LP(0.12265867024262914, 0.7547176722148248),
    LP(0.07040133570726408, 0.8592065554937017), LP(0.06504032456203668, 0.8699380911443787)};
inline constexpr SectionRow kTrebleLP50 = {  // 50 µs (3183 Hz)
    LP(0.18746633347527722, 0.6250674767732355), LP(0.17450492845883434, 0.6509906221192737),
    LP(0.10230040265860627, 0.7955522347288015), LP(0.09477552266461532, 0.810705581514596)};
inline constexpr SectionRow kTrebleLP100 = {  // 100 µs (1592 Hz)
    LP(0.10232932888245233, 0.7954940740503977), LP(0.09480240519258468, 0.8106513497853371),
    LP(0.053756457306385154, 0.8925661217272313), LP(0.049626603811118296, 0.9008782034159841)};
inline constexpr SectionRow kTrebleLP25 = {  // 25 µs (6366 Hz)
    LP(0.32767680970323665, 0.34464638059352876), LP(0.30679029118621093, 0.38641941762764537),
    LP(0.18746633347527722, 0.6250674767732355), LP(0.17450492845883434, 0.6509906221192737)};
inline constexpr SectionRow kTrebleHP75 = {  // 75 µs (2122 Hz)
    HP(0.867807742557, 0.735615485114), HP(0.877358836107, 0.754717672215), HP(0.929603277747, 0.859206555494),
    HP(0.934969045572, 0.869938091144)};

// Sections of the tape conversions.
inline constexpr SectionRow kTapeLP19_9Hz = {
    LP(0.001415628884, 0.997168742232), LP(0.001300758514, 0.997398482971), LP(0.000708315442, 0.998583369115),
    LP(0.00065080225, 0.9986983955)};
inline constexpr SectionRow kTapeHP50Hz = {
    HP(0.996450730687, 0.992901461374), HP(0.996738170321, 0.993476340643), HP(0.998222216045, 0.996444432091),
    HP(0.998366425299, 0.996732850598)};
inline constexpr SectionRow kTapeHP50us = {  // 3183 Hz
    HP(0.812533738387, 0.625067476773), HP(0.82549531106, 0.650990622119), HP(0.897776117364, 0.795552234729),
    HP(0.905352790757, 0.810705581515)};
inline constexpr SectionRow kTapeHP35us = {  // 4547 Hz
    HP(0.748646273534, 0.497292547067), HP(0.765281306177, 0.530562612354), HP(0.859556570479, 0.719113140958),
    HP(0.869634590069, 0.739269180138)};
inline constexpr SectionRow kTapeHP70us = {  // 2274 Hz
    HP(0.859529551983, 0.719059103967), HP(0.869609285825, 0.739218571649), HP(0.924919543485, 0.84983908697),
    HP(0.930618527541, 0.861237055082)};

// Sections of the RIAA recording curve (anti-EQ).
inline constexpr SectionRow kAntiHPTop = {  // 15 kHz (44.1, 48 kHz) or 30 kHz (88.2, 96 kHz)
    HP(0.354504790357, -0.290990419286), HP(0.40054381631, -0.19891236738), HP(0.354504790357, -0.290990419286),
    HP(0.40054381631, -0.19891236738)};
inline constexpr SectionRow kAntiHP500 = {  // 500 Hz (318 µs)
    HP(0.965592058445, 0.93118411689), HP(0.968301103996, 0.936602207992), HP(0.98250032773, 0.965000655461),
    HP(0.983899544465, 0.967799088931)};

}  // namespace eq_sections

// ---- Curves ---------------------------------------------------------------------------
enum class EqualisationCurve : uint8_t {
    kA1,  // RIAA; also the CD-4 rows
    kA2,  // Decca LP
    kA3,  // TELDEC/AES
    kB1,  // NAB
    kB2,  // Columbia LP
    kC,   // CCIR/Coarse Razezi
    kD,   // Quad 22 all buttons
    kE,   // 500-Flat
    kF,   // Flat/Acoustic
    kG,   // European 78s
    kH,   // American 78s
    kJ,   // Columbia 78s
    kK,   // Ceramic
    kS,   // Displacement
    kP1,  // Strain-Gauge/Light-Valve Cartridge
    kP2,  // DisC Displacement Cartridge
    kP3,  // Virtual MM RIAA preamp
    kDeemphasis,
    kAntiA1,  // RIAA recording curve
    kTapeA,   // 15 ips CCIR > NAB
    kTapeB,   // 15 ips NAB > CCIR
    kTapeC,   // 7.5 ips CCIR > NAB
    kTapeD,   // 7.5 ips NAB > CCIR
    kCount
};

using GainRow = double[4];  // one gain per processing rate

// One curve: its two sections and their gains per rate.
struct CurveRow {
    const SectionRow* bass;
    GainRow gD, gB;
    const SectionRow* treble;
    GainRow gH, gT;
    GainRow inputGain;
};

// The curve rows, indexed by EqualisationCurve.
extern const CurveRow kCurves[static_cast<std::size_t>(EqualisationCurve::kCount)];

// The phonograph regimes (how the equalised pair is folded).
inline constexpr int kRegimeStereo = 1;
inline constexpr int kRegimeMono = 2;
inline constexpr int kRegimeBlend = 3;
inline constexpr int kRegimeVertical = 4;
inline constexpr bool IsKnownRegime(int regime) { return regime >= kRegimeStereo && regime <= kRegimeVertical; }

// The shelving equaliser over the two channels of interleaved frames: reads channels 0 and 1 of
// each input frame (inStride samples per frame) and writes channels 0 and 1 of each output
// frame (outStride samples per frame; other channels are left as they are). Input and output
// may be the same buffer when the strides match.
class ShelvingEqualiser {
public:
    // Chooses the curve's row for the rate and the regime; false (and nothing changed) for a
    // rate outside the tables or a regime outside 1 … 4.
    bool prepare(EqualisationCurve curve, double rate, int regime = kRegimeStereo);
    void reset();
    void process(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames);

private:
    FirstOrderPair bass_, treble_;
    double g_ = 1, gD_ = 1, gB_ = 0, gH_ = 1, gT_ = 0;
    int regime_ = kRegimeStereo;
};

}  // namespace phonarium::dsp
