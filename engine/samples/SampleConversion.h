// Integer <-> double sample conversion, precision scaling and dither, over plain buffers.
// Double samples are kept in the integer units of their bit depth (full scale 2^(bits - 1)).
#pragma once

#include <cstdint>

#include "engine/dsp/primitives/CpuFeatures.h"
#include "engine/job/Catalogue.h"
#include "engine/samples/StreamPrefetch.h"

namespace phonarium::samples {

// Decodes `count` stored samples of `bytesPerSample` bytes (2 or 3) in byte order `endianness`
// (1 big, 2 little) into doubles, exactly, sign-extended from the sample width.
// Returns false (and converts nothing) for an unsupported width or byte order.
bool IntegerToDouble(const uint8_t* in, double* out, uint64_t count, uint32_t bytesPerSample, int32_t endianness);
// The same samples as sign-extended 32-bit integers.
bool IntegerToInt32(const uint8_t* in, int32_t* out, uint64_t count, uint32_t bytesPerSample, int32_t endianness);
// The reverse: the low `bytesPerSample` bytes (2, 3 or 4) of each integer, in byte order
// `endianness`. Returns false (and stores nothing) for an unsupported width or byte order.
bool Int32ToInteger(const int32_t* in, uint8_t* out, uint64_t count, uint32_t bytesPerSample, int32_t endianness);

// Layout of the integer output: which channels of the interleaved double buffer are written, and
// how each sample is stored.
struct IntegerLayout {
    uint32_t sourceChannels = 2;  // channels per frame of the double buffer
    uint32_t firstChannel = 0;    // first channel written
    uint32_t channels = 2;        // channels written per frame
    uint32_t bytesPerSample = 2;  // 2, 3 or 4
    uint32_t bits = 16;           // bit depth whose range the values are saturated to
    int32_t endianness = 2;       // 1 big, 2 little
};

// Whether a layout can be converted (channels within the source frame, a supported width and
// byte order, a bit depth that fits the width).
bool IsValidLayout(const IntegerLayout& layout);

// Rounds a double to the nearest integer (halves upwards, floor(x + 0.5)) and saturates it to
// [lo, hi]; NaN becomes 0. Integers map to themselves.
inline int32_t RoundSaturate(double x, int32_t lo, int32_t hi) {
    const double t = x + 0.5;
    if (t >= static_cast<double>(hi)) return hi;
    if (t < static_cast<double>(lo) + 1.0) return lo;
    if (t != t) return 0;
    const int32_t n = static_cast<int32_t>(t);  // toward zero
    return n - (static_cast<double>(n) > t ? 1 : 0);
}

// Converts frames [frameBegin, frameEnd) of `in` into integer bytes at the same frame positions of
// `out` (frame f starts at byte f * layout.channels * layout.bytesPerSample). Values are rounded
// to nearest and saturated to the range of layout.bits, so a sample still beyond full scale is
// clamped instead of wrapping. The layout must be valid.
void DoubleToInteger(const double* in, uint8_t* out, const IntegerLayout& layout, uint64_t frameBegin,
                     uint64_t frameEnd);
// The same conversion with frame frameBegin stored at out[0]: a piece of the output in a small
// buffer.
void DoubleToIntegerAt(const double* in, uint8_t* out, const IntegerLayout& layout, uint64_t frameBegin,
                       uint64_t frameEnd);

// The same rounding and saturation into 32-bit integers (the encoder's input), frame frameBegin
// at out[0]; bytesPerSample and endianness are not used.
void DoubleToInt32(const double* in, int32_t* out, const IntegerLayout& layout, uint64_t frameBegin,
                   uint64_t frameEnd);

// Multiplies `count` samples by `factor`.
void ScaleSamples(double* samples, uint64_t count, double factor);

// A small fast uniform 32-bit generator (PCG-XSH-RR).
class Random32 {
public:
    friend class Dither;
    explicit Random32(uint64_t seed, uint64_t stream = 0x5851f42d4c957f2dull);
    // Seeded from the system's non-deterministic source; nothing is stored or reproducible.
    static Random32 FromSystem();
    uint32_t Next() {
        const uint64_t old = state_;
        state_ = old * kMultiplier + increment_;
        return Output(old);
    }
    // The next four numbers, those of four calls of Next(): each of the four states comes from
    // the first by its own multiplier and increment (the recurrence applied one to four times),
    // so the multiplications do not wait on one another.
    void Next4(uint32_t out[4]) {
        const uint64_t s0 = state_;
        const uint64_t s1 = s0 * kMultiplier + increment_;
        const uint64_t s2 = s0 * kMultiplier2 + increment2_;
        const uint64_t s3 = s0 * kMultiplier3 + increment3_;
        state_ = s0 * kMultiplier4 + increment4_;
        out[0] = Output(s0);
        out[1] = Output(s1);
        out[2] = Output(s2);
        out[3] = Output(s3);
    }

private:
    static constexpr uint64_t kMultiplier = 6364136223846793005ull;
    // The recurrence applied `steps` times is state·multiplier + increment again (modulo 2^64):
    // multiplier = m^steps, increment = increment·(1 + m + … + m^(steps − 1)).
    struct Jump {
        uint64_t multiplier, increment;
    };
    Jump JumpOf(unsigned steps) const {
        Jump j{1, 0};
        for (unsigned k = 0; k < steps; ++k) j = {j.multiplier * kMultiplier, j.increment * kMultiplier + increment_};
        return j;
    }
    static constexpr uint64_t kMultiplier2 = kMultiplier * kMultiplier;
    static constexpr uint64_t kMultiplier3 = kMultiplier2 * kMultiplier;
    static constexpr uint64_t kMultiplier4 = kMultiplier3 * kMultiplier;
    static uint32_t Output(uint64_t old) {
        const uint32_t xorshifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
        const uint32_t rot = static_cast<uint32_t>(old >> 59u);
        return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
    }

    uint64_t state_ = 0;
    uint64_t increment_ = 1;
    uint64_t increment2_ = 0, increment3_ = 0, increment4_ = 0;  // of JumpOf(2), (3) and (4)
};

// Triangular high-pass dither: the first difference of a uniform sequence in [-0.5, 0.5) LSB,
// run across the interleaved samples. State carries over between calls, so adding it to a
// buffer in pieces equals adding it in one call.
class Dither {
public:
    explicit Dither(Random32 random) : random_(random) {}
    void Add(double* samples, uint64_t count) {
        constexpr double kScale = 1.0 / 4294967296.0;
        uint64_t i = 0;
#ifdef PHONARIUM_AVX_KERNELS
        if (count >= 8 && dsp::HasAvx512()) i = AddEights(samples, count);
#endif
        double prev = prev_;
        Random32 random = random_;
        for (; i + 4 <= count; i += 4) {
            PrefetchForWrite(samples + i);
            uint32_t u[4];
            random.Next4(u);
            for (int k = 0; k < 4; ++k) {
                const double r = static_cast<double>(u[k]) * kScale - 0.5;
                samples[i + k] += r - prev;
                prev = r;
            }
        }
        for (; i < count; ++i) {
            const double r = static_cast<double>(random.Next()) * kScale - 0.5;
            samples[i] += r - prev;
            prev = r;
        }
        random_ = random;
        prev_ = prev;
    }

private:
#ifdef PHONARIUM_AVX_KERNELS
    // The whole eights of `count` samples, eight draws at once on processors with AVX-512: the
    // same numbers and sums as one at a time. Returns how many samples it took.
    uint64_t AddEights(double* samples, uint64_t count);
#endif

    Random32 random_;
    double prev_ = 0;
};

// Whether the processing adds dither: the setting is on (1), Enhancement 1 is not None, and
// when Razezi is either enhancement its surface noise is off (exactly -70).
bool DitherApplies(int32_t ditherType, FilterType filterType1, FilterType filterType2, double razeziNoise);

}  // namespace phonarium::samples
