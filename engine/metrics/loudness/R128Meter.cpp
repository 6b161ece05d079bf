/*
 * Measures loudness in the manner of EBU R128: a polyphase interpolator finds the true peak,
 * K-weighted energies are summed per frame, and those sums become momentary and short-term block
 * powers, which are gated into an integrated loudness and a loudness range. MeasureR128 runs the
 * whole path: it maps the rate to a table index, feeds every frame once to a TruePeakMeter and
 * once to a BlockEnergyMeter built from a BlockPlan, then gates the momentary powers and uses the
 * resulting level to gate the short-term range. Both meters keep their filter state between
 * Process calls. The plan, however, must be fixed before the energy meter is built, because its
 * block edges decide where the prefix sums are taken.
 */
#include "engine/metrics/loudness/R128Meter.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace phonarium::loudness {

namespace {

constexpr double kRates[6] = {44100, 48000, 88200, 96000, 176400, 192000};
constexpr unsigned kTruePeakFactors[6] = {4, 4, 2, 2, 1, 1};

// K-weighting sections by rate: the high shelf first, then the high-pass (whose b2 is its b0).
constexpr KWeightingCoefficients kKWeighting[6] = {
    {{1.5308900807559522, -2.650983623276921, 1.1690345513723872, 1.6636269272681137, -0.7125679361195327},
     {0.9946078094399111, -1.9892156188798222, 0.9946078094399111, 1.9892010416922556, -0.9892301960673887}},
    {{1.5351722789171889, -2.6917030820199477, 1.1983529243618682, 1.6906327554159912, -0.7324548766751006},
     {0.9950442970178918, -1.9900885940357835, 0.9950442970178918, 1.9900762840184232, -0.9901009040531439}},
    {{1.557554823971816, -2.9056535703662636, 1.3613213053981532, 1.8309036165939423, -0.8441261755976481},
     {0.9972984432172308, -1.9945968864344616, 0.9972984432172308, 1.994593232292331, -0.9946005405765921}},
    {{1.5597528482857659, -2.9267702382983654, 1.3782514933508325, 1.8445942457962359, -0.8558283491344691},
     {0.9975175360865742, -1.9950350721731485, 0.9975175360865742, 1.9950319870290385, -0.9950381573172585}},
    {{1.5711494969143587, -3.036585175773108, 1.4688781950784957, 1.9153205011300185, -0.9187630173497648},
     {0.9986478519241876, -1.9972957038483752, 0.9986478519241876, 1.9972947890776085, -0.997296618619142}},
    {{1.5722609481880414, -3.0473249675430414, 1.477979600190352, 1.9221940824422181, -0.9251096632775698},
     {0.9987576115942577, -1.9975152231885154, 0.9987576115942577, 1.9975144509442517, -0.997515995432779}},
};

// First half (taps 0..31) of the symmetric 63-tap interpolation filters; tap 62 - i equals
// tap i and tap 63 is zero.
constexpr double kInterpolator4[32] = {
    -0.00017330457216859882, 0.00012573841208996615, 0.00073148374643602855, 0.0012550291526087828,
    0.0011401209204260929,   6.0905466671441352e-05, -0.0017031172106288443, -0.0032111423974268303,
    -0.0032783267777169683,  -0.0012268208105789997, 0.0024481992031216621,  0.0059848882361949766,
    0.0070779311156014425,   0.0041913848794942086,  -0.0022142669645379563, -0.0093466688114506053,
    -0.013098242326630294,   -0.010159886487451626,  -0.00024642027487354809, 0.012860281317671973,
    0.022361806577299369,    0.021509700248139776,   0.0074645913242146894,  -0.015963899933583398,
    -0.03838445345369227,    -0.046229014254064525,  -0.028414856208134429,  0.018100988625530411,
    0.085500871316945642,    0.15664658854470351,    0.21073340164467416,    0.23091301950222906,
};
constexpr double kInterpolator2[32] = {
    0.00021160499649481055,  -0.00014273125047137614, -0.00016794046490814924, 3.1680203009950547e-05,
    -3.7827531183042507e-05, 2.0402068645285859e-05,  0.0003827724304103684,   8.4720327958404007e-05,
    -0.00074144182151072036, -0.00036227868505044476, 0.00091691708379399621,  0.00066192687568714223,
    -0.00073784272954918175, -0.00062986443878831964, 0.00020364942578512932,  -0.00024789016791590613,
    0.00036497051812209888,  0.0025118633093557698,   -0.00021976992830928977, -0.0065341441283498884,
    -0.0018546450651790705,  0.012324760747329092,    0.0075705682697570238,   -0.019415261083803689,
    -0.019417034609449241,   0.026878887311907535,    0.042206535456821632,    -0.033503577995069707,
    -0.091938513648166534,   0.038079026247999449,    0.31335670448636599,     0.46028754757652096,
};

// Sets the number of frames per channel in one filtering pass. It also sizes window_ and output_,
// so their memory stays fixed however long the input is.
constexpr size_t kTruePeakChunk = 1024;

// Rebuilds the 64 taps from the stored half: i=40 reads half[22] and i=63 gives 0. Sixty-four taps
// split evenly into 4 or 2 phases.
double InterpolatorTap(const double* half, unsigned i) {
    if (i < 32) return half[i];
    if (i < 63) return half[62 - i];
    return 0.0;
}

// Adds v to the unevaluated sum hi + lo without losing the low-order part.
inline void TwoSumAdd(double& hi, double& lo, double v) {
    // For example, with hi=1e16 and v=1, s rounds to 1e16, bv is 0 and err is 1, so lo keeps the 1
    // that the sum lost.
    const double s = hi + v;
    const double bv = s - hi;
    const double err = (hi - (s - bv)) + (v - bv);
    hi = s;
    lo += err;
}

// out[i] += g0 x[i] + g1 x[i - 1] + g2 x[i - 2] + g3 x[i - 3] for one chunk, where x = a + 3.
void AccumulateFourTaps(double* __restrict out, const double* __restrict a, double g0, double g1, double g2,
                        double g3) {
    // a must provide kTruePeakChunk+3 readable values. The restrict pointers let the compiler
    // vectorise this loop.
    for (size_t i = 0; i < kTruePeakChunk; ++i) out[i] += g0 * a[i + 3] + g1 * a[i + 2] + g2 * a[i + 1] + g3 * a[i];
}

// Keeps two running maxima, one for even and one for odd indices, and merges them at the end. Both
// start at peak, so the result never decreases. For n=5, the loop handles pairs 0-1 and 2-3, and
// index 4 is handled after the loop.
double LargestMagnitude(const double* __restrict y, size_t n, double peak) {
    double even = peak, odd = peak;
    size_t i = 0;
    for (; i + 1 < n; i += 2) {
        const double a = std::fabs(y[i]), b = std::fabs(y[i + 1]);
        even = a > even ? a : even;
        odd = b > odd ? b : odd;
    }
    if (i < n) even = std::max(even, std::fabs(y[i]));
    return std::max(even, odd);
}

}  // namespace

// Requires an exact match, so 44100.5 gives -1 and MeasureR128 reports the rate as unsupported.
int RateIndex(double rate) {
    for (int i = 0; i < 6; ++i)
        if (rate == kRates[i]) return i;
    return -1;
}

// An index outside the table gives 1, which means a plain sample peak.
unsigned TruePeakFactor(int rateIndex) {
    return rateIndex >= 0 && rateIndex < 6 ? kTruePeakFactors[rateIndex] : 1;
}

double ChannelWeight(unsigned channel) {
    // Channel 3 has weight 0 and adds nothing to the energy, channels 4 and 5 count 1.41 times,
    // and any channel past the table counts 0.
    constexpr double kWeights[kMaxChannels] = {1.0, 1.0, 1.0, 0.0, 1.41, 1.41};
    return channel < kMaxChannels ? kWeights[channel] : 0.0;
}

const KWeightingCoefficients& KWeighting(int rateIndex) {
    // An unknown index falls back to entry 1, the 48 kHz set.
    return kKWeighting[rateIndex >= 0 && rateIndex < 6 ? rateIndex : 1];
}

// A power of 1 gives -0.691. A power of 0 gives minus infinity, which fails every greater-than
// gate below.
double LoudnessOfPower(double power) { return -0.691 + 10.0 * std::log10(power); }

double TruePeakLevel(double peak, double fullScale) {
    // The negated test catches both zero and NaN. For example, a peak of 0.5 with fullScale 1
    // gives about -6.02, and no result falls below kSilentTruePeak.
    if (!(peak > 0)) return kSilentTruePeak;
    const double level = 20.0 * std::log10(peak / fullScale);
    return level > kSilentTruePeak ? level : kSilentTruePeak;
}

// ---- True peak ------------------------------------------------------------------------

TruePeakMeter::TruePeakMeter(unsigned factor, unsigned channels)
    : factor_(factor == 4 || factor == 2 ? factor : 1), channels_(channels) {
    // A factor of 1 allocates no buffers, and Process then takes the largest absolute sample.
    if (factor_ == 1) return;
    const double* half = factor_ == 4 ? kInterpolator4 : kInterpolator2;
    // Each phase has 16 taps at 4x and 32 at 2x. Phase p uses taps factor*k+p, so at 4x phase 1
    // uses taps 1, 5, ..., 61, each multiplied by factor.
    const unsigned taps = 64 / factor_;
    coefficients_.resize(static_cast<size_t>(factor_) * taps);
    for (unsigned p = 0; p < factor_; ++p)
        for (unsigned k = 0; k < taps; ++k)
            coefficients_[p * taps + k] = factor_ * InterpolatorTap(half, factor_ * k + p);
    // Holds taps-1 earlier samples per channel. They start at zero, so the first outputs treat the
    // input before the signal as silence.
    history_.assign(static_cast<size_t>(channels_) * (taps - 1), 0.0);
    // The window holds one channel's history followed by one chunk of its samples.
    window_.assign(taps - 1 + kTruePeakChunk, 0.0);
    output_.assign(kTruePeakChunk, 0.0);
}

void TruePeakMeter::Process(const double* interleaved, size_t frames) {
    if (channels_ == 0 || frames == 0) return;
    if (factor_ == 4) return ProcessFactor<4>(interleaved, frames);
    if (factor_ == 2) return ProcessFactor<2>(interleaved, frames);
    double peak = peak_;
    const size_t count = frames * channels_;
    // This is the factor-1 path: it scans every interleaved value across all channels.
    for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(interleaved[i]));
    peak_ = peak;
}

template <unsigned U>
void TruePeakMeter::ProcessFactor(const double* interleaved, size_t frames) {
    constexpr unsigned kTaps = 64 / U;
    constexpr unsigned kHistory = kTaps - 1;
    const unsigned channels = channels_;
    double* window = window_.data();
    double* out = output_.data();
    double peak = peak_;
    // Cuts the input into chunks; frames=2500 gives chunks of 1024, 1024 and 452.
    for (size_t done = 0; done < frames; done += kTruePeakChunk) {
        const size_t n = std::min(kTruePeakChunk, frames - done);
        for (unsigned c = 0; c < channels; ++c) {
            double* hist = history_.data() + static_cast<size_t>(c) * kHistory;
            std::copy(hist, hist + kHistory, window);
            // Steps by the channel count to pick channel c out of the interleaved frames.
            const double* src = interleaved + done * channels + c;
            for (size_t i = 0; i < n; ++i) window[kHistory + i] = src[i * channels];
            // A short last chunk is padded with zeros; those outputs are not looked at.
            std::fill(window + kHistory + n, window + kHistory + kTruePeakChunk, 0.0);
            for (unsigned p = 0; p < U; ++p) {
                const double* g = coefficients_.data() + p * kTaps;
                std::fill(out, out + kTruePeakChunk, 0.0);
                // out[i] = sum over k of g[k] * x[i - k], four taps per sweep.
                for (unsigned k = 0; k < kTaps; k += 4)
                    AccumulateFourTaps(out, window + kHistory - k - 3, g[k], g[k + 1], g[k + 2], g[k + 3]);
                // Only the n real outputs are examined, so the zero padding never raises the peak.
                peak = LargestMagnitude(out, n, peak);
            }
            // Keeps the last kHistory window entries, which end at sample n-1. When n is below
            // kHistory, these include older history, so the next chunk or the next call continues
            // seamlessly.
            std::copy(window + n, window + n + kHistory, hist);
        }
    }
    peak_ = peak;
}

// ---- Block plan -----------------------------------------------------------------------

BlockPlan PlanBlocks(uint64_t frames, double rate) {
    BlockPlan plan;
    plan.frames = frames;
    // A rate that is not positive, or is NaN, returns a plan with only frames set.
    if (!(rate > 0)) return plan;
    plan.duration = static_cast<double>(frames) / rate;
    const double t = plan.duration;

    if (t >= 0.4) {
        plan.momentary = true;
        plan.momentaryLength = static_cast<uint64_t>(0.4 * rate);
        // The count is the number of whole 0.1 s steps less 3, so t=1.0 gives 7 blocks.
        const double j = std::trunc(t / 0.1) - 3;
        uint64_t count = j > 0 ? static_cast<uint64_t>(j) : 0;
        // The count comes from a rounded duration; no block may reach past the last frame.
        while (count > 0 && plan.MomentaryStart(count - 1) + plan.momentaryLength > frames) --count;
        plan.momentaryCount = count;
    }
    // This test is strict: exactly 3 s gives no short-term blocks, while momentary blocks need
    // only 0.4 s.
    if (t > 3) {
        plan.shortTerm = true;
        plan.shortTermLength = static_cast<uint64_t>(3 * rate);
        // The hop is 3/d seconds, and k = trunc(t*d/3) - d + 1 blocks fit. For t=10, d=3 gives 8,
        // 6 gives 15, 12 gives 29, 24 gives 57 and 48 gives 113, so the plan settles on d=48: a
        // 62.5 ms hop and 113 blocks.
        uint64_t d = 3;
        double k = std::trunc(t / (3.0 / d)) - d + 1;
        // Halve the hop until there are 100 blocks. A programme barely over 3 s needs a very
        // fine hop; the division stays far inside 64 bits (d * t > 100 for t - 3 >= 1 / rate).
        while (k < 100 && d < (uint64_t{1} << 40)) {
            d *= 2;
            k = std::trunc(t / (3.0 / static_cast<double>(d))) - static_cast<double>(d) + 1;
        }
        plan.shortTermDivision = d;
        uint64_t count = k > 0 ? static_cast<uint64_t>(k) : 0;
        while (count > 0 && plan.ShortTermStart(count - 1) + plan.shortTermLength > frames) --count;
        plan.shortTermCount = count;
    }
    return plan;
}

BlockPlan PlanShortTermSeries(uint64_t frames, double rate) {
    BlockPlan plan;
    plan.frames = frames;
    if (!(rate > 0)) return plan;
    plan.duration = static_cast<double>(frames) / rate;
    // A rate below 1/3 Hz makes the length 0, and then no series is planned.
    const uint64_t length = static_cast<uint64_t>(3 * rate);
    if (length == 0 || frames < length) return plan;
    plan.shortTerm = true;
    plan.shortTermLength = length;
    plan.shortTermDivision = kShortTermSeriesDivision;
    // Takes an integer estimate, then corrects it down and up to the largest count whose last
    // block ends within frames. frames equal to length estimates 1.
    uint64_t count = (frames - length) * kShortTermSeriesDivision / length + 1;
    while (count > 0 && plan.ShortTermStart(count - 1) + length > frames) --count;
    while (plan.ShortTermStart(count) + length <= frames) ++count;
    plan.shortTermCount = count;
    return plan;
}

// ---- K-weighted block energies --------------------------------------------------------

BlockEnergyMeter::BlockEnergyMeter(const KWeightingCoefficients& k, unsigned channels, const BlockPlan& plan,
                                   double fullScale)
    : k_(k), channels_(std::min(channels, kMaxChannels)), plan_(plan), scale_(1.0 / fullScale) {
    // Copies the weights per channel so that FilterRun reads a plain array.
    for (unsigned c = 0; c < kMaxChannels; ++c) weight_[c] = ChannelWeight(c);
    // Each planned block contributes its start frame and its end frame as boundaries.
    if (plan_.momentary) {
        for (uint64_t j = 0; j < plan_.momentaryCount; ++j) {
            boundaries_.push_back(plan_.MomentaryStart(j));
            boundaries_.push_back(plan_.MomentaryStart(j) + plan_.momentaryLength);
        }
    }
    if (plan_.shortTerm) {
        for (uint64_t j = 0; j < plan_.shortTermCount; ++j) {
            boundaries_.push_back(plan_.ShortTermStart(j));
            boundaries_.push_back(plan_.ShortTermStart(j) + plan_.shortTermLength);
        }
    }
    // Sorting and removing duplicates gives shared edges of overlapping blocks a single prefix
    // entry, so there is one prefix pair per boundary.
    std::sort(boundaries_.begin(), boundaries_.end());
    boundaries_.erase(std::unique(boundaries_.begin(), boundaries_.end()), boundaries_.end());
    prefixHi_.assign(boundaries_.size(), 0.0);
    prefixLo_.assign(boundaries_.size(), 0.0);
}

// When position_ reaches the next boundary, this folds run_ into the compensated total and stores
// it. prefix[j] is then the energy of all frames before boundary j.
void BlockEnergyMeter::Record() {
    while (nextBoundary_ < boundaries_.size() && boundaries_[nextBoundary_] == position_) {
        TwoSumAdd(hi_, lo_, run_);
        run_ = 0;
        prefixHi_[nextBoundary_] = hi_;
        prefixLo_[nextBoundary_] = lo_;
        ++nextBoundary_;
    }
}

template <unsigned C>
double BlockEnergyMeter::FilterRun(const double* x, size_t frames) {
    // Copies the coefficients and filter state into locals; the state is written back at the end
    // of the run.
    const BiquadCoefficients s = k_.shelf, h = k_.highPass;
    const double scale = scale_;
    Section sh[C], hp[C];
    double w[C];
    for (unsigned c = 0; c < C; ++c) {
        sh[c] = shelf_[c];
        hp[c] = highPass_[c];
        w[c] = weight_[c];
        // After the signal stops the filter rings down towards subnormal numbers, which are
        // very slow to compute with; a state this far below any sample value is zero.
        constexpr double kNegligible = 1e-100;
        if (std::fabs(sh[c].x1) + std::fabs(sh[c].x2) + std::fabs(sh[c].y1) + std::fabs(sh[c].y2) +
                std::fabs(hp[c].x1) + std::fabs(hp[c].x2) + std::fabs(hp[c].y1) + std::fabs(hp[c].y2) <
            kNegligible) {
            sh[c] = Section{};
            hp[c] = Section{};
        }
    }
    // The running sum goes on from where the last run left it, so the additions are the same
    // however the frames are cut into calls.
    double sum = run_;
    for (size_t n = 0; n < frames; ++n) {
        double frame = 0;
        for (unsigned c = 0; c < C; ++c) {
            const double in = x[n * C + c] * scale;
            // Each section is a direct-form-I biquad in which the feedback terms are added, which
            // matches the positive a1 values in the table.
            const double y = s.b0 * in + s.b1 * sh[c].x1 + s.b2 * sh[c].x2 + s.a1 * sh[c].y1 + s.a2 * sh[c].y2;
            sh[c].x2 = sh[c].x1;
            sh[c].x1 = in;
            sh[c].y2 = sh[c].y1;
            sh[c].y1 = y;
            const double z = h.b0 * y + h.b1 * hp[c].x1 + h.b2 * hp[c].x2 + h.a1 * hp[c].y1 + h.a2 * hp[c].y2;
            hp[c].x2 = hp[c].x1;
            hp[c].x1 = y;
            hp[c].y2 = hp[c].y1;
            hp[c].y1 = z;
            // Each channel adds its weighted square, so a frame contributes the weighted energy
            // summed over all channels.
            frame += w[c] * (z * z);
        }
        sum += frame;
    }
    for (unsigned c = 0; c < C; ++c) {
        shelf_[c] = sh[c];
        highPass_[c] = hp[c];
    }
    return sum;
}

void BlockEnergyMeter::Process(const double* interleaved, size_t frames) {
    if (channels_ == 0) return;
    while (frames > 0) {
        Record();
        // Past the last boundary the limit is the largest uint64_t, so the run takes all remaining
        // frames.
        const uint64_t next = nextBoundary_ < boundaries_.size() ? boundaries_[nextBoundary_]
                                                                  : std::numeric_limits<uint64_t>::max();
        // Runs end exactly at boundaries. For example, at position 0 with the next boundary at
        // 19200 and 48000 frames, the run is 19200, and Record then snapshots at 19200.
        const size_t run = static_cast<size_t>(std::min<uint64_t>(frames, next - position_));
        switch (channels_) {
            case 1: run_ = FilterRun<1>(interleaved, run); break;
            case 2: run_ = FilterRun<2>(interleaved, run); break;
            case 3: run_ = FilterRun<3>(interleaved, run); break;
            case 4: run_ = FilterRun<4>(interleaved, run); break;
            case 5: run_ = FilterRun<5>(interleaved, run); break;
            // The default covers six channels; channels_ was clamped to kMaxChannels in the
            // constructor.
            default: run_ = FilterRun<6>(interleaved, run); break;
        }
        interleaved += run * channels_;
        frames -= run;
        position_ += run;
    }
    // This final call records a boundary that falls exactly at the last frame fed.
    Record();
}

double BlockEnergyMeter::SumBetween(uint64_t start, uint64_t end) const {
    const auto find = [this](uint64_t frame) {
        return static_cast<size_t>(std::lower_bound(boundaries_.begin(), boundaries_.end(), frame) - boundaries_.begin());
    };
    // start and end are planned boundaries, so lower_bound finds them exactly, and the energy is
    // the prefix at end minus the prefix at start.
    const size_t a = find(start), b = find(end);
    // Boundaries that were never reached (fewer frames fed than planned) count as empty.
    if (a >= nextBoundary_ || b >= nextBoundary_) return 0.0;
    const double sum = (prefixHi_[b] - prefixHi_[a]) + (prefixLo_[b] - prefixLo_[a]);
    // Subtracting rounded prefix sums can leave a tiny negative value, which is clamped to zero.
    return sum > 0 ? sum : 0.0;
}

std::vector<double> BlockEnergyMeter::MomentaryPowers() const {
    std::vector<double> powers;
    if (!plan_.momentary) return powers;
    powers.reserve(plan_.momentaryCount);
    const double length = static_cast<double>(plan_.momentaryLength);
    for (uint64_t j = 0; j < plan_.momentaryCount; ++j) {
        const uint64_t start = plan_.MomentaryStart(j);
        // The power is the mean square over the block: its energy divided by its length in frames.
        // A block that was never reached gives 0.
        powers.push_back(SumBetween(start, start + plan_.momentaryLength) / length);
    }
    return powers;
}

std::vector<double> BlockEnergyMeter::ShortTermPowers() const {
    std::vector<double> powers;
    if (!plan_.shortTerm) return powers;
    powers.reserve(plan_.shortTermCount);
    const double length = static_cast<double>(plan_.shortTermLength);
    for (uint64_t k = 0; k < plan_.shortTermCount; ++k) {
        const uint64_t start = plan_.ShortTermStart(k);
        // Works the same way for short-term blocks.
        powers.push_back(SumBetween(start, start + plan_.shortTermLength) / length);
    }
    return powers;
}

// ---- Gating and range -----------------------------------------------------------------

GatedLoudness GateMomentary(std::span<const double> powers) {
    // Gates in two passes. The average power of blocks above kAbsoluteGate gives absoluteGated;
    // that level plus kRelativeGate becomes a second threshold, and the blocks passing both
    // thresholds are averaged as powers, not as loudness values. If no block passes the absolute
    // gate, gated stays false.
    GatedLoudness result;
    double sum = 0;
    size_t count = 0;
    for (double p : powers) {
        const double l = LoudnessOfPower(p);
        // maxMomentary covers every block, whether or not it passes the gates.
        if (l > result.maxMomentary) result.maxMomentary = l;
        if (l > kAbsoluteGate) {
            sum += p;
            ++count;
        }
    }
    if (count == 0) return result;
    result.gated = true;
    result.absoluteGated = LoudnessOfPower(sum / static_cast<double>(count));
    const double relative = result.absoluteGated + kRelativeGate;
    sum = 0;
    count = 0;
    for (double p : powers) {
        const double l = LoudnessOfPower(p);
        if (l > kAbsoluteGate && l > relative) {
            sum += p;
            ++count;
        }
    }
    // The loudest block is never below the energy average of the blocks, so count > 0.
    result.integrated = count > 0 ? LoudnessOfPower(sum / static_cast<double>(count)) : result.absoluteGated;
    return result;
}

LoudnessRange RangeOfShortTerm(std::span<const double> powers, double relativeGate) {
    // Gates the loudness values, sorts them loudest first and subtracts the value at position 0.9n
    // from the value at 0.05n. With 11 gated blocks (n=10), at(0.5) is the midpoint of gated[0]
    // and gated[1], and at(9.0) is gated[9].
    LoudnessRange result;
    std::vector<double> gated;
    gated.reserve(powers.size());
    for (double p : powers) {
        const double s = LoudnessOfPower(p);
        if (s > result.maxShortTerm) result.maxShortTerm = s;
        if (s > kAbsoluteGate && s > relativeGate) gated.push_back(s);
    }
    result.gatedBlocks = gated.size();
    if (gated.empty()) return result;
    std::sort(gated.begin(), gated.end(), std::greater<double>());
    const double n = static_cast<double>(gated.size() - 1);
    const auto at = [&gated](double position) {
        const size_t i = static_cast<size_t>(position);
        const double f = position - static_cast<double>(i);
        // A whole position needs no neighbour (the last gated block has none to offer).
        return f > 0 && i + 1 < gated.size() ? (1 - f) * gated[i] + f * gated[i + 1] : gated[i];
    };
    // A single gated block gives n=0, so both positions read gated[0] and the range is 0.
    result.range = at(0.05 * n) - at(0.9 * n);
    return result;
}

// ---- Whole measurement ----------------------------------------------------------------

R128Measurement MeasureR128(const double* interleaved, uint64_t frames, unsigned channels, double rate,
                            double fullScale) {
    R128Measurement m;
    const int rateIndex = RateIndex(rate);
    // An unsupported rate or channel count returns m before supported is set.
    if (rateIndex < 0 || channels == 0 || channels > kMaxChannels) return m;
    m.supported = true;
    TruePeakMeter peak(TruePeakFactor(rateIndex), channels);
    // The whole signal goes in one call, with frames narrowed to size_t.
    peak.Process(interleaved, static_cast<size_t>(frames));
    m.truePeak = TruePeakLevel(peak.Peak(), fullScale);
    m.plan = PlanBlocks(frames, rate);
    BlockEnergyMeter energy(KWeighting(rateIndex), channels, m.plan, fullScale);
    energy.Process(interleaved, static_cast<size_t>(frames));
    // The range gate is offset from absoluteGated. Short-term blocks need more than 3 s, which
    // also enables momentary blocks, so whenever the range is computed this offset has been
    // applied.
    double rangeGate = kRangeRelativeGate;
    if (m.plan.momentary) {
        m.gating = GateMomentary(energy.MomentaryPowers());
        rangeGate = m.gating.absoluteGated + kRangeRelativeGate;
    }
    if (m.plan.shortTerm) m.range = RangeOfShortTerm(energy.ShortTermPowers(), rangeGate);
    return m;
}

}  // namespace phonarium::loudness
