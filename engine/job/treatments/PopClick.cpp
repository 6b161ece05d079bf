// Pop-click and crackle removal, step 6 of the restoration chain: in place on the slot's
// two-channel source buffer. The level-ratio modes keep their working memory in the chain's free
// destination; the interpolating repair streams through a few blocks of its own.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/dsp/restoration/ClickRepair.h"
#include "engine/dsp/restoration/PopClick.h"
#include "engine/job/AudioFile.h"
#include "engine/job/BlockLoop.h"
#include "engine/job/Text.h"
#include "engine/job/treatments/TreatmentSupport.h"

namespace phonarium {

namespace {

// One progress run over several stages, each a share of the work (units of one pass over the
// frames of one channel).
class StagedProgress {
public:
    StagedProgress(AudioFile& job, uint64_t frames, uint32_t units) : job_(job), frames_(frames), units_(units) {}

    template <typename Work>
    void run(uint32_t units, Work&& work) {
        RunInBlocks(job_, frames_, 0, work, percent(done_), percent(done_ + units));
        done_ += units;
    }
    template <typename Work>
    void runReverse(uint32_t units, Work&& work) {
        RunInBlocksReverse(job_, frames_, 0, work, percent(done_), percent(done_ + units));
        done_ += units;
    }

private:
    uint32_t percent(uint32_t units) const { return units_ == 0 ? 100 : 100 * units / units_; }
    AudioFile& job_;
    uint64_t frames_;
    uint32_t units_, done_ = 0;
};

}  // namespace

void AudioFile::PopClick_Crackle(SampleBuffer& buffer, bool popClickRemoval, bool crackleRemoval,
                                 std::span<double> freeSpace) {
    static const char* kSignature = "-[AudioFile PopClick_Crackle:::]";
    if (!popClickRemoval && !crackleRemoval) {
        InternalError("bPopClickRemoval or bCrackleRemoval must be set in %s", kSignature);
        return;
    }
    dsp::PopClickRemover remover;
    if (!treatments::Prepared(*this, remover.prepare(dstFrameRate), kSignature)) return;
    if (remover.lengths().lookAhead > dsp::kPopClickMaxLookAhead) {
        InternalError("Buffer overrun failure in %s", kSignature);
        return;
    }
    const uint64_t frames = dstFrames;
    if (buffer.size() < frames * 2) {
        InternalError("The sample buffers are shorter than the frame count in %s", kSignature);
        return;
    }

    BeginStep("Pop-Click Removal: Allocating buffers...");
    if (frames <= remover.lengths().window) {
        Log("<WARNING>  Track is too short to perform Pop-Click Removal");
        return;
    }
    const bool firstPass = ccc < dsp::kPopClickPass1MaxCorrelation;
    // Working memory: the level ratios (two floats a frame) and, in crackle mode, the low band
    // (two doubles a frame). Free storage of two channels holds the one the mode needs most (the
    // band, or else the ratios, in its storage as floats: nothing reads it as samples before it
    // is written again); the rest is allocated.
    const bool spare = freeSpace.size() >= frames * 2 && treatments::Apart(freeSpace, buffer);
    WorkBuffer<float> ratioBuffer;
    SampleBuffer lowBandBuffer;
    float* ratio = spare && !crackleRemoval ? reinterpret_cast<float*>(freeSpace.data()) : nullptr;
    double* low = spare && crackleRemoval ? freeSpace.data() : nullptr;
    if (!ratio) {
        if (!Allocate(ratioBuffer, frames * 2)) return;
        ratio = ratioBuffer.data();
    }
    if (crackleRemoval && !low) {
        if (!Allocate(lowBandBuffer, frames * 2)) return;
        low = lowBandBuffer.data();
    }

    Log("<Info>  Pop-Click Removal");
    BeginStep("Pop-Click Removal...");
    // Progress in passes over the frames of one channel: each band filter runs forwards and
    // backwards over two channels; a pass measures (3) and repairs each channel (1 + 1).
    constexpr uint32_t kFilterUnits = 2, kMeasureUnits = 3, kRepairUnits = 1;
    constexpr uint32_t kPassUnits = kMeasureUnits + 2 * kRepairUnits, kBandUnits = 2 * kFilterUnits;
    StagedProgress progress(*this, frames, kPassUnits * (firstPass ? 2 : 1) + (crackleRemoval ? 2 * kBandUnits : 0));
    double* x = buffer.data();

    // Crackle mode keeps the band below 2 kHz of the unrepaired input.
    dsp::CrackleBandFilter lowPass, highPass;
    if (crackleRemoval) {
        const bool prepared = lowPass.prepare(dstFrameRate, false) && highPass.prepare(dstFrameRate, true);
        if (!treatments::Prepared(*this, prepared, kSignature)) return;
        progress.run(kFilterUnits, [&](uint64_t b, uint64_t e) { lowPass.process(x + 2 * b, 2, low + 2 * b, 2, e - b); });
        lowPass.reset();
        progress.runReverse(kFilterUnits, [&](uint64_t b, uint64_t e) { lowPass.processReverse(low + 2 * b, 2, low + 2 * b, 2, e - b); });
    }

    auto pass = [&](int number, const dsp::PopClickPass& settings) {
        remover.beginPass(settings, x, frames);
        progress.run(kMeasureUnits, [&](uint64_t b, uint64_t e) { remover.measure(x, b, e, ratio); });
        for (int c = 0; c < 2; ++c) {
            const uint64_t count = remover.count(c);
            const double share = 100.0 * static_cast<double>(count) / static_cast<double>(frames);
            Log(number == 1
                    ? Format("<Info>  Pop/click pass 1 : channel = %lu, samples over threshold = %lu (%.6f%%)",
                             static_cast<unsigned long>(c), static_cast<unsigned long>(count), share)
                    : Format("<Info>  Pop/click pass 2 : channel = %lu, samples over threshold = %lu (%.3f%%)",
                             static_cast<unsigned long>(c), static_cast<unsigned long>(count), share));
        }
        for (int c = 0; c < 2; ++c)
            progress.run(kRepairUnits, [&](uint64_t b, uint64_t e) { remover.repair(x, c, b, e, ratio); });
    };
    if (firstPass) pass(1, dsp::kPopClickPass1);
    pass(2, dsp::kPopClickPass2);
    Free(ratioBuffer);

    // Crackle mode: the band above 2 kHz of the repaired signal, added to the kept low band.
    if (crackleRemoval) {
        progress.run(kFilterUnits, [&](uint64_t b, uint64_t e) { highPass.process(x + 2 * b, 2, x + 2 * b, 2, e - b); });
        highPass.reset();
        progress.runReverse(kFilterUnits, [&](uint64_t b, uint64_t e) {
            highPass.processReverse(x + 2 * b, 2, x + 2 * b, 2, e - b);
            for (uint64_t i = 2 * b; i < 2 * e; ++i) x[i] += low[i];
        });
    }
}

}  // namespace phonarium

namespace phonarium {

namespace {

// Streams the click repair over `frames` frames of `x` (two channels), `chunk` frames at a time
// through `scratch` (at least max(chunk, latency) frames), and hands each run of repaired frames
// to sink(first frame, repaired samples, frames). A frame of `x` is read before the sink is
// given the repaired frame of the same index, so the sink may write the repair back into `x`.
template <typename Sink>
void StreamClickRepair(dsp::ClickRepair& kernel, const double* x, uint64_t begin, uint64_t end, double* scratch,
                       uint64_t chunk, Sink&& sink) {
    const uint64_t latency = kernel.latency();
    for (uint64_t at = begin; at < end; at += chunk) {
        const uint64_t n = std::min(chunk, end - at);
        kernel.process(x + 2 * at, scratch, n);
        // Output frame i is the repaired frame i − latency; the first latency frames are none.
        const uint64_t skip = at >= latency ? 0 : std::min(n, latency - at);
        if (skip < n) sink(at + skip - latency, scratch + 2 * skip, n - skip);
    }
}

}  // namespace

void AudioFile::PopClick_Interpolate(SampleBuffer& buffer, bool crackle) {
    static const char* kSignature = "-[AudioFile PopClick_Interpolate::]";
    dsp::ClickRepair kernel;
    if (!treatments::Prepared(*this, kernel.prepare(dstFrameRate, crackle ? dsp::ClickRepairKind::kCrackle
                                                                           : dsp::ClickRepairKind::kClicks,
                                               std::ldexp(1.0, static_cast<int>(dstSampleBits) - 1)),
                              kSignature))
        return;
    const uint64_t frames = dstFrames;
    if (buffer.size() < frames * 2) {
        InternalError("The sample buffers are shorter than the frame count in %s", kSignature);
        return;
    }
    BeginStep("Pop-Click Removal: Allocating buffers...");
    if (frames <= static_cast<uint64_t>(dstFrameRate * 0.02)) {
        Log("<WARNING>  Track is too short to perform Pop-Click Removal");
        return;
    }
    const uint64_t chunk = kernel.latency();
    std::vector<double> scratch;
    if (!Allocate(scratch, 2 * chunk)) return;

    Log(crackle ? "<Info>  Crackle Repair (interpolate)" : "<Info>  Pop-Click Repair (interpolate)");
    BeginStep(crackle ? "Crackle Repair..." : "Pop-Click Repair...");
    double* x = buffer.data();
    auto writeBack = [&](uint64_t first, const double* repaired, uint64_t n) {
        std::copy(repaired, repaired + 2 * n, x + 2 * first);
    };
    RunInBlocks(*this, frames, 0, [&](uint64_t b, uint64_t e) {
        StreamClickRepair(kernel, x, b, e, scratch.data(), chunk, writeBack);
    });
    const uint64_t tail = kernel.finish(scratch.data());
    writeBack(frames - tail, scratch.data(), tail);
    for (int c = 0; c < 2; ++c) {
        const double share = 100.0 * static_cast<double>(kernel.samples(c)) / static_cast<double>(frames);
        Log(Format("<Info>  Click repair: channel = %lu, clicks = %lu, samples rebuilt = %lu (%.6f%%)",
                   static_cast<unsigned long>(c), static_cast<unsigned long>(kernel.clicks(c)),
                   static_cast<unsigned long>(kernel.samples(c)), share));
    }
}

namespace {
// The balance ratio keeps its measurement over all frames unless leaving the clicks out moves
// it by at least this much (dB).
constexpr double kBalanceCorrectionDb = 0.05;
}  // namespace

double AudioFile::CartridgeBalanceWithoutClicks(const SampleBuffer& buffer, double ratio) {
    const uint64_t frames = dstFrames;
    dsp::ClickRepair kernel;
    if (buffer.size() < frames * 2 || !kernel.prepare(dstFrameRate, dsp::ClickRepairKind::kClicks, std::ldexp(1.0, static_cast<int>(dstSampleBits) - 1))) return ratio;
    const uint64_t chunk = kernel.latency();
    std::vector<double> scratch;
    if (!Allocate(scratch, 2 * chunk)) return ratio;
    // Energies of each channel over all frames and over the frames the detector leaves alone.
    double all[2] = {0, 0}, clean[2] = {0, 0};
    uint64_t marked = 0;
    const double* x = buffer.data();
    auto tally = [&](uint64_t first, const double* repaired, uint64_t n) {
        for (uint64_t k = 0; k < n; ++k) {
            const double* in = x + 2 * (first + k);
            const double* out = repaired + 2 * k;
            all[0] += in[0] * in[0];
            all[1] += in[1] * in[1];
            if (in[0] == out[0] && in[1] == out[1]) {
                clean[0] += in[0] * in[0];
                clean[1] += in[1] * in[1];
            } else {
                ++marked;
            }
        }
    };
    StreamClickRepair(kernel, x, 0, frames, scratch.data(), chunk, tally);
    const uint64_t tail = kernel.finish(scratch.data());
    tally(frames - tail, scratch.data(), tail);
    if (marked == 0 || !(clean[0] > 0 && clean[1] > 0 && all[0] > 0 && all[1] > 0)) return ratio;
    const double corrected = ratio * std::sqrt((clean[0] / clean[1]) / (all[0] / all[1]));
    // A correction below 0.05 dB is no tilt worth changing the output for.
    if (!(std::fabs(20 * std::log10(corrected / ratio)) >= kBalanceCorrectionDb)) return ratio;
    Log(Format("<Info>  Cartridge Channel Balance: %lu frames with clicks left out of the measurement",
               static_cast<unsigned long>(marked)));
    return corrected;
}

}  // namespace phonarium
