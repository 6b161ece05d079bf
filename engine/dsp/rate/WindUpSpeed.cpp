/*
 * Plays a stereo stream faster by D / 3 for a wrong capture speed: it looks up the conversion's
 * decimation, picks one of four tabulated 31-tap interpolation filters by processing-rate pair and
 * conversion, and resamples in a stream. prepare must run before process; it stores D and the
 * tripled taps and calls reset. process walks output frames in order, copies each input frame it
 * needs into a 16-frame ring, then sums only the filter terms that land on real input frames. The
 * ring and nextInput_ carry state from one process call to the next.
 */
#include "engine/dsp/rate/WindUpSpeed.h"

#include "engine/dsp/primitives/ProcessingRate.h"
#include "engine/dsp/primitives/SymmetricTaps.h"

namespace phonarium::rate {

namespace {

using Taps = std::array<double, kWindUpTaps>;
using dsp::SymmetricTaps;

// 44100 and 48000 Hz, the three faster conversions (−3 dB at 0.0574 of the interpolated rate).
constexpr double kHalfA[16] = {
    -0.008953345114526199, -0.017731788241382163, -0.02495831119627491, -0.029275113646764415,
    -0.0295140050031274,   -0.024854507823303847, -0.014949306208513952, -7.408e-17,
    0.019228265807839543,  0.04145750440594752,   0.06500918645069688,  0.08796673419497249,
    0.1083704089197731,    0.12442248822183287,   0.13467900152375276,  0.13820557541815492};
// 44100 and 48000 Hz, 25 to 33.3 RPM (0.1117).
constexpr double kHalfB[16] = {
    -0.012812695225711023, -0.012134138923570336, -0.004068885192626169, 0.008826250005775516,
    0.0203677825616332,    0.02318501632655073,   0.012603577375957442,  -0.009740500987703467,
    -0.034610193593417216, -0.04755928896534657,  -0.034732110935633075, 0.010118120714993866,
    0.08076845776360451,   0.15878311971484085,   0.2196701145619877,    0.2426707495973281};
// 88200 and 96000 Hz, the three faster conversions (0.0196).
constexpr double kHalfC[16] = {
    0.0035054094338314067, 0.007369950240138274, 0.011526466148518714, 0.015897943635324308,
    0.02039936005136447,   0.02493979459655853,   0.029424742942570175, 0.03375856942394515,
    0.03784702585761923,   0.04159976337977701,   0.04493276330723471,  0.0477706149629176,
    0.05004857260139214,   0.05171432990661689,   0.05272945881583481,  0.05307046939271317};
// 88200 and 96000 Hz, 25 to 33.3 RPM (0.0498).
constexpr double kHalfD[16] = {
    -0.016687982247368675, -0.02031879187455205, -0.02199134501197089, -0.021084298081081452,
    -0.017133967283288528, -0.009900642270414513, 0.000581440660319751, 0.013977760352448252,
    0.029656152159360304,  0.04672093380895522,   0.06407753331860062,  0.08052287059011583,
    0.09485317051621066,   0.10597802945959568,   0.11302793036562471,  0.11544241107489024};

// [rate pair][0: 78/68/89 RPM, 1: 25 to 33.3 RPM]
constexpr Taps kFilters[2][2] = {{SymmetricTaps(kHalfA), SymmetricTaps(kHalfB)}, {SymmetricTaps(kHalfC), SymmetricTaps(kHalfD)}};

}  // namespace

// Linear search over the four table entries; the returned pointer is into the constexpr table, so
// it stays valid for the whole program.
const WindUpConversion* FindWindUpConversion(int captureSpeed) {
    for (const WindUpConversion& c : kWindUpConversions)
        if (c.captureSpeed == captureSpeed) return &c;
    return nullptr;
}

const std::array<double, kWindUpTaps>* WindUpFilter(double rate, int captureSpeed) {
    const int pair = dsp::ProcessingRatePairIndex(rate);
    // The filter table is indexed only after both checks, so an unknown rate or a normal speed
    // never reaches kFilters.
    if (pair < 0 || FindWindUpConversion(captureSpeed) == nullptr) return nullptr;
    // Capture speed 6 (25 to 33.3 RPM) takes the pair's second filter; speeds 3 to 5 share the
    // first.
    return &kFilters[pair][captureSpeed == 6 ? 1 : 0];
}

bool WindUpResampler::prepare(double rate, int captureSpeed) {
    const WindUpConversion* conversion = FindWindUpConversion(captureSpeed);
    const Taps* h = WindUpFilter(rate, captureSpeed);
    if (conversion == nullptr || h == nullptr) return false;
    decimation_ = conversion->decimation;
    // Tripling restores the passband gain of 1 lost by inserting two zeros after every frame.
    for (int j = 0; j < kWindUpTaps; ++j) taps3_[j] = 3 * (*h)[j];
    reset();
    return true;
}

void WindUpResampler::reset() {
    // Restarting at input frame 0 means the next process call must begin at output frame 0.
    nextInput_ = 0;
    for (double& x : ring_) x = 0;
}

void WindUpResampler::process(const double* in, uint64_t inFrames, double* out, uint64_t begin, uint64_t end) {
    const uint64_t d = decimation_;
    for (uint64_t i = begin; i < end; ++i) {
        const uint64_t m = i * d;  // position at the interpolated rate
        // The newest input frame this output's window touches, e.g. D = 7, i = 2: m = 14, newest =
        // 4.
        const uint64_t newest = m / 3;
        // Every input frame up to the newest one this output reaches goes into the ring before
        // any output at or above its index is written.
        for (; nextInput_ <= newest && nextInput_ < inFrames; ++nextInput_) {
            // The mask is modulo 16 because kRing is a power of two; a window spans at most 11
            // frames, so no slot still needed is overwritten.
            double* slot = ring_ + 2 * (nextInput_ & (kRing - 1));
            slot[0] = in[2 * nextInput_];
            slot[1] = in[2 * nextInput_ + 1];
        }
        double left = 0, right = 0;
        // Caps j at 30 and at m, so m − j never goes below 0 at the stream's start.
        const uint64_t reach = m < kWindUpTaps - 1 ? m : kWindUpTaps - 1;
        // Starting at m % 3 keeps m − j a multiple of 3, the only positions holding input frames;
        // for m = 14, j = 2, 5, …, 14 reads frames 4 down to 0.
        for (uint64_t j = m % 3; j <= reach; j += 3) {
            const double* x = ring_ + 2 * (((m - j) / 3) & (kRing - 1));
            left += taps3_[j] * x[0];
            right += taps3_[j] * x[1];
        }
        // Safe when out is in: newest = ⌊i·D/3⌋ ≥ i for D > 3, so input frame i is already in the
        // ring.
        out[2 * i] = left;
        out[2 * i + 1] = right;
    }
}

}  // namespace phonarium::rate
