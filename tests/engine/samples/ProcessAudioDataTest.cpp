/*
 * Tests AudioFile::ProcessAudioData from source bytes to destination bytes. The Job fixture
 * encodes interleaved stereo integers with Encode and loads them through CreateSrcAudioData. It
 * fills the fields the pipeline reads, with the destination matching the source so that the plain
 * case is an identity. Each test then changes a few destination or enhancement fields, runs the
 * pipeline and decodes dstAudioData with Decode. The tests cover bit-exact conversion,
 * 16-to-24-bit scaling, the dither rules, the step order in the log, Hi-Res and high-rate
 * resampling, saturation, empty input and failures. They also check that afterwards only the
 * output buffer still holds data. CreateSrcAudioData's size check and ValidateAudioParameters'
 * collected errors are tested as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "TestHost.h"
#include "engine/job/AudioFile.h"

namespace phonarium {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low `width` bytes of each sample's two's-complement value, most significant byte
// first for kBigEndian and least significant first otherwise. For example, -2 at width 2
// little-endian gives FE FF.
Bytes Encode(const std::vector<int32_t>& samples, uint32_t width, int32_t order) {
    Bytes out;
    for (int32_t v : samples) {
        const uint32_t u = static_cast<uint32_t>(v);
        for (uint32_t b = 0; b < width; ++b) {
            const uint32_t shift = order == kBigEndian ? 8 * (width - 1 - b) : 8 * b;
            out.push_back(static_cast<uint8_t>(u >> shift));
        }
    }
    return out;
}

std::vector<int32_t> Decode(const Bytes& bytes, uint32_t width, int32_t order) {
    std::vector<int32_t> out;
    // The bound leaves out a trailing partial sample instead of reading past the end.
    for (size_t i = 0; i + width <= bytes.size(); i += width) {
        uint32_t u = 0;
        for (uint32_t b = 0; b < width; ++b) {
            const uint32_t shift = order == kBigEndian ? 8 * (width - 1 - b) : 8 * b;
            u |= uint32_t{bytes[i + b]} << shift;
        }
        // Sign extension: the top encoded byte's sign bit is moved to bit 31, and an arithmetic
        // shift brings it back. At width 3 the shift is 8, so 0x800000 decodes to -8388608; at
        // width 4 the shift is 0.
        const int shift = 32 - static_cast<int>(8 * width);
        out.push_back(static_cast<int32_t>(u << shift) >> shift);
    }
    return out;
}

// A stereo job set up as the processing stage leaves it before ProcessAudioData.
struct Job {
    // CreateSrcAudioData is called only after the source channels, width, order and frame count
    // are set, because it checks the byte count against them. The three metrics reports are
    // engaged so that the tests can read them afterwards. ditherType 1 has no effect here because
    // both enhancements are None.
    Job(const std::vector<int32_t>& samples, uint32_t bits, int32_t order, double rate = 44100)
        : job("/tmp/source.wav", true, false, &host) {
        job.srcChannels = 2;
        job.srcSampleBits = bits;
        job.srcSampleBytes = bits / 8;
        job.srcEndianessData = order;
        job.srcFrameRate = rate;
        job.srcFrames = static_cast<uint32_t>(samples.size() / 2);
        job.filterType_1 = filter::kNone;
        job.filterType_2 = filter::kNone;
        job.ditherType = 1;
        job.srcMetrics.emplace();
        job.midMetrics.emplace();
        job.dstMetrics.emplace();
        const Bytes raw = Encode(samples, bits / 8, order);
        job.CreateSrcAudioData(raw.data(), raw.size());
        job.upsampleType = 1;
        job.dstFrames = job.srcFrames;
        job.dstFrameRate = rate;
        job.dstSampleBits = bits;
        job.dstSampleBytes = bits / 8;
        job.dstEndianessData = order;
        job.dstChannels_1 = job.dstChannels_2 = job.dstChannelsData = 2;
        job.dstChannelsStart = 0;
    }
    // Decodes with the destination width and order, which tests may change after construction.
    std::vector<int32_t> Output() const { return Decode(job.dstAudioData, job.dstSampleBytes, job.dstEndianessData); }
    // True when the source bytes and every intermediate double buffer are empty, so that only
    // dstAudioData still holds data.
    bool OnlyOutputLeft() const {
        return job.srcAudioData.empty() && job.audioIn.empty() && job.audioBuf_0.empty() &&
               job.audioBuf_1.empty() && job.audioBuf_2.empty();
    }
    test::TestHost host;
    AudioFile job;
};

// Seeded, so each run repeats. The first two samples are forced to the range ends, and when there
// are more than three samples, -1 and 0 follow, so every case covers the extremes and the sign
// boundary. count must be at least 2.
std::vector<int32_t> RandomSamples(size_t count, int32_t lo, int32_t hi, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> d(lo, hi);
    std::vector<int32_t> s(count);
    for (auto& v : s) v = d(rng);
    s[0] = lo;
    s[1] = hi;
    if (count > 3) s[2] = -1, s[3] = 0;
    return s;
}

TEST(ProcessAudioData, PlainConversionIsBitExact) {
    struct Case {
        uint32_t bits;
        int32_t srcOrder, dstOrder;
        uint32_t dstBytes;
    } cases[] = {
        {16, kLittleEndian, kLittleEndian, 2}, {16, kBigEndian, kLittleEndian, 2}, {24, kLittleEndian, kBigEndian, 3},
        {24, kBigEndian, kBigEndian, 3},       {16, kLittleEndian, kLittleEndian, 4}, {24, kBigEndian, kLittleEndian, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << " bits, " << c.srcOrder << " > " << c.dstOrder << ", "
                                          << c.dstBytes << " bytes");
        // The range is -2^(bits-1) .. 2^(bits-1)-1; for 16 bits that is -32768..32767.
        const int32_t full = 1 << (c.bits - 1);
        // 3001 frames, an odd count. The seed differs between cases with different bits or source
        // order.
        const auto samples = RandomSamples(2 * 3001, -full, full - 1, c.bits + c.srcOrder);
        Job t(samples, c.bits, c.srcOrder);
        t.job.dstEndianessData = c.dstOrder;
        // A 4-byte destination holds 16- or 24-bit values in a wider container; Decode's width-4
        // path reads them with no shift.
        t.job.dstSampleBytes = c.dstBytes;
        t.job.ProcessAudioData();
        ASSERT_EQ(t.job.error, 0u);
        EXPECT_EQ(t.job.dstAudioData.size(), samples.size() * c.dstBytes);
        EXPECT_EQ(t.Output(), samples);
        EXPECT_TRUE(t.OnlyOutputLeft());
        EXPECT_EQ(t.job.warning, 0u);
    }
}

TEST(ProcessAudioData, LogsItsStepsAndFillsTheReports) {
    Job t(RandomSamples(2 * 500, -32768, 32767, 3), 16, kLittleEndian);
    t.job.ProcessAudioData();
    ASSERT_EQ(t.job.error, 0u);
    const auto lines = t.host.Lines();
    // Index of the first matching line, or lines.size() when it is missing. A missing step
    // therefore pushes its index to the end, and the ordering checks then fail.
    const auto at = [&](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) - lines.begin();
    };
    const auto toDouble = at("<Info>  Convert audio from 16-bit integer into double precision");
    const auto sourceLevels = at("<Info> Analysing the source audio Orvalis metrics");
    const auto destinationBasic = at("<Info> Analysing the destination audio basic metrics");
    const auto clip = at("<Info> Perform clip management");
    const auto destinationLevels = at("<Info> Analysing the destination audio Orvalis metrics");
    const auto toInteger = at("<Info>  Convert audio from double precision to 16-bit integer");
    // The stereo header must come directly before the conversion to doubles.
    EXPECT_EQ(at("<Info> Processing stereo"), toDouble - 1);
    EXPECT_LT(toDouble, sourceLevels);
    EXPECT_LT(sourceLevels, destinationBasic);
    EXPECT_LT(destinationBasic, clip);
    EXPECT_LT(clip, destinationLevels);
    EXPECT_LT(destinationLevels, toInteger);
    // Requires the last step to be found at all, not just placed after the others.
    EXPECT_LT(toInteger, static_cast<long>(lines.size()));
    EXPECT_EQ(t.job.stateTableText(), "Converting to 16-bit...");
    EXPECT_FALSE(t.host.Logged("Adding dither noise"));  // Enhancement 1 is None
    EXPECT_FALSE(t.host.Logged("mid-enhancement"));
    EXPECT_EQ(t.job.srcMetrics->front(), "---- Orvalis Metrics ----");
    EXPECT_TRUE(t.job.midMetrics->empty());
    // rfind from position 0 equal to 0 means the first report line starts with "Enhancement = ".
    EXPECT_EQ(t.job.dstMetrics->front().rfind("Enhancement = ", 0), 0u);
    EXPECT_EQ(t.job.dstMetrics->at(10), "---- Orvalis Metrics ----");
}

TEST(ProcessAudioData, RaisesSixteenBitMaterialByExactly256) {
    const auto samples = RandomSamples(2 * 1000, -32768, 32767, 5);
    Job t(samples, 16, kLittleEndian);
    t.job.dstSampleBits = 24;
    t.job.dstSampleBytes = 3;
    t.job.ProcessAudioData();
    ASSERT_EQ(t.job.error, 0u);
    std::vector<int32_t> expected(samples);
    // 16 to 24 bits is a shift by 8 bits, so -32768 becomes -8388608 and 32767 becomes 8388352.
    // With no enhancement there is no dither to blur it.
    for (auto& v : expected) v *= 256;
    EXPECT_EQ(t.Output(), expected);
    EXPECT_EQ(t.job.sampleSizeBitsTableText(), "16 > 24");
    EXPECT_TRUE(t.host.Logged("<Info>  Convert audio to 24-bit precision"));
    EXPECT_TRUE(t.host.Logged("<Info>  Convert audio from double precision to 24-bit integer"));
}

TEST(ProcessAudioData, DithersOnlyWhenAllowedAndByAtMostOneStep) {
    const auto samples = RandomSamples(2 * 20000, -30000, 30000, 9);
    struct Case {
        int32_t ditherType;
        FilterType e1, e2;
        bool dithered;
    } cases[] = {
        {1, filter::kHiRes, filter::kNone, true},
        {0, filter::kHiRes, filter::kNone, false},
        {1, filter::kNone, filter::kHiRes, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ditherType << " " << c.e1 << " " << c.e2);
        Job t(samples, 16, kLittleEndian);
        t.job.ditherType = c.ditherType;
        t.job.filterType_1 = c.e1;
        t.job.filterType_2 = c.e2;
        t.job.ProcessAudioData();
        ASSERT_EQ(t.job.error, 0u);
        const auto out = t.Output();
        ASSERT_EQ(out.size(), samples.size());
        size_t changed = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            // Dither must move a sample by at most one integer step.
            EXPECT_LE(std::abs(out[i] - samples[i]), 1) << i;
            changed += out[i] != samples[i];
        }
        EXPECT_EQ(t.host.Logged("<Info> Adding dither noise"), c.dithered);
        if (c.dithered) {
            // Rounded triangular noise over (-1, 1) changes about a quarter of the samples.
            EXPECT_NEAR(static_cast<double>(changed) / out.size(), 0.25, 0.02);
        } else {
            EXPECT_EQ(changed, 0u);
        }
    }
}

// The dither pass also gathers clip management's measurement and the converted file's levels;
// the samples, the reports and the clip figures are those of gathering them in a pass of their
// own, with and without samples beyond full scale (the loud case is attenuated).
TEST(ProcessAudioData, GatheringWhileDitheringChangesNothing) {
    // 30000 leaves headroom for the noise; 32767 lets the dither go beyond full scale.
    for (const int32_t peak : {30000, 32767}) {
        SCOPED_TRACE(peak);
        auto samples = RandomSamples(2 * 30000, -peak, peak, 4);
        std::vector<int32_t> outputs[2];
        std::vector<std::string> reports[2];
        double figures[2][3];
        for (const bool gather : {true, false}) {
            Job t(samples, 16, kLittleEndian);
            t.job.filterType_1 = filter::kHiRes;  // a treatment, so dither applies
            // Both runs use the same seed, so they draw the same noise and any difference comes
            // from where the figures are gathered.
            t.job.noiseSeed = 77;
            t.job.gatherWhileDithering = gather;
            t.host.settings["ClipManagement"] = "2";
            t.job.ProcessAudioData();
            ASSERT_EQ(t.job.error, 0u);
            ASSERT_TRUE(t.host.Logged("<Info> Adding dither noise"));
            // The bool gather indexes the arrays as 1 (true) and 0 (false).
            outputs[gather] = t.Output();
            reports[gather] = *t.job.dstMetrics;
            // The report's clock line may fall in another second between the two runs.
            std::erase_if(reports[gather], [](const std::string& line) { return line.rfind("Date = ", 0) == 0; });
            figures[gather][0] = t.job.clipPercent;
            figures[gather][1] = t.job.clipFactor;
            figures[gather][2] = t.job.clipdB;
        }
        EXPECT_EQ(outputs[true], outputs[false]);
        EXPECT_EQ(reports[true], reports[false]);
        EXPECT_GT(reports[true].size(), 10u);
        // Exact equality: the clip figures must match, not only come close.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(figures[true][k], figures[false][k]);
        if (peak == 32767) {
            EXPECT_GT(figures[true][0], 0.0);  // dither pushed samples beyond full scale
        }
    }
}

TEST(ProcessAudioData, MidEnhancementReportOnlyWithASecondEnhancement) {
    Job t(RandomSamples(2 * 300, -1000, 1000, 1), 16, kLittleEndian);
    t.job.filterType_1 = filter::kHiRes;
    t.job.filterType_2 = filter::kHiRes;
    t.job.ProcessAudioData();
    ASSERT_EQ(t.job.error, 0u);
    // Both slots hold a treatment, so the mid report is filled. 300 frames at 44100 Hz is under a
    // second, which gives "00:00". The frame count is 300, not the 600 interleaved samples.
    ASSERT_GE(t.job.midMetrics->size(), 6u);
    EXPECT_EQ(t.job.midMetrics->at(0), "Time = 00:00");
    EXPECT_EQ(t.job.midMetrics->at(1), "Frames = 300");
    EXPECT_EQ(t.job.midMetrics->at(5), "---- Orvalis Metrics ----");
}

// A full-scale square wave rings above full scale after the Hi-Res interpolation; with a clip
// policy that takes no action the overshoot is saturated, never wrapped to the other sign.
TEST(ProcessAudioData, OvershootLeftByClipManagementSaturates) {
    std::vector<int32_t> square;
    for (int f = 0; f < 2000; ++f) {
        // A square wave with a period of 200 source frames: 100 at +full scale, then 100 at -full
        // scale.
        const int32_t v = (f / 100) % 2 ? -32768 : 32767;
        square.push_back(v);
        square.push_back(v);
    }
    Job t(square, 16, kLittleEndian);
    // "0" is not one of the acting policies, so clip management leaves the overshoot in place and
    // it reaches the integer conversion.
    t.host.settings["ClipManagement"] = "0";
    t.job.upsampleType = 2;
    t.job.dstFrames = 2 * t.job.srcFrames;
    t.job.dstFrameRate = 88200;
    t.job.ditherType = 0;
    t.job.ProcessAudioData();
    ASSERT_EQ(t.job.error, 0u);
    EXPECT_GT(t.job.clipPercent, 0.0);
    const auto out = t.Output();
    ASSERT_EQ(out.size(), 2u * 4000);
    int saturated = 0;
    // Skips the first 400 and last 100 output frames, and skips within 8 source frames of each
    // edge, where ringing may legitimately cross zero.
    for (int j = 400; j < 3900; ++j) {
        const double source = j / 2.0;  // time-aligned with the source
        const double phase = std::fmod(source, 200.0);
        if (std::fabs(phase - 100) < 8 || phase < 8 || phase > 192) continue;  // near an edge
        const bool high = phase < 100;
        // The sign must follow the source level: a wrapped overshoot would show the opposite sign.
        EXPECT_EQ(out[2 * j] > 0, high) << j;
        saturated += out[2 * j] == 32767 || out[2 * j] == -32768;
    }
    EXPECT_GT(saturated, 0);
}

TEST(ProcessAudioData, HiResDoublesFramesAndRate) {
    std::vector<int32_t> dc(2 * 1000, 1000);
    Job t(dc, 16, kLittleEndian);
    t.job.upsampleType = 2;
    t.job.dstFrames = 2000;
    t.job.dstFrameRate = 88200;
    t.job.dstSampleBits = 24;
    t.job.dstSampleBytes = 3;
    t.job.ProcessAudioData();
    ASSERT_EQ(t.job.error, 0u);
    const auto out = t.Output();
    ASSERT_EQ(out.size(), 2u * 2000);
    EXPECT_EQ(t.job.frameRateTableText(), "44100 > 88200");
    // DC 1000 at 16 bits should come out as 1000·256 = 256000 at 24 bits, within 30. The first and
    // last 150 frames are left out because they are taken as filter edges.
    for (size_t i = 2 * 150; i < out.size() - 2 * 150; ++i) EXPECT_NEAR(out[i], 256000, 30) << i;
    EXPECT_EQ(t.job.dstFrames, 2000u);
}

TEST(ProcessAudioData, AnEmptySourceCompletesWithNothingToWrite) {
    for (int32_t type : {1, 2}) {
        SCOPED_TRACE(type);
        // An empty sample list gives srcFrames 0 and zero source bytes. Both upsample types must
        // still finish with no error and write nothing.
        Job t({}, 16, kLittleEndian);
        t.job.upsampleType = type;
        t.job.dstFrameRate = type == 2 ? 88200 : 44100;
        t.job.ProcessAudioData();
        EXPECT_EQ(t.job.error, 0u);
        EXPECT_TRUE(t.job.dstAudioData.empty());
        EXPECT_TRUE(t.OnlyOutputLeft());
    }
}

// Centre of mass of the left channel's positive part.
double Centroid(const std::vector<int32_t>& interleaved) {
    double sum = 0, weighted = 0;
    for (size_t f = 0; f < interleaved.size() / 2; ++f) {
        const double v = std::max(0, interleaved[2 * f]);
        sum += v;
        weighted += v * static_cast<double>(f);
    }
    return weighted / sum;
}

TEST(ProcessAudioData, HighRatesAreProcessedAtHalfRateAndRestored) {
    struct Case {
        double rate;
        int32_t upsampleType;
        uint32_t frames;
        uint32_t outFrames;
        double outRate;
        double delay;
    } cases[] = {
        {192000, 4, 4000, 4000, 192000, 118},
        {176400, 4, 4001, 4000, 176400, 118},  // an odd count loses its last frame
        {192000, 8, 4000, 2000, 96000, 59 / 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " type " << c.upsampleType << " frames " << c.frames);
        // A smooth pulse well inside the pass band, centred on frame 1000.
        std::vector<int32_t> pulse(2 * c.frames, 0);
        for (uint32_t f = 0; f < c.frames; ++f) {
            // A Gaussian of width 40 frames and peak 3e6, well below 24-bit full scale (8388607),
            // so clip management never acts.
            const double v = 3e6 * std::exp(-std::pow((f - 1000.0) / 40.0, 2));
            pulse[2 * f] = pulse[2 * f + 1] = static_cast<int32_t>(std::lround(v));
        }
        Job t(pulse, 24, kBigEndian, c.rate);
        t.job.upsampleType = c.upsampleType;
        t.job.ProcessAudioData();
        ASSERT_EQ(t.job.error, 0u);
        EXPECT_EQ(t.job.dstFrames, c.outFrames);
        EXPECT_EQ(t.job.dstFrameRate, c.outRate);
        const auto out = t.Output();
        ASSERT_EQ(out.size(), 2u * c.outFrames);
        const double scale = c.upsampleType == 8 ? 0.5 : 1.0;
        // For type 8, frame 1000 maps to output frame 500, and the expected delay of 59/2 = 29.5
        // frames is half of type 4's 59. Type 4 expects 118.
        EXPECT_NEAR(Centroid(out), 1000 * scale + c.delay, 0.5);
        EXPECT_TRUE(t.host.Logged("<Info>  High sample rate processing (1/2)"));
        // Both types log the high-rate step; only type 4 also logs the Hi-Res step.
        EXPECT_EQ(t.host.Logged("<Info>  Hi-Res processing (2/2)"), c.upsampleType == 4);
        EXPECT_TRUE(t.OnlyOutputLeft());
    }
}

TEST(ProcessAudioData, AFailingEnhancementEndsThePipelineAndFreesEverything) {
    Job t(RandomSamples(2 * 100, -100, 100, 2), 16, kLittleEndian);
    // A single high bit outside the catalogue makes the enhancement fail. The pipeline must then
    // stop before clip management, set kUnknown, and empty every buffer including the output.
    t.job.filterType_1 = FilterType{1} << 60;  // not a catalogue member
    t.job.ProcessAudioData();
    EXPECT_EQ(t.job.error, error_bit::kUnknown);
    EXPECT_TRUE(t.OnlyOutputLeft());
    EXPECT_TRUE(t.job.dstAudioData.empty());
    EXPECT_FALSE(t.host.Logged("Perform clip management"));
}

TEST(ProcessAudioData, InconsistentInputIsAnInternalError) {
    Job t(RandomSamples(2 * 100, -100, 100, 2), 16, kLittleEndian);
    // 0 is not an accepted byte order. The test expects the error to be logged and every buffer,
    // including the output, to be left empty.
    t.job.dstEndianessData = 0;
    t.job.ProcessAudioData();
    EXPECT_EQ(t.job.error, error_bit::kUnknown);
    EXPECT_TRUE(t.host.Logged("<ERROR> Unknown endianess value 0 in -[AudioFile ProcessAudioData]"));
    EXPECT_TRUE(t.OnlyOutputLeft());
    EXPECT_TRUE(t.job.dstAudioData.empty());
}

TEST(CreateSrcAudioData, TakesExactlyTheSamplesOfTheSource) {
    Job t({1, 2, 3, 4}, 16, kLittleEndian);
    // Samples 1..4 as 16-bit little-endian: each value's low byte is followed by a zero high byte.
    EXPECT_EQ(t.job.srcAudioData, (Bytes{1, 0, 2, 0, 3, 0, 4, 0}));
    const Bytes wrong(7, 0);
    // 2 frames × 2 channels × 2 bytes is 8 bytes, so a 7-byte source must be rejected.
    t.job.CreateSrcAudioData(wrong.data(), wrong.size());
    EXPECT_EQ(t.job.error, error_bit::kUnknown);
    EXPECT_TRUE(t.host.Logged("<ERROR> Unexpected dataSize in -[AudioFile CreateSrcAudioData::]"));
}

TEST(ValidateAudioParameters, ReportsEveryUnsupportedParameterTogether) {
    struct Case {
        uint32_t channels, bits;
        double rate;
        int32_t order;
        uint32_t error;
        std::vector<std::string> lines;
    } cases[] = {
        {2, 16, 44100, 2, 0, {}},
        {2, 24, 192000, 1, 0, {}},
        {1, 16, 48000, 2, error_bit::kChannels, {"<ERROR> Channels must be 2"}},
        {2, 20, 88200, 2, error_bit::kBitDepth, {"<ERROR> Sample size (20) is not supported"}},
        {2, 16, 32000, 2, error_bit::kFrameRate, {"<ERROR> Frame rate is not supported"}},
        {2, 16, 44100.5, 2, error_bit::kFrameRate, {"<ERROR> Frame rate is not supported"}},
        {2, 16, 96000, 0, error_bit::kInvalidAudioData, {"<ERROR> Audio data endianess is unknown"}},
        {6, 8, 22050, 0, error_bit::kChannels | error_bit::kBitDepth | error_bit::kFrameRate | error_bit::kInvalidAudioData,
         {"<ERROR> Channels must be 2", "<ERROR> Sample size (8) is not supported", "<ERROR> Frame rate is not supported",
          "<ERROR> Audio data endianess is unknown"}},
    };
    // Each unsupported parameter adds its own error bit and log line, and checking goes on after
    // the first failure. The last case sets all four bits, logged in the order channels, sample
    // size, rate, byte order.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.channels << " " << c.bits << " " << c.rate << " " << c.order);
        test::TestHost host;
        AudioFile job("/tmp/a.wav", true, false, &host);
        job.srcChannels = c.channels;
        job.srcSampleBits = c.bits;
        job.srcFrameRate = c.rate;
        job.srcEndianessData = c.order;
        job.ValidateAudioParameters();
        EXPECT_EQ(job.error, c.error);
        EXPECT_EQ(host.Lines(), c.lines);
    }
}

}  // namespace
}  // namespace phonarium
