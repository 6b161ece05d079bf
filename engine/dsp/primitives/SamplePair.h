// The two channels of a stereo frame as one value: one lane per channel, worked on together by
// the processor's two-wide double arithmetic. Every operation on a pair is the same IEEE
// operation on each lane, so a filter written over pairs gives, lane by lane, exactly the
// numbers of the same filter written over one channel at a time, in half the instructions.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace phonarium::dsp {

typedef double SamplePair __attribute__((vector_size(16)));
// A comparison of two pairs: all bits set in a lane where it holds, none where it does not.
typedef int64_t LanePair __attribute__((vector_size(16)));

// Channels 0 and 1 of the frame at p.
inline SamplePair LoadPair(const double* p) {
    SamplePair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void StorePair(double* p, SamplePair v) { std::memcpy(p, &v, sizeof v); }
inline SamplePair SplatPair(double v) { return SamplePair{v, v}; }
// The lanes exchanged: (right, left).
inline SamplePair SwapPair(SamplePair v) { return SamplePair{v[1], v[0]}; }
// |v| of each lane (the sign bit cleared).
inline SamplePair AbsPair(SamplePair v) {
    return reinterpret_cast<SamplePair>(reinterpret_cast<LanePair>(v) & INT64_MAX);
}
// a where the comparison holds, b elsewhere.
inline SamplePair SelectPair(LanePair holds, SamplePair a, SamplePair b) {
    return reinterpret_cast<SamplePair>((reinterpret_cast<LanePair>(a) & holds) |
                                        (reinterpret_cast<LanePair>(b) & ~holds));
}
// a > b ? a : b in each lane: b where either is NaN, and where both are zeros.
inline SamplePair MaxPair(SamplePair a, SamplePair b) {
#if defined(__SSE2__)
    return __builtin_ia32_maxpd(a, b);
#else
    return SelectPair(a > b, a, b);
#endif
}
// a < b ? a : b in each lane: b where either is NaN, and where both are zeros.
inline SamplePair MinPair(SamplePair a, SamplePair b) {
#if defined(__SSE2__)
    return __builtin_ia32_minpd(a, b);
#else
    return SelectPair(a < b, a, b);
#endif
}
// The correctly rounded square root of each lane.
inline SamplePair SqrtPair(SamplePair v) {
#if defined(__SSE2__)
    return __builtin_ia32_sqrtpd(v);
#else
    return SamplePair{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

// Lanes: the filter sections are written once over T, a double (one channel, one sample a
// frame) or a SamplePair (channels 0 and 1 of a frame, one lane each), with these operations.
template <typename T>
T Splat(double v);
template <>
inline double Splat<double>(double v) { return v; }
template <>
inline SamplePair Splat<SamplePair>(double v) { return SplatPair(v); }
template <typename T>
T Load(const double* p);
template <>
inline double Load<double>(const double* p) { return *p; }
template <>
inline SamplePair Load<SamplePair>(const double* p) { return LoadPair(p); }
inline void Store(double* p, double v) { *p = v; }
inline void Store(double* p, SamplePair v) { StorePair(p, v); }
inline double Abs(double v) { return std::fabs(v); }
inline SamplePair Abs(SamplePair v) { return AbsPair(v); }
inline double Select(bool holds, double a, double b) { return holds ? a : b; }
inline SamplePair Select(LanePair holds, SamplePair a, SamplePair b) { return SelectPair(holds, a, b); }
inline double Sqrt(double v) { return std::sqrt(v); }
inline SamplePair Sqrt(SamplePair v) { return SqrtPair(v); }

}  // namespace phonarium::dsp
