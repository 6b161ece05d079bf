#include "engine/dsp/rate/TwoTimesResampling.h"

#include <algorithm>
#include <vector>

#include "engine/dsp/primitives/CpuFeatures.h"
#include "engine/dsp/primitives/SamplePair.h"

namespace phonarium::rate {

namespace {

// Two doubles handled as one: a stereo frame.
using Pair = dsp::SamplePair;
using dsp::HasAvx;
using dsp::HasAvx512;
using dsp::LoadPair;

#ifdef PHONARIUM_AVX_KERNELS
// The common pairs of the four stereo outputs of InterpolateByTwoAligned (A, B for frame k and
// C, D for frame k + 1) when C uses A's taps one input frame later, and D B's. A and C then
// read two adjacent frames, which one 4-wide load holds, so each 4-wide sum carries two
// outputs' pair sums: the same products, added in the same order, with half the instructions.
// `sums` receives a0 a1 b0 b1 c0 c1 d0 d1, two doubles each.
__attribute__((target("avx"))) void InterpolationPairsAvx(const double* h, uint64_t ta, uint64_t tb, const double* xa,
                                                          const double* xb, uint64_t pairs, double* sums) {
    using Quad = double __attribute__((vector_size(32)));
    Quad ac0 = {0, 0, 0, 0}, ac1 = {0, 0, 0, 0}, bd0 = {0, 0, 0, 0}, bd1 = {0, 0, 0, 0};
    for (uint64_t j = 0; j < pairs; ++j, ta -= 4, tb -= 4, xa += 4, xb += 4) {
        const double ha = h[ta], ha2 = h[ta - 2], hb = h[tb], hb2 = h[tb - 2];
        Quad a, a2, b, b2;  // frames m and m + 1, then m + 1 and m + 2, of A|C and of B|D
        __builtin_memcpy(&a, xa, sizeof a);
        __builtin_memcpy(&a2, xa + 2, sizeof a2);
        __builtin_memcpy(&b, xb, sizeof b);
        __builtin_memcpy(&b2, xb + 2, sizeof b2);
        ac0 += Quad{ha, ha, ha, ha} * a;
        ac1 += Quad{ha2, ha2, ha2, ha2} * a2;
        bd0 += Quad{hb, hb, hb, hb} * b;
        bd1 += Quad{hb2, hb2, hb2, hb2} * b2;
    }
    const double parts[16] = {ac0[0], ac0[1], ac1[0], ac1[1], bd0[0], bd0[1], bd1[0], bd1[1],
                              ac0[2], ac0[3], ac1[2], ac1[3], bd0[2], bd0[3], bd1[2], bd1[3]};
    __builtin_memcpy(sums, parts, sizeof parts);
}

// Eight stereo outputs at once, for processors with AVX-512: A to H are frames k to k + 3,
// both phases, where E and G share A's taps two and three input frames later, and F and H B's.
// With 32 registers the sixteen pair sums stay in registers, and each input load serves two
// iterations (E|G read at j the frames A|C read at j + 1). `sums` receives a0 a1 b0 b1 … h0 h1.
__attribute__((target("avx512f,avx512vl"))) void InterpolationOctetsAvx512(const double* h, uint64_t ta, uint64_t tb,
                                                                          const double* xa, const double* xb,
                                                                          uint64_t pairs, double* sums) {
    using Quad = double __attribute__((vector_size(32)));
    Quad ac0 = {0, 0, 0, 0}, ac1 = {0, 0, 0, 0}, eg0 = {0, 0, 0, 0}, eg1 = {0, 0, 0, 0};
    Quad bd0 = {0, 0, 0, 0}, bd1 = {0, 0, 0, 0}, fh0 = {0, 0, 0, 0}, fh1 = {0, 0, 0, 0};
    Quad a, a2, b, b2;  // frames m, m + 1 and m + 1, m + 2 of A|C and of B|D
    __builtin_memcpy(&a, xa, sizeof a);
    __builtin_memcpy(&a2, xa + 2, sizeof a2);
    __builtin_memcpy(&b, xb, sizeof b);
    __builtin_memcpy(&b2, xb + 2, sizeof b2);
    for (uint64_t j = 0; j < pairs; ++j, ta -= 4, tb -= 4, xa += 4, xb += 4) {
        const Quad ha = {h[ta], h[ta], h[ta], h[ta]}, ha2 = {h[ta - 2], h[ta - 2], h[ta - 2], h[ta - 2]};
        const Quad hb = {h[tb], h[tb], h[tb], h[tb]}, hb2 = {h[tb - 2], h[tb - 2], h[tb - 2], h[tb - 2]};
        Quad a4, a6, b4, b6;  // frames m + 2 to m + 5: E|G's now, A|C's next
        __builtin_memcpy(&a4, xa + 4, sizeof a4);
        __builtin_memcpy(&a6, xa + 6, sizeof a6);
        __builtin_memcpy(&b4, xb + 4, sizeof b4);
        __builtin_memcpy(&b6, xb + 6, sizeof b6);
        ac0 += ha * a;
        ac1 += ha2 * a2;
        eg0 += ha * a4;
        eg1 += ha2 * a6;
        bd0 += hb * b;
        bd1 += hb2 * b2;
        fh0 += hb * b4;
        fh1 += hb2 * b6;
        a = a4, a2 = a6, b = b4, b2 = b6;
    }
    const double parts[32] = {ac0[0], ac0[1], ac1[0], ac1[1], bd0[0], bd0[1], bd1[0], bd1[1],
                              ac0[2], ac0[3], ac1[2], ac1[3], bd0[2], bd0[3], bd1[2], bd1[3],
                              eg0[0], eg0[1], eg1[0], eg1[1], fh0[0], fh0[1], fh1[0], fh1[1],
                              eg0[2], eg0[3], eg1[2], eg1[3], fh0[2], fh0[3], fh1[2], fh1[3]};
    __builtin_memcpy(sums, parts, sizeof parts);
}
#endif

}  // namespace

void DecimateByTwo(std::span<const double> taps, const double* in, double* out, uint32_t channels,
                   uint64_t mBegin, uint64_t mEnd) {
    const uint64_t n = taps.size();
    if (n == 0 || channels == 0) return;
    const double* h = taps.data();
    if (channels == 2) {
        // One stereo frame per pair load, two accumulator pairs (see InterpolateByTwo).
        for (uint64_t m = mBegin; m < mEnd; ++m) {
            const uint64_t k = 2 * m;
            const uint64_t jEnd = std::min<uint64_t>(k, n - 1) + 1;
            const double* x = in + 2 * k;
            Pair s0 = {0, 0}, s1 = {0, 0};
            uint64_t j = 0;
            for (; j + 2 <= jEnd; j += 2) {
                s0 += h[j] * LoadPair(x - 2 * j);
                s1 += h[j + 1] * LoadPair(x - 2 * j - 2);
            }
            if (j < jEnd) s0 += h[j] * LoadPair(x - 2 * j);
            const Pair s = s0 + s1;
            out[2 * m] = s[0];
            out[2 * m + 1] = s[1];
        }
        return;
    }
    for (uint64_t m = mBegin; m < mEnd; ++m) {
        const uint64_t k = 2 * m;
        const uint64_t jEnd = std::min<uint64_t>(k, n - 1) + 1;
        for (uint32_t c = 0; c < channels; ++c) {
            double s = 0;
            for (uint64_t j = 0; j < jEnd; ++j) s += h[j] * in[(k - j) * channels + c];
            out[m * channels + c] = s;
        }
    }
}

InPlaceDecimator::InPlaceDecimator(std::span<const double> taps, double* buffer, uint64_t inFrames, uint32_t channels)
    : taps_(taps), buffer_(buffer), outFrames_(inFrames / 2), channels_(channels) {
    headFrames_ = channels == 0 || taps.empty() ? 0 : std::min<uint64_t>(outFrames_, taps.size());
    head_.resize(headFrames_ * channels);
    DecimateByTwo(taps_, buffer_, head_.data(), channels_, 0, headFrames_);
}

void InPlaceDecimator::process(uint64_t mBegin, uint64_t mEnd) {
    // From frame N on, every input frame read (2m − N + 1 and above) lies above every output
    // frame written so far.
    mBegin = std::max(mBegin, headFrames_);
    if (mEnd > mBegin && channels_ > 0 && !taps_.empty()) DecimateByTwo(taps_, buffer_, buffer_, channels_, mBegin, mEnd);
}

void InPlaceDecimator::finish() { std::copy(head_.begin(), head_.end(), buffer_); }

void InterpolateByTwo(std::span<const double> taps, const double* in, double* out, uint32_t channels,
                      uint64_t kBegin, uint64_t kEnd) {
    const uint64_t n = taps.size();
    if (n == 0 || channels == 0 || kEnd <= kBegin) return;
    const uint64_t phaseTaps = (n + 1) / 2;
    std::vector<double> even(phaseTaps), odd(phaseTaps);
    for (uint64_t j = 0; j < phaseTaps; ++j) {
        even[j] = 2 * taps[2 * j];
        odd[j] = 2 * j + 1 < n ? 2 * taps[2 * j + 1] : 0.0;
    }
    const double* he = even.data();
    const double* ho = odd.data();
    if (channels == 2) {
        // A stereo frame is one pair of doubles: each tap is one pair load and two pair
        // multiply-adds, in two interleaved accumulator sets to shorten the dependency chains.
        const auto one = [&](uint64_t k) {
            const uint64_t jEnd = std::min(k, phaseTaps - 1) + 1;
            const double* x = in + 2 * k;
            Pair e0 = {0, 0}, o0 = {0, 0}, e1 = {0, 0}, o1 = {0, 0};
            uint64_t j = 0;
            for (; j + 2 <= jEnd; j += 2) {
                const Pair a = LoadPair(x - 2 * j);
                const Pair b = LoadPair(x - 2 * j - 2);
                e0 += he[j] * a;
                o0 += ho[j] * a;
                e1 += he[j + 1] * b;
                o1 += ho[j + 1] * b;
            }
            if (j < jEnd) {
                const Pair a = LoadPair(x - 2 * j);
                e0 += he[j] * a;
                o0 += ho[j] * a;
            }
            const Pair e = e0 + e1, o = o0 + o1;
            double* y = out + 4 * k;
            y[0] = e[0];
            y[1] = e[1];
            y[2] = o[0];
            y[3] = o[1];
        };
        for (uint64_t k = kEnd; k-- > kBegin;) one(k);
        return;
    }
    std::vector<double> sums(2 * static_cast<size_t>(channels));
    for (uint64_t k = kEnd; k-- > kBegin;) {
        const uint64_t jEnd = std::min(k, phaseTaps - 1) + 1;
        for (uint32_t c = 0; c < channels; ++c) {
            double e = 0, o = 0;
            for (uint64_t j = 0; j < jEnd; ++j) {
                const double x = in[(k - j) * channels + c];
                e += he[j] * x;
                o += ho[j] * x;
            }
            sums[c] = e;
            sums[channels + c] = o;
        }
        // Written only after every channel of frame k was read: frame 2k is frame k when k = 0.
        std::copy(sums.begin(), sums.end(), out + 2 * k * channels);
    }
}

void InterpolateByTwoAligned(std::span<const double> taps, const double* in, uint64_t inFrames, double* out,
                             uint32_t channels, uint64_t kBegin, uint64_t kEnd) {
    if (kEnd <= kBegin || channels == 0) return;
    InterpolateByTwoAlignedPiece(taps, in, 0, inFrames, out + 2 * kBegin * channels, channels, kBegin, kEnd);
}

void InterpolateByTwoAlignedPiece(std::span<const double> taps, const double* window, uint64_t windowFirst,
                                  uint64_t inFrames, double* piece, uint32_t channels, uint64_t kBegin, uint64_t kEnd) {
    const uint64_t n = taps.size();
    if (n == 0 || channels == 0 || inFrames == 0) return;
    kEnd = std::min(kEnd, inFrames);
    if (kEnd <= kBegin) return;
    // Input frame m is at window + (m - windowFirst) * channels, output frame f at
    // piece + (f - 2 * kBegin) * channels.
    const uint64_t outFirst = 2 * kBegin;
    const uint64_t delay = (n - 1) / 2;
    const double* h = taps.data();
    // Output position p = n + delay needs input frames m with 0 <= p - 2m < N: m from
    // ceil((p - N + 1) / 2) to floor(p / 2), clipped to the input; the tap index is p - 2m.
    const auto bounds = [&](uint64_t p, uint64_t& mLo, uint64_t& mHi) {
        mLo = p + 1 >= n ? (p + 2 - n) / 2 : 0;
        mHi = std::min(p / 2, inFrames - 1);
    };
    if (channels == 2) {
        // Each output adds its products into two sums, from m = mLo up, in pairs of input frames
        // and a last odd one; `rest` continues that from m and stores 2 * (s0 + s1).
        const auto rest = [&](Pair s0, Pair s1, uint64_t p, uint64_t m, uint64_t mHi, double* y) {
            for (; m + 2 <= mHi + 1; m += 2) {
                s0 += h[p - 2 * m] * LoadPair(window + 2 * (m - windowFirst));
                s1 += h[p - 2 * m - 2] * LoadPair(window + 2 * (m - windowFirst) + 2);
            }
            if (m <= mHi) s0 += h[p - 2 * m] * LoadPair(window + 2 * (m - windowFirst));
            const Pair s = 2 * (s0 + s1);
            y[0] = s[0];
            y[1] = s[1];
        };
        uint64_t k = kBegin;
        // Four outputs at once (two input frames, both phases): their eight sums are independent,
        // so the multiply-adds do not wait on one another, and each output adds exactly the
        // products it adds alone, in the same order.
        constexpr int kOutputs = 4;
#ifdef PHONARIUM_AVX_KERNELS
        // Eight outputs (four frames) at once where the processor has the registers for their
        // sixteen sums and the four frames read their inputs in step, away from the ends of the
        // input; false (nothing written) elsewhere.
        const bool octets = HasAvx512();
        const auto octet = [&](uint64_t k) {
            const uint64_t pa = 2 * k + delay, pb = pa + 1;
            uint64_t ma, mb, mHiA, mHiB, mg, mh, mHiG, mHiH;
            bounds(pa, ma, mHiA);
            bounds(pb, mb, mHiB);
            bounds(pa + 6, mg, mHiG);
            bounds(pb + 6, mh, mHiH);
            // Each frame on starts and ends its input at most one frame later: when the fourth
            // frame is three ahead at both ends, every frame is one ahead of the one before.
            if (mg != ma + 3 || mHiG != mHiA + 3 || mh != mb + 3 || mHiH != mHiB + 3) return false;
            if (mHiA < ma || mHiB < mb) return false;
            const uint64_t pairs = std::min(mHiA + 1 - ma, mHiB + 1 - mb) / 2;
            if (pairs == 0) return false;
            double sums[32];
            InterpolationOctetsAvx512(h, pa - 2 * ma, pb - 2 * mb, window + 2 * (ma - windowFirst),
                                      window + 2 * (mb - windowFirst), pairs, sums);
            double* y = piece + 2 * (2 * k - outFirst);
            for (uint64_t o = 0; o < 8; ++o) {  // output o is position pa + o
                const uint64_t m = (o % 2 == 0 ? ma : mb) + o / 2, mHi = (o % 2 == 0 ? mHiA : mHiB) + o / 2;
                rest(LoadPair(sums + 4 * o), LoadPair(sums + 4 * o + 2), pa + o, m + 2 * pairs, mHi, y + 2 * o);
            }
            return true;
        };
#endif
        for (; k + 2 <= kEnd; k += 2) {
#ifdef PHONARIUM_AVX_KERNELS
            if (octets && k + 4 <= kEnd && octet(k)) {
                k += 2;  // and two more at the loop's step
                continue;
            }
#endif
            uint64_t p[kOutputs], m[kOutputs], mHi[kOutputs], pairs = UINT64_MAX;
            for (int o = 0; o < kOutputs; ++o) {
                p[o] = 2 * (k + o / 2) + (o & 1) + delay;
                bounds(p[o], m[o], mHi[o]);
                pairs = std::min<uint64_t>(pairs, mHi[o] >= m[o] ? (mHi[o] + 1 - m[o]) / 2 : 0);
            }
            // Named sums and indices (not arrays) so that all of them stay in registers.
            Pair a0 = {0, 0}, a1 = {0, 0}, b0 = {0, 0}, b1 = {0, 0}, c0 = {0, 0}, c1 = {0, 0}, d0 = {0, 0}, d1 = {0, 0};
            uint64_t ta = p[0] - 2 * m[0], tb = p[1] - 2 * m[1], tc = p[2] - 2 * m[2], td = p[3] - 2 * m[3];
            const double *xa = window + 2 * (m[0] - windowFirst), *xb = window + 2 * (m[1] - windowFirst),
                         *xc = window + 2 * (m[2] - windowFirst), *xd = window + 2 * (m[3] - windowFirst);
            bool summed = false;
#ifdef PHONARIUM_AVX_KERNELS
            // Away from the ends of the input, C shares A's taps and D B's.
            if (pairs > 0 && ta == tc && tb == td && xc == xa + 2 && xd == xb + 2 && HasAvx()) {
                double sums[16];
                InterpolationPairsAvx(h, ta, tb, xa, xb, pairs, sums);
                a0 = LoadPair(sums), a1 = LoadPair(sums + 2), b0 = LoadPair(sums + 4), b1 = LoadPair(sums + 6);
                c0 = LoadPair(sums + 8), c1 = LoadPair(sums + 10), d0 = LoadPair(sums + 12), d1 = LoadPair(sums + 14);
                summed = true;
            }
#endif
            for (uint64_t j = 0; j < pairs && !summed; ++j, ta -= 4, tb -= 4, tc -= 4, td -= 4, xa += 4, xb += 4, xc += 4, xd += 4) {
                a0 += h[ta] * LoadPair(xa);
                a1 += h[ta - 2] * LoadPair(xa + 2);
                b0 += h[tb] * LoadPair(xb);
                b1 += h[tb - 2] * LoadPair(xb + 2);
                c0 += h[tc] * LoadPair(xc);
                c1 += h[tc - 2] * LoadPair(xc + 2);
                d0 += h[td] * LoadPair(xd);
                d1 += h[td - 2] * LoadPair(xd + 2);
            }
            const uint64_t advanced = 2 * pairs;
            double* y = piece + 2 * (2 * k - outFirst);
            rest(a0, a1, p[0], m[0] + advanced, mHi[0], y);
            rest(b0, b1, p[1], m[1] + advanced, mHi[1], y + 2);
            rest(c0, c1, p[2], m[2] + advanced, mHi[2], y + 4);
            rest(d0, d1, p[3], m[3] + advanced, mHi[3], y + 6);
        }
        for (; k < kEnd; ++k) {
            for (uint64_t phase = 0; phase < 2; ++phase) {
                const uint64_t p = 2 * k + phase + delay;
                uint64_t mLo, mHi;
                bounds(p, mLo, mHi);
                rest(Pair{0, 0}, Pair{0, 0}, p, mLo, mHi, piece + 2 * (2 * k + phase - outFirst));
            }
        }
        return;
    }
    for (uint64_t k = kBegin; k < kEnd; ++k) {
        for (uint64_t phase = 0; phase < 2; ++phase) {
            const uint64_t p = 2 * k + phase + delay;
            uint64_t mLo, mHi;
            bounds(p, mLo, mHi);
            for (uint32_t c = 0; c < channels; ++c) {
                double s = 0;
                for (uint64_t m = mLo; m <= mHi && mLo <= mHi; ++m) s += h[p - 2 * m] * window[(m - windowFirst) * channels + c];
                piece[(2 * k + phase - outFirst) * channels + c] = 2 * s;
            }
        }
    }
}

}  // namespace phonarium::rate
