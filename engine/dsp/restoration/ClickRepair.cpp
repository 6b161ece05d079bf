#include "engine/dsp/restoration/ClickRepair.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/dsp/primitives/ProcessingRate.h"

namespace phonarium::dsp {

namespace {

// Signals of the window.
constexpr int kLeft = 0, kRight = 1, kDifference = 2;

// Flags of a frame: a click frame found by the latest search, or one whose click's extent an
// earlier search has settled.
constexpr uint8_t kFound = 1, kSettled = 2;

// The median absolute residual of Gaussian noise is 0.6745 of its standard deviation.
constexpr double kMadToSigma = 1.482602218505602;
// The smallest residual level a block is given, relative to full scale (−90 dB): a click must
// stand out ten times that (−70 dBFS), so that fades and near-silence keep their noise.
constexpr double kLevelFloor = 3.1622776601683795e-5;
// A seed echoed in the other channel (a score of at least kEchoShare of its own, up to 1 ms
// away) is a click only when its own score is kEchoedOwn times the threshold.
constexpr double kEchoShare = 0.4;
// The price of rebuilding one more sample, in units of the squared residual level.
constexpr double kSamplePrice = 5.0;
constexpr double kEchoedOwn = 3.0;

// Σ x[i]·y[i] over n values, in four running sums so that the additions overlap.
double Dot(const double* x, const double* y, uint32_t n) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += x[i] * y[i];
        s1 += x[i + 1] * y[i + 1];
        s2 += x[i + 2] * y[i + 2];
        s3 += x[i + 3] * y[i + 3];
    }
    for (; i < n; ++i) s0 += x[i] * y[i];
    return (s0 + s1) + (s2 + s3);
}

// The level of a residual from its magnitudes: kMadToSigma × median, no lower than `floor`.
double RobustLevel(double* magnitudes, uint32_t n, double floor) {
    if (n == 0) return floor;
    double* middle = magnitudes + n / 2;
    std::nth_element(magnitudes, middle, magnitudes + n);
    return std::max(floor, kMadToSigma * *middle);
}

}  // namespace

bool ClickRepair::prepare(double rate, ClickRepairKind kind, double fullScale) {
    const int i = ProcessingRateIndex(rate);
    if (i < 0 || !(fullScale > 0)) return false;
    floor_ = kLevelFloor * fullScale;
    lengths_ = kClickRepairLengths[i];
    thresholds_ = kind == ClickRepairKind::kCrackle ? kCrackleThresholds : kClickThresholds;
    const uint32_t b = lengths_.block;
    past_ = b;
    size_ = 3 * b;
    for (auto& x : x_) x.assign(size_, 0.0);
    for (auto& s : score_) s.assign(size_, 0.0);
    for (auto& f : flag_) f.assign(size_, 0);
    const uint32_t orders[3] = {lengths_.detectOrder, lengths_.repairOrder, lengths_.longOrder};
    for (auto& m : detect_) m.a.assign(orders[0] + 1, 0.0);
    for (auto& m : repair_) m.a.assign(orders[1] + 1, 0.0), m.rA.assign(orders[1] + 1, 0.0);
    for (auto& m : long_) m.a.assign(orders[2] + 1, 0.0), m.rA.assign(orders[2] + 1, 0.0);
    ready_.assign(2 * static_cast<size_t>(b), 0.0);
    hann_.resize(2 * b);
    for (uint32_t n = 0; n < 2 * b; ++n) hann_[n] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (n + 0.5) / (2 * b));
    r_.assign(lengths_.longOrder + 1, 0.0);
    for (auto& f : fitted_) {
        f.weighted.assign(2 * b, 0.0);
        f.r.assign(lengths_.longOrder + 1, 0.0);
        f.current = false;
    }
    levinson_.assign(lengths_.longOrder + 1, 0.0);
    forward_.assign(size_, 0.0);
    backward_.assign(size_, 0.0);
    sorted_.assign(size_, 0.0);
    matrix_.assign(static_cast<size_t>(lengths_.maxGap) * lengths_.maxGap, 0.0);
    rhs_.assign(lengths_.maxGap, 0.0);
    saved_.assign(lengths_.maxGap, 0.0);
    original_.assign(lengths_.maxGap, 0.0);
    error_.assign(lengths_.maxGap + lengths_.longOrder, 0.0);
    prefix_.assign(lengths_.maxGap + lengths_.longOrder + 1, 0.0);
    reset();
    return true;
}

void ClickRepair::reset() {
    for (auto& x : x_) std::fill(x.begin(), x.end(), 0.0);
    filled_ = first_ = past_;
    taken_ = 0;
    readyFrames_ = readyAt_ = 0;
    for (int c = 0; c < 2; ++c) clicks_[c] = samples_[c] = 0;
    for (auto& f : fitted_) f.current = false;
}

void ClickRepair::take(const double* in, uint64_t frames) {
    for (uint64_t k = 0; k < frames; ++k) {
        const uint32_t at = filled_ + static_cast<uint32_t>(k);
        const double l = in[2 * k], r = in[2 * k + 1];
        x_[kLeft][at] = l;
        x_[kRight][at] = r;
        x_[kDifference][at] = l - r;
    }
    filled_ += static_cast<uint32_t>(frames);
    taken_ += frames;
    for (auto& f : fitted_) f.current = false;
}

void ClickRepair::process(const double* in, double* out, uint64_t frames) {
    uint64_t done = 0;
    while (done < frames) {
        const uint64_t n = std::min<uint64_t>(frames - done, size_ - filled_);
        // The input first: `out` may be `in`.
        take(in + 2 * done, n);
        for (uint64_t k = 0; k < n; ++k) {
            double* o = out + 2 * (done + k);
            if (readyAt_ < readyFrames_) {
                o[0] = ready_[2 * readyAt_];
                o[1] = ready_[2 * readyAt_ + 1];
                ++readyAt_;
            } else {
                o[0] = o[1] = 0.0;  // before the first block
            }
        }
        done += n;
        if (filled_ == size_) {
            runBlock(lengths_.block);
            shift(lengths_.block);
        }
    }
}

uint64_t ClickRepair::finish(double* out) {
    uint64_t written = 0;
    for (; readyAt_ < readyFrames_; ++readyAt_, ++written) {
        out[2 * written] = ready_[2 * readyAt_];
        out[2 * written + 1] = ready_[2 * readyAt_ + 1];
    }
    while (filled_ > past_) {
        const uint32_t frames = std::min(lengths_.block, filled_ - past_);
        runBlock(frames);
        std::memcpy(out + 2 * written, ready_.data(), sizeof(double) * 2 * frames);
        readyAt_ = readyFrames_;
        written += frames;
        shift(frames);
    }
    return written;
}

void ClickRepair::shift(uint32_t frames) {
    for (auto& x : x_) std::memmove(x.data(), x.data() + frames, sizeof(double) * (filled_ - frames));
    filled_ -= frames;
    first_ = first_ > frames ? first_ - frames : 0;
    for (auto& f : fitted_) f.current = false;
}

void ClickRepair::runBlock(uint32_t blockFrames) {
    const uint32_t from = std::max(first_, past_);
    const uint32_t to = std::min(filled_, past_ + blockFrames + lengths_.maxGap);
    for (auto& f : flag_) std::fill(f.begin() + from, f.begin() + to, 0);
    for (int k = 0; k < thresholds_.searches; ++k) {
        if (!search(blockFrames)) break;
        rebuild(blockFrames);
    }
    // Count the clicks once, as the last search left them.
    for (int c = 0; c < 2; ++c) {
        const uint8_t* flag = flag_[c].data();
        for (uint32_t n = from; n < past_ + blockFrames && n < to;) {
            if (!flag[n]) {
                ++n;
                continue;
            }
            uint32_t end = n;
            while (end < to && (flag[end] || (end + 1 < to && flag[end + 1]))) ++end;
            if (end - n <= lengths_.maxGap) {
                ++clicks_[c];
                samples_[c] += end - n;
            }
            n = end;
        }
    }
    for (uint32_t k = 0; k < blockFrames; ++k) {
        ready_[2 * k] = x_[kLeft][past_ + k];
        ready_[2 * k + 1] = x_[kRight][past_ + k];
    }
    readyFrames_ = blockFrames;
    readyAt_ = 0;
}

// Fits an autoregressive model of the given order to signal s over the block and half a block
// on each side (what of it the window holds), Hann-weighted, by the autocorrelation method and
// the Levinson-Durbin recursion. A model so fitted predicts as well backwards as forwards.
bool ClickRepair::fit(int s, uint32_t order, Model& model) {
    model.valid = false;
    model.rAReady = false;
    model.order = order;
    const uint32_t half = lengths_.block / 2;
    const uint32_t lo = std::max(first_, past_ - half);
    const uint32_t hi = std::min(filled_, past_ + lengths_.block + half);
    if (hi <= lo || hi - lo < 4 * order) return false;
    const uint32_t n = hi - lo;
    // The weighted signal and its autocorrelation are kept until the signal changes, so the
    // detection model and the two repair models of a search share them.
    Fitted& cache = fitted_[s];
    double* y = cache.weighted.data();
    double* r = cache.r.data();
    if (!cache.current) {
        const double* x = x_[s].data() + lo;
        // A loud click would otherwise rule the fit: samples beyond four times the 90th
        // percentile of the magnitudes are held at that bound (music with an onset in the window
        // keeps its loud part, which holds more than a tenth of the samples).
        for (uint32_t i = 0; i < n; ++i) sorted_[i] = std::fabs(x[i]);
        std::nth_element(sorted_.begin(), sorted_.begin() + n * 9 / 10, sorted_.begin() + n);
        const double bound = 4.0 * sorted_[n * 9 / 10];
        if (n == hann_.size()) {
            for (uint32_t i = 0; i < n; ++i) y[i] = hann_[i] * std::clamp(x[i], -bound, bound);
        } else {
            for (uint32_t i = 0; i < n; ++i)
                y[i] = (0.5 - 0.5 * std::cos(2 * std::numbers::pi * (i + 0.5) / n)) * std::clamp(x[i], -bound, bound);
        }
        cache.lags = 0;
        cache.current = true;
    }
    for (; cache.lags <= order; ++cache.lags) r[cache.lags] = Dot(y, y + cache.lags, n - cache.lags);
    r = r_.data();
    std::copy(cache.r.begin(), cache.r.begin() + order + 1, r);
    if (!(r[0] > 0)) return false;
    r[0] *= 1.0 + 1e-9;  // a whisper of white noise keeps the recursion stable
    double* a = model.a.data();
    double* previous = levinson_.data();
    std::fill(a, a + order + 1, 0.0);
    double error = r[0];
    for (uint32_t i = 1; i <= order; ++i) {
        double acc = r[i];
        for (uint32_t j = 1; j < i; ++j) acc -= a[j] * r[i - j];
        const double k = acc / error;
        std::copy(a, a + i, previous);
        a[i] = k;
        for (uint32_t j = 1; j < i; ++j) a[j] = previous[j] - k * previous[i - j];
        error *= 1.0 - k * k;
        if (!(error > 0)) return false;
    }
    model.valid = true;
    return true;
}

// The robust level of the model's forward residual over the block's frames.
void ClickRepair::measureLevel(int s, Model& model) {
    const uint32_t p = model.order;
    const uint32_t f0 = std::max(past_, first_ + p), f1 = std::min(filled_, past_ + lengths_.block);
    const double* a = model.a.data();
    const double* x = x_[s].data();
    double* f = forward_.data();
    for (uint32_t n = f0; n < f1; ++n) f[n] = x[n];
    for (uint32_t k = 1; k <= p; ++k) {
        const double ak = a[k];
        for (uint32_t n = f0; n < f1; ++n) f[n] -= ak * x[n - k];
    }
    uint32_t m = 0;
    for (uint32_t n = f0; n < f1; ++n) sorted_[m++] = std::fabs(f[n]);
    model.level = RobustLevel(sorted_.data(), m, floor_);
}

// Scores of signal s over window positions [from, to): the smaller of the forward and backward
// residual magnitudes, each over its robust level in the block (one direction where the window
// lacks the other's context, 0 where it lacks both).
void ClickRepair::score(int s, const Model& model, uint32_t from, uint32_t to) {
    double* out = score_[s].data();
    std::fill(out + from, out + to, 0.0);
    scored_[s] = true;
    if (!model.valid || to <= from) return;
    const uint32_t p = model.order;
    const double* a = model.a.data();
    const double* x = x_[s].data();
    // Forward residual where p frames of past are held, backward where p frames of future are.
    const uint32_t f0 = std::max(from, first_ + p), f1 = to;
    const uint32_t b0 = from, b1 = filled_ >= p ? std::min(to, filled_ - p) : from;
    double* f = forward_.data();
    double* b = backward_.data();
    for (uint32_t n = f0; n < f1; ++n) f[n] = x[n];
    for (uint32_t n = b0; n < b1; ++n) b[n] = x[n];
    for (uint32_t k = 1; k <= p; ++k) {
        const double ak = a[k];
        for (uint32_t n = f0; n < f1; ++n) f[n] -= ak * x[n - k];
        for (uint32_t n = b0; n < b1; ++n) b[n] -= ak * x[n + k];
    }
    // Levels over the block's own frames where there are residuals there, else over all.
    const uint32_t blockEnd = past_ + lengths_.block;
    auto level = [&](const double* r, uint32_t r0, uint32_t r1) {
        uint32_t l0 = std::max(r0, from), l1 = std::min(r1, blockEnd);
        if (l1 <= l0) l0 = r0, l1 = r1;
        uint32_t m = 0;
        for (uint32_t n = l0; n < l1; ++n) sorted_[m++] = std::fabs(r[n]);
        return RobustLevel(sorted_.data(), m, floor_);
    };
    const bool haveForward = f1 > f0, haveBackward = b1 > b0;
    const double fl = haveForward ? 1.0 / level(f, f0, f1) : 0.0;
    const double bl = haveBackward ? 1.0 / level(b, b0, b1) : 0.0;
    // Normalised magnitudes in place (0 where a direction lacks its context).
    for (uint32_t n = from; n < to; ++n) {
        f[n] = n >= f0 && n < f1 ? std::fabs(f[n]) * fl : 0.0;
        b[n] = n >= b0 && n < b1 ? std::fabs(b[n]) * bl : 0.0;
    }
    // A click from u0 to u1 breaks the forward prediction at u0 and the backward prediction at
    // u1 − 1, the end at or after the start. A note's onset or end breaks the backward
    // prediction one frame before the forward one. So a frame scores as a click's start by the
    // smaller of its forward break and the largest backward break up to 1 ms after it, and as a
    // click's end the other way round; a single-sample click is both at once.
    const uint32_t span = lengths_.detectOrder;
    for (uint32_t n = from; n < to; ++n) {
        const bool hf = n >= f0 && n < f1, hb = n >= b0 && n < b1;
        if (!(hf && hb)) {
            // With one direction only (the ends of the stream) a note's onset or end would pass
            // for a click: such scores count half.
            out[n] = 0.5 * (hf ? f[n] : b[n]);
            continue;
        }
        double laterBackward = 0, earlierForward = 0;
        for (uint32_t m = n, last = std::min(to, n + span + 1); m < last; ++m) laterBackward = std::max(laterBackward, b[m]);
        for (uint32_t m = n + 1 > span + from ? n - span : from; m <= n; ++m) earlierForward = std::max(earlierForward, f[m]);
        out[n] = std::max(std::min(f[n], laterBackward), std::min(b[n], earlierForward));
    }
}

// One search for clicks over the block (and as far past it as a click may reach): fits the
// detection models, scores, and flags each seed grown to its extent. True when it flagged
// anything new.
bool ClickRepair::search(uint32_t blockFrames) {
    const ClickRepairThresholds& t = thresholds_;
    const uint32_t from = std::max(first_, past_);
    const uint32_t blockEnd = past_ + blockFrames;
    const uint32_t to = std::min(filled_, blockEnd + lengths_.maxGap);
    if (to <= from) return false;
    bool candidates = false;
    for (int c = 0; c < 2; ++c) {
        fit(c, lengths_.detectOrder, detect_[c]);
        score(c, detect_[c], from, to);
        const double* s = score_[c].data();
        for (uint32_t n = from; n < to && !candidates; ++n) candidates = s[n] >= t.backedOwn && s[n] < t.own;
    }
    // The difference signal only where a channel's own evidence is not enough by itself.
    const bool difference = candidates && fit(kDifference, lengths_.detectOrder, detect_[kDifference]);
    if (difference) score(kDifference, detect_[kDifference], from, to);
    const double* d = score_[kDifference].data();

    bool added = false;
    for (int c = 0; c < 2; ++c) {
        const double* s = score_[c].data();
        const double* other = score_[1 - c].data();
        uint8_t* flag = flag_[c].data();
        for (uint32_t n = from; n < to;) {
            bool seed = !flag[n] && (s[n] >= t.own || (difference && s[n] >= t.backedOwn && d[n] >= t.backedDifference));
            if (seed && s[n] < kEchoedOwn * t.own) {
                // Music reaches both microphones, one a little after the other; a click is in
                // the groove once. A break in the other channel up to 1 ms away, where that
                // channel has none at the same frame (as a click in both walls would), marks a
                // note, not a click.
                const uint32_t reach = lengths_.detectOrder;
                const uint32_t a = n > from + reach ? n - reach : from, b = std::min(to, n + reach + 1);
                const double echo = std::max(t.grow, kEchoShare * s[n]);
                const bool here = other[n] >= echo || (n > from && other[n - 1] >= echo) || (n + 1 < to && other[n + 1] >= echo);
                for (uint32_t i = a; i < b && seed && !here; ++i)
                    if (other[i] >= echo) seed = false;
            }
            if (!seed) {
                ++n;
                continue;
            }
            // The seed's run, then its neighbours above the growth threshold, at most the merge
            // distance on each side (a click's tail beyond that is found after its repair).
            uint32_t a = n, b = n + 1;
            while (b < to && s[b] >= t.own) ++b;
            const uint32_t reach = lengths_.mergeGap;
            while (a > from && s[a - 1] >= t.grow && n - a < reach) --a;
            for (const uint32_t core = b; b < to && s[b] >= t.grow && b - core < reach;) ++b;
            a = a > from + lengths_.margin ? a - lengths_.margin : from;
            b = std::min(to, b + lengths_.margin);
            for (uint32_t i = a; i < b; ++i) {
                if (flag[i] == 0) {
                    flag[i] = kFound;
                    added = true;
                }
            }
            n = b;
        }
    }
    return added;
}

// Rebuilds every flagged run that starts in the block (runs closer than the merge distance as
// one, the frames between them included) from the samples around it. A run that starts after
// the block waits for the next one; a run longer than the longest gap is left as it is.
void ClickRepair::rebuild(uint32_t blockFrames) {
    const uint32_t from = std::max(first_, past_);
    const uint32_t blockEnd = past_ + blockFrames;
    const uint32_t to = std::min(filled_, blockEnd + lengths_.maxGap);
    for (int c = 0; c < 2; ++c) {
        uint8_t* flag = flag_[c].data();
        // Visits each run that starts in the block, merged with runs the merge distance apart;
        // visit(start, end) returns where the run ends after it.
        auto runs = [&](auto&& visit) {
            for (uint32_t n = from; n < to;) {
                if (!flag[n]) {
                    ++n;
                    continue;
                }
                if (n >= blockEnd) break;
                uint32_t end = n;
                for (;;) {
                    while (end < to && flag[end]) ++end;
                    uint32_t next = end;
                    while (next < to && next - end <= lengths_.mergeGap && !flag[next]) ++next;
                    if (next < to && flag[next] && next - end <= lengths_.mergeGap) {
                        std::fill(flag + end, flag + next, kFound);
                        end = next;
                    } else {
                        break;
                    }
                }
                n = end - n <= lengths_.maxGap ? visit(n, end) : end;
            }
        };
        // The extent of each new run, found with the short model (a run settled by an earlier
        // search keeps its extent); then every run rebuilt with the long model, fitted on the
        // channel with those repairs made.
        repair_[c].valid = long_[c].valid = false;
        bool fitted = false;
        runs([&](uint32_t n, uint32_t end) {
            if (std::all_of(flag + n, flag + end, [](uint8_t f) { return f == kSettled; })) return end;
            if (!fitted) {
                if (fit(c, lengths_.repairOrder, repair_[c])) measureLevel(c, repair_[c]);
                fitted = true;
            }
            return repair_[c].valid ? repairClick(c, n, end, repair_[c]) : end;
        });
        fit(c, lengths_.longOrder, long_[c]);
        if (long_[c].valid) runs([&](uint32_t n, uint32_t end) {
            interpolate(c, n, end, long_[c]);
            return end;
        });
    }
}

// Repairs channel c from u0 on, at least to u1, and finds how far the click reaches: the
// repair is tried over longer and longer runs, and the run chosen is the one whose repair lowers
// the prediction error over the reach of the longest run the most, less a price per rebuilt
// sample of a few times the error one sample of clean music would give. A click's tail costs
// the error of its whole amplitude until it is inside the run; music beyond the click only gives
// back about its price. Returns the end of the run chosen; its frames are flagged.
uint32_t ClickRepair::repairClick(int c, uint32_t u0, uint32_t u1, Model& model) {
    const uint32_t p = model.order;
    double* x = x_[c].data();
    const double* a = model.a.data();
    const uint32_t longest = std::min(u0 + lengths_.maxGap, filled_ > p ? filled_ - p : u0);
    if (longest <= u1) {
        if (interpolate(c, u0, u1, model)) std::fill(flag_[c].begin() + u0, flag_[c].begin() + u1, kSettled);
        return u1;
    }
    // The prediction error as it is, summed from u0 on, so that each trial needs only the
    // residuals its repair changes (those before its end + p).
    const uint32_t r0 = std::max(u0, first_ + p), r1 = longest + p;
    auto residual = [&](uint32_t n) {
        double e = x[n];
        for (uint32_t k = 1; k <= p; ++k) e -= a[k] * x[n - k];
        return e;
    };
    double* before = prefix_.data();  // before[i]: Σ e² over [r0, r0 + i)
    before[0] = 0;
    for (uint32_t n = r0; n < r1; ++n) {
        const double e = residual(n);
        before[n - r0 + 1] = before[n - r0] + e * e;
    }
    std::copy(x + u0, x + longest, original_.begin());
    const double price = kSamplePrice * model.level * model.level;
    uint32_t best = 0, tried = u0;
    double bestValue = -INFINITY;
    int worse = 0;
    for (uint32_t end = u1; end <= longest;) {
        std::copy(original_.begin(), original_.begin() + (tried - u0), x + u0);
        tried = end;
        if (interpolate(c, u0, end, model)) {
            const uint32_t stop = std::min(r1, end + p);
            double after = 0;
            for (uint32_t n = r0; n < stop; ++n) {
                const double e = residual(n);
                after += e * e;
            }
            const double value = (stop > r0 ? before[stop - r0] : 0.0) - after - price * (end - u0);
            if (value > bestValue) {
                bestValue = value;
                best = end;
                worse = 0;
            } else if (++worse >= 3) {
                break;
            }
        }
        if (end == longest) break;
        end = std::min(longest, end + std::max<uint32_t>(1, (end - u0) / 4));
    }
    std::copy(original_.begin(), original_.begin() + (tried - u0), x + u0);
    if (best == 0 || !interpolate(c, u0, best, model)) return u1;
    std::fill(flag_[c].begin() + u0, flag_[c].begin() + best, kSettled);
    return best;
}

// Least-squares autoregressive interpolation of window positions [u0, u1) of channel c: the
// values that minimise Σ e[n]² over the residuals e[n] = Σ A[k]·x[n − k] (A = 1, −a1, …, −ap)
// that involve them, the other samples held. Where the window holds p frames on both sides the
// normal equations are Toeplitz in the filter's autocorrelation; at the ends of the stream only
// the residuals with all their samples held are used.
bool ClickRepair::interpolate(int c, uint32_t u0, uint32_t u1, Model& model) {
    const uint32_t p = model.order;
    if (p == 0 || u1 <= u0) return false;
    if (u0 < first_ + p && u1 + p <= filled_) {
        // At the start of the stream the past is too short: the equations of the missing
        // samples would hold them only through the model's far coefficients. The signal read
        // backwards has its full past here (the future), so the gap is solved on it.
        const uint32_t end = u1 + p, held = filled_;
        std::reverse(x_[c].begin() + first_, x_[c].begin() + end);
        filled_ = end;
        const bool solved = interpolateForward(c, first_ + end - u1, first_ + end - u0, model);
        filled_ = held;
        std::reverse(x_[c].begin() + first_, x_[c].begin() + end);
        for (uint32_t q = first_; q < end; ++q) x_[kDifference][q] = x_[kLeft][q] - x_[kRight][q];
        return solved;
    }
    return interpolateForward(c, u0, u1, model);
}

bool ClickRepair::interpolateForward(int c, uint32_t u0, uint32_t u1, Model& model) {
    const uint32_t p = model.order, m = u1 - u0;
    const uint32_t nlo = std::max(u0, first_ + p), nhi = std::min(u1 + p, filled_);
    if (nhi <= nlo) return false;
    double* x = x_[c].data();
    const double* a = model.a.data();
    auto A = [&](int64_t k) { return k == 0 ? 1.0 : (k > 0 && k <= p ? -a[k] : 0.0); };

    // Residuals with the unknown samples at zero.
    fitted_[c].current = fitted_[kDifference].current = false;
    std::copy(x + u0, x + u1, saved_.begin());
    std::fill(x + u0, x + u1, 0.0);
    double* e = error_.data();  // e[n − nlo]
    for (uint32_t n = nlo; n < nhi; ++n) {
        double s = x[n];
        for (uint32_t k = 1; k <= p; ++k) s -= a[k] * x[n - k];
        e[n - nlo] = s;
    }

    double* M = matrix_.data();
    if (nlo == u0 && nhi == u1 + p) {
        double* rA = model.rA.data();
        if (!model.rAReady) {
            for (uint32_t d = 0; d <= p; ++d) {
                double s = 0;
                for (uint32_t l = 0; l + d <= p; ++l) s += A(l) * A(l + d);
                rA[d] = s;
            }
            model.rAReady = true;
        }
        for (uint32_t i = 0; i < m; ++i)
            for (uint32_t j = i > p ? i - p : 0; j <= i; ++j) M[i * m + j] = rA[i - j];
    } else {
        for (uint32_t i = 0; i < m; ++i)
            for (uint32_t j = 0; j <= i; ++j) {
                // Residuals n that hold both u0 + i and u0 + j: u0 + i ≤ n ≤ u0 + j + p.
                const uint32_t n0 = std::max(nlo, u0 + i), n1 = std::min(nhi, u0 + j + p + 1);
                double s = 0;
                for (uint32_t n = n0; n < n1; ++n) s += A(n - u0 - i) * A(n - u0 - j);
                M[i * m + j] = s;
            }
    }
    double* b = rhs_.data();
    for (uint32_t i = 0; i < m; ++i) {
        const uint32_t n0 = std::max(nlo, u0 + i), n1 = std::min(nhi, u0 + i + p + 1);
        double s = 0;
        for (uint32_t n = n0; n < n1; ++n) s += A(n - u0 - i) * e[n - nlo];
        b[i] = -s;
    }

    // Cholesky factor (lower triangle, in place; the matrix and its factor are banded, nothing
    // lies more than p from the diagonal), then the two triangular solves.
    const double load = 1e-12 * M[0];
    for (uint32_t i = 0; i < m; ++i) {
        double* row = M + static_cast<size_t>(i) * m;
        const uint32_t j0 = i > p ? i - p : 0;
        for (uint32_t j = j0; j <= i; ++j) {
            const double* other = M + static_cast<size_t>(j) * m;
            double s = row[j] - Dot(row + j0, other + j0, j - j0);
            if (i == j) {
                s += load;
                if (!(s > 0)) {
                    std::copy(saved_.begin(), saved_.begin() + m, x + u0);  // not solvable: as it was
                    return false;
                }
                row[i] = std::sqrt(s);
            } else {
                row[j] = s / other[j];
            }
        }
    }
    for (uint32_t i = 0; i < m; ++i) {
        const double* row = M + static_cast<size_t>(i) * m;
        const uint32_t j0 = i > p ? i - p : 0;
        b[i] = (b[i] - Dot(row + j0, b + j0, i - j0)) / row[i];
    }
    for (uint32_t i = m; i-- > 0;) {
        double s = b[i];
        const uint32_t k1 = std::min(m, i + p + 1);
        for (uint32_t k = i + 1; k < k1; ++k) s -= M[static_cast<size_t>(k) * m + i] * b[k];
        b[i] = s / M[static_cast<size_t>(i) * m + i];
    }
    for (uint32_t i = 0; i < m; ++i) x[u0 + i] = b[i];
    for (uint32_t q = u0; q < u1; ++q) x_[kDifference][q] = x_[kLeft][q] - x_[kRight][q];
    return true;
}

}  // namespace phonarium::dsp
