// FFTW's planner is shared by the whole process and not safe to call from two threads at
// once; every plan of the restoration analyses is made and destroyed under this lock.
#pragma once

#include <mutex>

namespace phonarium::dsp {

std::mutex& FftwPlannerLock();

}  // namespace phonarium::dsp
