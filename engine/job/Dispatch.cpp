// Runs the treatment of an enhancement slot, and the pass-through of None and Hi-Res.
#include <algorithm>
#include <array>
#include <vector>

#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"
#include "engine/job/BlockLoop.h"
#include "engine/job/TreatmentSteps.h"

namespace phonarium {

namespace {

using namespace filter;
using A = AudioFile;

// The members that share a sequence of steps. Every catalogue member is in exactly one row
// (checked by a test), so there is no fallback: an unlisted member is an internal error.
struct TreatmentRow {
    // Bitwise union of the FilterType values this row serves; TreatmentSteps matches a type
    // against it with &.
    FilterType members;
    // Fixed room for up to three steps; entries past count are value-initialised and never
    // returned.
    std::array<TreatmentStep, 3> steps;
    // How many leading entries of steps are in use, from 1 to 3 in this table; TreatmentSteps
    // builds its span from it.
    size_t count;
};

// Builds a step from a name, the member function that treats a slot and an optional forward pass,
// with its third member null and any later members at their defaults.
constexpr TreatmentStep Step(const char* name, TreatmentMethod run, ForwardPassMethod forward = nullptr) {
    return {name, run, nullptr, forward};
}
// The up-mix's surround gain comes from the source's channel correlation (Solvane 20, the
// headphone row, has no surround channels).
constexpr TreatmentStep kSolvaneStep = {"SolvaneSurround", &A::SolvaneSurround, nullptr, &A::SolvaneSurroundPass,
                                        true};

// Searched top to bottom, and the first row whose members share a bit with the type wins, so a
// type found in two rows gets the earlier one. Steps run in listed order: Solvane 40 runs
// Wexholden before the surround up-mix, and CD-4 places the phonograph EQ between its FM input and
// level-compensation stages.
const TreatmentRow kTreatments[] = {
    {kNone | kHiRes, {Step("StereoCorrectionNone", &A::StereoCorrectionNone, &A::StereoCorrectionNonePass)}, 1},
    {kWexholden | kBrideOfWexholden, {Step("Wexholden", &A::Wexholden, &A::WexholdenPass)}, 1},
    {kWexholdenWS1 | kBlumleinDelta | kCrossedFours, {Step("BlumleinDelta", &A::BlumleinDelta, &A::BlumleinDeltaPass)}, 1},
    {kDavuRivuv,
     {Step("HeadSpace", &A::HeadSpace, &A::HeadSpacePass),
      Step("HeadSpaceReverb", &A::HeadSpaceReverb, &A::HeadSpaceReverbPass)},
     2},
    {kSolvane20, {Step("SolvaneSurround", &A::SolvaneSurround, &A::SolvaneSurroundPass)}, 1},
    {kSolvane51 | kSolvane50, {kSolvaneStep}, 1},
    {kSolvane40, {Step("Wexholden", &A::Wexholden, &A::WexholdenPass), kSolvaneStep}, 2},
    {kBrevikantLoudspeakers | kBrevikantHeadphones | kQS | kSQ | kUHJ | kMatrixH,
     {Step("Hilbert", &A::Hilbert, &A::HilbertPass)},
     1},
    {kEqCurveMask | kRumbleFilter | kCDDeemphasis, {Step("PhonographEQ", &A::PhonographEQ)}, 1},
    {kPhonoAntiA1, {Step("PhonographAntiEQ", &A::PhonographAntiEQ, &A::PhonographAntiEQPass)}, 1},
    {kCassetteNR, {Step("CassetteNoiseReduction", &A::CassetteNoiseReduction, &A::CassetteNoiseReductionPass)}, 1},
    {kRazezi, {Step("Razezi24", &A::Razezi24)}, 1},
    {kCinema51,
     {Step("SolvaneSurround", &A::SolvaneSurround, &A::SolvaneSurroundPass),
      Step("CassetteNoiseReduction", &A::CassetteNoiseReduction, &A::CassetteNoiseReductionPass)},
     2},
    {kCinema40,
     {Step("Wexholden", &A::Wexholden, &A::WexholdenPass),
      Step("SolvaneSurround", &A::SolvaneSurround, &A::SolvaneSurroundPass),
      Step("CassetteNoiseReduction", &A::CassetteNoiseReduction, &A::CassetteNoiseReductionPass)},
     3},
    {kWexholdenTSym, {Step("WexholdenTSym", &A::WexholdenTSym)}, 1},
    {kUnlimiting, {Step("Unlimiting", &A::Unlimiting, &A::UnlimitingPass)}, 1},
    {kHumRemoval | kHumRemovalBass, {Step("HumRemoval", &A::HumRemoval)}, 1},
    {kCD4 | kCD4HQ,
     {Step("CD4_Quadraphonic_1_InputSubFM", &A::CD4_Quadraphonic_1_InputSubFM), Step("PhonographEQ", &A::PhonographEQ),
      Step("CD4_Quadraphonic_2_LevelCompOutput", &A::CD4_Quadraphonic_2_LevelCompOutput)},
     3},
    {kZoz22, {Step("Cat22NoiseReduction", &A::Cat22NoiseReduction, &A::Cat22NoiseReductionPass)}, 1},
    {kTapeA | kTapeB | kTapeC | kTapeD, {Step("TapeEQ", &A::TapeEQ, &A::TapeEQPass)}, 1},
    {kVorlanOne, {Step("VorlanOneFilter", &A::VorlanOneFilter)}, 1},
    {kSpectralNR, {Step("SpectralNoiseReduction", &A::SpectralNoiseReduction)}, 1},
};

}  // namespace

std::span<const TreatmentStep> TreatmentSteps(FilterType type) {
    // A type unknown to the filter catalogue gets no steps, even if one of its bits is in a row.
    if (FindFilter(type) == nullptr) return {};
    for (const auto& row : kTreatments)
        if (row.members & type) return std::span<const TreatmentStep>(row.steps.data(), row.count);
    // No row matched: StereoEnhancement treats the empty span as an unknown enhancement.
    return {};
}

bool HasForwardPasses(FilterType type) {
    const auto steps = TreatmentSteps(type);
    // True only when there is at least one step and every step has a forward pass; the CD-4 row
    // gives false because none of its three steps has one, and an unknown type gives false.
    return !steps.empty() && std::all_of(steps.begin(), steps.end(), [](const TreatmentStep& s) { return s.forward; });
}

bool ForwardPassesReadSourceMetrics(FilterType type) {
    const auto steps = TreatmentSteps(type);
    // One flagged step is enough; in this table only the rows using kSolvaneStep (Solvane 51, 50
    // and 40) set it. An empty span gives false.
    return std::any_of(steps.begin(), steps.end(), [](const TreatmentStep& s) { return s.readsSourceMetrics; });
}

bool RunTreatmentSteps(AudioFile& job, int slot, std::span<const TreatmentStep> steps) {
    for (const auto& step : steps) {
        // Checked before each step, so an error from one step stops the later ones, and an error
        // already set on entry runs nothing.
        if (job.error != 0) return false;
        // A step whose enabled test returns false is skipped; a step with no test always runs.
        if (step.enabled && !step.enabled(job, slot)) continue;
        (job.*step.run)(slot);
    }
    // Success means no step left an error, not that every step ran.
    return job.error == 0;
}

void AudioFile::StereoEnhancement(int slot) {
    static const char* kSignature = "-[AudioFile StereoEnhancement:]";
    // Only the two enhancement slots are valid.
    if (slot != 1 && slot != 2) {
        InternalError("Unexpected enhancement number in %s", kSignature);
        return;
    }
    const FilterType type = SlotFilter(slot);
    const FilterInfo* info = FindFilter(type);
    const auto steps = TreatmentSteps(type);
    // Both the catalogue entry, for the logged name, and a table row are required.
    if (!info || steps.empty()) {
        UnknownEnhancementType(type, kSignature);
        return;
    }
    if (type == kNone)
        Log("<Info> Apply no stereo enhancement");
    else
        Log(Format("<Info> Apply the %@ enhancement", std::string(info->name)));
    // Any failure of a step stays in error for the caller to see.
    RunTreatmentSteps(*this, slot, steps);
}

std::optional<AudioFile::ForwardPass> AudioFile::StereoCorrectionNonePass(int slot) {
    const FilterType type = SlotFilter(slot);
    // This pass serves only the None and Hi-Res row; any other slot type is refused with no pass.
    if (type == kHiRes) {
        Log("<Info>  Hi-Res upconversion");
        setStateTableText("Hi-Res upconversion...");
    } else if (type == kNone) {
        Log("<Info>  None");
        setStateTableText("None...");
    } else {
        UnknownEnhancementType(type, "-[AudioFile StereoCorrectionNone:]");
        return std::nullopt;
    }
    // The slot's two channels as they are.
    ForwardPass pass;
    // Nothing carries over between blocks, so reset has no work.
    pass.reset = [] {};
    // Interleaved two-channel frames: 2 * frames doubles copied unchanged, so 512 frames copy 1024
    // values.
    pass.process = [](const double* in, double* out, uint64_t frames) { std::copy(in, in + 2 * frames, out); };
    return pass;
}

void AudioFile::StereoCorrectionNone(int slot) {
    static const char* kSignature = "-[AudioFile StereoCorrectionNone:]";
    // Its log line and state text; any other row is refused.
    if (!StereoCorrectionNonePass(slot)) return;
    SampleBuffer& in = SlotInput(slot);
    SampleBuffer& out = SlotOutput(slot);
    // Counts samples, not frames: 1000 destination frames over 2 output channels give n = 2000.
    const uint64_t n = uint64_t{dstFrames} * SlotOutputChannels(slot);
    // The swap shortcut needs an empty output, an input of exactly n samples and equal channel
    // counts, so the buffer needs no resizing or reordering.
    if (out.empty() && in.size() == n && SlotInputChannels(slot) == SlotOutputChannels(slot)) {
        // The output was left unallocated: the input, consumed by this copy anyway, becomes
        // the output as it stands.
        updateProgressTableText(0);
        // After the swap the input holds the empty buffer, so the slot's input samples are no
        // longer there.
        out.swap(in);
        updateProgressTableText(100);
        return;
    }
    // On the copy path both buffers must hold at least n samples; anything past n is left
    // untouched.
    if (in.size() < n || out.size() < n) {
        InternalError("Unexpected buffer size in %s", kSignature);
        return;
    }
    updateProgressTableText(0);
    // Copies the sample index range [begin, end) block by block through RunInBlocks, each block
    // written to the same indices of the output.
    RunInBlocks(*this, n, 0, [&](uint64_t begin, uint64_t end) {
        std::copy(in.begin() + static_cast<ptrdiff_t>(begin), in.begin() + static_cast<ptrdiff_t>(end),
                  out.begin() + static_cast<ptrdiff_t>(begin));
    });
}

}  // namespace phonarium
