// The playback speed of a recording over time, measured from the pitch of its music (the wow
// measurement of the restoration chain), for `phonarium-cli wow`: the speed deviation of a
// source and optionally of its converted file, as CSV lines or a picture.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace phonarium::app {

struct WowSpeedSeries {
    bool ok = false;
    std::string failure;           // why the file could not be measured
    std::vector<double> seconds;   // time of each point
    std::vector<double> percent;   // speed deviation, % (slow drift removed)
    double rmsPercent = 0;         // rms of the deviation
};

struct WowSpeedCurves {
    WowSpeedSeries source;
    std::optional<WowSpeedSeries> result;
};

// Two-channel files at 44.1, 48, 88.2 or 96 kHz.
WowSpeedSeries MeasureWowSpeed(const std::string& path);
WowSpeedCurves MeasureWowSpeedCurves(const std::string& source, const std::string& result);

// "seconds,source,result" lines (percent), every point of the source's series.
std::vector<std::string> WowSpeedCsvLines(const WowSpeedCurves& curves);

}  // namespace phonarium::app
