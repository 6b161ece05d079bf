// QS, SQ, Matrix H and Ambisonic UHJ decoding and the two Brevikant rows.
#include "engine/dsp/spatial/MatrixDecoder.h"
#include "engine/job/AudioFile.h"
#include "engine/job/BlockLoop.h"
#include "engine/job/Text.h"
#include "engine/job/treatments/TreatmentSupport.h"

namespace phonarium {

void AudioFile::Hilbert(int slot) {
    static const char* kSignature = "-[AudioFile Hilbert:]";
    const FilterType type = SlotFilter(slot);
    dsp::MatrixRow row;
    switch (type) {
        case filter::kBrevikantLoudspeakers: row = dsp::MatrixRow::BrevikantLoudspeakers; break;
        case filter::kBrevikantHeadphones: row = dsp::MatrixRow::BrevikantHeadphones; break;
        case filter::kQS: row = dsp::MatrixRow::QS; break;
        case filter::kSQ: row = dsp::MatrixRow::SQ; break;
        case filter::kUHJ: row = dsp::MatrixRow::UHJ; break;
        case filter::kMatrixH: row = dsp::MatrixRow::MatrixH; break;
        default: InternalError("Filter type is unknown in %s", kSignature); return;
    }
    const bool brevikant = dsp::MatrixDecoder::TwoChannelOutput(row);
    const uint32_t channels = brevikant ? 2 : 6;
    const auto view = treatments::OpenSlot(*this, slot, channels, kSignature);
    if (!view) return;
    if (!brevikant) treatments::SetSurroundChannelsText(*this, "2 > 4.0");
    treatments::BeginTreatment(*this, FilterName(type));

    bool known = false;
    dsp::UhjRegimeAt(ambisonicUhjRegime, view->rate, known);
    if (!known) {
        InternalError("Ambisonic UHJ regime is not known in %s", kSignature);
        return;
    }
    dsp::MatrixDecoder kernel;
    if (!treatments::Prepared(*this, kernel.prepare(view->rate, row, ambisonicUhjRegime), kSignature)) return;
    RunInBlocks(*this, view->frames, 0, [&](uint64_t b, uint64_t e) {
        kernel.process(view->input + 2 * b, view->output + channels * b, e - b);
    });
}

}  // namespace phonarium
