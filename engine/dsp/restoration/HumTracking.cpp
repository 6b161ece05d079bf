#include "engine/dsp/restoration/HumTracking.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "engine/dsp/primitives/ProcessingRate.h"
#include "engine/dsp/restoration/HumFilters.h"
#include "engine/dsp/restoration/HumSpectrum.h"

namespace phonarium::dsp {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kSearchBlockSeconds = 4.0;
constexpr double kTrackBlockSeconds = 2.0;
constexpr double kTrackStepSeconds = 1.0;
constexpr int kTrackSmoothing = 8;       // track points either side
constexpr double kFoundDb = 12.0;         // prominence that counts as hum
constexpr double kFloorOffsets[] = {1.5, 2.0, 2.5, 3.0};

// The standard low-pass section (Q) with the feedback signs of Biquad.h.
BiquadCoefficients LowPass(double corner, double q, double rate) {
    const double w0 = 2 * kPi * corner / rate, alpha = std::sin(w0) / (2 * q), c = std::cos(w0);
    const double a0 = 1 + alpha;
    return {(1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, 2 * c / a0, -(1 - alpha) / a0};
}

// The mid signal low-passed and decimated to about 2.8 kHz.
std::vector<double> DecimatedMid(const double* frames, std::size_t stride, uint64_t count, double rate,
                                 uint32_t factor) {
    BiquadCascade<2> lowPass;
    lowPass.section(0).setCoefficients(LowPass(700, 0.5411961, rate));
    lowPass.section(1).setCoefficients(LowPass(700, 1.3065630, rate));
    std::vector<double> out;
    out.reserve(count / factor + 1);
    for (uint64_t n = 0; n < count; ++n) {
        const double y = lowPass.processSample(0.5 * (frames[n * stride] + frames[n * stride + 1]));
        if (n % factor == 0) out.push_back(y);
    }
    return out;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Power spectrum averaged over blocks, read by frequency with linear interpolation.
struct AveragedSpectrum {
    std::vector<double> power;
    double binHz = 1;
    double at(double hz) const {
        const double x = hz / binHz;
        const auto i = static_cast<std::size_t>(x);
        if (i + 1 >= power.size()) return 0;
        const double t = x - static_cast<double>(i);
        return power[i] * (1 - t) + power[i + 1] * t;
    }
    // A line at `hz`: its power the largest within ±1.5 Hz (from 0.2 Hz out). A tone beside it,
    // whose skirt or side lobes merely pass through `hz`, fails this.
    bool peaksAt(double hz) const {
        const double p = at(hz);
        for (double o = 0.2; o <= 1.5; o += 0.1)
            if (at(hz - o) > p || at(hz + o) > p) return false;
        return true;
    }
    double prominenceDb(double hz) const {
        if (!peaksAt(hz)) return 0;
        std::vector<double> floor;
        for (double o : kFloorOffsets) {
            floor.push_back(at(hz - o));
            floor.push_back(at(hz + o));
        }
        const double f = Median(floor);
        const double p = at(hz);
        if (p <= 0) return 0;
        if (f <= 0) return 100;
        return 10 * std::log10(p / f);
    }
};

struct FamilyFit {
    double fundamental = 0, score = 0;
};

double Score(const AveragedSpectrum& s, double f) {
    double sum = 0;
    for (int k = 1; k <= kHumMaxHarmonics; ++k) sum += std::max(0.0, s.prominenceDb(k * f));
    return sum;
}

FamilyFit SearchFamily(const AveragedSpectrum& s, double nominal) {
    const double step = 0.01;
    const int steps = static_cast<int>(std::lround(0.01 * nominal / step));
    std::vector<double> scores;
    for (int i = -steps; i <= steps; ++i) scores.push_back(Score(s, nominal + i * step));
    const auto best = static_cast<std::size_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
    double f = nominal + (static_cast<double>(best) - steps) * step;
    if (best > 0 && best + 1 < scores.size()) {
        const double a = scores[best - 1], b = scores[best], c = scores[best + 1];
        const double d = a - 2 * b + c;
        if (d < 0) f += step * std::clamp(0.5 * (a - c) / d, -0.5, 0.5);
    }
    return {f, scores[best]};
}

// Complex amplitude of x[from … from+len) at `hz` (Hann window), the phase referred to sample 0.
std::complex<double> Probe(const std::vector<double>& x, std::size_t from, std::size_t len, double hz, double rate) {
    const double w = 2 * kPi * hz / rate;
    const std::complex<double> step = std::polar(1.0, -w);
    std::complex<double> rot = std::polar(1.0, -w * static_cast<double>(from));
    std::complex<double> sum = 0;
    const double wn = 2 * kPi / static_cast<double>(len);
    for (std::size_t n = 0; n < len; ++n) {
        const double hann = 0.5 - 0.5 * std::cos(wn * (static_cast<double>(n) + 0.5));
        sum += (hann * x[from + n]) * rot;
        rot *= step;
        if ((n & 1023) == 1023) rot /= std::abs(rot);
    }
    return sum;
}

}  // namespace

double HumProfile::FundamentalAt(double seconds) const {
    if (track.empty()) return fundamental;
    const double x = seconds / trackStep - 0.5;
    if (track.size() < 3) return track.back();
    // Before the second point and after the last, the line through the nearest two points
    // (the first point only repeats the second).
    const std::size_t i = x <= 1 ? 1 : std::min(static_cast<std::size_t>(x), track.size() - 2);
    const double t = x - static_cast<double>(i);
    return track[i] * (1 - t) + track[i + 1] * t;
}

HumProfile AnalyseHum(const double* frames, std::size_t stride, uint64_t count, double rate, HumFamily family) {
    HumProfile profile;
    const int r = ProcessingRateIndex(rate);
    if (r < 0 || family == HumFamily::kBoth) return profile;
    const uint32_t factor = r < 2 ? 16 : 32;
    const double low = rate / factor;
    const std::vector<double> x = DecimatedMid(frames, stride, count, rate, factor);
    if (x.size() < static_cast<std::size_t>(low)) return profile;  // less than a second

    // The quietest blocks.
    const auto block = std::min(x.size(), static_cast<std::size_t>(kSearchBlockSeconds * low));
    std::vector<std::pair<double, std::size_t>> loudness;
    for (std::size_t b = 0; b + block <= x.size(); b += block) {
        double e = 0;
        for (std::size_t n = b; n < b + block; ++n) e += x[n] * x[n];
        loudness.push_back({e, b});
    }
    std::sort(loudness.begin(), loudness.end());
    const std::size_t quiet = std::clamp<std::size_t>(loudness.size() / 4, 1, 8);

    HumSpectrum fft(block, 1u << 17);
    AveragedSpectrum spectrum;
    spectrum.binHz = low / static_cast<double>(fft.size());
    spectrum.power.assign(fft.size() / 2 + 1, 0.0);
    for (std::size_t i = 0; i < quiet; ++i) {
        const std::vector<double>& p = fft.hannPower(x.data() + loudness[i].second);
        for (std::size_t k = 0; k < p.size(); ++k) spectrum.power[k] += p[k];
    }

    FamilyFit fit;
    if (family == HumFamily::kFifty || family == HumFamily::kAutomatic) {
        fit = SearchFamily(spectrum, 50);
        profile.nominal = 50;
    }
    if (family == HumFamily::kSixty || family == HumFamily::kAutomatic) {
        const FamilyFit sixty = SearchFamily(spectrum, 60);
        if (family == HumFamily::kSixty || sixty.score > fit.score) {
            fit = sixty;
            profile.nominal = 60;
        }
    }
    profile.fundamental = fit.fundamental;
    for (int k = 1; k <= kHumMaxHarmonics && k * fit.fundamental < 0.45 * low; ++k) {
        const double db = spectrum.prominenceDb(k * fit.fundamental);
        if (db >= kFoundDb) {
            profile.harmonics.push_back(k);
            profile.prominenceDb.push_back(db);
        }
    }
    // Hum shows at least two lines; one alone is more likely a note of the music.
    if (profile.harmonics.size() < 2) {
        profile.harmonics.clear();
        profile.prominenceDb.clear();
    }
    profile.found = !profile.harmonics.empty();
    if (!profile.found) return profile;

    // The drift: phase advances of each harmonic from one 2 s block to the next, 1 s later.
    const auto len = static_cast<std::size_t>(kTrackBlockSeconds * low);
    const auto hop = static_cast<std::size_t>(kTrackStepSeconds * low);
    profile.trackStep = static_cast<double>(hop) / low;
    std::vector<std::vector<std::complex<double>>> c;  // per block, per harmonic
    std::vector<std::vector<double>> floor;
    for (std::size_t b = 0; b + len <= x.size(); b += hop) {
        std::vector<std::complex<double>> line;
        std::vector<double> beside;
        for (int k : profile.harmonics) {
            const double hz = k * fit.fundamental;
            line.push_back(Probe(x, b, len, hz, low));
            beside.push_back(0.5 * (std::norm(Probe(x, b, len, hz - 2.0, low)) +
                                    std::norm(Probe(x, b, len, hz + 2.0, low))) + 1e-30);
        }
        c.push_back(std::move(line));
        floor.push_back(std::move(beside));
    }
    // Each harmonic's phase advance from block to block, and how far its line stands above
    // the music beside it.
    const std::size_t steps = c.size() > 1 ? c.size() - 1 : 0, lines = profile.harmonics.size();
    std::vector<double> advance(steps * lines), strength(steps * lines);
    for (std::size_t b = 0; b < steps; ++b) {
        for (std::size_t h = 0; h < lines; ++h) {
            const std::complex<double> a = c[b + 1][h] * std::conj(c[b][h]);
            advance[b * lines + h] = std::arg(a);
            strength[b * lines + h] = std::abs(a) / std::sqrt(floor[b][h] * floor[b + 1][h]);
        }
    }
    // The offset from the searched fundamental per step: first from the harmonics up to the
    // third alone (their advances cannot wrap for offsets within ±0.16 Hz), smoothed; then from
    // all of them, each advance unwrapped around the offset that first estimate predicts.
    // Smoothing by a weighted straight line through the points within ±8 steps, read at the
    // point itself: a steady drift is followed without lag, at the ends too.
    auto smooth = [](const std::vector<double>& v, const std::vector<double>& w, double fallback) {
        std::vector<double> out(v.size(), fallback);
        for (std::size_t i = 0; i < v.size(); ++i) {
            const std::size_t from = i >= kTrackSmoothing ? i - kTrackSmoothing : 0;
            const std::size_t to = std::min(v.size(), i + kTrackSmoothing + 1);
            double sw = 0, sx = 0, sv = 0;
            for (std::size_t j = from; j < to; ++j) {
                sw += w[j];
                sx += w[j] * static_cast<double>(j);
                sv += w[j] * v[j];
            }
            if (sw <= 0) continue;
            const double mx = sx / sw, mv = sv / sw;
            double sxx = 0, sxv = 0;
            for (std::size_t j = from; j < to; ++j) {
                const double dx = static_cast<double>(j) - mx;
                sxx += w[j] * dx * dx;
                sxv += w[j] * dx * (v[j] - mv);
            }
            const double slope = sxx > 1e-9 * sw ? sxv / sxx : 0;
            out[i] = mv + slope * (static_cast<double>(i) - mx);
        }
        return out;
    };
    auto estimate = [&](int highest, const std::vector<double>* predicted, std::vector<double>& offset,
                        std::vector<double>& weight) {
        offset.assign(steps, 0.0);
        weight.assign(steps, 0.0);
        for (std::size_t b = 0; b < steps; ++b) {
            double sum = 0, wsum = 0;
            for (std::size_t h = 0; h < lines; ++h) {
                const int k = profile.harmonics[h];
                const double snr = strength[b * lines + h];
                if (k > highest || snr < 10) continue;  // the line does not stand above the music here
                const double turn = 2 * kPi * k * profile.trackStep;
                double a = advance[b * lines + h];
                if (predicted) {
                    const double expected = turn * (*predicted)[b];
                    a = expected + std::remainder(a - expected, 2 * kPi);
                }
                const double w = static_cast<double>(k) * k * snr;
                sum += w * a / turn;
                wsum += w;
            }
            offset[b] = wsum > 0 ? sum / wsum : 0;
            weight[b] = wsum;
        }
    };
    std::vector<double> offset, weight;
    estimate(3, nullptr, offset, weight);
    const std::vector<double> coarse = smooth(offset, weight, 0.0);
    estimate(kHumMaxHarmonics, &coarse, offset, weight);
    double total = 0, totalWeight = 0;
    for (std::size_t i = 0; i < offset.size(); ++i) {
        total += weight[i] * offset[i];
        totalWeight += weight[i];
    }
    const double mean = totalWeight > 0 ? total / totalWeight : 0;
    profile.fundamental = fit.fundamental + mean;
    // Track points sit between the centres of the two blocks they compare: the first at
    // 1.5 s, i.e. 0.5·step + 1·step; a point before it repeats the first.
    const std::vector<double> fine = smooth(offset, weight, mean);
    profile.track.assign(offset.size() + 1, profile.fundamental);
    for (std::size_t i = 0; i < fine.size(); ++i) profile.track[i + 1] = fit.fundamental + fine[i];
    if (!offset.empty()) profile.track[0] = profile.track[1];
    return profile;
}

BiquadCoefficients HumTracker::Notch(double centre, double bandwidth, double rate) {
    const double w0 = 2 * kPi * centre / rate;
    const double q = centre / bandwidth;
    const double alpha = std::sin(w0) / (2 * q);
    const double b0 = 1 / (1 + alpha);
    return {b0, -2 * std::cos(w0) * b0, b0, 2 * std::cos(w0) * b0, -(1 - alpha) * b0};
}

bool HumTracker::prepare(double rate, const HumProfile& profile, bool bassCompensation) {
    const int i = ProcessingRateIndex(rate);
    if (i < 0 || profile.harmonics.size() > kHumMaxHarmonics) return false;
    profile_ = profile;
    rate_ = rate;
    shelfOn_ = bassCompensation;
    shelf_.setCoefficients(kHumBassShelf[i]);
    reset();
    return true;
}

void HumTracker::reset() {
    for (auto& n : notches_) n.reset();
    shelf_.reset();
    segment_ = UINT64_MAX;
}

void HumTracker::prime(const double* in, std::size_t inStride, uint64_t count) {
    const std::size_t lines = profile_.harmonics.size();
    if (lines == 0 || count == 0) return;
    const double f = profile_.FundamentalAt(0);
    const auto fitted = std::min<uint64_t>(count, static_cast<uint64_t>(2 * rate_));
    const int p = static_cast<int>(2 * lines);
    // Least squares of each channel on cos and sin of every harmonic (every 4th frame).
    std::vector<double> ata(p * p, 0.0), atb[2] = {std::vector<double>(p, 0.0), std::vector<double>(p, 0.0)};
    std::vector<double> row(p);
    for (uint64_t n = 0; n < fitted; n += 4) {
        for (std::size_t h = 0; h < lines; ++h) {
            const double w = 2 * kPi * profile_.harmonics[h] * f * static_cast<double>(n) / rate_;
            row[2 * h] = std::cos(w);
            row[2 * h + 1] = std::sin(w);
        }
        for (int i = 0; i < p; ++i) {
            for (int k = 0; k < p; ++k) ata[i * p + k] += row[i] * row[k];
            for (int c = 0; c < 2; ++c) atb[c][i] += row[i] * in[n * inStride + c];
        }
    }
    // Gaussian elimination with partial pivoting, both channels at once.
    for (int col = 0; col < p; ++col) {
        int pivot = col;
        for (int r = col + 1; r < p; ++r)
            if (std::abs(ata[r * p + col]) > std::abs(ata[pivot * p + col])) pivot = r;
        if (std::abs(ata[pivot * p + col]) < 1e-9) return;  // too short to tell the harmonics apart
        for (int k = 0; k < p; ++k) std::swap(ata[col * p + k], ata[pivot * p + k]);
        for (auto& b : atb) std::swap(b[col], b[pivot]);
        for (int r = col + 1; r < p; ++r) {
            const double m = ata[r * p + col] / ata[col * p + col];
            for (int k = col; k < p; ++k) ata[r * p + k] -= m * ata[col * p + k];
            for (auto& b : atb) b[r] -= m * b[col];
        }
    }
    for (auto& b : atb) {
        for (int r = p - 1; r >= 0; --r) {
            double v = b[r];
            for (int k = r + 1; k < p; ++k) v -= ata[r * p + k] * b[k];
            b[r] = v / ata[r * p + r];
        }
    }
    // The fitted hum continued backwards over the 8 s before the track, through the filter.
    setFundamentalFor(0);
    const auto before = static_cast<int64_t>(8 * rate_);
    // Each harmonic as a turning phasor, started at frame −before and renormalised now and then.
    std::vector<std::complex<double>> phasor(lines), turn(lines);
    for (std::size_t h = 0; h < lines; ++h) {
        const double w = 2 * kPi * profile_.harmonics[h] * f / rate_;
        phasor[h] = std::polar(1.0, -w * static_cast<double>(before));
        turn[h] = std::polar(1.0, w);
    }
    for (int64_t n = -before; n < 0; ++n) {
        double v[2] = {0, 0};
        for (std::size_t h = 0; h < lines; ++h) {
            const double cw = phasor[h].real(), sw = phasor[h].imag();
            for (int c = 0; c < 2; ++c) v[c] += atb[c][2 * h] * cw + atb[c][2 * h + 1] * sw;
            phasor[h] *= turn[h];
        }
        if ((n & 4095) == 0)
            for (auto& z : phasor) z /= std::abs(z);
        SamplePair x = LoadPair(v);
        for (std::size_t h = 0; h < lines; ++h) x = notches_[h].processSample(x);
        if (shelfOn_) shelf_.processSample(x);
    }
}

void HumTracker::setFundamentalFor(uint64_t segment) {
    if (segment == segment_) return;
    segment_ = segment;
    const double seconds = (static_cast<double>(segment * kUpdateFrames) + 0.5 * kUpdateFrames) / rate_;
    const double f = profile_.FundamentalAt(seconds);
    for (std::size_t h = 0; h < profile_.harmonics.size(); ++h)
        notches_[h].setCoefficients(Notch(profile_.harmonics[h] * f, profile_.bandwidth, rate_));
}

template <bool Reverse>
void HumTracker::run(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t first,
                     uint64_t count) {
    const std::size_t used = profile_.harmonics.size();
    uint64_t done = 0;
    while (done < count) {
        // The segment of the next frame to visit and how many of its frames lie in the range.
        const uint64_t k = Reverse ? count - 1 - done : done;
        const uint64_t segment = (first + k) / kUpdateFrames;
        const uint64_t edge = Reverse ? segment * kUpdateFrames : (segment + 1) * kUpdateFrames;
        const uint64_t n = Reverse ? std::min(count - done, first + k - edge + 1)
                                   : std::min(count - done, edge - (first + k));
        setFundamentalFor(segment);
        BiquadPair local[kHumMaxHarmonics];
        for (std::size_t h = 0; h < used; ++h) local[h] = notches_[h];
        BiquadPair shelf = shelf_;
        for (uint64_t j = 0; j < n; ++j) {
            const uint64_t m = Reverse ? k - j : k + j;
            SamplePair v = LoadPair(in + m * inStride);
            for (std::size_t h = 0; h < used; ++h) v = local[h].processSample(v);
            if (shelfOn_) v = shelf.processSample(v);
            StorePair(out + m * outStride, v);
        }
        for (std::size_t h = 0; h < used; ++h) notches_[h] = local[h];
        shelf_ = shelf;
        done += n;
    }
}

void HumTracker::process(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t first,
                         uint64_t count) {
    run<false>(in, inStride, out, outStride, first, count);
}

void HumTracker::processReverse(const double* in, std::size_t inStride, double* out, std::size_t outStride,
                                uint64_t first, uint64_t count) {
    run<true>(in, inStride, out, outStride, first, count);
}

}  // namespace phonarium::dsp
