// The Razezi vinyl playback model: stylus distortion (or its product alone) and surface noise.
#include <cmath>
#include <random>

#include "engine/dsp/dynamics/RazeziModel.h"
#include "engine/job/AudioFile.h"
#include "engine/job/BlockLoop.h"
#include "engine/job/Text.h"

namespace phonarium {

void AudioFile::Razezi24(int slot) {
    static const char* kSignature = "-[AudioFile Razezi24:]";
    if (slot != 1 && slot != 2) {
        InternalError("Unexpected enhancement number in %s", kSignature);
        return;
    }
    if (SlotFilter(slot) != filter::kRazezi) {
        UnknownEnhancementType(SlotFilter(slot), kSignature);
        return;
    }
    if (dstSampleBits != 24) {
        InternalError(Format("Unexpected destination sample bits (%u) in %@", dstSampleBits, std::string(kSignature)));
        return;
    }
    // The model works sample by sample, so any channel count serves, the same on both sides.
    const uint32_t channels = SlotOutputChannels(slot);
    if (SlotInputChannels(slot) != channels) {
        InternalError(Format("The number of channels must be %u in %@", channels, std::string(kSignature)));
        return;
    }
    const uint64_t samples = uint64_t{dstFrames} * channels;
    SampleBuffer& in = SlotInput(slot);
    SampleBuffer& out = SlotOutput(slot);
    if (in.size() < samples || out.size() < samples) {
        InternalError("The sample buffers are shorter than the frame count in %s", kSignature);
        return;
    }

    dsp::RazeziSettings settings;
    settings.distortion = razeziDistortion;
    settings.noiseDb = razeziNoise;
    settings.tapOff = razeziDistortionTapOff;
    settings.fullScale = std::ldexp(1.0, static_cast<int>(dstSampleBits) - 1);
    dsp::RazeziModel model;
    // The surface noise takes its own stream of the job's seed, apart from the dither's.
    if (!model.prepare(settings, noiseSeed ? static_cast<uint32_t>(*noiseSeed ^ (*noiseSeed >> 32) ^ 0x9E3779B9u)
                                         : std::random_device{}())) {
        InternalError("The Razezi settings are out of range in %s", kSignature);
        return;
    }

    Log(Format("<Info>  Normalising samples (%f)", settings.fullScale));
    if (model.addsDistortion()) {
        Log("<Info>  Adding Razezi stylus model distortion");
        BeginStep("Razezi stylus model distortion...");
    }
    if (settings.tapOff) {
        Log("<Info>  Tapping off Razezi stylus model distortion");
        setStateTableText("Tapping off Razezi stylus model distortion...");
        setProgressTableText("");
        RefreshView();
    }
    // Normalise, shape and scale back in one pass into the destination; the source is read only.
    auto shape = [&](uint64_t b, uint64_t e) { model.shape(in.data() + b, out.data() + b, e - b); };
    if (settings.tapOff)
        shape(0, samples);
    else
        RunInBlocks(*this, samples, 0, shape);
    Log(Format("<Info>  Creating 24-bit precision (%.1f)", settings.fullScale));

    if (model.addsNoise()) {
        Log(Format("<Info>  Adding Razezi surface model noise (%.1fdBFS)", razeziNoise));
        BeginStep("Razezi surface model noise...");
        RunInBlocks(*this, samples, 0, [&](uint64_t b, uint64_t e) { model.addSurfaceNoise(out.data() + b, e - b); });
    }
}

}  // namespace phonarium
