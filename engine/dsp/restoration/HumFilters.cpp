#include "engine/dsp/restoration/HumFilters.h"

#include "engine/dsp/primitives/ProcessingRate.h"

namespace phonarium::dsp {

bool HumFilter::prepare(double rate, bool bassCompensation) {
    const int i = ProcessingRateIndex(rate);
    if (i < 0) return false;
    for (int c = 0; c < 2; ++c) {
        notches_[c].setCoefficients(kHumNotches[i]);
        shelf_[c].setCoefficients(kHumBassShelf[i]);
    }
    bassCompensation_ = bassCompensation;
    reset();
    return true;
}

}  // namespace phonarium::dsp
