/*
 * Holds the job bookkeeping outside the stages: file-type and error-message tables, a fallback
 * host, and construction of a job from a path. The constructor classifies the source by extension
 * only, moves the state from created to added, and fills the row with "--".
 * updateProgressTableText turns each step's percentages into a rising unit count and throttles the
 * row text; BeginStep starts a step through it. The error helpers only OR bits into `error` and
 * log. ErrorText and WarningText turn those bits back into row text.
 */
#include "engine/job/AudioFile.h"

#include <algorithm>
#include <filesystem>

#include "engine/job/Text.h"
#include "engine/job/Version.h"

namespace phonarium {

namespace {

// One row per file-type code; lookups scan in order and take the first match.
struct FileTypeRow {
    int32_t code;
    const char* text;
    const char* extension;
};

constexpr FileTypeRow kFileTypes[] = {
    {file_type::kWAV, "WAV audio", "wav"},     {file_type::kAIFF, "AIFF audio", "aif"},
    {file_type::kAIFC, "AIFF-C audio", "aiff"}, {file_type::kFLAC, "FLAC audio", "flac"},
    {file_type::kWavLR, "WAV L+R", "wav"},     {file_type::kWavCLFE, "WAV C+LFE", "wav"},
    {file_type::kWavSurround, "WAV sL+sR", "wav"}, {file_type::kWavL, "WAV L", "wav"},
    {file_type::kWavR, "WAV R", "wav"},        {file_type::kWavC, "WAV C", "wav"},
    {file_type::kWavLFE, "WAV LFE", "wav"},    {file_type::kWavSL, "WAV sL", "wav"},
    {file_type::kWavSR, "WAV sR", "wav"},
};

struct BitMessage {
    uint32_t bit;
    const char* text;
};

// The table order is the order of ErrorText's output. Each message ends with a space so messages
// concatenate, and error bits without an entry add no text.
constexpr BitMessage kErrorMessages[] = {
    {1, "Unknown error. "},
    {2, "Memory allocation error. "},
    {4, "Cannot open file. "},
    {8, "Cannot save file. "},
    {16, "Invalid file type. "},
    {32, "Invalid file header. "},
    {64, "Unsupported frame rate. "},
    {128, "Unsupported number of channels. "},
    {256, "Unsupported sample bit depth. "},
    {512, "Unsupported compression type. "},
    {1024, "Invalid audio data. "},
    {16384, "Invalid frame-rate for half-speed needle drop. "},
    {error_bit::kStopped, "Stopped by the user. "},
};

// The host used when a job has none: log lines are dropped, and stored settings answer "YES" for
// WarnPreprocess, "1" for ClipManagement and an empty string for any other key.
class DiscardingHost final : public EngineHost {
public:
    void Log(const std::string&) override {}
    std::string StoredSetting(const std::string& key) override {
        if (key == "WarnPreprocess") return "YES";
        if (key == "ClipManagement") return "1";
        return {};
    }
};

// The extension is removed with its dot, and only when the name ends with it. For example,
// "/music/a.flac" with both flags false gives "a", and with showFullPath it gives "/music/a".
std::string SourceName(const std::string& path, bool showFileExt, bool showFullPath) {
    std::filesystem::path p(path);
    std::string name = showFullPath ? path : p.filename().string();
    if (!showFileExt) {
        const std::string ext = p.extension().string();
        if (!ext.empty() && name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
            name.erase(name.size() - ext.size());
    }
    return name;
}

}  // namespace

std::string EngineHost::ApplicationVersion() const { return kApplicationVersion; }

// One function-local instance, shared by every job whose host pointer is null (see host()).
EngineHost& NullHost() {
    static DiscardingHost host;
    return host;
}

// Codes not in the table, including 0 and the same-as-source code 1, give "Unsupported".
const char* FileTypeText(int32_t type) {
    for (const auto& r : kFileTypes)
        if (r.code == type) return r.text;
    return "Unsupported";
}

// Codes not in the table, including code 1, give an empty extension.
const char* FileTypeExtension(int32_t type) {
    for (const auto& r : kFileTypes)
        if (r.code == type) return r.extension;
    return "";
}

// The state, error and warning words are set here; `warning` keeps its zero initialiser.
AudioFile::AudioFile(const std::string& path, bool showFileExt, bool showFullPath, EngineHost* host)
    : host_(host) {
    setState(kStateCreated);
    error = 0;
    warning_1 = 0;
    warning_2 = 0;
    inputFile = path;
    setSourceNameTableText(SourceName(path, showFileExt, showFullPath));

    // An upper-cased copy, so "wav", "Wav" and "WAV" are all accepted.
    std::string ext = sourceExtension();
    for (auto& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (ext == "AIF" || ext == "AIFF" || ext == "AIFC") {
        srcFileType = file_type::kAIFC;  // the reader settles AIFF or AIFF-C from the form type
    } else if (ext == "WAV") {
        srcFileType = file_type::kWAV;
        setFileTypeTableText("WAV audio");
    } else if (ext == "FLAC") {
        srcFileType = file_type::kFLAC;
        setFileTypeTableText("FLAC audio");
    } else {
        srcFileType = file_type::kUnsupported;
        setFileTypeTableText("Unsupported");
    }

    // The source name and file type set above are left as they are. For AIFF extensions the
    // file-type text is not set here at all.
    setProgressTableText("");
    for (auto f : {RowTexts::kState, RowTexts::kDuration, RowTexts::kFrameRate, RowTexts::kChannels,
                   RowTexts::kSampleSizeBits, RowTexts::kFilter, RowTexts::kDestinationName})
        texts_.Set(f, "--");
    // This is the starting point of the 100 ms throttle in updateProgressTableText.
    progressTableTextLastUpdate_ = std::chrono::steady_clock::now();
    setState(kStateAdded);
}

void AudioFile::UpdateSourceName(bool showFileExt, bool showFullPath) {
    setSourceNameTableText(SourceName(inputFile, showFileExt, showFullPath));
}

// Returns the extension without its dot, or an empty string when the path has none; for
// "a.tar.flac" it returns "flac".
std::string AudioFile::sourceExtension() const {
    const std::string ext = std::filesystem::path(inputFile).extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

// Must be called before a conversion's first step, or the counts carry over from the previous run.
void AudioFile::resetProgressUnits() {
    progressStepsEnded_ = 0;
    progressPercent_ = 0;
    progressUnits_.store(0, std::memory_order_relaxed);
}

// Every call while a stop is requested sets the stopped bit, and that bit is never cleared.
void AudioFile::updateProgressTableText(uint32_t percent) {
    if (stopRequested()) error |= error_bit::kStopped;
    // A percentage below the last one starts a new step; the last one counts as ended.
    const uint32_t clamped = std::min<uint32_t>(percent, 100);
    // A drop in percentage counts the previous step as ended. For example, step one ends at 100,
    // then 0 gives 100 units and 40 gives 140. A step left at 60 also counts a full 100 when the
    // next step begins.
    if (clamped < progressPercent_) ++progressStepsEnded_;
    progressPercent_ = clamped;
    progressUnits_.store(progressStepsEnded_ * 100 + clamped, std::memory_order_relaxed);
    const auto now = std::chrono::steady_clock::now();
    // Only percentages 1 to 99 are throttled, and they are skipped when the text was shown within
    // the last 100 ms. Values above 100 are shown as "100%".
    if (percent > 0 && percent < 100) {
        if (now - progressTableTextLastUpdate_ <= std::chrono::milliseconds(100)) return;
    } else if (percent > 100) {
        percent = 100;
    }
    // The timestamp moves only when the text is actually written.
    progressTableTextLastUpdate_ = now;
    setProgressTableText(Format("%u%%", percent));
    RefreshView();
}

// Percent 0 is always shown, and it ends the previous step if that step's last percentage was
// above 0.
void AudioFile::BeginStep(const std::string& stateText) {
    setStateTableText(stateText);
    updateProgressTableText(0);
}

void AudioFile::InternalError(const char* textWithIn, const char* signature) {
    InternalError(Format(textWithIn, signature));
}

// Only sets the unknown bit; the caller keeps running and must check `error` itself.
void AudioFile::InternalError(const std::string& text) {
    Log("<ERROR> " + text);
    error |= error_bit::kUnknown;
}

void AudioFile::UnknownEnhancementType(FilterType type, const char* signature) {
    InternalError(Format("Unknown enhancement type %lu in %@", static_cast<unsigned long>(type), std::string(signature)));
}

void AudioFile::MemoryError() {
    Log("<ERROR> Memory allocation");
    error |= error_bit::kMemory;
}

// Releases all six work buffers and drops the held-samples record with its reference to the byte
// source. Metadata and metrics are kept.
void AudioFile::FreeAllBuffers() {
    Free(dstAudioData);
    Free(srcAudioData);
    Free(audioIn);
    Free(audioBuf_0);
    Free(audioBuf_1);
    Free(audioBuf_2);
    heldSamples.reset();
}

// The errorReason sentence is added only when some bit is set. For example, error 4|16 gives
// "Cannot open file. Invalid file type. " followed by the reason.
std::string AudioFile::ErrorText() const {
    std::string text;
    for (const auto& m : kErrorMessages)
        if (error & m.bit) text += m.text;
    if (error != 0 && !errorReason.empty()) text += errorReason + " ";
    return text;
}

// Only bits that are both in `order` and set in `warning` add text, in `order`'s sequence; bits
// without a case add nothing. Numbers come from the fields at call time, so clipdB 1.234 gives
// "Attenuated by 1.23dB ...".
std::string AudioFile::WarningText(std::initializer_list<uint32_t> order) const {
    std::string text;
    for (uint32_t bit : order) {
        if (!(warning & bit)) continue;
        switch (bit) {
            case warning_bit::kLoudnessAdjusted: text += Format("Loudness adjusted to %.1f LUFS. ", adjustDstR128Level); break;
            case warning_bit::kAttenuated: text += Format("Attenuated by %.2fdB to avoid excessive clipping. ", clipdB); break;
            case warning_bit::kExcessiveClipping: text += Format("Excessive clipping in converted file (%.2fdB). ", clipdB); break;
            case warning_bit::kClamped:
                text += Format("Clamped %llu samples (max %.2f dB over). ", static_cast<unsigned long long>(clampedSamples),
                               clipdB);
                break;
            case warning_bit::kTruncated4GB: text += "Output file truncated to 4GB limit. "; break;
            case warning_bit::kOddChunk: text += "Header chunk has odd number of bytes. "; break;
            case warning_bit::kTooShortForR128: text += "File is too short for R128 analysis. "; break;
            case warning_bit::kEmphasisCD: text += "50/15 \xce\xbcs emphasis detected. Requires CD de-emphasis equalisation. "; break;
            case warning_bit::kEmphasisJ17: text += "CCITT J.17 emphasis detected. Requires Radio de-emphasis equalisation. "; break;
            case warning_bit::kNoRadar: text += "No RADAR detected for CD-4 quadraphonic decode. "; break;
            case warning_bit::kNoWow: text += "Failed to detect Wow! "; break;
            default: break;
        }
    }
    return text;
}

// The message names the filter type of the slot's setting together with the method, and the job
// fails with the unknown bit.
void AudioFile::TreatmentNotAvailable(const char* method, int slot) {
    Log(Format("<ERROR> The %@ treatment (%@) is not available in this build", FilterName(SlotFilter(slot)), method));
    error |= error_bit::kUnknown;
}

}  // namespace phonarium
