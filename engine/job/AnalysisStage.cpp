// The analysis stage: parse and validate the source, fill the row, measure the source.
#include <cmath>

#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium {

namespace {

// Whole seconds are floor(frames / rate), shown as minutes:seconds; a rate of 0 or less gives
// "00:00". Minutes do not wrap into hours: 3725 s gives "62:05", and 1323000 frames at 44100 Hz
// give "00:30".
std::string DurationText(uint32_t frames, double rate) {
    const uint64_t seconds = rate > 0 ? static_cast<uint64_t>(std::floor(frames / rate)) : 0;
    return Format("%02lu:%02lu", static_cast<unsigned long>(seconds / 60), static_cast<unsigned long>(seconds % 60));
}

}  // namespace

// Each bit of warning1 named in PriorConversionOrder adds a "Prior conversion:" entry. The names
// of warning2 follow as " + name" items, but only when warning2 has a bit inside the mask.
std::string PriorConversionText(uint64_t warning1, uint64_t warning2) {
    std::string text;
    for (int bit : PriorConversionOrder())
        if (warning1 & (1ull << bit)) text += Format("Prior conversion: %@", std::string(PriorConversionName(bit)));
    constexpr uint64_t kNamedBits = kPriorConversionMask;
    if (warning2 & kNamedBits) {
        // Bit 0 lies outside kNamedBits, so it names nothing and only adds the ". " separator
        // before the second word's names.
        if (warning2 & 1ull) text += ". ";
        for (int bit : PriorConversionOrder())
            if (warning2 & (1ull << bit)) text += Format(" + %@", std::string(PriorConversionName(bit)));
    }
    return text;
}

// The state becomes analysing before the lock is taken, so a job waiting for the lock already
// shows as analysing. The readers run with headerOnly true.
void AudioFile::AnalyseFileThread(std::mutex& analysisLock, const JobSettings& snapshot) {
    host().SetThreadPriority(0.5);
    // Only the JobSettings base is overwritten. Format, buffers, metadata and metrics keep their
    // values.
    static_cast<JobSettings&>(*this) = snapshot;
    setState(kStateAnalysing);

    // Held until return, so jobs sharing this mutex are analysed one at a time.
    std::lock_guard lock(analysisLock);
    setStateTableText("Analysing...");
    RefreshView();

    // Overrides the snapshot's value; any stored text other than "YES" turns the warning off.
    warnPreprocess = host().StoredSetting("WarnPreprocess") == "YES";

    Log("<Info> ===============================================================");
    Log(Format("<Info> Analysing audio file: %@", inputFile));

    if (srcFileType == file_type::kUnsupported) {
        Log(Format("<ERROR> File extension '%@' is NOT supported.", sourceExtension()));
        error |= error_bit::kInvalidFileType;
    } else {
        Log(Format("<Info>  File extension '%@' is supported.", sourceExtension()));
        switch (srcFileType) {
            case file_type::kWAV: AnalyseWAV(true); break;
            case file_type::kAIFF:
            case file_type::kAIFC: AnalyseAIFC(true); break;
            case file_type::kFLAC: AnalyseFLAC(true); break;
            default:
                Log("<ERROR> Analysis of this file extension is NOT supported");
                error |= error_bit::kInvalidFileType;
                break;
        }
    }

    // The readers' return values are not checked here; failure reaches this point only through the
    // error bits.
    if (error == 0) {
        setDurationTableText(DurationText(srcFrames, srcFrameRate));
        setFrameRateTableText(Format("%.0f", srcFrameRate));
        setChannelsTableText(Format("%u", srcChannels));
        setSampleSizeBitsTableText(Format("%u", srcSampleBits));
        RefreshView();

        // The three report lists are created empty before any metric writes to them.
        ValidateAudioParameters();
        srcMetrics.emplace();
        midMetrics.emplace();
        dstMetrics.emplace();
        AnalyseAudioMetricsBasic(kMetricSource);
        AnalyseAudioMetricsBEXT(kMetricSource);
        AnalyseAudioMetricsIXML(kMetricSource);
        AnalyseAudioMetricsVorbis(kMetricSource);
    }

    // Checked again because validation or a metric may have set error bits since the first check.
    if (error == 0) {
        std::string text = "Ready to convert. ";
        text += PriorConversionText(warning_1, warning_2);
        text += WarningText({warning_bit::kTruncated4GB, warning_bit::kOddChunk, warning_bit::kTooShortForR128,
                             warning_bit::kEmphasisCD, warning_bit::kEmphasisJ17, warning_bit::kNoRadar,
                             warning_bit::kNoWow});
        setStateTableText(text);
    } else {
        setDestinationNameTableText("--");
        setStateTableText(ErrorText());
    }
    // Whatever the reader loaded is not needed until the conversion reads the file again.
    FreeAllBuffers();
    RefreshView();
    // Set last, after the buffers are freed, whether or not the job failed.
    setState(kStateAnalysed);
}

}  // namespace phonarium
