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
constexpr double kFoundDb = 10.0;         // prominence that counts as hum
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
    double prominenceDb(double hz) const {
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
    if (x <= 0) return track.front();
    const auto i = static_cast<std::size_t>(x);
    if (i + 1 >= track.size()) return track.back();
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
    std::vector<double> offset, weight;  // per step between blocks
    for (std::size_t b = 0; b + 1 < c.size(); ++b) {
        double sum = 0, wsum = 0;
        for (std::size_t h = 0; h < profile.harmonics.size(); ++h) {
            const double k = profile.harmonics[h];
            const std::complex<double> advance = c[b + 1][h] * std::conj(c[b][h]);
            const double df = std::arg(advance) / (2 * kPi * k * profile.trackStep);
            const double snr = std::abs(advance) / std::sqrt(floor[b][h] * floor[b + 1][h]);
            if (snr < 10) continue;  // the line does not stand above the music here
            const double w = k * k * snr;
            sum += w * df;
            wsum += w;
        }
        offset.push_back(wsum > 0 ? sum / wsum : 0);
        weight.push_back(wsum);
    }
    double total = 0, totalWeight = 0;
    for (std::size_t i = 0; i < offset.size(); ++i) {
        total += weight[i] * offset[i];
        totalWeight += weight[i];
    }
    const double mean = totalWeight > 0 ? total / totalWeight : 0;
    profile.fundamental = fit.fundamental + mean;
    // Track points sit between the centres of the two blocks they compare: the first at
    // 1.5 s, i.e. 0.5·step + 1·step; a point before it repeats the first.
    profile.track.assign(offset.size() + 1, profile.fundamental);
    for (std::size_t i = 0; i < offset.size(); ++i) {
        double s = 0, w = 0;
        const std::size_t from = i >= kTrackSmoothing ? i - kTrackSmoothing : 0;
        const std::size_t to = std::min(offset.size(), i + kTrackSmoothing + 1);
        for (std::size_t j = from; j < to; ++j) {
            s += weight[j] * offset[j];
            w += weight[j];
        }
        profile.track[i + 1] = fit.fundamental + (w > 0 ? s / w : mean);
    }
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
