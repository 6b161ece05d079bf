#include "engine/dsp/restoration/EqualisationCurves.h"

#include "engine/dsp/primitives/ProcessingRate.h"

namespace phonarium::dsp {

namespace {

using namespace eq_sections;

// Gains that hold at every rate, or one value at 44.1/48 kHz and another at 88.2/96 kHz.
struct Gains {
    double v[4];
};
constexpr Gains All(double g) { return {{g, g, g, g}}; }
constexpr Gains Pair(double base, double doubled) { return {{base, base, doubled, doubled}}; }
constexpr Gains Each(double a, double b, double c, double d) { return {{a, b, c, d}}; }

constexpr CurveRow Row(const SectionRow& bass, Gains gD, Gains gB, const SectionRow& treble, Gains gH, Gains gT,
                       Gains inputGain = All(1)) {
    return {&bass,
            {gD.v[0], gD.v[1], gD.v[2], gD.v[3]},
            {gB.v[0], gB.v[1], gB.v[2], gB.v[3]},
            &treble,
            {gH.v[0], gH.v[1], gH.v[2], gH.v[3]},
            {gT.v[0], gT.v[1], gT.v[2], gT.v[3]},
            {inputGain.v[0], inputGain.v[1], inputGain.v[2], inputGain.v[3]}};
}

// No treble section: v passes unchanged.
constexpr Gains kNoTrebleH = All(1), kNoTrebleT = All(0);
constexpr double k35dB = 56.23413251903491;  // 10^(35/20)

}  // namespace

// Indexed by EqualisationCurve. A low-pass treble section comes with gH + gT = 1 (unity treble
// gain at DC); through a high-pass treble section DC passes by gH alone.
const CurveRow kCurves[static_cast<std::size_t>(EqualisationCurve::kCount)] = {
    /* A1  */ Row(kBassLP50, All(1), Pair(8.97, 7.55), kTrebleLP75, Pair(0.1, 0.05), Pair(0.9, 0.95)),
    /* A2  */ Row(kBassLP50, All(1), Pair(6.34, 5.33), kTrebleLP75, Pair(0.1, 0.05), Pair(0.9, 0.95)),
    /* A3  */ Row(kBassLP50, All(1), Pair(8.97, 7.55), kTrebleLP50, Pair(0.16, 0.08), Pair(0.84, 0.92)),
    /* B1  */ Row(kBassLP50, All(1), Pair(8.97, 7.55), kTrebleLP100, Pair(0.08, 0.04), Pair(0.92, 0.96)),
    /* B2  */ Row(kBassLP50, All(1), Pair(6.34, 5.33), kTrebleLP100, Pair(0.08, 0.04), Pair(0.92, 0.96)),
    /* C   */ Row(kBassLP50, All(1), Pair(6.0, 5.16), kTrebleLP50, Pair(0.16, 0.08), Pair(0.84, 0.92)),
    /* D   */ Row(kBassLP50, All(1), All(6.0), kTrebleLP25, Pair(0.27, 0.14), Pair(0.73, 0.86)),
    /* E   */ Row(kBassLP50, All(1), Pair(8.97, 7.55), kNoSection, kNoTrebleH, kNoTrebleT),
    /* F   */ Row(kNoSection, All(1), All(0), kNoSection, kNoTrebleH, kNoTrebleT),
    /* G   */ Row(kBassLP50, All(1), All(5.0), kNoSection, kNoTrebleH, kNoTrebleT),
    /* H   */ Row(kBassLP50, All(1), All(5.0), kTrebleLP25, Pair(0.27, 0.14), Pair(0.73, 0.86)),
    /* J   */ Row(kBassLP50, All(1), All(5.0), kTrebleLP100, Pair(0.08, 0.04), Pair(0.92, 0.96)),
    /* K   */ Row(kBassLP16, All(0.25), All(k35dB), kNoSection, kNoTrebleH, kNoTrebleT),
    /* S   */ Row(kBassLP16, All(0), All(k35dB), kNoSection, kNoTrebleH, kNoTrebleT),
    /* P1  */ Row(kBassHP3180, All(0), All(1), kTrebleHP75, All(0.5), All(1.5)),
    /* P2  */ Row(kBassLP50, All(1), All(2.84), kTrebleHP75, All(0.5), All(1.25)),
    /* P3  */ Row(kBassLP50, All(1), All(7.4), kTrebleHP75, All(1.0), All(0.55)),
    /* De-emphasis */
    Row(kBassLPDE, Each(0.335, 0.325, 0.307, 0.307), Each(0.665, 0.675, 0.693, 0.693), kNoSection, kNoTrebleH,
        kNoTrebleT),
    /* anti-EQ A1: u = gA·x' + gB·h1 (15/30 kHz high-pass), out = 0.1·u + 0.9·h2 (500 Hz high-pass) */
    Row(kAntiHPTop, Pair(0.096, 0.049), Pair(0.904, 0.951), kAntiHP500, All(0.1), All(0.9), Pair(10, 20)),
    /* Tape A */ Row(kTapeLP19_9Hz, All(1), All(2), kTapeHP50us, All(1), All(-0.3)),
    /* Tape B */ Row(kTapeHP50Hz, All(0), All(1), kTapeHP35us, All(1), All(0.428)),
    /* Tape C */ Row(kTapeLP19_9Hz, All(1), All(2), kTapeHP50us, All(1), All(0.4)),
    /* Tape D */ Row(kTapeHP50Hz, All(0), All(1), kTapeHP70us, All(1), All(-0.286)),
};

bool ShelvingEqualiser::prepare(EqualisationCurve curve, double rate, int regime) {
    const int r = ProcessingRateIndex(rate);
    const auto index = static_cast<std::size_t>(curve);
    if (r < 0 || index >= static_cast<std::size_t>(EqualisationCurve::kCount) || !IsKnownRegime(regime)) return false;
    const CurveRow& row = kCurves[index];
    bass_.setCoefficients((*row.bass)[r]);
    treble_.setCoefficients((*row.treble)[r]);
    g_ = row.inputGain[r];
    gD_ = row.gD[r];
    gB_ = row.gB[r];
    gH_ = row.gH[r];
    gT_ = row.gT[r];
    regime_ = regime;
    reset();
    return true;
}

void ShelvingEqualiser::reset() {
    bass_.reset();
    treble_.reset();
}

namespace {

// The frame loop for one regime, both channels at once (one lane each). The sections are
// copied into locals for the loop, so their state stays in registers whatever the output pointer
// may alias, and stored back after it.
template <int Regime>
void Equalise(FirstOrderPair& bass, FirstOrderPair& treble, double g, double gD, double gB, double gH, double gT,
              const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames) {
    FirstOrderPair b = bass, t = treble;
    const SamplePair pg = SplatPair(g), pD = SplatPair(gD), pB = SplatPair(gB), pH = SplatPair(gH),
                     pT = SplatPair(gT);
    for (uint64_t k = 0; k < frames; ++k) {
        const SamplePair x = pg * LoadPair(in + k * inStride);
        const SamplePair v = pD * x + pB * b.processSample(x);
        const SamplePair e = pH * v + pT * t.processSample(v);
        double* o = out + k * outStride;
        const double el = e[0], er = e[1];
        if constexpr (Regime == kRegimeStereo) {
            StorePair(o, e);
        } else if constexpr (Regime == kRegimeMono) {
            o[0] = o[1] = (el + er) * 0.5;
        } else if constexpr (Regime == kRegimeBlend) {
            o[0] = 0.75 * el + 0.25 * er;
            o[1] = 0.25 * el + 0.75 * er;
        } else {
            o[0] = o[1] = (el - er) * 0.5;
        }
    }
    bass = b;
    treble = t;
}

}  // namespace

void ShelvingEqualiser::process(const double* in, std::size_t inStride, double* out, std::size_t outStride,
                                uint64_t frames) {
    switch (regime_) {
        case kRegimeStereo:
            Equalise<kRegimeStereo>(bass_, treble_, g_, gD_, gB_, gH_, gT_, in, inStride, out, outStride, frames);
            break;
        case kRegimeMono:
            Equalise<kRegimeMono>(bass_, treble_, g_, gD_, gB_, gH_, gT_, in, inStride, out, outStride, frames);
            break;
        case kRegimeBlend:
            Equalise<kRegimeBlend>(bass_, treble_, g_, gD_, gB_, gH_, gT_, in, inStride, out, outStride, frames);
            break;
        default:
            Equalise<kRegimeVertical>(bass_, treble_, g_, gD_, gB_, gH_, gT_, in, inStride, out, outStride, frames);
            break;
    }
}

}  // namespace phonarium::dsp
