// WEXHOLDEN, Bride of WEXHOLDEN, WEXHOLDEN T-Sym, the Blumlein rows and Davu Rivuv.
#include <memory>
#include <new>

#include "engine/dsp/primitives/ProcessingRate.h"
#include "engine/dsp/spatial/Blumlein.h"
#include "engine/dsp/spatial/HeadSpace.h"
#include "engine/dsp/spatial/Wexholden.h"
#include "engine/job/AudioFile.h"
#include "engine/job/BlockLoop.h"
#include "engine/job/Text.h"
#include "engine/job/treatments/TreatmentSupport.h"

namespace phonarium {

void AudioFile::Wexholden(int slot) {
    static const char* kSignature = "-[AudioFile Wexholden:]";
    const FilterType type = SlotFilter(slot);
    const uint32_t channels = type == filter::kSolvane40 || type == filter::kCinema40 ? 6 : 2;
    // The pass is built before the slot is checked, so the treatment's log line and step start
    // still come when OpenSlot then refuses the slot.
    const std::optional<ForwardPass> pass = WexholdenPass(slot);
    if (!pass) return;
    if (const auto view = treatments::OpenSlot(*this, slot, channels, kSignature))
        treatments::RunForwardPass(*this, *view, *pass);
}

// Chooses the width for each row. The 4.0 rows use the Bride width but write six channels instead
// of two. Any other type is reported and gives no pass, so nothing runs.
std::optional<AudioFile::ForwardPass> AudioFile::WexholdenPass(int slot) {
    static const char* kSignature = "-[AudioFile Wexholden:]";
    const FilterType type = SlotFilter(slot);
    double w = 0;
    uint32_t channels = 2;
    switch (type) {
        case filter::kWexholden: w = dsp::kWexholdenWidth; break;
        case filter::kBrideOfWexholden: w = dsp::kWexholdenWidthBride; break;
        case filter::kSolvane40:
        case filter::kCinema40:
            w = dsp::kWexholdenWidthBride;
            channels = 6;
            break;
        default:
            UnknownEnhancementType(type, kSignature);
            return std::nullopt;
    }
    treatments::BeginTreatment(*this, FilterName(type));
    auto kernel = std::make_shared<dsp::WexholdenKernel>();
    // The kernel is prepared at dstFrameRate. If it refuses that rate, Prepared reports an
    // internal error and no pass is returned.
    if (!treatments::Prepared(*this, kernel->prepare(dstFrameRate, false, w), kSignature)) return std::nullopt;
    // The lambda reads input at a stride of two and writes at a stride of `channels`. That count
    // must equal the output channel count Wexholden passes to OpenSlot, because RunForwardPass
    // places each block's output by view.outputChannels.
    return treatments::KernelPass(kernel, [channels](dsp::WexholdenKernel& k, const double* in, double* out,
                                                     uint64_t frames) { k.process(in, 2, out, channels, frames); });
}

void AudioFile::WexholdenTSym(int slot) {
    static const char* kSignature = "-[AudioFile WexholdenTSym:]";
    const FilterType type = SlotFilter(slot);
    if (type != filter::kWexholdenTSym) {
        UnknownEnhancementType(type, kSignature);
        return;
    }
    // Here the type is checked and the step started before the slot is opened. A slot refused by
    // OpenSlot therefore still leaves a started step behind.
    treatments::BeginTreatment(*this, FilterName(type));
    const auto view = treatments::OpenSlot(*this, slot, 2, kSignature);
    if (!view) return;
    // Two kernels keep the state of the forward run out of the backward run.
    dsp::WexholdenKernel forward, backward;
    const bool prepared = forward.prepare(view->rate, true, dsp::kWexholdenWidthTsym) &&
                          backward.prepare(view->rate, true, dsp::kWexholdenWidthTsym);
    if (!treatments::Prepared(*this, prepared, kSignature)) return;
    // Three passes share one progress run (0, 33, 66). The slot's input buffer serves as scratch
    // for the backward pass and holds the two-pass result afterwards.
    double* scratch = SlotInput(slot).data();
    const uint64_t frames = view->frames;
    // Pass one runs forward from the input into the output.
    RunInBlocks(*this, frames, 0, [&](uint64_t b, uint64_t e) {
        forward.process(view->input + 2 * b, 2, view->output + 2 * b, 2, e - b);
    }, 0, 33);
    // Pass two runs the blocks in reverse order, from the finished forward result in the output
    // into the scratch buffer. It must follow pass one completely.
    RunInBlocksReverse(*this, frames, 0, [&](uint64_t b, uint64_t e) {
        backward.processReverse(view->output + 2 * b, 2, scratch + 2 * b, 2, e - b);
    }, 33, 66);
    // Pass three writes the width-compensated two-pass result from the scratch buffer back into
    // the output.
    RunInBlocks(*this, frames, 0, [&](uint64_t b, uint64_t e) {
        dsp::TsymWidthCompensation(scratch + 2 * b, view->output + 2 * b, e - b);
    }, 66, 100);
}

void AudioFile::BlumleinDelta(int slot) {
    static const char* kSignature = "-[AudioFile BlumleinDelta:]";
    const std::optional<ForwardPass> pass = BlumleinDeltaPass(slot);
    if (!pass) return;
    if (const auto view = treatments::OpenSlot(*this, slot, 2, kSignature)) treatments::RunForwardPass(*this, *view, *pass);
}

// Sets the mix weights for each row. Blumlein Delta is fully shuffled, while WS1 and Crossed Fours
// take 0.4125 shuffled with 0.5875 direct, which sums to 1.0.
std::optional<AudioFile::ForwardPass> AudioFile::BlumleinDeltaPass(int slot) {
    static const char* kSignature = "-[AudioFile BlumleinDelta:]";
    const FilterType type = SlotFilter(slot);
    double shuffled = 0, direct = 0;
    switch (type) {
        case filter::kBlumleinDelta:
            shuffled = 1.0;
            direct = 0.0;
            break;
        case filter::kWexholdenWS1:
        case filter::kCrossedFours:
            shuffled = 0.4125;
            direct = 0.5875;
            break;
        default:
            UnknownEnhancementType(type, kSignature);
            return std::nullopt;
    }
    treatments::BeginTreatment(*this, FilterName(type));
    auto kernel = std::make_shared<dsp::BlumleinShuffler>();
    if (!treatments::Prepared(*this, kernel->prepare(dstFrameRate, shuffled, direct), kSignature)) return std::nullopt;
    return treatments::KernelPass(kernel, [](dsp::BlumleinShuffler& k, const double* in, double* out, uint64_t frames) {
        k.process(in, out, frames);
    });
}

void AudioFile::HeadSpace(int slot) {
    static const char* kSignature = "-[AudioFile HeadSpace:]";
    // The channel count is checked before anything is logged.
    if ((slot == 1 || slot == 2) && SlotOutputChannels(slot) != 2) {
        InternalError("The number of channels must be 2 in %s", kSignature);
        return;
    }
    const std::optional<ForwardPass> pass = HeadSpacePass(slot);
    if (!pass) return;
    if (const auto view = treatments::OpenSlot(*this, slot, 2, kSignature)) treatments::RunForwardPass(*this, *view, *pass);
}

// The slot argument is unused, and every slot gets the same cross-feed kernel.
std::optional<AudioFile::ForwardPass> AudioFile::HeadSpacePass(int) {
    static const char* kSignature = "-[AudioFile HeadSpace:]";
    treatments::BeginTreatment(*this, "Davu Rivuv");
    auto kernel = std::make_shared<dsp::HeadSpaceCrossFeed>();
    if (!treatments::Prepared(*this, kernel->prepare(dstFrameRate), kSignature)) return std::nullopt;
    return treatments::KernelPass(kernel, [](dsp::HeadSpaceCrossFeed& k, const double* in, double* out,
                                             uint64_t frames) { k.process(in, out, frames); });
}

// Unlike the other treatments, this one works only on the slot's output and does not use OpenSlot.
// It therefore repeats OpenSlot's slot, channel and length checks itself, and does not check the
// input.
void AudioFile::HeadSpaceReverb(int slot) {
    static const char* kSignature = "-[AudioFile HeadSpaceReverb:]";
    if (slot != 1 && slot != 2) {
        InternalError("Unexpected enhancement number in %s", kSignature);
        return;
    }
    if (SlotOutputChannels(slot) != 2) {
        InternalError("The number of channels must be 2 in %s", kSignature);
        return;
    }
    SampleBuffer& buffer = SlotOutput(slot);
    const uint32_t frames = dstFrames;
    // The frame count is widened before doubling so that 2 × frames is computed in 64 bits.
    if (buffer.size() < 2 * static_cast<uint64_t>(frames)) {
        InternalError("The sample buffers are shorter than the frame count in %s", kSignature);
        return;
    }
    const std::optional<ForwardPass> pass = HeadSpaceReverbPass(slot);
    if (!pass) return;
    // The reverb works in place on what the cross-feed wrote.
    double* samples = buffer.data();
    // The input is null because the reverb lambda ignores it. The blocks use RunInBlocks' default
    // progress range.
    RunInBlocks(*this, frames, 0, [&](uint64_t b, uint64_t e) { pass->process(nullptr, samples + 2 * b, e - b); });
}

std::optional<AudioFile::ForwardPass> AudioFile::HeadSpaceReverbPass(int) {
    static const char* kSignature = "-[AudioFile HeadSpaceReverb:]";
    // Checked before the buffer is touched, so that a failure leaves the first stage's result.
    if (dsp::ProcessingRatePairIndex(dstFrameRate) < 0) {
        InternalError("Unknown source frame rate in %s", kSignature);
        return std::nullopt;
    }
    // The echo taps read only the last max(DL, DR) frames of the delay line, so the kernel keeps
    // a ring of that length instead of a copy of the whole buffer.
    auto kernel = std::make_shared<dsp::HeadSpaceReverb>();
    // A failed allocation in prepare is reported as a memory error rather than a rate error.
    try {
        kernel->prepare(dstFrameRate);
    } catch (const std::bad_alloc&) {
        MemoryError();
        return std::nullopt;
    }
    // The step is started only after the rate check and the allocation succeed, so either failure
    // leaves no step begun.
    treatments::BeginTreatment(*this, "Davu Rivuv Reverb");
    // In place on the output, which the cross-feed has written.
    return treatments::KernelPass(kernel, [](dsp::HeadSpaceReverb& k, const double*, double* out, uint64_t frames) {
        k.process(out, frames);
    });
}

}  // namespace phonarium
