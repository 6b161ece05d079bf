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
// AVX-512 with its 256-bit forms and 64-bit integer products (F, VL, DQ): 32 vector registers,
// so kernels with many independent sums keep all of them in registers, and eight lanes of
// 64-bit integer arithmetic. The build never contracts a * b + c into a fused multiply-add,
// so these kernels give the bits of the others.
inline bool HasAvx512() {
    static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                               __builtin_cpu_supports("avx512dq");
    return avx512;
}
#else
inline bool HasAvx() { return false; }
inline bool HasAvx512() { return false; }
#endif

}  // namespace phonarium::dsp
