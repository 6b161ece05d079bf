// Any file name stays one field of one line: the bytes that would break a tab-separated line
// or are not UTF-8 are escaped, and well-formed UTF-8 is left alone.
#include <gtest/gtest.h>

#include <string>

#include "app/core/TextEscape.h"

namespace phonarium::app {
namespace {

TEST(EscapeForLine, EscapesWhatBreaksALineAndWhatIsNotUtf8) {
    const struct {
        std::string text, escaped;
    } cases[] = {
        {"plain name.wav", "plain name.wav"},
        {"tab\there", "tab\\there"},
        {"two\nlines\r", "two\\nlines\\r"},
        {"back\\slash", "back\\\\slash"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"bell\x07 del\x7f", "bell\\x07 del\\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5"},  // é € 🎵 kept
        {"lat1-\xe9t\xe9", "lat1-\\xe9t\\xe9"},        // Latin-1 bytes
        {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong "/"
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},           // overlong, three bytes
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate half
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
        {"cut\xc3", "cut\\xc3"},                       // sequence cut short at the end
        {"\xc3(", "\\xc3("},                           // lead byte without its continuation
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeForLine(c.text), c.escaped) << c.escaped;
}

}  // namespace
}  // namespace phonarium::app
