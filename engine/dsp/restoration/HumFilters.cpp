/*
 * Loads the hum filter's notch and bass-shelf coefficients from the tables for the processing
 * rate.
 */
#include "engine/dsp/restoration/HumFilters.h"

#include "engine/dsp/primitives/ProcessingRate.h"

namespace phonarium::dsp {

bool HumFilter::prepare(double rate, bool bassCompensation) {
    const int i = ProcessingRateIndex(rate);
    // An unsupported rate returns false before any member changes.
    if (i < 0) return false;
    notches_.setCoefficients(kHumNotches[i]);
    shelf_.setCoefficients(kHumBassShelf[i]);
    bassCompensation_ = bassCompensation;
    reset();
    return true;
}

}  // namespace phonarium::dsp
