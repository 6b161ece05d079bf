// The 80-bit extended sample rate of AIFF and AIFF-C COMM chunks.
#pragma once

#include <cstdint>
#include <span>

namespace phonarium {

// The 80-bit extended sample rate: mantissa x 2^(exponent - 16383 - 63), which decodes
// normalised and unnormalised mantissas alike. Reports the sign bit and the biased exponent.
// An exponent beyond the double range gives infinity.
double DecodeExtended80(const uint8_t bytes[10], bool* negative = nullptr, int* biasedExponent = nullptr);

}  // namespace phonarium
