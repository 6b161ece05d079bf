// Wow correction: the track is cut into 10 ms chunks and in each chunk frames are duplicated
// (control wave above 0) or dropped (below 0) in proportion to the control wave at the chunk's
// first frame, the tonearm sway and the groove diameter at that point of the side (interpolated
// linearly from the start diameter to the stop diameter over the chunks). The frame count does
// not change: added frames push the end of the track out, dropped ones leave silence at the end.
#pragma once

#include <cstdint>

namespace phonarium::dsp {

struct WowCorrectionSettings {
    double tonearmSway;
    double startDiameter;
    double stopDiameter;
};

class WowCorrection {
public:
    // Chunk length ⌊rate × 0.01⌋ and gain k (5 at 44.1 and 48 kHz, 10 at 88.2 and 96 kHz);
    // refuses a rate outside the processing rates.
    bool prepare(double rate);
    uint64_t chunkFrames() const { return chunk_; }
    uint64_t Chunks(uint64_t frames) const { return (frames + chunk_ - 1) / chunk_; }

    // Frame change of every chunk (`change`, Chunks(frames) values) from the control wave at the
    // chunks' first frames (`control`, as many): n_j = round(k · (C / k) · sway / d_j · w_j),
    // halves away from zero, 0 for a short last chunk. A chunk cannot lose or double more
    // frames than it holds, so |n_j| is limited to C; a diameter that is not above 0 gives no
    // change. Returns the total.
    int64_t plan(const double* control, uint64_t frames, const WowCorrectionSettings& settings, int64_t* change) const;

    // Writes chunks [begin, end) of `source` (frames × 2) into `out` (frames × 2, another
    // buffer): a chunk without change is copied; otherwise its |n| frames at start + ⌊i·C/|n|⌋
    // are written twice (n > 0) or left out (n < 0). Chunks follow each other from 0 up; output
    // beyond the track's length is dropped.
    void reset() { offset_ = 0; }
    void process(const double* source, uint64_t frames, const int64_t* change, double* out, uint64_t begin,
                 uint64_t end);
    // Output frames written so far end at frame (frames of the chunks done) + offset().
    int64_t offset() const { return offset_; }

private:
    uint64_t chunk_ = 0;
    double gain_ = 0;
    int64_t offset_ = 0;
};

}  // namespace phonarium::dsp
