// The processing stage: plan the destination, read the samples, run the chain, write the file.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <new>
#include <utility>

#include "engine/formats/FileWrite.h"
#include "engine/job/AudioFile.h"
#include "engine/job/BlockLoop.h"
#include "engine/job/MemoryBudget.h"
#include "engine/job/MemoryEstimate.h"
#include "engine/job/Text.h"

namespace phonarium {

namespace {

struct MinSec {
    unsigned long minutes, seconds;
};

MinSec Duration(double seconds) {
    const uint64_t s = seconds > 0 ? static_cast<uint64_t>(std::floor(seconds)) : 0;
    return {static_cast<unsigned long>(s / 60), static_cast<unsigned long>(s % 60)};
}

}  // namespace

bool AudioFile::WriteDestinationSamples(PendingOutput& file, uint64_t dataBytes, std::string& reason) {
    const uint64_t frameBytes = uint64_t{dstChannelsData} * dstSampleBytes;
    if (frameBytes == 0) return true;
    const uint64_t frames = dataBytes / frameBytes;
    std::vector<uint8_t> piece;
    try {
        piece.resize(std::min(frames, kEncodeFrames) * frameBytes);
    } catch (const std::bad_alloc&) {
        reason = "Out of memory";
        return false;
    }
    PieceProgress progress(*this, frames);
    for (uint64_t begin = 0; begin < frames;) {
        const uint64_t end = std::min(frames, begin + kEncodeFrames);
        DestinationBytes(begin, end, piece.data());
        if (!file.Write(piece.data(), (end - begin) * frameBytes, reason)) return false;
        begin = end;
        progress.reached(begin);
    }
    return true;
}

std::string ChooseOutputPath(const std::string& folder, const std::string& base, const std::string& suffix,
                             const std::string& extension, bool& renamed) {
    return FirstFreeOutputName(Format("%@/%@%@.%@", folder, base, suffix, extension), renamed);
}

void AudioFile::ProcessFileThread(std::mutex& processingLock, const JobSettings& snapshot) {
    // 1-3: settings, queued state, filter text.
    host().SetThreadPriority(0.5);
    static_cast<JobSettings&>(*this) = snapshot;
    // Adjusting the loudness needs the converted file's loudness: it is measured whenever the
    // adjustment is asked for, whether or not the measurement was ticked.
    resetProgressUnits();
    const bool measuredForAdjustment = adjustDstR128 && !calculateDstR128;
    if (measuredForAdjustment) calculateDstR128 = true;
    setState(kStateQueued);
    setStateTableText("Queued");
    std::string filterText = FilterName(filterType_1);
    if (filterType_2 != filter::kNone) filterText += " + " + FilterName(filterType_2);
    setFilterTableText(filterText);
    RefreshView();

    // 4: one job at a time.
    std::lock_guard lock(processingLock);
    host().SetThreadPriority(1.0);

    // The job's share of the memory budget, taken when there is room for it, and the folder of
    // its scratch files: the destination's file system. A job that its settings and source let
    // stream needs a few pieces, and asks for those alone rather than wait beside a job that
    // holds the budget; should it hold the whole signal after all, it takes what is free then
    // and the rest goes to scratch files.
    MemoryBudget ownBudget(static_cast<uint64_t>(memoryBudget * 1048576.0));
    const bool mayStream =
        (MayStreamPlainCopy() || MayStreamTreatment()) && srcFrameRate != 176400 && srcFrameRate != 192000;
    MemoryShare share(sharedBudget ? *sharedBudget : ownBudget, mayStream ? kStreamedShare : PlannedPeakMemory(true));
    scratch = std::make_shared<ScratchSpace>();
    scratch->setMemoryShare(share.bytes());
    static const bool hardMemoryLimit = MemoryLimitedByGroup();
    scratch->setStrictShare(hardMemoryLimit);
    {
        const std::string folder =
            destinationPathFollows ? std::filesystem::path(inputFile).parent_path().string() : destinationPath;
        scratch->setFolder(folder.empty() ? std::string(".") : folder);
    }

    // 5: speed plan, only for the phonograph EQ curves.
    halfSpeed = false;
    speedFactor = 0;
    if (IsEqCurve(filterType_1)) {
        halfSpeed = captureSpeed == 2;
        switch (captureSpeed) {
            case 3: speedFactor = 7.0; break;
            case 4: speedFactor = 6.0; break;
            case 5: speedFactor = 8.0; break;
            case 6: speedFactor = 4.0; break;
            default: speedFactor = 0; break;
        }
    }

    // 6
    setState(kStateProcessing);
    setStateTableText("Reading file...");
    setProgressTableText("");
    RefreshView();
    Log("<Info> ===============================================================");
    Log(Format("<Info> Processing audio file: %@", inputFile));
    if (measuredForAdjustment)
        Log("<Info> The loudness of the converted file is measured for the loudness adjustment");

    std::string outputPath;
    bool streamed = false;
    do {
        // 7-8
        if (halfSpeed && (srcFrameRate == 176400 || srcFrameRate == 192000)) error |= error_bit::kHalfSpeedRate;
        if (IsCD4(filterType_1) && srcFrameRate != 96000) {
            Log("<ERROR> Frame rate is not supported for CD-4 quadraphonic decode");
            error |= error_bit::kFrameRate;
            break;
        }

        // 9: read the header again; the samples stay in the file for now. A copy or treatment
        // that streams reads them a piece at a time; any other job decodes them straight into
        // double precision once its plan, its destination and its room are checked, so that a
        // job that cannot be done is refused before it takes memory.
        decodeOnRead = true;
        holdSourceSamples = true;
        if (error == 0) {
            switch (srcFileType) {
                case file_type::kWAV: AnalyseWAV(false); break;
                case file_type::kAIFF:
                case file_type::kAIFC: AnalyseAIFC(false); break;
                case file_type::kFLAC: AnalyseFLAC(false); break;
                default:
                    Log("<ERROR> Analysis of this file extension is NOT supported");
                    error |= error_bit::kInvalidFileType;
                    break;
            }
        }
        holdSourceSamples = false;
        if (error != 0) break;
        if (srcFrameRate <= 0 || srcSampleBytes == 0 || srcChannels == 0) {
            InternalError("Unexpected source parameters in %s", "-[AudioFile ProcessFileThread:]");
            break;
        }

        // 10: durations and rates shown.
        const MinSec old = Duration(srcFrames / srcFrameRate);
        if (halfSpeed) {
            const double oldRate = srcFrameRate;
            srcFrameRate *= 2;
            Log(Format("<Info> Source frame rate doubled from %.0f to %.0f", oldRate, srcFrameRate));
            const MinSec now = Duration(srcFrames / srcFrameRate);
            setDurationTableText(Format("%02lu:%02lu > %02lu:%02lu", old.minutes, old.seconds, now.minutes, now.seconds));
            if (oldRate == 44100 || oldRate == 48000) setFrameRateTableText(Format("%.0f > %.0f", oldRate, srcFrameRate));
            RefreshView();
        }
        if (speedFactor != 0) {
            const MinSec now = Duration(srcFrames / srcFrameRate * 3 / speedFactor);
            setDurationTableText(Format("%02lu:%02lu > %02lu:%02lu", old.minutes, old.seconds, now.minutes, now.seconds));
            RefreshView();
        }

        // 11: destination type, extension and byte orders.
        std::string extension;
        if (outputFormatType == file_type::kSame) {
            dstFileType = srcFileType;
            extension = sourceExtension();
            dstEndianessValues = srcEndianessValues;
            dstEndianessData = srcEndianessData;
        } else if (*FileTypeExtension(outputFormatType) != '\0') {
            // AIFF is big-endian throughout; AIFF-C keeps big-endian header numbers with
            // little-endian samples; WAV and FLAC are little-endian.
            const bool aiff = outputFormatType == file_type::kAIFF;
            const bool aifc = outputFormatType == file_type::kAIFC;
            dstFileType = outputFormatType;
            extension = FileTypeExtension(outputFormatType);
            dstEndianessValues = aiff || aifc ? kBigEndian : kLittleEndian;
            dstEndianessData = aiff ? kBigEndian : kLittleEndian;
        } else {
            InternalError(Format("Unknown output format type %d in %@", outputFormatType,
                                 std::string("-[AudioFile ProcessFileThread:]")));
        }
        if (error != 0) break;
        if (dstFileType != srcFileType)
            setFileTypeTableText(std::string(FileTypeText(srcFileType)) + " > " + FileTypeText(dstFileType));

        // 12: output path, never an existing file.
        const std::filesystem::path source(inputFile);
        const std::string folder =
            destinationPathFollows ? source.parent_path().string() : destinationPath;
        const std::string outputFolder = folder.empty() ? std::string(".") : folder;
        bool shortened = false;
        const std::string stem = FittedOutputStem(outputFolder, source.stem().string(),
                                                  destinationFileSuffix + "." + extension, shortened);
        if (shortened)
            Log(Format("<WARNING> The output name is shortened to fit the file system's limit of %lu bytes",
                       static_cast<unsigned long>(OutputNameLimit(outputFolder))));
        outputCandidate = Format("%@/%@%@.%@", outputFolder, stem, destinationFileSuffix, extension);
        outputPath = FirstFreeOutputName(outputCandidate, destinationRenamed);
        setDestinationNameTableText(outputPath);
        RefreshView();

        // 13: destination defaults.
        upsampleType = kUpsampleNone;
        dstFrames = srcFrames;
        dstFrameRate = srcFrameRate;
        dstSampleBits = srcSampleBits;
        dstSampleBytes = dstFileType == file_type::kFLAC ? 4 : srcSampleBytes;
        dstChannels_1 = dstChannels_2 = dstChannelsData = srcChannels;
        dstChannelsStart = 0;

        // 14: high source rates are processed at half rate.
        if (srcFrameRate == 176400 || srcFrameRate == 192000) upsampleType = halfSpeed ? kUpsampleHalveKeep : kUpsampleHalveRestore;

        // 15: high-resolution plan.
        const bool razezi = filterType_1 == filter::kRazezi || filterType_2 == filter::kRazezi;
        const bool lpCancel = useLpDistortionCancel && (IsEqCurve(filterType_1) || IsEqCurve(filterType_2));
        if (filterType_1 == filter::kHiRes || hiResType == 1 || razezi || lpCancel) {
            if (srcFrameRate == 44100 || srcFrameRate == 48000) {
                if (srcFrames > UINT32_MAX / 2) {
                    Log("<ERROR> The up-converted file would exceed the largest supported length");
                    error |= error_bit::kInvalidAudioData;
                    break;
                }
                upsampleType = kUpsampleDouble;
                dstFrames = 2 * srcFrames;
                dstFrameRate = 2 * srcFrameRate;
                // Some treatments run at twice the rate whatever the Hi-Res setting: say which.
                hiResReason.clear();
                if (filterType_1 != filter::kHiRes && hiResType != 1) {
                    hiResReason = razezi ? "the Razezi vinyl model runs at twice the rate"
                                         : "LP distortion cancellation runs at twice the rate";
                    Log(Format("<Info> Hi-Res upconversion although Hi-Res is off: %@", hiResReason));
                }
            }
            dstSampleBits = 24;
            dstSampleBytes = dstFileType == file_type::kFLAC ? 4 : 3;
            if (dstFileType == file_type::kAIFC) dstEndianessData = kBigEndian;
        }

        // 16: channel plan.
        if (IsSixChannel(filterType_1)) {
            dstChannels_1 = dstChannels_2 = 6;
        } else if (IsSixChannel(filterType_2)) {
            dstChannels_2 = 6;
        }
        if (dstChannels_2 == 6) {
            dstChannelsData = 6;
            switch (dstFileType) {
                case file_type::kWavL: dstChannelsData = 1; dstChannelsStart = 0; break;
                case file_type::kWavR: dstChannelsData = 1; dstChannelsStart = 1; break;
                case file_type::kWavC: dstChannelsData = 1; dstChannelsStart = 2; break;
                case file_type::kWavLFE: dstChannelsData = 1; dstChannelsStart = 3; break;
                case file_type::kWavSL: dstChannelsData = 1; dstChannelsStart = 4; break;
                case file_type::kWavSR: dstChannelsData = 1; dstChannelsStart = 5; break;
                case file_type::kWavLR: dstChannelsData = 2; dstChannelsStart = 0; break;
                case file_type::kWavCLFE: dstChannelsData = 2; dstChannelsStart = 2; break;
                case file_type::kWavSurround: dstChannelsData = 2; dstChannelsStart = 4; break;
                default: break;
            }
        }

        // 17: size check.
        const uint64_t bytes = uint64_t{dstSampleBytes} * dstFrames * dstChannelsData;
        Log(Format("<Info> Destination file is %llu bytes uncompressed (%.2f%% of 4GB)",
                   static_cast<unsigned long long>(bytes), bytes * 100.0 / 4294967296.0));
        if (bytes > 4294967295ull && dstFileType != file_type::kFLAC)
            Log("<WARNING> Output audio will be truncated to fit within 4GB limit");
        if (!CheckDestination(outputPath, bytes)) break;

        // A plain copy, or a treatment of one forward pass, streams through pieces of a few
        // hundred KiB and gives its share back; otherwise the held samples are decoded and the
        // buffers beyond the job's memory share go to scratch files.
        if (StreamsPlainCopy()) {
            share.fitTo(0);
            scratch->setMemoryShare(share.bytes());
            plannedPeakBytes = 0;
            streamed = StreamPlainCopy(outputPath);
            if (streamed) break;
        }
        if (StreamsTreatment()) {
            share.fitTo(0);
            scratch->setMemoryShare(share.bytes());
            plannedPeakBytes = 0;
            StreamTreatment(outputPath);
            streamed = true;
            break;
        }
        // The plan and its room come before the first large buffer: a job that cannot fit is
        // refused before its source is decoded.
        if (!ArrangeMemory(share)) break;
        if (!LoadHeldSamples()) break;

        // 18: the sample chain. Its result is encoded a piece at a time as the file is written.
        encodeOnWrite = true;
        if (error == 0) ProcessAudioData();
    } while (false);

    // 19: build the output image (FLAC writes its file itself); the samples stay where they are.
    OutputImage image;
    if (error == 0 && !streamed) {
        setStateTableText("Buffering...");
        setProgressTableText("");
        RefreshView();
        Log("<Info> -------------------------------------------");
        Log("<Info> Creating destination buffer");
        try {
            if (IsWavOutput(dstFileType)) {
                CreateDestImageWAV(image);
            } else if (dstFileType == file_type::kAIFF || dstFileType == file_type::kAIFC) {
                CreateDestImageAIFC(image);
            } else if (dstFileType == file_type::kFLAC) {
                CreateDestBufferFLAC(outputPath);
                // A file that appeared at the name meanwhile made the writer take another.
                outputPath = destinationNameTableText();
            } else {
                Log("<ERROR> Analysis of this file extension is NOT supported");
                error |= error_bit::kInvalidFileType;
            }
        } catch (const std::bad_alloc&) {
            MemoryError();
        }
        if (dstFileType == file_type::kFLAC) {
            Free(dstAudioData);
            Free(audioBuf_2);
        }
    }

    // 20: write the file.
    if (error == 0 && !streamed) {
        Log("<Info> -------------------------------------------");
        Log(Format("<Info> Writing destination buffer as audio file: %@ %@", outputPath,
                   std::string(destinationRenamed ? "(renamed)" : "")));
        if (dstFileType != file_type::kFLAC) {
            setStateTableText("Writing file...");
            setProgressTableText("");
            RefreshView();
            PendingOutput file;
            std::string reason;
            if (!file.Open(outputPath, reason) || !file.Write(image.head.data(), image.head.size(), reason) ||
                !WriteDestinationSamples(file, image.dataBytes, reason) ||
                !file.Write(image.tail.data(), image.tail.size(), reason)) {
                Log(Format("<ERROR> Cannot write %@: %@", outputPath, reason));
                error |= error_bit::kCannotSave;
            } else {
                PublishJobOutput(*this, file, outputPath);
            }
        }
    }

    // 21: release every buffer.
    FreeAllBuffers();

    // 22: final row text.
    if (error != 0) {
        setState(kStateFailed);
        setDestinationNameTableText("--");
        setStateTableText(ErrorText());
    } else {
        setState(kStateComplete);
        std::string text = WarningText({warning_bit::kLoudnessAdjusted, warning_bit::kAttenuated,
                                        warning_bit::kExcessiveClipping, warning_bit::kClamped, warning_bit::kTruncated4GB,
                                        warning_bit::kOddChunk, warning_bit::kTooShortForR128, warning_bit::kEmphasisCD,
                                        warning_bit::kEmphasisJ17, warning_bit::kNoRadar, warning_bit::kNoWow});
        if (warning_1 & kPriorConversionMask) text += "Multiple converts. ";
        Log("<Info> Complete");
        text += "Complete.";
        setStateTableText(text);
        setProgressTableText("");
    }
    // 23
    RefreshView();
}

}  // namespace phonarium

namespace phonarium {

uint64_t AudioFile::PlannedPeakMemory(bool beforeReading) const {
    MemoryPlan plan;
    plan.sourceSamples = uint64_t{srcFrames} * srcChannels;
    plan.sourceChannels = srcChannels;
    plan.restorationChain = IsEqCurve(filterType_1) || IsEqCurve(filterType_2) || IsCD4(filterType_1) ||
                            filterType_1 == filter::kCDDeemphasis || filterType_2 == filter::kCDDeemphasis ||
                            filterType_1 == filter::kRumbleFilter || filterType_2 == filter::kRumbleFilter;
    plan.wowCorrection = useWowCorrection && (IsEqCurve(filterType_1) || IsEqCurve(filterType_2));
    plan.passThrough1 = IsPassThrough(filterType_1);
    if (beforeReading) {
        // A 44.1 or 48 kHz source may be doubled; a row may make six channels.
        const bool mayDouble = srcFrameRate == 44100 || srcFrameRate == 48000;
        plan.frames = uint64_t{srcFrames} * (mayDouble ? 2 : 1);
        plan.channels1 = IsSixChannel(filterType_1) ? 6 : 2;
        plan.channels2 = plan.channels1 == 6 || IsSixChannel(filterType_2) ? 6 : 2;
        plan.passThrough2 = IsPassThrough(filterType_2);
    } else {
        plan.frames = dstFrames;
        plan.channels1 = dstChannels_1;
        plan.channels2 = dstChannels_2;
        plan.restoresHalvedRate = upsampleType == kUpsampleHalveRestore;
        plan.passThrough2 = IsPassThrough(filterType_2) && upsampleType != kUpsampleHalveRestore;
    }
    return EstimatePeakMemory(plan);
}

namespace {

// Two sizes in GiB with as many decimals as it takes for them to read differently (a need of
// 0.24 GiB beside 0.21 GiB free must not read "0.2" twice).
std::pair<std::string, std::string> TwoSizesApart(uint64_t a, uint64_t b) {
    constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
    std::string x, y;
    for (int decimals = 1; decimals <= 4; ++decimals) {
        x = Format("%.*f GiB", decimals, a / kGiB);
        y = Format("%.*f GiB", decimals, b / kGiB);
        if (x != y) break;
    }
    if (x == y && a != b) {
        x = Format("%llu bytes", static_cast<unsigned long long>(a));
        y = Format("%llu bytes", static_cast<unsigned long long>(b));
    }
    return {x, y};
}

}  // namespace

bool AudioFile::CheckDestination(const std::string& outputPath, uint64_t audioBytes) {
    const std::string folder = std::filesystem::path(outputPath).parent_path().string();
    // A file the folder takes is opened and discarded unnamed: a missing, read-only or
    // forbidden folder shows now, not after the work.
    {
        PendingOutput probe;
        std::string reason;
        if (!probe.Open(outputPath, reason)) {
            Log(Format("<ERROR> Cannot write into %@: %@", folder, reason));
            error |= error_bit::kCannotSave;
            errorReason = Format("The destination folder cannot be written (%@).", reason);
            return false;
        }
    }
    // Room for the file: the whole of a WAV or AIFF (at most 4 GB), at least a little for a
    // FLAC file, whose size is known only once it is encoded.
    const uint64_t wanted = dstFileType == file_type::kFLAC ? (uint64_t{1} << 20)
                                                             : std::min<uint64_t>(audioBytes, 4294967295ull) + 65536;
    const uint64_t room = FreeDiskBytes(folder.empty() ? std::string(".") : folder);
    if (room != UINT64_MAX && room < wanted) {
        const auto [neededText, freeText] = TwoSizesApart(wanted, room);
        Log(Format("<ERROR> The converted file needs about %@ and %@ has %@ free", neededText, folder, freeText));
        error |= error_bit::kCannotSave;
        errorReason = Format("Not enough room in the destination folder: needs about %@, %@ free.", neededText, freeText);
        return false;
    }
    return true;
}

bool AudioFile::ArrangeMemory(MemoryShare& share) {
    const uint64_t needed = PlannedPeakMemory(false);
    plannedPeakBytes = needed;
    // The estimate leaves out the steps' small and short-lived buffers: a margin keeps those in
    // memory too when the budget has room.
    share.fitTo(needed + needed / 4 + (uint64_t{16} << 20));
    scratch->setMemoryShare(share.bytes());
    if (needed <= share.bytes()) return true;
    constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
    const uint64_t beyond = needed - share.bytes();
    // Scratch files go to the destination's file system, else to $TMPDIR (or /tmp).
    std::string folder = scratch->folder();
    uint64_t room = scratchRoom ? *scratchRoom : FreeDiskBytes(folder);
    if (!scratchRoom) {
        const char* tmp = std::getenv("TMPDIR");
        const std::string temporary = tmp && *tmp ? tmp : "/tmp";
        const uint64_t temporaryRoom = FreeDiskBytes(temporary);
        if (temporaryRoom != UINT64_MAX && (room == UINT64_MAX || temporaryRoom > room)) {
            room = temporaryRoom;
            folder = temporary;
        }
    }
    if (beyond > room) {
        const auto [neededText, freeText] = TwoSizesApart(beyond, room);
        Log(Format("<ERROR> This conversion needs about %@ of scratch space beyond its memory budget of %.1f GiB, "
                   "and %@ has %@ free: free some space or shorten the file",
                   neededText, share.bytes() / kGiB, folder, freeText));
        error |= error_bit::kMemory;
        errorReason = Format("Not enough disk space for scratch files: needs about %@ beyond the memory budget, %@ free.",
                             neededText, freeText);
        return false;
    }
    Log(Format("<Info> Memory budget %.1f GiB: about %.1f GiB of buffers go to scratch files in %@", share.bytes() / kGiB,
               beyond / kGiB, folder));
    return true;
}

}  // namespace phonarium
