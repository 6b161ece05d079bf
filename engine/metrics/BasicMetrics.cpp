// The report lists of a job and their first lines: duration, frames, rate, channels, bit depth,
// the source's metadata inventory and the destination's processing settings.
#include <ctime>

#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium {

namespace {

// "%02lu:%02lu" of frames / rate, truncated to whole seconds; minutes are not wrapped into hours.
std::string DurationText(uint32_t frames, double rate) {
    // A rate of zero or less gives 0 seconds, shown as "00:00". For example, 4,410,000 frames at
    // 44100 is 100 s, shown as "01:40". An hour-long file shows "60:00", not an hour field.
    const double seconds = rate > 0 ? static_cast<double>(frames) / rate : 0.0;
    // The cast truncates, so 59.9 s shows as "00:59".
    const unsigned long whole = seconds > 0 ? static_cast<unsigned long>(seconds) : 0ul;
    return Format("%02lu:%02lu", whole / 60, whole % 60);
}

// Local date and time with the offset from UTC: 2026-12-05 08:31:09 +0000.
std::string DateText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own struct instead of a shared static one.
    localtime_r(&now, &local);
    char text[64];
    // strftime returns 0 when the text does not fit, and the date then becomes an empty string.
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local) == 0) return {};
    return text;
}

}  // namespace

// Maps a stage to the list it reports into. A known stage whose list was never created is an
// internal error. Any other stage value returns null without a message, and callers then stop.
std::vector<std::string>* AudioFile::MetricsList(uint32_t stage, const char* signature) {
    switch (stage) {
        case kMetricSource:
            // &* gives the address of the vector held inside the optional.
            if (srcMetrics) return &*srcMetrics;
            InternalError("Array for source metrics is not allocated in %s", signature);
            return nullptr;
        case kMetricMid:
            if (midMetrics) return &*midMetrics;
            InternalError("Array for mid-enhancement metrics is not allocated in %s", signature);
            return nullptr;
        case kMetricDestination:
            if (dstMetrics) return &*dstMetrics;
            InternalError("Array for destination metrics is not allocated in %s", signature);
            return nullptr;
        default:
            return nullptr;
    }
}

// Writes the stage's basic lines both to the log and to the stage's list. The source stage adds a
// metadata inventory, the mid stage has only the format lines, and the destination stage starts
// with the enhancement and the date and ends with the Hi-Res and dither settings.
void AudioFile::AnalyseAudioMetricsBasic(uint32_t stage) {
    static constexpr const char* kSignature = "-[AudioFile AnalyseAudioMetricsBasic:]";
    std::vector<std::string>* list = MetricsList(stage, kSignature);
    if (!list) return;

    // A line of the report and its log twin.
    const auto add = [&](const std::string& line) {
        Log("<Info>  " + line);
        list->push_back(line);
    };
    // The five format lines always appear in this order: time, frames, rate, channels, bit depth.
    const auto addFormat = [&](uint32_t frames, double rate, uint32_t channels, uint32_t bits) {
        add("Time = " + DurationText(frames, rate));
        add(Format("Frames = %u", frames));
        add(Format("Frame Rate = %.1f", rate));
        add(Format("Channels = %u", channels));
        add(Format("Bit Depth = %u", bits));
    };

    if (stage == kMetricSource) {
        Log("<Info> Analysing the source audio basic metrics");
        addFormat(srcFrames, srcFrameRate, srcChannels, srcSampleBits);
        const uint64_t id3 = srcID3ChunkData.size();
        const uint64_t bext = srcBextChunkData.size();
        const uint64_t ixml = srcIXMLChunkData.size();
        const uint64_t comments = srcVorbisComments.size();
        // A picture counts only when its dictionary exists; otherwise its size is taken as 0.
        const uint64_t picture = srcPictureChunkDict ? srcPictureChunkDict->data.size() : 0;
        // The metadata heading, which goes to the list only and is not logged, appears only when
        // at least one item has a nonzero size.
        if (id3 + bext + ixml + comments + picture != 0) {
            Log("<Info> Analysing the source audio metadata");
            list->push_back("---- Metadata ----");
            if (id3) add(Format("ID3v2 = %lu bytes", static_cast<unsigned long>(id3)));
            if (bext) add(Format("BWF (bext) = %lu bytes", static_cast<unsigned long>(bext)));
            if (ixml) add(Format("BWF (iXML) = %lu bytes", static_cast<unsigned long>(ixml)));
            // This figure counts entries, not bytes, so its line has no unit.
            if (comments) add(Format("FLAC Vorbis Comments = %lu", static_cast<unsigned long>(comments)));
            if (picture) add(Format("FLAC Picture = %lu bytes", static_cast<unsigned long>(picture)));
        }
    } else if (stage == kMetricMid) {
        Log("<Info> Analysing the mid-enhancement audio basic metrics");
        // The mid stage reports dstChannels_1, the channel count after the first enhancement.
        addFormat(dstFrames, dstFrameRate, dstChannels_1, dstSampleBits);
    } else {
        Log("<Info> Analysing the destination audio basic metrics");
        add(Format("Enhancement = %@", filterTableText()));
        add(Format("Date = %@", DateText()));
        addFormat(dstFrames, dstFrameRate, dstChannelsData, dstSampleBits);
        // Hi-Res counts as enabled either through the filter row or through hiResType equal to 1.
        const bool hiResEnabled = filterType_1 == filter::kHiRes || hiResType == 1;
        add(Format("Hi-Res enabled = %@", hiResEnabled ? "YES" : "NO"));
        add(Format("Hi-Res used = %@", upsampleType == kUpsampleDouble ? "YES" : "NO"));
        // A reason line appears only when doubling happened without Hi-Res being enabled and a
        // reason was recorded.
        if (upsampleType == kUpsampleDouble && !hiResEnabled && !hiResReason.empty())
            add(Format("Hi-Res reason = %@", hiResReason));
        add(Format("Dither = %@", ditherType == 1 ? "On" : "Off"));
    }
}

}  // namespace phonarium
