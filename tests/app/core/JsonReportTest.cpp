// The pieces of the machine-readable report that are easy to get subtly wrong: string escaping
// (paths may hold any bytes), numbers that JSON cannot carry, and reading values out of the
// report lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/core/JsonReport.h"

namespace phonarium::app {
namespace {

// Each expected output includes the surrounding quotes. Bytes that do not form valid UTF-8 are
// replaced one replacement sequence per bad byte, not one per broken sequence. For example, the
// two bytes of the truncated sequence give two replacements, and the four bytes beyond U+10FFFF
// give four.
TEST(JsonReport, StringsAreEscapedAndAlwaysValidUtf8) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "song.wav", "\"song.wav\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"common controls", "a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {"other controls", std::string("x\x01y\x1f", 4) + std::string(1, '\0') + "\x7f", "\"x\\u0001y\\u001f\\u0000\\u007f\""},
        {"valid multibyte kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5\""},
        {"stray continuation byte", "a\x80z", "\"a\xef\xbf\xbdz\""},
        {"Latin-1 byte", "caf\xe9.wav", "\"caf\xef\xbf\xbd.wav\""},
        {"truncated sequence at the end", "a\xe2\x82", "\"a\xef\xbf\xbd\xef\xbf\xbd\""},
        {"overlong slash", "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"overlong three-byte", "\xe0\x80\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"surrogate", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    // Streaming the case name makes a failure say which case broke.
    for (const auto& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.name;
}

// JSON has no literal for infinity or NaN, so these are written as null.
TEST(JsonReport, NumbersReadBackExactlyAndNonFiniteBecomesNull) {
    EXPECT_EQ(JsonNumber(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(JsonNumber(-std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(JsonNumber(std::nan("")), "null");
    // Negative zero is written without its sign.
    EXPECT_EQ(JsonNumber(-0.0), "0");
    // A whole number is written with no decimal point or exponent.
    EXPECT_EQ(JsonNumber(44100), "44100");
    // Finite values must parse back with stod to the identical double, including the smallest and
    // largest magnitudes listed. Printing with too few digits would fail this.
    for (double v : {0.1, -23.456789012345678, 1e-300, 1.7976931348623157e308, 8388607.0 / 8388608.0})
        EXPECT_EQ(std::stod(JsonNumber(v)), v) << JsonNumber(v);
}

// Lines of the form "---- X ----" set the section for the lines after them; lines before any
// header get section "". A value is split at the first " = " or "]: ". Per-channel lines split at
// ", " into several values named with their "Ch 1"-style label.
TEST(JsonReport, ReportLinesGiveNamedValuesWithUnitsAndSections) {
    const std::vector<std::string> lines = {
        "Time = 01:02",
        "Frames = 2744100",
        "---- R128 Metrics ----",
        "Loudness Value = -23.012 LUFS",
        "Maximum True Peak Level = -1.500 dBTP",
        "---- Orvalis Metrics ----",
        "Ch 1: Peak = 9000.0 (-11.233 dBFS), RMS = 6363.961, Crest = 3.010",
        "(L+R)/2: Peak = 10.5 (-69.877 dBFS), RMS = 1.000",
        "L/R RMS Ratio = 0.75000 (-2.499 dBFS)",
        "---- Broadcast Wave Information (bext chunk) ----",
        "[Description]: Side A, take 2",
        "[TimeReference]: 158760000 (samples @ 44100Hz)",
        "Enhancement = Phonograph: RIAA, 33 rpm = 1",
        "Date = 13/12/2026, 03:50",
    };
    struct Expect {
        const char* section;
        const char* name;
        double number;  // NaN: kept as text only
        const char* unit;
        const char* text;
    } expected[] = {
        {"", "Time", NAN, "", "01:02"},
        {"", "Frames", 2744100, "", "2744100"},
        {"R128 Metrics", "Loudness Value", -23.012, "LUFS", "-23.012 LUFS"},
        {"R128 Metrics", "Maximum True Peak Level", -1.5, "dBTP", "-1.500 dBTP"},
        {"Orvalis Metrics", "Ch 1 Peak", 9000.0, "", "9000.0 (-11.233 dBFS)"},
        {"Orvalis Metrics", "Ch 1 RMS", 6363.961, "", "6363.961"},
        {"Orvalis Metrics", "Ch 1 Crest", 3.01, "", "3.010"},
        {"Orvalis Metrics", "(L+R)/2 Peak", 10.5, "", "10.5 (-69.877 dBFS)"},
        {"Orvalis Metrics", "(L+R)/2 RMS", 1.0, "", "1.000"},
        {"Orvalis Metrics", "L/R RMS Ratio", 0.75, "", "0.75000 (-2.499 dBFS)"},
        {"Broadcast Wave Information (bext chunk)", "Description", NAN, "", "Side A, take 2"},
        {"Broadcast Wave Information (bext chunk)", "TimeReference", 158760000, "", "158760000 (samples @ 44100Hz)"},
        // Commas and colons inside a plain value do not split it.
        {"Broadcast Wave Information (bext chunk)", "Enhancement", NAN, "", "Phonograph: RIAA, 33 rpm = 1"},
        {"Broadcast Wave Information (bext chunk)", "Date", NAN, "", "13/12/2026, 03:50"},
    };
    // Values come back in line order, one per value rather than one per line, so indices match
    // expected.
    const auto values = ParseReportLines(lines);
    // ASSERT stops the test here so the index loop below cannot read past either array.
    ASSERT_EQ(values.size(), std::size(expected));
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(values[i].section, expected[i].section);
        EXPECT_EQ(values[i].name, expected[i].name);
        // When expected is NaN the number must be absent. Otherwise value_or(NAN) makes a missing
        // number fail, since NaN equals nothing.
        if (std::isnan(expected[i].number)) EXPECT_FALSE(values[i].number.has_value());
        else EXPECT_EQ(values[i].number.value_or(NAN), expected[i].number);
        EXPECT_EQ(values[i].unit, expected[i].unit);
        // Text keeps the whole value after the name, number and unit included.
        EXPECT_EQ(values[i].text, expected[i].text);
    }
}

}  // namespace
}  // namespace phonarium::app
