// The rules that keep the main window's choices consistent: which Enhancement 1 a mode
// offers, which Enhancement 2 may follow an Enhancement 1, and when the multi-file WAV
// outputs are offered. Pure functions over catalogue values; the menus build on them.
#pragma once

#include <cstdint>
#include <string>

#include "engine/job/Catalogue.h"

namespace phonarium::app {

// Mask of the members Enhancement 2 may take after an Enhancement 1 of this group (0..21);
// always includes None. An unknown group allows None only.
FilterType Enhancement2RuleMask(int group);
// Mask of the members Enhancement 2 may take after this Enhancement 1 (None only for a value
// outside the catalogue).
FilterType AllowedEnhancement2(FilterType enhancement1);
bool IsEnhancement2Allowed(FilterType enhancement1, FilterType enhancement2);
// "<WARNING> %@ is not supported downstream of %@" (Enhancement 2, then Enhancement 1).
std::string Enhancement2Warning(FilterType enhancement1, FilterType enhancement2);

// Mask of the members Enhancement 1 may take in a mode (0 for an unknown mode).
FilterType AllowedEnhancement1(uint32_t mode);
bool IsEnhancement1Allowed(uint32_t mode, FilterType enhancement1);
// "<WARNING> %@ is not supported with mode %@" (enhancement, then the mode's title).
std::string Enhancement1Warning(uint32_t mode, FilterType enhancement1);
// The mode whose Enhancement 1 list offers a member (1 for None and unknown values).
uint32_t ModeOfEnhancement1(FilterType enhancement1);

// Output formats.
inline constexpr int32_t kMultiFileOutputMask = 0x3fe0;
// Whether the multi-file outputs (32..8192) are offered: only when one enhancement is a
// six-channel member.
bool MultiFileOutputsOffered(FilterType enhancement1, FilterType enhancement2);
bool IsOutputFormatAllowed(FilterType enhancement1, FilterType enhancement2, int32_t outputFormat);
// "<WARNING> %@ is not supported with this enhancement. Changing to Unchanged".
std::string OutputFormatWarning(int32_t outputFormat);
// Menu title of an output format: "Unchanged" for 1, otherwise the row text ("WAV audio",
// "WAV L+R", ...).
std::string OutputFormatTitle(int32_t outputFormat);
// Whether a code is an output-format code at all (1, 2, 4, ..., 8192).
bool IsOutputFormatCode(int32_t outputFormat);

}  // namespace phonarium::app
