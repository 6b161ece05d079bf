// The equalisation stage of the restoration chain, the anti-EQ and the tape equalisations.
#include <algorithm>
#include <memory>
#include <optional>

#include "engine/dsp/restoration/EqualisationCurves.h"
#include "engine/dsp/restoration/RumbleFilter.h"
#include "engine/job/AudioFile.h"
#include "engine/job/BlockLoop.h"
#include "engine/job/Catalogue.h"
#include "engine/job/Text.h"
#include "engine/job/treatments/TreatmentSupport.h"

namespace phonarium {

namespace {

using dsp::EqualisationCurve;

struct CurveOfRow {
    FilterType type;
    EqualisationCurve curve;
};

// The rows of the equalisation stage and their curves; the CD-4 rows equalise as A1 (RIAA).
constexpr CurveOfRow kPhonographCurves[] = {
    {filter::kPhonoA1, EqualisationCurve::kA1},     {filter::kPhonoA2, EqualisationCurve::kA2},
    {filter::kPhonoA3, EqualisationCurve::kA3},     {filter::kPhonoB1, EqualisationCurve::kB1},
    {filter::kPhonoB2, EqualisationCurve::kB2},     {filter::kPhonoC, EqualisationCurve::kC},
    {filter::kPhonoD, EqualisationCurve::kD},       {filter::kPhonoE, EqualisationCurve::kE},
    {filter::kPhonoF, EqualisationCurve::kF},       {filter::kPhonoG, EqualisationCurve::kG},
    {filter::kPhonoH, EqualisationCurve::kH},       {filter::kPhonoJ, EqualisationCurve::kJ},
    {filter::kPhonoK, EqualisationCurve::kK},       {filter::kPhonoS, EqualisationCurve::kS},
    {filter::kPhonoP1, EqualisationCurve::kP1},     {filter::kPhonoP2, EqualisationCurve::kP2},
    {filter::kPhonoP3, EqualisationCurve::kP3},     {filter::kCDDeemphasis, EqualisationCurve::kDeemphasis},
    {filter::kCD4, EqualisationCurve::kA1},         {filter::kCD4HQ, EqualisationCurve::kA1},
};

constexpr CurveOfRow kTapeCurves[] = {
    {filter::kTapeA, EqualisationCurve::kTapeA},
    {filter::kTapeB, EqualisationCurve::kTapeB},
    {filter::kTapeC, EqualisationCurve::kTapeC},
    {filter::kTapeD, EqualisationCurve::kTapeD},
};

template <std::size_t N>
std::optional<EqualisationCurve> CurveOf(const CurveOfRow (&rows)[N], FilterType type) {
    for (const CurveOfRow& row : rows)
        if (row.type == type) return row.curve;
    return std::nullopt;
}

constexpr const char* kRumbleName = "Orvalis Rumble Filter";

// A two-section curve from the slot's source to its destination, as the forward pass of the
// methods that run nothing else.
std::optional<AudioFile::ForwardPass> CurvePass(AudioFile& job, int slot, EqualisationCurve curve, const char* signature) {
    treatments::BeginTreatment(job, FilterName(job.SlotFilter(slot)));
    auto eq = std::make_shared<dsp::ShelvingEqualiser>();
    if (!treatments::Prepared(job, eq->prepare(curve, job.dstFrameRate), signature)) return std::nullopt;
    return treatments::KernelPass(eq, [](dsp::ShelvingEqualiser& k, const double* in, double* out, uint64_t frames) {
        k.process(in, 2, out, 2, frames);
    });
}

void RunCurve(AudioFile& job, int slot, std::optional<AudioFile::ForwardPass> pass, const char* signature) {
    if (!pass) return;
    if (const auto view = treatments::OpenSlot(job, slot, 2, signature)) treatments::RunForwardPass(job, *view, *pass);
}

}  // namespace

void AudioFile::EqualisationStage(int slot, bool rumble, SampleBuffer& scratch) {
    static const char* kSignature = "-[AudioFile PhonographEQ:]";
    const FilterType type = SlotFilter(slot);
    const bool rumbleRow = type == filter::kRumbleFilter;
    const std::optional<EqualisationCurve> curve = CurveOf(kPhonographCurves, type);
    if (!curve && !rumbleRow) {
        InternalError("Filter type is unknown in %s", kSignature);
        return;
    }
    const bool equalise = !rumbleRow;
    rumble = rumble && type != filter::kCDDeemphasis;  // de-emphasis never takes the rumble filter
    if (!equalise && !rumble) {
        InternalError("EQ or Rumble Filter is not enabled in %s", kSignature);
        return;
    }
    // The rumble row passes its source unchanged: the flat curve, never folded by the regime.
    const int regime = equalise ? phonographRegime : dsp::kRegimeStereo;
    if (!dsp::IsKnownRegime(regime)) {
        InternalError("Phonograph regime is unknown in %s", kSignature);
        return;
    }
    const bool cd4 = IsCD4(type);
    const auto view = treatments::OpenSlot(*this, slot, cd4 ? 6 : 2, kSignature);
    if (!view) return;

    const std::string name = cd4 ? FilterName(filter::kPhonoA1) : FilterName(type);
    if (equalise && rumble) {
        Log(Format("<Info>  %@", name));
        Log(Format("<Info>  + %@", kRumbleName));
        BeginStep(name + " + " + kRumbleName + "...");
    } else {
        treatments::BeginTreatment(*this, name);
    }

    dsp::ShelvingEqualiser eq;
    dsp::RumbleFilter rumbleFilter;
    const bool prepared = eq.prepare(curve.value_or(EqualisationCurve::kF), view->rate, regime) &&
                          (!rumble || rumbleFilter.prepare(view->rate, static_cast<dsp::RumbleFilterType>(rumbleFilterType)));
    if (!treatments::Prepared(*this, prepared, kSignature)) return;

    const uint64_t frames = view->frames;
    const std::size_t stride = view->outputChannels;
    if (!rumble) {
        RunInBlocks(*this, frames, 0, [&](uint64_t b, uint64_t e) {
            eq.process(view->input + 2 * b, 2, view->output + stride * b, stride, e - b);
        });
        return;
    }
    // The chain hands over temporary storage (its source, which the forward pass may overwrite
    // as it goes); called on its own the stage makes a buffer.
    if (scratch.size() < frames * 2 && !Allocate(scratch, frames * 2)) return;
    double* temporary = scratch.data();
    // Forwards: the curve and the first rumble pass into the temporary buffer (progress 0 … 50);
    // backwards: the second rumble pass from there into the destination (50 … 100).
    // The curve and the first rumble pass take turns over short runs of frames, so the rumble
    // pass reads what the curve has just written while it is still in the cache.
    constexpr uint64_t kRun = 2048;
    RunInBlocks(*this, frames, 0, [&](uint64_t b, uint64_t e) {
        for (uint64_t r = b; r < e; r += kRun) {
            const uint64_t n = std::min(kRun, e - r);
            eq.process(view->input + 2 * r, 2, temporary + 2 * r, 2, n);
            rumbleFilter.process(temporary + 2 * r, 2, temporary + 2 * r, 2, n);
        }
    }, 0, 50);
    rumbleFilter.reset();
    RunInBlocksReverse(*this, frames, 0, [&](uint64_t b, uint64_t e) {
        rumbleFilter.processReverse(temporary + 2 * b, 2, view->output + stride * b, stride, e - b);
    }, 50, 100);
}

void AudioFile::PhonographAntiEQ(int slot) {
    RunCurve(*this, slot, PhonographAntiEQPass(slot), "-[AudioFile PhonographAntiEQ:]");
}

std::optional<AudioFile::ForwardPass> AudioFile::PhonographAntiEQPass(int slot) {
    static const char* kSignature = "-[AudioFile PhonographAntiEQ:]";
    if (SlotFilter(slot) != filter::kPhonoAntiA1) {
        InternalError("Filter type is unknown in %s", kSignature);
        return std::nullopt;
    }
    return CurvePass(*this, slot, EqualisationCurve::kAntiA1, kSignature);
}

void AudioFile::TapeEQ(int slot) { RunCurve(*this, slot, TapeEQPass(slot), "-[AudioFile TapeEQ:]"); }

std::optional<AudioFile::ForwardPass> AudioFile::TapeEQPass(int slot) {
    static const char* kSignature = "-[AudioFile TapeEQ:]";
    const std::optional<EqualisationCurve> curve = CurveOf(kTapeCurves, SlotFilter(slot));
    if (!curve) {
        InternalError("Filter type is unknown in %s", kSignature);
        return std::nullopt;
    }
    return CurvePass(*this, slot, *curve, kSignature);
}

}  // namespace phonarium
