// The pictures of phonarium-cli (only in builds with Qt Gui): `response --png`, dB over a
// log-frequency axis, and `level --png`, the level over time of a source and its result. Both
// are line plots drawn by one plot painter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/LevelOverTime.h"
#include "app/core/WowSpeedCurve.h"
#include "app/core/ResponseMeasurement.h"

namespace phonarium::cli {

// Whether this build can draw pictures.
bool CanDrawResponsePicture();

// Pictures follow the rule of every output: an existing file (or link) at the name is never
// replaced. The first tells whether something is there; the second is the refusal's text.
bool PictureTargetExists(const std::string& path);
std::string PictureExistsText(const std::string& path);
// Draws the measurement under `title` and saves it as PNG; false with `why` when it cannot.
bool WriteResponsePicture(const app::ResponseMeasurement& measurement, const std::string& title,
                          const std::string& path, std::string& why);
// Draws the level of the source (and the result) over time, under `title`.
bool WriteLevelPicture(const app::LevelOverTime& levels, const std::string& title, const std::string& path,
                       std::string& why);

// Draws the speed deviation of the source (and the result) over time, under `title`.
bool WriteWowPicture(const app::WowSpeedCurves& curves, const std::string& title, const std::string& path,
                     std::string& why);

// ---- The plot painter ------------------------------------------------------------------------

struct PlotGridLine {
    double value = 0;
    std::string label;  // empty: a grid line without a label
    int grey = 215;     // 0 black .. 255 white
};

struct PlotAxis {
    double low = 0, high = 1;
    bool logarithmic = false;
    std::vector<PlotGridLine> lines;
    std::string title;
};

struct PlotCurve {
    std::vector<std::pair<double, double>> points;
    uint32_t rgb = 0x1446c8;
    double width = 2;
    bool rightAxis = false;  // drawn against the right axis
    std::string name;        // shown in the legend when not empty
};

struct Plot {
    std::string title;
    PlotAxis x, y;
    std::optional<PlotAxis> right;  // a second vertical axis (labels only, no grid)
    std::vector<PlotCurve> curves;  // drawn in order, clipped to the plot area
};

// Draws the plot into a 960 x 540 picture and saves it as PNG.
bool WritePlotPicture(const Plot& plot, const std::string& path, std::string& why);

}  // namespace phonarium::cli
