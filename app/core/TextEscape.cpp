/*
 * Makes a byte string safe as one field of a line by walking it left to right: backslash and
 * control characters become escapes, printable ASCII passes through, and bytes above 0x7f pass
 * only as complete, valid UTF-8 sequences.
 */
#include "app/core/TextEscape.h"

namespace phonarium::app {

std::string EscapeForLine(const std::string& text) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    auto byte = [&out](unsigned char c) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\') { out += "\\\\"; ++i; continue; }
        if (c == '\t') { out += "\\t"; ++i; continue; }
        if (c == '\n') { out += "\\n"; ++i; continue; }
        if (c == '\r') { out += "\\r"; ++i; continue; }
        if (c < 0x20 || c == 0x7f) { byte(c); ++i; continue; }
        if (c < 0x80) { out += char(c); ++i; continue; }
        // A well-formed UTF-8 sequence (no overlong forms, no surrogates) is kept; any other
        // byte is shown as \xHH.
        size_t n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
        bool valid = n > 0 && i + n <= text.size();
        for (size_t k = 1; valid && k < n; ++k) valid = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
        if (valid && n >= 3) {
            const auto c1 = static_cast<unsigned char>(text[i + 1]);
            // These checks refuse overlong E0 and F0 forms, ED sequences that would encode
            // surrogates, and F4 sequences beyond U+10FFFF.
            if (c == 0xe0 && c1 < 0xa0) valid = false;
            if (c == 0xed && c1 >= 0xa0) valid = false;
            if (c == 0xf0 && c1 < 0x90) valid = false;
            if (c == 0xf4 && c1 >= 0x90) valid = false;
        }
        // Only the lead byte is escaped and the rest are examined again: "\xe2\x82" at the end
        // gives "\xe2" then "\x82".
        if (!valid) { byte(c); ++i; continue; }
        out.append(text, i, n);
        i += n;
    }
    return out;
}

}  // namespace phonarium::app
