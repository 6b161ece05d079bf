// The two CD-4 stages as methods of the job, on synthetic needle drops.
//
// Between the stages a conversion runs the phonograph chain; here a flat stand-in copies the
// baseband sum and difference into the six-channel buffer, so that the figures below are those
// of the demodulator alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CD4Record.h"
#include "TestHost.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium {
namespace {

using testing::CD4Cut;
using testing::CD4Emphasis;
using testing::CD4Programme;
using testing::CutCD4Record;
using testing::ToneAmplitude;

constexpr double kRate = 96000.0;

std::unique_ptr<AudioFile> MakeJob(test::TestHost& host, FilterType type, const std::vector<double>& record,
                                   uint32_t bits = 24) {
    auto job = std::make_unique<AudioFile>("/music/quad.wav", false, false, &host);
    job->filterType_1 = type;
    job->srcChannels = 2;
    job->dstChannels_1 = job->dstChannels_2 = 6;
    job->srcFrames = job->dstFrames = static_cast<uint32_t>(record.size() / 2);
    job->srcFrameRate = job->dstFrameRate = kRate;
    job->srcSampleBits = job->dstSampleBits = bits;
    job->dstFileType = file_type::kWAV;
    job->rmsRatio = 1.0;
    job->audioBuf_0 = record;
    job->audioBuf_1.assign(record.size() / 2 * 6, 0.0);
    job->setChannelsTableText("2");
    return job;
}

// The phonograph chain's place: the baseband sum and difference, unequalised.
void FlatChain(AudioFile& job) {
    for (uint64_t n = 0; n < job.dstFrames; ++n) {
        job.audioBuf_1[6 * n] = job.audioBuf_0[2 * n];
        job.audioBuf_1[6 * n + 1] = job.audioBuf_0[2 * n + 1];
    }
}

void Decode(AudioFile& job) {
    job.CD4_Quadraphonic_1_InputSubFM(1);
    job.CD4_Quadraphonic_DifferenceChannel(1);
    FlatChain(job);
    job.CD4_Quadraphonic_2_LevelCompOutput(1);
}

CD4Emphasis EmphasisFor(FilterType type) {
    return type == filter::kCD4HQ ? CD4Emphasis::HighQuality : CD4Emphasis::JVC;
}

// A record with a 1 kHz tone at 0.1 FS in both front channels (front) or both back channels.
std::vector<double> CentreRecord(bool front, CD4Emphasis emphasis, bool carrier = true, uint64_t frames = 192000) {
    CD4Programme p(frames);
    testing::AddTone(front ? p.leftFront : p.leftBack, 1000, 0.1, 8388608.0);
    testing::AddTone(front ? p.rightFront : p.rightBack, 1000, 0.1, 8388608.0);
    CD4Cut cut;
    cut.emphasis = emphasis;
    cut.carrier = carrier;
    return CutCD4Record(p, cut);
}

// Level of the 1 kHz tone in the front pair over the back pair, in dB, away from the ends.
double FrontOverBackDb(const AudioFile& job) {
    const uint64_t start = 48000, count = 96000;
    auto level = [&](uint32_t c) { return ToneAmplitude(job.audioBuf_1, 6, c, start, count, 1000); };
    return 20 * std::log10((level(0) + level(1)) / (level(4) + level(5)));
}

TEST(CD4Job, FrontAndBackComeApartOnASyntheticRecord) {
    // Measured with the flat stand-in for the chain: High-Quality 13.7 dB both ways; JVC 7.6 dB
    // for a front source and 2.3 dB for a back source. The matrices allow at most 16.9 dB
    // (High-Quality), 8.0 and 2.5 dB (JVC, whose matrix favours the front); the rest is the
    // discriminator's delay of about four frames, which turns D by some 15 degrees against the
    // baseband at 1 kHz.
    struct Case {
        FilterType type;
        double minimumFrontDb, minimumBackDb;
    } cases[] = {{filter::kCD4HQ, 13.0, 13.0}, {filter::kCD4, 7.0, 2.0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(FilterName(k.type));
        for (bool front : {true, false}) {
            test::TestHost host;
            auto job = MakeJob(host, k.type, CentreRecord(front, EmphasisFor(k.type)));
            Decode(*job);
            ASSERT_EQ(job->error, 0u);
            EXPECT_EQ(job->warning, 0u);
            const double separation = front ? FrontOverBackDb(*job) : -FrontOverBackDb(*job);
            EXPECT_GT(separation, front ? k.minimumFrontDb : k.minimumBackDb) << (front ? "front source" : "back source");
            std::printf("[ separation ] %s, %s source: %.1f dB\n", FilterName(k.type).c_str(), front ? "front" : "back",
                        separation);
            // Centre and LFE stay silent; everything is finite.
            for (uint64_t n = 0; n < job->dstFrames; ++n) {
                ASSERT_EQ(job->audioBuf_1[6 * n + 2], 0.0);
                ASSERT_EQ(job->audioBuf_1[6 * n + 3], 0.0);
                for (int c = 0; c < 6; ++c) ASSERT_TRUE(std::isfinite(job->audioBuf_1[6 * n + c]));
            }
        }
    }
}

TEST(CD4Job, StagesLogTheirStepsAndShowTheirTexts) {
    struct Case {
        int32_t outputType;
        const char* channelsText;
    } cases[] = {{file_type::kWAV, "2 > 4.0"},  {file_type::kFLAC, "2 > 4.0"}, {file_type::kWavL, "2 > 1"},
                 {file_type::kWavSR, "2 > 1"},  {file_type::kWavLR, "2"},      {file_type::kWavSurround, "2"}};
    for (const Case& k : cases) {
        test::TestHost host;
        auto job = MakeJob(host, filter::kCD4, CentreRecord(true, CD4Emphasis::JVC));
        job->dstFileType = k.outputType;
        Decode(*job);
        ASSERT_EQ(job->error, 0u);
        EXPECT_EQ(job->channelsTableText(), k.channelsText) << k.outputType;
        if (k.outputType != file_type::kWAV) continue;

        // The carrier is at 0.1 FS (−23 dBFS RMS, of which the band keeps 98 %) on each wall and
        // above −26 dBFS in every chunk.
        const std::vector<std::string> expected = {
            "<Info>  CD-4 Quadraphonic Input Matrix",
            "<Info>  Cartridge Balance & Azimuth: L/R RMS Ratio = 1.00000 (0.000 dBFS)",
            "<Info>  CD-4 Quadraphonic Subcarrier Processing",
            "<Info>  Subcarrier Ch0: RMS = ",
            "<Info>  Subcarrier Ch1: RMS = ",
            "<Info>  Ch0: AGC applied to 1920 of 1920 chunks of 100 samples",
            "<Info>  Ch1: AGC applied to 1920 of 1920 chunks of 100 samples",
            "<Info>  CD-4 Quadraphonic FM Discriminator",
            "<Info>  CD-4 Quadraphonic Level Matcher",
        };
        const auto lines = host.Lines();
        ASSERT_EQ(lines.size(), expected.size());
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];
        EXPECT_NE(lines[3].find("(-23.2 dBFS)"), std::string::npos) << lines[3];
        EXPECT_EQ(job->stateTableText(), "CD-4 Quadraphonic Level Matcher...");
        EXPECT_EQ(job->progressTableText(), "100%");
    }
}

TEST(CD4Job, PlainStereoRecordHasNoRadarAndDecodesTheBasebandAlone) {
    // A 16-bit source decoded for a 16-bit output, and one raised to 24-bit units for a 24-bit
    // output before the enhancements: the levels refer to the precision the samples are held at.
    struct Variant {
        FilterType type;
        uint32_t srcBits, dstBits;
    } variants[] = {{filter::kCD4, 16, 16}, {filter::kCD4HQ, 16, 16}, {filter::kCD4, 16, 24}};
    for (const Variant& v : variants) {
        const FilterType type = v.type;
        SCOPED_TRACE(FilterName(type) + " " + std::to_string(v.dstBits));
        test::TestHost host;
        const double fullScale = std::ldexp(1.0, static_cast<int>(v.dstBits) - 1);
        CD4Programme p(96000);
        testing::AddTone(p.leftFront, 1000, 0.3, fullScale);
        testing::AddTone(p.rightBack, 3000, 0.2, fullScale);
        CD4Cut cut;
        cut.fullScale = fullScale;
        cut.carrier = false;
        auto job = MakeJob(host, type, CutCD4Record(p, cut), v.dstBits);
        job->srcSampleBits = v.srcBits;
        job->CD4_Quadraphonic_1_InputSubFM(1);
        ASSERT_EQ(job->error, 0u);
        EXPECT_EQ(job->warning, warning_bit::kNoRadar);
        for (uint32_t c = 0; c < 2; ++c) {
            EXPECT_TRUE(host.Logged(Format("<WARNING> No RADAR. Subcarrier RMS for ch%u is ", c)));
        }
        EXPECT_TRUE(host.Logged(
            "(less than -30.0dBFS). Either the disc is ruined, or the needle-drop set-up is inadequate, or the user "
            "is attempting to decode a standard stereo disc"));
        EXPECT_FALSE(host.Logged("AGC applied"));
        EXPECT_FALSE(host.Logged("FM Discriminator"));
        EXPECT_EQ(job->progressTableText(), "100%");
        for (double v : job->audioBuf_1) ASSERT_EQ(v, 0.0);  // D silent, nothing left behind

        job->CD4_Quadraphonic_DifferenceChannel(1);
        FlatChain(*job);
        const std::vector<double> baseband = job->audioBuf_1;
        job->CD4_Quadraphonic_2_LevelCompOutput(1);
        ASSERT_EQ(job->error, 0u);
        EXPECT_FALSE(host.Logged("Level Matcher"));
        // D is silent and the baseband is not raised: the outputs are the matrix of M and S.
        for (uint64_t n = 0; n < job->dstFrames; ++n) {
            const double m = baseband[6 * n], s = baseband[6 * n + 1];
            const double* out = &job->audioBuf_1[6 * n];
            if (type == filter::kCD4HQ) {
                ASSERT_EQ(out[0], out[4]);
                ASSERT_EQ(out[1], out[5]);
                ASSERT_DOUBLE_EQ(out[0], 0.8 * m + 0.6 * s);
            } else {
                ASSERT_DOUBLE_EQ(out[0], m + 0.75 * s);
                ASSERT_DOUBLE_EQ(out[5], 0.75 * m - s);
            }
        }
    }
}

// A record with the carrier but the same programme front and back has almost no D: matching
// its level to M would raise it (and the demodulator's start-up transient) by some 60 dB. The
// matcher stops at +20 dB and says so; the output stays within full scale.
TEST(CD4Job, LevelMatcherGainIsLimitedOnARecordWithoutFrontBackDifference) {
    test::TestHost host;
    CD4Programme p(96000);
    for (auto* channel : {&p.leftFront, &p.rightFront, &p.leftBack, &p.rightBack})
        testing::AddTone(*channel, 1000, 0.1, 8388608.0);
    CD4Cut cut;
    cut.emphasis = CD4Emphasis::JVC;
    auto job = MakeJob(host, filter::kCD4, CutCD4Record(p, cut));
    Decode(*job);
    ASSERT_EQ(job->error, 0u);
    ASSERT_EQ(job->warning & warning_bit::kNoRadar, 0u);
    std::string line;
    for (const std::string& l : host.Lines())
        if (l.rfind("<WARNING>  CD-4 level matcher gain of ", 0) == 0) line = l;
    ASSERT_FALSE(line.empty());
    double unlimited = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "<WARNING>  CD-4 level matcher gain of %lf dB", &unlimited), 1) << line;
    EXPECT_GT(unlimited, 40.0) << line;
    EXPECT_NE(line.find("limited to 20.0 dB"), std::string::npos) << line;
    double peak = 0;
    for (double v : job->audioBuf_1) peak = std::max(peak, std::abs(v));
    EXPECT_LT(peak, 8388608.0) << "the output stays within full scale";
}

TEST(CD4Job, DifferenceOutputPutsTheDemodulatedSignalIntoBothBackChannels) {
    test::TestHost host;
    auto job = MakeJob(host, filter::kCD4HQ, CentreRecord(true, CD4Emphasis::HighQuality, true, 96000));
    job->outputCD4 = 2;
    Decode(*job);
    ASSERT_EQ(job->error, 0u);
    double energy = 0;
    for (uint64_t n = 0; n < job->dstFrames; ++n) {
        ASSERT_EQ(job->audioBuf_1[6 * n + 4], job->audioBuf_1[6 * n + 5]);
        energy += job->audioBuf_1[6 * n + 4] * job->audioBuf_1[6 * n + 4];
    }
    EXPECT_GT(energy, 0.0);
    // The front source's difference is as loud as its (raised) baseband sum.
    const double front = ToneAmplitude(job->audioBuf_1, 6, 0, 24000, 48000, 1000);
    const double difference = ToneAmplitude(job->audioBuf_1, 6, 4, 24000, 48000, 1000);
    EXPECT_NEAR(20 * std::log10(front / difference), 20 * std::log10(1.4), 1.0);
}

TEST(CD4Job, CartridgeBalanceUsesTheMeasuredRatioOnceAndSurvivesASilentWall) {
    struct Case {
        bool on;
        double ratio;
        const char* line;  // nullptr: none
        double ratioAfter;
    } cases[] = {
        {true, 4.0, "<Info>  Cartridge Balance & Azimuth: L/R RMS Ratio = 4.00000 (12.041 dBFS)", 1.0},
        {false, 4.0, nullptr, 4.0},
        // A silent right wall: left/right is infinite; the record is decoded unbalanced.
        {true, INFINITY, "<Info>  Cartridge Balance & Azimuth: L/R RMS Ratio = inf (inf dBFS)", 1.0},
        {true, 0.0, "<Info>  Cartridge Balance & Azimuth: L/R RMS Ratio = 0.00000 (-inf dBFS)", 1.0},
    };
    const auto record = CentreRecord(true, CD4Emphasis::JVC, true, 48000);
    for (const Case& k : cases) {
        test::TestHost host;
        auto job = MakeJob(host, filter::kCD4, record);
        job->useCartridgeBalanceCD4 = k.on;
        job->rmsRatio = k.ratio;
        Decode(*job);
        ASSERT_EQ(job->error, 0u);
        if (k.line) {
            EXPECT_TRUE(host.Logged(k.line)) << k.line;
        } else {
            EXPECT_FALSE(host.Logged("Cartridge Balance"));
        }
        EXPECT_EQ(job->rmsRatio, k.ratioAfter);
        for (double v : job->audioBuf_1) ASSERT_TRUE(std::isfinite(v)) << k.ratio;
    }
    // Ratio 4: the left wall is halved and the right doubled before the split, so a tone equal
    // on both walls comes out of the baseband with M = 1.25 and S = −0.75 times its level.
    CD4Programme p(48000);
    testing::AddTone(p.leftFront, 1000, 0.1, 8388608.0);
    testing::AddTone(p.rightFront, 1000, 0.1, 8388608.0);
    test::TestHost host;
    auto job = MakeJob(host, filter::kCD4, CutCD4Record(p, CD4Cut{}));
    job->rmsRatio = 4.0;
    job->CD4_Quadraphonic_1_InputSubFM(1);
    EXPECT_NEAR(ToneAmplitude(job->audioBuf_0, 2, 0, 9600, 28800, 1000) / 838860.8, 1.25, 1e-3);
    EXPECT_NEAR(ToneAmplitude(job->audioBuf_0, 2, 1, 9600, 28800, 1000) / 838860.8, 0.75, 1e-3);
}

TEST(CD4Job, CrosstalkCompensationKeepsTheDecodeWhole) {
    test::TestHost host;
    // Long enough for the measuring window (frames 48000 to 144000).
    auto job = MakeJob(host, filter::kCD4HQ, CentreRecord(false, CD4Emphasis::HighQuality, true));
    job->usePhlux2CrosstalkCD4 = true;
    Decode(*job);
    ASSERT_EQ(job->error, 0u);
    EXPECT_EQ(job->progressTableText(), "100%");
    // The same wall signal on both sides loses a fifth of its carrier; the back source still
    // lands in the back pair.
    EXPECT_LT(FrontOverBackDb(*job), -10.0);
}

TEST(CD4Job, BrokenPreconditionsAreInternalErrorsThatTouchNothing) {
    struct Case {
        const char* text;
        void (*breakIt)(AudioFile&);
        int slot;
    } cases[] = {
        {"Filter type is unknown in %s", [](AudioFile& j) { j.filterType_1 = filter::kQS; }, 1},
        {"_srcFrames does not equal _dstFrames in %s", [](AudioFile& j) { j.srcFrames += 1; }, 1},
        {"The enhancement number must be 1 in %s", [](AudioFile&) {}, 2},
        {"The number of channels must be 6 in %s", [](AudioFile& j) { j.dstChannels_1 = 2; }, 1},
        {"Source and destination frame rates must be 96kHz in %s", [](AudioFile& j) { j.srcFrameRate = 48000; }, 1},
        {"Source and destination frame rates must be 96kHz in %s", [](AudioFile& j) { j.dstFrameRate = 88200; }, 1},
    };
    const auto record = CentreRecord(true, CD4Emphasis::JVC, true, 4000);
    for (const Case& k : cases) {
        for (int stage = 1; stage <= 3; ++stage) {
            test::TestHost host;
            auto job = MakeJob(host, filter::kCD4, record);
            k.breakIt(*job);
            const std::vector<double> six = job->audioBuf_1;
            if (stage == 1)
                job->CD4_Quadraphonic_1_InputSubFM(k.slot);
            else if (stage == 2)
                job->CD4_Quadraphonic_DifferenceChannel(k.slot);
            else
                job->CD4_Quadraphonic_2_LevelCompOutput(k.slot);
            EXPECT_EQ(job->error, error_bit::kUnknown);
            const char* signature = stage == 1   ? "-[AudioFile CD4_Quadraphonic_1_InputSubFM:]"
                                    : stage == 2 ? "-[AudioFile CD4_Quadraphonic_DifferenceChannel:]"
                                                 : "-[AudioFile CD4_Quadraphonic_2_LevelCompOutput:]";
            EXPECT_EQ(host.Lines(), std::vector<std::string>{"<ERROR> " + Format(k.text, signature)});
            EXPECT_EQ(job->audioBuf_0, record);
            EXPECT_EQ(job->audioBuf_1, six);
        }
    }
    // A job that has already failed is left as it is.
    test::TestHost host;
    auto job = MakeJob(host, filter::kCD4, record);
    job->error = error_bit::kMemory;
    job->CD4_Quadraphonic_1_InputSubFM(1);
    job->CD4_Quadraphonic_DifferenceChannel(1);
    job->CD4_Quadraphonic_2_LevelCompOutput(1);
    EXPECT_EQ(job->error, error_bit::kMemory);
    EXPECT_TRUE(host.Lines().empty());
    EXPECT_EQ(job->audioBuf_0, record);
}

}  // namespace
}  // namespace phonarium
