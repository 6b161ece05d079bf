#include <gtest/gtest.h>

#include <set>

#include "TestHost.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Catalogue.h"
#include "engine/job/TreatmentSteps.h"

namespace phonarium {
namespace {

TEST(Catalogue, MasksModesAndPriorNumberingAgreeWithTheMembers) {
    const auto all = Catalogue();
    // The 54 first members and the rows added since (Spectral Noise Reduction, bit 54).
    ASSERT_EQ(all.size(), 55u);
    FilterType eq = 0, six = 0;
    std::set<int> priors;
    for (const auto& f : all) {
        EXPECT_EQ(FindFilter(f.value()), &f);
        if (f.isEqCurve) eq |= f.value();
        if (f.isSixChannel) six |= f.value();
        priors.insert(f.prior);
    }
    EXPECT_EQ(eq, filter::kEqCurveMask);
    EXPECT_EQ(six, filter::kSixChannelMask);
    EXPECT_EQ(priors.size(), 55u);
    EXPECT_EQ(PriorConversionOrder().size(), 54u);
    // A new row has a prior-conversion number that files written before it never carried, so
    // the numbering of the first 54 members is unchanged.
    EXPECT_EQ(FindFilter(filter::kSpectralNR)->prior, 54);
    EXPECT_EQ(FindFilterByPrior(53)->value(), filter::kUnlimiting);
    EXPECT_EQ(kPriorConversionMask, ((FilterType{1} << 55) - 1) & ~FilterType{1});

    // Each mode's Enhancement 1 mask holds None and exactly the members of that mode.
    FilterType covered = 0;
    for (const auto& m : Modes()) {
        FilterType expect = filter::kNone;
        for (const auto& f : all)
            if (f.mode == m.mode) expect |= f.value();
        EXPECT_EQ(m.enhancement1Mask, expect) << m.mode;
        covered |= m.enhancement1Mask;
    }
    EXPECT_EQ(covered, (FilterType{1} << 55) - 1);
    EXPECT_STREQ(Modes()[12].title, "Digital Recovery");
}

TEST(Catalogue, LookupByNameOrCodeIgnoresCase) {
    EXPECT_EQ(FindFilterByNameOrCode("davu rivuv")->value(), filter::kDavuRivuv);
    EXPECT_EQ(FindFilterByNameOrCode("sv20")->value(), 128u);
    EXPECT_EQ(FindFilterByNameOrCode("SV51")->value(), 256u);
    EXPECT_EQ(FindFilterByNameOrCode("none")->value(), filter::kNone);
    EXPECT_EQ(FindFilterByNameOrCode("nonsense"), nullptr);
    EXPECT_EQ(FindFilter(3), nullptr);
    EXPECT_EQ(FindFilterByNameOrCode("snr")->value(), filter::kSpectralNR);
    EXPECT_EQ(FindFilter(1ull << 55), nullptr);
}

TEST(Dispatch, NoneAndHiResCopyTheSlotAndUnknownTypesFailTheJob) {
    test::TestHost host;
    AudioFile job("/x/a.wav", false, false, &host);
    job.dstFrames = 3;
    job.srcChannels = job.dstChannels_1 = job.dstChannels_2 = 6;
    job.audioBuf_0 = std::vector<double>(18);
    for (int i = 0; i < 18; ++i) job.audioBuf_0[i] = i - 9;
    job.audioBuf_1 = std::vector<double>(18);
    job.audioBuf_2 = std::vector<double>(18);
    job.filterType_1 = filter::kHiRes;
    job.StereoEnhancement(1);
    EXPECT_EQ(job.error, 0u);
    EXPECT_EQ(job.audioBuf_1, job.audioBuf_0);
    EXPECT_EQ(job.stateTableText(), "Hi-Res upconversion...");
    job.filterType_2 = filter::kNone;
    job.StereoEnhancement(2);
    EXPECT_EQ(job.audioBuf_2, job.audioBuf_0);  // all six channels
    EXPECT_TRUE(host.Logged("<Info> Apply no stereo enhancement"));

    job.filterType_2 = 3;  // two bits: not a member
    job.StereoEnhancement(2);
    EXPECT_EQ(job.error, error_bit::kUnknown);
    EXPECT_TRUE(host.Logged("<ERROR> Unknown enhancement type 3 in -[AudioFile StereoEnhancement:]"));

    job.error = 0;
    job.StereoEnhancement(3);
    EXPECT_EQ(job.error, error_bit::kUnknown);
    EXPECT_TRUE(host.Logged("<ERROR> Unexpected enhancement number in -[AudioFile StereoEnhancement:]"));
}

}  // namespace
}  // namespace phonarium

namespace phonarium {
namespace {

// Every member runs at least one job method, and every value that is not exactly one member
// runs none, so the dispatcher never falls back on a treatment chosen by default.
TEST(TreatmentSteps, EveryMemberHasStepsAndNothingElseHas) {
    for (const auto& f : Catalogue()) {
        const auto steps = TreatmentSteps(f.value());
        EXPECT_FALSE(steps.empty()) << f.name;
        for (const auto& s : steps) EXPECT_NE(s.run, nullptr) << f.name;
    }
    for (FilterType bad : {FilterType{0}, FilterType{1} << 55, filter::kWexholden | filter::kPhonoA1})
        EXPECT_TRUE(TreatmentSteps(bad).empty()) << bad;
    EXPECT_EQ(TreatmentSteps(filter::kCinema40).size(), 3u);
    EXPECT_STREQ(TreatmentSteps(filter::kCD4HQ)[1].name, "PhonographEQ");
}

}  // namespace
}  // namespace phonarium
