// The Solvane up-mix rows and the up-mix stage of the Cinema rows.
#include "engine/dsp/spatial/SolvaneSurround.h"
#include "engine/job/AudioFile.h"
#include "engine/job/BlockLoop.h"
#include "engine/job/Text.h"
#include "engine/job/treatments/TreatmentSupport.h"

namespace phonarium {

void AudioFile::SolvaneSurround(int slot) {
    static const char* kSignature = "-[AudioFile SolvaneSurround:]";
    const FilterType type = SlotFilter(slot);
    dsp::SolvaneMix mix;
    const char* channelsText = nullptr;
    bool solvane = true;  // the Solvane rows; otherwise the Cinema rows
    switch (type) {
        case filter::kSolvane20: mix.frontGain = 0.795; break;
        case filter::kSolvane51: channelsText = "2 > 5.1"; break;
        case filter::kSolvane50:
            channelsText = "2 > 5.0";
            mix.lfeGain = 0;
            break;
        case filter::kSolvane40:
            channelsText = "2 > 4.0";
            mix.centreGain = mix.lfeGain = 0;
            mix.frontFromDestination = true;
            break;
        case filter::kCinema51:
            channelsText = "2 > 5.1";
            solvane = false;
            break;
        case filter::kCinema40:
            channelsText = "2 > 4.0";
            mix.centreGain = mix.lfeGain = 0;
            mix.frontFromDestination = true;
            solvane = false;
            break;
        default: InternalError("Unexpected enhancement type in %s", kSignature); return;
    }
    const uint32_t channels = type == filter::kSolvane20 ? 2 : 6;
    const auto view = treatments::OpenSlot(*this, slot, channels, kSignature);
    if (!view) return;
    if (channelsText) treatments::SetSurroundChannelsText(*this, channelsText);
    treatments::BeginTreatment(*this, FilterName(type));

    if (solvane && type != filter::kSolvane20) {
        mix.surroundGain = dsp::SolvaneSurroundCoefficient(ccc);
        Log(Format("<Info>  Surround coefficient = %.3f", mix.surroundGain));
    }
    mix.surroundDelay = dsp::SolvaneSurroundDelay(solvane ? 0.012 : 0.02, view->rate);
    mix.rightSurroundSign = solvane ? -1.0 : 1.0;

    dsp::SolvaneSurroundKernel kernel;
    if (!treatments::Prepared(*this, kernel.prepare(view->rate, mix, channels), kSignature)) return;
    RunInBlocks(*this, view->frames, 0, [&](uint64_t b, uint64_t e) {
        kernel.process(view->input + 2 * b, view->output + channels * b, e - b);
    });
}

}  // namespace phonarium
