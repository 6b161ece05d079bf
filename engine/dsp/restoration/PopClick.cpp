#include "engine/dsp/restoration/PopClick.h"

#include <algorithm>
#include <cmath>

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
    for (int c = 0; c < 2; ++c) {
        rms_[c].start(track + c, 2, frames, lengths_.window);
        count_[c] = 0;
        scan_[c] = Scan{};
    }
}

namespace {
// |x| / rms, with a silent sample at 0 whatever the window holds.
inline float Ratio(double x, double rms) { return x == 0 ? 0.0f : static_cast<float>(std::fabs(x) / rms); }
}  // namespace

void PopClickRemover::measure(const double* track, uint64_t begin, uint64_t end, float* ratio) {
    const bool withDifference = pass_.differenceRatio > 0;
    for (uint64_t n = begin; n < end; ++n) {
        const double* x = track + 2 * n;
        const double d = (x[0] - x[1]) * 0.5;
        for (int c = 0; c < 2; ++c) {
            const double rms = rms_[c].next();
            const float r = Ratio(x[c], rms);
            ratio[2 * n + c] = withDifference && !(Ratio(d, rms) > pass_.differenceRatio) ? -r : r;
            if (meets(c, n, ratio)) ++count_[c];
        }
    }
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
    left_.setCoefficients(c);
    right_.setCoefficients(c);
    reset();
    return true;
}

}  // namespace phonarium::dsp
