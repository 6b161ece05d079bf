#include "engine/dsp/restoration/WowLock.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/dsp/primitives/BufferOperations.h"

namespace phonarium::dsp {

void WowCrossingFinder::process(uint64_t segmentBegin, uint64_t segmentEnd, std::vector<WowCrossing>& crossings) {
    constexpr uint64_t F = kWowFirstDecimation;
    for (uint64_t j = segmentBegin; j < segmentEnd;) {
        const uint64_t pieceEnd = std::min(segmentEnd, j + kPiece);
        const uint64_t first = j * F;
        const uint64_t last = std::min(frames_, pieceEnd * F);  // frames [first, last) wanted
        // The stretch of a piece matches the stretch of the whole track when the piece's
        // segments are complete in both or it reaches the track's end, and the piece is more
        // than one segment long (a single complete segment would be held flat); one frame more
        // than wanted, or one segment before, gives exactly that.
        uint64_t from = j;
        uint64_t length = std::min(frames_ - first, last - first + 1);
        if (length <= F && j > 0 && (j + 1) * F <= frames_) {
            from = j - 1;
            length = 2 * F;
        }
        StretchTrack(decimated_ + from, stretched_.data(), length, 1, F);
        const double* x = stretched_.data() + (first - from * F);
        for (uint64_t n = first; n < last; ++n) {
            const double v = x[n - first];
            if (!started_) {
                started_ = true;
                nonNegative_ = v >= 0;
            }
            if (nonNegative_ ? v < 0 : v >= 0) {
                nonNegative_ = v >= 0;
                crossings.push_back({n, v, nonNegative_});
            }
        }
        j = pieceEnd;
    }
}

double ExpectedWowSpacing(double rate, int rotationalSpeed) {
    switch (rotationalSpeed) {
        case 1: return rate * 60 / 66.66666666666667;
        case 2: return rate * 60 / 90.0;
        case 3: return rate * 60 / 156.0;
        default: return 0;
    }
}

namespace {

// Spacing around each crossing relative to the mean spacing: G[i] = P[i+1] − P[i−1], doubled
// one-sided differences at the ends; R[i] = G[i] / mean(G) − 1.
std::vector<double> RelativeSpacing(std::span<const WowCrossing> c) {
    const size_t n = c.size();
    std::vector<double> g(n);
    for (size_t i = 0; i < n; ++i) {
        if (i == 0) g[i] = 2.0 * (static_cast<double>(c[1].frame) - static_cast<double>(c[0].frame));
        else if (i == n - 1) g[i] = 2.0 * (static_cast<double>(c[i].frame) - static_cast<double>(c[i - 1].frame));
        else g[i] = static_cast<double>(c[i + 1].frame) - static_cast<double>(c[i - 1].frame);
    }
    double sum = 0;
    for (double x : g) sum += x;
    const double mean = sum / static_cast<double>(n);
    for (double& x : g) x = x / mean - 1.0;
    return g;
}

}  // namespace

WowLock LockWowCrossings(std::span<const WowCrossing> crossings, double expectedSpacing, uint64_t frames) {
    WowLock lock;
    if (crossings.size() < 2 || frames == 0) return lock;

    // Rogue crossings: a much shorter spacing between two shorter ones.
    const std::vector<double> r = RelativeSpacing(crossings);
    const size_t last = crossings.size() - 1;
    std::vector<bool> flag(crossings.size(), false);
    for (size_t i = 0; i <= last; ++i) {
        bool candidate;
        if (i == 0) candidate = r[0] < -0.4 && r[1] < -0.15;
        else if (i == last) candidate = r[last - 1] < -0.15 && r[last] < -0.4;
        else candidate = r[i - 1] < -0.15 && r[i] < -0.4 && r[i + 1] < -0.15;
        if (candidate) {
            flag[i] = true;
            lock.rogueCandidates.push_back({i, r[i]});
        }
    }
    // Only pairs go: a noise burst crosses zero twice. A lone candidate in the middle stays;
    // candidates at the ends go (a run from the start as a whole).
    for (size_t i = 0; i <= last;) {
        if (!flag[i]) {
            ++i;
        } else if (i == 0) {
            while (i <= last && flag[i]) ++i;
        } else if (i == last) {
            ++i;
        } else if (flag[i + 1]) {
            i += 2;
        } else {
            flag[i] = false;
            ++i;
        }
    }
    std::vector<double> p;
    for (size_t i = 0; i <= last; ++i) {
        if (flag[i]) {
            lock.removed.push_back(i);
        } else {
            p.push_back(static_cast<double>(crossings[i].frame));
            lock.positive.push_back(crossings[i].positive);
        }
    }
    const size_t count = p.size();
    if (count < 2) {
        lock.positive.clear();
        return lock;
    }

    const double maxPosition = static_cast<double>(frames - 1);
    for (size_t u = 0; u < count; u += 10) {
        const size_t end = std::min(count, u + 21);  // crossings [u, end)
        // A trailing window of fewer than 11 crossings holds only crossings the window before
        // has placed; it is not fitted (see the header).
        if (u > 0 && end - u < 11) continue;
        double meanIndex = 0, meanPosition = 0;
        for (size_t i = u; i < end; ++i) {
            meanIndex += static_cast<double>(i);
            meanPosition += p[i];
        }
        meanIndex /= static_cast<double>(end - u);
        meanPosition /= static_cast<double>(end - u);
        double sxy = 0, sxx = 0;
        for (size_t i = u; i < end; ++i) {
            const double di = static_cast<double>(i) - meanIndex;
            sxy += di * (p[i] - meanPosition);
            sxx += di * di;
        }
        const double slope = sxy / sxx;
        lock.slope = slope;
        if (!(slope > 0.9 * expectedSpacing && slope < expectedSpacing / 0.9)) {
            lock.outcome = WowLock::Outcome::kSpacingOutOfRange;
            lock.locked.clear();
            lock.positive.clear();
            return lock;
        }
        const double intercept = meanPosition - meanIndex * slope;
        for (size_t i = u; i < end; ++i) {
            const double line = std::clamp(static_cast<double>(i) * slope + intercept, 0.0, maxPosition);
            if (i < lock.locked.size()) {
                const double t = 0.1 * static_cast<double>(i - u);
                lock.locked[i] = (1 - t) * lock.locked[i] + t * line;
                if (t != 0) lock.placements.push_back({i, lock.locked[i], true});
            } else {
                lock.locked.push_back(line);
                lock.placements.push_back({i, line, false});
            }
        }
    }
    lock.outcome = WowLock::Outcome::kLocked;
    return lock;
}

void SynthesiseWowControl(const WowLock& lock, uint64_t frames, uint64_t step, double* out, uint64_t count) {
    std::fill(out, out + count, 0.0);
    const size_t k = lock.locked.size();
    if (k < 2 || step == 0) return;
    std::vector<uint64_t> l(k);
    for (size_t i = 0; i < k; ++i) l[i] = static_cast<uint64_t>(lock.locked[i]);
    for (size_t i = 0; i + 1 < k; ++i) {
        if (l[i + 1] <= l[i]) continue;  // an arc of no length (both ends clamped together)
        const uint64_t a = i == 0 ? 0 : l[i];
        const uint64_t b = (i + 2 == k && k > 2) ? frames : l[i + 1];
        const double span = static_cast<double>(l[i + 1] - l[i]);
        const double sign = lock.positive[i] ? -1.0 : 1.0;
        for (uint64_t q = (a + step - 1) / step; q < count && q * step < b; ++q) {
            const double f = static_cast<double>(q * step);
            out[q] = sign * std::sin(std::numbers::pi * (f - static_cast<double>(l[i])) / span);
        }
    }
}

}  // namespace phonarium::dsp
