/*
 * Implements the CD-4 decode passes declared in the header: lookup of coefficients by rate, the
 * two-direction band split, the chunked gain control, the delay-line discriminator, the four-pass
 * band limit and the level-matched output matrix. Each kernel copies its filter state into locals,
 * loops over the block and writes the state back, so a pass carries on across calls of any block
 * size. Each prepare() looks up the rate's row and rebuilds the object from it, which returns all
 * history to zero; reset() clears state but keeps coefficients. The gain control and the
 * discriminator agree on chunks by counting frames from their own reset().
 */
#include "engine/dsp/spatial/CD4Demodulator.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace phonarium::dsp {

// The rate must match exactly, so 44100 or 96000.5 finds no row and yields nullptr, which makes
// every prepare() return false.
const CD4Coefficients* CD4CoefficientsAt(double rate) {
    for (const CD4Coefficients& c : kCD4Coefficients)
        if (c.rate == rate) return &c;
    return nullptr;
}

// ---- Band split ---------------------------------------------------------------------------

CD4BasebandSplitter::CD4BasebandSplitter(const CD4Coefficients& c)
    : forward_(c.baseband), backward_(c.baseband) {}

bool CD4BasebandSplitter::prepare(double rate) {
    const CD4Coefficients* c = CD4CoefficientsAt(rate);
    // Rebuilding the whole object also puts the balance back to 1 on both channels, so
    // setBalance() only holds if it is called after prepare().
    if (!c) return false;
    *this = CD4BasebandSplitter(*c);
    return true;
}

void CD4BasebandSplitter::reset() {
    forward_.reset();
    backward_.reset();
    energy_[0] = energy_[1] = 0;
}

// Both channels at once (one lane each), the sections worked on as locals.
void CD4BasebandSplitter::process(double* audio, double* sub, uint64_t frames) {
    // Working on a local copy and storing it back after the loop is what lets the next block
    // continue the low-pass where this one stopped.
    BiquadPair f = forward_;
    const SamplePair balance = {balance_[0], balance_[1]};
    for (uint64_t n = 0; n < frames; ++n) {
        // The balanced samples stay in `audio`, because the reverse pass subtracts the zero-phase
        // baseband from exactly these values.
        const SamplePair x = LoadPair(audio + 2 * n) * balance;
        StorePair(audio + 2 * n, x);
        StorePair(sub + 2 * n, f.processSample(x));
    }
    forward_ = f;
}

void CD4BasebandSplitter::processReverse(double* audio, double* sub, uint64_t frames) {
    BiquadPair b = backward_;
    SamplePair energy = {energy_[0], energy_[1]};
    const SamplePair half = SplatPair(0.5);
    // `n-- > 0` visits frames−1 down to 0 and stops after 0 without unsigned wraparound. Since the
    // backward state persists between calls, blocks must be passed from the last block of the file
    // to the first.
    for (uint64_t n = frames; n-- > 0;) {
        const SamplePair w = b.processSample(LoadPair(sub + 2 * n));  // (wl, wr)
        const SamplePair band = LoadPair(audio + 2 * n) - w;
        StorePair(sub + 2 * n, band);
        energy += band * band;
        // `audio` is overwritten only after this frame's band was taken from it. For example, W =
        // (3, 1) stores sum 2 and difference 1.
        StorePair(audio + 2 * n, half * SamplePair{w[0] + w[1], w[0] - w[1]});
    }
    backward_ = b;
    energy_[0] = energy[0];
    energy_[1] = energy[1];
}

void CD4CompensateCrosstalk(double* sub, uint64_t frames) {
    for (uint64_t n = 0; n < frames; ++n) {
        // Both old values are read before either is written, so the frame is compensated
        // symmetrically: l = 1, r = 0.5 gives 0.9 and 0.3.
        const double l = sub[2 * n], r = sub[2 * n + 1];
        sub[2 * n] = l - kCD4CrosstalkFactor * r;
        sub[2 * n + 1] = r - kCD4CrosstalkFactor * l;
    }
}

// ---- Gain control -------------------------------------------------------------------------

void CD4GainControl::reset() {
    for (int c = 0; c < 2; ++c) {
        gain_[c] = 1.0;
        peak_[c] = 0;
        loud_[c] = 0;
        controlled_[c] = 0;
    }
    filled_ = 0;
    chunk_ = 0;
}

void CD4GainControl::measure(const double* sub, uint64_t frames, double* chunkGains) {
    // A chunk's part at a time, its counts and peaks in locals (they stay in registers whatever
    // the gains written may alias).
    for (uint64_t n = 0; n < frames;) {
        // `end` stops at the close of the open chunk. With 70 frames already filled and a 50-frame
        // block, the first part covers frames 0..29 and closes the chunk, and the second leaves 20
        // frames open.
        const uint64_t end = std::min<uint64_t>(frames, n + (kChunkFrames - filled_));
        uint32_t loud0 = loud_[0], loud1 = loud_[1];
        double peak0 = peak_[0], peak1 = peak_[1];
        const double threshold = threshold_;
        for (uint64_t k = n; k < end; ++k) {
            const double x0 = std::fabs(sub[2 * k]), x1 = std::fabs(sub[2 * k + 1]);
            // The comparison adds 1 only for a magnitude strictly above the threshold.
            loud0 += x0 > threshold;
            peak0 = std::max(peak0, x0);
            loud1 += x1 > threshold;
            peak1 = std::max(peak1, x1);
        }
        loud_[0] = loud0, loud_[1] = loud1, peak_[0] = peak0, peak_[1] = peak1;
        filled_ += static_cast<uint32_t>(end - n);
        n = end;
        if (filled_ == kChunkFrames) closeChunk(kChunkFrames, chunkGains);
    }
}

void CD4GainControl::finish(double* chunkGains) {
    // A partial last chunk is closed with its true length, so its majority test counts against
    // that length rather than 100.
    if (filled_ > 0) closeChunk(filled_, chunkGains);
}

void CD4GainControl::closeChunk(uint32_t length, double* chunkGains) {
    for (int c = 0; c < 2; ++c) {
        const double g = gain_[c];
        // Recovery applies only below unity: g = 0.5 becomes 0.5058, while g = 1 stays 1.
        double candidate = g < 1.0 ? kCD4GainRecovery * g : g;
        // A strict majority is required. For 100 frames, 51 loud samples control the chunk and 50
        // do not. The count is widened before doubling.
        if (2 * uint64_t{loud_[c]} > length) {
            // A loud sample exists here, so the peak exceeds the threshold and the limit is below
            // 1. Threshold 0.05 and peak 0.2 give 0.25.
            candidate = std::min(candidate, threshold_ / peak_[c]);
            ++controlled_[c];
        }
        // A chunk whose candidate is not below 1 keeps its samples (a gain of exactly 1).
        chunkGains[2 * chunk_ + c] = candidate < 1.0 ? candidate : 1.0;
        gain_[c] = std::min(candidate, 1.0);
        peak_[c] = 0;
        loud_[c] = 0;
    }
    filled_ = 0;
    // The chunk index keeps increasing across calls and so addresses `chunkGains` from the first
    // frame since reset().
    ++chunk_;
}

// ---- Discriminator ------------------------------------------------------------------------

CD4Discriminator::CD4Discriminator(const CD4Coefficients& c, CD4Row row, double fullScale)
    : row_(row),
      inverseFullScale_(1.0 / fullScale),
      jvc_(c.jvcDeemphasis),
      shelf_(c.hqShelf),
      shelfLowPassed_(c.shelfLowPassed),
      shelfDirect_(c.shelfDirect) {}

bool CD4Discriminator::prepare(double rate, CD4Row row, double fullScale) {
    const CD4Coefficients* c = CD4CoefficientsAt(rate);
    // The negated test also rejects a full scale of zero or NaN, keeping inverseFullScale_ finite.
    if (!c || !(fullScale > 0)) return false;
    *this = CD4Discriminator(*c, row, fullScale);
    return true;
}

void CD4Discriminator::reset() {
    jvc_.reset();
    shelf_.reset();
    for (auto& channel : history_) std::fill(std::begin(channel), std::end(channel), 0.0);
    frame_ = 0;
}

void CD4Discriminator::process(const double* sub, const double* chunkGains, double* difference, uint64_t frames,
                               CD4BandLimit* bandLimit) {
    Biquad none;
    // Without a band limit the reference binds to a throwaway local section, which the
    // instantiation without the band limit never runs.
    Biquad& bandPass = bandLimit ? bandLimit->passes_[0] : none;
    // The four instantiations take the row and band-limit choices out of the per-frame loop.
    const bool jvc = row_ == CD4Row::JVC;
    if (jvc && bandLimit)
        run<true, true>(sub, chunkGains, difference, frames, bandPass);
    else if (jvc)
        run<true, false>(sub, chunkGains, difference, frames, bandPass);
    else if (bandLimit)
        run<false, true>(sub, chunkGains, difference, frames, bandPass);
    else
        run<false, false>(sub, chunkGains, difference, frames, bandPass);
}

// One loop per row, with or without the band-pass: the de-emphasis and the band-pass are two
// recursions the processor overlaps from frame to frame.
template <bool kJvc, bool kBandLimit>
void CD4Discriminator::run(const double* sub, const double* chunkGains, double* difference, uint64_t frames,
                           Biquad& bandPass) {
    constexpr uint64_t kMask = kHistory - 1;
    double* left = history_[0];
    double* right = history_[1];
    // The sections are worked on as locals, so their state stays in registers whatever the
    // output may alias.
    Biquad jvc = jvc_, band = bandPass;
    FirstOrderSection shelf = shelf_;
    const double inverseFullScale = inverseFullScale_, lowPassed = shelfLowPassed_, direct = shelfDirect_;
    uint64_t frame = frame_;
    for (uint64_t n = 0; n < frames; ++n, ++frame) {
        // The chunk comes from the absolute frame count kept in frame_, so it stays aligned with
        // the gain control's chunks whatever the block sizes.
        const uint64_t chunk = frame / CD4GainControl::kChunkFrames;
        const double l = sub[2 * n] * chunkGains[2 * chunk] * kCD4SubcarrierGain;
        const double r = sub[2 * n + 1] * chunkGains[2 * chunk + 1] * kCD4SubcarrierGain;
        // Unsigned wraparound plus the mask turns the back references into ring slots: at frame 3,
        // back7 is slot 12 and back9 is slot 10.
        const uint64_t now = frame & kMask, back7 = (frame - 7) & kMask, back9 = (frame - 9) & kMask;
        left[now] = l;
        right[now] = r;
        // Before frame 9 the older entries have never been written and hold the zero history.
        const double d = (l * (left[back9] - left[back7]) + r * (right[back9] - right[back7])) * inverseFullScale;
        // The High-Quality branch blends the shelf's low-passed output (0.9) with the direct value
        // (0.1).
        const double emphasised = kJvc ? jvc.processSample(d) : lowPassed * shelf.processSample(d) + direct * d;
        difference[n] = kBandLimit ? band.processSample(emphasised) : emphasised;
    }
    frame_ = frame;
    jvc_ = jvc;
    shelf_ = shelf;
    // The band-pass state goes back into the band limit's first pass, so a later block continues
    // that forward pass.
    bandPass = band;
}

// ---- Band limiting ------------------------------------------------------------------------

CD4BandLimit::CD4BandLimit(const CD4Coefficients& c) {
    for (auto& p : passes_) p.setCoefficients(c.differenceBandPass);
}

bool CD4BandLimit::prepare(double rate) {
    const CD4Coefficients* c = CD4CoefficientsAt(rate);
    if (!c) return false;
    *this = CD4BandLimit(*c);
    return true;
}

void CD4BandLimit::reset() {
    for (auto& p : passes_) p.reset();
}

void CD4BandLimit::process(int pass, double* difference, uint64_t frames) {
    // The last pass is left to finish(), which can write to a strided output; any out-of-range
    // pass does nothing.
    if (pass < 0 || pass >= kPasses - 1) return;
    if (pass % 2 == 0)
        passes_[pass].process(difference, 1, difference, 1, frames);
    else
        passes_[pass].processReverse(difference, 1, difference, 1, frames);
}

void CD4BandLimit::finish(const double* difference, double* out, std::size_t outStride, uint64_t frames) {
    static_assert(kPasses % 2 == 0, "the last pass runs backwards");
    passes_[kPasses - 1].processReverse(difference, 1, out, outStride, frames);
}

// ---- Level matcher and output matrix ------------------------------------------------------

void CD4OutputMatrix::reset() {
    // Until measure() runs again, the matrix leaves M and S unscaled.
    sumEnergy_ = differenceEnergy_ = 0;
    measured_ = 0;
    basebandGain_ = 1.0;
    differenceGain_ = 1.0;
}

void CD4OutputMatrix::measure(const double* six, uint64_t frames) {
    basebandGain_ = kCD4BasebandGain;
    double sumEnergy = sumEnergy_, differenceEnergy = differenceEnergy_;
    for (uint64_t n = 0; n < frames; ++n) {
        const double m = six[6 * n] * kCD4BasebandGain;
        const double d = six[6 * n + kCD4DifferenceChannel];
        sumEnergy += m * m;
        differenceEnergy += d * d;
    }
    sumEnergy_ = sumEnergy;
    differenceEnergy_ = differenceEnergy;
    measured_ += frames;
}

double CD4OutputMatrix::levelMatchGain() const {
    // Returns 1 when nothing was measured or D summed to zero, which avoids dividing by zero.
    if (measured_ == 0 || differenceEnergy_ == 0) return 1.0;
    const double frames = static_cast<double>(measured_);
    // Frame counts cancel in the ratio. Sums of 400 for M and 100 for D give 2.
    return std::sqrt(sumEnergy_ / frames) / std::sqrt(differenceEnergy_ / frames);
}

void CD4OutputMatrix::process(double* six, uint64_t frames) const {
    const double g = basebandGain_, k = differenceGain_;
    for (uint64_t n = 0; n < frames; ++n) {
        double* out = six + 6 * n;
        // All three inputs are read before channels 0, 1 and 4 are overwritten, since channel 4 is
        // both D and an output.
        const double m = out[0] * g, s = out[1] * g, d = out[kCD4DifferenceChannel] * k;
        if (row_ == CD4Row::HighQuality) {
            out[0] = 0.8 * m + 0.6 * s + 0.6 * d;
            out[1] = 0.8 * m - 0.6 * s + 0.6 * d;
            out[4] = 0.8 * m + 0.6 * s - 0.6 * d;
            out[5] = 0.8 * m - 0.6 * s - 0.6 * d;
        } else {
            out[0] = m + 0.75 * s + 0.25 * d;
            out[1] = m - 0.75 * s + 0.25 * d;
            out[4] = 0.75 * m + s - 0.25 * d;
            out[5] = 0.75 * m - s - 0.25 * d;
        }
        out[2] = 0.0;
        out[3] = 0.0;
        // With the difference output, the surround pair carries D after its difference gain.
        if (differenceOutput_) out[4] = out[5] = d;
    }
}

}  // namespace phonarium::dsp
