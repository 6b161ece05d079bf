// The level over time of a source and of its converted file: short-term loudness (3 s blocks
// every 100 ms, as the R128 measurement forms them) or RMS per 100 ms. Both files are read
// through the engine's own readers, as a conversion reads a source.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace phonarium::app {

enum class LevelMeasure {
    Rms,                // per 100 ms, the mean power of all channels, in dBFS
    ShortTermLoudness,  // per 100 ms, the loudness of the last 3 s, in LUFS
};

inline constexpr double kLevelStepSeconds = 0.1;
// Silence, and anything quieter, reads as this level.
inline constexpr double kLevelFloor = -150.0;

const char* LevelUnit(LevelMeasure measure);  // "dBFS" or "LUFS"

struct LevelSeries {
    bool ok = false;
    std::string failure;  // why the file could not be measured
    double rate = 0;
    uint32_t channels = 0;
    double seconds = 0;  // duration of the file
    // Level i is the one a meter shows at FirstSeconds + i * 0.1 s: the end of its block.
    std::vector<double> levels;
};

struct LevelOverTime {
    LevelMeasure measure = LevelMeasure::Rms;
    LevelSeries source;
    std::optional<LevelSeries> result;
    // The time of the first level: 0.1 s (the first 100 ms) or 3 s (the first 3 s block).
    double FirstSeconds() const;
    double SecondsAt(size_t i) const { return FirstSeconds() + static_cast<double>(i) * kLevelStepSeconds; }
};

// Reads the file and measures its level. `cancel`, when set during the measurement, stops it
// (the series then fails with "cancelled").
LevelSeries MeasureLevel(const std::string& path, LevelMeasure measure, const std::atomic<bool>* cancel = nullptr);

// The source and, when `result` is not empty, the converted file.
LevelOverTime MeasureLevelOverTime(const std::string& source, const std::string& result, LevelMeasure measure,
                                   const std::atomic<bool>* cancel = nullptr);

// A header line "seconds,source[,result]" and one line per 100 ms; a level the shorter file
// does not have is left empty.
std::vector<std::string> LevelCsvLines(const LevelOverTime& levels);

// A level axis for a picture: whole multiples of 6 dB around the levels, at most 72 dB deep
// below the loudest, at least 12 dB.
struct LevelAxis {
    double bottom = -60, top = 0, step = 6;
};
LevelAxis LevelAxisOf(const LevelOverTime& levels);

// A round step between the labelled times of an axis over `seconds`: at most ten steps.
double TimeAxisStep(double seconds);
// "m:ss" (or "h:mm:ss") of whole seconds, for the time axis.
std::string MinutesAndSeconds(double seconds);

}  // namespace phonarium::app
