#include "engine/dsp/restoration/WowPitch.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "engine/dsp/primitives/Biquad.h"
#include "engine/dsp/primitives/ProcessingRate.h"
#include "engine/dsp/restoration/WowSpectrum.h"

namespace phonarium::dsp {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr std::size_t kWindow = 1024;
constexpr std::size_t kHop = 128;
constexpr double kLowestPartial = 100, kHighestPartial = 3000;
constexpr double kPeakRangeDb = 50;
constexpr double kLargestIncrement = 0.003;  // a partial changing faster than this is a new note
constexpr double kPeakOverSides = 4.0;     // a partial's peak over the bins three away
constexpr int kHarmonics = 3;
constexpr double kSignificance = 3;       // amplitude over the noise beside it
constexpr double kSmallestDeviation = 1e-4;  // 0.01 %
constexpr double kSegmentSeconds = 30.0;  // at least; and at least 16 revolutions
constexpr double kClip = 8;  // increments beyond this many robust deviations are clipped

BiquadCoefficients LowPass(double corner, double q, double rate) {
    const double w0 = 2 * kPi * corner / rate, alpha = std::sin(w0) / (2 * q), c = std::cos(w0);
    const double a0 = 1 + alpha;
    return {(1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, 2 * c / a0, -(1 - alpha) / a0};
}


// The value below and above which lie half the weight.
double WeightedMedian(std::vector<std::pair<double, double>>& values) {
    std::sort(values.begin(), values.end());
    double total = 0;
    for (const auto& v : values) total += v.second;
    double run = 0;
    for (const auto& v : values) {
        run += v.second;
        if (run >= 0.5 * total) return v.first;
    }
    return values.back().first;
}

// Gain of the analysis window's averaging on a sinusoid of angular frequency Ω (rad/s).
double WindowGain(double omega, double windowSeconds) {
    double s = 0, w = 0;
    for (std::size_t n = 0; n < kWindow; ++n) {
        const double hann = 0.5 - 0.5 * std::cos(2 * kPi * (static_cast<double>(n) + 0.5) / kWindow);
        const double t = (static_cast<double>(n) + 0.5 - 0.5 * kWindow) / kWindow * windowSeconds;
        s += hann * std::cos(omega * t);
        w += hann;
    }
    return s / w;
}

// The log-speed level: the running sum of the increments, the level after increment m standing
// for the hop from the centre of frame m to that of frame m + 1.
struct Level {
    std::vector<double> value, weight, seconds;
};
Level MakeLevel(const PitchSpeedCurve& c) {
    Level l;
    double sum = 0;
    for (std::size_t m = 0; m < c.increment.size(); ++m) {
        sum += c.increment[m];
        l.value.push_back(sum);
        l.weight.push_back(c.weight[m]);
        l.seconds.push_back(c.firstSeconds + (static_cast<double>(m) + 0.5) * c.hopSeconds);
    }
    return l;
}

// How much of a sinusoid of the log speed at `hz` the level shows: the analysis window's
// averaging and the averaging over one hop.
double LevelGain(double hz, const PitchSpeedCurve& c) {
    const double omega = 2 * kPi * hz, half = 0.5 * omega * c.hopSeconds;
    return WindowGain(omega, c.windowSeconds) * (half > 0 ? std::sin(half) / half : 1.0);
}

// Solves the symmetric positive system A·x = b (n ≤ 16) in place; A is replaced by its inverse.
bool SolveAndInvert(std::vector<double>& a, std::vector<double>& b, int n) {
    std::vector<double> inv(n * n, 0.0);
    for (int i = 0; i < n; ++i) inv[i * n + i] = 1;
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
            if (std::abs(a[r * n + col]) > std::abs(a[pivot * n + col])) pivot = r;
        if (std::abs(a[pivot * n + col]) < 1e-300) return false;
        if (pivot != col) {
            for (int k = 0; k < n; ++k) {
                std::swap(a[col * n + k], a[pivot * n + k]);
                std::swap(inv[col * n + k], inv[pivot * n + k]);
            }
            std::swap(b[col], b[pivot]);
        }
        const double d = a[col * n + col];
        for (int k = 0; k < n; ++k) {
            a[col * n + k] /= d;
            inv[col * n + k] /= d;
        }
        b[col] /= d;
        for (int r = 0; r < n; ++r) {
            if (r == col) continue;
            const double f = a[r * n + col];
            if (f == 0) continue;
            for (int k = 0; k < n; ++k) {
                a[r * n + k] -= f * a[col * n + k];
                inv[r * n + k] -= f * inv[col * n + k];
            }
            b[r] -= f * b[col];
        }
    }
    a = std::move(inv);
    return true;
}

constexpr int kTrendTerms = 3;  // constant, slope and curvature of the level within a segment

// Weighted least squares of the level over [from, to) on sinusoids at `hz` (their log-speed
// amplitudes a·cos + b·sin, the level's gain taken in) plus a quadratic trend, which takes
// up the slow wander of the level (a running sum of measurement noise and of the music's own
// pitch changes). Returns a_0, b_0, a_1, b_1, …; empty when the segment has too few points.
std::vector<double> FitLevel(const Level& l, const PitchSpeedCurve& c, const std::vector<double>& hz,
                             std::size_t from, std::size_t to) {
    const int sines = static_cast<int>(hz.size());
    const int p = 2 * sines + kTrendTerms;
    std::vector<double> gain(sines), omega(sines);
    for (int j = 0; j < sines; ++j) {
        gain[j] = LevelGain(hz[j], c);
        omega[j] = 2 * kPi * hz[j];
    }
    if (to <= from) return {};
    const double centre = 0.5 * (l.seconds[from] + l.seconds[to - 1]);
    const double half = std::max(1e-9, 0.5 * (l.seconds[to - 1] - l.seconds[from]));
    std::vector<double> ata(p * p, 0.0), atb(p, 0.0), row(p);
    std::size_t used = 0;
    for (std::size_t m = from; m < to; ++m) {
        const double w = l.weight[m];
        if (w <= 0) continue;
        ++used;
        const double t = l.seconds[m];
        for (int j = 0; j < sines; ++j) {
            row[2 * j] = gain[j] * std::cos(omega[j] * t);
            row[2 * j + 1] = gain[j] * std::sin(omega[j] * t);
        }
        const double u = (t - centre) / half;
        row[2 * sines] = 1;
        row[2 * sines + 1] = u;
        row[2 * sines + 2] = u * u;
        for (int i = 0; i < p; ++i) {
            atb[i] += w * row[i] * l.value[m];
            for (int k = 0; k <= i; ++k) ata[i * p + k] += w * row[i] * row[k];
        }
    }
    if (used < static_cast<std::size_t>(4 * p)) return {};
    for (int i = 0; i < p; ++i)
        for (int k = i + 1; k < p; ++k) ata[i * p + k] = ata[k * p + i];
    if (!SolveAndInvert(ata, atb, p)) return {};
    atb.resize(2 * sines);
    return atb;
}

// The segments of a curve: [from, to) index ranges of `seconds` length, half overlapping.
std::vector<std::pair<std::size_t, std::size_t>> Segments(const Level& l, double seconds, std::vector<double>* centres) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    if (l.seconds.empty()) return out;
    const double first = l.seconds.front(), last = l.seconds.back();
    std::vector<double> mids;
    if (last - first <= seconds) {
        mids.push_back(0.5 * (first + last));
    } else {
        const auto n = static_cast<std::size_t>(std::ceil((last - first - seconds) / (0.5 * seconds)));
        const double step = (last - first - seconds) / static_cast<double>(n);
        for (std::size_t i = 0; i <= n; ++i) mids.push_back(first + 0.5 * seconds + static_cast<double>(i) * step);
    }
    for (double mid : mids) {
        const auto from = static_cast<std::size_t>(
            std::lower_bound(l.seconds.begin(), l.seconds.end(), mid - 0.5 * seconds) - l.seconds.begin());
        const auto to = static_cast<std::size_t>(
            std::upper_bound(l.seconds.begin(), l.seconds.end(), mid + 0.5 * seconds) - l.seconds.begin());
        out.push_back({from, to});
        if (centres) centres->push_back(mid);
    }
    return out;
}

// Summed over the segments: the squared amplitude of one sinusoid at `hz`.
double Power(const Level& l, const PitchSpeedCurve& c, const std::vector<std::pair<std::size_t, std::size_t>>& segs,
             double hz) {
    double sum = 0;
    for (const auto& [from, to] : segs) {
        const std::vector<double> ab = FitLevel(l, c, {hz}, from, to);
        if (!ab.empty()) sum += ab[0] * ab[0] + ab[1] * ab[1];
    }
    return sum;
}

// The frequency in [low, high] (steps of `step`) with the most power, refined by a parabola,
// and its power over the median of the range.
std::pair<double, double> BestFrequency(const Level& l, const PitchSpeedCurve& c,
                                        const std::vector<std::pair<std::size_t, std::size_t>>& segs, double low,
                                        double high, double step) {
    std::vector<double> score;
    for (double f = low; f <= high + 0.5 * step; f += step) score.push_back(Power(l, c, segs, f));
    const auto best = static_cast<std::size_t>(std::max_element(score.begin(), score.end()) - score.begin());
    double f = low + static_cast<double>(best) * step;
    if (best > 0 && best + 1 < score.size()) {
        const double a = score[best - 1], b = score[best], d = score[best + 1];
        const double den = a - 2 * b + d;
        if (den < 0) f += step * std::clamp(0.5 * (a - d) / den, -0.5, 0.5);
    }
    std::vector<double> sorted = score;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    return {f, median > 0 ? score[best] / median : 0};
}

// Frequencies beside `hz` where nothing is expected, to measure the noise of the level there.
constexpr double kProbes[] = {0.78, 0.84, 0.9, 1.1, 1.16, 1.22};

}  // namespace

std::vector<double> PitchSpeedCurve::Speed(double smoothing) const {
    std::vector<double> level(increment.size() + 1, 0.0);
    for (std::size_t m = 0; m < increment.size(); ++m) level[m + 1] = level[m] + increment[m];
    const auto half = static_cast<std::size_t>(0.5 * smoothing / std::max(hopSeconds, 1e-9));
    std::vector<double> prefix(level.size() + 1, 0.0);
    for (std::size_t i = 0; i < level.size(); ++i) prefix[i + 1] = prefix[i] + level[i];
    std::vector<double> out(increment.size());
    for (std::size_t m = 0; m < out.size(); ++m) {
        const std::size_t from = m >= half ? m - half : 0, to = std::min(level.size(), m + half + 1);
        const double mean = (prefix[to] - prefix[from]) / static_cast<double>(to - from);
        out[m] = std::exp(level[m] - mean) - 1;
    }
    return out;
}

double RotationFrequency(int rotationalSpeed) {
    switch (rotationalSpeed) {
        case 1: return 100.0 / 3.0 / 60.0;
        case 2: return 45.0 / 60.0;
        case 3: return 78.0 / 60.0;
        default: return 0;
    }
}

PitchSpeedCurve MeasurePitchSpeed(const double* frames, std::size_t stride, uint64_t count, double rate) {
    PitchSpeedCurve curve;
    const int r = ProcessingRateIndex(rate);
    if (r < 0) return curve;
    const uint32_t factor = r < 2 ? 4 : 8;
    const double low = rate / factor;
    curve.hopSeconds = kHop / low;
    curve.windowSeconds = kWindow / low;
    curve.firstSeconds = (kHop + 0.5 * kWindow) / low;  // the centre of the second frame

    BiquadCascade<4> lowPass;
    const double qs[4] = {2.5629154477415055, 0.8999762231364156, 0.6013448869350453, 0.5097955791041592};
    for (int i = 0; i < 4; ++i) lowPass.section(i).setCoefficients(LowPass(0.35 * low, qs[i], rate));
    std::vector<double> x;
    x.reserve(count / factor + 1);
    for (uint64_t n = 0; n < count; ++n) {
        const double y = lowPass.processSample(0.5 * (frames[n * stride] + frames[n * stride + 1]));
        if (n % factor == 0) x.push_back(y);
    }
    if (x.size() < kWindow + 2 * kHop) return curve;
    const std::size_t frameCount = (x.size() - kWindow) / kHop + 1;

    WowSpectrum fft(kWindow);
    const double bin = low / kWindow;
    const auto firstBin = static_cast<std::size_t>(std::ceil(kLowestPartial / bin));
    const auto lastBin = std::min(kWindow / 2 - 3, static_cast<std::size_t>(kHighestPartial / bin));
    std::vector<std::complex<double>> prev, cur, next;
    fft.transform(x.data(), prev);
    fft.transform(x.data() + kHop, cur);
    std::vector<double> magnitude(kWindow / 2 + 1);
    std::vector<std::pair<double, double>> votes;
    const double advance = 2 * kPi * kHop / kWindow;  // per bin
    auto wrap = [](double a) { return a - 2 * kPi * std::floor((a + kPi) / (2 * kPi)); };
    for (std::size_t m = 1; m + 1 < frameCount; ++m) {
        fft.transform(x.data() + (m + 1) * kHop, next);
        double strongest = 0;
        for (std::size_t k = 0; k < magnitude.size(); ++k) {
            magnitude[k] = std::abs(cur[k]);
            if (k >= firstBin && k <= lastBin) strongest = std::max(strongest, magnitude[k]);
        }
        const double threshold = strongest * std::pow(10.0, -kPeakRangeDb / 20);
        votes.clear();
        for (std::size_t k = firstBin; k <= lastBin && strongest > 0; ++k) {
            const double v = magnitude[k];
            if (v <= threshold || v <= magnitude[k - 1] || v < magnitude[k + 1] || v < magnitude[k - 2] ||
                v < magnitude[k + 2])
                continue;
            // A stable partial: about as strong in the frames before and after, its
            // instantaneous frequency within half a bin of its own, and standing well above
            // the bins three away. A peak of noise or of a note starting mostly fails this.
            const double before = std::abs(prev[k]), after = std::abs(next[k]);
            if (before < 0.5 * v || before > 2 * v || after < 0.5 * v || after > 2 * v) continue;
            auto frequency = [&](const std::vector<std::complex<double>>& a, const std::vector<std::complex<double>>& b,
                                 std::size_t bin) {
                const double kk = static_cast<double>(bin);
                return kk + wrap(std::arg(b[bin] * std::conj(a[bin])) - advance * kk) / advance;
            };
            const double fa = frequency(prev, cur, k), fb = frequency(cur, next, k);
            const double kk = static_cast<double>(k);
            if (std::abs(fa - kk) > 0.5 || std::abs(fb - kk) > 0.5) continue;
            // A tonal peak stands well above the bins three away on either side.
            if (v < kPeakOverSides * 0.5 * (magnitude[k - 3] + magnitude[k + 3])) continue;
            const double d = std::log(fb / fa);
            if (std::abs(d) > kLargestIncrement) continue;
            votes.push_back({d, v * 0.5 * (fa + fb)});
        }
        if (votes.size() >= 2) {
            curve.increment.push_back(WeightedMedian(votes));
            curve.weight.push_back(std::min<double>(static_cast<double>(votes.size()), 16.0) / 16.0);
        } else {
            curve.increment.push_back(0);
            curve.weight.push_back(0);
        }
        prev.swap(cur);
        cur.swap(next);
    }
    // A frame whose partials mostly changed note at once gives a wild increment, which the
    // running sum would keep as a step: increments beyond five robust deviations are clipped.
    std::vector<double> magnitudes;
    for (std::size_t m = 0; m < curve.increment.size(); ++m)
        if (curve.weight[m] > 0) magnitudes.push_back(std::abs(curve.increment[m]));
    if (!magnitudes.empty()) {
        std::nth_element(magnitudes.begin(), magnitudes.begin() + magnitudes.size() / 2, magnitudes.end());
        const double limit = kClip * 1.4826 * magnitudes[magnitudes.size() / 2];
        for (double& d : curve.increment) d = std::clamp(d, -limit, limit);
    }
    return curve;
}

double WowFit::LogSpeedAt(double seconds) const {
    if (!found || centres.empty()) return 0;
    std::size_t i = 0;
    double t = 0;
    if (seconds <= centres.front()) {
        i = 0;
    } else if (seconds >= centres.back()) {
        i = centres.size() - 1;
    } else {
        i = static_cast<std::size_t>(std::upper_bound(centres.begin(), centres.end(), seconds) - centres.begin()) - 1;
        t = (seconds - centres[i]) / (centres[i + 1] - centres[i]);
    }
    const std::vector<double>& a = coefficients[i];
    const std::vector<double>& b = coefficients[t > 0 ? i + 1 : i];
    double sum = 0;
    for (std::size_t j = 0; j < a.size() / 2; ++j) {
        const double hz = j < kHarmonics ? rotation * static_cast<double>(j + 1) : flutter;
        if (hz <= 0) continue;
        const double w = 2 * kPi * hz * seconds;
        const double ca = a[2 * j] * (1 - t) + b[2 * j] * t, sa = a[2 * j + 1] * (1 - t) + b[2 * j + 1] * t;
        sum += ca * std::cos(w) + sa * std::sin(w);
    }
    return sum;
}

double WowFit::PeakDeviation(double seconds, double step) const {
    double peak = 0;
    for (double t = 0; t < seconds; t += step) peak = std::max(peak, std::abs(LogSpeedAt(t)));
    return peak;
}

WowFit FitWow(const PitchSpeedCurve& curve, double nominalRotation, bool flutter, double durationSeconds) {
    WowFit fit;
    if (curve.increment.empty() || nominalRotation <= 0) return fit;
    const Level level = MakeLevel(curve);
    fit.segmentSeconds = std::max(kSegmentSeconds, 16.0 / nominalRotation);
    std::vector<double> centres;
    const auto segs = Segments(level, fit.segmentSeconds, &centres);
    fit.rotation =
        BestFrequency(level, curve, segs, 0.98 * nominalRotation, 1.02 * nominalRotation, 0.0005 * nominalRotation)
            .first;
    std::vector<double> hz;
    for (int h = 1; h <= kHarmonics; ++h) hz.push_back(fit.rotation * h);
    if (flutter) {
        const auto [f, prominence] = BestFrequency(level, curve, segs, 2.0, 10.0, 0.01);
        // A line well above the rest of the band that is not one of the rotation's harmonics.
        bool harmonic = false;
        for (int h = 1; h <= 8; ++h) harmonic = harmonic || std::abs(f - h * fit.rotation) < 0.05;
        if (prominence > 30 && !harmonic) {
            fit.flutter = f;
            hz.push_back(f);
        }
    }
    // Each segment: all the sinusoids together, each kept only where it stands above the noise
    // of the level beside it (the mean power of single sinusoids fitted at the probes).
    fit.centres = centres;
    for (const auto& [from, to] : segs) {
        std::vector<double> coefficients(2 * hz.size(), 0.0);
        const std::vector<double> ab = FitLevel(level, curve, hz, from, to);
        for (std::size_t j = 0; j < hz.size() && !ab.empty(); ++j) {
            const double amplitude = std::hypot(ab[2 * j], ab[2 * j + 1]);
            if (amplitude <= kSmallestDeviation) continue;
            double noise = 0;
            int probes = 0;
            for (double ratio : kProbes) {
                const std::vector<double> p = FitLevel(level, curve, {hz[j] * ratio}, from, to);
                if (p.empty()) continue;
                noise += p[0] * p[0] + p[1] * p[1];
                ++probes;
            }
            if (probes == 0) continue;
            noise = std::sqrt(noise / probes);
            if (amplitude > kSignificance * noise) {
                coefficients[2 * j] = ab[2 * j];
                coefficients[2 * j + 1] = ab[2 * j + 1];
                fit.found = true;
            }
        }
        // Without a flutter line the layout still holds three harmonics and a (zero) flutter.
        coefficients.resize(2 * (kHarmonics + 1), 0.0);
        fit.coefficients.push_back(std::move(coefficients));
    }
    (void)durationSeconds;
    return fit;
}

// ---- Interpolator -------------------------------------------------------------------------

double WowInterpolator::Kernel(double x) {
    constexpr double kCutoff = 0.97, kBeta = 9.0;
    const double r = x / kHalfTaps;
    if (std::abs(r) >= 1) return 0;
    const double arg = kPi * kCutoff * x;
    const double sinc = x == 0 ? kCutoff : kCutoff * std::sin(arg) / arg;
    return sinc * std::cyl_bessel_i(0.0, kBeta * std::sqrt(1 - r * r)) / std::cyl_bessel_i(0.0, kBeta);
}

WowInterpolator::WowInterpolator() : table_((kPhases + 1) * 2 * kHalfTaps) {
    for (int p = 0; p <= kPhases; ++p) {
        const double frac = static_cast<double>(p) / kPhases;
        double* row = table_.data() + p * 2 * kHalfTaps;
        double sum = 0;
        for (int t = 0; t < 2 * kHalfTaps; ++t) sum += row[t] = Kernel(t - (kHalfTaps - 1) - frac);
        for (int t = 0; t < 2 * kHalfTaps; ++t) row[t] /= sum;
    }
}

void WowInterpolator::at(const double* frames, std::size_t stride, uint64_t count, double position, double* left,
                         double* right) const {
    const double floor = std::floor(position);
    const double phase = (position - floor) * kPhases;
    const int p = std::min(kPhases - 1, static_cast<int>(phase));
    const double u = phase - p;
    const double* r0 = table_.data() + p * 2 * kHalfTaps;
    const double* r1 = r0 + 2 * kHalfTaps;
    const auto first = static_cast<int64_t>(floor) - (kHalfTaps - 1);
    double l = 0, r = 0;
    if (first >= 0 && first + 2 * kHalfTaps <= static_cast<int64_t>(count)) {
        const double* x = frames + static_cast<uint64_t>(first) * stride;
        for (int t = 0; t < 2 * kHalfTaps; ++t) {
            const double h = r0[t] + u * (r1[t] - r0[t]);
            l += h * x[t * stride];
            r += h * x[t * stride + 1];
        }
    } else {
        const auto last = static_cast<int64_t>(count) - 1;
        for (int t = 0; t < 2 * kHalfTaps; ++t) {
            const double h = r0[t] + u * (r1[t] - r0[t]);
            const auto i = static_cast<uint64_t>(std::clamp<int64_t>(first + t, 0, std::max<int64_t>(last, 0)));
            l += h * frames[i * stride];
            r += h * frames[i * stride + 1];
        }
    }
    *left = l;
    *right = r;
}

bool WowResampler::prepare(const WowFit& fit, double rate, uint64_t count) {
    if (rate <= 0) return false;
    rate_ = rate;
    const uint64_t points = count / kGridFrames + 2;
    const double step = static_cast<double>(kGridFrames) / rate;
    // D(t) = ∫ L, on the grid, its mean removed.
    std::vector<double> integral(points, 0.0);
    double previous = fit.LogSpeedAt(0);
    for (uint64_t g = 1; g < points; ++g) {
        const double value = fit.LogSpeedAt(static_cast<double>(g) * step);
        integral[g] = integral[g - 1] + 0.5 * (previous + value) * step;
        previous = value;
    }
    double mean = 0;
    for (double v : integral) mean += v;
    mean /= static_cast<double>(points);
    for (double& v : integral) v -= mean;
    auto integralAt = [&](double seconds) {
        const double x = std::clamp(seconds / step, 0.0, static_cast<double>(points - 1));
        const auto i = std::min<uint64_t>(static_cast<uint64_t>(x), points - 2);
        const double t = x - static_cast<double>(i);
        return integral[i] * (1 - t) + integral[i + 1] * t;
    };
    // Source time t of output time τ: t + D(t) = τ (D changes slowly, so a few steps settle it).
    shift_.assign(points, 0.0);
    for (uint64_t g = 0; g < points; ++g) {
        const double tau = static_cast<double>(g) * step;
        double t = tau;
        for (int i = 0; i < 4; ++i) t = tau - integralAt(t);
        shift_[g] = (t - tau) * rate;
    }
    return true;
}

double WowResampler::position(uint64_t n) const {
    const uint64_t g = std::min<uint64_t>(n / kGridFrames, shift_.size() - 2);
    const double t = static_cast<double>(n - g * kGridFrames) / kGridFrames;
    return static_cast<double>(n) + shift_[g] * (1 - t) + shift_[g + 1] * t;
}

void WowResampler::process(const double* source, std::size_t stride, uint64_t count, double* out, uint64_t begin,
                           uint64_t end) const {
    for (uint64_t n = begin; n < end; ++n) interpolator_.at(source, stride, count, position(n), out + n * stride, out + n * stride + 1);
}

}  // namespace phonarium::dsp
