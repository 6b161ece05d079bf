// The conversion job: one source file, one row of the job table.
//
// Fields are grouped into small structs (settings snapshot, source/destination parameters,
// working buffers, metadata, metrics) that the job inherits, so the operations use the field
// names directly (srcFrames, dstChannels_2, clipThreshold). Operations are methods of the job;
// each one is thin and hands the numbers to a kernel over plain buffers in engine/dsp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/job/Catalogue.h"
#include "engine/job/Host.h"
#include "engine/metrics/ChannelMetrics.h"
#include "engine/metrics/loudness/R128Meter.h"
#include "engine/samples/ClipManagement.h"
#include "engine/samples/SampleConversion.h"
#include "engine/samples/WorkBuffer.h"

namespace phonarium {

class ByteSource;
class MemoryBudget;
class MemoryShare;
class PendingOutput;
class TreatmentStream;

// Error bits: any non-zero value fails the job.
namespace error_bit {
inline constexpr uint32_t kUnknown = 1;
inline constexpr uint32_t kMemory = 2;
inline constexpr uint32_t kCannotOpen = 4;
inline constexpr uint32_t kCannotSave = 8;
inline constexpr uint32_t kInvalidFileType = 16;
inline constexpr uint32_t kInvalidHeader = 32;
inline constexpr uint32_t kFrameRate = 64;
inline constexpr uint32_t kChannels = 128;
inline constexpr uint32_t kBitDepth = 256;
inline constexpr uint32_t kCompression = 512;
inline constexpr uint32_t kInvalidAudioData = 1024;
inline constexpr uint32_t kHalfSpeedRate = 16384;
// The user stopped the conversion; its output was not written.
inline constexpr uint32_t kStopped = 1u << 20;
}  // namespace error_bit

// Warning bits: never stop a job.
namespace warning_bit {
inline constexpr uint32_t kAttenuated = 1;
inline constexpr uint32_t kExcessiveClipping = 2;
inline constexpr uint32_t kOddChunk = 4;
inline constexpr uint32_t kTooShortForR128 = 8;
inline constexpr uint32_t kLoudnessAdjusted = 16;
inline constexpr uint32_t kEmphasisCD = 32;
inline constexpr uint32_t kEmphasisJ17 = 64;
inline constexpr uint32_t kNoRadar = 128;
inline constexpr uint32_t kNoWow = 256;
inline constexpr uint32_t kTruncated4GB = 512;
// Out-of-range samples were clamped without the excessive-clipping warning (under the
// threshold, or by the automatic policy): the row still says how many and by how much.
inline constexpr uint32_t kClamped = 1024;
}  // namespace warning_bit

// File-type codes (also output-format codes; 1 = same as the source).
namespace file_type {
inline constexpr int32_t kUnsupported = 0;
inline constexpr int32_t kSame = 1;
inline constexpr int32_t kWAV = 2;
inline constexpr int32_t kAIFF = 4;
inline constexpr int32_t kAIFC = 8;
inline constexpr int32_t kFLAC = 16;
inline constexpr int32_t kWavLR = 32;
inline constexpr int32_t kWavCLFE = 64;
inline constexpr int32_t kWavSurround = 128;
inline constexpr int32_t kWavL = 256;
inline constexpr int32_t kWavR = 512;
inline constexpr int32_t kWavC = 1024;
inline constexpr int32_t kWavLFE = 2048;
inline constexpr int32_t kWavSL = 4096;
inline constexpr int32_t kWavSR = 8192;
}  // namespace file_type

// Row text of a file-type code ("WAV audio", "WAV L+R", ...); "Unsupported" for 0 and unknown codes.
const char* FileTypeText(int32_t type);
// WAV and the channel-pair and single-channel WAV outputs (written by the WAV writer).
inline bool IsWavOutput(int32_t type) {
    return type == file_type::kWAV || (type >= file_type::kWavLR && type <= file_type::kWavSR && (type & (type - 1)) == 0);
}
// Extension written for a file-type code ("wav", "aif", "aiff", "flac"), "" for none.
const char* FileTypeExtension(int32_t type);

// Job states (no state 6 is ever assigned). Created 1 → added 2 at creation; analysing 3 →
// analysed 4 in the analysis stage; queued 5 → processing 7 → complete 8 or failed 9 in the
// processing stage.
enum JobState : int32_t {
    kStateCreated = 1,
    kStateAdded = 2,
    kStateAnalysing = 3,
    kStateAnalysed = 4,
    kStateQueued = 5,
    kStateProcessing = 7,
    kStateComplete = 8,
    kStateFailed = 9,
};

// The rate plan of a conversion (`upsampleType`).
enum UpsamplePlan : int32_t {
    kUpsampleNone = 1,            // processed at the source rate
    kUpsampleDouble = 2,          // Hi-Res: 44.1/48 kHz doubled before the enhancements
    kUpsampleHalveRestore = 4,    // 176.4/192 kHz halved for the enhancements, restored after
    kUpsampleHalveKeep = 8,       // half-speed needle drop: halved and kept at the halved rate
};

// The report list a metric writes to.
enum MetricStage : uint32_t {
    kMetricSource = 1,
    kMetricMid = 2,
    kMetricDestination = 4,
};

// Bits 1 to 54 of the prior-conversion words: a source converted by this system before.
inline constexpr uint64_t kPriorConversionMask = 0x7FFFFFFFFFFFFEull;

// Byte-order codes.
inline constexpr int32_t kBigEndian = 1;
inline constexpr int32_t kLittleEndian = 2;

// A WAV or AIFF output as written: its header, the first dataBytes of the destination sample
// data (never copied), then the pad byte and the chunks that follow the samples.
struct OutputImage {
    std::vector<uint8_t> head;
    uint64_t dataBytes = 0;
    std::vector<uint8_t> tail;
};

// The settings snapshot a stage stores in the job when it starts.
struct JobSettings {
    // Destination
    std::string destinationPath;
    bool destinationPathFollows = true;
    std::string destinationFileSuffix;
    int32_t outputFormatType = 1;
    // Enhancements
    FilterType filterType_1 = 1;
    FilterType filterType_2 = 1;
    // Level
    double clipThreshold = 2.0;
    int32_t ditherType = 1;
    int32_t hiResType = 1;
    int32_t hiResFilterType = 1;  // Hi-Res interpolation filter: 1 standard, 2 full band
    bool verifyFlac = true;       // FLAC outputs: each frame is decoded again and compared as it is written
    bool calculateSrcR128 = false;
    bool calculateDstR128 = false;
    bool adjustDstR128 = false;
    double adjustDstR128Level = -16.5;
    bool dstBwfMetadata = false;
    // Simulation and noise
    bool razeziDistortionTapOff = false;
    double razeziDistortion = 2;
    double razeziNoise = -50;
    double dolbyTone = -18;
    // Spectral noise reduction: the most any frequency is lowered (dB, 0 to 30), and where the
    // noise is learned: 1 the quietest passages, 2 the stretch of spectralNoiseLength seconds
    // from spectralNoiseStart.
    double spectralReduction = 12;
    int32_t spectralNoiseProfile = 1;
    double spectralNoiseStart = 0;
    double spectralNoiseLength = 2;
    // Phonograph
    int32_t phonographRegime = 1;
    int32_t captureSpeed = 1;
    int32_t phonographPopClick = 2;
    int32_t phonographScratch = 1;
    bool useGainRanging = true;
    bool useCartridgeBalance = true;
    bool useDiscEchoRemoval = true;
    bool usePhlux2ResponseCorrection = false;
    bool useLpDistortionCancel = true;
    bool useVorlanOne = true;
    bool useRumbleFilter = true;
    bool useHumFilter = false;
    bool useHumFilterBassCompensation = false;
    int32_t humFrequency = 1;      // 1 both families, fixed notches; 2 50 Hz; 3 60 Hz; 4 automatic
    int32_t rumbleFilterType = 1;  // 1 the standard rumble filter; 2 the steep one
    double lpDistortionStylusRadius = 10;
    // Quadraphonic
    int32_t ambisonicUhjRegime = 1;
    int32_t popClickCD4 = 2;
    int32_t outputCD4 = 1;
    bool useCartridgeBalanceCD4 = true;
    bool usePhlux2CrosstalkCD4 = false;
    bool useVorlanOneCD4 = true;
    bool useRumbleFilterCD4 = true;
    bool useHumFilterCD4 = false;
    bool useHumFilterBassCompensationCD4 = false;
    // Wow
    bool useWowCorrection = false;
    int32_t rotationalSpeedWow = 1;
    int32_t wowDetection = 1;  // 1 the balance swing locked to the rotation; 2 the music's pitch
    bool wowFlutter = false;   // with the pitch: also a flutter line between 2 and 10 Hz
    int32_t pitchCorrectionWow = 1;
    double tonearmSwayWow = 1;
    double startDiameterWow = 300;  // mm: a 12-inch side
    double stopDiameterWow = 120;
    // Already-processed warning (the analysis re-reads it from the store)
    bool warnPreprocess = true;
    // Memory the program's jobs may hold at once, in MiB (0: a quarter of physical memory)
    double memoryBudget = 0;
};

// Parameters of the source and destination, set by the readers and the processing stage.
struct JobFormat {
    int32_t srcFileType = 0, dstFileType = 0;
    int32_t srcEndianessValues = 0, dstEndianessValues = 0;
    int32_t srcEndianessData = 0, dstEndianessData = 0;
    uint32_t srcFrames = 0, dstFrames = 0;
    double srcFrameRate = 0, dstFrameRate = 0;
    int32_t upsampleType = 1;
    // Why the rate was doubled although Hi-Res was off (the treatment that needs it); empty
    // otherwise.
    std::string hiResReason;
    uint32_t srcChannels = 0;
    uint32_t dstChannels_1 = 0, dstChannels_2 = 0;
    uint32_t dstChannelsData = 0;
    uint32_t dstChannelsStart = 0;
    uint32_t srcSampleBits = 0, srcSampleBytes = 0, dstSampleBits = 0, dstSampleBytes = 0;
    uint32_t discardBytes = 0;
};

// Working sample buffers; an empty buffer is one that is not allocated.
struct JobBuffers {
    WorkBuffer<uint8_t> srcAudioData;
    WorkBuffer<double> audioIn;
    WorkBuffer<double> audioBuf_0;
    WorkBuffer<double> audioBuf_1;
    WorkBuffer<double> audioBuf_2;
    WorkBuffer<uint8_t> dstAudioData;
};

// A FLAC PICTURE block carried from a FLAC source to a FLAC output.
struct PictureBlock {
    uint32_t type = 0;
    std::string mimeType;
    std::string description;
    uint32_t width = 0, height = 0, depth = 0, colors = 0;
    std::vector<uint8_t> data;
};

// Metadata carried from the source to the output. A chunk block holds the whole chunk
// (8-byte header included); empty means absent.
struct JobMetadata {
    std::vector<uint8_t> srcID3ChunkData;
    std::vector<uint8_t> srcBextChunkData;
    std::vector<uint8_t> srcIXMLChunkData;
    std::optional<PictureBlock> srcPictureChunkDict;
    std::vector<std::string> srcVorbisComments;
    // The source had a Vorbis comment block with comments, even if every one was empty: the
    // list then exists though it holds nothing, and is reported and written back as such.
    bool srcVorbisCommentBlock = false;
    bool hasVorbisComments() const { return srcVorbisCommentBlock || !srcVorbisComments.empty(); }
};

// Report lists and measured values.
struct JobMetrics {
    // Created empty by the analysis stage; a metric asked for a missing list is an internal error.
    std::optional<std::vector<std::string>> srcMetrics, midMetrics, dstMetrics;
    double srcLoudnessValue = 0, dstLoudnessValue = 0;
    double srcLoudnessRange = 0, dstLoudnessRange = 0;
    double srcMaxTruePeakLevel = 0, dstMaxTruePeakLevel = 0;
    double srcMaxMomentaryLoudness = 0, dstMaxMomentaryLoudness = 0;
    double srcMaxShortTermLoudness = 0, dstMaxShortTermLoudness = 0;
    // Clip management
    double clipPercent = 0, clipFactor = 0, clipdB = 0, rmsRatio = 0, ccc = 0;
    int64_t clipOption = 0;
    // How many samples clip management clamped (0 when none, or when it attenuated).
    uint64_t clampedSamples = 0;
    // Channel levels gathered by a pass that read the samples anyway (the conversion to double,
    // the clip measurement), taken by the level metrics of that stage instead of a pass of
    // their own while the samples are unchanged.
    std::optional<metrics::ChannelLevels> sourceLevels, destinationLevels;
    // Likewise the loudness meters of a stage, fed by a pass that streamed the samples (with the
    // first channel's frames 100000 to 100099, which the source measurement logs), and the clip
    // measurement of the destination.
    struct GatheredLoudness {
        loudness::ProgrammeMeters meters;
        uint64_t frames = 0;
        std::vector<double> logged;
        // Meters for `frames` frames of `channels` channels at `rate` in `bits`-bit units; none
        // for a rate or channel count the meters do not measure.
        static std::optional<GatheredLoudness> For(double rate, uint32_t channels, uint64_t frames, uint32_t bits);
        // Frames [first, first + count), interleaved, fed in order.
        void Feed(const double* x, uint64_t first, uint64_t count, uint32_t channels);
    };
    std::optional<GatheredLoudness> sourceLoudness, destinationLoudness;
    std::optional<samples::ClipMeasure> destinationClip;
};

// Texts of the table row. Worker threads write them while the interface reads them, so
// every access takes the row's lock and readers get copies.
class RowTexts {
public:
    enum Field {
        kSourceName,
        kFileType,
        kState,
        kProgress,
        kDuration,
        kFrameRate,
        kChannels,
        kSampleSizeBits,
        kFilter,
        kDestinationName,
        kFieldCount
    };
    std::string Get(Field f) const {
        std::lock_guard lock(mutex_);
        return texts_[f];
    }
    void Set(Field f, std::string text) {
        std::lock_guard lock(mutex_);
        texts_[f] = std::move(text);
    }
    void Append(Field f, const std::string& text) {
        std::lock_guard lock(mutex_);
        texts_[f] += text;
    }

private:
    mutable std::mutex mutex_;
    std::string texts_[kFieldCount];
};

class AudioFile : public JobSettings, public JobFormat, public JobBuffers, public JobMetadata, public JobMetrics {
public:
    // Creates the job for one source path (state 2, texts "--").
    AudioFile(const std::string& path, bool showFileExt, bool showFullPath, EngineHost* host = nullptr);
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    EngineHost& host() const { return host_ ? *host_ : NullHost(); }
    void setHost(EngineHost* host) { host_ = host; }

    // ---- Identity and row texts -------------------------------------------------------
    std::string inputFile;
    // Seed of the job's noise sources (dither, surface noise); none: one from the system per run.
    // A fixed seed makes a chain's output repeatable, so it can be checked against a golden file.
    std::optional<uint64_t> noiseSeed;
    // The program's shared memory budget; null: the job runs alone with the stored budget.
    MemoryBudget* sharedBudget = nullptr;
    // Free bytes for scratch files (unset: asked of the file system).
    std::optional<uint64_t> scratchRoom;
    // The conversion's peak memory, from its plan; beforeReading gives an upper bound from the
    // analysis alone, before the rate and channel plan is made.
    uint64_t PlannedPeakMemory(bool beforeReading) const;
    // Fits the job's share of the budget to its plan; what the share does not cover goes to
    // scratch files, and a job whose scratch files would not fit on disk is refused at once
    // with the reason in the log and the memory error.
    bool ArrangeMemory(MemoryShare& share);
    // Before any work: the destination folder takes a file and has room for this one (the
    // reason goes into the row text when it does not).
    bool CheckDestination(const std::string& outputPath, uint64_t audioBytes);
    // The plan's peak as ArrangeMemory took it (0 before).
    uint64_t plannedPeakBytes = 0;

    std::string sourceNameTableText() const { return texts_.Get(RowTexts::kSourceName); }
    std::string fileTypeTableText() const { return texts_.Get(RowTexts::kFileType); }
    std::string stateTableText() const { return texts_.Get(RowTexts::kState); }
    std::string progressTableText() const { return texts_.Get(RowTexts::kProgress); }
    std::string durationTableText() const { return texts_.Get(RowTexts::kDuration); }
    std::string frameRateTableText() const { return texts_.Get(RowTexts::kFrameRate); }
    std::string channelsTableText() const { return texts_.Get(RowTexts::kChannels); }
    std::string sampleSizeBitsTableText() const { return texts_.Get(RowTexts::kSampleSizeBits); }
    std::string filterTableText() const { return texts_.Get(RowTexts::kFilter); }
    std::string destinationNameTableText() const { return texts_.Get(RowTexts::kDestinationName); }

    void setSourceNameTableText(std::string t) { texts_.Set(RowTexts::kSourceName, std::move(t)); }
    void setFileTypeTableText(std::string t) { texts_.Set(RowTexts::kFileType, std::move(t)); }
    void setStateTableText(std::string t) { texts_.Set(RowTexts::kState, std::move(t)); }
    void appendStateTableText(const std::string& t) { texts_.Append(RowTexts::kState, t); }
    void setProgressTableText(std::string t) { texts_.Set(RowTexts::kProgress, std::move(t)); }
    void setDurationTableText(std::string t) { texts_.Set(RowTexts::kDuration, std::move(t)); }
    void setFrameRateTableText(std::string t) { texts_.Set(RowTexts::kFrameRate, std::move(t)); }
    void setChannelsTableText(std::string t) { texts_.Set(RowTexts::kChannels, std::move(t)); }
    void setSampleSizeBitsTableText(std::string t) { texts_.Set(RowTexts::kSampleSizeBits, std::move(t)); }
    void setFilterTableText(std::string t) { texts_.Set(RowTexts::kFilter, std::move(t)); }
    void setDestinationNameTableText(std::string t) { texts_.Set(RowTexts::kDestinationName, std::move(t)); }

    // Re-forms the source name by the naming rule (used when the display options change).
    void UpdateSourceName(bool showFileExt, bool showFullPath);

    // ---- Status words (atomic: the interface reads them while a worker writes) -----------
    JobState state() const { return static_cast<JobState>(state_.load()); }
    void setState(int32_t s) { state_.store(s); }
    // Error bits: set with |=, never cleared by a step (a failure stays a failure).
    std::atomic<uint32_t> error{0};
    std::atomic<uint32_t> warning{0};
    std::atomic<uint64_t> warning_1{0};
    std::atomic<uint64_t> warning_2{0};
    // What a failure is about, in a sentence that follows the error bits' texts in the row
    // ("Cannot save file. The destination folder is read-only."). Set by the worker before the
    // row text, read after it.
    std::string errorReason;

    // ---- Job-wide services ------------------------------------------------------------
    void Log(const std::string& line) const { host().Log(line); }
    void RefreshView() { host().RefreshView(*this); }
    // Throttled progress text: 0 and >= 100 always shown, others at most every 0.1 s. Every
    // call also counts towards the conversion's overall progress, and fails a job asked to
    // stop.
    void updateProgressTableText(uint32_t percent);
    // The conversion's progress so far in percent points over all its steps: 100 for each
    // step that ended, and the current step's percentage. It only rises while a conversion
    // runs (and starts from 0 with each).
    uint64_t progressUnits() const { return progressUnits_.load(std::memory_order_relaxed); }
    void resetProgressUnits();
    // Asks a running conversion to stop: its loops end early, it fails with the stopped
    // error and writes no output. A conversion that has not begun does not begin.
    void requestStop() { stopRequested_.store(true); }
    void clearStopRequest() { stopRequested_.store(false); }
    bool stopRequested() const { return stopRequested_.load(std::memory_order_relaxed); }
    // Sets the state text to a step's name and restarts the progress at 0.
    void BeginStep(const std::string& stateText);
    // An internal consistency failure: logs "<ERROR> " + the text (its " in %s" filled with
    // the signature) and fails the job with "Unknown error. ". Never aborts.
    void InternalError(const char* textWithIn, const char* signature);
    void InternalError(const std::string& text);
    // The internal error of a treatment handed a filter type it does not serve.
    void UnknownEnhancementType(FilterType type, const char* signature);
    // Logs "<ERROR> Memory allocation" and sets error bit 2.
    void MemoryError();
    // Allocates (zero-filled) a buffer; on failure reports a memory error and returns false.
    template <typename T>
    bool Allocate(WorkBuffer<T>& buffer, uint64_t count);
    // The same for small buffers (headers, per-chunk tables), which always stay in memory.
    template <typename T>
    bool Allocate(std::vector<T>& buffer, uint64_t count);
    template <typename T>
    static void Free(WorkBuffer<T>& buffer) {
        buffer.clear();
    }
    template <typename T>
    static void Free(std::vector<T>& buffer) {
        std::vector<T>().swap(buffer);
    }
    // Where this job's large buffers live: memory within its share of the budget, scratch
    // files beyond it.
    std::shared_ptr<ScratchSpace> scratch = std::make_shared<ScratchSpace>();
    void FreeAllBuffers();

    // Set by the processing stage: the written sample bytes are made from the result in
    // audioBuf_2 a piece at a time while the file is written, and no whole-file dstAudioData
    // exists. Otherwise (a job run step by step) the last step fills dstAudioData.
    bool encodeOnWrite = false;
    // Likewise at the other end: the readers decode the source's samples into audioIn a piece
    // at a time (FLAC: when the stream declares its length), and no whole-file srcAudioData
    // exists.
    bool decodeOnRead = false;
    // Set by the processing stage when the job may stream (MayStreamPlainCopy): the WAV and AIFF
    // readers then check that the samples are all in the file and leave them there, holding the
    // file open, instead of decoding them.
    bool holdSourceSamples = false;
    struct HeldSamples {
        std::shared_ptr<const ByteSource> source;
        uint64_t offset = 0, bytes = 0;  // the integer samples' place (bytes: their decoded size for FLAC)
        bool flac = false;                // a FLAC stream, decoded from its start
    };
    std::optional<HeldSamples> heldSamples;
    // A plain copy (no treatment, no change of rate, depth or level, WAV or AIFF on both sides)
    // streams from the source to the output a piece at a time, without whole-file buffers:
    // MayStreamPlainCopy tells before reading, StreamsPlainCopy once the destination is planned.
    bool MayStreamPlainCopy() const;
    // Off only to compare the streaming and the whole-buffer paths.
    bool streamPlainCopies = true;
    // Off only to compare gathering the clip measurement and levels in the dither pass with
    // gathering them in a pass of their own.
    bool gatherWhileDithering = true;
    bool StreamsPlainCopy() const;
    // Reads, measures and writes the held samples, then reports and publishes the file. False
    // (nothing published, nothing reported) when a doubled copy found samples beyond full scale:
    // the conversion then takes the whole-buffer path.
    bool StreamPlainCopy(std::string& outputPath);
    // The sample data written so far while streaming (what the writers' checks count as held).
    bool streamingCopy = false;
    uint64_t streamedDataBytes = 0;
    // No container holds more sample data than this: a streamed WAV or AIFF output stops writing
    // there, and the writer cuts the image to what fits.
    static constexpr uint64_t kStreamedWriteLimit = UINT32_MAX;
    // The memory a streamed job asks of the budget: its pieces, readers and meters.
    static constexpr uint64_t kStreamedShare = uint64_t{32} << 20;
    // A treatment made of forward passes (HasForwardPasses), at the source's rate or doubled,
    // with no loudness adjustment, from a WAV, AIFF or FLAC source, streams too: its output is
    // made a piece at a time, once to measure it and again to write it (a third time when clip
    // management changes it, to measure what is written), so no whole-file buffer exists
    // whatever the length. Every pass feeds the kernels, the dither and the meters the same
    // samples in the same order as the whole-buffer path, so the written bytes and the reports
    // are the same. MayStreamTreatment tells before reading, StreamsTreatment once the
    // destination is planned.
    bool MayStreamTreatment() const;
    bool StreamsTreatment() const;
    // Off only to compare the streaming and the whole-buffer paths.
    bool streamTreatments = true;
    // Measures, reports, writes and publishes; the outcome is in `error`.
    void StreamTreatment(std::string& outputPath);
    // The streamed treatment's maker of output pieces, while it runs.
    std::shared_ptr<TreatmentStream> treatmentStream;
    // Output frames [begin, end) of a streamed treatment, made again from the source; the FLAC
    // encoder asks for them in order.
    bool StreamedIntegers(uint64_t begin, uint64_t end, int32_t* out) const;
    // Clip management's decision for the samples of a streamed treatment, applied as they are
    // made again.
    samples::ClipAction deferredClipAction;
    // The end of a streamed conversion: into FLAC, the encoder's pass over the samples made again;
    // into WAV or AIFF, whose samples `file` holds after `head` bytes, the head written in front
    // and the tail after. Then the file is published.
    void FinishStreamedOutput(PendingOutput& file, std::string& outputPath, uint64_t head);
    // Bytes before the sample data in the WAV or AIFF output (fixed by the output type).
    uint64_t DestinationHeadBytes() const;
    // The speaker mask a WAV output declares in an extensible fmt chunk: six channels are
    // L, R, C, LFE, sL, sR (0x60F). 0 for every other output, which keeps the plain PCM fmt
    // chunk: one or two channels need no mask, and two-channel files with another mask are
    // taken as sources by our own reader only with a complaint.
    uint32_t WavChannelMask() const;
    samples::IntegerLayout DestinationLayout() const;
    // Bytes of destination sample data available to a writer, from either form.
    uint64_t DestinationBytesHeld() const;
    // The destination sample bytes of frames [begin, end) into out.
    void DestinationBytes(uint64_t begin, uint64_t end, uint8_t* out) const;
    // The same samples as 32-bit integers of the sample size (the FLAC encoder's input).
    // False when a streamed source can no longer be read there.
    bool DestinationIntegers(uint64_t begin, uint64_t end, int32_t* out) const;
    // Writes the destination's sample data (the first dataBytes of it) into file.
    bool WriteDestinationSamples(PendingOutput& file, uint64_t dataBytes, std::string& reason);
    // The whole output file (head, sample data, tail) appended to out.
    void AppendOutputImage(const OutputImage& image, std::vector<uint8_t>& out) const;
    // Frames per piece when the samples are encoded while written: a few hundred KiB, which
    // stay in cache between encoding and writing.
    static constexpr uint64_t kEncodeFrames = 16384;

    // Error messages of the set bits in bit order; warning texts in the given bit order.
    std::string ErrorText() const;
    std::string WarningText(std::initializer_list<uint32_t> order) const;

    // Whether the output file name was numbered to avoid an existing file.
    bool destinationRenamed = false;
    // The unnumbered output name ("folder/base suffix.ext"); a file that appears at the chosen
    // name while the job runs makes the writer take the next free numbered name after it.
    std::string outputCandidate;
    // The source's extension as written (for the "same type" output).
    std::string sourceExtension() const;

    // ---- Stages -----------------------------------------------------------------------
    void AnalyseFileThread(std::mutex& analysisLock, const JobSettings& snapshot);
    void ProcessFileThread(std::mutex& processingLock, const JobSettings& snapshot);

    // ---- Readers and writers ----------------------------------------------------------
    // Return false when the file cannot be opened (error bit 4 set).
    bool AnalyseWAV(bool headerOnly);
    bool AnalyseAIFC(bool headerOnly);
    bool AnalyseFLAC(bool headerOnly);
    // The same readers over any byte source (a file, or an image in memory); the forms above
    // open inputFile and refuse what is not a regular file.
    bool AnalyseWAV(const ByteSource& source, bool headerOnly);
    bool AnalyseAIFC(const ByteSource& source, bool headerOnly);
    bool AnalyseFLAC(const ByteSource& source, bool headerOnly);
    void CreateSrcAudioData(const uint8_t* bytes, uint64_t size);
    // The same, taking over a buffer the reader filled (no second copy of the samples).
    void CreateSrcAudioData(WorkBuffer<uint8_t>&& bytes);
    // Takes the `bytes` of integer samples at `offset` of `source`: into srcAudioData, or with
    // decodeOnRead a piece at a time straight into audioIn as doubles, gathering the source's
    // channel levels on the way. kShort when the source holds fewer bytes there (the reader
    // names the fault); kFailed when an error is already reported.
    enum class SampleRead { kTaken, kShort, kFailed };
    SampleRead TakeSourceSamples(const ByteSource& source, uint64_t offset, uint64_t bytes);
    // The decoding half of it: the samples into audioIn as doubles, with the source's levels.
    SampleRead DecodeSourceSamples(const ByteSource& source, uint64_t offset, uint64_t bytes);
    // Decodes the samples a reader left in the file, when the copy does not stream after all.
    bool LoadHeldSamples();
    bool DecodeHeldFlac(const ByteSource& source);
    // The whole file in one buffer; the conversion writes the parts of its image instead.
    void CreateDestBufferWAV(std::vector<uint8_t>& buffer);
    void CreateDestBufferAIFC(std::vector<uint8_t>& buffer);
    void CreateDestImageWAV(OutputImage& image);
    void CreateDestImageAIFC(OutputImage& image);
    void CreateDestBufferFLAC(const std::string& path);
    void CreateMetadataChunk(std::vector<uint8_t>& buffer);
    void CreateBextChunk(std::vector<uint8_t>& buffer, uint32_t length);
    void CreateIXMLChunk(std::vector<uint8_t>& buffer, uint32_t length);
    void CreateID3Chunk(std::vector<uint8_t>& buffer, uint32_t length);
    int GetMetadataChunkVersion(const std::string& version);
    void MetadataWarning(uint64_t type1, uint64_t type2, bool headerOnly, int chunkVersion);

    // ---- Samples and level ------------------------------------------------------------
    void ValidateAudioParameters();
    void ProcessAudioData();
    void ClippingManagement(uint32_t stage);

    // ---- Metrics ----------------------------------------------------------------------
    // The list of a metrics stage (1 source, 2 mid, 4 destination), or nullptr after an
    // internal error when it does not exist.
    std::vector<std::string>* MetricsList(uint32_t stage, const char* signature);
    void AnalyseAudioMetricsBasic(uint32_t stage);
    void AnalyseAudioMetricsOrvalis(uint32_t stage);
    void AnalyseAudioMetricsR128(uint32_t stage);
    void AnalyseAudioMetricsBEXT(uint32_t stage);
    void AnalyseAudioMetricsIXML(uint32_t stage);
    void AnalyseAudioMetricsVorbis(uint32_t stage);

    // ---- Rate plan and speed ----------------------------------------------------------
    void QuadDownSample();
    void DualUpSample();
    void QuadUpSample();
    void WindUpSpeedChange();
    double speedFactor = 0;     // wind-up speed factor (0 = none); ratio = factor / 3
    bool halfSpeed = false;     // half-speed needle drop

    // ---- Enhancements -----------------------------------------------------------------
    void StereoEnhancement(int slot);
    void StereoCorrectionNone(int slot);
    void Wexholden(int slot);
    void WexholdenTSym(int slot);
    void HeadSpace(int slot);
    void HeadSpaceReverb(int slot);
    void BlumleinDelta(int slot);
    void SolvaneSurround(int slot);
    void Hilbert(int slot);
    // A treatment that is one kernel run forward over its slot, keeping its state from piece to
    // piece: two input channels per frame into SlotOutputChannels(slot).
    struct ForwardPass {
        std::function<void()> reset;
        std::function<void(const double* in, double* out, uint64_t frames)> process;
        // A kernel whose settings come from its whole input (the cassette noise reduction's
        // peak): `measure` is shown every piece of what process would read (the slot's input and
        // what the earlier steps wrote), in order, then `prepareMeasured` makes the kernel
        // (false, with the error set, when it cannot run); only then does process run.
        std::function<void(const double* in, const double* out, uint64_t frames)> measure;
        std::function<bool()> prepareMeasured;
    };
    // The forward pass of the slot's row (HasForwardPasses: its steps' passes one after another),
    // their logs written and row texts set; nothing when the row has none or a kernel cannot run
    // (then with the error set).
    std::optional<ForwardPass> ForwardTreatment(int slot);
    // Runs `measuring` over the whole output of the streamed treatment, for a step that measures
    // its input before its kernel is made; false (with the error set) when the source fails.
    bool MeasureThroughStream(ForwardPass measuring);
    // The forward passes of the steps that have one.
    std::optional<ForwardPass> StereoCorrectionNonePass(int slot);
    std::optional<ForwardPass> WexholdenPass(int slot);
    std::optional<ForwardPass> BlumleinDeltaPass(int slot);
    std::optional<ForwardPass> HeadSpacePass(int slot);
    std::optional<ForwardPass> HeadSpaceReverbPass(int slot);
    std::optional<ForwardPass> SolvaneSurroundPass(int slot);
    std::optional<ForwardPass> HilbertPass(int slot);
    std::optional<ForwardPass> PhonographAntiEQPass(int slot);
    std::optional<ForwardPass> TapeEQPass(int slot);
    std::optional<ForwardPass> Cat22NoiseReductionPass(int slot);
    std::optional<ForwardPass> CassetteNoiseReductionPass(int slot);
    std::optional<ForwardPass> UnlimitingPass(int slot);
    void PhonographEQ(int slot);
    void PhonographAntiEQ(int slot);
    void TapeEQ(int slot);
    void CD4_Quadraphonic_1_InputSubFM(int slot);
    // Between the two stages, inside the restoration chain: the storage of the slot's output
    // that the chain's steps may use before the difference signal moves into its channel, and
    // the step that moves it there (the last band-limiting pass).
    std::span<double> CD4_Quadraphonic_ChainFreeSpace(int slot);
    void CD4_Quadraphonic_DifferenceChannel(int slot);
    void CD4_Quadraphonic_2_LevelCompOutput(int slot);
    void CassetteNoiseReduction(int slot);
    void Cat22NoiseReduction(int slot);
    void Razezi24(int slot);
    void Unlimiting(int slot);
    void HumRemoval(int slot);
    // The buffers and channel counts of one hum or Vorlan ONE call code.
    struct HumCall {
        SampleBuffer* in;
        SampleBuffer* out;
        uint32_t inChannels, outChannels;
        FilterType rowType;  // the slot's catalogue row
    };
    void TrackedHumRemoval(const HumCall& call, FilterType type, const char* signature);
    void VorlanOneFilter(int slot);
    void SpectralNoiseReduction(int slot);
    // Vorlan ONE in place (code 101 or 102) with `work` (two channels of dstFrames frames, not
    // within the buffer filtered) as its work buffer rather than one of its own.
    void VorlanOneFilter(int code, std::span<double> work);
    // Steps of the restoration chain of PhonographEQ, in the chain's order. Each works in place
    // on the slot's two-channel source buffer (`buffer`, dstFrames x 2); `scratch` is temporary
    // storage of at least that size, whose contents no step keeps for the next. A step that
    // fails sets `error` and the chain stops.
    void GainRanging(SampleBuffer& buffer);
    void CartridgeChannelBalance(SampleBuffer& buffer, double rmsRatio);
    void DiscEchoRemoval(SampleBuffer& buffer);
    void WowCorrection(SampleBuffer& buffer);
    // Wow measured from the pitch of the music and removed by smooth resampling.
    void PitchWowCorrection(SampleBuffer& buffer);
    void RaredEvResponseCorrection(SampleBuffer& buffer);
    // `freeSpace`: storage of at least two channels of the job's frames whose contents may be
    // overwritten (the chain's free destination before the equalisation stage), or none.
    void PopClick_Crackle(SampleBuffer& buffer, bool popClickRemoval, bool crackleRemoval,
                          std::span<double> freeSpace = {});
    // Click repair that rebuilds the damaged samples from the music around them (crackle: also
    // the dense small clicks), in place.
    void PopClick_Interpolate(SampleBuffer& buffer, bool crackle);
    // The cartridge balance ratio to use when clicks may be present: `ratio` corrected by the
    // left/right RMS ratio of the buffer over the frames the click detector leaves alone against
    // the ratio over all frames; `ratio` itself when the detector marks nothing.
    double CartridgeBalanceWithoutClicks(const SampleBuffer& buffer, double ratio);
    void LpDistortionCancellation(SampleBuffer& buffer);
    void NeedleScratchRemoval(SampleBuffer& buffer, SampleBuffer& scratch);
    // Gradient needle-scratch removal followed by the exciter chain.
    void GradientNeedleScratchRemoval(SampleBuffer& buffer, SampleBuffer& scratch);
    // The equalisation stage: the slot's source buffer through the row's curve (and the rumble
    // filter when `rumble`) into channels 0 and 1 of the slot's destination buffer.
    void EqualisationStage(int slot, bool rumble, SampleBuffer& scratch);

    // A treatment whose processing is not available: fails the job with "Unknown error. "
    // and an "<ERROR> " line instead of passing the audio through unchanged.
    void TreatmentNotAvailable(const char* method, int slot);

    // Slot buffers: input/output of an enhancement slot (1 or 2) and their channel counts.
    SampleBuffer& SlotInput(int slot) { return slot == 1 ? audioBuf_0 : audioBuf_1; }
    SampleBuffer& SlotOutput(int slot) { return slot == 1 ? audioBuf_1 : audioBuf_2; }
    uint32_t SlotInputChannels(int slot) const { return slot == 1 ? srcChannels : dstChannels_1; }
    uint32_t SlotOutputChannels(int slot) const { return slot == 1 ? dstChannels_1 : dstChannels_2; }
    FilterType SlotFilter(int slot) const { return slot == 1 ? filterType_1 : filterType_2; }

private:
    EngineHost* host_ = nullptr;
    RowTexts texts_;
    std::atomic<int32_t> state_{1};
    std::chrono::steady_clock::time_point progressTableTextLastUpdate_{};
    std::atomic<uint64_t> progressUnits_{0};
    uint64_t progressStepsEnded_ = 0;
    uint32_t progressPercent_ = 0;
    std::atomic<bool> stopRequested_{false};
};

template <typename T>
bool AudioFile::Allocate(WorkBuffer<T>& buffer, uint64_t count) {
    try {
        if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        buffer.allocate(static_cast<size_t>(count), scratch);
        return true;
    } catch (const std::bad_alloc&) {
        Free(buffer);
        MemoryError();
        return false;
    }
}

template <typename T>
bool AudioFile::Allocate(std::vector<T>& buffer, uint64_t count) {
    try {
        if (count > buffer.max_size()) throw std::bad_alloc();
        std::vector<T>(static_cast<size_t>(count)).swap(buffer);
        return true;
    } catch (const std::bad_alloc&) {
        Free(buffer);
        MemoryError();
        return false;
    } catch (const std::length_error&) {
        Free(buffer);
        MemoryError();
        return false;
    }
}

// The prior-conversion part of the ready text ("Prior conversion: %@" entries, then " + %@").
std::string PriorConversionText(uint64_t warning1, uint64_t warning2);

// "%@/%@%@.%@" of folder, base, suffix and extension, or, when that exists, "%@-%lu.%@" with the
// first free number n = 1, 2, 3, ...; renamed tells whether a number was needed.
std::string ChooseOutputPath(const std::string& folder, const std::string& base, const std::string& suffix,
                             const std::string& extension, bool& renamed);

// Steps of max(1, total / 100) work items between progress reports.
inline uint64_t ProgressStep(uint64_t total) { return total < 100 ? 1 : total / 100; }

}  // namespace phonarium
