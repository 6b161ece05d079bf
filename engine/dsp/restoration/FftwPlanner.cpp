/*
 * Holds the one mutex that every FFTW plan creation and destruction here locks.
 */
#include "engine/dsp/restoration/FftwPlanner.h"

namespace phonarium::dsp {

std::mutex& FftwPlannerLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace phonarium::dsp
