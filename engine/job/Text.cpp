/*
 * Printf-style formatting in which "%@" is rewritten to "%s" before the text reaches vsnprintf.
 * FormatC and detail::FormatRaw both pass their variable arguments on to FormatV.
 */
#include "engine/job/Text.h"

#include <cstdio>
#include <vector>

namespace phonarium {

namespace {
std::string TranslateObjectSpecifiers(const char* format) {
    std::string f;
    for (const char* p = format; *p; ++p) {
        // "%%" is copied as a pair so that its second '%' is never read as the start of "%@". For
        // example, "%%@" stays "%%@" and prints "%@".
        if (p[0] == '%' && p[1] == '%') {
            f += "%%";
            ++p;
        } else if (p[0] == '%' && p[1] == '@') {
            f += "%s";
            ++p;
        } else {
            f += *p;
        }
    }
    return f;
}
}  // namespace

std::string FormatV(const char* format, va_list args) {
    const std::string f = TranslateObjectSpecifiers(format);
    va_list copy;
    va_copy(copy, args);
    // This first call works on a copy and only counts characters, since args can be read once. n
    // <= 0 (an empty result or an error) gives an empty string.
    const int n = std::vsnprintf(nullptr, 0, f.c_str(), copy);
    va_end(copy);
    if (n <= 0) return {};
    // The extra byte holds the terminator vsnprintf writes; the returned string takes only the n
    // characters.
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), f.c_str(), args);
    return std::string(buf.data(), static_cast<size_t>(n));
}

std::string FormatC(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = FormatV(format, args);
    va_end(args);
    return s;
}

namespace detail {
std::string FormatRaw(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = FormatV(format, args);
    va_end(args);
    return s;
}
}  // namespace detail

}  // namespace phonarium
