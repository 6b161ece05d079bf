/*
 * Application name and version string, fixed at compile time.
 */
#pragma once

namespace phonarium {
inline constexpr const char* kApplicationName = "Phonarium";
inline constexpr const char* kApplicationVersion = "2.1.0";
}  // namespace phonarium
