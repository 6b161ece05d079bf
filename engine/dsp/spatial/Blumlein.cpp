/*
 * Prepares the shuffler by taking a low-pass from a per-rate table and storing both gains. An
 * unsupported rate returns false and changes nothing.
 */
#include "engine/dsp/spatial/Blumlein.h"

#include "engine/dsp/primitives/ProcessingRate.h"

namespace phonarium::dsp {

bool BlumleinShuffler::prepare(double rate, double shuffledGain, double directGain) {
    const int r = ProcessingRateIndex(rate);
    if (r < 0) return false;
    lp_ = FirstOrderSection(FirstOrderCoefficients::LowPass(kBlumleinLowPass[r].d, kBlumleinLowPass[r].p));
    shuffled_ = shuffledGain;
    direct_ = directGain;
    return true;
}

}  // namespace phonarium::dsp
