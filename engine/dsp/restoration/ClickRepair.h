// Interpolating click and crackle repair on a two-channel interleaved stream.
//
// The music is modelled block by block as an autoregressive (linear-prediction) process, fitted
// by the autocorrelation method with its loudest outliers held down so that a click does not
// rule the fit. A click from u0 to u1 breaks the forward prediction at u0 and the backward
// prediction at u1 − 1, at or after u0; a note's onset or end breaks the backward prediction one
// frame before the forward one. So a frame scores as a click's start by the smaller of its
// forward break and the largest backward break up to 1 ms after it (and as a click's end the
// other way round), each break measured against a robust level of the residual in the block
// (the median absolute residual, never below −90 dBFS).
//
// A frame is a click seed when its own channel's score is high, or when a lower own score is
// backed by the difference signal L − R: a record click is often in one groove wall or in
// antiphase, where the difference shows it plainly. The other channel also tells a click from
// a note: music reaches both microphones, one a little after the other, while a click is in the
// groove once; a seed whose break the other channel repeats up to 1 ms away, but not at the
// same frame, needs a far higher score. A seed grows over its neighbours above a lower
// threshold (runs a few samples apart become one); then its extent is found by rebuilding
// longer and longer runs and keeping the one whose repair lowers the prediction error most
// for its length (each rebuilt sample has a price of a few times the error of one sample of
// clean music), which takes in a ringing tail that the first search does not see.
//
// The damaged samples are rebuilt by least-squares autoregressive interpolation: the values
// that minimise the prediction error over the gap and the model order after it, given the good
// samples on both sides (a banded Toeplitz system, solved by Cholesky). The extent search and
// short gaps use a model of about 2 ms; a gap longer than 1 ms is rebuilt again with a model of
// about 4 ms, which carries tonal music across long clicks and scratches of up to 5 ms (longer
// runs are left alone). After a repair the models are fitted again on the repaired block and
// the search runs once more, so clicks that bent the first model are found and rebuilt with a
// clean one.
//
// Work goes in internal blocks of about 23 ms with a block of past (already repaired) and a
// block of future context, so the output is delayed by latency() frames and the same however
// the caller cuts the stream. process() allocates nothing; prepare() sizes everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace phonarium::dsp {

enum class ClickRepairKind {
    kClicks,   // clicks and pops; music without clicks is left alone
    kCrackle,  // also dense small clicks, with a lower threshold
};

// Lengths per processing rate, in frames: the block, the detection model order (1 ms), the
// repair model orders (2 and 4 ms), the longest gap rebuilt (5 ms), the margin added to each
// side of a click and the largest distance at which two runs become one.
struct ClickRepairLengths {
    uint32_t block, detectOrder, repairOrder, longOrder, maxGap, margin, mergeGap;
};
inline constexpr ClickRepairLengths kClickRepairLengths[4] = {
    {1024, 44, 88, 176, 220, 1, 22},   // 44100 Hz
    {1024, 48, 96, 192, 240, 1, 24},   // 48000 Hz
    {2048, 88, 176, 352, 441, 2, 44},  // 88200 Hz
    {2048, 96, 192, 384, 480, 2, 48},  // 96000 Hz
};

// Score thresholds (residual over its robust level): a seed on its own channel's evidence, a
// seed backed by the difference signal (own score and difference score), and the growth of a
// seed to the click's extent.
struct ClickRepairThresholds {
    double own, backedOwn, backedDifference, grow;
    int searches;
};
inline constexpr ClickRepairThresholds kClickThresholds = {10.0, 5.0, 8.0, 3.0, 2};
inline constexpr ClickRepairThresholds kCrackleThresholds = {9.0, 5.0, 8.0, 3.0, 2};

class ClickRepair {
public:
    // Chooses the lengths for the rate and sizes the working memory; false for a rate the
    // table lacks. `fullScale` is the magnitude of full scale in the samples' units.
    bool prepare(double rate, ClickRepairKind kind, double fullScale);
    void reset();
    const ClickRepairLengths& lengths() const { return lengths_; }

    // Output frame i of the stream is input frame i − latency() repaired; the first latency()
    // output frames are zero.
    uint32_t latency() const { return 2 * lengths_.block; }

    // Takes `frames` input frames (two channels interleaved) and writes as many output frames.
    // `in` and `out` may be the same memory.
    void process(const double* in, double* out, uint64_t frames);

    // Ends the stream: writes the frames still held (min(latency(), frames taken)), repaired
    // with only the past after the last frame, and returns their count. reset() starts again.
    uint64_t finish(double* out);

    // Clicks rebuilt and samples replaced so far, per channel.
    uint64_t clicks(int c) const { return clicks_[c]; }
    uint64_t samples(int c) const { return samples_[c]; }

private:
    struct Model {
        std::vector<double> a;  // a[1..order]: prediction x̂[n] = Σ a[k]·x[n − k]
        uint32_t order = 0;
        double level = 0;        // robust level of its forward residual in the block
        std::vector<double> rA;  // autocorrelation of the filter 1, −a1, …, −ap (when rAReady)
        bool valid = false, rAReady = false;
    };

    void take(const double* in, uint64_t frames);
    void runBlock(uint32_t blockFrames);
    void shift(uint32_t blockFrames);
    bool fit(int s, uint32_t order, Model& model);
    void score(int s, const Model& model, uint32_t from, uint32_t to);
    bool search(uint32_t blockFrames);
    void rebuild(uint32_t blockFrames);
    void measureLevel(int s, Model& model);
    uint32_t repairClick(int c, uint32_t u0, uint32_t u1, Model& model);
    bool interpolate(int c, uint32_t u0, uint32_t u1, Model& model);
    bool interpolateForward(int c, uint32_t u0, uint32_t u1, Model& model);

    ClickRepairLengths lengths_{};
    ClickRepairThresholds thresholds_{};
    double floor_ = 0;  // the lowest residual level (in sample units)
    uint32_t past_ = 0, size_ = 0;  // window: past_ frames of history, block, block of future
    uint32_t filled_ = 0;           // window positions holding frames
    uint32_t first_ = 0;            // window position of the stream's first frame (if still held)
    uint64_t taken_ = 0;            // frames taken so far

    // Window signals: L, R and the difference L − R, one array each.
    std::vector<double> x_[3];
    std::vector<double> score_[3];
    std::vector<uint8_t> flag_[2];
    bool scored_[3] = {false, false, false};
    Model detect_[3], repair_[2], long_[2];

    // Block output waiting to leave, and its read position.
    std::vector<double> ready_;
    uint32_t readyFrames_ = 0, readyAt_ = 0;

    // Per signal: the weighted window of the last fit and its autocorrelation up to `lags`,
    // while `current` (until the signal changes).
    struct Fitted {
        std::vector<double> weighted, r;
        uint32_t lags = 0;
        bool current = false;
    } fitted_[3];

    // Scratch.
    std::vector<double> hann_, r_, levinson_, forward_, backward_, sorted_;
    std::vector<double> matrix_, rhs_, saved_, original_, error_, prefix_;

    uint64_t clicks_[2] = {0, 0}, samples_[2] = {0, 0};
};

}  // namespace phonarium::dsp
