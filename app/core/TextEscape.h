// File names and row texts as one field of a line: whatever bytes a name holds, it stays on
// its line and in its field.
#pragma once

#include <string>

namespace phonarium::app {

// Backslash, tab, newline, carriage return and other control characters are escaped ("\\",
// "\t", "\n", "\r", "\xHH"), as is every byte that is not part of valid UTF-8; valid UTF-8
// is kept as it is.
std::string EscapeForLine(const std::string& text);

}  // namespace phonarium::app
