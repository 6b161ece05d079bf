// What the treatments' job methods share: the checked view of an enhancement slot's buffers,
// the start of a treatment and the refusal of a rate.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "engine/job/AudioFile.h"

namespace phonarium::treatments {

struct SlotView {
    const double* input;   // two channels per frame
    double* output;        // outputChannels per frame
    uint32_t frames;
    uint32_t outputChannels;
    double rate;
};

// Checks that the slot is 1 or 2, that its output has `outputChannels` channels ("The number
// of channels must be %u in %s") and its input two, and that both buffers hold dstFrames
// frames. A failed check is an internal error of the job (signature filled in) and gives
// nothing, so a treatment never reads or writes past a buffer.
std::optional<SlotView> OpenSlot(AudioFile& job, int slot, uint32_t outputChannels, const char* signature);

// A kernel refused the processing rate: an internal error of the job ("Unknown source frame
// rate in %s"), since the rate plan only hands the treatments rates of the tables. Returns
// `prepared`.
bool Prepared(AudioFile& job, bool prepared, const char* signature);

// True when `storage` and the samples of `buffer` share no byte: work memory handed to a step
// must not be the buffer the step filters.
inline bool Apart(std::span<const double> storage, const SampleBuffer& buffer) {
    const auto a = reinterpret_cast<std::uintptr_t>(storage.data());
    const auto b = reinterpret_cast<std::uintptr_t>(buffer.data());
    return a + storage.size_bytes() <= b || b + buffer.size() * sizeof(double) <= a;
}

// Logs "<Info>  <name>" and starts the step "<name>..." at progress 0.
void BeginTreatment(AudioFile& job, const std::string& name);

// A forward pass of a kernel held by the pass: reset clears its state, and each piece goes
// through process(kernel, in, out, frames).
template <typename Kernel, typename Process>
AudioFile::ForwardPass KernelPass(std::shared_ptr<Kernel> kernel, Process process) {
    AudioFile::ForwardPass pass;
    pass.reset = [kernel] { kernel->reset(); };
    pass.process = [kernel, process](const double* in, double* out, uint64_t frames) {
        process(*kernel, in, out, frames);
    };
    return pass;
}

// A forward pass run over a slot's whole buffers, in the job's blocks.
void RunForwardPass(AudioFile& job, const SlotView& view, const AudioFile::ForwardPass& pass);

// The channels text of a job whose slot makes four or six channels out of two: "2 > 1" when
// the output is one of the single-channel WAV files, unchanged for the channel-pair WAV files,
// otherwise `text`; then the row is redrawn.
void SetSurroundChannelsText(AudioFile& job, const char* text);

}  // namespace phonarium::treatments
