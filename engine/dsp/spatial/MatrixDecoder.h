// Matrix quadraphonic and UHJ decoding through a 90-degree phase-difference network.
//
// Each of two inputs A and B is split by a pair of all-pass sections into a reference output
// (A0, B0) and an output leading it by 90 degrees (A90, B90) across the audio band; a fixed
// matrix per row then forms the destination channels. The same network turns a mono sum into
// a quadrature pair for the two Brevikant rows.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/dsp/primitives/AllPassSection.h"

namespace phonarium::dsp {

struct PhaseSplitterCoefficients {
    AllPassCoefficients reference, leading;
};

// Per processing rate (44100, 48000, 88200, 96000 Hz). The reference section's poles break at
// 104.4 Hz and about 2380 Hz; the leading section's at about 630 Hz and 11.3 to 13.5 kHz, so
// that the leading phase exceeds the reference phase by about 90 ± 10 degrees from 150 Hz to
// 10 kHz (the rows for 44100, 48000 and 96000 Hz peak at 102.6 to 103.1 degrees near 320 Hz and
// dip to 83.2 .. 88.3 degrees at 10 kHz); below 150 Hz and towards Nyquist the difference falls.
//
// The 88200 Hz leading section is our own design: its two real poles were chosen to minimise
// the largest deviation from 90 degrees of the difference to the tabulated 88200 Hz reference
// section over 150 Hz .. 10 kHz (equiripple on a logarithmic grid of 2000 points), which puts
// them at break frequencies 554.24 Hz and 12330 Hz (r1 = 0.9612765016026152,
// r2 = 0.36074656391173154) and keeps the difference within 82.34 .. 97.66 degrees. Poles at
// 630 Hz like the other rows cannot stay within ±10 degrees against this reference section
// (the difference peaks above 102 degrees near 320 Hz).
inline constexpr PhaseSplitterCoefficients kPhaseSplitter[4] = {
    {{-1.69356685937556, 0.697873257387445, 1.0}, {-0.89380015125956, -0.017839926949562, 1.0}},
    {{-1.71525949967588, 0.718939881911275, 1.0}, {-0.944320009145496, 0.022124612479127, 1.0}},
    {{-1.83533421906335, 0.836499088847183, 1.0}, {-1.3220230655143468, 0.3467771949222335, 1.0}},
    {{-1.84778462915723, 0.848774486170502, 1.0}, {-1.31850274705244, 0.344333742968044, 1.0}},
};

// A reference and a leading all-pass section run side by side on one signal.
class PhaseSplitter {
public:
    PhaseSplitter() = default;
    explicit PhaseSplitter(const PhaseSplitterCoefficients& c) : reference_(c.reference), leading_(c.leading) {}
    void processSample(double x, double& out0, double& out90) {
        out0 = reference_.processSample(x);
        out90 = leading_.processSample(x);
    }
    void reset() {
        reference_.reset();
        leading_.reset();
    }

private:
    AllPassSection reference_, leading_;
};

enum class MatrixRow { BrevikantLoudspeakers, BrevikantHeadphones, QS, SQ, MatrixH, UHJ };

// Speaker gains and rear delay of an Ambisonic UHJ regime (1 to 5).
struct UhjRegime {
    uint32_t rearDelay = 0;  // frames
    double frontW = 0, frontXY = 0, rearW = 0, rearXY = 0;
};

// The regime's gains and delay at a rate; outside 1 .. 5 all are 0 and `known` is false.
UhjRegime UhjRegimeAt(int32_t regime, double rate, bool& known);

// The decoder of one row. The input has two channels; the output has 2 channels for the
// Brevikant rows and 6 (L, R, C, LFE, back L, back R; C and LFE written 0) for the others.
// UHJ gives each frame's back channels `rearDelay` frames later: the back channels of the first
// rearDelay frames are 0, and those of the last rearDelay frames never come out. The pending
// back channels are kept in a ring, so the signal may come in blocks.
class MatrixDecoder {
public:
    MatrixDecoder() = default;
    MatrixDecoder(MatrixRow row, const PhaseSplitterCoefficients& coefficients, const UhjRegime& uhj);

    // The splitter row of the rate and the UHJ regime's gains and delay; false for a rate or
    // regime outside the tables.
    bool prepare(double rate, MatrixRow row, int32_t uhjRegime);
    void reset();
    uint32_t outputChannels() const { return TwoChannelOutput(row_) ? 2 : 6; }
    void process(const double* in, double* out, uint64_t frames);

    static constexpr bool TwoChannelOutput(MatrixRow row) {
        return row == MatrixRow::BrevikantLoudspeakers || row == MatrixRow::BrevikantHeadphones;
    }

private:
    template <MatrixRow kRow>
    void run(const double* in, double* out, uint64_t frames);

    MatrixRow row_ = MatrixRow::BrevikantLoudspeakers;
    PhaseSplitter splitA_, splitB_;
    UhjRegime uhj_;
    std::vector<double> backRing_;  // 2·rearDelay samples: back channels still to come out
    uint64_t frame_ = 0, slot_ = 0;
};

}  // namespace phonarium::dsp
