// Writing output files without ever replacing an existing file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace phonarium {

// A fresh, unused temporary path in the folder of finalPath (hidden, unique).
std::string MakeTemporaryPath(const std::string& finalPath);

// Moves a finished temporary file to finalPath only if nothing exists there (no replacing,
// not even of a file that appeared a moment ago). On failure the temporary file is removed
// and errorText holds the system's reason.
bool MoveIntoPlaceNoReplace(const std::string& tempPath, const std::string& finalPath, std::string& errorText);

// Writes bytes to a temporary file in the destination folder, flushes it and moves it into
// place without replacing anything. A failed write leaves nothing behind.
bool WriteFileNoReplace(const std::string& finalPath, const std::vector<uint8_t>& bytes, std::string& errorText);

}  // namespace phonarium
