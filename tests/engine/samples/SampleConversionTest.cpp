/*
 * Tests the sample-level routines. IntegerToDouble decodes packed integers into doubles.
 * DoubleToInteger rounds and saturates doubles back into the frames an IntegerLayout describes.
 * IsValidLayout rejects layouts that cannot be written. Dither adds noise drawn from Random32, and
 * DitherApplies decides when noise is added. The layout's positions, as these cases use them, are:
 * channels per frame, first channel written, channels written, bytes per sample, bits, and byte
 * order. The cases show byte order 1 as big-endian and 2 as little-endian; for example, 80 00
 * decodes to -32768 in order 1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "engine/samples/SampleConversion.h"

namespace phonarium::samples {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(IntegerToDouble, DecodesWidthsAndByteOrdersExactly) {
    struct Case {
        Bytes bytes;
        uint32_t width;
        int32_t endianness;
        double expected;
    } cases[] = {
        {{0x00, 0x80}, 2, 2, -32768.0},  {{0x80, 0x00}, 2, 1, -32768.0},  {{0xFF, 0x7F}, 2, 2, 32767.0},
        {{0x7F, 0xFF}, 2, 1, 32767.0},   {{0xFF, 0xFF}, 2, 2, -1.0},      {{0x34, 0x12}, 2, 2, 0x1234},
        {{0x12, 0x34}, 2, 1, 0x1234},    {{0xFF, 0xFF, 0xFF}, 3, 1, -1.0}, {{0x00, 0x00, 0x80}, 3, 2, -8388608.0},
        {{0x80, 0x00, 0x00}, 3, 1, -8388608.0}, {{0x7F, 0xFF, 0xFF}, 3, 1, 8388607.0},
        {{0x01, 0x02, 0x03}, 3, 2, 0x030201},   {{0x01, 0x02, 0x03}, 3, 1, 0x010203},
        {{0x00, 0x00, 0xFF}, 3, 2, -65536.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "width " << c.width << " order " << c.endianness << " expected " << c.expected);
        // The output starts at a value no case expects, so a call that skipped the write would
        // fail.
        double out = 12345;
        ASSERT_TRUE(IntegerToDouble(c.bytes.data(), &out, 1, c.width, c.endianness));
        EXPECT_EQ(out, c.expected);
    }
    double out = 7;
    const uint8_t raw[4] = {1, 2, 3, 4};
    // Width 4 and byte order 0 are both refused, and a refused call leaves the output untouched.
    EXPECT_FALSE(IntegerToDouble(raw, &out, 1, 4, 2));
    EXPECT_FALSE(IntegerToDouble(raw, &out, 1, 2, 0));
    EXPECT_EQ(out, 7);
}

// Every 16-bit value and a spread of 24-bit values, stereo, both byte orders: decode then encode
// gives back the same bytes.
TEST(SampleConversion, RoundTripIsBitExact) {
    for (uint32_t width : {2u, 3u}) {
        for (int32_t order : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << "width " << width << " order " << order);
            Bytes in;
            std::mt19937 rng(width * 10 + order);
            // Width 2 runs through all 65536 patterns. Width 3 uses 200000 random values whose top
            // byte is dropped when packed, plus the four extremes forced at the start.
            const uint64_t count = width == 2 ? 65536 : 200000;
            for (uint64_t i = 0; i < count; ++i) {
                uint32_t v = width == 2 ? static_cast<uint32_t>(i) : rng();
                if (width == 3 && i < 4) v = std::array<uint32_t, 4>{0x800000, 0x7FFFFF, 0xFFFFFF, 0}[i];
                for (uint32_t b = 0; b < width; ++b) in.push_back(static_cast<uint8_t>(v >> (8 * b)));
            }
            const uint64_t samples = in.size() / width;
            std::vector<double> decoded(samples);
            ASSERT_TRUE(IntegerToDouble(in.data(), decoded.data(), samples, width, order));
            // The output is pre-filled with 0xAA, so any byte the encoder skips shows up as a
            // mismatch.
            Bytes out(in.size(), 0xAA);
            IntegerLayout layout{2, 0, 2, width, width * 8, order};
            ASSERT_TRUE(IsValidLayout(layout));
            // The layout is stereo, so the sample count is passed as samples/2 frames.
            DoubleToInteger(decoded.data(), out.data(), layout, 0, samples / 2);
            EXPECT_EQ(out, in);
        }
    }
}

// Encodes one mono little-endian sample and sign-extends it back, so each case reads as a plain
// integer.
int32_t EncodeOne(double x, uint32_t bytes, uint32_t bits) {
    IntegerLayout layout{1, 0, 1, bytes, bits, 2};
    uint8_t out[4] = {};
    DoubleToInteger(&x, out, layout, 0, 1);
    uint32_t u = 0;
    for (uint32_t b = 0; b < bytes; ++b) u |= uint32_t{out[b]} << (8 * b);
    const int shift = 32 - static_cast<int>(8 * bytes);
    return static_cast<int32_t>(u << shift) >> shift;
}

TEST(DoubleToInteger, RoundsToNearestAndSaturatesInsteadOfWrapping) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        uint32_t bytes, bits;
        int32_t expected;
    } cases[] = {
        {32767.4, 2, 16, 32767},   {32767.6, 2, 16, 32767},   {40000.0, 2, 16, 32767},  {-32768.0, 2, 16, -32768},
        {-32768.4, 2, 16, -32768}, {-32769.0, 2, 16, -32768}, {-1e9, 2, 16, -32768},    {1.7, 2, 16, 2},
        {1.5, 2, 16, 2},           {1.3, 2, 16, 1},           {-1.3, 2, 16, -1},        {-1.7, 2, 16, -2},
        {-0.5, 2, 16, 0},          {-0.51, 2, 16, -1},        {0.0, 2, 16, 0},          {nan, 2, 16, 0},
        {inf, 2, 16, 32767},       {-inf, 2, 16, -32768},     {8388607.9, 3, 24, 8388607}, {-8388609.0, 3, 24, -8388608},
        {-8388608.0, 3, 24, -8388608}, {-2.0, 3, 24, -2},     {9000000.0, 4, 24, 8388607}, {-1.0, 4, 24, -1},
        {-9000000.0, 4, 24, -8388608}, {40000.0, 4, 16, 32767},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << " in " << c.bytes << " bytes, " << c.bits << " bits");
        EXPECT_EQ(EncodeOne(c.x, c.bytes, c.bits), c.expected);
        // Runs of stereo and six-channel frames take the paths that round two or eight samples
        // at once (and store more bytes than one sample's); nothing lands past the last frame.
        for (const uint32_t channels : {2u, 6u}) {
            for (const uint32_t frames : {3u, 13u}) {
                std::vector<double> x(frames * channels, c.x);
                const size_t size = frames * channels * c.bytes;
                // Eight guard bytes of 0xAB after the expected size catch any store that runs past
                // the last frame.
                Bytes out(size + 8, 0xAB);
                DoubleToInteger(x.data(), out.data(), {channels, 0, channels, c.bytes, c.bits, 2}, 0, frames);
                for (uint32_t i = 0; i < frames * channels; ++i) {
                    uint32_t u = 0;
                    for (uint32_t b = 0; b < c.bytes; ++b) u |= uint32_t{out[i * c.bytes + b]} << (8 * b);
                    const int shift = 32 - static_cast<int>(8 * c.bytes);
                    ASSERT_EQ(static_cast<int32_t>(u << shift) >> shift, c.expected)
                        << channels << " channels, " << frames << " frames, sample " << i;
                }
                EXPECT_EQ(Bytes(out.begin() + static_cast<long>(size), out.end()), Bytes(8, 0xAB));
            }
        }
    }
}

// Long runs of differing values (halves, fractions, beyond full scale, NaN) give each sample
// the bytes it gets alone, whatever the frame's width and the run's length.
TEST(DoubleToInteger, RunsGiveEachSampleItsOwnBytes) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> level(-9.0e6, 9.0e6);
    for (const uint32_t channels : {1u, 2u, 5u, 6u}) {
        for (const uint32_t frames : {1u, 17u, 203u}) {
            std::vector<double> x(frames * channels);
            for (size_t i = 0; i < x.size(); ++i) {
                const double v = level(random);
                // Every 7th sample is an exact half and every 11th sample not already a half is
                // NaN, so runs mix every rounding case. Each encoded sample is then compared with
                // the same value encoded alone.
                x[i] = i % 7 == 0 ? std::floor(v) + 0.5 : (i % 11 == 0 ? std::numeric_limits<double>::quiet_NaN() : v);
            }
            Bytes out(x.size() * 3);
            DoubleToInteger(x.data(), out.data(), {channels, 0, channels, 3, 24, 2}, 0, frames);
            for (size_t i = 0; i < x.size(); ++i) {
                uint8_t one[4] = {};
                DoubleToInteger(&x[i], one, {1, 0, 1, 3, 24, 2}, 0, 1);
                ASSERT_EQ(Bytes(out.begin() + static_cast<long>(3 * i), out.begin() + static_cast<long>(3 * i + 3)),
                          Bytes(one, one + 3))
                    << channels << " channels, " << frames << " frames, sample " << i << " = " << x[i];
            }
        }
    }
}

TEST(DoubleToInteger, WritesTheChosenChannelsInTheChosenByteOrder) {
    // Three frames of six channels; channel c of frame f holds 0x010000 * f + 0x100 * c + 0x12.
    std::vector<double> six(18);
    for (int f = 0; f < 3; ++f)
        for (int c = 0; c < 6; ++c) six[f * 6 + c] = 0x010000 * f + 0x100 * c + 0x12;
    Bytes be(3 * 2 * 3), le(3 * 2 * 3);
    // Layout {6, 2, 2, …} writes channels 2 and 3 of each six-channel frame. For example, frame 1
    // channel 2 is 0x010000 + 0x200 + 0x12 = 0x010212, which big-endian gives 01 02 12.
    DoubleToInteger(six.data(), be.data(), {6, 2, 2, 3, 24, 1}, 0, 3);
    DoubleToInteger(six.data(), le.data(), {6, 2, 2, 3, 24, 2}, 0, 3);
    const Bytes expectedBe = {0x00, 0x02, 0x12, 0x00, 0x03, 0x12, 0x01, 0x02, 0x12,
                              0x01, 0x03, 0x12, 0x02, 0x02, 0x12, 0x02, 0x03, 0x12};
    EXPECT_EQ(be, expectedBe);
    // The little-endian output must be the big-endian output with each 3-byte sample reversed.
    for (size_t i = 0; i < le.size(); i += 3) {
        EXPECT_EQ(le[i], be[i + 2]);
        EXPECT_EQ(le[i + 1], be[i + 1]);
        EXPECT_EQ(le[i + 2], be[i]);
    }
    // Pieces give the same bytes as one call.
    Bytes pieces(be.size());
    // Frame range [2,3) first, then [0,2): each frame's bytes go to a position set by its index,
    // so the order of calls does not matter.
    DoubleToInteger(six.data(), pieces.data(), {6, 2, 2, 3, 24, 1}, 2, 3);
    DoubleToInteger(six.data(), pieces.data(), {6, 2, 2, 3, 24, 1}, 0, 2);
    EXPECT_EQ(pieces, be);
    // Little-endian pieces, the last first, touch no byte beyond their own frames.
    Bytes lePieces(le.size() + 1, 0xAA);
    // f-- > 0 visits frames 2, 1, 0. The extra trailing 0xAA byte must survive every call.
    for (uint64_t f = 3; f-- > 0;) DoubleToInteger(six.data(), lePieces.data(), {6, 2, 2, 3, 24, 2}, f, f + 1);
    EXPECT_EQ(lePieces.back(), 0xAA);
    lePieces.pop_back();
    EXPECT_EQ(lePieces, le);
    // All six channels (one run of samples) in little-endian pieces, likewise.
    Bytes allBe(3 * 6 * 3), allLe(3 * 6 * 3 + 1, 0xAA);
    DoubleToInteger(six.data(), allBe.data(), {6, 0, 6, 3, 24, 1}, 0, 3);
    for (uint64_t f = 3; f-- > 0;) DoubleToInteger(six.data(), allLe.data(), {6, 0, 6, 3, 24, 2}, f, f + 1);
    EXPECT_EQ(allLe.back(), 0xAA);
    for (size_t i = 0; i < allBe.size(); i += 3) {
        EXPECT_EQ(allLe[i], allBe[i + 2]);
        EXPECT_EQ(allLe[i + 1], allBe[i + 1]);
        EXPECT_EQ(allLe[i + 2], allBe[i]);
    }
}

TEST(DoubleToInteger, RejectsImpossibleLayouts) {
    EXPECT_TRUE(IsValidLayout({6, 4, 2, 2, 16, 1}));
    // Starting at channel 5 and writing 2 channels would need a seventh channel in a six-channel
    // frame.
    EXPECT_FALSE(IsValidLayout({6, 5, 2, 2, 16, 1}));  // beyond the frame
    EXPECT_FALSE(IsValidLayout({2, 0, 0, 2, 16, 1}));  // no channel
    EXPECT_FALSE(IsValidLayout({2, 0, 2, 2, 24, 1}));  // 24 bits in 2 bytes
    // 24 bits fit in 3 or 4 bytes, not in 2 or 5.
    EXPECT_FALSE(IsValidLayout({2, 0, 2, 5, 24, 1}));
    EXPECT_FALSE(IsValidLayout({2, 0, 2, 3, 24, 0}));  // unknown byte order
    EXPECT_TRUE(IsValidLayout({2, 0, 2, 4, 24, 2}));
}

TEST(Dither, IsTriangularHighPassNoiseWithinOneStep) {
    constexpr uint64_t kCount = 400000;
    std::vector<double> x(kCount, 0.0);
    Dither dither(Random32(12345));
    // x starts at zero, so after Add it holds the noise alone.
    dither.Add(x.data(), kCount);
    double sum = 0, sumSquares = 0, lag1 = 0;
    uint64_t inner = 0;
    for (uint64_t i = 0; i < kCount; ++i) {
        ASSERT_GT(x[i], -1.0);
        ASSERT_LT(x[i], 1.0);
        sum += x[i];
        sumSquares += x[i] * x[i];
        if (i > 0) lag1 += x[i] * x[i - 1];
        if (std::fabs(x[i]) < 0.5) ++inner;
    }
    const double mean = sum / kCount;
    const double variance = sumSquares / kCount - mean * mean;
    EXPECT_NEAR(mean, 0.0, 0.002);
    EXPECT_NEAR(variance, 1.0 / 6.0, 0.003);                      // two uniform terms of 1/12 each
    // For noise r(i) - r(i-1), neighbouring samples share one draw with opposite signs, which
    // gives a lag-1 correlation of -1/2.
    EXPECT_NEAR(lag1 / sumSquares, -0.5, 0.01);                    // first difference: high-pass
    // For a triangle over (-1, 1), each tail beyond ±0.5 has area 1/8, so 1 - 2·(1/8) = 0.75 of
    // the samples lie inside ±0.5.
    EXPECT_NEAR(static_cast<double>(inner) / kCount, 0.75, 0.005);  // triangular over (-1, 1)
}

TEST(Dither, CarriesItsStateAcrossPieces) {
    std::vector<double> whole(1000, 3.0), pieces(1000, 3.0);
    Dither a(Random32(7)), b(Random32(7));
    a.Add(whole.data(), whole.size());
    // Pieces of 1, 499 and 500 must match one call of 1000, so Dither keeps its previous draw and
    // generator state between calls.
    b.Add(pieces.data(), 1);
    b.Add(pieces.data() + 1, 499);
    b.Add(pieces.data() + 500, 500);
    EXPECT_EQ(whole, pieces);
    // The first sample has no previous random term: its noise is r alone.
    EXPECT_GE(whole[0], 2.5);
    EXPECT_LT(whole[0], 3.5);
}

TEST(Dither, FourDrawsAtOnceAreFourDrawsInTurn) {
    // Three seed and stream pairs, including all-ones for both. Next4 must give the same four
    // values as four Next calls, in the same order.
    for (const auto& [seed, stream] : {std::pair<uint64_t, uint64_t>{12345, 0x5851f42d4c957f2dull}, {7, 1}, {~0ull, ~0ull}}) {
        Random32 one(seed, stream), four(seed, stream);
        for (int step = 0; step < 1000; ++step) {
            uint32_t u[4];
            four.Next4(u);
            for (int k = 0; k < 4; ++k) ASSERT_EQ(u[k], one.Next()) << "step " << step << ", draw " << k;
        }
        EXPECT_EQ(four.Next(), one.Next());  // and both go on from the same state
    }
}

// The noise of sample i is r(i) - r(i - 1) over the generator's draws one at a time, whatever
// the pieces and however many draws the processor takes at once.
TEST(Dither, EveryPieceSizeAddsTheDrawsInTurn) {
    for (const auto& [seed, stream] : {std::pair<uint64_t, uint64_t>{12345, 0x5851f42d4c957f2dull}, {7, 1}, {~0ull, ~0ull}}) {
        constexpr size_t kCount = 5000;
        std::vector<double> expected(kCount), added(kCount);
        for (size_t i = 0; i < kCount; ++i) expected[i] = added[i] = std::sin(0.01 * static_cast<double>(i)) * 1000.0;
        Random32 one(seed, stream);
        double prev = 0;
        for (size_t i = 0; i < kCount; ++i) {
            // Each draw is scaled by 2^-32 and centred, so it lies in [-0.5, 0.5). prev starts at
            // 0, so the first sample gets r alone.
            const double r = static_cast<double>(one.Next()) * (1.0 / 4294967296.0) - 0.5;
            expected[i] += r - prev;
            prev = r;
        }
        Dither dither(Random32(seed, stream));
        // The sizes straddle 8 and 16 and are cycled until 5000 samples are done; min trims the
        // last piece to what is left.
        const size_t pieces[] = {1, 7, 8, 9, 15, 16, 17, 3, 64, 1000, 2};
        for (size_t i = 0, p = 0; i < kCount; ++p) {
            const size_t n = std::min(kCount - i, pieces[p % std::size(pieces)]);
            dither.Add(added.data() + i, n);
            i += n;
        }
        ASSERT_EQ(added, expected) << "seed " << seed;
    }
}

TEST(Dither, SystemSourceIsNotRepeatable) {
    // Two system-seeded generators. The test fails only if all eight pairs of draws match.
    Random32 a = Random32::FromSystem(), b = Random32::FromSystem();
    int same = 0;
    for (int i = 0; i < 8; ++i) same += a.Next() == b.Next();
    EXPECT_LT(same, 8);
}

TEST(Dither, AppliesOnlyWhenTheRulesAllow) {
    struct Case {
        int32_t ditherType;
        FilterType e1, e2;
        double razeziNoise;
        bool applies;
    } cases[] = {
        {1, filter::kWexholden, filter::kNone, -50, true},
        {0, filter::kWexholden, filter::kNone, -50, false},
        {2, filter::kWexholden, filter::kNone, -50, false},
        {1, filter::kNone, filter::kWexholden, -70, false},  // Enhancement 1 None: never
        {1, filter::kHiRes, filter::kNone, -50, true},
        {1, filter::kRazezi, filter::kNone, -70, true},
        {1, filter::kRazezi, filter::kNone, -50, false},
        {1, filter::kWexholden, filter::kRazezi, -69.9, false},
        {1, filter::kWexholden, filter::kRazezi, -70, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ditherType << " " << c.e1 << " " << c.e2 << " " << c.razeziNoise);
        EXPECT_EQ(DitherApplies(c.ditherType, c.e1, c.e2, c.razeziNoise), c.applies);
    }
}

}  // namespace
}  // namespace phonarium::samples
