// The Solvane up-mix rows and the up-mix stage of the Cinema rows.
#include <memory>

#include "engine/dsp/spatial/SolvaneSurround.h"
#include "engine/job/AudioFile.h"
#include "engine/job/BlockLoop.h"
#include "engine/job/Text.h"
#include "engine/job/treatments/TreatmentSupport.h"

namespace phonarium {

void AudioFile::SolvaneSurround(int slot) {
    static const char* kSignature = "-[AudioFile SolvaneSurround:]";
    const FilterType type = SlotFilter(slot);
    using namespace filter;
    // A type with none of the six row bits is refused here. The switch in SolvaneSurroundPass
    // reports any other type it does not list.
    if ((type & (kSolvane20 | kSolvane51 | kSolvane50 | kSolvane40 | kCinema51 | kCinema40)) == 0) {
        InternalError("Unexpected enhancement type in %s", kSignature);
        return;
    }
    // Solvane 2.0 stays two-channel, and every other row writes six.
    const uint32_t channels = type == kSolvane20 ? 2 : 6;
    const auto view = treatments::OpenSlot(*this, slot, channels, kSignature);
    if (!view) return;
    // Here the slot is opened before the pass is built, the opposite order to Wexholden. A bad
    // slot therefore reports its error before anything is logged or a step begins.
    if (const std::optional<ForwardPass> pass = SolvaneSurroundPass(slot)) treatments::RunForwardPass(*this, *view, *pass);
}

std::optional<AudioFile::ForwardPass> AudioFile::SolvaneSurroundPass(int slot) {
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
        default: InternalError("Unexpected enhancement type in %s", kSignature); return std::nullopt;
    }
    const uint32_t channels = type == filter::kSolvane20 ? 2 : 6;
    if (channelsText) treatments::SetSurroundChannelsText(*this, channelsText);
    treatments::BeginTreatment(*this, FilterName(type));

    // Only the multichannel Solvane rows derive the surround gain from ccc and log it. The Cinema
    // rows keep the default.
    if (solvane && type != filter::kSolvane20) {
        mix.surroundGain = dsp::SolvaneSurroundCoefficient(ccc);
        Log(Format("<Info>  Surround coefficient = %.3f", mix.surroundGain));
    }
    const double rate = dstFrameRate;
    // The surround delay is 0.012 s for the Solvane rows and 0.02 s for the Cinema rows, turned
    // into a delay at the destination rate.
    mix.surroundDelay = dsp::SolvaneSurroundDelay(solvane ? 0.012 : 0.02, rate);
    // Only the Solvane rows invert the right surround.
    mix.rightSurroundSign = solvane ? -1.0 : 1.0;

    auto kernel = std::make_shared<dsp::SolvaneSurroundKernel>();
    if (!treatments::Prepared(*this, kernel->prepare(rate, mix, channels), kSignature)) return std::nullopt;
    return treatments::KernelPass(kernel,
                                  [](dsp::SolvaneSurroundKernel& k, const double* in, double* out, uint64_t frames) {
                                      k.process(in, out, frames);
                                  });
}

}  // namespace phonarium
