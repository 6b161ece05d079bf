// Single-ended noise reducers for tape: a high-frequency band is split off each channel, its
// loud peaks are held down by a release limiter, and a fixed share of the limited band is
// subtracted from the signal. Quiet high-frequency content (hiss) loses that share of its
// level; loud high-frequency content, whose band copy the limiter holds down, passes almost
// unchanged.
//
// Both reducers work on a pair of channels that lie next to each other in a frame
// (in[f·inStride], in[f·inStride + 1]), so they serve a stereo buffer (stride 2) and the
// surround pair of a six-channel buffer (stride 6, offset 4) alike, in place or not.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/dsp/dynamics/ReleaseLimiter.h"
#include "engine/dsp/primitives/Biquad.h"
#include "engine/dsp/primitives/FirstOrderSection.h"

namespace phonarium::dsp {

// Cassette band: first-order high-pass HP(a, c) with its corner at 1500 Hz, per processing rate
// (44100, 48000, 88200, 96000 Hz).
struct CassetteBandCoefficients {
    double a, c;
};
inline constexpr CassetteBandCoefficients kCassetteBand[4] = {
    {0.903125787382, 0.806251574764},
    {0.910339395414, 0.820678790829},
    {0.949235508164, 0.898471016327},
    {0.95317358451, 0.906347169019},
};

// The cassette limiter's threshold as a share of the input's peak, and the share of the
// limited band that is subtracted.
inline constexpr double kCassetteThresholdShare = 0.1;
inline constexpr double kCassetteBandShare = 0.5;

// Zoz 22 bands, per processing rate: band 1 is a high-pass (−3 dB at 80.8 Hz) followed by a
// low-pass (−3 dB at 3000 Hz), band 2 a high-pass (−3 dB at 3030 Hz). Numerators are
// symmetric (b2 = b0); feedback enters with a plus sign.
struct Zoz22Coefficients {
    BiquadCoefficients band1HighPass, band1LowPass, band2HighPass;
};
namespace detail {
constexpr BiquadCoefficients Symmetric(double b0, double b1, double a1, double a2) { return {b0, b1, b0, a1, a2}; }
}  // namespace detail
inline constexpr Zoz22Coefficients kZoz22Bands[4] = {
    {detail::Symmetric(0.991892227898314, -1.98378445579663, 1.98372002308229, -0.983848888510962),
     detail::Symmetric(0.034784846557547, 0.069569693115095, 1.40745715860903, -0.546596544839218),
     detail::Symmetric(0.736842990074009, -1.47368598014802, 1.4042736459936, -0.54309831430243)},
    {detail::Symmetric(0.992548475142328, -1.98509695028466, 1.98504252672996, -0.985151373839347),
     detail::Symmetric(0.029953618731641, 0.059907237463282, 1.45419681112249, -0.574011286049052),
     detail::Symmetric(0.755442973389398, -1.5108859467788, 1.45110603714963, -0.570665856407963)},
    {detail::Symmetric(0.995937700002019, -1.99187540000404, 1.99185922639026, -0.991891573617815),
     detail::Symmetric(0.009891362752989, 0.019782725505978, 1.69957498223399, -0.739140433245947),
     detail::Symmetric(0.858559037177629, -1.71711807435526, 1.69736111780491, -0.736875030905607)},
    {detail::Symmetric(0.996267132785359, -1.99253426557072, 1.99252060889376, -0.992547922247672),
     detail::Symmetric(0.008442538351666, 0.016885076703332, 1.72374461211416, -0.757514765520822),
     detail::Symmetric(0.869260929706927, -1.73852185941385, 1.72165722982882, -0.75538648899889)},
};

// The share of the two limited Zoz 22 bands that is subtracted, and the distance in dB of the
// limiting threshold below the tape's Dolby reference tone.
inline constexpr double kZoz22BandShare = 0.7;
inline constexpr double kZoz22ToneToThresholdDb = 22.0;

// Largest |x| over channels [0, channels) of `frames` frames spaced `stride` apart; 0 for none.
double PeakMagnitude(const double* in, std::size_t stride, uint32_t channels, uint64_t frames);

// The Zoz 22 limiting threshold in sample units: 10^((tone − 22)/20)·fullScale.
double Zoz22Threshold(double dolbyToneDb, double fullScale);

// out = x − 0.5·limit(HP1500(x)) per channel, the limiter's threshold set by the caller (a tenth
// of the peak of the whole input).
class CassetteNoiseReducer {
public:
    // The band row of the rate; false for a rate outside the tables or a threshold below 0.
    bool prepare(double rate, double threshold);
    void reset();
    void process(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames);

private:
    FirstOrderSection band_[2];
    ReleaseLimiter limiter_[2];
};

// out = x − 0.7·(limit₁(LP3000(HP80.8(x))) + limit₂(HP3030(x))) per channel, both limiters at
// the threshold given (see Zoz22Threshold), each with its own gain.
class Zoz22Decoder {
public:
    // The band rows of the rate; false for a rate outside the tables or a threshold below 0.
    bool prepare(double rate, double threshold);
    void reset();
    void process(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames);

private:
    BiquadCascade<2> band1_[2];
    Biquad band2_[2];
    ReleaseLimiter limiter1_[2], limiter2_[2];
};

}  // namespace phonarium::dsp
