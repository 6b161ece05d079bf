/*
 * Builds the text of the metrics report from the optional metrics lists each job carries.
 * MetricsReportLines keeps the jobs in states 4 and 8 and numbers them, JobReportLines stacks the
 * block builders for one job, and JoinReportLines flattens the lines into one string. Every block
 * ends with an empty line, so joined blocks come out separated by a blank line.
 */
#include "app/core/MetricsReport.h"

#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium::app {

namespace {

// An absent list adds nothing, but the caller's header and closing empty line still appear.
void AppendList(std::vector<std::string>& out, const std::optional<std::vector<std::string>>& list) {
    if (list) out.insert(out.end(), list->begin(), list->end());
}

}  // namespace

std::vector<std::string> SourceReportLines(const AudioFile& job, unsigned n) {
    std::vector<std::string> out;
    out.push_back(Format("==== SOURCE AUDIO FILE %u ====", n));
    out.push_back(Format("File Name = %@", job.inputFile));
    AppendList(out, job.srcMetrics);
    out.emplace_back();
    return out;
}

std::vector<std::string> MidReportLines(const AudioFile& job, unsigned n) {
    std::vector<std::string> out;
    // Unlike the source and converted blocks, an absent or empty mid-enhancement list drops the
    // whole block, header included.
    if (!job.midMetrics || job.midMetrics->empty()) return out;
    out.push_back(Format("==== MID-ENHANCEMENT AUDIO FILE %u ====", n));
    AppendList(out, job.midMetrics);
    out.emplace_back();
    return out;
}

std::vector<std::string> ConvertedReportLines(const AudioFile& job, unsigned n) {
    std::vector<std::string> out;
    out.push_back(Format("==== CONVERTED AUDIO FILE %u ====", n));
    out.push_back(Format("File Name = %@", job.destinationNameTableText()));
    AppendList(out, job.dstMetrics);
    out.emplace_back();
    return out;
}

std::vector<std::string> JobReportLines(const AudioFile& job, unsigned n) {
    std::vector<std::string> out;
    const int32_t state = job.state();
    // Repeats the caller's state test so that a direct call for an unreported job also returns no
    // lines.
    if (state != 4 && state != 8) return out;
    out = SourceReportLines(job, n);
    if (state == 8) {
        for (auto& l : MidReportLines(job, n)) out.push_back(std::move(l));
        for (auto& l : ConvertedReportLines(job, n)) out.push_back(std::move(l));
    }
    return out;
}

std::vector<std::string> MetricsReportLines(const std::vector<const AudioFile*>& jobs) {
    std::vector<std::string> out;
    unsigned n = 0;
    for (const AudioFile* job : jobs) {
        // The state is tested before n is incremented, so a skipped job takes no number: jobs in
        // states 8, 2 and 4 are reported as 1 and 2.
        if (!job || (job->state() != 4 && job->state() != 8)) continue;
        for (auto& l : JobReportLines(*job, ++n)) out.push_back(std::move(l));
    }
    return out;
}

std::string JoinReportLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) {
        text += l;
        text += '\n';
    }
    return text;
}

}  // namespace phonarium::app
