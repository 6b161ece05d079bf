// Measuring and taming samples beyond the integer range of the output.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

namespace phonarium::samples {

// The integer range of `bits`-bit samples in the units samples are kept in (full scale
// 2^(bits - 1)): what clip management measures against and clamps to.
struct ClampRange {
    double low, high;
};
inline ClampRange ClampRangeOf(uint32_t bits) {
    const double fullScale = std::ldexp(1.0, static_cast<int>(bits) - 1);
    return {-fullScale, fullScale - 1};
}

// Samples beyond [lo, hi] and the largest magnitude; accumulates over successive pieces.
struct ClipMeasure {
    uint64_t outOfRange = 0;
    double maxAbs = 0;
    void Add(const double* samples, uint64_t count, double lo, double hi);
};

// Replaces every sample above hi by hi and below lo by lo.
void ClampSamples(double* samples, uint64_t count, double lo, double hi);

// Multiplies every sample by `gain` and keeps the product within [lo, hi], so that rounding in
// the gain can never leave the largest magnitude a hair above full scale.
void AttenuateSamples(double* samples, uint64_t count, double gain, double lo, double hi);

// What clip management decided for samples beyond the range: leave them, clamp them, or
// attenuate every sample by `gain` (AttenuateSamples).
struct ClipAction {
    enum Kind { kNone, kClamp, kAttenuate } kind = kNone;
    double gain = 1;
    ClampRange range{0, 0};
    void Apply(double* samples, uint64_t count) const {
        if (kind == kClamp) ClampSamples(samples, count, range.low, range.high);
        if (kind == kAttenuate) AttenuateSamples(samples, count, gain, range.low, range.high);
    }
};

// The clip policies of the "ClipManagement" setting.
enum ClipPolicy : int { kClipAsk = 1, kClipClamp = 2, kClipAttenuate = 4 };
// Answers of the clipping question.
inline constexpr int kAnswerAttenuate = 1000;
inline constexpr int kAnswerClamp = 1001;

// The policy stored as decimal text; 0 (no action) for anything that is not a whole number.
int ParseClipPolicy(const std::string& text);

}  // namespace phonarium::samples
