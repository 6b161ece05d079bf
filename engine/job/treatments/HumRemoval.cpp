// Hum removal and Vorlan ONE: zero-phase filters usable as rows of their own (call code 1 or 2:
// the slot's source into its destination) and as steps of the restoration chain (code 101 or
// 102: in place, hum removal on the chain's output, Vorlan ONE on its input).
#include <vector>

#include "engine/dsp/restoration/HumFilters.h"
#include "engine/dsp/restoration/HumTracking.h"
#include "engine/dsp/restoration/VorlanOne.h"
#include "engine/job/AudioFile.h"
#include "engine/job/BlockLoop.h"
#include "engine/job/Catalogue.h"
#include "engine/job/Text.h"
#include "engine/job/treatments/TreatmentSupport.h"

namespace phonarium {

namespace {

using FilterCall = AudioFile::HumCall;

enum class InPlaceBuffer { kChainInput, kChainOutput };

// Codes 1 and 2 read the slot's source and write its destination; 101 and 102 work in place on
// the chain's input (Vorlan ONE) or output (hum removal) of slot 1 or 2.
std::optional<FilterCall> SelectCall(AudioFile& job, int code, InPlaceBuffer inPlace, const char* signature) {
    switch (code) {
        case 1: return FilterCall{&job.audioBuf_0, &job.audioBuf_1, job.srcChannels, job.dstChannels_1, job.filterType_1};
        case 2: return FilterCall{&job.audioBuf_1, &job.audioBuf_2, job.dstChannels_1, job.dstChannels_2, job.filterType_2};
        case 101:
        case 102: {
            const int slot = code - 100;
            const bool output = inPlace == InPlaceBuffer::kChainOutput;
            SampleBuffer* b = output ? &job.SlotOutput(slot) : &job.SlotInput(slot);
            const uint32_t ch = output ? job.SlotOutputChannels(slot) : job.SlotInputChannels(slot);
            return FilterCall{b, b, ch, ch, job.SlotFilter(slot)};
        }
        default: job.InternalError("Unexpected enhancement number in %s", signature); return std::nullopt;
    }
}

// Inside a chain, slot 1 may belong to a phonograph EQ row or a CD-4 row, slot 2 only to a
// phonograph EQ row.
bool ChainRowAllowed(int code, FilterType row) {
    const FilterType allowed = code == 101 ? (filter::kEqCurveMask | filter::kCD4Mask) : filter::kEqCurveMask;
    return (row & allowed) != 0;
}

bool ChannelsAre(AudioFile& job, const FilterCall& call, uint32_t channels, const char* signature) {
    if (call.inChannels != channels) {
        job.InternalError(Format("The number of channels_in must be %u in %@", channels, std::string(signature)));
        return false;
    }
    if (call.outChannels != channels) {
        job.InternalError(Format("The number of channels_out must be %u in %@", channels, std::string(signature)));
        return false;
    }
    const uint64_t frames = job.dstFrames;
    if (call.in->size() < frames * call.inChannels || call.out->size() < frames * call.outChannels) {
        job.InternalError("The sample buffers are shorter than the frame count in %s", signature);
        return false;
    }
    return true;
}

void VorlanOne(AudioFile& job, int code, std::span<double> givenWork);

}  // namespace

void AudioFile::HumRemoval(int code) {
    static const char* kSignature = "-[AudioFile HumRemoval:]";
    const auto call = SelectCall(*this, code, InPlaceBuffer::kChainOutput, kSignature);
    if (!call) return;
    FilterType type = call->rowType;
    if (code > 100) {
        if (!ChainRowAllowed(code, type)) {
            UnknownEnhancementType(type, kSignature);
            return;
        }
        const bool bass = IsCD4(type) ? useHumFilterBassCompensationCD4 : useHumFilterBassCompensation;
        type = bass ? filter::kHumRemovalBass : filter::kHumRemoval;
    }
    if (type != filter::kHumRemoval && type != filter::kHumRemovalBass) {
        UnknownEnhancementType(type, kSignature);
        return;
    }
    // The CD-4 chain's output has six channels, of which only the first two are filtered.
    if (!ChannelsAre(*this, *call, IsCD4(call->rowType) ? 6 : 2, kSignature)) return;

    const bool bass = type == filter::kHumRemovalBass;
    if (humFrequency != static_cast<int32_t>(dsp::HumFamily::kBoth)) {
        TrackedHumRemoval(*call, type, kSignature);
        return;
    }
    dsp::HumFilter hum;
    if (!treatments::Prepared(*this, hum.prepare(dstFrameRate, bass), kSignature)) return;
    treatments::BeginTreatment(*this, FilterName(type));

    // Forwards from the source into the destination, then backwards over the destination in
    // place: each frame is read before it is written, so no work buffer is needed.
    const uint64_t frames = dstFrames;
    const double* in = call->in->data();
    double* out = call->out->data();
    const uint32_t inStride = call->inChannels, outStride = call->outChannels;
    RunInBlocks(*this, frames, 0, [&](uint64_t b, uint64_t e) {
        hum.process(in + inStride * b, inStride, out + outStride * b, outStride, e - b);
    }, 0, 50);
    hum.reset();
    RunInBlocksReverse(*this, frames, 0, [&](uint64_t b, uint64_t e) {
        hum.processReverse(out + outStride * b, outStride, out + outStride * b, outStride, e - b);
    }, 50, 100);
}

// The measured hum: its family and exact frequency found first, then narrow notches on the
// harmonics that carry it, following the drift of the mains frequency.
void AudioFile::TrackedHumRemoval(const HumCall& call, FilterType type, const char* signature) {
    const uint64_t frames = dstFrames;
    const double* in = call.in->data();
    double* out = call.out->data();
    const uint32_t inStride = call.inChannels, outStride = call.outChannels;
    treatments::BeginTreatment(*this, FilterName(type));
    const dsp::HumProfile profile =
        dsp::AnalyseHum(in, inStride, frames, dstFrameRate, static_cast<dsp::HumFamily>(humFrequency));
    dsp::HumTracker hum;
    if (!treatments::Prepared(*this, hum.prepare(dstFrameRate, profile, type == filter::kHumRemovalBass), signature))
        return;
    if (profile.found) {
        std::string harmonics;
        for (size_t i = 0; i < profile.harmonics.size(); ++i)
            harmonics += Format(i == 0 ? "%u (%.1f dB)" : ", %u (%.1f dB)", static_cast<unsigned>(profile.harmonics[i]),
                                profile.prominenceDb[i]);
        Log(Format("<Info>  Hum found at %.3f Hz (%.0f Hz mains), harmonics %@", profile.fundamental, profile.nominal,
                   harmonics));
    } else {
        Log("<Info>  No hum found above the music's floor");
    }
    hum.prime(in, inStride, frames);
    RunInBlocks(*this, frames, 0, [&](uint64_t b, uint64_t e) {
        hum.process(in + inStride * b, inStride, out + outStride * b, outStride, b, e - b);
    }, 0, 50);
    hum.reset();
    RunInBlocksReverse(*this, frames, 0, [&](uint64_t b, uint64_t e) {
        hum.processReverse(out + outStride * b, outStride, out + outStride * b, outStride, b, e - b);
    }, 50, 100);
}

void AudioFile::VorlanOneFilter(int code) { VorlanOne(*this, code, {}); }

void AudioFile::VorlanOneFilter(int code, std::span<double> work) { VorlanOne(*this, code, work); }

namespace {

void VorlanOne(AudioFile& job, int code, std::span<double> givenWork) {
    static const char* kSignature = "-[AudioFile VorlanOneFilter:]";
    const auto call = SelectCall(job, code, InPlaceBuffer::kChainInput, kSignature);
    if (!call) return;
    FilterType type = call->rowType;
    if (code > 100) {
        if (!ChainRowAllowed(code, type)) {
            job.UnknownEnhancementType(type, kSignature);
            return;
        }
        type = filter::kVorlanOne;
    }
    if (type != filter::kVorlanOne) {
        job.UnknownEnhancementType(type, kSignature);
        return;
    }
    if (!ChannelsAre(job, *call, 2, kSignature)) return;

    dsp::VorlanOneKernel vorlan;
    if (!treatments::Prepared(job, vorlan.prepare(job.dstFrameRate), kSignature)) return;
    treatments::BeginTreatment(job, FilterName(type));

    // The backward pass needs the source and the forward low-pass of the same frame. A row of
    // its own keeps the low-pass in its destination until the backward pass overwrites each
    // frame; in place, the low-pass needs a buffer of its own: the storage the chain hands over
    // when it is large enough and apart from the buffer being filtered, else a fresh one.
    const uint64_t frames = job.dstFrames;
    const double* in = call->in->data();
    double* out = call->out->data();
    SampleBuffer work;
    double* w = out;
    if (call->in == call->out) {
        if (givenWork.size() >= frames * 2 && treatments::Apart(givenWork, *call->in)) {
            w = givenWork.data();
        } else {
            if (!job.Allocate(work, frames * 2)) return;
            w = work.data();
        }
    }
    RunInBlocks(job, frames, 0, [&](uint64_t b, uint64_t e) { vorlan.process(in + 2 * b, 2, w + 2 * b, 2, e - b); }, 0, 50);
    RunInBlocksReverse(job, frames, 0, [&](uint64_t b, uint64_t e) {
        vorlan.processReverse(in + 2 * b, 2, w + 2 * b, 2, out + 2 * b, 2, e - b);
    }, 50, 100);
}

}  // namespace

}  // namespace phonarium
