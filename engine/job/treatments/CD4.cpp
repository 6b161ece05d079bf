// CD-4 discrete quadraphonic decoding: the input stage demodulates the subcarrier into
// audioBuf_0_sub and leaves the baseband sum and difference in audioBuf_0 for the phonograph
// chain; the output stage matches the levels and forms the four channels in audioBuf_1.
#include <cmath>

#include "engine/dsp/spatial/CD4Demodulator.h"
#include "engine/job/AudioFile.h"
#include "engine/job/BlockLoop.h"
#include "engine/job/Text.h"
#include "engine/job/treatments/TreatmentSupport.h"

namespace phonarium {

namespace {

// The checks both stages make before touching a buffer: the row, the frame counts, the
// subcarrier buffer, the slot, the channels and the rate. Failures are internal errors (the
// catalogue and the processing stage guarantee all of them); gives the slot's buffers.
std::optional<treatments::SlotView> OpenCD4Slot(AudioFile& job, int slot, const char* signature) {
    if (!IsCD4(job.filterType_1)) {
        job.InternalError("Filter type is unknown in %s", signature);
        return std::nullopt;
    }
    if (job.srcFrames != job.dstFrames) {
        job.InternalError("_srcFrames does not equal _dstFrames in %s", signature);
        return std::nullopt;
    }
    if (job.audioBuf_0_sub.size() < 2 * uint64_t{job.dstFrames}) {
        job.InternalError("_audioBuf_0_sub is not allocated in %s", signature);
        return std::nullopt;
    }
    if (slot != 1) {
        job.InternalError("The enhancement number must be 1 in %s", signature);
        return std::nullopt;
    }
    if (job.dstChannels_1 != 6) {
        job.InternalError("The number of channels must be 6 in %s", signature);
        return std::nullopt;
    }
    if (job.srcFrameRate != 96000 || job.dstFrameRate != 96000) {
        job.InternalError("Source and destination frame rates must be 96kHz in %s", signature);
        return std::nullopt;
    }
    return treatments::OpenSlot(job, slot, 6, signature);
}

dsp::CD4Row RowOf(FilterType type) { return type == filter::kCD4HQ ? dsp::CD4Row::HighQuality : dsp::CD4Row::JVC; }

double FullScale(uint32_t bits) { return std::ldexp(1.0, static_cast<int>(bits) - 1); }

// The share [first, last) of the 0..100 progress of a step made of `passes` equal passes.
uint32_t Share(uint32_t pass, uint32_t passes) { return 100 * pass / passes; }

}  // namespace

void AudioFile::CD4_Quadraphonic_1_InputSubFM(int slot) {
    static const char* kSignature = "-[AudioFile CD4_Quadraphonic_1_InputSubFM:]";
    const auto view = OpenCD4Slot(*this, slot, kSignature);
    if (!view || error != 0) return;
    const uint64_t frames = view->frames;
    const dsp::CD4Row row = RowOf(filterType_1);
    // Samples are held at the destination precision (a 16-bit source raised to 24-bit units for a
    // 24-bit output), so that is the full scale the carrier levels and the discriminator refer to.
    const double fullScale = FullScale(dstSampleBits);
    double* audio = audioBuf_0.data();
    double* sub = audioBuf_0_sub.data();

    dsp::CD4BasebandSplitter splitter;
    dsp::CD4BandLimit bandLimit;
    dsp::CD4Discriminator discriminator;
    if (!treatments::Prepared(*this,
                              splitter.prepare(view->rate) && bandLimit.prepare(view->rate) &&
                                  discriminator.prepare(view->rate, row, fullScale),
                              kSignature))
        return;

    treatments::SetSurroundChannelsText(*this, "2 > 4.0");
    treatments::BeginTreatment(*this, "CD-4 Quadraphonic Input Matrix");

    // Input matrix: cartridge balance folded into the forward low-pass pass, then the reverse
    // pass that leaves the subcarrier band and the baseband sum and difference.
    if (useCartridgeBalanceCD4) {
        const double r = rmsRatio;
        Log(Format("<Info>  Cartridge Balance & Azimuth: L/R RMS Ratio = %.5f (%.3f dBFS)", r, 20 * std::log10(r)));
        // A silent channel gives a ratio of 0, infinity or NaN, which would wipe out one wall
        // or fill it with infinities: such a record is decoded unbalanced.
        if (std::isfinite(r) && r > 0) splitter.setBalance(1 / std::sqrt(r), std::sqrt(r));
        rmsRatio = 1.0;
    }
    RunInBlocks(*this, frames, 0, [&](uint64_t b, uint64_t e) { splitter.process(audio + 2 * b, sub + 2 * b, e - b); },
                0, 50);
    RunInBlocksReverse(
        *this, frames, 0, [&](uint64_t b, uint64_t e) { splitter.processReverse(audio + 2 * b, sub + 2 * b, e - b); },
        50, 100);

    // Subcarrier check: a carrier below -30 dBFS on either wall means there is nothing to
    // demodulate; the decode goes on with a silent difference signal.
    treatments::BeginTreatment(*this, "CD-4 Quadraphonic Subcarrier Processing");
    for (uint32_t c = 0; c < 2; ++c) {
        const double rms = frames > 0 ? std::sqrt(splitter.subcarrierEnergy(static_cast<int>(c)) / frames) : 0.0;
        const double level = 20 * std::log10(rms / fullScale);
        Log(Format("<Info>  Subcarrier Ch%u: RMS = %.1f (%.1f dBFS)", c, rms, level));
        if (!(level > dsp::kCD4SubcarrierMinimumDbfs)) {
            Log(Format("<WARNING> No RADAR. Subcarrier RMS for ch%u is %.1f (less than -30.0dBFS). Either the disc is "
                       "ruined, or the needle-drop set-up is inadequate, or the user is attempting to decode a "
                       "standard stereo disc",
                       c, level));
            warning |= warning_bit::kNoRadar;
        }
    }
    if (warning & warning_bit::kNoRadar) {
        std::fill(audioBuf_0_sub.begin(), audioBuf_0_sub.end(), 0.0);
        updateProgressTableText(100);
        return;
    }

    std::vector<double> chunkGains;
    if (!Allocate(chunkGains, 2 * dsp::CD4GainControl::ChunkCount(frames))) return;
    const uint32_t passes = usePhlux2CrosstalkCD4 ? 2 : 1;
    if (usePhlux2CrosstalkCD4) {
        RunInBlocks(*this, frames, 0, [&](uint64_t b, uint64_t e) { dsp::CD4CompensateCrosstalk(sub + 2 * b, e - b); },
                    0, Share(1, passes));
    }
    dsp::CD4GainControl gainControl(fullScale);
    RunInBlocks(
        *this, frames, 0, [&](uint64_t b, uint64_t e) { gainControl.measure(sub + 2 * b, e - b, chunkGains.data()); },
        Share(passes - 1, passes), 100);
    gainControl.finish(chunkGains.data());
    for (int c = 0; c < 2; ++c)
        Log(Format("<Info>  Ch%u: AGC applied to %lu of %lu chunks of 100 samples", static_cast<unsigned>(c),
                   static_cast<unsigned long>(gainControl.controlledChunks(c)),
                   static_cast<unsigned long>(gainControl.chunks())));

    // Discriminator and de-emphasis in one pass, then the four band-limiting passes.
    treatments::BeginTreatment(*this, "CD-4 Quadraphonic FM Discriminator");
    constexpr uint32_t kPasses = 1 + dsp::CD4BandLimit::kPasses;
    RunInBlocks(*this, frames, 0,
                [&](uint64_t b, uint64_t e) { discriminator.process(sub + 2 * b, chunkGains.data(), e - b); }, 0,
                Share(1, kPasses));
    Free(chunkGains);
    for (int pass = 0; pass < dsp::CD4BandLimit::kPasses; ++pass) {
        auto work = [&](uint64_t b, uint64_t e) { bandLimit.process(pass, sub + 2 * b, e - b); };
        const uint32_t first = Share(1 + pass, kPasses), last = Share(2 + pass, kPasses);
        if (pass % 2 == 0)
            RunInBlocks(*this, frames, 0, work, first, last);
        else
            RunInBlocksReverse(*this, frames, 0, work, first, last);
    }
}

void AudioFile::CD4_Quadraphonic_2_LevelCompOutput(int slot) {
    static const char* kSignature = "-[AudioFile CD4_Quadraphonic_2_LevelCompOutput:]";
    const auto view = OpenCD4Slot(*this, slot, kSignature);
    if (!view || error != 0) return;
    const uint64_t frames = view->frames;
    double* six = view->output;
    const double* sub = audioBuf_0_sub.data();

    dsp::CD4OutputMatrix matrix(RowOf(filterType_1), outputCD4 == 2);
    uint32_t first = 0;
    if (!(warning & warning_bit::kNoRadar)) {
        treatments::BeginTreatment(*this, "CD-4 Quadraphonic Level Matcher");
        RunInBlocks(*this, frames, 0, [&](uint64_t b, uint64_t e) { matrix.measure(six + 6 * b, sub + 2 * b, e - b); },
                    0, 50);
        matrix.setDifferenceGain(matrix.levelMatchGain());
        first = 50;
    }
    RunInBlocks(*this, frames, 0, [&](uint64_t b, uint64_t e) { matrix.process(six + 6 * b, sub + 2 * b, e - b); },
                first, 100);
}

}  // namespace phonarium
