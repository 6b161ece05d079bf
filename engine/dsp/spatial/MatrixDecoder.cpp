#include "engine/dsp/spatial/MatrixDecoder.h"

#include <cmath>

#include "engine/dsp/primitives/ProcessingRate.h"
#include "engine/job/treatments/TreatmentSupport.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium {

namespace dsp {

UhjRegime UhjRegimeAt(int32_t regime, double rate, bool& known) {
    known = true;
    switch (regime) {
        case 1: {
            const double d = std::floor(0.012 * rate + 0.5);
            return {d > 0 ? static_cast<uint32_t>(d) : 0, 0.414, 0.293, 0.414, 0.293};
        }
        case 2: return {0, 0.334, 0.333, 0.5, 0.25};
        case 3: return {0, 0.414, 0.293, 0.414, 0.293};
        case 4: return {0, 0.334, 0.333, 0.334, 0.333};
        case 5: return {0, 0.5, 0.25, 0.5, 0.25};
        default: known = false; return {};
    }
}

namespace {

// The frame loop with the row's matrix as a compile-time choice.
template <MatrixRow kRow>
void Decode(const double* source, double* destination, uint32_t frames, const PhaseSplitterCoefficients& c,
            const UhjRegime& uhj, ProgressTicker& ticker) {
    constexpr bool kTwoChannels = kRow == MatrixRow::BrevikantLoudspeakers || kRow == MatrixRow::BrevikantHeadphones;
    constexpr uint64_t kStride = kTwoChannels ? 2 : 6;
    PhaseSplitter splitA(c), splitB(c);
    const uint64_t delay = uhj.rearDelay;
    for (uint64_t n = 0; n < frames; ++n) {
        const double l = source[2 * n], r = source[2 * n + 1];
        double a, b;
        if constexpr (kTwoChannels) {
            a = b = 0.5 * (l + r);
        } else if constexpr (kRow == MatrixRow::UHJ) {
            a = l + r;
            b = l - r;
        } else {
            a = l;
            b = r;
        }
        double a0, a90, b0, b90;
        splitA.processSample(a, a0, a90);
        splitB.processSample(b, b0, b90);
        double* out = destination + n * kStride;
        if constexpr (kRow == MatrixRow::BrevikantLoudspeakers) {
            out[0] = a0;
            out[1] = a90;
        } else if constexpr (kRow == MatrixRow::BrevikantHeadphones) {
            out[0] = a0;
            out[1] = 0.66 * a90;
        } else if constexpr (kRow == MatrixRow::QS || kRow == MatrixRow::MatrixH) {
            // Matrix H first turns the right input's reference output in phase.
            const double b0f = kRow == MatrixRow::MatrixH ? 0.848 * b90 + 0.58 * b0 : b0;
            out[0] = 0.92 * a0 + 0.38 * b0f;
            out[1] = 0.38 * a0 + 0.92 * b0f;
            out[2] = out[3] = 0;
            out[4] = 0.38 * b90 - 0.92 * a90;
            out[5] = 0.92 * b90 - 0.38 * a90;
        } else if constexpr (kRow == MatrixRow::SQ) {
            out[0] = 0.9 * a0 + 0.1 * b0;
            out[1] = 0.1 * a0 + 0.9 * b0;
            out[2] = out[3] = 0;
            out[4] = 0.2 * a0 + 0.5 * a90 - 0.5 * b0 - 0.2 * b90;
            out[5] = 0.5 * a0 + 0.2 * a90 - 0.2 * b0 - 0.5 * b90;
        } else {
            const double w = 0.982 * a0 + 0.164 * b90;
            const double x = 0.419 * a0 - 0.828 * b90;
            const double y = 0.762 * b0 + 0.385 * a90;
            out[0] = uhj.frontW * w + uhj.frontXY * x + uhj.frontXY * y;
            out[1] = uhj.frontW * w + uhj.frontXY * x - uhj.frontXY * y;
            out[2] = out[3] = 0;
            // Frames before the delay have no back signal; this frame's lands `delay` later
            // (dropped past the end), and the source is a different buffer, so writing ahead is safe.
            if (n < delay) out[4] = out[5] = 0;
            if (n + delay < frames) {
                double* back = destination + (n + delay) * kStride;
                back[4] = uhj.rearW * w - uhj.rearXY * x + uhj.rearXY * y;
                back[5] = uhj.rearW * w - uhj.rearXY * x - uhj.rearXY * y;
            }
        }
        ticker.Tick();
    }
}

}  // namespace

void MatrixDecodeFilter(const double* source, double* destination, uint32_t frames, MatrixRow row,
                        const PhaseSplitterCoefficients& c, const UhjRegime& uhj, uint64_t progressStep,
                        uint32_t progressStart, const ProgressSink& progress) {
    ProgressTicker ticker(progressStep, progressStart, progress);
    switch (row) {
        case MatrixRow::BrevikantLoudspeakers:
            Decode<MatrixRow::BrevikantLoudspeakers>(source, destination, frames, c, uhj, ticker);
            break;
        case MatrixRow::BrevikantHeadphones:
            Decode<MatrixRow::BrevikantHeadphones>(source, destination, frames, c, uhj, ticker);
            break;
        case MatrixRow::QS: Decode<MatrixRow::QS>(source, destination, frames, c, uhj, ticker); break;
        case MatrixRow::SQ: Decode<MatrixRow::SQ>(source, destination, frames, c, uhj, ticker); break;
        case MatrixRow::MatrixH: Decode<MatrixRow::MatrixH>(source, destination, frames, c, uhj, ticker); break;
        case MatrixRow::UHJ: Decode<MatrixRow::UHJ>(source, destination, frames, c, uhj, ticker); break;
    }
}

}  // namespace dsp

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
    const bool brevikant = row == dsp::MatrixRow::BrevikantLoudspeakers || row == dsp::MatrixRow::BrevikantHeadphones;
    const auto view = treatments::OpenSlot(*this, slot, brevikant ? 2 : 6, kSignature);
    if (!view) return;
    if (!brevikant) treatments::SetSurroundChannelsText(*this, "2 > 4.0");
    treatments::BeginTreatment(*this, FilterName(type));

    bool known = false;
    const dsp::UhjRegime uhj = dsp::UhjRegimeAt(ambisonicUhjRegime, view->rate, known);
    if (!known) {
        InternalError("Ambisonic UHJ regime is not known in %s", kSignature);
        return;
    }
    const int r = dsp::ProcessingRateIndex(view->rate);
    const dsp::PhaseSplitterCoefficients c =
        r < 0 ? dsp::PhaseSplitterCoefficients{dsp::AllPassCoefficients::Silent(), dsp::AllPassCoefficients::Silent()}
              : dsp::kPhaseSplitter[r];
    dsp::MatrixDecodeFilter(view->input, view->output, view->frames, row, c, uhj, ProgressStep(view->frames), 0,
                            treatments::JobProgress(*this));
    error = 0;
}

}  // namespace phonarium
