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
// The correctly rounded square root of each lane.
inline SamplePair SqrtPair(SamplePair v) {
#if defined(__SSE2__)
    return __builtin_ia32_sqrtpd(v);
#else
    return SamplePair{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

}  // namespace phonarium::dsp
