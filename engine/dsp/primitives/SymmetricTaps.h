// A linear-phase FIR filter's taps from the first half of its impulse response: the filter of
// 2H - 1 taps with h[2H - 2 - i] = h[i], the middle tap being the last one given.
#pragma once

#include <array>
#include <cstddef>

namespace phonarium::dsp {

template <std::size_t Half>
constexpr std::array<double, 2 * Half - 1> SymmetricTaps(const double (&half)[Half]) {
    std::array<double, 2 * Half - 1> taps{};
    for (std::size_t i = 0; i < Half; ++i) taps[i] = taps[2 * Half - 2 - i] = half[i];
    return taps;
}

}  // namespace phonarium::dsp
