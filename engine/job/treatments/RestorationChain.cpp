// PhonographEQ: the restoration chain of a flat disc transfer, as data. Each step runs when its
// setting (or the CD-4 row's own setting) enables it, in place on the slot's two-channel source
// buffer; the equalisation stage then writes the destination, and hum removal filters it.
//
// The chain needs no buffer of its own. Until the equalisation stage writes it, the destination
// is free storage: pop-click keeps its level ratios or its crackle band there, needle-scratch
// removal (two-channel rows only) its temporary signal and Vorlan ONE its forward low-pass. A
// CD-4 row's destination holds the demodulated difference signal at its start; the chain's free
// storage is the rest, and a step of the row's own moves the signal into its channel before the
// equalisation stage. The equalisation stage's forward pass works in place on the source, which
// nothing reads after the chain, and its backward pass goes from there into the destination.
#include <vector>

#include "engine/job/AudioFile.h"
#include "engine/job/Catalogue.h"
#include "engine/job/treatments/TreatmentSupport.h"

namespace phonarium {

namespace {

// Which steps a row may run.
enum class ChainRow {
    kCurve,        // the phonograph EQ rows: every step by its setting
    kCD4,          // the CD-4 rows: pop-click (first mode), Vorlan ONE, the difference signal
                   // into its channel, A1 with rumble, hum
    kDeemphasis,   // CD De-emphasis: the equalisation alone, without the rumble filter
    kRumble,       // Orvalis Rumble Filter: the rumble filter alone
};

struct ChainRun {
    AudioFile& job;
    int slot;
    ChainRow row;
    SampleBuffer& source;
    SampleBuffer& destination;
    uint32_t destinationChannels;
    std::span<double> freeSpace;  // free until the equalisation stage
};

struct ChainStep {
    const char* name;
    bool (*enabled)(const JobSettings& s, ChainRow row);  // over the job's settings snapshot
    void (*run)(ChainRun& c);
};

bool CurveOnly(ChainRow row) { return row == ChainRow::kCurve; }

// Values of the pop-click settings: off, the two level-ratio modes, and the two interpolating
// repairs.
constexpr int32_t kPopClickOff = 1, kPopClickLevel = 2, kPopClickCrackle = 3, kPopClickRepair = 4, kCrackleRepair = 5;

// The pop-click mode a row runs (kPopClickOff for the rows without the step, and for a value
// outside the known ones).
int32_t PopClickMode(const JobSettings& s, ChainRow row) {
    const int32_t mode = row == ChainRow::kCD4 ? s.popClickCD4 : (CurveOnly(row) ? s.phonographPopClick : kPopClickOff);
    return mode >= kPopClickLevel && mode <= kCrackleRepair ? mode : kPopClickOff;
}

bool RumbleEnabled(const JobSettings& s, ChainRow row) {
    switch (row) {
        case ChainRow::kCurve: return s.useRumbleFilter;
        case ChainRow::kCD4: return s.useRumbleFilterCD4;
        case ChainRow::kDeemphasis: return false;
        case ChainRow::kRumble: return true;
    }
    return false;
}

constexpr ChainStep kChain[] = {
    {"Gain Ranging",
     [](const JobSettings& s, ChainRow row) { return CurveOnly(row) && s.useGainRanging; },
     [](ChainRun& c) { c.job.GainRanging(c.source); }},
    {"Cartridge Channel Balance",
     [](const JobSettings& s, ChainRow row) { return CurveOnly(row) && s.useCartridgeBalance; },
     [](ChainRun& c) {
         // With click removal on, the ratio leaves out the frames the click detector marks: a
         // click in one wall would otherwise tilt the balance.
         const double ratio = PopClickMode(c.job, c.row) != kPopClickOff
                                  ? c.job.CartridgeBalanceWithoutClicks(c.source, c.job.rmsRatio)
                                  : c.job.rmsRatio;
         if (c.job.error == 0) c.job.CartridgeChannelBalance(c.source, ratio);
     }},
    {"Disc Echo Removal",
     [](const JobSettings& s, ChainRow row) { return CurveOnly(row) && s.useDiscEchoRemoval; },
     [](ChainRun& c) { c.job.DiscEchoRemoval(c.source); }},
    {"Wow Correction",
     [](const JobSettings& s, ChainRow row) { return CurveOnly(row) && s.useWowCorrection; },
     [](ChainRun& c) {
         if (c.job.wowDetection == 2) c.job.PitchWowCorrection(c.source);
         else c.job.WowCorrection(c.source);
     }},
    {"RARED-EV Response Correction",
     [](const JobSettings& s, ChainRow row) { return CurveOnly(row) && s.usePhlux2ResponseCorrection; },
     [](ChainRun& c) { c.job.RaredEvResponseCorrection(c.source); }},
    {"Pop-Click and Crackle Removal",
     [](const JobSettings& s, ChainRow row) {
         const int32_t mode = PopClickMode(s, row);
         // The CD-4 rows have no level-ratio crackle mode.
         if (row == ChainRow::kCD4 && mode == kPopClickCrackle) return false;
         return mode != kPopClickOff;
     },
     [](ChainRun& c) {
         const int32_t mode = PopClickMode(c.job, c.row);
         if (mode == kPopClickRepair || mode == kCrackleRepair)
             c.job.PopClick_Interpolate(c.source, mode == kCrackleRepair);
         else
             c.job.PopClick_Crackle(c.source, mode == kPopClickLevel, mode == kPopClickCrackle, c.freeSpace);
     }},
    {"LP Distortion Cancellation",
     [](const JobSettings& s, ChainRow row) { return CurveOnly(row) && s.useLpDistortionCancel; },
     [](ChainRun& c) { c.job.LpDistortionCancellation(c.source); }},
    {"Needle-Scratch Removal",
     [](const JobSettings& s, ChainRow row) { return CurveOnly(row) && s.phonographScratch == 2; },
     [](ChainRun& c) { c.job.NeedleScratchRemoval(c.source, c.destination); }},
    {"Gradient Needle-Scratch Removal",
     [](const JobSettings& s, ChainRow row) { return CurveOnly(row) && s.phonographScratch == 3; },
     [](ChainRun& c) { c.job.GradientNeedleScratchRemoval(c.source, c.destination); }},
    {"Vorlan ONE",
     [](const JobSettings& s, ChainRow row) {
         if (row == ChainRow::kCD4) return s.useVorlanOneCD4;
         return CurveOnly(row) && s.useVorlanOne;
     },
     [](ChainRun& c) { c.job.VorlanOneFilter(c.slot + 100, c.freeSpace); }},
    {"CD-4 Difference Signal", [](const JobSettings&, ChainRow row) { return row == ChainRow::kCD4; },
     [](ChainRun& c) { c.job.CD4_Quadraphonic_DifferenceChannel(c.slot); }},
    {"Equalisation", [](const JobSettings&, ChainRow) { return true; },
     [](ChainRun& c) { c.job.EqualisationStage(c.slot, RumbleEnabled(c.job, c.row), c.source); }},
    {"Hum Removal",
     [](const JobSettings& s, ChainRow row) {
         if (row == ChainRow::kCD4) return s.useHumFilterCD4;
         return CurveOnly(row) && s.useHumFilter;
     },
     [](ChainRun& c) { c.job.HumRemoval(c.slot + 100); }},
};

}  // namespace

void AudioFile::PhonographEQ(int slot) {
    static const char* kSignature = "-[AudioFile PhonographEQ:]";
    const FilterType type = SlotFilter(slot);
    ChainRow row;
    if (IsCD4(type)) {
        row = ChainRow::kCD4;
    } else if (type == filter::kCDDeemphasis) {
        row = ChainRow::kDeemphasis;
    } else if (type == filter::kRumbleFilter) {
        row = ChainRow::kRumble;
    } else if (IsEqCurve(type) && FindFilter(type) != nullptr) {
        row = ChainRow::kCurve;
    } else {
        InternalError("Filter type is unknown in %s", kSignature);
        return;
    }
    const uint32_t outputChannels = row == ChainRow::kCD4 ? 6 : 2;
    if (!treatments::OpenSlot(*this, slot, outputChannels, kSignature)) return;

    SampleBuffer& destination = SlotOutput(slot);
    const std::span<double> freeSpace = row == ChainRow::kCD4 ? CD4_Quadraphonic_ChainFreeSpace(slot)
                                                              : std::span<double>(destination);
    ChainRun run{*this, slot, row, SlotInput(slot), destination, outputChannels, freeSpace};
    for (const ChainStep& step : kChain) {
        if (!step.enabled(*this, row)) continue;
        step.run(run);
        if (error != 0) return;  // the treatments already applied stay; nothing is cleared
    }
}

}  // namespace phonarium
