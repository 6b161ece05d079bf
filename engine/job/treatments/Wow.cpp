// Step 4 of the restoration chain: wow detection, locking and correction, in place on the
// slot's two-channel source buffer.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/dsp/primitives/ProcessingRate.h"
#include "engine/dsp/restoration/WowCorrection.h"
#include "engine/dsp/restoration/WowDetection.h"
#include "engine/dsp/restoration/WowLock.h"
#include "engine/dsp/restoration/WowPitch.h"
#include "engine/job/AudioFile.h"
#include "engine/job/BlockLoop.h"
#include "engine/job/Text.h"
#include "engine/job/treatments/TreatmentSupport.h"

namespace phonarium {

void AudioFile::WowCorrection(SampleBuffer& buffer) {
    static constexpr const char* kSignature = "-[AudioFile PhonographEQ:]";
    static constexpr const char* kLockSignature = "-[AudioFile ControlSinWaveFit::::]";
    const uint64_t frames = dstFrames;
    const double rate = dstFrameRate;
    if (buffer.size() < 2 * frames) {
        InternalError("The sample buffers are shorter than the frame count in %s", kSignature);
        return;
    }
    if (dsp::FindWowDetectionFilters(rotationalSpeedWow) == nullptr) {
        InternalError("Unknown rotational speed in %s", kSignature);
        return;
    }
    dsp::WowDetector detector;
    dsp::WowCorrection correction;
    if (!treatments::Prepared(*this, detector.prepare(rate, rotationalSpeedWow) && correction.prepare(rate), kSignature))
        return;

    // Detection: six full-rate passes into the work buffer, then the decimated filters.
    BeginStep("Wow Detection...");
    SampleBuffer work;
    if (!Allocate(work, 2 * frames)) return;
    const double* source = buffer.data();
    for (int pass = 0; pass < dsp::WowDetector::kFullRatePasses; ++pass) {
        detector.beginPass(pass);
        const auto first = static_cast<uint32_t>(pass * 15), last = static_cast<uint32_t>(pass * 15 + 15);
        auto run = [&](uint64_t b, uint64_t e) { detector.runPass(pass, source, work.data(), b, e); };
        if (dsp::WowDetector::IsReversePass(pass)) RunInBlocksReverse(*this, frames, 0, run, first, last);
        else RunInBlocks(*this, frames, 0, run, first, last);
    }
    SampleBuffer slow;
    if (!Allocate(slow, dsp::WowDetector::ScratchLength(frames))) return;
    detector.finish(work.data(), frames, slow.data());
    updateProgressTableText(100);

    // Locking.
    BeginStep("Wow Detection Locking...");
    std::vector<dsp::WowCrossing> crossings;
    dsp::WowCrossingFinder finder(slow.data(), frames);
    RunInBlocks(*this, finder.segments(), 0, [&](uint64_t b, uint64_t e) { finder.process(b, e, crossings); });
    Free(slow);
    for (size_t i = 0; i < crossings.size(); ++i)
        Log(Format("<Info> Wow! zero origin change %-7lu: %-10lu: %f", uint64_t{i}, crossings[i].frame, crossings[i].sample));
    const dsp::WowLock lock =
        dsp::LockWowCrossings(crossings, dsp::ExpectedWowSpacing(rate, rotationalSpeedWow), frames);
    for (const auto& rogue : lock.rogueCandidates)
        Log(Format("<Info> Wow! removed rogue point %-7lu: %-4hhd: %f", rogue.index, 1, rogue.relativeSpacing));
    for (const auto& place : lock.placements) {
        if (place.blended) Log(Format("<Info> Wow! zero origin change (mod) %-7lu: %-10f", place.index, place.position));
        else if (place.index < 11) Log(Format("<Info> Wow! zero origin change (add) %-7lu: %-10f", place.index, place.position));
    }
    if (lock.outcome != dsp::WowLock::Outcome::kLocked) {
        // Nothing regular to lock to (too few crossings, or their spacing is not the record's
        // rotation): the source stays as it was.
        Log(Format("<WARNING> Cannot detect any Wow! to correct in %s", kLockSignature));
        warning |= warning_bit::kNoWow;
        return;
    }

    // Correction: the control wave at every chunk's first frame sets the chunk's frame change.
    BeginStep("Wow Correction...");
    const uint64_t chunks = correction.Chunks(frames);
    std::vector<double> control;
    std::vector<int64_t> change;
    if (!Allocate(control, chunks) || !Allocate(change, chunks)) return;
    dsp::SynthesiseWowControl(lock, frames, correction.chunkFrames(), control.data(), chunks);
    const int64_t total =
        correction.plan(control.data(), frames, {tonearmSwayWow, startDiameterWow, stopDiameterWow}, change.data());
    Log(Format("<Info>  Extra frames to add for wow correction = %ld", total));

    // The work buffer becomes the output; what the changed frames do not reach is silence.
    double* out = work.data();
    correction.reset();
    RunInBlocks(*this, chunks, 0, [&](uint64_t b, uint64_t e) { correction.process(source, frames, change.data(), out, b, e); });
    const uint64_t written = total < 0 ? frames - std::min<uint64_t>(frames, static_cast<uint64_t>(-total)) : frames;
    std::fill(out + 2 * written, out + 2 * frames, 0.0);
    if (buffer.size() == work.size()) buffer.swap(work);
    else std::memcpy(buffer.data(), out, 2 * frames * sizeof(double));
}

// The speed measured from the partials of the music, the wobble at the record's rotation (and a
// flutter line when asked) fitted to it, and the source resampled along the fitted speed.
void AudioFile::PitchWowCorrection(SampleBuffer& buffer) {
    static constexpr const char* kSignature = "-[AudioFile PhonographEQ:]";
    const uint64_t frames = dstFrames;
    const double rate = dstFrameRate;
    if (buffer.size() < 2 * frames) {
        InternalError("The sample buffers are shorter than the frame count in %s", kSignature);
        return;
    }
    const double rotation = dsp::RotationFrequency(rotationalSpeedWow);
    if (rotation <= 0) {
        InternalError("Unknown rotational speed in %s", kSignature);
        return;
    }
    if (!treatments::Prepared(*this, dsp::ProcessingRateIndex(rate) >= 0, kSignature)) return;

    BeginStep("Wow Detection...");
    const dsp::PitchSpeedCurve curve = dsp::MeasurePitchSpeed(buffer.data(), 2, frames, rate);
    const double seconds = static_cast<double>(frames) / rate;
    const dsp::WowFit fit = dsp::FitWow(curve, rotation, wowFlutter, seconds);
    updateProgressTableText(100);
    Log(Format("<Info>  Wow from pitch: rotation %.4f Hz, largest speed deviation %.3f %%", fit.rotation,
               100 * fit.PeakDeviation(seconds)));
    if (fit.flutter > 0) Log(Format("<Info>  Flutter from pitch at %.2f Hz", fit.flutter));
    if (!fit.found) {
        // Steady material: nothing stands out of the measurement, and nothing is changed.
        Log(Format("<WARNING> Cannot detect any Wow! to correct in %s", kSignature));
        warning |= warning_bit::kNoWow;
        return;
    }

    BeginStep("Wow Correction...");
    dsp::WowResampler resampler;
    if (!treatments::Prepared(*this, resampler.prepare(fit, rate, frames), kSignature)) return;
    SampleBuffer work;
    if (!Allocate(work, 2 * frames)) return;
    const double* source = buffer.data();
    double* out = work.data();
    RunInBlocks(*this, frames, 0, [&](uint64_t b, uint64_t e) { resampler.process(source, 2, frames, out, b, e); });
    if (buffer.size() == work.size()) buffer.swap(work);
    else std::memcpy(buffer.data(), out, 2 * frames * sizeof(double));
}

}  // namespace phonarium
