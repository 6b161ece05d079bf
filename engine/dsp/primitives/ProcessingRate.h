// The processing rates at which treatments run, and the index of a rate into the
// coefficient tables (one entry per rate, in this order).
#pragma once

namespace phonarium::dsp {

inline constexpr double kProcessingRates[4] = {44100.0, 48000.0, 88200.0, 96000.0};

// 0 for 44100, 1 for 48000, 2 for 88200, 3 for 96000 Hz; -1 for any other rate.
inline constexpr int ProcessingRateIndex(double rate) {
    for (int i = 0; i < 4; ++i)
        if (rate == kProcessingRates[i]) return i;
    return -1;
}

// Index into a table shared by the two base rates (0: 44100 and 48000 Hz) and the two
// doubled rates (1: 88200 and 96000 Hz); -1 for any other rate.
inline constexpr int ProcessingRatePairIndex(double rate) {
    const int i = ProcessingRateIndex(rate);
    return i < 0 ? -1 : i / 2;
}

}  // namespace phonarium::dsp
