/*
 * Turns one job into a single-line JSON report. JsonString and JsonNumber render scalars,
 * JsonObject joins members in the order they are added, and JsonArray joins items that are already
 * JSON text. ParseReportLines splits the job's text report into ReportValue records under the
 * latest "---- Section ----" heading, and ReportJson emits them beside the raw lines. JobJson
 * takes the source facts from the context and reports the destination and clip figures only when
 * the conversion ran and the job is complete. MeasureSourceLoudness is separate: it re-reads an
 * analysed source's samples and runs the R128 measurement, keeping the row's state text.
 */
#include "app/core/JsonReport.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "engine/job/AudioFile.h"
#include "engine/job/Catalogue.h"
#include "engine/samples/SampleConversion.h"

namespace phonarium::app {

namespace {

// Length of the valid UTF-8 sequence starting at text[i], 0 when it is not one.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
    // The cast to unsigned char keeps the range tests below correct where char is signed.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    size_t length;
    uint32_t code;
    if (b < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only encode values below U+0080 (overlong).
    // Continuation bytes 0x80–0xBF and 0xF5–0xFF as lead bytes fall through to 0.
    if (b >= 0xC2 && b <= 0xDF) length = 2, code = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF) length = 3, code = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4) length = 4, code = b & 0x07;
    else return 0;
    // A sequence cut off by the end of the text is rejected rather than read past the end.
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        // Each continuation byte must be 10xxxxxx and adds its low six bits. For example, C3 A9
        // gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// Builds one JSON object; members are written in the order they are added.
class JsonObject {
public:
    // The key is escaped, but `json` is inserted as it is, so callers must pass rendered JSON. The
    // first member opens the brace and each later one is preceded by a comma.
    JsonObject& raw(std::string_view key, const std::string& json) {
        text_ += first_ ? "{" : ",";
        first_ = false;
        text_ += JsonString(key);
        text_ += ':';
        text_ += json;
        return *this;
    }
    JsonObject& string(std::string_view key, std::string_view value) { return raw(key, JsonString(value)); }
    JsonObject& number(std::string_view key, double value) { return raw(key, JsonNumber(value)); }
    JsonObject& integer(std::string_view key, uint64_t value) { return raw(key, std::to_string(value)); }
    JsonObject& boolean(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }
    JsonObject& null(std::string_view key) { return raw(key, "null"); }
    // An object with no members gives "{}". The closing brace is added only here, so str() can be
    // called again and members can still be added afterwards.
    std::string str() const { return first_ ? "{}" : text_ + "}"; }

private:
    std::string text_;
    // True until the first member, which decides between "{" and ",".
    bool first_ = true;
};

// Each item must already be JSON text. An empty vector gives "[]".
std::string JsonArray(const std::vector<std::string>& jsonItems) {
    std::string text = "[";
    for (size_t i = 0; i < jsonItems.size(); ++i) {
        if (i) text += ',';
        text += jsonItems[i];
    }
    return text + "]";
}

// Only blanks are trimmed, not tabs or other whitespace.
std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    return std::string(s.substr(b, e - b));
}

// Reads the leading number of a value and the unit word after it ("-23.012 LUFS").
void ReadNumber(ReportValue& v) {
    double number = 0;
    const char* begin = v.text.data();
    const char* end = begin + v.text.size();
    // std::from_chars accepts a leading '-' but not '+', so a '+' is skipped here.
    if (begin != end && *begin == '+') ++begin;
    // Uses the general format and no locale, so "1,5" reads as 1 and then fails the check that
    // follows.
    const auto [next, ec] = std::from_chars(begin, end, number);
    // "01:02" is a time, not the number 1: a number must end at a blank or the end.
    if (ec != std::errc() || (next != end && *next != ' ')) return;
    v.number = number;
    if (next == end) return;
    // The unit is the word after the single blank that ends the number: "-23.012 LUFS" gives
    // -23.012 and "LUFS". With two blanks the word is empty and no unit is set. A word starting
    // with '(' is never taken as a unit.
    const std::string_view after(next + 1, static_cast<size_t>(end - next - 1));
    const std::string_view word = after.substr(0, after.find(' '));
    if (!word.empty() && word.front() != '(') v.unit = std::string(word);
}

// The values of one report line. Three forms:
//   "Name = value"                         one value (the value may hold commas and colons)
//   "Ch 1: Peak = v (..), RMS = v, ..."    values of a channel, named "Ch 1 Peak", "Ch 1 RMS"
//   "[Name]: value"                        a broadcast-wave field
void ParseLine(const std::string& section, std::string_view line, std::vector<ReportValue>& out) {
    // Every value keeps the current section and its trimmed text. ReadNumber fills number and unit
    // only when the text starts with a number.
    const auto add = [&](std::string name, std::string_view text) {
        ReportValue v;
        v.section = section;
        v.name = std::move(name);
        v.text = Trim(text);
        ReadNumber(v);
        out.push_back(std::move(v));
    };
    // The bracket form is tested first, so its value is never split at " = ". A '[' line without
    // "]: " adds nothing.
    if (!line.empty() && line.front() == '[') {
        if (const size_t close = line.find("]: "); close != std::string_view::npos)
            add(std::string(line.substr(1, close - 1)), line.substr(close + 3));
        return;
    }
    // A line without " = " that is not a bracket line adds no value.
    const size_t eq = line.find(" = ");
    if (eq == std::string_view::npos) return;
    const size_t colon = line.find(": ");
    // A ": " after the first " = " belongs to the value, so "Name = a: b" gives one value "a: b".
    if (colon == std::string_view::npos || colon > eq) {
        add(Trim(line.substr(0, eq)), line.substr(eq + 3));
        return;
    }
    // Channel form. "Ch 1: Peak = -1.0 dBFS, RMS = -20.5 dBFS" gives "Ch 1 Peak" (-1 dBFS) and "Ch
    // 1 RMS" (-20.5 dBFS). A piece without " = " between commas is skipped.
    const std::string prefix = Trim(line.substr(0, colon));
    std::string_view rest = line.substr(colon + 2);
    for (;;) {
        const size_t comma = rest.find(", ");
        const std::string_view piece = rest.substr(0, comma);
        if (const size_t e = piece.find(" = "); e != std::string_view::npos)
            add(prefix + " " + Trim(piece.substr(0, e)), piece.substr(e + 3));
        if (comma == std::string_view::npos) break;
        // Skips the comma and its blank, so the next piece starts at its name.
        rest.remove_prefix(comma + 2);
    }
}

// A value with no leading number is written with "value": null and an empty unit, and its text is
// kept.
std::string ValuesJson(const std::vector<ReportValue>& values) {
    std::vector<std::string> items;
    for (const auto& v : values) {
        JsonObject o;
        o.string("section", v.section).string("name", v.name);
        if (v.number) o.number("value", *v.number);
        else o.null("value");
        o.string("unit", v.unit).string("text", v.text);
        items.push_back(o.str());
    }
    return JsonArray(items);
}

// A report that was never produced gives null, which differs from an empty report
// ({"lines":[],"values":[]}).
std::string ReportJson(const std::optional<std::vector<std::string>>& lines) {
    if (!lines) return "null";
    std::vector<std::string> items;
    for (const auto& l : *lines) items.push_back(JsonString(l));
    return JsonObject().raw("lines", JsonArray(items)).raw("values", ValuesJson(ParseReportLines(*lines))).str();
}

// rfind(..., 0) == 0 is a prefix test: loudness figures count as present only when some line
// starts with "Loudness Value = ".
bool HasLoudness(const std::optional<std::vector<std::string>>& lines) {
    if (!lines) return false;
    for (const auto& l : *lines)
        if (l.rfind("Loudness Value = ", 0) == 0) return true;
    return false;
}

// Through JsonNumber, a non-finite figure such as the minus-infinity loudness of silence becomes
// null.
std::string LoudnessJson(double value, double range, double truePeak, double momentary, double shortTerm) {
    return JsonObject()
        .number("integrated_lufs", value)
        .number("range_lu", range)
        .number("max_true_peak_dbtp", truePeak)
        .number("max_momentary_lufs", momentary)
        .number("max_short_term_lufs", shortTerm)
        .str();
}

// A value with no FindFilter entry still reports its number, with null code and name.
std::string EnhancementJson(int slot, FilterType value) {
    JsonObject o;
    o.integer("slot", static_cast<uint64_t>(slot)).integer("value", value);
    if (const FilterInfo* f = FindFilter(value)) o.string("code", f->code).string("name", f->name);
    else o.null("code").null("name");
    return o.str();
}

}  // namespace

// Valid multi-byte UTF-8 is copied unescaped. An invalid byte is replaced one byte at a time, so
// "\xC3(" becomes U+FFFD followed by "(".
std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            // U+FFFD encoded in UTF-8.
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    return out + "\"";
}

std::string JsonNumber(double value) {
    // JSON has no NaN or infinity, so these become null.
    if (!std::isfinite(value)) return "null";
    if (value == 0) return "0";  // also for -0
    char buffer[32];
    // std::to_chars without a format gives the shortest text that reads back the same double. 32
    // bytes holds any such text.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

SourceFacts CaptureSource(const AudioFile& job) {
    // The aggregate initializer is positional, so it must follow SourceFacts' field order:
    // fileType, frameRate, frames, channels, bits.
    return {job.srcFileType, job.srcFrameRate, job.srcFrames, job.srcChannels, job.srcSampleBits};
}

std::vector<ReportValue> ParseReportLines(const std::vector<std::string>& lines) {
    std::vector<ReportValue> out;
    std::string section;
    for (const auto& line : lines) {
        // The length test (> 10) keeps "---- " and " ----" from overlapping. "---- Source ----"
        // sets the section "Source". Heading lines are not parsed as values, and the section holds
        // until the next heading.
        if (line.size() > 10 && line.rfind("---- ", 0) == 0 && line.compare(line.size() - 5, 5, " ----") == 0) {
            section = line.substr(5, line.size() - 10);
            continue;
        }
        ParseLine(section, line, out);
    }
    return out;
}

std::string JobJson(const AudioFile& job, const JobReportContext& context) {
    const SourceFacts& s = context.source;
    JsonObject source;
    source.string("path", job.inputFile)
        .string("given_path", context.givenPath)
        .integer("file_type", static_cast<uint64_t>(s.fileType))
        .string("format", FileTypeText(s.fileType))
        .number("frame_rate", s.frameRate)
        .integer("frames", s.frames)
        .integer("channels", s.channels)
        .integer("bits", s.bits)
        .number("duration_seconds", s.frameRate > 0 ? s.frames / s.frameRate : 0.0);

    // The destination and clip figures are written only when the processing stage ran and the job
    // reached kStateComplete. Otherwise they are null.
    const bool complete = job.state() == kStateComplete;
    std::string destination = "null";
    if (context.converted && complete) {
        // dstChannelsData is used when it is non-zero, and dstChannels_2 otherwise.
        const uint32_t channels = job.dstChannelsData ? job.dstChannelsData : job.dstChannels_2;
        destination = JsonObject()
                          .string("path", job.destinationNameTableText())
                          .boolean("renamed", job.destinationRenamed)
                          .integer("file_type", static_cast<uint64_t>(job.dstFileType))
                          .string("format", FileTypeText(job.dstFileType))
                          .number("frame_rate", job.dstFrameRate)
                          .integer("frames", job.dstFrames)
                          .integer("channels", channels)
                          .integer("bits", job.dstSampleBits)
                          .str();
    }

    std::vector<std::string> enhancements;
    // Without a conversion, "enhancements" is an empty array.
    if (context.converted) {
        enhancements.push_back(EnhancementJson(1, job.filterType_1));
        enhancements.push_back(EnhancementJson(2, job.filterType_2));
    }

    // The prior-conversion text comes first. Only the warning bits listed below add to the text,
    // while "bits" carries the whole mask.
    std::string warningText = PriorConversionText(job.warning_1, job.warning_2);
    warningText += job.WarningText({warning_bit::kLoudnessAdjusted, warning_bit::kAttenuated,
                                    warning_bit::kExcessiveClipping, warning_bit::kClamped, warning_bit::kTruncated4GB, warning_bit::kOddChunk,
                                    warning_bit::kTooShortForR128, warning_bit::kEmphasisCD, warning_bit::kEmphasisJ17,
                                    warning_bit::kNoRadar, warning_bit::kNoWow});
    const std::string error = JsonObject().integer("bits", job.error).string("text", job.ErrorText()).str();
    const std::string warning = JsonObject()
                                    .integer("bits", job.warning)
                                    .integer("prior_conversion_1", job.warning_1)
                                    .integer("prior_conversion_2", job.warning_2)
                                    .string("text", warningText)
                                    .str();

    // The mid and destination reports are null when nothing was converted, whatever the job holds.
    const std::string metrics = JsonObject()
                                    .raw("source", ReportJson(job.srcMetrics))
                                    .raw("mid", ReportJson(context.converted ? job.midMetrics : std::nullopt))
                                    .raw("destination", ReportJson(context.converted ? job.dstMetrics : std::nullopt))
                                    .str();
    // Each loudness block needs a "Loudness Value" line in its own report. The destination block
    // also needs a conversion.
    const std::string loudness =
        JsonObject()
            .raw("source", HasLoudness(job.srcMetrics)
                               ? LoudnessJson(job.srcLoudnessValue, job.srcLoudnessRange, job.srcMaxTruePeakLevel,
                                              job.srcMaxMomentaryLoudness, job.srcMaxShortTermLoudness)
                               : "null")
            .raw("destination", context.converted && HasLoudness(job.dstMetrics)
                                    ? LoudnessJson(job.dstLoudnessValue, job.dstLoudnessRange, job.dstMaxTruePeakLevel,
                                                   job.dstMaxMomentaryLoudness, job.dstMaxShortTermLoudness)
                                    : "null")
            .str();
    std::string clip = "null";
    if (context.converted && complete) {
        clip = JsonObject()
                   .number("percent", job.clipPercent)
                   .number("factor", job.clipFactor)
                   .number("db", job.clipdB)
                   .integer("option", static_cast<uint64_t>(job.clipOption < 0 ? 0 : job.clipOption))
                   .integer("clamped_samples", job.clampedSamples)
                   .number("rms_ratio", job.rmsRatio)
                   .number("ccc", job.ccc)
                   .str();
    }

    // Members appear in exactly this order in the output line.
    return JsonObject()
        .string("command", context.command)
        .integer("index", context.index)
        .raw("source", source.str())
        .raw("destination", destination)
        .raw("enhancements", JsonArray(enhancements))
        .integer("state", static_cast<uint64_t>(job.state()))
        .string("state_text", job.stateTableText())
        .raw("error", error)
        .raw("warning", warning)
        .raw("metrics", metrics)
        .raw("loudness", loudness)
        .raw("clip", clip)
        .number("elapsed_seconds", context.elapsedSeconds)
        .str();
}

bool MeasureSourceLoudness(AudioFile& job) {
    // Only a job analysed without error is measured. Any other job is left untouched and false is
    // returned.
    if (job.error != 0 || job.state() != kStateAnalysed) return false;
    // The measurement's steps set the state text; the row keeps its analysis result.
    const std::string stateText = job.stateTableText();
    const uint32_t warningBefore = job.warning;
    switch (job.srcFileType) {
        case file_type::kWAV: job.AnalyseWAV(false); break;
        case file_type::kAIFF:
        case file_type::kAIFC: job.AnalyseAIFC(false); break;
        case file_type::kFLAC: job.AnalyseFLAC(false); break;
        // Other file types have no sample reader here, so no loudness is measured.
        default: return false;
    }
    // 64-bit, so 8 channels × 600,000,000 frames (4.8e9) does not wrap around 32 bits.
    const uint64_t count = uint64_t{job.srcChannels} * job.srcFrames;
    // The measurement runs only if the read left no error, the byte count equals count ×
    // srcSampleBytes exactly, the double buffer is allocated and the conversion succeeds. Each
    // test short-circuits the next.
    if (job.error == 0 && job.srcAudioData.size() == count * job.srcSampleBytes && job.Allocate(job.audioIn, count) &&
        samples::IntegerToDouble(job.srcAudioData.data(), job.audioIn.data(), count, job.srcSampleBytes,
                                 job.srcEndianessData)) {
        // The raw bytes are released before the analysis, so both copies are held together only
        // during the conversion.
        job.Free(job.srcAudioData);
        job.calculateSrcR128 = true;
        job.AnalyseAudioMetricsR128(kMetricSource);
    }
    // Runs whether or not the measurement happened, so no sample buffer outlives the call.
    job.FreeAllBuffers();
    if (job.error != 0) {
        job.setStateTableText(job.ErrorText());
        return false;
    }
    std::string text = stateText;
    // The too-short warning is appended only if this measurement set it, so the restored text
    // gains nothing when the bit was already set.
    if ((job.warning & warning_bit::kTooShortForR128) && !(warningBefore & warning_bit::kTooShortForR128))
        text += job.WarningText({warning_bit::kTooShortForR128});
    job.setStateTableText(text);
    job.setProgressTableText("");
    return true;
}

}  // namespace phonarium::app
