// The machine-readable report of phonarium-cli: one JSON object per job, on one line, for
// archive pipelines that collect results. The layout is described by docs/report.schema.json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace phonarium {
class AudioFile;
}

namespace phonarium::app {

// A JSON string literal: quotes, backslashes and control characters escaped, bytes that are not
// valid UTF-8 (a path may hold any bytes) replaced by U+FFFD so the output is always valid JSON.
std::string JsonString(std::string_view text);
// A JSON number, shortest form that reads back the same double; null for NaN and infinities
// (the loudness of silence is minus infinity).
std::string JsonNumber(double value);

// The source as the analysis found it. The processing stage changes the job's source fields
// (a halved high rate, a half-speed needle drop), so they are kept before it runs.
struct SourceFacts {
    int32_t fileType = 0;
    double frameRate = 0;
    uint32_t frames = 0;
    uint32_t channels = 0;
    uint32_t bits = 0;
};
SourceFacts CaptureSource(const AudioFile& job);

// One value of a report line: "Loudness Value = -23.000 LUFS" gives the name "Loudness Value",
// the number -23 and the unit "LUFS"; "Ch 1: Peak = ..., RMS = ..." gives "Ch 1 Peak" and
// "Ch 1 RMS". A value that does not start with a number is kept as text.
struct ReportValue {
    std::string section;  // the latest "---- Section ----" heading, "" before any
    std::string name;
    std::optional<double> number;
    std::string unit;
    std::string text;  // the value as written
};
std::vector<ReportValue> ParseReportLines(const std::vector<std::string>& lines);

struct JobReportContext {
    std::string command;  // "analyse" or "convert"
    unsigned index = 0;   // position of the file on the command line, from 1
    std::string givenPath;
    SourceFacts source;
    bool converted = false;  // the processing stage ran (destination and clip figures apply)
    double elapsedSeconds = 0;
};

// The job as one JSON object on one line, without a newline.
std::string JobJson(const AudioFile& job, const JobReportContext& context);

// Reads the source's samples of an analysed job and measures its R128 loudness into the source
// report, whatever the stored "CalculateSrcR128" says. Buffers are released afterwards. Returns
// false (with the job's error bits set) when the samples cannot be read.
bool MeasureSourceLoudness(AudioFile& job);

}  // namespace phonarium::app
