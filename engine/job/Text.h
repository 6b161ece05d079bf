// printf-style formatting for the fixed texts of the engine ("%@" is a text argument).
#pragma once

#include <cstdarg>
#include <string>
#include <type_traits>
#include <utility>

namespace phonarium {

// Formats with printf conventions; "%@" is accepted as a synonym of "%s".
std::string FormatV(const char* format, va_list args);
std::string FormatC(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace detail {
template <typename T>
decltype(auto) FormatArg(const T& v) {
    if constexpr (std::is_same_v<std::decay_t<T>, std::string>) {
        return v.c_str();
    } else {
        return v;
    }
}
std::string FormatRaw(const char* format, ...);
}  // namespace detail

// Format("%@ v%@", name, version): std::string arguments are passed as C strings.
template <typename... Args>
std::string Format(const char* format, const Args&... args) {
    return detail::FormatRaw(format, detail::FormatArg(args)...);
}

}  // namespace phonarium
