#include "engine/samples/SampleConversion.h"

#include <bit>
#include <chrono>
#include <cstring>
#include <exception>
#include <random>
#include <type_traits>

#include "engine/dsp/primitives/CpuFeatures.h"
#include "engine/dsp/primitives/SamplePair.h"
#include "engine/samples/StreamPrefetch.h"

#ifdef PHONARIUM_AVX_KERNELS
#include <immintrin.h>
#endif

namespace phonarium::samples {

#ifdef PHONARIUM_AVX_KERNELS
// The kernels for processors with AVX-512. GCC 12's AVX-512 headers start some results from a
// deliberately undefined register, which its own uninitialised-use check reports from every
// caller.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// RoundSaturate of eight samples at once into eight 24-bit little-endian integers, for a run
// of `count` samples stored one after another from p, on processors with AVX-512. Each group
// is stored as two 16-byte writes whose last four bytes the next group overwrites, so it stops
// with at least eight samples left; returns how many it took.
static __attribute__((target("avx512f,avx512vl,avx512dq"))) uint64_t EncodeEights24(const double* x, uint8_t* p,
                                                                                   uint64_t count, int32_t lo,
                                                                                   int32_t hi) {
    const __m512d half = _mm512_set1_pd(0.5), low = _mm512_set1_pd(lo), high = _mm512_set1_pd(hi);
    // The three low bytes of each 32-bit integer, packed to the front of each 128-bit half.
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i one = _mm256_set1_epi32(1);
    uint64_t i = 0;
    for (; i + 16 <= count; i += 8) {
        __m512d t = _mm512_add_pd(_mm512_loadu_pd(x + i), half);
        t = _mm512_mask_mov_pd(t, _mm512_cmp_pd_mask(t, t, _CMP_UNORD_Q), _mm512_setzero_pd());  // NaN: 0
        t = _mm512_min_pd(_mm512_max_pd(t, low), high);  // t > lo ? t : lo, then t < hi ? t : hi
        __m256i n = _mm512_cvttpd_epi32(t);
        n = _mm256_mask_sub_epi32(n, _mm512_cmp_pd_mask(_mm512_cvtepi32_pd(n), t, _CMP_GT_OQ), n, one);
        const __m256i bytes = _mm256_shuffle_epi8(n, pack);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 3 * i), _mm256_castsi256_si128(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 3 * i + 12), _mm256_extracti128_si256(bytes, 1));
    }
    _mm256_zeroupper();
    return i;
}

__attribute__((target("avx512f,avx512dq,avx512vl"))) uint64_t Dither::AddEights(double* x, uint64_t count) {
    constexpr double kScale = 1.0 / 4294967296.0;
    // Lane k draws from the state k steps on; all eight then move eight steps.
    alignas(64) uint64_t multiplier[8], increment[8];
    for (unsigned k = 0; k < 8; ++k) {
        const auto jump = random_.JumpOf(k);
        multiplier[k] = jump.multiplier, increment[k] = jump.increment;
    }
    const auto eight = random_.JumpOf(8);
    __m512i state = _mm512_add_epi64(_mm512_mullo_epi64(_mm512_set1_epi64(static_cast<long long>(random_.state_)),
                                                        _mm512_load_si512(multiplier)),
                                     _mm512_load_si512(increment));
    const __m512i step = _mm512_set1_epi64(static_cast<long long>(eight.multiplier));
    const __m512i stepIncrement = _mm512_set1_epi64(static_cast<long long>(eight.increment));
    const __m512d scale = _mm512_set1_pd(kScale), half = _mm512_set1_pd(0.5);
    __m512d last = _mm512_set1_pd(prev_);  // lane 7: the draw before the first sample
    uint64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // PCG-XSH-RR of each lane's state, as Random32::Output.
        const __m512i shifted = _mm512_srli_epi64(_mm512_xor_si512(_mm512_srli_epi64(state, 18), state), 27);
        const __m256i rotation = _mm512_cvtepi64_epi32(_mm512_srli_epi64(state, 59));
        const __m256i drawn = _mm256_rorv_epi32(_mm512_cvtepi64_epi32(shifted), rotation);
        const __m512d r = _mm512_sub_pd(_mm512_mul_pd(_mm512_cvtepu32_pd(drawn), scale), half);
        // Each lane's previous draw: the lane before it, and for lane 0 the last lane before.
        const __m512d before =
            _mm512_castsi512_pd(_mm512_alignr_epi64(_mm512_castpd_si512(r), _mm512_castpd_si512(last), 7));
        _mm512_storeu_pd(x + i, _mm512_add_pd(_mm512_loadu_pd(x + i), _mm512_sub_pd(r, before)));
        last = r;
        state = _mm512_add_epi64(_mm512_mullo_epi64(state, step), stepIncrement);
    }
    alignas(64) uint64_t states[8];
    _mm512_store_si512(states, state);
    alignas(64) double draws[8];
    _mm512_store_pd(draws, last);
    random_.state_ = states[0];
    prev_ = draws[7];
    _mm256_zeroupper();
    return i;
}
#pragma GCC diagnostic pop
#endif  // PHONARIUM_AVX_KERNELS

namespace {

template <uint32_t Bytes, bool BigEndian, typename Out>
void Decode(const uint8_t* in, Out* out, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i, in += Bytes) {
        PrefetchForRead(in);
        int32_t v;
        if constexpr (Bytes == 2) {
            const uint32_t u = BigEndian ? (uint32_t{in[0]} << 8) | in[1] : in[0] | (uint32_t{in[1]} << 8);
            v = static_cast<int16_t>(static_cast<uint16_t>(u));
        } else {
            const uint32_t u = BigEndian ? (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2]
                                         : in[0] | (uint32_t{in[1]} << 8) | (uint32_t{in[2]} << 16);
            v = static_cast<int32_t>(u << 8) >> 8;  // sign-extend from bit 23
        }
        out[i] = static_cast<Out>(v);
    }
}

template <uint32_t Bytes, bool BigEndian>
inline void Store(uint8_t* p, int32_t n) {
    const uint32_t u = static_cast<uint32_t>(n);
    if constexpr (BigEndian) {
        for (uint32_t b = 0; b < Bytes; ++b) p[b] = static_cast<uint8_t>(u >> (8 * (Bytes - 1 - b)));
    } else {
        for (uint32_t b = 0; b < Bytes; ++b) p[b] = static_cast<uint8_t>(u >> (8 * b));
    }
}

using dsp::LoadPair;
using dsp::SamplePair;
using dsp::SelectPair;
using dsp::SplatPair;
typedef int32_t IntegerPair __attribute__((vector_size(8)));

// RoundSaturate of two samples at once: x + 0.5 with NaN taken as 0 and clamped to [lo, hi]
// (which saturates exactly as RoundSaturate does: below lo + 1 rounds down to lo), then
// truncated and lowered by one where truncation went up.
inline IntegerPair RoundSaturatePair(SamplePair x, SamplePair lo, SamplePair hi) {
    SamplePair t = x + SplatPair(0.5);
    t = SelectPair(t == t, t, SamplePair{});
    t = SelectPair(t < lo, lo, t);
    t = SelectPair(t > hi, hi, t);
    const IntegerPair n = __builtin_convertvector(t, IntegerPair);
    return n + __builtin_convertvector(__builtin_convertvector(n, SamplePair) > t, IntegerPair);
}


// Frames [frameBegin, frameEnd) of `in`, the first of them stored at p.
template <uint32_t Bytes, bool BigEndian>
void Encode(const double* in, uint8_t* p, const IntegerLayout& l, uint64_t frameBegin, uint64_t frameEnd) {
    const int32_t hi = static_cast<int32_t>((int64_t{1} << (l.bits - 1)) - 1);
    const int32_t lo = static_cast<int32_t>(-(int64_t{1} << (l.bits - 1)));
    const uint64_t stride = l.sourceChannels;
    const uint32_t channels = l.channels;
    const double* x = in + frameBegin * stride + l.firstChannel;
    const SamplePair loPair = SplatPair(lo), hiPair = SplatPair(hi);
    // The channels of one frame, two at a time where they pair up; `put` stores one sample.
    const auto frame = [&](const double* x, uint8_t* p, auto put) {
        uint32_t c = 0;
        for (; c + 2 <= channels; c += 2, p += 2 * Bytes) {
            const IntegerPair v = RoundSaturatePair(LoadPair(x + c), loPair, hiPair);
            put(p, v[0]);
            put(p + Bytes, v[1]);
        }
        for (; c < channels; ++c, p += Bytes) put(p, RoundSaturate(x[c], lo, hi));
    };
    const uint64_t frameBytes = uint64_t{channels} * Bytes;
    if constexpr (Bytes == 3 && !BigEndian && std::endian::native == std::endian::little) {
#ifdef PHONARIUM_AVX_KERNELS
        // Every channel of every frame: one run of samples, eight at a time, the rest as below.
        if (channels == stride && frameEnd > frameBegin && dsp::HasAvx512()) {
            const uint64_t taken = EncodeEights24(x, p, (frameEnd - frameBegin) * channels, lo, hi) / channels;
            frameBegin += taken, x += taken * stride, p += taken * frameBytes;
        }
#endif
        // Each sample of every frame but the last as one four-byte store, whose last byte the
        // next sample's store overwrites; the last frame byte by byte, so nothing is written past
        // its end.
        for (; frameBegin + 1 < frameEnd; ++frameBegin, x += stride, p += frameBytes) {
            PrefetchForRead(x);
            frame(x, p, [](uint8_t* at, int32_t v) { std::memcpy(at, &v, 4); });
        }
    }
    for (uint64_t f = frameBegin; f < frameEnd; ++f, x += stride, p += frameBytes) {
        PrefetchForRead(x);
        frame(x, p, [](uint8_t* at, int32_t v) { Store<Bytes, BigEndian>(at, v); });
    }
}

}  // namespace

// Decodes with the width and byte order chosen at run time; false for an unsupported one.
template <typename Out>
bool DecodeAny(const uint8_t* in, Out* out, uint64_t count, uint32_t bytesPerSample, int32_t endianness) {
    if (endianness != 1 && endianness != 2) return false;
    const bool big = endianness == 1;
    switch (bytesPerSample) {
        case 2: big ? Decode<2, true>(in, out, count) : Decode<2, false>(in, out, count); return true;
        case 3: big ? Decode<3, true>(in, out, count) : Decode<3, false>(in, out, count); return true;
        default: return false;
    }
}

bool IntegerToDouble(const uint8_t* in, double* out, uint64_t count, uint32_t bytesPerSample, int32_t endianness) {
    return DecodeAny(in, out, count, bytesPerSample, endianness);
}

bool IntegerToInt32(const uint8_t* in, int32_t* out, uint64_t count, uint32_t bytesPerSample, int32_t endianness) {
    return DecodeAny(in, out, count, bytesPerSample, endianness);
}

bool Int32ToInteger(const int32_t* in, uint8_t* out, uint64_t count, uint32_t bytesPerSample, int32_t endianness) {
    if (endianness != 1 && endianness != 2) return false;
    const bool big = endianness == 1;
    const auto store = [&](auto bytes, auto bigEndian) {
        constexpr uint32_t kBytes = decltype(bytes)::value;
        for (uint64_t i = 0; i < count; ++i, out += kBytes) Store<kBytes, decltype(bigEndian)::value>(out, in[i]);
    };
    using std::integral_constant;
    switch (bytesPerSample) {
        case 2: big ? store(integral_constant<uint32_t, 2>{}, std::true_type{}) : store(integral_constant<uint32_t, 2>{}, std::false_type{}); return true;
        case 3: big ? store(integral_constant<uint32_t, 3>{}, std::true_type{}) : store(integral_constant<uint32_t, 3>{}, std::false_type{}); return true;
        case 4: big ? store(integral_constant<uint32_t, 4>{}, std::true_type{}) : store(integral_constant<uint32_t, 4>{}, std::false_type{}); return true;
        default: return false;
    }
}

bool IsValidLayout(const IntegerLayout& l) {
    if (l.endianness != 1 && l.endianness != 2) return false;
    if (l.bytesPerSample < 2 || l.bytesPerSample > 4) return false;
    if (l.bits < 8 || l.bits > 8 * l.bytesPerSample || l.bits > 32) return false;
    if (l.channels == 0 || uint64_t{l.firstChannel} + l.channels > l.sourceChannels) return false;
    return true;
}

void DoubleToInteger(const double* in, uint8_t* out, const IntegerLayout& l, uint64_t frameBegin, uint64_t frameEnd) {
    DoubleToIntegerAt(in, out + frameBegin * l.channels * l.bytesPerSample, l, frameBegin, frameEnd);
}

void DoubleToIntegerAt(const double* in, uint8_t* out, const IntegerLayout& l, uint64_t frameBegin, uint64_t frameEnd) {
    const bool big = l.endianness == 1;
    switch (l.bytesPerSample) {
        case 2: big ? Encode<2, true>(in, out, l, frameBegin, frameEnd) : Encode<2, false>(in, out, l, frameBegin, frameEnd); break;
        case 3: big ? Encode<3, true>(in, out, l, frameBegin, frameEnd) : Encode<3, false>(in, out, l, frameBegin, frameEnd); break;
        case 4: big ? Encode<4, true>(in, out, l, frameBegin, frameEnd) : Encode<4, false>(in, out, l, frameBegin, frameEnd); break;
        default: break;
    }
}

void DoubleToInt32(const double* in, int32_t* out, const IntegerLayout& l, uint64_t frameBegin, uint64_t frameEnd) {
    const int32_t hi = static_cast<int32_t>((int64_t{1} << (l.bits - 1)) - 1);
    const int32_t lo = static_cast<int32_t>(-(int64_t{1} << (l.bits - 1)));
    const double* x = in + frameBegin * l.sourceChannels + l.firstChannel;
    for (uint64_t f = frameBegin; f < frameEnd; ++f, x += l.sourceChannels) {
        PrefetchForRead(x);
        for (uint32_t c = 0; c < l.channels; ++c) *out++ = RoundSaturate(x[c], lo, hi);
    }
}

void ScaleSamples(double* samples, uint64_t count, double factor) {
    for (uint64_t i = 0; i < count; ++i) samples[i] *= factor;
}

Random32::Random32(uint64_t seed, uint64_t stream) : increment_((stream << 1u) | 1u) {
    increment2_ = JumpOf(2).increment;
    increment3_ = JumpOf(3).increment;
    increment4_ = JumpOf(4).increment;
    Next();
    state_ += seed;
    Next();
}

Random32 Random32::FromSystem() {
    try {
        std::random_device device;
        const uint64_t seed = (uint64_t{device()} << 32) | device();
        const uint64_t stream = (uint64_t{device()} << 32) | device();
        return Random32(seed, stream);
    } catch (const std::exception&) {
        // No system entropy source: the clock and an address still differ from run to run.
        const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        const auto here = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&now));
        return Random32(now, here);
    }
}


bool DitherApplies(int32_t ditherType, FilterType filterType1, FilterType filterType2, double razeziNoise) {
    if (ditherType != 1) return false;
    if (filterType1 == filter::kNone) return false;
    const bool razezi = filterType1 == filter::kRazezi || filterType2 == filter::kRazezi;
    if (razezi && razeziNoise != -70.0) return false;
    return true;
}

}  // namespace phonarium::samples
