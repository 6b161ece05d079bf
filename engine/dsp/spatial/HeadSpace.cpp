#include "engine/dsp/spatial/HeadSpace.h"

#include <cmath>

#include "engine/dsp/primitives/ProcessingRate.h"
#include "engine/job/treatments/TreatmentSupport.h"
#include "engine/dsp/spatial/Wexholden.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium {

namespace dsp {

namespace {
uint32_t DelayFrames(double seconds, double rate) {
    const double frames = std::floor(seconds * rate + 0.5);
    return frames > 0 ? static_cast<uint32_t>(frames) : 0;
}
}  // namespace

uint32_t HeadSpaceCrossFeedDelay(double rate) { return DelayFrames(0.0004, rate); }
uint32_t HeadSpaceReverbDelayLeft(double rate) { return DelayFrames(0.018, rate); }
uint32_t HeadSpaceReverbDelayRight(double rate) { return DelayFrames(0.020, rate); }

void HeadSpaceFilter(const double* source, double* destination, uint32_t frames, const FirstOrderCoefficients& highPass,
                     const FirstOrderCoefficients& lowPass, uint32_t delay, uint64_t progressStep,
                     uint32_t progressStart, const ProgressSink& progress) {
    FirstOrderSection hpL(highPass), hpR(highPass), lpL(lowPass), lpR(lowPass);
    ProgressTicker ticker(progressStep, progressStart, progress);
    for (uint64_t n = 0; n < frames; ++n) {
        const double l = source[2 * n], r = source[2 * n + 1];
        const double hl = hpL.processSample(l), hr = hpR.processSample(r);
        double crossL = 0, crossR = 0;  // low-passed, delayed feeds of the left and right channels
        if (n >= delay) {
            crossL = lpL.processSample(source[2 * (n - delay)]);
            crossR = lpR.processSample(source[2 * (n - delay) + 1]);
        }
        destination[2 * n] = 0.63 * l + 0.32 * hl + 0.45 * crossR;
        destination[2 * n + 1] = 0.63 * r + 0.32 * hr + 0.45 * crossL;
        ticker.Tick();
    }
}

void HeadSpaceReverbFilter(double* buffer, double* delayLine, uint32_t frames, const FirstOrderCoefficients& highPass,
                           const FirstOrderCoefficients& lowPass, uint32_t delayLeft, uint32_t delayRight,
                           uint64_t progressStep, uint32_t progressStart, const ProgressSink& progress) {
    const uint64_t length = HeadSpaceReverbDelayLineFrames(delayLeft, delayRight);
    FirstOrderSection hpL(highPass), hpR(highPass), lpL(lowPass), lpR(lowPass);
    ProgressTicker ticker(progressStep, progressStart, progress);
    double revL = 0, revR = 0;
    uint64_t slot = 0;                             // n mod length
    uint64_t slotL = length - delayLeft;           // (n − delayLeft) mod length, once n ≥ delayLeft
    uint64_t slotR = length - delayRight;
    if (slotL == length) slotL = 0;
    if (slotR == length) slotR = 0;
    for (uint64_t n = 0; n < frames; ++n) {
        double* t = delayLine + 2 * slot;
        t[0] = buffer[2 * n];
        t[1] = buffer[2 * n + 1];
        if (n >= delayLeft) revL = lpL.processSample(hpL.processSample(delayLine[2 * slotL]));
        if (n >= delayRight) revR = lpR.processSample(hpR.processSample(delayLine[2 * slotR + 1]));
        buffer[2 * n] = t[0] + 0.4 * revL;
        buffer[2 * n + 1] = t[1] + 0.4 * revR;
        t[0] += 0.4 * revR;
        t[1] += 0.4 * revL;
        if (++slot == length) slot = 0;
        if (++slotL == length) slotL = 0;
        if (++slotR == length) slotR = 0;
        ticker.Tick();
    }
}

}  // namespace dsp

void AudioFile::HeadSpace(int slot) {
    static const char* kSignature = "-[AudioFile HeadSpace:]";
    // The channel count is checked before anything is logged.
    if ((slot == 1 || slot == 2) && SlotOutputChannels(slot) != 2) {
        InternalError("The number of channels must be 2 in %s", kSignature);
        return;
    }
    treatments::BeginTreatment(*this, "Davu Rivuv");
    const auto view = treatments::OpenSlot(*this, slot, 2, kSignature);
    if (!view) return;

    const int r = dsp::ProcessingRateIndex(view->rate);
    dsp::FirstOrderCoefficients hp, lp;  // all 0 at a rate outside the tables
    if (r >= 0) {
        hp = dsp::FirstOrderCoefficients::HighPass(dsp::kWexholdenHighPass[r].a, dsp::kWexholdenHighPass[r].c);
        lp = dsp::FirstOrderCoefficients::LowPass(dsp::kHeadSpaceCrossFeedLowPass[r].d,
                                                  dsp::kHeadSpaceCrossFeedLowPass[r].p);
    }
    dsp::HeadSpaceFilter(view->input, view->output, view->frames, hp, lp, dsp::HeadSpaceCrossFeedDelay(view->rate),
                         ProgressStep(view->frames), 0, treatments::JobProgress(*this));
    error = 0;
}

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
    std::vector<double>& buffer = SlotOutput(slot);
    const uint32_t frames = dstFrames;
    if (buffer.size() < 2 * static_cast<uint64_t>(frames)) {
        InternalError("The sample buffers are shorter than the frame count in %s", kSignature);
        return;
    }
    // Checked before the buffer is touched, so that a failure leaves the first stage's result.
    const int r = dsp::ProcessingRatePairIndex(dstFrameRate);
    if (r < 0) {
        InternalError("Unknown source frame rate in %s", kSignature);
        return;
    }
    // The echo taps read only the last max(DL, DR) frames of the delay line, so a ring of that
    // length serves instead of a copy of the whole buffer (which would be a fourth file-sized
    // buffer and, for long files, most of the treatment's time in page faults).
    const uint32_t delayLeft = dsp::HeadSpaceReverbDelayLeft(dstFrameRate);
    const uint32_t delayRight = dsp::HeadSpaceReverbDelayRight(dstFrameRate);
    std::vector<double> delayLine;
    if (!Allocate(delayLine, 2 * dsp::HeadSpaceReverbDelayLineFrames(delayLeft, delayRight))) return;

    const dsp::HeadSpaceReverbFilters& f = dsp::kHeadSpaceReverbFilters[r];
    treatments::BeginTreatment(*this, "Davu Rivuv Reverb");
    dsp::HeadSpaceReverbFilter(buffer.data(), delayLine.data(), frames,
                               dsp::FirstOrderCoefficients::HighPass(f.hpA, f.hpC),
                               dsp::FirstOrderCoefficients::LowPass(f.lpD, f.lpP), delayLeft, delayRight,
                               ProgressStep(frames), 0, treatments::JobProgress(*this));
    Free(delayLine);
    error = 0;
}

}  // namespace phonarium
