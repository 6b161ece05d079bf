// Wow detection locking: the zero crossings of the detection's control signal are collected,
// spurious ones removed, their spacing locked to the record's rotation by sliding linear
// regression, and a clean control wave with one sine arc per half-revolution is synthesised.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/dsp/restoration/WowDetection.h"

namespace phonarium::dsp {

struct WowCrossing {
    uint64_t frame;   // first frame on the new side of zero
    double sample;    // the control signal there
    bool positive;    // the signal is non-negative from this frame on
};

// Walks the full-rate control signal, the linear stretch by 48 of the decimated signal that
// WowDetector::finish leaves (frame 48·j + r = c[j] + r·(c[j+1] − c[j]) / 48, as StretchTrack
// forms it), and records its zero crossings. Segments (48 frames each, the last one possibly
// short) are taken in ascending ranges; any split finds the same crossings.
class WowCrossingFinder {
public:
    WowCrossingFinder(const double* decimated, uint64_t frames) : decimated_(decimated), frames_(frames) {}
    uint64_t segments() const { return (frames_ + kWowFirstDecimation - 1) / kWowFirstDecimation; }
    void process(uint64_t segmentBegin, uint64_t segmentEnd, std::vector<WowCrossing>& crossings);

private:
    static constexpr uint64_t kPiece = 256;  // segments stretched at a time
    const double* decimated_;
    uint64_t frames_;
    bool started_ = false;
    bool nonNegative_ = true;
    std::array<double, (kPiece + 1) * kWowFirstDecimation> stretched_{};
};

// Expected spacing of the crossings, two per revolution: rate × 60 / c with c = 66.67 (33⅓),
// 90 (45) or 156 (78 rpm); 0 for another rotational speed.
double ExpectedWowSpacing(double rate, int rotationalSpeed);

// The result of locking. Fewer than two crossings leave nothing to lock (kTooFewCrossings),
// like a window whose slope is out of range: no wave, no correction.
struct WowLock {
    enum class Outcome { kLocked, kTooFewCrossings, kSpacingOutOfRange };
    struct Rogue {
        uint64_t index;           // in the list of crossings as found
        double relativeSpacing;   // its spacing over the mean spacing, minus 1
    };
    struct Placement {
        uint64_t index;   // of the crossing after the rogue ones are removed
        double position;
        bool blended;     // a second window's line blended into the first one's (weight above 0)
    };
    Outcome outcome = Outcome::kTooFewCrossings;
    std::vector<Rogue> rogueCandidates;   // every candidate, removed or not
    std::vector<uint64_t> removed;        // indices of the crossings taken out
    std::vector<Placement> placements;    // in the order they were made (kept when a later window fails)
    std::vector<double> locked;           // locked positions (frames, fractional); empty unless locked
    std::vector<bool> positive;           // the side each kept crossing goes to
    double slope = 0;                     // frames per crossing of the window that decided
};

// Locks the crossings of a track of `frames` frames to the expected spacing.
//
// Regression windows: windows start at crossings u = 0, 10, 20, … and span the 21 crossings
// u … u+20 as far as they exist. The line of a window is the least-squares line of exactly
// the crossings it places, so means and slope are taken over the same 21 crossings: the
// locked positions of a window are then the best fit to its own crossings and their residuals
// sum to zero, where a mean over only the first 20 would tilt the line towards the window's
// start. A window whose slope lies outside 0.9 … 1/0.9 of the expected spacing fails the lock.
// A trailing window of fewer than 11 crossings is not fitted: all its crossings were placed by
// the window before, and a line through the last few crossings of a track, where the
// zero-phase filters run out, gives no trustworthy slope; it would only fail the lock or tilt
// positions already locked.
// Windows overlap by 11 crossings; over the overlap the new line is blended into the old one
// with weights 0, 0.1, … 1.0.
WowLock LockWowCrossings(std::span<const WowCrossing> crossings, double expectedSpacing, uint64_t frames);

// The control wave of a lock at frames 0, step, 2·step, … (count values into `out`): one arc
// sin(π·(f − L[k]) / (L[k+1] − L[k])) between locked positions L[k] and L[k+1] (whole frames),
// negated after a crossing to the non-negative side; the first arc reaches back to frame 0, the
// last on to the end of the track when there are more than two positions. Frames no arc covers
// are 0; an arc whose two ends were clamped onto the same frame is left out.
void SynthesiseWowControl(const WowLock& lock, uint64_t frames, uint64_t step, double* out, uint64_t count);

}  // namespace phonarium::dsp
