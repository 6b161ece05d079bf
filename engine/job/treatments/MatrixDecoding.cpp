// QS, SQ, Matrix H and Ambisonic UHJ decoding and the two Brevikant rows.
#include <memory>

#include "engine/dsp/spatial/MatrixDecoder.h"
#include "engine/job/AudioFile.h"
#include "engine/job/BlockLoop.h"
#include "engine/job/Text.h"
#include "engine/job/treatments/TreatmentSupport.h"

namespace phonarium {

// Runs a matrix decoding row: the slot is opened with six channels for a six-channel row or two
// otherwise, then the forward pass built by HilbertPass is run over it. When no pass can be built,
// nothing is run over the slot.
void AudioFile::Hilbert(int slot) {
    static const char* kSignature = "-[AudioFile Hilbert:]";
    const FilterType type = SlotFilter(slot);
    using namespace filter;
    // This mask test lets through any type carrying one of these bits; HilbertPass then needs an
    // exact match.
    if ((type & (kBrevikantLoudspeakers | kBrevikantHeadphones | kQS | kSQ | kUHJ | kMatrixH)) == 0) {
        InternalError("Filter type is unknown in %s", kSignature);
        return;
    }
    const uint32_t channels = IsSixChannel(type) ? 6 : 2;
    const auto view = treatments::OpenSlot(*this, slot, channels, kSignature);
    if (!view) return;
    if (const std::optional<ForwardPass> pass = HilbertPass(slot)) treatments::RunForwardPass(*this, *view, *pass);
}

// Maps the slot's row to a decoder row, checks the UHJ regime at the destination rate, prepares a
// decoder kernel and wraps its process call as a pass.
std::optional<AudioFile::ForwardPass> AudioFile::HilbertPass(int slot) {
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
        default: InternalError("Filter type is unknown in %s", kSignature); return std::nullopt;
    }
    if (!dsp::MatrixDecoder::TwoChannelOutput(row)) treatments::SetSurroundChannelsText(*this, "2 > 4.0");
    treatments::BeginTreatment(*this, FilterName(type));

    const double rate = dstFrameRate;
    bool known = false;
    // The regime is checked for every row, not only UHJ, so an unknown regime stops each row here.
    dsp::UhjRegimeAt(ambisonicUhjRegime, rate, known);
    if (!known) {
        InternalError("Ambisonic UHJ regime is not known in %s", kSignature);
        return std::nullopt;
    }
    // The kernel is created here and handed to KernelPass along with the callback that processes
    // each block.
    auto kernel = std::make_shared<dsp::MatrixDecoder>();
    if (!treatments::Prepared(*this, kernel->prepare(rate, row, ambisonicUhjRegime), kSignature)) return std::nullopt;
    return treatments::KernelPass(kernel, [](dsp::MatrixDecoder& k, const double* in, double* out, uint64_t frames) {
        k.process(in, out, frames);
    });
}

}  // namespace phonarium
