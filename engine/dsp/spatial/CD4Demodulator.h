// CD-4 discrete quadraphonic demodulation.
//
// Each groove wall of a CD-4 record carries a baseband front+back signal and a 30 kHz carrier
// frequency-modulated by the front−back difference. A 96 kHz needle drop is decoded in passes
// over plain buffers (values at integer full scale):
//
//   CD4BasebandSplitter   cartridge balance, a zero-phase 15 kHz low-pass, the subcarrier band
//                         (input minus low-pass, two channels interleaved) and the baseband sum
//                         and difference
//   CD4GainControl        the automatic gain control of the subcarrier, in chunks of 100 frames
//   CD4Discriminator      chunk gains, +17 dB, the delay-line FM discriminator and the row's
//                         de-emphasis: one difference signal D, one value a frame
//   CD4BandLimit          the 1 kHz band-pass over D, forwards and backwards, twice
//   CD4OutputMatrix       the level matcher and the row's four-channel output matrix
//
// Every filter starts from zero history; the kernels keep their state from call to call, so a
// pass may run over the file in blocks of any size. None of them allocates. The passes may
// share one buffer: the discriminator packs D into the first half of the subcarrier band's
// storage, and the last band-limiting pass may write D at any stride into the same storage
// (each frame's value lands at or beyond everything still to be read).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "engine/dsp/primitives/Biquad.h"
#include "engine/dsp/primitives/FirstOrderSection.h"

namespace phonarium::dsp {

enum class CD4Row { JVC, HighQuality };

// The filters of the decode at one processing rate.
struct CD4Coefficients {
    double rate;
    // Second-order Butterworth low-pass, −3 dB at 15 kHz (−6 dB run forwards and backwards).
    BiquadCoefficients baseband;
    // JVC de-emphasis: a peaking cut of −12 dB at 700 Hz, unity far from it.
    BiquadCoefficients jvcDeemphasis;
    // High-Quality de-emphasis: y = shelfDirect·x + shelfLowPassed·l with l = LP(d, p) of x,
    // a first-order shelf −3 dB at 800 Hz tending to −20 dB.
    FirstOrderCoefficients hqShelf;
    double shelfLowPassed, shelfDirect;
    // Band-pass with a 0 dB peak at 1 kHz; one pass is −3 dB at 193 Hz and 5145 Hz.
    BiquadCoefficients differenceBandPass;
};

// The subcarrier and its upper sideband only fit below half a 96 kHz rate, so the decode has
// coefficients for 96000 Hz alone.
inline constexpr CD4Coefficients kCD4Coefficients[] = {
    {96000.0,
     {0.139931461790277, 0.279862923580554, 0.139931461790277, 0.699698900564656, -0.259424747725763},
     {0.988766595191601, -1.96792954862946, 0.981230107701185, 1.96792954862946, -0.969996702892786},
     FirstOrderCoefficients::LowPass(0.025517716643, 0.948964566715),
     0.9,
     0.1,
     {0.140530059044362, 0.0, -0.140530059044362, 1.71525949967588, -0.718939881911275}},
};

// The row of a rate, or nullptr when the decode has none.
const CD4Coefficients* CD4CoefficientsAt(double rate);

// Level constants of the decode.
inline constexpr double kCD4GainControlThreshold = 0.05011872336272722;  // −26 dBFS, times full scale
inline constexpr double kCD4GainRecovery = 1.011645;                     // about 0.1 dB per chunk
inline constexpr double kCD4SubcarrierGain = 7.079457843841379;           // +17 dB after the control
inline constexpr double kCD4BasebandGain = 1.5848931924611136;            // +4 dB before level matching
// The most the level matcher raises D: a record with almost no front/back difference would
// otherwise have its faint D (and its start-up transient) raised by 60 dB and more.
inline constexpr double kCD4MaxLevelMatchGain = 10.0;                       // +20 dB
inline constexpr double kCD4SubcarrierMinimumDbfs = -30.0;               // below it: no carrier
inline constexpr double kCD4CrosstalkFactor = 0.2;
// The channel of the six-channel output buffer that carries D into the output matrix.
inline constexpr int kCD4DifferenceChannel = 4;

// Band split of the two groove walls. The forward pass balances `audio` in place (left times
// `left`, right times `right`) and writes its low-pass into `sub`; the reverse pass runs the
// same low-pass backwards over `sub` (giving W, the zero-phase baseband) and leaves
// sub = audio − W (the subcarrier band) and audio = (0.5·(Wl + Wr), 0.5·(Wl − Wr)), the baseband
// sum and difference. All frames must pass forwards before any passes in reverse. The reverse
// pass visits its frames from the last to the first and sums the squares of the subcarrier band
// of each channel.
class CD4BasebandSplitter {
public:
    CD4BasebandSplitter() = default;
    explicit CD4BasebandSplitter(const CD4Coefficients& c);

    bool prepare(double rate);
    void reset();
    void setBalance(double left, double right) {
        balance_[0] = left;
        balance_[1] = right;
    }

    void process(double* audio, double* sub, uint64_t frames);
    void processReverse(double* audio, double* sub, uint64_t frames);

    // Σ x² of the subcarrier band of a channel (0 or 1) over the frames passed in reverse.
    double subcarrierEnergy(int channel) const { return energy_[channel]; }

private:
    BiquadPair forward_, backward_;
    double balance_[2] = {1.0, 1.0};
    double energy_[2] = {0.0, 0.0};
};

// RARED-EV crosstalk compensation of the subcarriers, frame by frame: left − 0.2·right and
// right − 0.2·left, both from the frame's old values.
void CD4CompensateCrosstalk(double* sub, uint64_t frames);

// Automatic gain control of the two subcarrier channels, each on its own. A channel is cut into
// chunks of 100 frames (the last holds what remains). The gain g starts at 1; per chunk the
// candidate is 1.011645·g while g < 1, else g; when more than half of the chunk's samples
// exceed the threshold T (−26 dBFS) the candidate is limited to T / (the chunk's peak) and the
// chunk counts as controlled. A candidate below 1 scales the chunk; g then becomes the
// candidate, at most 1.
//
// The decision needs the whole chunk, so the control runs in two steps: measure() walks the
// samples and writes each finished chunk's gain (1 for a chunk left alone) into `chunkGains`
// (two per chunk, at 2·chunk + channel, counted from the first frame measured since reset());
// finish() closes a last, shorter chunk. CD4Discriminator then applies the gains.
class CD4GainControl {
public:
    static constexpr uint32_t kChunkFrames = 100;
    static uint64_t ChunkCount(uint64_t frames) { return (frames + kChunkFrames - 1) / kChunkFrames; }

    CD4GainControl() = default;
    explicit CD4GainControl(double fullScale) : threshold_(kCD4GainControlThreshold * fullScale) {}

    void reset();
    void measure(const double* sub, uint64_t frames, double* chunkGains);
    void finish(double* chunkGains);

    uint64_t chunks() const { return chunk_; }
    uint64_t controlledChunks(int channel) const { return controlled_[channel]; }

private:
    void closeChunk(uint32_t length, double* chunkGains);

    double threshold_ = 0;
    double gain_[2] = {1.0, 1.0};
    double peak_[2] = {0.0, 0.0};
    uint32_t loud_[2] = {0, 0};
    uint32_t filled_ = 0;  // frames of the open chunk
    uint64_t chunk_ = 0;   // chunks closed
    uint64_t controlled_[2] = {0, 0};
};

// FM discriminator of the two gain-controlled subcarriers. Per frame each channel's sample is
// multiplied by its chunk's gain and by +17 dB and enters a history of ten; then
//   d = (L[n]·(L[n−9] − L[n−7]) + R[n]·(R[n−9] − R[n−7])) / full scale,
// zero on average at 30 kHz (eight frames span five half-periods of the carrier at 96 kHz) and
// rising with the carrier's frequency. d passes the row's de-emphasis and is written to
// difference[n]; from here on the difference signal is one signal. `difference` may be `sub`
// itself (frame n's value lands at index n, below the frames still to be read).
class CD4BandLimit;
class CD4Discriminator {
public:
    CD4Discriminator() = default;
    CD4Discriminator(const CD4Coefficients& c, CD4Row row, double fullScale);

    bool prepare(double rate, CD4Row row, double fullScale);
    void reset();
    // `chunkGains` as measured by CD4GainControl, indexed from the first frame since reset().
    // With a band limit, its first (forward) pass runs over each value as it is made: the
    // values of bandLimit->process(0, ...) afterwards, in one loop.
    void process(const double* sub, const double* chunkGains, double* difference, uint64_t frames,
                 CD4BandLimit* bandLimit = nullptr);

private:
    template <bool kJvc, bool kBandLimit>
    void run(const double* sub, const double* chunkGains, double* difference, uint64_t frames, Biquad& bandPass);

    static constexpr uint32_t kHistory = 16;  // a power of two above the ten frames needed

    CD4Row row_ = CD4Row::JVC;
    double inverseFullScale_ = 0;
    Biquad jvc_;
    FirstOrderSection shelf_;
    double shelfLowPassed_ = 0, shelfDirect_ = 0;
    double history_[2][kHistory] = {};
    uint64_t frame_ = 0;
};

// Band limiting of the difference signal D (one value a frame): the 1 kHz band-pass forwards,
// backwards, forwards and backwards again (four passes, each from zero history: −3 dB at about
// 390 Hz and 2560 Hz, 0 dB at 1 kHz, no phase shift). Pass k (0 to 3) runs forwards for even k
// and backwards from the last frame for odd k, in place, except the last, which writes its
// result to out[k·outStride] (`out` may share D's storage at or beyond D itself).
class CD4BandLimit {
public:
    static constexpr int kPasses = 4;

    CD4BandLimit() = default;
    explicit CD4BandLimit(const CD4Coefficients& c);

    bool prepare(double rate);
    void reset();
    // Passes 0 to kPasses − 2, in place.
    void process(int pass, double* difference, uint64_t frames);
    // The last pass, into `out`.
    void finish(const double* difference, double* out, std::size_t outStride, uint64_t frames);

private:
    friend class CD4Discriminator;
    Biquad passes_[kPasses];
};

// The four output channels of the six-channel buffer, from the baseband sum M and difference
// S in channels 0 and 1 and D in channel 4. With level matching (a subcarrier was found) M and
// S are raised by 4 dB and D is scaled by k = RMS(M) / RMS(D) (1 when D is silent). Per frame,
// channels 2 and 3 are 0 and
//
//   High-Quality   L = 0.8M + 0.6S + 0.6D   R = 0.8M − 0.6S + 0.6D
//                  sL = 0.8M + 0.6S − 0.6D  sR = 0.8M − 0.6S − 0.6D
//   JVC            L = M + 0.75S + 0.25D    R = M − 0.75S + 0.25D
//                  sL = 0.75M + S − 0.25D   sR = 0.75M − S − 0.25D
//
// or, with the difference output, sL = sR = D.
class CD4OutputMatrix {
public:
    CD4OutputMatrix() = default;
    CD4OutputMatrix(CD4Row row, bool differenceOutput) : row_(row), differenceOutput_(differenceOutput) {}

    void reset();
    // Level matching, first step: sums the squares of M raised by 4 dB and of D. From then on
    // the matrix raises M and S by 4 dB.
    void measure(const double* six, uint64_t frames);
    // The scale of D from the sums measured so far, unbounded.
    double levelMatchGain() const;
    // The same, at most kCD4MaxLevelMatchGain.
    double limitedLevelMatchGain() const { return std::min(levelMatchGain(), kCD4MaxLevelMatchGain); }
    void setDifferenceGain(double k) { differenceGain_ = k; }
    // The matrix over the frames; D is multiplied by the difference gain.
    void process(double* six, uint64_t frames) const;

private:
    CD4Row row_ = CD4Row::JVC;
    bool differenceOutput_ = false;
    double basebandGain_ = 1.0;  // kCD4BasebandGain once levels are matched
    double differenceGain_ = 1.0;
    double sumEnergy_ = 0, differenceEnergy_ = 0;
    uint64_t measured_ = 0;
};

}  // namespace phonarium::dsp
