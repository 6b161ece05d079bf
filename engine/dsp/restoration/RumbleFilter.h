// The Orvalis rumble filter: a second-order high-pass with its −3 dB point at 17.05 Hz per pass,
//
//   y = b0·x + b1·x[n−1] + b0·x[n−2] + a1·y[n−1] + a2·y[n−2]
//
// run once forwards and once backwards in time (zero phase, fourth order overall, the state
// cleared between the two passes). Two channels: channels 0 and 1 of interleaved frames, read
// at inStride and written at outStride samples per frame (other channels are left as they are).
//
// The steep choice is an eighth-order Butterworth high-pass with its −3 dB point at 21 Hz per
// pass (four sections from the bilinear transform, Q = 0.510, 0.601, 0.900 and 2.563), run the
// same way: zero phase, about 47 dB down at 15 Hz and less than 0.03 dB down at 30 Hz.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/dsp/primitives/Biquad.h"

namespace phonarium::dsp {

// b0 (= b2), b1, a1, a2 per processing rate (44100, 48000, 88200, 96000 Hz).
inline constexpr BiquadCoefficients kRumbleHighPass[4] = {
    {0.998309130024653, -1.99661826004931, 0.998309130024653, 1.99661460220398, -0.996621917894634},
    {0.998446436238529, -1.99689287247706, 0.998446436238529, 1.99688978446003, -0.996895960494091},
    {0.999154307264975, -1.99830861452995, 0.999154307264975, 1.99830769929526, -0.998309529764634},
    {0.999223000562458, -1.99844600112492, 0.999223000562458, 1.99844522852081, -0.998446773729021},
};

// The steep filter's four sections per processing rate.
inline constexpr BiquadCoefficients kSteepRumbleHighPass[4][4] = {
    {  // 44100 Hz
        {0.9994143958103796, -1.9988287916207592, 0.9994143958103796, 1.9988243182241894, -0.9988332650173289},
        {0.9983382644622669, -1.9966765289245338, 0.9983382644622669, 1.9966720603447472, -0.9966809975043207},
        {0.9975161935287697, -1.9950323870575395, 0.9975161935287697, 1.9950279221573568, -0.9950368519577221},
        {0.9970718563103345, -1.994143712620669, 0.9970718563103345, 1.9941392497093475, -0.9941481755319902},
    },
    {  // 48000 Hz
        {0.9994621174971167, -1.9989242349942333, 0.9994621174971167, 1.9989204588137746, -0.9989280111746918},
        {0.9984732410468962, -1.9969464820937923, 0.9984732410468962, 1.9969427096495191, -0.9969502545380652},
        {0.9977177087505742, -1.9954354175011484, 0.9977177087505742, 1.995431647911437, -0.9954391870908595},
        {0.9973092942735221, -1.9946185885470442, 0.9973092942735221, 1.9946148205004095, -0.9946223565936785},
    },
    {  // 88200 Hz
        {0.9997076714856724, -1.9994153429713448, 0.9997076714856724, 1.9994142242952773, -0.9994164616474119},
        {0.9991690003530964, -1.9983380007061928, 0.9991690003530964, 1.9983368826329, -0.9983391187794852},
        {0.9987571113297582, -1.9975142226595164, 0.9987571113297582, 1.9975131050471286, -0.9975153402719038},
        {0.9985343401881289, -1.9970686803762578, 0.9985343401881289, 1.9970675630131518, -0.9970697977393638},
    },
    {  // 96000 Hz
        {0.9997314585494648, -1.9994629170989295, 0.9997314585494648, 1.9994619728002998, -0.999463861397559},
        {0.9992365092460324, -1.9984730184920647, 0.9992365092460324, 1.9984720746609406, -0.998473962323189},
        {0.9988580224114944, -1.9977160448229887, 0.9988580224114944, 1.9977151013493653, -0.9977169882966123},
        {0.998653306364674, -1.997306612729348, 0.998653306364674, 1.9973056694490894, -0.9973075560096065},
    },
};

// Which rumble filter: the gentle one of the table above (the default) or the steep one.
enum class RumbleFilterType { kGentle = 1, kSteep = 2 };

class RumbleFilter {
public:
    // Chooses the rate's coefficients and clears the state; false for a rate outside the table
    // or an unknown type.
    bool prepare(double rate, RumbleFilterType type = RumbleFilterType::kGentle);
    // Clears the state: call between the forward and the backward pass.
    void reset();
    // One pass forwards over `frames` frames. Input and output may be the same buffer when
    // the strides match.
    void process(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames);
    // One pass from the last frame to the first, the frame visited just before counting as the
    // previous one.
    void processReverse(const double* in, std::size_t inStride, double* out, std::size_t outStride,
                        uint64_t frames);

private:
    BiquadPair pair_;
    BiquadPairCascade<4> steep_;
    bool isSteep_ = false;
};

}  // namespace phonarium::dsp
