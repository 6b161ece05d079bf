// CD-4 discrete quadraphonic decoding: the input stage leaves the baseband sum and difference
// in the slot's input for the phonograph chain and demodulates the subcarrier into a difference
// signal D; the output stage matches the levels and forms the four channels.
//
// The subcarrier needs no buffer of its own: until the chain's equalisation stage writes
// channels 0 and 1 of the six-channel output, all of it is free. The subcarrier band is kept
// there as two packed channels (the output's first third), then D as one (its first sixth).
// The chain's steps use the rest as their work storage; before its equalisation stage, the
// last band-limiting pass moves D into channel 4, which the chain does not touch.
#include <cmath>

#include "engine/dsp/spatial/CD4Demodulator.h"
#include "engine/job/AudioFile.h"
#include "engine/job/BlockLoop.h"
#include "engine/job/Text.h"
#include "engine/job/treatments/TreatmentSupport.h"

namespace phonarium {

namespace {

// The checks every CD-4 step makes before touching a buffer: the row, the frame counts, the
// slot, the channels and the rate. Failures are internal errors (the catalogue and the
// processing stage guarantee all of them); gives the slot's buffers.
std::optional<treatments::SlotView> OpenCD4Slot(AudioFile& job, int slot, const char* signature) {
    if (!IsCD4(job.filterType_1)) {
        job.InternalError("Filter type is unknown in %s", signature);
        return std::nullopt;
    }
    if (job.srcFrames != job.dstFrames) {
        job.InternalError("_srcFrames does not equal _dstFrames in %s", signature);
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
    double* sub = view->output;         // the subcarrier band: two channels, packed
    double* difference = view->output;  // then D: one channel, packed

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
        // A silent D for the output stage, and the output as fresh as the chain expects it.
        std::fill(sub, sub + 2 * frames, 0.0);
        updateProgressTableText(100);
        return;
    }

    std::vector<double> chunkGains;
    if (!Allocate(chunkGains, 2 * dsp::CD4GainControl::ChunkCount(frames))) return;
    // Crosstalk compensation and the gain control's measurement, block by block.
    const bool crosstalk = usePhlux2CrosstalkCD4;
    dsp::CD4GainControl gainControl(fullScale);
    RunInBlocks(*this, frames, 0, [&](uint64_t b, uint64_t e) {
        if (crosstalk) dsp::CD4CompensateCrosstalk(sub + 2 * b, e - b);
        gainControl.measure(sub + 2 * b, e - b, chunkGains.data());
    });
    gainControl.finish(chunkGains.data());
    for (int c = 0; c < 2; ++c)
        Log(Format("<Info>  Ch%u: AGC applied to %lu of %lu chunks of 100 samples", static_cast<unsigned>(c),
                   static_cast<unsigned long>(gainControl.controlledChunks(c)),
                   static_cast<unsigned long>(gainControl.chunks())));

    // Discriminator and de-emphasis with the first band-limiting pass in one loop; then the
    // other passes but the last, which moves D into its channel inside the chain.
    treatments::BeginTreatment(*this, "CD-4 Quadraphonic FM Discriminator");
    constexpr uint32_t kLoops = dsp::CD4BandLimit::kPasses - 1;  // the discriminator's and passes 1, 2
    RunInBlocks(
        *this, frames, 0,
        [&](uint64_t b, uint64_t e) {
            discriminator.process(sub + 2 * b, chunkGains.data(), difference + b, e - b, &bandLimit);
        },
        0, Share(1, kLoops));
    Free(chunkGains);
    for (int pass = 1; pass < dsp::CD4BandLimit::kPasses - 1; ++pass) {
        auto work = [&](uint64_t b, uint64_t e) { bandLimit.process(pass, difference + b, e - b); };
        const uint32_t first = Share(pass, kLoops), last = Share(pass + 1, kLoops);
        if (pass % 2 == 0)
            RunInBlocks(*this, frames, 0, work, first, last);
        else
            RunInBlocksReverse(*this, frames, 0, work, first, last);
    }
}

std::span<double> AudioFile::CD4_Quadraphonic_ChainFreeSpace(int slot) {
    SampleBuffer& out = SlotOutput(slot);
    const uint64_t frames = dstFrames;
    if (out.size() < 6 * frames) return {};
    return {out.data() + frames, out.size() - frames};  // beyond D
}

void AudioFile::CD4_Quadraphonic_DifferenceChannel(int slot) {
    static const char* kSignature = "-[AudioFile CD4_Quadraphonic_DifferenceChannel:]";
    const auto view = OpenCD4Slot(*this, slot, kSignature);
    if (!view || error != 0) return;
    dsp::CD4BandLimit bandLimit;
    if (!treatments::Prepared(*this, bandLimit.prepare(view->rate), kSignature)) return;
    // Backwards from the last frame: D's frame n (at n) lands at 6n + 4, beyond every value of
    // D still to be read. A record without a carrier has a silent D, moved all the same over
    // whatever the chain left in its storage.
    BeginStep("CD-4 Quadraphonic FM Discriminator...");
    const double* difference = view->output;
    double* out = view->output + dsp::kCD4DifferenceChannel;
    RunInBlocksReverse(*this, view->frames, 0, [&](uint64_t b, uint64_t e) {
        bandLimit.finish(difference + b, out + 6 * b, 6, e - b);
    });
}

void AudioFile::CD4_Quadraphonic_2_LevelCompOutput(int slot) {
    static const char* kSignature = "-[AudioFile CD4_Quadraphonic_2_LevelCompOutput:]";
    const auto view = OpenCD4Slot(*this, slot, kSignature);
    if (!view || error != 0) return;
    const uint64_t frames = view->frames;
    double* six = view->output;

    dsp::CD4OutputMatrix matrix(RowOf(filterType_1), outputCD4 == 2);
    uint32_t first = 0;
    if (!(warning & warning_bit::kNoRadar)) {
        treatments::BeginTreatment(*this, "CD-4 Quadraphonic Level Matcher");
        RunInBlocks(*this, frames, 0, [&](uint64_t b, uint64_t e) { matrix.measure(six + 6 * b, e - b); },
                    0, 50);
        const double gain = matrix.levelMatchGain();
        if (gain > dsp::kCD4MaxLevelMatchGain)
            Log(Format("<WARNING>  CD-4 level matcher gain of %.1f dB limited to %.1f dB: the record has almost no "
                       "front/back difference",
                       20.0 * std::log10(gain), 20.0 * std::log10(dsp::kCD4MaxLevelMatchGain)));
        matrix.setDifferenceGain(matrix.limitedLevelMatchGain());
        first = 50;
    }
    RunInBlocks(*this, frames, 0, [&](uint64_t b, uint64_t e) { matrix.process(six + 6 * b, e - b); },
                first, 100);
}

}  // namespace phonarium
