/*
 * Implements the shared helpers of the treatment methods: a slot check that yields a SlotView, a
 * report when a kernel refuses the rate, the start of a logged step, a block-by-block forward pass
 * and the surround channels text. Each failed check reports an internal error on the job and
 * returns nullopt or false, and the calling treatment then stops.
 */
#include "engine/job/treatments/TreatmentSupport.h"

#include "engine/job/BlockLoop.h"
#include "engine/job/Text.h"

namespace phonarium::treatments {

std::optional<SlotView> OpenSlot(AudioFile& job, int slot, uint32_t outputChannels, const char* signature) {
    if (slot != 1 && slot != 2) {
        job.InternalError("Unexpected enhancement number in %s", signature);
        return std::nullopt;
    }
    if (job.SlotOutputChannels(slot) != outputChannels) {
        job.InternalError(Format("The number of channels must be %u in %s", outputChannels, signature));
        return std::nullopt;
    }
    if (job.SlotInputChannels(slot) != 2) {
        job.InternalError("The number of channels must be 2 in %s", signature);
        return std::nullopt;
    }
    const uint64_t frames = job.dstFrames;
    SampleBuffer& in = job.SlotInput(slot);
    SampleBuffer& out = job.SlotOutput(slot);
    // Both sizes are compared in 64 bits, because frames is uint64_t.
    if (in.size() < frames * 2 || out.size() < frames * outputChannels) {
        job.InternalError("The sample buffers are shorter than the frame count in %s", signature);
        return std::nullopt;
    }
    return SlotView{in.data(), out.data(), job.dstFrames, outputChannels, job.dstFrameRate};
}

bool Prepared(AudioFile& job, bool prepared, const char* signature) {
    if (!prepared) job.InternalError("Unknown source frame rate in %s", signature);
    return prepared;
}

void BeginTreatment(AudioFile& job, const std::string& name) {
    job.Log(Format("<Info>  %@", name));
    job.BeginStep(name + "...");
}

void RunForwardPass(AudioFile& job, const SlotView& view, const AudioFile::ForwardPass& pass) {
    RunInBlocks(job, view.frames, 0, [&](uint64_t b, uint64_t e) {
        // The input offset always uses two channels per frame, and the output offset uses
        // outputChannels. For example, a block starting at frame 100 of a six-channel output
        // writes from sample 600.
        pass.process(view.input + 2 * b, view.output + uint64_t{view.outputChannels} * b, e - b);
    });
}

void SetSurroundChannelsText(AudioFile& job, const char* text) {
    // The text depends on the destination file type. The single-channel WAV types get "2 > 1", the
    // LR, CLFE and Surround types keep their text, and all others get `text`. The row is redrawn
    // in every case.
    switch (job.dstFileType) {
        case file_type::kWavL:
        case file_type::kWavR:
        case file_type::kWavC:
        case file_type::kWavLFE:
        case file_type::kWavSL:
        case file_type::kWavSR: job.setChannelsTableText("2 > 1"); break;
        case file_type::kWavLR:
        case file_type::kWavCLFE:
        case file_type::kWavSurround: break;
        default: job.setChannelsTableText(text); break;
    }
    job.RefreshView();
}

}  // namespace phonarium::treatments
