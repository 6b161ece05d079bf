/*
 * Streams a short-time Fourier transform through FFTW plans and buffers kept in a Plans object.
 * write fills the newest hop of a frameSize-sample input history. analyse windows that history
 * into the time buffer and runs the forward plan into the frequency buffer. synthesise runs the
 * inverse plan back into the time buffer, windows and scales the result into the overlap-add sums,
 * and moves their first hop to the output. skip shifts the sums without adding a frame. Both then
 * call nextHop, which shifts the input history and reopens the write and read counters, so write
 * takes nothing until one of them runs.
 */
#include "engine/dsp/primitives/ShortTimeFourier.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <vector>

namespace phonarium::dsp {

namespace {

// FFTW's planner is not reentrant; executing a plan is.
std::mutex& PlannerLock() {
    // One mutex shared by every instance, so planning and plan destruction never run concurrently.
    static std::mutex lock;
    return lock;
}

// Lets unique_ptr release buffers that came from fftw_malloc with fftw_free.
struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
};

}  // namespace

struct ShortTimeFourier::Plans {
    std::unique_ptr<double[], FftwFree> time;
    // Shared by both plans: the forward plan writes it and the inverse plan reads it, so analyse
    // and synthesise exchange data only through these two buffers.
    std::unique_ptr<fftw_complex[], FftwFree> freq;
    fftw_plan forward = nullptr;
    fftw_plan inverse = nullptr;
    std::vector<double> window;     // analysis and synthesis window
    std::vector<double> input;      // the last frameSize input samples
    std::vector<double> overlap;    // overlap-add sums, the first hop complete after a frame
    std::vector<double> output;     // the hop of output being read
    double synthesisScale = 0;      // undoes the inverse transform's gain and the windows' overlap

    // The body runs before the members are destroyed, so the plans are gone before their buffers
    // are freed.
    ~Plans() {
        std::lock_guard lock(PlannerLock());
        if (forward) fftw_destroy_plan(forward);
        if (inverse) fftw_destroy_plan(inverse);
    }
};

ShortTimeFourier::ShortTimeFourier() = default;
ShortTimeFourier::~ShortTimeFourier() = default;
ShortTimeFourier::ShortTimeFourier(ShortTimeFourier&&) noexcept = default;
ShortTimeFourier& ShortTimeFourier::operator=(ShortTimeFourier&&) noexcept = default;

bool ShortTimeFourier::prepare(std::size_t frameSize, std::size_t hop) {
    // x & (x - 1) clears the lowest set bit, giving zero only for powers of two: 1024 & 1023 = 0,
    // but 1000 & 999 ≠ 0.
    const bool powerOfTwo = frameSize >= 16 && frameSize <= 65536 && (frameSize & (frameSize - 1)) == 0;
    if (!powerOfTwo || (hop != frameSize / 4 && hop != frameSize / 2)) return false;
    // Everything is built in a local first; on any failure plans_ and the sizes keep their earlier
    // values.
    auto plans = std::make_unique<Plans>();
    plans->time.reset(static_cast<double*>(fftw_malloc(sizeof(double) * frameSize)));
    plans->freq.reset(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (frameSize / 2 + 1))));
    if (!plans->time || !plans->freq) return false;
    {
        std::lock_guard lock(PlannerLock());
        const int n = static_cast<int>(frameSize);
        // FFTW_ESTIMATE plans without trial transforms, so planning does not overwrite the
        // buffers.
        plans->forward = fftw_plan_dft_r2c_1d(n, plans->time.get(), plans->freq.get(), FFTW_ESTIMATE);
        plans->inverse = fftw_plan_dft_c2r_1d(n, plans->freq.get(), plans->time.get(), FFTW_ESTIMATE);
    }
    if (!plans->forward || !plans->inverse) return false;
    plans->window.resize(frameSize);
    for (std::size_t i = 0; i < frameSize; ++i)
        plans->window[i] = std::sin(std::numbers::pi * static_cast<double>(i) / static_cast<double>(frameSize));
    // The squared windows (a periodic Hann window) of the frames over one sample add up to
    // frameSize / hop times their mean; the inverse transform multiplies by frameSize.
    double meanSquare = 0;
    for (double w : plans->window) meanSquare += w * w;
    meanSquare /= static_cast<double>(frameSize);
    // The mean of the squared window is 0.5, so for frameSize 1024 and hop 256 the scale is 256 /
    // (0.5 · 1024²) = 1/2048. That is the squared windows' overlap of 2 times the inverse
    // transform's gain of 1024.
    plans->synthesisScale =
        static_cast<double>(hop) / (meanSquare * static_cast<double>(frameSize) * static_cast<double>(frameSize));
    plans->input.assign(frameSize, 0.0);
    plans->overlap.assign(frameSize, 0.0);
    plans->output.assign(hop, 0.0);
    plans_ = std::move(plans);
    frameSize_ = frameSize;
    hop_ = hop;
    reset();
    return true;
}

void ShortTimeFourier::reset() {
    if (!plans_) return;
    std::fill(plans_->input.begin(), plans_->input.end(), 0.0);
    std::fill(plans_->overlap.begin(), plans_->overlap.end(), 0.0);
    // One hop of silence to read while the first hop is written.
    std::fill(plans_->output.begin(), plans_->output.end(), 0.0);
    filled_ = readAt_ = 0;
    // The silent hop counts as readable at once.
    readable_ = hop_;
}

std::size_t ShortTimeFourier::write(const double* in, std::size_t stride, std::size_t count) {
    if (!plans_) return 0;
    const std::size_t take = std::min(count, hop_ - filled_);
    // New samples go into the last hop slots; the slots before them hold the previous frameSize −
    // hop samples.
    double* to = plans_->input.data() + (frameSize_ - hop_) + filled_;
    for (std::size_t i = 0; i < take; ++i) to[i] = in[i * stride];
    filled_ += take;
    return take;
}

std::span<std::complex<double>> ShortTimeFourier::spectrum() {
    if (!plans_) return {};
    return {reinterpret_cast<std::complex<double>*>(plans_->freq.get()), bins()};
}

std::span<std::complex<double>> ShortTimeFourier::analyse() {
    if (!plans_) return {};
    double* t = plans_->time.get();
    const double* x = plans_->input.data();
    const double* w = plans_->window.data();
    for (std::size_t i = 0; i < frameSize_; ++i) t[i] = x[i] * w[i];
    fftw_execute(plans_->forward);
    return spectrum();
}

void ShortTimeFourier::nextHop() {
    // The input history moves on by one hop.
    std::copy(plans_->input.begin() + static_cast<std::ptrdiff_t>(hop_), plans_->input.end(), plans_->input.begin());
    filled_ = 0;
    readable_ = hop_;
    readAt_ = 0;
}

void ShortTimeFourier::skip() {
    if (!plans_) return;
    // The overlap sums move on as if the frame had been silent.
    double* sum = plans_->overlap.data();
    std::copy(sum, sum + hop_, plans_->output.begin());
    std::copy(sum + hop_, sum + frameSize_, sum);
    // No frame has added to the tail yet, so it restarts at zero.
    std::fill(sum + (frameSize_ - hop_), sum + frameSize_, 0.0);
    nextHop();
}

void ShortTimeFourier::synthesise() {
    if (!plans_) return;
    // The complex-to-real transform overwrites the frequency buffer, so each frame needs a new
    // analyse before synthesise.
    fftw_execute(plans_->inverse);
    const double* t = plans_->time.get();
    const double* w = plans_->window.data();
    double* sum = plans_->overlap.data();
    const double scale = plans_->synthesisScale;
    // The same window is applied on the way out, so each sample is weighted by the window squared,
    // which synthesisScale undoes.
    for (std::size_t i = 0; i < frameSize_; ++i) sum[i] += t[i] * w[i] * scale;
    std::copy(sum, sum + hop_, plans_->output.begin());
    std::copy(sum + hop_, sum + frameSize_, sum);
    std::fill(sum + (frameSize_ - hop_), sum + frameSize_, 0.0);
    nextHop();
}

std::size_t ShortTimeFourier::read(double* out, std::size_t stride, std::size_t count) {
    // Before prepare, readable_ is 0, so take is 0 and the null from is never read.
    const std::size_t take = std::min(count, readable_);
    const double* from = plans_ ? plans_->output.data() + readAt_ : nullptr;
    for (std::size_t i = 0; i < take; ++i) out[i * stride] = from[i];
    readAt_ += take;
    readable_ -= take;
    return take;
}

std::span<const double> ShortTimeFourier::window() const {
    if (!plans_) return {};
    return plans_->window;
}

}  // namespace phonarium::dsp
