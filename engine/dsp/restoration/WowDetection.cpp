#include "engine/dsp/restoration/WowDetection.h"

#include <algorithm>

#include "engine/dsp/primitives/BufferOperations.h"
#include "engine/dsp/primitives/ProcessingRate.h"
#include "engine/dsp/primitives/SymmetricTaps.h"

namespace phonarium::dsp {

namespace {

using Fir = std::array<double, kWowDecimationTaps>;

// −3 dB at 0.00833 of its input rate (367 Hz at 44.1 kHz).
constexpr double kFirstHalf[32] = {
    0.006699365516731748, 0.007347107607759471, 0.008006363031916024, 0.008675168608114216,
    0.009351458797139346, 0.010033073381170298, 0.010717765966651159, 0.01140321329183338,
    0.012087025314391783, 0.012766756048431294, 0.013439915113952964, 0.014103979955499413,
    0.014756408680355994, 0.015394653460455553, 0.01601617443626003,  0.016618454055706326,
    0.017199011777372365, 0.017755419065279665, 0.01828531460483972,  0.01878641967824088,
    0.01925655365847393,  0.01969364962462191,  0.020095770188415327, 0.020461123799864585,
    0.020788082176540615, 0.02107520035238839,  0.02132124294536209,  0.021525226107056424,
    0.021686503928930984, 0.02180500932944109,  0.021882274776744166, 0.021932629440117923};
// −3 dB at 0.00909 of its input rate.
constexpr double kSecondHalf[32] = {
    0.003544687396639519, 0.004294036996623897, 0.005075318578574627,  0.005886013301876119,
    0.006723320987313506, 0.0075841689201054975, 0.008465223159091602, 0.009362902378893893,
    0.010273394253024124, 0.01119267436591963,  0.012116527620658095,  0.013040572086523953,
    0.013960285206548946, 0.014871032259465448, 0.015768096943080546,  0.016646713916770896,
    0.01750210310963586,  0.018329505567927472, 0.019124220581103198,  0.019881643790954917,
    0.0205973059542171,   0.021266911998447314, 0.02188637998886283,   0.022451879620391958,
    0.022959869887179372, 0.023407135717077778, 0.023790823746636193,  0.024108478550946503,
    0.024358084454341615, 0.024538134161683673, 0.024647847878079394,  0.024689413242809127};

constexpr Fir kFirstFir = SymmetricTaps(kFirstHalf);
constexpr Fir kSecondFir = SymmetricTaps(kSecondHalf);

constexpr BiquadCoefficients kLp3{2.67111726e-06, 5.34223452e-06, 2.67111726e-06, 1.99537130941332,
                                  -0.995381993882358};
constexpr BiquadCoefficients kLp4{1.5335995576e-05, 3.0671991152e-05, 1.5335995576e-05, 1.98889124687981,
                                  -0.98895259086211};
constexpr BiquadCoefficients kLp6{0.001832574276561, 0.003665148553122, 0.001832574276561, 1.88857143080641,
                                  -0.895901727912657};

// 33⅓ and 45 rpm: corners at 0.125 (HP1), 0.00052 (LP3) of the rate; 0.00125 (LP4) and
// 0.00008 (HP5) of the decimated rate; 0.0156 (LP6) of the twice-decimated rate.
constexpr WowDetectionFilters kSlowSpeeds{
    {0.569006947223909, -1.13801389444782, 0.569006947223909, 0.94276157849862, -0.333266210397016},
    {0.40054381631, -0.40054381631, 0, 0.19891236738, 0},
    kLp3,
    kLp4,
    {0.99964365346804, -1.99928730693608, 0.99964365346804, 1.99928717999156, -0.9992874338806},
    kLp6,
    100.0,
    true};
// 78 rpm: HP1 at 0.0521, HP2 at 0.2083 of the rate, HP5 at 0.0002 of the decimated rate, one
// decimation only.
constexpr WowDetectionFilters k78{
    {0.793159098357017, -1.58631819671403, 0.793159098357017, 1.54307796944352, -0.629558423984544},
    {0.565826248794, -0.565826248794, 0, 0.131652497587, 0},
    kLp3,
    kLp4,
    {0.99911168411239, -1.99822336822478, 0.99911168411239, 1.99822257935761, -0.998224157091953},
    kLp6,
    20.0,
    false};

// Zeros after the decimated signal over which the slow passes ring out before the backward
// passes start: HP5's double pole near 1 − 2π·0.00008 decays below 1e-16 within 2^17 samples.
constexpr uint64_t kFirstTail = uint64_t{1} << 17;
constexpr uint64_t kSecondTail = 2048;

// Storage of the decimated work: the signal at 1/48 (with its tail and the room the stretch
// from 1/1536 writes) followed by the signal at 1/1536.
struct SlowLayout {
    uint64_t firstData;    // ⌊frames / 48⌋ decimated frames
    uint64_t firstLength;  // with the tail, at most frames
    uint64_t firstStorage;
    uint64_t secondData;   // decimated frames worth computing
    uint64_t secondLength;
    uint64_t secondStorage;
};

SlowLayout Layout(uint64_t frames) {
    SlowLayout s{};
    s.firstData = frames / kWowFirstDecimation;
    s.firstLength = std::min(frames, s.firstData + kFirstTail);
    s.firstStorage = s.firstLength + 2 * kWowSecondDecimation;
    s.secondData = std::min(frames / kWowSecondDecimation, (s.firstLength + kWowSecondDecimation - 1) / kWowSecondDecimation + 2);
    s.secondLength = std::min(frames, s.secondData + kSecondTail);
    s.secondStorage = s.secondLength + 4;
    return s;
}

// A zero-phase pair of passes done twice: forwards, forwards, backwards, backwards.
void ZeroPhaseTwice(const BiquadCoefficients& c, double* x, uint64_t n) {
    BiquadCascade<2> cascade;
    cascade.section(0).setCoefficients(c);
    cascade.section(1).setCoefficients(c);
    cascade.process(x, 1, x, 1, n);
    cascade.reset();
    cascade.processReverse(x, 1, x, 1, n);
}

// y = Σ h[k]·x[at − k] over k ≤ min(62, at), in increasing k, from a signal of `length` samples
// with stride `stride` (samples at or beyond `length` are zero).
double FirAt(const Fir& h, const double* x, uint64_t stride, uint64_t length, uint64_t at) {
    double y = 0;
    const uint64_t reach = std::min<uint64_t>(kWowDecimationTaps - 1, at);
    for (uint64_t k = 0; k <= reach; ++k) {
        const uint64_t i = at - k;
        if (i < length) y += h[k] * x[i * stride];
    }
    return y;
}

}  // namespace

const WowDetectionFilters* FindWowDetectionFilters(int rotationalSpeed) {
    switch (rotationalSpeed) {
        case 1:
        case 2: return &kSlowSpeeds;
        case 3: return &k78;
        default: return nullptr;
    }
}

const std::array<double, kWowDecimationTaps>& WowFirstDecimationFilter() { return kFirstFir; }
const std::array<double, kWowDecimationTaps>& WowSecondDecimationFilter() { return kSecondFir; }

bool WowDetector::prepare(double rate, int rotationalSpeed) {
    filters_ = ProcessingRateIndex(rate) < 0 ? nullptr : FindWowDetectionFilters(rotationalSpeed);
    return filters_ != nullptr;
}

void WowDetector::beginPass(int pass) {
    const BiquadCoefficients& c = pass < 2 ? filters_->hp1 : pass < 4 ? filters_->hp2 : filters_->lp3;
    for (int i = 0; i < 2; ++i) {
        left_[i] = Biquad(c);
        right_[i] = Biquad(c);
    }
}

void WowDetector::runPass(int pass, const double* source, double* work, uint64_t begin, uint64_t end) {
    // Sections copied into locals so that their state stays in registers over the loop.
    Biquad l0 = left_[0], l1 = left_[1], r0 = right_[0], r1 = right_[1];
    switch (pass) {
        case 0:  // HP1 forwards twice: source → work
            for (uint64_t f = begin; f < end; ++f) {
                work[2 * f] = l1.processSample(l0.processSample(source[2 * f]));
                work[2 * f + 1] = r1.processSample(r0.processSample(source[2 * f + 1]));
            }
            break;
        case 1:  // HP1 backwards twice
            for (uint64_t f = end; f-- > begin;) {
                work[2 * f] = l1.processSample(l0.processSample(work[2 * f]));
                work[2 * f + 1] = r1.processSample(r0.processSample(work[2 * f + 1]));
            }
            break;
        case 2:  // HP2 forwards
            for (uint64_t f = begin; f < end; ++f) {
                work[2 * f] = l0.processSample(work[2 * f]);
                work[2 * f + 1] = r0.processSample(work[2 * f + 1]);
            }
            break;
        case 3:  // HP2 backwards, × 4, full-wave rectified
            for (uint64_t f = end; f-- > begin;) {
                double l = l0.processSample(work[2 * f]) * 4.0;
                double r = r0.processSample(work[2 * f + 1]) * 4.0;
                if (l < 0.0) l = -l;
                if (r < 0.0) r = -r;
                work[2 * f] = l;
                work[2 * f + 1] = r;
            }
            break;
        case 4:  // LP3 forwards (envelope)
            for (uint64_t f = begin; f < end; ++f) {
                work[2 * f] = l0.processSample(work[2 * f]);
                work[2 * f + 1] = r0.processSample(work[2 * f + 1]);
            }
            break;
        case 5: {  // LP3 backwards, scaled, folded to left minus right, × 4 (channel 0)
            const double g = filters_->envelopeGain;
            for (uint64_t f = end; f-- > begin;) {
                const double l = l0.processSample(work[2 * f]) * g;
                const double r = r0.processSample(work[2 * f + 1]) * g;
                work[2 * f] = (l - r) * 4.0;
            }
            break;
        }
        default: break;
    }
    left_[0] = l0;
    left_[1] = l1;
    right_[0] = r0;
    right_[1] = r1;
}

uint64_t WowDetector::ScratchLength(uint64_t frames) {
    const SlowLayout s = Layout(frames);
    return s.firstStorage + s.secondStorage;
}

void WowDetector::finish(const double* work, uint64_t frames, double* scratch) {
    const SlowLayout s = Layout(frames);
    double* first = scratch;
    double* second = scratch + s.firstStorage;
    std::fill(scratch, scratch + s.firstStorage + s.secondStorage, 0.0);
    if (frames == 0) return;

    // FIR1 only where the decimation by 48 keeps a frame.
    for (uint64_t j = 0; j < s.firstData; ++j)
        first[j] = FirAt(kFirstFir, work, 2, frames, j * kWowFirstDecimation);
    ZeroPhaseTwice(filters_->lp4, first, s.firstLength);
    ZeroPhaseTwice(filters_->hp5, first, s.firstLength);
    if (!filters_->secondDecimation) return;

    for (uint64_t m = 0; m < s.secondData; ++m)
        second[m] = FirAt(kSecondFir, first, 1, s.firstLength, m * kWowSecondDecimation);
    ZeroPhaseTwice(filters_->lp6, second, s.secondLength);
    // Back to 1/48 of the rate over whole segments, enough to cover frames 0 … ⌊frames / 48⌋.
    const uint64_t stretched =
        std::min(frames, kWowSecondDecimation * (s.firstData / kWowSecondDecimation + 2));
    StretchTrack(second, first, stretched, 1, kWowSecondDecimation);
}

}  // namespace phonarium::dsp
