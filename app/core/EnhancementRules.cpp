#include "app/core/EnhancementRules.h"

#include <array>

#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium::app {

namespace {

// Spectral noise reduction may follow every row that leaves two channels.
constexpr FilterType kSpectral = filter::kSpectralNR;
constexpr FilterType kNoneOnly = 0x1ull;
constexpr FilterType kAfterEqCurve = 0x4001c0c007cfull | kSpectral;   // stereo, headphone, surround, matrix, cinema
constexpr FilterType kAfterCorrection = 0x3100007cfull | kSpectral;   // stereo, headphone, surround, Razezi, Unlimiting
constexpr FilterType kAfterUnlimiting = 0x1100007cfull | kSpectral;   // the same without Unlimiting
constexpr FilterType kAfterSpatial = 0x210000001ull;                  // Razezi, Unlimiting (after six channels)
constexpr FilterType kAfterStereoSpatial = kAfterSpatial | kSpectral;
constexpr FilterType kAfterBrevikant = 0x10000001ull | kSpectral;     // Razezi
constexpr FilterType kAfterTwoChannelOnly = kNoneOnly | kSpectral;

// Indexed by the Enhancement 1 group of the catalogue.
constexpr std::array<FilterType, kGroupCount> kRules = {
    kNoneOnly,         // 0 None
    kAfterEqCurve,     // 1 A1, P1, P2, P3
    kAfterTwoChannelOnly,  // 2 anti-EQ A1
    kAfterEqCurve,     // 3 the other curves
    kAfterCorrection,  // 4 CD De-emphasis
    kAfterStereoSpatial,  // 5 WEXHOLDEN T-Sym
    kAfterStereoSpatial,  // 6 WEXHOLDEN family
    kAfterStereoSpatial,  // 7 Blumlein Delta, Crossed-Fours
    kAfterStereoSpatial,  // 8 Davu Rivuv, Solvane 20
    kAfterSpatial,     // 9 Solvane 51, 50, 40
    kAfterSpatial,     // 10 QS, SQ, Matrix H
    kNoneOnly,         // 11 CD-4 decodes
    kAfterSpatial,     // 12 Cinema Surround
    kAfterSpatial,     // 13 Ambisonic UHJ
    kAfterCorrection,  // 14 Hi-Res
    kAfterUnlimiting,  // 15 Unlimiting
    kAfterCorrection,  // 16 Rumble filter, Vorlan ONE
    kAfterCorrection,  // 17 Cassette NR, Zoz 22, Spectral NR
    kAfterCorrection,  // 18 Hum removal
    kAfterTwoChannelOnly,  // 19 Razezi
    kAfterBrevikant,   // 20 Brevikant
    kAfterCorrection,  // 21 Tape EQ
};

}  // namespace

FilterType Enhancement2RuleMask(int group) {
    if (group < 0 || group >= kGroupCount) return kNoneOnly;
    return kRules[static_cast<size_t>(group)];
}

FilterType AllowedEnhancement2(FilterType enhancement1) {
    const FilterInfo* f = FindFilter(enhancement1);
    return f ? Enhancement2RuleMask(f->group) : kNoneOnly;
}

bool IsEnhancement2Allowed(FilterType enhancement1, FilterType enhancement2) {
    return FindFilter(enhancement2) && (AllowedEnhancement2(enhancement1) & enhancement2) != 0;
}

std::string Enhancement2Warning(FilterType enhancement1, FilterType enhancement2) {
    return Format("<WARNING> %@ is not supported downstream of %@", FilterName(enhancement2), FilterName(enhancement1));
}

FilterType AllowedEnhancement1(uint32_t mode) {
    const ModeInfo* m = FindMode(mode);
    return m ? m->enhancement1Mask : 0;
}

bool IsEnhancement1Allowed(uint32_t mode, FilterType enhancement1) {
    return FindFilter(enhancement1) && (AllowedEnhancement1(mode) & enhancement1) != 0;
}

std::string Enhancement1Warning(uint32_t mode, FilterType enhancement1) {
    const ModeInfo* m = FindMode(mode);
    return Format("<WARNING> %@ is not supported with mode %@", FilterName(enhancement1),
                  std::string(m ? m->title : "Unknown"));
}

uint32_t ModeOfEnhancement1(FilterType enhancement1) {
    const FilterInfo* f = FindFilter(enhancement1);
    if (!f || enhancement1 == filter::kNone) return 1;
    for (const auto& m : Modes())
        if (m.enhancement1Mask & enhancement1) return m.mode;
    return 1;
}

bool MultiFileOutputsOffered(FilterType enhancement1, FilterType enhancement2) {
    return IsSixChannel(enhancement1) || IsSixChannel(enhancement2);
}

bool IsOutputFormatCode(int32_t outputFormat) {
    return outputFormat >= 1 && outputFormat <= 8192 && (outputFormat & (outputFormat - 1)) == 0;
}

bool IsOutputFormatAllowed(FilterType enhancement1, FilterType enhancement2, int32_t outputFormat) {
    if (!IsOutputFormatCode(outputFormat)) return false;
    if (outputFormat & kMultiFileOutputMask) return MultiFileOutputsOffered(enhancement1, enhancement2);
    return true;
}

std::string OutputFormatTitle(int32_t outputFormat) {
    if (outputFormat == file_type::kSame) return "Unchanged";
    return FileTypeText(outputFormat);
}

std::string OutputFormatWarning(int32_t outputFormat) {
    return Format("<WARNING> %@ is not supported with this enhancement. Changing to Unchanged",
                  OutputFormatTitle(outputFormat));
}

}  // namespace phonarium::app
