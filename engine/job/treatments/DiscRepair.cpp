// The disc repair steps of the restoration chain: gain ranging, cartridge channel balance, disc
// echo removal, RARED-EV response correction, LP distortion cancellation and the two needle-scratch
// removals (the gradient one with its exciter chain). Each works in place on the slot's
// two-channel source buffer of dstFrames frames.
#include <algorithm>
#include <cmath>

#include "engine/dsp/restoration/DiscRepair.h"
#include "engine/job/AudioFile.h"
#include "engine/job/BlockLoop.h"
#include "engine/job/Text.h"
#include "engine/job/treatments/TreatmentSupport.h"

namespace phonarium {

namespace {

const char* const kSignature = "-[AudioFile PhonographEQ:]";

// A chain step's buffer must hold the job's frames; a shorter one is a fault of the caller, and
// the step refuses it rather than read or write past its end.
bool HoldsFrames(AudioFile& job, const SampleBuffer& buffer) {
    if (buffer.size() >= uint64_t{job.dstFrames} * 2) return true;
    job.InternalError("The sample buffers are shorter than the frame count in %s", kSignature);
    return false;
}

// Full scale of the samples in the units of the destination bit depth: 2^(bits − 1).
double FullScale(const AudioFile& job) { return std::ldexp(1.0, static_cast<int>(job.dstSampleBits) - 1); }

// Runs a two-channel kernel in place over the buffer, forwards, with progress first … last.
template <typename Kernel>
void RunInPlace(AudioFile& job, Kernel& kernel, double* samples, uint32_t first = 0, uint32_t last = 100) {
    RunInBlocks(job, job.dstFrames, 0, [&](uint64_t b, uint64_t e) {
        kernel.process(samples + 2 * b, samples + 2 * b, e - b);
    }, first, last);
}

// A zero-phase low-pass: the forward cascade from the buffer into the scratch buffer, then the
// backward cascade from the scratch buffer back into the buffer.
template <typename LowPass>
void RunZeroPhase(AudioFile& job, LowPass& lowPass, double* samples, double* scratch) {
    const uint64_t frames = job.dstFrames;
    RunInBlocks(job, frames, 0, [&](uint64_t b, uint64_t e) {
        lowPass.processForward(samples + 2 * b, scratch + 2 * b, e - b);
    }, 0, 50);
    RunInBlocksReverse(job, frames, 0, [&](uint64_t b, uint64_t e) {
        lowPass.processReverse(scratch + 2 * b, samples + 2 * b, e - b);
    }, 50, 100);
}

}  // namespace

void AudioFile::GainRanging(SampleBuffer& buffer) {
    BeginStep("Gain Ranging...");
    if (!HoldsFrames(*this, buffer)) return;
    dsp::GainRanging kernel;
    if (!treatments::Prepared(*this, kernel.prepare(dstFrameRate, FullScale(*this)), kSignature)) return;
    const uint64_t frames = dstFrames;
    const uint64_t chunk = kernel.chunkFrames();
    // Blocks of whole chunks, so that no chunk is judged in two parts.
    RunInBlocks(*this, kernel.chunkCount(frames), 0, [&](uint64_t firstChunk, uint64_t endChunk) {
        const uint64_t begin = firstChunk * chunk;
        const uint64_t end = std::min(frames, endChunk * chunk);
        kernel.process(buffer.data() + 2 * begin, end - begin);
    });
    Log(Format("<Info>  Gain Ranging applied to %lu x 100mS chunks", static_cast<unsigned long>(kernel.attenuatedChunks())));
}

void AudioFile::CartridgeChannelBalance(SampleBuffer& buffer, double ratio) {
    Log(Format("<Info>  Cartridge Channel Balance: L/R RMS Ratio = %.5f (%.3f dBFS)", ratio, 20 * std::log10(ratio)));
    BeginStep("Cartridge Channel Balance...");
    if (!HoldsFrames(*this, buffer)) return;
    dsp::CartridgeBalance kernel;
    if (!kernel.prepare(ratio)) {
        // A silent channel gives a ratio of 0 or infinity (NaN when both are silent); scaling by
        // it would fill a channel with NaN or infinity, so the channels stay as they are.
        Log("<WARNING>  Cartridge Channel Balance skipped: the L/R RMS Ratio is not a positive number");
        updateProgressTableText(100);
        return;
    }
    RunInPlace(*this, kernel, buffer.data());
}

void AudioFile::DiscEchoRemoval(SampleBuffer& buffer) {
    BeginStep("Disc Echo Removal...");
    if (!HoldsFrames(*this, buffer)) return;
    dsp::DiscEchoRemoval kernel;
    if (!treatments::Prepared(*this, kernel.prepare(dstFrameRate, FullScale(*this)), kSignature)) return;
    RunInPlace(*this, kernel, buffer.data());
}

void AudioFile::RaredEvResponseCorrection(SampleBuffer& buffer) {
    treatments::BeginTreatment(*this, "RARED-EV Response Correction");
    if (!HoldsFrames(*this, buffer)) return;
    // The low-pass runs on the uncorrected sample of the same frame, so the correction needs no
    // buffer of its own.
    dsp::RaredEvCorrection kernel;
    if (!treatments::Prepared(*this, kernel.prepare(dstFrameRate), kSignature)) return;
    RunInPlace(*this, kernel, buffer.data());
}

void AudioFile::LpDistortionCancellation(SampleBuffer& buffer) {
    treatments::BeginTreatment(*this, "LP Distortion Cancellation");
    if (!HoldsFrames(*this, buffer)) return;
    const double fullScale = FullScale(*this);
    dsp::LpDistortionCancellation kernel;
    if (!kernel.prepare(lpDistortionStylusRadius, fullScale)) {
        InternalError(Format("The stylus radius %f is not a number in %s", lpDistortionStylusRadius, kSignature));
        return;
    }
    Log(Format("<Info> highClamp = %f", fullScale));
    Log(Format("<Info> Td = %lf", kernel.td()));
    Log(Format("<Info> factor = %15.10f", kernel.factor()));
    RunInPlace(*this, kernel, buffer.data());
}

void AudioFile::NeedleScratchRemoval(SampleBuffer& buffer, SampleBuffer& scratch) {
    treatments::BeginTreatment(*this, "Needle-Scratch Removal");
    if (!HoldsFrames(*this, buffer) || !HoldsFrames(*this, scratch)) return;
    dsp::NeedleScratchLowPass lowPass;
    if (!treatments::Prepared(*this, lowPass.prepare(dstFrameRate), kSignature)) return;
    RunZeroPhase(*this, lowPass, buffer.data(), scratch.data());
}

void AudioFile::GradientNeedleScratchRemoval(SampleBuffer& buffer, SampleBuffer& scratch) {
    treatments::BeginTreatment(*this, "Gradient Needle-Scratch Removal");
    if (!HoldsFrames(*this, buffer) || !HoldsFrames(*this, scratch)) return;
    dsp::GradientNeedleScratchLowPass lowPass;
    dsp::Exciter exciter;
    if (!treatments::Prepared(*this, lowPass.prepare(dstFrameRate) && exciter.prepare(dstFrameRate), kSignature))
        return;
    double* samples = buffer.data();
    double* harmonics = scratch.data();
    RunZeroPhase(*this, lowPass, samples, harmonics);

    treatments::BeginTreatment(*this, "Exciter chain");
    const uint64_t frames = dstFrames;
    RunInBlocks(*this, frames, 0, [&](uint64_t b, uint64_t e) {
        exciter.processRectify(samples + 2 * b, harmonics + 2 * b, e - b);
    }, 0, 50);
    RunInBlocksReverse(*this, frames, 0, [&](uint64_t b, uint64_t e) {
        exciter.processAddReverse(harmonics + 2 * b, samples + 2 * b, e - b);
    }, 50, 100);

    // A diagnostic of a hundred left samples (in 16-bit units), for tracks that reach them.
    constexpr uint64_t kProbeFirst = 100000, kProbeCount = 100;
    if (frames >= kProbeFirst + kProbeCount) {
        for (uint64_t f = kProbeFirst; f < kProbeFirst + kProbeCount; ++f)
            Log(Format("<Info> %llu: %f", static_cast<unsigned long long>(f), samples[2 * f] / 32768.0));
    }
}

}  // namespace phonarium
