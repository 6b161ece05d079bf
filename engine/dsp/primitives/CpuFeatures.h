// What the processor running the program offers beyond the baseline the engine is built for:
// the kernels with a four-lane path ask before taking it.
#pragma once

namespace phonarium::dsp {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Four-lane kernels are compiled for AVX with __attribute__((target("avx"))) and must clear the
// upper register halves before code built for the baseline runs again.
#define PHONARIUM_AVX_KERNELS 1
inline bool HasAvx() {
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}
#else
inline bool HasAvx() { return false; }
#endif

}  // namespace phonarium::dsp
