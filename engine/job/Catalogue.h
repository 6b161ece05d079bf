// The catalogue of filter types (treatments): one member per bit of a 64-bit value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace phonarium {

using FilterType = uint64_t;

struct FilterInfo {
    int bit;               // filter-type value is 1 << bit
    const char* name;      // display name
    const char* code;      // short code; settings key "FileSuffix" + code
    int prior;             // bit in the prior-conversion numbering (provenance chunk, warning_1/_2)
    uint32_t mode;         // mode whose Enhancement 1 list offers it (0xFFFFFFFF: every mode)
    int group;             // group as Enhancement 1 (0..21)
    bool isEqCurve;        // one of the 17 phonograph EQ curves
    bool isSixChannel;     // produces L, R, C, LFE, sL, sR
    bool allowedAsE2;      // may be chosen as Enhancement 2

    constexpr FilterType value() const { return FilterType{1} << bit; }
};

namespace filter {
inline constexpr FilterType kNone = 1ull;
inline constexpr FilterType kWexholden = 1ull << 1;
inline constexpr FilterType kWexholdenWS1 = 1ull << 2;
inline constexpr FilterType kBrideOfWexholden = 1ull << 3;
inline constexpr FilterType kBlumleinDelta = 1ull << 4;
inline constexpr FilterType kCrossedFours = 1ull << 5;
inline constexpr FilterType kDavuRivuv = 1ull << 6;
inline constexpr FilterType kSolvane20 = 1ull << 7;
inline constexpr FilterType kSolvane51 = 1ull << 8;
inline constexpr FilterType kSolvane50 = 1ull << 9;
inline constexpr FilterType kSolvane40 = 1ull << 10;
inline constexpr FilterType kPhonoA1 = 1ull << 11;
inline constexpr FilterType kPhonoA2 = 1ull << 12;
inline constexpr FilterType kPhonoA3 = 1ull << 13;
inline constexpr FilterType kPhonoB1 = 1ull << 14;
inline constexpr FilterType kPhonoB2 = 1ull << 15;
inline constexpr FilterType kPhonoC = 1ull << 16;
inline constexpr FilterType kPhonoD = 1ull << 17;
inline constexpr FilterType kPhonoF = 1ull << 18;
inline constexpr FilterType kRumbleFilter = 1ull << 19;
inline constexpr FilterType kBrevikantLoudspeakers = 1ull << 20;
inline constexpr FilterType kBrevikantHeadphones = 1ull << 21;
inline constexpr FilterType kQS = 1ull << 22;
inline constexpr FilterType kSQ = 1ull << 23;
inline constexpr FilterType kUHJ = 1ull << 24;
inline constexpr FilterType kPhonoAntiA1 = 1ull << 25;
inline constexpr FilterType kCDDeemphasis = 1ull << 26;
inline constexpr FilterType kCassetteNR = 1ull << 27;
inline constexpr FilterType kRazezi = 1ull << 28;
inline constexpr FilterType kPhonoE = 1ull << 29;
inline constexpr FilterType kCinema51 = 1ull << 30;
inline constexpr FilterType kCinema40 = 1ull << 31;
inline constexpr FilterType kWexholdenTSym = 1ull << 32;
inline constexpr FilterType kUnlimiting = 1ull << 33;
inline constexpr FilterType kHumRemoval = 1ull << 34;
inline constexpr FilterType kHumRemovalBass = 1ull << 35;
inline constexpr FilterType kPhonoS = 1ull << 36;
inline constexpr FilterType kHiRes = 1ull << 37;
inline constexpr FilterType kPhonoG = 1ull << 38;
inline constexpr FilterType kPhonoH = 1ull << 39;
inline constexpr FilterType kPhonoJ = 1ull << 40;
inline constexpr FilterType kPhonoK = 1ull << 41;
inline constexpr FilterType kPhonoP1 = 1ull << 42;
inline constexpr FilterType kPhonoP2 = 1ull << 43;
inline constexpr FilterType kCD4 = 1ull << 44;
inline constexpr FilterType kCD4HQ = 1ull << 45;
inline constexpr FilterType kMatrixH = 1ull << 46;
inline constexpr FilterType kPhonoP3 = 1ull << 47;
inline constexpr FilterType kZoz22 = 1ull << 48;
inline constexpr FilterType kTapeA = 1ull << 49;
inline constexpr FilterType kTapeB = 1ull << 50;
inline constexpr FilterType kTapeC = 1ull << 51;
inline constexpr FilterType kTapeD = 1ull << 52;
inline constexpr FilterType kVorlanOne = 1ull << 53;
// Rows beyond the first 54: new bits and new prior-conversion numbers, never used before.
inline constexpr FilterType kSpectralNR = 1ull << 54;

// The 17 phonograph equalisation curves.
inline constexpr FilterType kEqCurveMask =
    kPhonoA1 | kPhonoA2 | kPhonoA3 | kPhonoB1 | kPhonoB2 | kPhonoC | kPhonoD | kPhonoF | kPhonoE |
    kPhonoS | kPhonoG | kPhonoH | kPhonoJ | kPhonoK | kPhonoP1 | kPhonoP2 | kPhonoP3;
// The rows that produce L, R, C, LFE, sL, sR.
inline constexpr FilterType kSixChannelMask =
    kSolvane51 | kSolvane50 | kSolvane40 | kQS | kSQ | kUHJ | kCinema51 | kCinema40 | kCD4 |
    kCD4HQ | kMatrixH;
inline constexpr FilterType kCD4Mask = kCD4 | kCD4HQ;
}  // namespace filter

// Every member, ordered by bit (index == bit).
std::span<const FilterInfo> Catalogue();

// The member with this value, or nullptr when the value is not exactly one catalogue bit.
const FilterInfo* FindFilter(FilterType value);
// The member with this prior-conversion bit, or nullptr.
const FilterInfo* FindFilterByPrior(int priorBit);
// Looks a member up by display name or code, case-insensitively.
const FilterInfo* FindFilterByNameOrCode(const std::string& text);

// Display name, or "Unknown" for a value outside the catalogue.
std::string FilterName(FilterType value);

inline bool IsEqCurve(FilterType v) { return (v & filter::kEqCurveMask) != 0; }
inline bool IsSixChannel(FilterType v) { return (v & filter::kSixChannelMask) != 0; }
inline bool IsCD4(FilterType v) { return (v & filter::kCD4Mask) != 0; }
// None and Hi-Res leave the samples of their slot unchanged.
inline bool IsPassThrough(FilterType v) { return v == filter::kNone || v == filter::kHiRes; }

// Prior-conversion bits in the order in which their names are listed:
// 1..6, 49, 7..48, 50..54.
std::span<const int> PriorConversionOrder();
// Name of a prior-conversion bit ("None" for 0), or nullptr.
const char* PriorConversionName(int priorBit);

// The modes in menu order, and the Enhancement 1 mask of each mode.
struct ModeInfo {
    uint32_t mode;
    FilterType enhancement1Mask;
    const char* title;
};
std::span<const ModeInfo> Modes();
const ModeInfo* FindMode(uint32_t mode);
// Index of a mode in menu order (0..14), or -1.
int ModeIndex(uint32_t mode);

inline constexpr int kGroupCount = 22;

}  // namespace phonarium
