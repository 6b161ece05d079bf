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
constexpr int kHarmonics = 3;
constexpr double kSignificance = 5;       // standard errors
constexpr double kSmallestDeviation = 1e-4;  // 0.01 %
constexpr double kOutlier = 4;             // robust standard deviations

BiquadCoefficients LowPass(double corner, double q, double rate) {
    const double w0 = 2 * kPi * corner / rate, alpha = std::sin(w0) / (2 * q), c = std::cos(w0);
    const double a0 = 1 + alpha;
    return {(1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, 2 * c / a0, -(1 - alpha) / a0};
}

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

// Columns of the model for one sinusoid of the log speed, a·cos(Ωt) + b·sin(Ωt), as seen in the
// increments: the window's averaging (G) and the second difference over the hop (K).
struct Column {
    double omega, scale;  // scale = G·K
};
Column MakeColumn(double hz, const PitchSpeedCurve& c) {
    const double omega = 2 * kPi * hz, delta = c.hopSeconds;
    const double k = 2 * (1 - std::cos(omega * delta)) / (omega * delta);
    return {omega, WindowGain(omega, c.windowSeconds) * k};
}

// Solves the symmetric positive system A·x = b (n ≤ 8) in place; A is replaced by its inverse.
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

struct LeastSquares {
    std::vector<double> coefficients, inverse;
    double noise = 0;  // variance of an increment of weight 1
    bool ok = false;
};

// Weighted least squares of the increments in [from, to) on the columns.
LeastSquares Fit(const PitchSpeedCurve& c, const std::vector<Column>& cols, std::size_t from, std::size_t to,
                 const std::vector<double>& weight) {
    const int p = static_cast<int>(2 * cols.size());
    std::vector<double> ata(p * p, 0.0), atb(p, 0.0), row(p);
    std::size_t used = 0;
    for (std::size_t m = from; m < to; ++m) {
        const double w = weight[m];
        if (w <= 0) continue;
        ++used;
        const double t = c.firstSeconds + static_cast<double>(m) * c.hopSeconds;
        for (std::size_t j = 0; j < cols.size(); ++j) {
            row[2 * j] = -cols[j].scale * std::sin(cols[j].omega * t);
            row[2 * j + 1] = cols[j].scale * std::cos(cols[j].omega * t);
        }
        for (int i = 0; i < p; ++i) {
            atb[i] += w * row[i] * c.increment[m];
            for (int k = 0; k <= i; ++k) ata[i * p + k] += w * row[i] * row[k];
        }
    }
    LeastSquares out;
    if (used <= static_cast<std::size_t>(p) + 2) return out;
    for (int i = 0; i < p; ++i)
        for (int k = i + 1; k < p; ++k) ata[i * p + k] = ata[k * p + i];
    if (!SolveAndInvert(ata, atb, p)) return out;
    out.coefficients = atb;
    out.inverse = ata;
    double rss = 0, wsum = 0;
    for (std::size_t m = from; m < to; ++m) {
        if (weight[m] <= 0) continue;
        const double t = c.firstSeconds + static_cast<double>(m) * c.hopSeconds;
        double model = 0;
        for (std::size_t j = 0; j < cols.size(); ++j)
            model += cols[j].scale * (-atb[2 * j] * std::sin(cols[j].omega * t) + atb[2 * j + 1] * std::cos(cols[j].omega * t));
        const double r = c.increment[m] - model;
        rss += weight[m] * r * r;
        wsum += weight[m];
    }
    out.noise = rss / static_cast<double>(used - p);
    out.ok = wsum > 0;
    return out;
}

// Explained weighted sum of squares of one sinusoid at `hz` over the whole curve.
double Explained(const PitchSpeedCurve& c, double hz) {
    const Column col = MakeColumn(hz, c);
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (std::size_t m = 0; m < c.increment.size(); ++m) {
        const double w = c.weight[m];
        if (w <= 0) continue;
        const double t = c.firstSeconds + static_cast<double>(m) * c.hopSeconds;
        const double s = std::sin(col.omega * t), k = std::cos(col.omega * t), y = c.increment[m];
        ss += w * s * s;
        cc += w * k * k;
        sc += w * s * k;
        ys += w * y * s;
        yc += w * y * k;
    }
    const double det = ss * cc - sc * sc;
    if (det <= 0) return 0;
    return (ys * ys * cc - 2 * ys * yc * sc + yc * yc * ss) / det;
}

// The frequency in [low, high] (steps of `step`) that explains most, refined by a parabola.
std::pair<double, double> BestFrequency(const PitchSpeedCurve& c, double low, double high, double step) {
    std::vector<double> score;
    for (double f = low; f <= high + 0.5 * step; f += step) score.push_back(Explained(c, f));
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
            const double kk = static_cast<double>(k);
            const double da = wrap(std::arg(cur[k] * std::conj(prev[k])) - advance * kk);
            const double db = wrap(std::arg(next[k] * std::conj(cur[k])) - advance * kk);
            const double fa = kk + da / advance, fb = kk + db / advance;
            if (fa <= 0 || fb <= 0) continue;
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
    fit.rotation = BestFrequency(curve, 0.98 * nominalRotation, 1.02 * nominalRotation, 0.0005 * nominalRotation).first;
    std::vector<Column> cols;
    for (int h = 1; h <= kHarmonics; ++h) cols.push_back(MakeColumn(fit.rotation * h, curve));
    if (flutter) {
        const auto [hz, prominence] = BestFrequency(curve, 2.0, 10.0, 0.01);
        // A line well above the rest of the band that is not one of the rotation's harmonics.
        bool harmonic = false;
        for (int h = 1; h <= 8; ++h) harmonic = harmonic || std::abs(hz - h * fit.rotation) < 0.05;
        if (prominence > 30 && !harmonic) {
            fit.flutter = hz;
            cols.push_back(MakeColumn(hz, curve));
        }
    }
    const int p = static_cast<int>(2 * cols.size());

    fit.segmentSeconds = std::max(12.0, 8.0 / fit.rotation);
    const double length = std::max(durationSeconds, curve.firstSeconds + curve.hopSeconds * curve.increment.size());
    if (length <= fit.segmentSeconds) {
        fit.centres.push_back(0.5 * length);
    } else {
        const double hop = 0.5 * fit.segmentSeconds;
        const auto n = static_cast<std::size_t>(std::ceil((length - fit.segmentSeconds) / hop));
        const double step = (length - fit.segmentSeconds) / static_cast<double>(n);
        for (std::size_t i = 0; i <= n; ++i) fit.centres.push_back(0.5 * fit.segmentSeconds + i * step);
    }
    auto indexAt = [&](double seconds) {
        const double m = (seconds - curve.firstSeconds) / curve.hopSeconds;
        return static_cast<std::size_t>(std::clamp(m, 0.0, static_cast<double>(curve.increment.size())));
    };
    for (double centre : fit.centres) {
        const std::size_t from = indexAt(centre - 0.5 * fit.segmentSeconds);
        const std::size_t to = indexAt(centre + 0.5 * fit.segmentSeconds);
        std::vector<double> weight = curve.weight;
        LeastSquares ls = Fit(curve, cols, from, to, weight);
        std::vector<double> coefficients(p, 0.0);
        if (ls.ok) {
            // Once more without the increments that lie far from the first fit.
            std::vector<double> residuals;
            for (std::size_t m = from; m < to; ++m) {
                if (weight[m] <= 0) continue;
                const double t = curve.firstSeconds + static_cast<double>(m) * curve.hopSeconds;
                double model = 0;
                for (std::size_t j = 0; j < cols.size(); ++j)
                    model += cols[j].scale * (-ls.coefficients[2 * j] * std::sin(cols[j].omega * t) +
                                              ls.coefficients[2 * j + 1] * std::cos(cols[j].omega * t));
                residuals.push_back(std::abs(curve.increment[m] - model));
            }
            std::vector<double> sorted = residuals;
            std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
            const double spread = 1.4826 * sorted[sorted.size() / 2];
            std::size_t r = 0;
            for (std::size_t m = from; m < to; ++m) {
                if (weight[m] <= 0) continue;
                if (residuals[r++] > kOutlier * spread) weight[m] = 0;
            }
            LeastSquares again = Fit(curve, cols, from, to, weight);
            if (again.ok) ls = again;
            for (std::size_t j = 0; j < cols.size(); ++j) {
                const double a = ls.coefficients[2 * j], b = ls.coefficients[2 * j + 1];
                const double amplitude = std::hypot(a, b);
                const double error =
                    std::sqrt(ls.noise * 0.5 * (ls.inverse[(2 * j) * p + 2 * j] + ls.inverse[(2 * j + 1) * p + 2 * j + 1]));
                if (amplitude > kSignificance * error && amplitude > kSmallestDeviation) {
                    coefficients[2 * j] = a;
                    coefficients[2 * j + 1] = b;
                    fit.found = true;
                }
            }
        }
        fit.coefficients.push_back(std::move(coefficients));
    }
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
