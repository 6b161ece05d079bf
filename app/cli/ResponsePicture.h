// The response of `phonarium-cli response --png`: dB over a log-frequency axis, drawn into an
// image (only in builds with Qt Gui).
#pragma once

#include <string>

#include "app/core/ResponseMeasurement.h"

namespace phonarium::cli {

// Whether this build can draw pictures.
bool CanDrawResponsePicture();
// Draws the measurement under `title` and saves it as PNG; false with `why` when it cannot.
bool WriteResponsePicture(const app::ResponseMeasurement& measurement, const std::string& title,
                          const std::string& path, std::string& why);

}  // namespace phonarium::cli
