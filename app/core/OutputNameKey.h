// Which conversions may choose the same output name, so that they never run side by side.
#pragma once

#include <string>

#include "engine/job/AudioFile.h"

namespace phonarium::app {

// Two jobs may choose the same output name only when they write into the same folder and their
// base name followed by the suffix is the same. The name is chosen as a free one when the
// conversion starts but taken only when the file is written, so two such jobs side by side
// would both choose it and the one written second would take the next number: which file gets
// which name would depend on timing. One after another, they are numbered in queue order, as
// when the files are converted in turn. Jobs with equal keys must not run at the same time.
std::string OutputNameKey(const std::string& source, const JobSettings& snapshot);

}  // namespace phonarium::app
