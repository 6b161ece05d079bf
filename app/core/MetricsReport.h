// The metrics report that "Copy metrics" puts on the clipboard: per reported job a source
// block, a mid-enhancement block when there is one, and a converted block.
#pragma once

#include <string>
#include <vector>

namespace phonarium {
class AudioFile;
}

namespace phonarium::app {

// The source block of a job numbered n: "==== SOURCE AUDIO FILE n ====", "File Name = ...",
// the source metrics lines and an empty line.
std::vector<std::string> SourceReportLines(const AudioFile& job, unsigned n);
// "==== MID-ENHANCEMENT AUDIO FILE n ====", its lines and an empty line; nothing when the
// job has no mid-enhancement metrics.
std::vector<std::string> MidReportLines(const AudioFile& job, unsigned n);
// "==== CONVERTED AUDIO FILE n ====", "File Name = <written path>", its lines, an empty line.
std::vector<std::string> ConvertedReportLines(const AudioFile& job, unsigned n);

// The report of one job as the clipboard copy lays it out: complete jobs (state 8) give all
// three blocks, analysed jobs (state 4) the source block, any other state nothing.
std::vector<std::string> JobReportLines(const AudioFile& job, unsigned n);

// The clipboard copy of several jobs in order; reported jobs are numbered 1, 2, ... and jobs
// that report nothing take no number.
std::vector<std::string> MetricsReportLines(const std::vector<const AudioFile*>& jobs);

// The lines as plain text, each ended by a newline.
std::string JoinReportLines(const std::vector<std::string>& lines);

}  // namespace phonarium::app
