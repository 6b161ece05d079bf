#include "engine/dsp/dynamics/SpectralNoiseReduction.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/primitives/ProcessingRate.h"

namespace phonarium::dsp {

namespace {

// Learning from the quietest passages: the power of each bin averaged over segments of this many
// frames (about 0.19 s) and over five neighbouring bins, and the quietest fiftieth of those
// averages taken, from a histogram of levels in 1 dB steps.
constexpr std::size_t kSegmentFrames = 16;
constexpr std::size_t kProfileSpread = 2;
constexpr double kQuietestShare = 0.02;
constexpr double kLevelLowDb = -60.0;
constexpr double kLevelStepDb = 1.0;
constexpr std::size_t kLevelSteps = 300;
// The mean of a steady noise over the chosen percentile of its segment averages (two channels of
// independent noise).
constexpr double kQuietestToMean = 1.465;
// Hiss and groove noise rise towards low frequencies by at most 3 dB per octave (1/f), while the
// bass of music without pauses is never quiet: below kSlopeFromHz the learned power is held
// under a 1/f line through its level between kSlopeFromHz and twice that.
constexpr double kSlopeFromHz = 2000.0;

// The gain rule: the weight of the last frame's clean estimate in the a-priori signal-to-noise
// ratio, and the smoothing of the coherence of the two channels.
constexpr double kDecisionWeight = 0.98;
constexpr double kCoherenceWeight = 0.8;

// Frames at the start whose window reaches before the first sample.
std::size_t LeadFrames(std::size_t frameSize) { return frameSize / SpectralHop(frameSize) - 1; }

// Power of each bin smoothed over its neighbours, [1/4 1/2 1/4], the ends mirrored.
void SmoothAcross(const double* in, double* out, std::size_t n) {
    if (n < 2) {
        if (n == 1) out[0] = in[0];
        return;
    }
    out[0] = 0.5 * in[0] + 0.5 * in[1];
    for (std::size_t k = 1; k + 1 < n; ++k) out[k] = 0.25 * in[k - 1] + 0.5 * in[k] + 0.25 * in[k + 1];
    out[n - 1] = 0.5 * in[n - 1] + 0.5 * in[n - 2];
}

}  // namespace

std::size_t SpectralFrameSize(double rate) {
    switch (ProcessingRatePairIndex(rate)) {
        case 0: return 2048;
        case 1: return 4096;
        default: return 0;
    }
}

// ---- Learning ------------------------------------------------------------------------------

bool NoiseProfileLearner::prepare(double rate, Method method) {
    const std::size_t size = SpectralFrameSize(rate);
    if (size == 0) return false;
    rate_ = rate;
    for (auto& s : stft_)
        if (!s.prepare(size, SpectralHop(size))) return false;
    method_ = method;
    bins_ = stft_[0].bins();
    sum_.assign(bins_, 0.0);
    histogram_.assign(method == Method::kQuietest ? bins_ * kLevelSteps : 0, 0);
    reset();
    return true;
}

void NoiseProfileLearner::reset() {
    for (auto& s : stft_) s.reset();
    std::fill(sum_.begin(), sum_.end(), 0.0);
    std::fill(histogram_.begin(), histogram_.end(), 0);
    framesSeen_ = segmentFrames_ = segments_ = 0;
}

void NoiseProfileLearner::process(const double* in, std::size_t stride, uint64_t frames) {
    if (bins_ == 0) return;
    while (frames > 0) {
        const std::size_t n = stft_[0].write(in, stride, static_cast<std::size_t>(std::min<uint64_t>(frames, SIZE_MAX)));
        stft_[1].write(in + 1, stride, n);
        in += n * stride;
        frames -= n;
        if (stft_[0].frameReady()) frame();
    }
}

void NoiseProfileLearner::frame() {
    const auto l = stft_[0].analyse();
    const auto r = stft_[1].analyse();
    stft_[0].skip();
    stft_[1].skip();
    if (++framesSeen_ <= LeadFrames(stft_[0].frameSize())) return;
    for (std::size_t k = 0; k < bins_; ++k) sum_[k] += 0.5 * (std::norm(l[k]) + std::norm(r[k]));
    if (method_ == Method::kQuietest && ++segmentFrames_ == kSegmentFrames) endSegment();
}

void NoiseProfileLearner::endSegment() {
    const double scale = 1.0 / static_cast<double>(segmentFrames_);
    for (std::size_t k = 0; k < bins_; ++k) {
        const std::size_t from = k >= kProfileSpread ? k - kProfileSpread : 0;
        const std::size_t to = std::min(bins_ - 1, k + kProfileSpread);
        double p = 0;
        for (std::size_t j = from; j <= to; ++j) p += sum_[j];
        p *= scale / static_cast<double>(to - from + 1);
        const double level = p > 0 ? 10.0 * std::log10(p) : kLevelLowDb;
        const double step = std::clamp((level - kLevelLowDb) / kLevelStepDb, 0.0, double(kLevelSteps - 1));
        ++histogram_[k * kLevelSteps + static_cast<std::size_t>(step)];
    }
    std::fill(sum_.begin(), sum_.end(), 0.0);
    segmentFrames_ = 0;
    ++segments_;
}

bool NoiseProfileLearner::hasProfile() const {
    const std::size_t counted = framesSeen_ > LeadFrames(stft_[0].frameSize())
                                    ? framesSeen_ - LeadFrames(stft_[0].frameSize())
                                    : 0;
    return bins_ > 0 && (method_ == Method::kQuietest ? segments_ > 0 : counted > 0);
}

NoiseProfile NoiseProfileLearner::profile() const {
    NoiseProfile p;
    if (!hasProfile()) return p;
    p.frameSize = stft_[0].frameSize();
    p.power.assign(bins_, 0.0);
    if (method_ == Method::kAverage) {
        const double frames = static_cast<double>(framesSeen_ - LeadFrames(p.frameSize));
        for (std::size_t k = 0; k < bins_; ++k) p.power[k] = sum_[k] / frames;
        return p;
    }
    // The level below which the chosen share of the segments lies, between the edges of its step.
    const double wanted = kQuietestShare * static_cast<double>(segments_);
    for (std::size_t k = 0; k < bins_; ++k) {
        const uint32_t* h = histogram_.data() + k * kLevelSteps;
        double below = 0;
        double level = kLevelLowDb + kLevelStepDb * kLevelSteps;
        for (std::size_t i = 0; i < kLevelSteps; ++i) {
            if (h[i] > 0 && below + h[i] >= wanted) {
                const double within = std::clamp((wanted - below) / h[i], 0.0, 1.0);
                level = kLevelLowDb + kLevelStepDb * (static_cast<double>(i) + within);
                break;
            }
            below += h[i];
        }
        p.power[k] = kQuietestToMean * std::pow(10.0, level / 10.0);
    }
    // The 1/f line: the median of power × frequency over the reference octave.
    const double binHz = rate_ / static_cast<double>(p.frameSize);
    const auto from = static_cast<std::size_t>(std::ceil(kSlopeFromHz / binHz));
    const auto to = std::min(bins_ - 1, static_cast<std::size_t>(2.0 * kSlopeFromHz / binHz));
    if (from >= 1 && to > from) {
        std::vector<double> scaled;
        for (std::size_t k = from; k <= to; ++k) scaled.push_back(p.power[k] * static_cast<double>(k));
        std::nth_element(scaled.begin(), scaled.begin() + static_cast<std::ptrdiff_t>(scaled.size() / 2), scaled.end());
        const double line = scaled[scaled.size() / 2];
        for (std::size_t k = 0; k < from; ++k)
            p.power[k] = std::min(p.power[k], line / static_cast<double>(std::max<std::size_t>(k, 1)));
    }
    return p;
}

// ---- Reduction -----------------------------------------------------------------------------

bool SpectralNoiseReducer::prepare(double rate, double reductionDb, const NoiseProfile& noise) {
    const std::size_t size = SpectralFrameSize(rate);
    if (size == 0 || !(reductionDb >= 0 && reductionDb <= 30)) return false;
    if (reductionDb > 0 && (noise.frameSize != size || noise.power.size() != size / 2 + 1)) return false;
    for (auto& s : stft_)
        if (!s.prepare(size, SpectralHop(size))) return false;
    bins_ = stft_[0].bins();
    bypass_ = reductionDb == 0;
    floor_ = std::pow(10.0, -reductionDb / 20.0);
    noise_.assign(bins_, 0.0);
    if (!bypass_) {
        // A bin without noise power keeps its signal: a tiny noise makes the ratio large there.
        for (std::size_t k = 0; k < bins_; ++k) noise_[k] = std::max(noise.power[k], 1e-30);
    }
    for (int i = 0; i < 3; ++i) {
        previousClean_[i].assign(bins_, 0.0);
        power_[i].assign(bins_, 0.0);
        gain_[i].assign(bins_, 1.0);
    }
    crossRe_.assign(bins_, 0.0);
    crossIm_.assign(bins_, 0.0);
    autoL_.assign(bins_, 0.0);
    autoR_.assign(bins_, 0.0);
    reset();
    return true;
}

void SpectralNoiseReducer::reset() {
    for (auto& s : stft_) s.reset();
    for (auto& v : previousClean_) std::fill(v.begin(), v.end(), 0.0);
    std::fill(crossRe_.begin(), crossRe_.end(), 0.0);
    std::fill(crossIm_.begin(), crossIm_.end(), 0.0);
    std::fill(autoL_.begin(), autoL_.end(), 0.0);
    std::fill(autoR_.begin(), autoR_.end(), 0.0);
}

void SpectralNoiseReducer::process(const double* in, std::size_t inStride, double* out, std::size_t outStride,
                                   uint64_t frames) {
    if (bins_ == 0) return;
    while (frames > 0) {
        const std::size_t n = stft_[0].write(in, inStride, static_cast<std::size_t>(std::min<uint64_t>(frames, SIZE_MAX)));
        stft_[1].write(in + 1, inStride, n);
        stft_[0].read(out, outStride, n);
        stft_[1].read(out + 1, outStride, n);
        in += n * inStride;
        out += n * outStride;
        frames -= n;
        if (stft_[0].frameReady()) frame();
    }
}

void SpectralNoiseReducer::frame() {
    const auto l = stft_[0].analyse();
    const auto r = stft_[1].analyse();
    if (!bypass_) {
        const std::size_t n = bins_;
        // Coherence of the two channels per bin, from spectra smoothed over time.
        constexpr double c = kCoherenceWeight;
        for (std::size_t k = 0; k < n; ++k) {
            const std::complex<double> x = l[k] * std::conj(r[k]);
            crossRe_[k] = c * crossRe_[k] + (1 - c) * x.real();
            crossIm_[k] = c * crossIm_[k] + (1 - c) * x.imag();
            autoL_[k] = c * autoL_[k] + (1 - c) * std::norm(l[k]);
            autoR_[k] = c * autoR_[k] + (1 - c) * std::norm(r[k]);
            gain_[0][k] = std::norm(l[k]);
            gain_[1][k] = std::norm(r[k]);
            gain_[2][k] = 0.5 * (gain_[0][k] + gain_[1][k]);
        }
        // The gain of each bin for L, R and both (the powers wait in gain_ until smoothed).
        constexpr double a = kDecisionWeight;
        for (int i = 0; i < 3; ++i) {
            SmoothAcross(gain_[i].data(), power_[i].data(), n);
            double* g = gain_[i].data();
            const double* p = power_[i].data();
            double* clean = previousClean_[i].data();
            for (std::size_t k = 0; k < n; ++k) {
                const double inverseNoise = 1.0 / noise_[k];
                const double posterior = p[k] * inverseNoise;
                const double prior = a * clean[k] * inverseNoise + (1 - a) * std::max(posterior - 1.0, 0.0);
                g[k] = std::max(prior / (1.0 + prior), floor_);
            }
            // A bin well above both neighbours is a remnant of the noise, not a partial (which
            // spreads over several bins): it keeps the larger neighbour's gain.
            double left = g[0];
            for (std::size_t k = 1; k + 1 < n; ++k) {
                const double here = g[k];
                g[k] = std::min(here, std::max(left, g[k + 1]));
                left = here;
            }
            for (std::size_t k = 0; k < n; ++k) clean[k] = g[k] * g[k] * p[k];
        }
        for (std::size_t k = 0; k < n; ++k) {
            const double cross = crossRe_[k] * crossRe_[k] + crossIm_[k] * crossIm_[k];
            const double both = autoL_[k] * autoR_[k];
            const double coherence = both > 0 ? std::min(1.0, cross / both) : 0.0;
            l[k] *= coherence * gain_[2][k] + (1 - coherence) * gain_[0][k];
            r[k] *= coherence * gain_[2][k] + (1 - coherence) * gain_[1][k];
        }
    }
    stft_[0].synthesise();
    stft_[1].synthesise();
}

}  // namespace phonarium::dsp
