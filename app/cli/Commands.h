// The commands of phonarium-cli. Each returns the process exit code:
// 0 every job completed (or the command succeeded), 1 a job or the store failed,
// 2 a usage error (unknown option, treatment or key, a value of the wrong form, ...).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/core/TextEscape.h"

namespace phonarium::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

using Args = std::vector<std::string>;

int RunAnalyse(const Args& args);
int RunConvert(const Args& args);
int RunCatalogue(const Args& args);
int RunSettings(const Args& args);
int RunResponse(const Args& args);
int RunLevel(const Args& args);
int RunWow(const Args& args);

// A text for one field of a tab-separated result line (see app/core/TextEscape.h).
using app::EscapeForLine;

// Prints a usage error to standard error ("phonarium-cli: <message>") and returns 2.
int UsageError(const std::string& message);
void PrintUsage(std::FILE* out);

}  // namespace phonarium::cli
