/*
 * Computes a setting's gains once in `prepare`. `shape` then applies the stateless stylus curve,
 * and `addSurfaceNoise` mixes in low-passed white noise whose filter state and generator carry
 * over between calls. `reset` restarts both from the stored seed, so a rerun after reset repeats
 * the same noise.
 */
#include "engine/dsp/dynamics/RazeziModel.h"

#include <cmath>

namespace phonarium::dsp {

RazeziGains RazeziGainsOf(const RazeziSettings& settings) {
    RazeziGains g{kRazeziDistortionPerStep * settings.distortion, 0.0, 1.0};
    if (settings.noiseDb != kRazeziNoiseOffDb) {
        // Example at −50 dB: n = 10^(−20/20) = 0.1 and s = 1 − 10^(−2.5) ≈ 0.99684. Only exactly
        // −70 counts as off.
        g.noise = std::pow(10.0, (30.0 + settings.noiseDb) / 20.0);
        g.signal = 1.0 - std::pow(10.0, settings.noiseDb / 20.0);
    }
    return g;
}

bool RazeziModel::prepare(const RazeziSettings& settings, uint32_t seed) {
    // The comparisons are negated so that a NaN distortion or full scale also fails.
    if (!(settings.distortion >= 0.0 && settings.distortion <= 4.0) || !(settings.fullScale > 0.0) ||
        std::isnan(settings.noiseDb))
        return false;
    settings_ = settings;
    gains_ = RazeziGainsOf(settings);
    seed_ = seed;
    reset();
    return true;
}

void RazeziModel::reset() {
    random_.seed(seed_);
    lowPassed_ = previousWhite_ = 0;
}

void RazeziModel::shape(const double* in, double* out, uint64_t samples) const {
    const double fullScale = settings_.fullScale;
    const double k = gains_.distortion;
    // Tap-off wins over any distortion step.
    if (settings_.tapOff) {
        for (uint64_t i = 0; i < samples; ++i) {
            const double x = in[i] / fullScale;
            out[i] = x * x * fullScale;
        }
    } else if (k > 0) {
        for (uint64_t i = 0; i < samples; ++i) {
            const double x = in[i] / fullScale;
            // Example with k = 0.05 (2 steps) and x = 0.5: 0.95·0.5 + 0.05·0.25 = 0.4875.
            out[i] = ((1.0 - k) * x + k * x * x) * fullScale;
        }
    } else {
        for (uint64_t i = 0; i < samples; ++i) out[i] = in[i] / fullScale * fullScale;
    }
}

void RazeziModel::addSurfaceNoise(double* buffer, uint64_t samples) {
    if (!addsNoise()) return;
    const double fullScale = settings_.fullScale;
    const double n = gains_.noise, s = gains_.signal;
    double l = lowPassed_, previous = previousWhite_;
    for (uint64_t i = 0; i < samples; ++i) {
        // The 32-bit draw scaled to [0, 2), minus 1, gives [−1, 1), then scales to sample units.
        const double w = (static_cast<double>(random_()) * kRazeziRandomScale - 1.0) * fullScale;
        l = kRazeziNoisePole * l + kRazeziNoiseGain * (previous + w);
        previous = w;
        buffer[i] = s * buffer[i] + n * l;
    }
    // Keeps filter memory between calls, so a buffer processed in blocks gets one continuous noise
    // stream.
    lowPassed_ = l;
    previousWhite_ = previous;
}

}  // namespace phonarium::dsp
