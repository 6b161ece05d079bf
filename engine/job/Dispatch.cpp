// Runs the treatment of an enhancement slot, and the pass-through of None and Hi-Res.
#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium {

void AudioFile::StereoEnhancement(int slot) {
    static const char* kSignature = "-[AudioFile StereoEnhancement:]";
    if (slot != 1 && slot != 2) {
        InternalError("Unexpected enhancement number in %s", kSignature);
        return;
    }
    const FilterType type = SlotFilter(slot);
    const FilterInfo* info = FindFilter(type);
    if (!info) {
        UnknownEnhancementType(type, kSignature);
        return;
    }
    if (type == filter::kNone)
        Log("<Info> Apply no stereo enhancement");
    else
        Log(Format("<Info> Apply the %@ enhancement", std::string(info->name)));

    // Each member's methods, in order; a failing method ends the chain.
    auto run = [this, slot](auto... methods) {
        for (auto m : {methods...}) {
            if (error != 0) return;
            (this->*m)(slot);
        }
    };
    using M = void (AudioFile::*)(int);
    switch (info->bit) {
        case 0:
        case 37: run(M{&AudioFile::StereoCorrectionNone}); break;
        case 1:
        case 3: run(M{&AudioFile::Wexholden}); break;
        case 2:
        case 4:
        case 5: run(M{&AudioFile::BlumleinDelta}); break;
        case 6: run(M{&AudioFile::HeadSpace}, M{&AudioFile::HeadSpaceReverb}); break;
        case 7:
        case 8:
        case 9: run(M{&AudioFile::SolvaneSurround}); break;
        case 10: run(M{&AudioFile::Wexholden}, M{&AudioFile::SolvaneSurround}); break;
        case 20:
        case 21:
        case 22:
        case 23:
        case 24:
        case 46: run(M{&AudioFile::Hilbert}); break;
        case 25: run(M{&AudioFile::PhonographAntiEQ}); break;
        case 27: run(M{&AudioFile::CassetteNoiseReduction}); break;
        case 28: run(M{&AudioFile::Razezi24}); break;
        case 30: run(M{&AudioFile::SolvaneSurround}, M{&AudioFile::CassetteNoiseReduction}); break;
        case 31:
            run(M{&AudioFile::Wexholden}, M{&AudioFile::SolvaneSurround}, M{&AudioFile::CassetteNoiseReduction});
            break;
        case 32: run(M{&AudioFile::WexholdenTSym}); break;
        case 33: run(M{&AudioFile::Unlimiting}); break;
        case 34:
        case 35: run(M{&AudioFile::HumRemoval}); break;
        case 44:
        case 45:
            run(M{&AudioFile::CD4_Quadraphonic_1_InputSubFM}, M{&AudioFile::PhonographEQ},
                M{&AudioFile::CD4_Quadraphonic_2_LevelCompOutput});
            break;
        case 48: run(M{&AudioFile::Cat22NoiseReduction}); break;
        case 49:
        case 50:
        case 51:
        case 52: run(M{&AudioFile::TapeEQ}); break;
        case 53: run(M{&AudioFile::VorlanOneFilter}); break;
        default:
            // The phonograph EQ curves, CD de-emphasis and the rumble filter.
            run(M{&AudioFile::PhonographEQ});
            break;
    }
}

void AudioFile::StereoCorrectionNone(int slot) {
    static const char* kSignature = "-[AudioFile StereoCorrectionNone:]";
    const FilterType type = SlotFilter(slot);
    if (type == filter::kHiRes) {
        Log("<Info>  Hi-Res upconversion");
        setStateTableText("Hi-Res upconversion...");
    } else if (type == filter::kNone) {
        Log("<Info>  None");
        setStateTableText("None...");
    } else {
        UnknownEnhancementType(type, kSignature);
        return;
    }
    std::vector<double>& in = SlotInput(slot);
    std::vector<double>& out = SlotOutput(slot);
    const uint64_t n = uint64_t{dstFrames} * SlotOutputChannels(slot);
    if (out.empty() && in.size() == n && SlotInputChannels(slot) == SlotOutputChannels(slot)) {
        // The output was left unallocated: the input, consumed by this copy anyway, becomes
        // the output as it stands.
        updateProgressTableText(0);
        out.swap(in);
        updateProgressTableText(100);
        error = 0;
        return;
    }
    if (in.size() < n || out.size() < n) {
        InternalError("Unexpected buffer size in %s", kSignature);
        return;
    }
    const uint64_t step = ProgressStep(n);
    updateProgressTableText(0);
    uint32_t percent = 0;
    for (uint64_t i = 0; i < n;) {
        const uint64_t end = std::min(n, i + step);
        std::copy(in.begin() + static_cast<ptrdiff_t>(i), in.begin() + static_cast<ptrdiff_t>(end),
                  out.begin() + static_cast<ptrdiff_t>(i));
        i = end;
        updateProgressTableText(++percent);
    }
    error = 0;
}

}  // namespace phonarium
