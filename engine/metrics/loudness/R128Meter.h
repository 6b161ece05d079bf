// Loudness measurement after EBU R128 / ITU-R BS.1770 over plain interleaved buffers:
// K-weighting, 400 ms momentary blocks with absolute and relative gating, 3 s short-term
// blocks and the loudness range, and the true peak of a fixed polyphase interpolator.
//
// The pieces are small value types that are fed frames in any number of calls (the job
// reports progress between calls) and keep only per-channel state and one value per block
// boundary, so that a whole programme is measured without a copy of its samples.
#pragma once

#include "engine/dsp/primitives/Biquad.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace phonarium::loudness {

inline constexpr unsigned kMaxChannels = 6;

// Gates and floors of the measurement.
inline constexpr double kAbsoluteGate = -70.0;       // LUFS
inline constexpr double kRelativeGate = -10.0;       // LU below the absolute-gated loudness
inline constexpr double kRangeRelativeGate = -20.0;  // LU below the absolute-gated loudness
inline constexpr double kMaximumFloor = -100.0;      // start of the maximum momentary / short-term search
// Reported when no momentary block exceeds the absolute gate (silence, or a signal that
// stays below -70 LUFS): the integrated and absolute-gated loudness read as the gate itself.
inline constexpr double kUngatedLoudness = -70.0;
// Reported as the true peak of an all-zero signal (and the floor of any quieter peak).
inline constexpr double kSilentTruePeak = -200.0;

// 0..5 for 44100, 48000, 88200, 96000, 176400, 192000 Hz; -1 for any other rate.
int RateIndex(double rate);
// Over-sampling factor of the true-peak interpolator: 4, 2 or 1 by rate index.
unsigned TruePeakFactor(int rateIndex);
// Weight of a channel in the loudness sum (L, R, C 1; LFE 0; surrounds 1.41).
double ChannelWeight(unsigned channel);

// The engine's one second-order coefficient type (plus-sign feedback):
// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] + a1 y[n-1] + a2 y[n-2]
using dsp::BiquadCoefficients;
struct KWeightingCoefficients {
    BiquadCoefficients shelf;
    BiquadCoefficients highPass;
};
const KWeightingCoefficients& KWeighting(int rateIndex);

// -0.691 + 10 log10(power); -inf for zero power.
double LoudnessOfPower(double power);

// Largest magnitude of the over-sampled signal, in the units of the input.
// Each channel is interpolated by a causal 64-tap polyphase filter (phase p of output n uses
// only inputs up to n) whose state starts at zero; factor 1 takes the samples as they are.
class TruePeakMeter {
public:
    TruePeakMeter(unsigned factor, unsigned channels);
    void Process(const double* interleaved, size_t frames);
    double Peak() const { return peak_; }

private:
    template <unsigned U>
    void ProcessFactor(const double* interleaved, size_t frames);

    unsigned factor_;
    unsigned channels_;
    std::vector<double> coefficients_;  // [phase][tap]
    std::vector<double> history_;       // [channel][taps - 1], oldest first
    std::vector<double> window_;        // history + one chunk of one channel
    std::vector<double> output_;        // one chunk of one phase
    double peak_ = 0;
};

// Where the blocks of a programme of `frames` frames at `rate` lie.
struct BlockPlan {
    uint64_t frames = 0;
    double duration = 0;  // seconds
    // 400 ms blocks at a 100 ms hop: block j starts at (j * momentaryLength) / 4.
    bool momentary = false;  // duration >= 0.4 s
    uint64_t momentaryLength = 0;
    uint64_t momentaryCount = 0;
    // 3 s blocks: block k starts at (k * shortTermLength) / shortTermDivision. The hop is
    // 1 s, halved until there are at least 100 blocks.
    bool shortTerm = false;  // duration > 3 s
    uint64_t shortTermLength = 0;
    uint64_t shortTermDivision = 0;
    uint64_t shortTermCount = 0;

    uint64_t MomentaryStart(uint64_t j) const { return j * momentaryLength / 4; }
    uint64_t ShortTermStart(uint64_t k) const { return k * shortTermLength / shortTermDivision; }
};
BlockPlan PlanBlocks(uint64_t frames, double rate);

// The short-term loudness over time, as a level meter shows it: 3 s blocks every 100 ms,
// block k starting at k * 0.1 s, as many as end within the programme (none below 3 s).
// Only the short-term part of the plan is set; a BlockEnergyMeter fed with it gives one
// power per block.
inline constexpr uint64_t kShortTermSeriesDivision = 30;  // 3 s / 100 ms
BlockPlan PlanShortTermSeries(uint64_t frames, double rate);

// K-weights every channel, squares, weights by channel and sums over the blocks of a plan.
// Frames are fed in order in any number of calls; the block powers are ready once all the
// plan's frames have been fed.
class BlockEnergyMeter {
public:
    // Samples are divided by fullScale before filtering.
    BlockEnergyMeter(const KWeightingCoefficients& k, unsigned channels, const BlockPlan& plan, double fullScale);
    void Process(const double* interleaved, size_t frames);
    // Channel-weighted mean square of the K-weighted signal per block.
    std::vector<double> MomentaryPowers() const;
    std::vector<double> ShortTermPowers() const;

private:
    struct Section {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    // Filters a run of frames within one block and gives the running sum with their energies added.
    template <unsigned C>
    double FilterRun(const double* interleaved, size_t frames);
    void Record();
    double SumBetween(uint64_t start, uint64_t end) const;

    KWeightingCoefficients k_;
    unsigned channels_;
    BlockPlan plan_;
    double scale_;
    double weight_[kMaxChannels];
    Section shelf_[kMaxChannels];
    Section highPass_[kMaxChannels];
    // Block boundaries (sorted, unique) and the running weighted energy up to each one,
    // kept as an unevaluated sum hi + lo so that differences of large totals stay exact.
    std::vector<uint64_t> boundaries_;
    std::vector<double> prefixHi_, prefixLo_;
    size_t nextBoundary_ = 0;
    uint64_t position_ = 0;
    double hi_ = 0, lo_ = 0, run_ = 0;
};

// Both meters of one programme, fed together: what one pass over the samples gathers for a
// measurement made later.
struct ProgrammeMeters {
    ProgrammeMeters(int rateIndex, unsigned channels, const BlockPlan& plan, double fullScale)
        : peak(TruePeakFactor(rateIndex), channels), energy(KWeighting(rateIndex), channels, plan, fullScale) {}
    void Process(const double* interleaved, size_t frames) {
        peak.Process(interleaved, frames);
        energy.Process(interleaved, frames);
    }
    TruePeakMeter peak;
    BlockEnergyMeter energy;
};

// Integrated loudness from the momentary block powers.
struct GatedLoudness {
    bool gated = false;              // some block exceeded the absolute gate
    double absoluteGated = kUngatedLoudness;  // loudness of the blocks above -70 LUFS
    double integrated = kUngatedLoudness;     // ... and above absoluteGated - 10 LU
    double maxMomentary = kMaximumFloor;
};
GatedLoudness GateMomentary(std::span<const double> powers);

// Loudness range from the short-term block powers: the spread between the 95th and the 10th
// percentile of the blocks above -70 LUFS and above `relativeGate` (linear interpolation
// between neighbouring sorted blocks). No block above the gates gives a range of 0.
struct LoudnessRange {
    double range = 0;
    double maxShortTerm = kMaximumFloor;
    size_t gatedBlocks = 0;
};
LoudnessRange RangeOfShortTerm(std::span<const double> powers, double relativeGate);

// 20 log10(peak / fullScale), floored at kSilentTruePeak.
double TruePeakLevel(double peak, double fullScale);

// The whole measurement of one interleaved buffer, for callers that need no progress.
struct R128Measurement {
    bool supported = false;  // rate and channel count are measurable
    BlockPlan plan;
    double truePeak = kSilentTruePeak;  // dBTP
    GatedLoudness gating;               // valid when plan.momentary
    LoudnessRange range;                // valid when plan.shortTerm
};
R128Measurement MeasureR128(const double* interleaved, uint64_t frames, unsigned channels, double rate,
                            double fullScale);

}  // namespace phonarium::loudness
