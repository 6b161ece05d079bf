// The Enhancement 2 rule table, the mode masks and the output-format rule.
#include <gtest/gtest.h>

#include "app/core/EnhancementRules.h"
#include "engine/job/AudioFile.h"

namespace phonarium::app {
namespace {

// Looks up a catalogue member by its full name or its short code, recording a failure when there
// is none.
const FilterInfo& Member(const char* nameOrCode) {
    const FilterInfo* f = FindFilterByNameOrCode(nameOrCode);
    EXPECT_NE(f, nullptr) << nameOrCode;
    return *f;
}

// Short name for the Spectral Noise Reduction value, OR'd into the rows below.
constexpr FilterType kSnr = filter::kSpectralNR;

TEST(EnhancementRulesTest, AllowedEnhancement2ByEnhancement1) {
    const struct {
        const char* enhancement1;
        FilterType allowed;
    } rows[] = {
        {"None", 0x1},
        {"Phonograph EQ A1 (RIAA)", 0x4001c0c007cf | kSnr},
        {"PP3", 0x4001c0c007cf | kSnr},
        {"Phonograph anti-EQ A1 (RIAA)", 0x1 | kSnr},
        {"Phonograph EQ A2 (Decca LP)", 0x4001c0c007cf | kSnr},
        {"Phonograph EQ S (Displacement)", 0x4001c0c007cf | kSnr},
        {"CD De-emphasis", 0x3100007cf | kSnr},
        {"Tape EQ C (7.5 ips CCIR > NAB)", 0x3100007cf | kSnr},
        {"Hi-Res", 0x3100007cf | kSnr},
        {"Orvalis Rumble Filter", 0x3100007cf | kSnr},
        {"Vorlan ONE", 0x3100007cf | kSnr},
        {"Cassette Noise Reduction", 0x3100007cf | kSnr},
        {"Zoz 22 Noise Reduction", 0x3100007cf | kSnr},
        {"Hum Removal Bass Compensation", 0x3100007cf | kSnr},
        {"Unlimiting", 0x1100007cf | kSnr},
        {"WEXHOLDEN", 0x210000001 | kSnr},
        {"WEXHOLDEN T-Sym", 0x210000001 | kSnr},
        {"Crossed-Fours", 0x210000001 | kSnr},
        {"Davu Rivuv", 0x210000001 | kSnr},
        {"Solvane 40 Surround", 0x210000001},
        {"SQ Quadraphonic", 0x210000001},
        {"Matrix H Quadraphonic", 0x210000001},
        {"Ambisonic UHJ Quadraphonic", 0x210000001},
        {"Cinema Surround 4.0", 0x210000001},
        {"JVC CD-4 Quadraphonic", 0x1},
        {"High-Quality CD-4 Quadraphonic", 0x1},
        {"Razezi", 0x1 | kSnr},
        {"Brevikant Loudspeakers", 0x10000001 | kSnr},
        {"Brevikant Headphones", 0x10000001 | kSnr},
        {"Spectral Noise Reduction", 0x3100007cf | kSnr},
    };
    // Each row gives the whole Enhancement 2 mask expected after that Enhancement 1; rows without
    // kSnr are those after which Spectral Noise Reduction may not follow.
    for (const auto& r : rows)
        EXPECT_EQ(AllowedEnhancement2(Member(r.enhancement1).value()), r.allowed) << r.enhancement1;
    // A value outside the catalogue allows None only.
    EXPECT_EQ(AllowedEnhancement2(3), filter::kNone);
    EXPECT_EQ(AllowedEnhancement2(0), filter::kNone);
}

TEST(EnhancementRulesTest, EveryRuleAllowsNoneAndOnlyMembersThatMayBeEnhancement2) {
    // For every pair, the mask and IsEnhancement2Allowed must agree, and an allowed member must
    // either permit use as Enhancement 2 or be None (bit 0).
    for (const auto& e1 : Catalogue()) {
        const FilterType allowed = AllowedEnhancement2(e1.value());
        EXPECT_TRUE(allowed & filter::kNone) << e1.name;
        for (const auto& e2 : Catalogue())
            if (allowed & e2.value()) {
                EXPECT_TRUE(e2.allowedAsE2 || e2.bit == 0) << e1.name << " then " << e2.name;
                EXPECT_TRUE(IsEnhancement2Allowed(e1.value(), e2.value()));
            } else {
                EXPECT_FALSE(IsEnhancement2Allowed(e1.value(), e2.value()));
            }
    }
    // The rule depends only on the group.
    for (const auto& a : Catalogue())
        for (const auto& b : Catalogue())
            if (a.group == b.group) {
                // Members of the same group must give identical masks.
                EXPECT_EQ(AllowedEnhancement2(a.value()), AllowedEnhancement2(b.value()));
            }
}

TEST(EnhancementRulesTest, SpectralNoiseReductionFollowsEveryTwoChannelRow) {
    for (const auto& e1 : Catalogue()) {
        if (e1.bit == 0) continue;  // after None, Enhancement 2 stays None: choose it as Enhancement 1
        // Spectral Noise Reduction may follow exactly the members that are not six-channel.
        EXPECT_EQ(IsEnhancement2Allowed(e1.value(), kSnr), !e1.isSixChannel) << e1.name;
    }
    EXPECT_FALSE(IsEnhancement2Allowed(filter::kNone, kSnr));
    // Mode 4096 must offer Spectral Noise Reduction as Enhancement 1.
    EXPECT_TRUE(IsEnhancement1Allowed(4096, kSnr));
    // Refusals are worded "<WARNING> X is not supported downstream of Y", with the Enhancement 2
    // name first.
    EXPECT_EQ(Enhancement2Warning(filter::kSQ, kSnr),
              "<WARNING> Spectral Noise Reduction is not supported downstream of SQ Quadraphonic");
}

TEST(EnhancementRulesTest, RefusedCombinationsGiveTheirWarningText) {
    EXPECT_FALSE(IsEnhancement2Allowed(filter::kSQ, filter::kDavuRivuv));
    EXPECT_EQ(Enhancement2Warning(filter::kSQ, filter::kDavuRivuv),
              "<WARNING> Davu Rivuv is not supported downstream of SQ Quadraphonic");
    // The same member twice in a row is refused.
    EXPECT_FALSE(IsEnhancement2Allowed(filter::kUnlimiting, filter::kUnlimiting));
    EXPECT_EQ(Enhancement2Warning(filter::kUnlimiting, filter::kUnlimiting),
              "<WARNING> Unlimiting is not supported downstream of Unlimiting");
    EXPECT_TRUE(IsEnhancement2Allowed(filter::kPhonoA1, filter::kSQ));
    // A value that is no member is refused, even after an Enhancement 1 that allows much.
    EXPECT_FALSE(IsEnhancement2Allowed(filter::kPhonoA1, 3));  // not a member at all
}

TEST(EnhancementRulesTest, ModesOfferTheirMembers) {
    // Mode 4 offers PA2 but not the RIAA curve, mode 16 offers None, and 3 is not a mode at all.
    EXPECT_TRUE(IsEnhancement1Allowed(4, Member("PA2").value()));
    EXPECT_FALSE(IsEnhancement1Allowed(4, filter::kPhonoA1));
    EXPECT_TRUE(IsEnhancement1Allowed(16, filter::kNone));
    EXPECT_FALSE(IsEnhancement1Allowed(3, filter::kNone));  // not a mode
    EXPECT_EQ(Enhancement1Warning(4, filter::kPhonoA1),
              "<WARNING> Phonograph EQ A1 (RIAA) is not supported with mode Phonograph (Historic EQ Curves)");
    // Every member except None is offered by exactly the mode the catalogue names.
    for (const auto& f : Catalogue()) {
        if (f.bit == 0) continue;
        EXPECT_EQ(ModeOfEnhancement1(f.value()), f.mode) << f.name;
        int offering = 0;
        // Each member except None is offered by exactly one mode, the one ModeOfEnhancement1 and
        // the catalogue both name.
        for (const auto& m : Modes()) offering += (m.enhancement1Mask & f.value()) ? 1 : 0;
        EXPECT_EQ(offering, 1) << f.name;
    }
}

TEST(EnhancementRulesTest, MultiFileOutputsNeedASixChannelEnhancement) {
    // WAV C needs a six-channel enhancement: SQ as Enhancement 2 permits it and None refuses it,
    // while CD-4 as Enhancement 1 permits WAV LR on its own.
    EXPECT_TRUE(IsOutputFormatAllowed(filter::kPhonoA1, filter::kSQ, file_type::kWavC));
    EXPECT_FALSE(IsOutputFormatAllowed(filter::kPhonoA1, filter::kNone, file_type::kWavC));
    EXPECT_TRUE(IsOutputFormatAllowed(filter::kCD4, filter::kNone, file_type::kWavLR));
    // The values 1, 2, 4, 8 and 16 are allowed with no enhancement; 0, 3, 6, 16384 and -2 are
    // refused even with SQ.
    for (int32_t plain : {1, 2, 4, 8, 16}) EXPECT_TRUE(IsOutputFormatAllowed(filter::kNone, filter::kNone, plain));
    for (int32_t bad : {0, 3, 6, 16384, -2}) EXPECT_FALSE(IsOutputFormatAllowed(filter::kSQ, filter::kNone, bad));
    // The warning names the fallback "Unchanged", which is the title of format value 1.
    EXPECT_EQ(OutputFormatWarning(file_type::kWavC),
              "<WARNING> WAV C is not supported with this enhancement. Changing to Unchanged");
    EXPECT_EQ(OutputFormatTitle(1), "Unchanged");
    EXPECT_EQ(OutputFormatTitle(file_type::kWavSurround), "WAV sL+sR");
}

}  // namespace
}  // namespace phonarium::app
