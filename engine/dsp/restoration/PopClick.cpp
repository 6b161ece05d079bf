#include "engine/dsp/restoration/PopClick.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/primitives/CpuFeatures.h"
#include "engine/dsp/primitives/ProcessingRate.h"

namespace phonarium::dsp {

static_assert(kPopClickLengths[3].lookAhead <= kPopClickMaxLookAhead, "look-ahead table out of range");

bool PopClickRemover::prepare(double rate) {
    const int i = ProcessingRateIndex(rate);
    if (i < 0) return false;
    lengths_ = kPopClickLengths[i];
    return true;
}

void PopClickRemover::beginPass(const PopClickPass& pass, const double* track, uint64_t frames) {
    pass_ = pass;
    frames_ = frames;
    rms_.start(track, 2, frames, lengths_.window);
    for (int c = 0; c < 2; ++c) {
        count_[c] = 0;
        scan_[c] = Scan{};
    }
}

namespace {

// The level ratios of a run of frames from their samples x and window sums of squares
// (two lanes a frame): rms = √(sum / window) (0 for an empty window), ratio = |x| / rms in
// single precision (0 for a silent sample); where the difference is tested, a frame whose
// |(L − R)/2| / rms (likewise) is not above `differenceRatio` keeps its ratio negated. Every
// frame stands alone, so the frames go four lanes at a time where the processor allows.
struct RatioRun {
    const double* x;
    const double* sums;
    float* ratio;
    uint64_t frames;
    uint32_t window;
    double differenceRatio;
    bool withDifference;
};

inline float RatioOf(double x, double q) { return x == 0 ? 0.0f : static_cast<float>(q); }

// Frames [from, run.frames) one at a time, two lanes at once.
void RatiosByPairs(const RatioRun& run, uint64_t from) {
    for (uint64_t n = from; n < run.frames; ++n) {
        const SamplePair x = LoadPair(run.x + 2 * n);
        const SamplePair rms = CentredRunningRmsPair::RmsOf(LoadPair(run.sums + 2 * n), run.window);
        const SamplePair q = AbsPair(x) / rms;
        float r[2] = {RatioOf(x[0], q[0]), RatioOf(x[1], q[1])};
        if (run.withDifference) {
            const double d = (x[0] - x[1]) * 0.5;
            const SamplePair qd = SplatPair(std::fabs(d)) / rms;
            for (int c = 0; c < 2; ++c)
                if (!(RatioOf(d, qd[c]) > run.differenceRatio)) r[c] = -r[c];
        }
        run.ratio[2 * n] = r[0];
        run.ratio[2 * n + 1] = r[1];
    }
}

#ifdef PHONARIUM_AVX_KERNELS
using Quad = double __attribute__((vector_size(32)));
using QuadMask = int64_t __attribute__((vector_size(32)));
using QuadFloat = float __attribute__((vector_size(16)));
using QuadFloatBits = int32_t __attribute__((vector_size(16)));

// Two frames at a time in four lanes, each lane the same operations as RatiosByPairs: the
// roots and quotients of both frames in one instruction each. Returns the frames done (an even
// number); the caller does the last one, if any. The upper halves of the registers are cleared
// before returning, so the two-lane code that follows runs at full speed.
__attribute__((target("avx"))) uint64_t RatiosByQuads(const RatioRun& run) {
    const double w = run.window;
    const Quad zero = {0, 0, 0, 0}, window = {w, w, w, w};
    const Quad half = {0.5, 0.5, 0.5, 0.5};
    const Quad limit = {run.differenceRatio, run.differenceRatio, run.differenceRatio, run.differenceRatio};
    const QuadMask magnitude = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
    uint64_t n = 0;
    for (; n + 2 <= run.frames; n += 2) {
        Quad x, s;
        __builtin_memcpy(&x, run.x + 2 * n, sizeof x);
        __builtin_memcpy(&s, run.sums + 2 * n, sizeof s);
        const QuadMask filled = s > zero;
        const QuadMask root = reinterpret_cast<QuadMask>(__builtin_ia32_sqrtpd256(s / window));
        const Quad rms = reinterpret_cast<Quad>(root & filled);
        const Quad q = reinterpret_cast<Quad>(reinterpret_cast<QuadMask>(x) & magnitude) / rms;
        // 0 for a silent sample: its lanes' bits cleared.
        QuadFloatBits r = reinterpret_cast<QuadFloatBits>(__builtin_convertvector(q, QuadFloat)) &
                          __builtin_convertvector(x != zero, QuadFloatBits);
        if (run.withDifference) {
            // |L − R| / 2 in both lanes of a frame (a − b and b − a have the same magnitude).
            const Quad swapped = __builtin_shufflevector(x, x, 1, 0, 3, 2);
            const Quad d = reinterpret_cast<Quad>(reinterpret_cast<QuadMask>(x - swapped) & magnitude) * half;
            const QuadFloat rd = __builtin_convertvector(d / rms, QuadFloat);
            const Quad rdWide = reinterpret_cast<Quad>(reinterpret_cast<QuadMask>(__builtin_convertvector(rd, Quad)) &
                                                       (d != zero));
            // Negated (the sign bit turned) where the difference test fails.
            r ^= __builtin_convertvector(!(rdWide > limit), QuadFloatBits) & INT32_MIN;
        }
        __builtin_memcpy(run.ratio + 2 * n, &r, sizeof r);
    }
    __builtin_ia32_vzeroupper();
    return n;
}
#endif

}  // namespace

// The window sums go first, frame by frame (each depends on the last); the roots, quotients and
// tests then go over a run of frames at once. The counts follow from the stored ratios.
void PopClickRemover::measure(const double* track, uint64_t begin, uint64_t end, float* ratio) {
    constexpr uint64_t kRun = 512;
    double sums[2 * kRun];
    CentredRunningRmsPair rms = rms_;
    uint64_t count[2] = {count_[0], count_[1]};
    for (uint64_t at = begin; at < end; at += kRun) {
        const uint64_t frames = std::min(kRun, end - at);
        for (uint64_t k = 0; k < frames; ++k) StorePair(sums + 2 * k, rms.nextSum());
        const RatioRun run{track + 2 * at, sums, ratio + 2 * at, frames, rms.window(),
                           pass_.differenceRatio, pass_.differenceRatio > 0};
#ifdef PHONARIUM_AVX_KERNELS
        RatiosByPairs(run, HasAvx() ? RatiosByQuads(run) : 0);
#else
        RatiosByPairs(run, 0);
#endif
        for (uint64_t k = 0; k < frames; ++k)
            for (int c = 0; c < 2; ++c) count[c] += run.ratio[2 * k + c] > pass_.startRatio;
    }
    rms_ = rms;
    count_[0] = count[0];
    count_[1] = count[1];
}

void PopClickRemover::repair(double* track, int c, uint64_t begin, uint64_t end, const float* ratio) {
    Scan& s = scan_[c];
    uint64_t n = std::max(begin, s.resume);
    while (n < end) {
        if (!s.open) {
            if (meets(c, n, ratio)) {
                s.open = true;
                s.start = s.last = n;
            }
            ++n;
            continue;
        }
        bool ahead = false;
        for (uint64_t k = 0; k < lengths_.lookAhead && !ahead; ++k)
            ahead = meets(c, std::min(n + k, frames_ - 1), ratio);
        if (ahead) {
            s.last = n;
            ++n;
        } else {
            close(track, c, ratio);
            n = s.resume;
        }
    }
    s.resume = std::max(s.resume, n);
    if (end == frames_ && s.open) close(track, c, ratio);
}

void PopClickRemover::close(double* track, int c, const float* ratio) {
    Scan& s = scan_[c];
    // A region starts after the last one ended, so no sample is scaled twice.
    const uint64_t from = std::max(s.start > lengths_.margin ? s.start - lengths_.margin : 0, s.repairedEnd);
    const uint64_t to = std::min(s.last + lengths_.margin, frames_ - 1);
    for (uint64_t i = from; i <= to; ++i) {
        const double r = std::fabs(ratio[2 * i + c]);
        if (r > 1.0) track[2 * i + c] *= pass_.target / r;
    }
    s.open = false;
    s.repairedEnd = to + 1;
    s.resume = std::max(s.resume, to + 1);
}

bool CrackleBandFilter::prepare(double rate, bool highPass) {
    const int i = ProcessingRateIndex(rate);
    if (i < 0) return false;
    const CrackleCoefficients& k = kCrackleCoefficients[i];
    const BiquadCoefficients c = highPass ? BiquadCoefficients{k.highB0, -2 * k.highB0, k.highB0, k.a1, k.a2}
                                          : BiquadCoefficients{k.lowB0, 2 * k.lowB0, k.lowB0, k.a1, k.a2};
    pair_.setCoefficients(c);
    reset();
    return true;
}

}  // namespace phonarium::dsp
