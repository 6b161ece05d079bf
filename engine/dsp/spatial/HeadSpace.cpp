/*
 * Implements the two headphone stages: delays rounded to whole frames at the rate, a cross-feed
 * that holds the other channel's recent input frames in a small ring, and a cross-coupled echo
 * whose ring stores the delay line with the feedback added back in. Each prepare() rebuilds its
 * object from the rate's coefficient tables and returns false for a rate without a table index.
 * Both stages keep their frame counters, ring positions and filter states between calls, so blocks
 * of any size may follow one another.
 */
#include "engine/dsp/spatial/HeadSpace.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/primitives/ProcessingRate.h"
#include "engine/dsp/spatial/Wexholden.h"

namespace phonarium::dsp {

namespace {
uint32_t DelayFrames(double seconds, double rate) {
    // Rounds to the nearest frame: 0.0004 s gives 17.64 → 18 frames at 44100 Hz and 38.4 → 38 at
    // 96000 Hz.
    const double frames = std::floor(seconds * rate + 0.5);
    // A negative or NaN product fails the test and gives 0 frames.
    return frames > 0 ? static_cast<uint32_t>(frames) : 0;
}
}  // namespace

uint32_t HeadSpaceCrossFeedDelay(double rate) { return DelayFrames(0.0004, rate); }
uint32_t HeadSpaceReverbDelayLeft(double rate) { return DelayFrames(0.018, rate); }
uint32_t HeadSpaceReverbDelayRight(double rate) { return DelayFrames(0.020, rate); }

HeadSpaceCrossFeed::HeadSpaceCrossFeed(const FirstOrderCoefficients& highPass, const FirstOrderCoefficients& lowPass,
                                       uint32_t delay)
    : hpL_(highPass), hpR_(highPass), lpL_(lowPass), lpR_(lowPass), delay_(delay), ring_(2 * uint64_t{delay}) {}

bool HeadSpaceCrossFeed::prepare(double rate) {
    const int r = ProcessingRateIndex(rate);
    if (r < 0) return false;
    *this = HeadSpaceCrossFeed(
        FirstOrderCoefficients::HighPass(kWexholdenHighPass[r].a, kWexholdenHighPass[r].c),
        FirstOrderCoefficients::LowPass(kHeadSpaceCrossFeedLowPass[r].d, kHeadSpaceCrossFeedLowPass[r].p),
        HeadSpaceCrossFeedDelay(rate));
    return true;
}

void HeadSpaceCrossFeed::reset() {
    // The ring is cleared because the first `delay` frames read from it are gated off by frame_,
    // but a later run would otherwise start from old samples.
    hpL_.reset(), hpR_.reset(), lpL_.reset(), lpR_.reset();
    std::fill(ring_.begin(), ring_.end(), 0.0);
    frame_ = slot_ = 0;
}

void HeadSpaceCrossFeed::process(const double* in, double* out, uint64_t frames) {
    for (uint64_t n = 0; n < frames; ++n, ++frame_) {
        const double l = in[2 * n], r = in[2 * n + 1];
        const double hl = hpL_.processSample(l), hr = hpR_.processSample(r);
        double crossL = 0, crossR = 0;  // low-passed, delayed feeds of the left and right channels
        // With no delay, no ring is allocated and the low-passes take the current input directly.
        if (delay_ == 0) {
            crossL = lpL_.processSample(l);
            crossR = lpR_.processSample(r);
        } else {
            // `slot_` cycles through 0..delay−1. Reading the slot before overwriting it yields
            // exactly the input from `delay` frames earlier.
            double* past = ring_.data() + 2 * slot_;  // the input frame `delay` frames ago
            // Gating on frame_ keeps the low-passes from seeing the unfilled ring, so their first
            // input is frame 0.
            if (frame_ >= delay_) {
                crossL = lpL_.processSample(past[0]);
                crossR = lpR_.processSample(past[1]);
            }
            past[0] = l;
            past[1] = r;
            if (++slot_ == delay_) slot_ = 0;
        }
        out[2 * n] = 0.63 * l + 0.32 * hl + 0.45 * crossR;
        out[2 * n + 1] = 0.63 * r + 0.32 * hr + 0.45 * crossL;
    }
}

HeadSpaceReverb::HeadSpaceReverb(const FirstOrderCoefficients& highPass, const FirstOrderCoefficients& lowPass,
                                 uint32_t delayLeft, uint32_t delayRight)
    : hpL_(highPass),
      hpR_(highPass),
      lpL_(lowPass),
      lpR_(lowPass),
      delayLeft_(delayLeft),
      delayRight_(delayRight),
      line_(2 * HeadSpaceReverbDelayLineFrames(delayLeft, delayRight)),
      length_(HeadSpaceReverbDelayLineFrames(delayLeft, delayRight)) {
    // Calling reset() here places the tap slots relative to the ring length.
    reset();
}

bool HeadSpaceReverb::prepare(double rate) {
    // The pair index chooses one of the two echo filter rows, each serving two rates.
    const int r = ProcessingRatePairIndex(rate);
    if (r < 0) return false;
    const HeadSpaceReverbFilters& f = kHeadSpaceReverbFilters[r];
    *this = HeadSpaceReverb(FirstOrderCoefficients::HighPass(f.hpA, f.hpC), FirstOrderCoefficients::LowPass(f.lpD, f.lpP),
                            HeadSpaceReverbDelayLeft(rate), HeadSpaceReverbDelayRight(rate));
    return true;
}

void HeadSpaceReverb::reset() {
    hpL_.reset(), hpR_.reset(), lpL_.reset(), lpR_.reset();
    revL_ = revR_ = 0;
    frame_ = slot_ = 0;
    slotL_ = length_ - delayLeft_;  // (n − delayLeft) mod length, once n ≥ delayLeft
    slotR_ = length_ - delayRight_;
    // A zero delay would leave the tap at `length`, and wrapping to 0 makes it read the current
    // slot. With taps 864 and 960 (48 kHz), length is 961, slotL 97 and slotR 1; at frame 864,
    // slotL reaches 0, where frame 0 was stored.
    if (slotL_ == length_) slotL_ = 0;
    if (slotR_ == length_) slotR_ = 0;
}

void HeadSpaceReverb::process(double* buffer, uint64_t frames) {
    double* line = line_.data();
    for (uint64_t n = 0; n < frames; ++n, ++frame_) {
        double* t = line + 2 * slot_;
        t[0] = buffer[2 * n];
        t[1] = buffer[2 * n + 1];
        // Taps are read after the current frame is written. The extra slot in the ring keeps a
        // nonzero tap off the slot that was just overwritten.
        if (frame_ >= delayLeft_) revL_ = lpL_.processSample(hpL_.processSample(line[2 * slotL_]));
        if (frame_ >= delayRight_) revR_ = lpR_.processSample(hpR_.processSample(line[2 * slotR_ + 1]));
        buffer[2 * n] = t[0] + 0.4 * revL_;
        buffer[2 * n + 1] = t[1] + 0.4 * revR_;
        // Feedback is added after the output is formed, so it appears in the output only when the
        // tap reaches this slot again.
        t[0] += 0.4 * revR_;
        t[1] += 0.4 * revL_;
        if (++slot_ == length_) slot_ = 0;
        if (++slotL_ == length_) slotL_ = 0;
        if (++slotR_ == length_) slotR_ = 0;
    }
}

}  // namespace phonarium::dsp
