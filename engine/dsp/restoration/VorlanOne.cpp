/*
 * Loads the rate's first-order low-pass into both the forward and the backward section, then
 * clears their state; an unknown rate returns false.
 */
#include "engine/dsp/restoration/VorlanOne.h"

#include "engine/dsp/primitives/ProcessingRate.h"

namespace phonarium::dsp {

bool VorlanOneKernel::prepare(double rate) {
    const int i = ProcessingRateIndex(rate);
    if (i < 0) return false;
    const auto c = FirstOrderCoefficients::LowPass(kVorlanOneLowPass[i].d, kVorlanOneLowPass[i].p);
    forward_.setCoefficients(c);
    backward_.setCoefficients(c);
    reset();
    return true;
}

}  // namespace phonarium::dsp
