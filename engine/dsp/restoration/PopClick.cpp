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
    rms_.start(track, frames, lengths_.window);
    for (int c = 0; c < 2; ++c) {
        count_[c] = 0;
        scan_[c] = Scan{};
    }
}

namespace {
// |x| / rms for each lane, with a silent sample at 0 whatever the window holds.
inline void Ratios(SamplePair x, SamplePair rms, float out[2]) {
    const SamplePair q = AbsPair(x) / rms;
    for (int c = 0; c < 2; ++c) out[c] = x[c] == 0 ? 0.0f : static_cast<float>(q[c]);
}
}  // namespace

// Both channels at once; the running RMS and the counts are worked on as locals, so they stay
// in registers whatever the ratio array may alias.
void PopClickRemover::measure(const double* track, uint64_t begin, uint64_t end, float* ratio) {
    const bool withDifference = pass_.differenceRatio > 0;
    CentredRunningRmsPair rms = rms_;
    uint64_t count[2] = {count_[0], count_[1]};
    for (uint64_t n = begin; n < end; ++n) {
        const SamplePair x = LoadPair(track + 2 * n);
        const SamplePair level = rms.next();
        float r[2], rd[2];
        Ratios(x, level, r);
        if (withDifference) {
            const double d = (x[0] - x[1]) * 0.5;
            Ratios(SplatPair(d), level, rd);
            for (int c = 0; c < 2; ++c)
                if (!(rd[c] > pass_.differenceRatio)) r[c] = -r[c];
        }
        for (int c = 0; c < 2; ++c) {
            ratio[2 * n + c] = r[c];
            if (r[c] > pass_.startRatio) ++count[c];
        }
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
