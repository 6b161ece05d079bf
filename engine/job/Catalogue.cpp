/*
 * Holds the constant filter catalogue and mode table, and answers lookups into them by bit value,
 * prior-conversion number, name or code, and mode. Compile-time checks tie the table to the masks
 * in the header: each row's index must equal its bit, and the EQ-curve and six-channel flags must
 * fold into exactly kEqCurveMask and kSixChannelMask. FindFilter depends on the index-equals-bit
 * rule to index the array directly. Every other lookup is a linear scan that returns the first
 * match.
 */
#include "engine/job/Catalogue.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace phonarium {

namespace {

using namespace filter;

// Rows give bit, name, code, prior, mode, group, isEqCurve, isSixChannel and allowedAsE2. A new
// row must be appended at index == bit, and it must also be added to the count check and to the
// masks if it sets either flag.
constexpr FilterInfo kCatalogue[] = {
    {0, "None", "NO", 0, 0xFFFFFFFFu, 0, false, false, true},
    {1, "WEXHOLDEN", "WX", 1, 16u, 6, false, false, true},
    {2, "WEXHOLDEN WS1", "WS1", 2, 16u, 6, false, false, true},
    {3, "Bride of WEXHOLDEN", "BW", 3, 16u, 6, false, false, true},
    {4, "Blumlein Delta", "BD", 5, 256u, 7, false, false, false},
    {5, "Crossed-Fours", "CF", 6, 256u, 7, false, false, false},
    {6, "Davu Rivuv", "HS", 4, 64u, 8, false, false, true},
    {7, "Solvane 20 Headphones", "SV20", 10, 64u, 8, false, false, true},
    {8, "Solvane 51 Surround", "SV51", 7, 128u, 9, false, true, true},
    {9, "Solvane 50 Surround", "SV50", 8, 128u, 9, false, true, true},
    {10, "Solvane 40 Surround", "SV40", 9, 128u, 9, false, true, true},
    {11, "Phonograph EQ A1 (RIAA)", "PA1", 19, 2u, 1, true, false, false},
    {12, "Phonograph EQ A2 (Decca LP)", "PA2", 20, 4u, 3, true, false, false},
    {13, "Phonograph EQ A3 (TELDEC/AES)", "PA3", 21, 4u, 3, true, false, false},
    {14, "Phonograph EQ B1 (NAB)", "PB1", 22, 4u, 3, true, false, false},
    {15, "Phonograph EQ B2 (Columbia LP)", "PB2", 23, 4u, 3, true, false, false},
    {16, "Phonograph EQ C (CCIR/Coarse Razezi)", "PC", 24, 4u, 3, true, false, false},
    {17, "Phonograph EQ D (Quad 22 all buttons)", "PD", 25, 4u, 3, true, false, false},
    {18, "Phonograph EQ F (Flat/Acoustic)", "PF", 27, 4u, 3, true, false, false},
    {19, "Orvalis Rumble Filter", "RF", 42, 4096u, 16, false, false, false},
    {20, "Brevikant Loudspeakers", "BL", 11, 8192u, 20, false, false, false},
    {21, "Brevikant Headphones", "BH", 12, 8192u, 20, false, false, false},
    {22, "QS Quadraphonic", "QS", 13, 512u, 10, false, true, true},
    {23, "SQ Quadraphonic", "SQ", 14, 512u, 10, false, true, true},
    {24, "Ambisonic UHJ Quadraphonic", "UHJ", 18, 1024u, 13, false, true, false},
    {25, "Phonograph anti-EQ A1 (RIAA)", "PZ1", 36, 2u, 2, false, false, false},
    {26, "CD De-emphasis", "CD", 37, 8u, 4, false, false, false},
    {27, "Cassette Noise Reduction", "CNR", 44, 4096u, 17, false, false, false},
    {28, "Razezi", "GR", 48, 8192u, 19, false, false, true},
    {29, "Phonograph EQ E (500-Flat)", "PE", 26, 4u, 3, true, false, false},
    {30, "Cinema Surround 5.1", "CS51", 46, 512u, 12, false, true, true},
    {31, "Cinema Surround 4.0", "CS40", 47, 512u, 12, false, true, true},
    {32, "WEXHOLDEN T-Sym", "WXT", 49, 32u, 5, false, false, true},
    {33, "Unlimiting", "UNL", 53, 2048u, 15, false, false, true},
    {34, "Hum Removal", "HUM", 50, 4096u, 18, false, false, false},
    {35, "Hum Removal Bass Compensation", "HUMB", 51, 4096u, 18, false, false, false},
    {36, "Phonograph EQ S (Displacement)", "PS", 35, 4u, 3, true, false, false},
    {37, "Hi-Res", "HR", 52, 2048u, 14, false, false, false},
    {38, "Phonograph EQ G (European 78s)", "PG", 28, 4u, 3, true, false, false},
    {39, "Phonograph EQ H (American 78s)", "PH", 29, 4u, 3, true, false, false},
    {40, "Phonograph EQ J (Columbia 78s)", "PJ", 30, 4u, 3, true, false, false},
    {41, "Phonograph EQ K (Ceramic)", "PK", 31, 4u, 3, true, false, false},
    {42, "Phonograph EQ P1 (Strain-Gauge/Light-Valve Cartridge)", "PP1", 32, 2u, 1, true, false, false},
    {43, "Phonograph EQ P2 (DisC Displacement Cartridge)", "PP2", 33, 2u, 1, true, false, false},
    {44, "JVC CD-4 Quadraphonic", "CD4", 16, 512u, 11, false, true, false},
    {45, "High-Quality CD-4 Quadraphonic", "CD4HQ", 17, 512u, 11, false, true, false},
    {46, "Matrix H Quadraphonic", "MH", 15, 512u, 10, false, true, true},
    {47, "Phonograph EQ P3 (Virtual MM RIAA preamp)", "PP3", 34, 2u, 1, true, false, false},
    {48, "Zoz 22 Noise Reduction", "C22", 45, 4096u, 17, false, false, false},
    {49, "Tape EQ A (15 ips CCIR > NAB)", "TA", 38, 16384u, 21, false, false, false},
    {50, "Tape EQ B (15 ips NAB > CCIR)", "TB", 39, 16384u, 21, false, false, false},
    {51, "Tape EQ C (7.5 ips CCIR > NAB)", "TC", 40, 16384u, 21, false, false, false},
    {52, "Tape EQ D (7.5 ips NAB > CCIR)", "TD", 41, 16384u, 21, false, false, false},
    {53, "Vorlan ONE", "VL", 43, 4096u, 16, false, false, false},
    {54, "Spectral Noise Reduction", "SNR", 54, 4096u, 17, false, false, true},
};
// Fails the build when a row is added or removed without updating this count.
static_assert(std::size(kCatalogue) == 55);

// The named masks agree with the rows' own flags, and each row sits at its bit.
constexpr FilterType FoldedMask(bool FilterInfo::*flag) {
    // ORs the bit of each row whose flag is set; for example, PA1 (bit 11) contributes 1 << 11.
    FilterType mask = 0;
    for (const auto& f : kCatalogue)
        if (f.*flag) mask |= f.value();
    return mask;
}
// A row whose flag disagrees with the hand-written mask stops the build.
static_assert(FoldedMask(&FilterInfo::isEqCurve) == kEqCurveMask);
static_assert(FoldedMask(&FilterInfo::isSixChannel) == kSixChannelMask);
// Checks that kCatalogue[i].bit == i, which lets FindFilter turn a bit number straight into an
// array index.
constexpr bool BitsInOrder() {
    for (size_t i = 0; i < std::size(kCatalogue); ++i)
        if (kCatalogue[i].bit != static_cast<int>(i)) return false;
    return true;
}
static_assert(BitsInOrder());

// Lists the 54 prior numbers 1..54, each once, with 49 moved to sit after 6. Prior 0 (None) is not
// listed.
constexpr int kPriorOrder[] = {1,  2,  3,  4,  5,  6,  49, 7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                               18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35,
                               36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 50, 51, 52, 53, 54};

// Rows are in menu order, not value order: 16384 comes fifth. Every Enhancement 1 mask includes
// kNone, so None is offered in each mode.
constexpr ModeInfo kModes[] = {
    {1,
     kNone,
     "Format Conversion"},
    {2,
     kNone | kPhonoA1 | kPhonoAntiA1 | kPhonoP1 | kPhonoP2 | kPhonoP3,
     "Phonograph (RIAA and Cartridges)"},
    {4,
     kNone | kPhonoA2 | kPhonoA3 | kPhonoB1 | kPhonoB2 | kPhonoC | kPhonoD | kPhonoF | kPhonoE |
         kPhonoS | kPhonoG | kPhonoH | kPhonoJ | kPhonoK,
     "Phonograph (Historic EQ Curves)"},
    {8,
     kNone | kCDDeemphasis,
     "CD De-emphasis"},
    {16384,
     kNone | kTapeA | kTapeB | kTapeC | kTapeD,
     "Tape EQ"},
    {16,
     kNone | kWexholden | kWexholdenWS1 | kBrideOfWexholden,
     "WEXHOLDEN Stereo"},
    {32,
     kNone | kWexholdenTSym,
     "WEXHOLDEN T-Sym"},
    {64,
     kNone | kDavuRivuv | kSolvane20,
     "Headphones"},
    {128,
     kNone | kSolvane51 | kSolvane50 | kSolvane40,
     "Surround Up-mix"},
    {256,
     kNone | kBlumleinDelta | kCrossedFours,
     "Stereo Microphone Emulation"},
    {512,
     kNone | kQS | kSQ | kCinema51 | kCinema40 | kCD4 | kCD4HQ | kMatrixH,
     "Quadraphonic"},
    {1024,
     kNone | kUHJ,
     "Ambisonic"},
    {2048,
     kNone | kUnlimiting | kHiRes,
     "Digital Recovery"},
    {4096,
     kNone | kRumbleFilter | kCassetteNR | kHumRemoval | kHumRemovalBass | kZoz22 | kVorlanOne | kSpectralNR,
     "Noise and Rumble"},
    {8192,
     kNone | kBrevikantLoudspeakers | kBrevikantHeadphones | kRazezi,
     "Simulation"},
};

// Comparing sizes first keeps std::equal from reading past the end of bb. The unsigned char cast
// keeps std::tolower's argument in its defined range when char is signed.
bool EqualsNoCase(const std::string& a, const char* b) {
    const std::string bb(b);
    return a.size() == bb.size() &&
           std::equal(a.begin(), a.end(), bb.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::span<const FilterInfo> Catalogue() { return kCatalogue; }

const FilterInfo* FindFilter(FilterType value) {
    // v & (v - 1) clears the lowest set bit, so it is nonzero only when more than one bit is set.
    // For example, 12 & 11 = 8 returns nullptr, while 8 & 7 = 0 passes.
    if (value == 0 || (value & (value - 1)) != 0) return nullptr;
    // Counts trailing zeros, so 8 gives bit 3. The zero check above matters because a zero
    // argument to this builtin is undefined.
    const int bit = __builtin_ctzll(value);
    // Bits 55..63 have no row and give nullptr.
    return bit < static_cast<int>(std::size(kCatalogue)) ? &kCatalogue[bit] : nullptr;
}

// Returns the first row whose prior matches; prior 0 finds the None row.
const FilterInfo* FindFilterByPrior(int priorBit) {
    for (const auto& f : kCatalogue)
        if (f.prior == priorBit) return &f;
    return nullptr;
}

// Tries each row's name, then its code, so "sv20" and "Solvane 20 Headphones" both find row 7. No
// visible name or code is empty, so empty text returns nullptr.
const FilterInfo* FindFilterByNameOrCode(const std::string& text) {
    for (const auto& f : kCatalogue)
        if (EqualsNoCase(text, f.name) || EqualsNoCase(text, f.code)) return &f;
    return nullptr;
}

// Zero, multi-bit and out-of-range values all fall back to "Unknown" through FindFilter's nullptr.
std::string FilterName(FilterType value) {
    const FilterInfo* f = FindFilter(value);
    return f ? f->name : "Unknown";
}

std::span<const int> PriorConversionOrder() { return kPriorOrder; }

// Returns nullptr rather than "Unknown" for an unmatched prior, so callers must check the result.
const char* PriorConversionName(int priorBit) {
    const FilterInfo* f = FindFilterByPrior(priorBit);
    return f ? f->name : nullptr;
}

std::span<const ModeInfo> Modes() { return kModes; }

// Returns nullptr when the value is not one of the 15 modes; combined mode bits are not split
// apart.
const ModeInfo* FindMode(uint32_t mode) {
    for (const auto& m : kModes)
        if (m.mode == mode) return &m;
    return nullptr;
}

// Returns the position in menu order, not in value order: for example, 16384 gives 4 and 16 gives
// 5.
int ModeIndex(uint32_t mode) {
    for (size_t i = 0; i < std::size(kModes); ++i)
        if (kModes[i].mode == mode) return static_cast<int>(i);
    return -1;
}

}  // namespace phonarium
