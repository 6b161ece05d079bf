/*
 * Measures what one or two enhancement rows do to a signal by running a centred stereo impulse
 * through a job held in memory and reading its output at chosen frequencies. MeasureResponseAt
 * checks the rate, copies the snapshot into the job, switches off the adaptive steps, allocates
 * the three buffers, runs slot 1 then slot 2 and evaluates each frequency with Spectrum;
 * MeasureResponse only supplies log-spaced frequencies. LeftOutSteps names the switched-off steps
 * the snapshot would have run, and MeasuringHost collects the error lines used as the failure
 * text. ResponseCsvLines turns a measurement into text.
 */
#include "app/core/ResponseMeasurement.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <span>
#include <numbers>

#include "engine/dsp/dynamics/RazeziModel.h"
#include "engine/job/Host.h"
#include "engine/job/Text.h"
#include "engine/job/TreatmentSteps.h"

namespace phonarium::app {

namespace {

// Frames of the measuring job: the impulse sits in the middle, so a backward (zero-phase) pass
// has as much room before it as a recursive tail has after it (about 1.4 s at 96 kHz).
constexpr uint32_t kFrames = 1u << 18;
// Frame 131072 of 262144; Spectrum measures phase from this frame, so it must match where the
// impulse is written.
constexpr uint32_t kImpulseFrame = kFrames / 2;
// Decibels are taken relative to this amplitude, so an untouched path reads 0 dB.
constexpr double kImpulse = 0.25;
constexpr double kLowestHertz = 10;

// True when the row's treatment steps include one with exactly this name.
bool RunsStep(FilterType type, std::string_view name) {
    for (const auto& step : TreatmentSteps(type))
        if (name == step.name) return true;
    return false;
}

// Keeps the job's log lines that explain a failure.
class MeasuringHost : public EngineHost {
public:
    // Only lines starting with "<ERROR>" are kept; every other line the job logs is dropped.
    void Log(const std::string& line) override {
        if (line.rfind("<ERROR>", 0) == 0) errors.push_back(line);
    }
    // Stored-setting queries are answered as NullHost answers them, not from the user's settings.
    std::string StoredSetting(const std::string& key) override { return NullHost().StoredSetting(key); }
    std::vector<std::string> errors;
};

// The spectrum of one interleaved channel at `hertz`, phase measured from the impulse frame.
std::complex<double> Spectrum(std::span<const double> samples, uint32_t channels, uint32_t channel,
                              double hertz, double rate) {
    // The rotor starts at e^{+jw·kImpulseFrame} and turns by e^{-jw} per frame, so at frame n it
    // is e^{-jw(n-kImpulseFrame)}: the sum is the Fourier transform at `hertz` with time counted
    // from the impulse. An output equal to the input impulse sums to 0.25 with phase 0.
    const double w = 2 * std::numbers::pi * hertz / rate;
    const std::complex<double> step = std::polar(1.0, -w);
    std::complex<double> rotor = std::polar(1.0, w * kImpulseFrame);
    std::complex<double> sum = 0;
    for (uint32_t n = 0; n < kFrames; ++n) {
        sum += samples[uint64_t{n} * channels + channel] * rotor;
        rotor *= step;
        // Over 262144 complex multiplications rounding would change the rotor's length; dividing
        // by its magnitude every 4096 frames restores it to 1.
        if ((n & 4095) == 4095) rotor /= std::abs(rotor);  // keeps the rotor on the unit circle
    }
    return sum;
}

// The adaptive steps the snapshot switches on for the pair, which the measurement leaves out.
std::vector<std::string> LeftOutSteps(FilterType enhancement1, FilterType enhancement2, const JobSettings& s) {
    // The flags combine both rows, so a step run by either row is reported once.
    bool phonograph = false, cd4 = false, razezi = false, spectral = false;
    for (FilterType type : {enhancement1, enhancement2}) {
        phonograph = phonograph || RunsStep(type, "PhonographEQ");
        cd4 = cd4 || (type & filter::kCD4Mask) != 0;
        razezi = razezi || RunsStep(type, "Razezi24");
        spectral = spectral || type == filter::kSpectralNR;
    }
    std::vector<std::string> names;
    // Phonograph and CD-4 rows share names such as "Cartridge channel balance" and "Pop-click
    // removal", so a name already listed is not added again.
    const auto add = [&names](bool on, const char* name) {
        if (on && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    };
    if (phonograph) {
        add(s.useGainRanging, "Gain ranging");
        add(s.useCartridgeBalance, "Cartridge channel balance");
        add(s.useDiscEchoRemoval, "Disc echo removal");
        add(s.useWowCorrection, "Wow correction");
        // Any value other than 1, the value the measurement forces, counts as switched on.
        add(s.phonographPopClick != 1, "Pop-click removal");
        add(s.useLpDistortionCancel, "LP distortion cancellation");
        add(s.phonographScratch != 1, "Needle-scratch removal");
    }
    if (cd4) {
        add(s.useCartridgeBalanceCD4, "Cartridge channel balance");
        add(s.popClickCD4 != 1, "Pop-click removal");
        // The impulse carries no subcarrier: the rear channels stay silent and the fronts
        // show the baseband path (the phonograph chain and the output matrix).
        add(true, "Subcarrier demodulation");
    }
    // The surface noise counts only when it is not at the off level the measurement forces.
    if (razezi) add(s.razeziNoise != dsp::kRazeziNoiseOffDb, "Surface noise");
    // Its gains follow the noise it learns from the programme.
    if (spectral) add(s.spectralReduction > 0, "Spectral noise reduction");
    return names;
}

}  // namespace

// Exact comparison: only these four rates are accepted, so 44100.5 fails.
bool IsResponseRate(double hertz) {
    return hertz == 44100 || hertz == 48000 || hertz == 88200 || hertz == 96000;
}

// Only enhancement 1 is tested for CD-4; otherwise a phonograph equalisation or anti-equalisation
// step in either row selects 88200.
double DefaultResponseRate(FilterType enhancement1, FilterType enhancement2) {
    // The CD-4 rows decode 96 kHz transfers only.
    if (IsCD4(enhancement1)) return 96000;
    for (FilterType type : {enhancement1, enhancement2})
        if (RunsStep(type, "PhonographEQ") || RunsStep(type, "PhonographAntiEQ")) return 88200;
    return 44100;
}

bool HasQuadratureOutputs(FilterType enhancement1, FilterType enhancement2) {
    return RunsStep(enhancement1, "Hilbert") || RunsStep(enhancement2, "Hilbert");
}

ResponseMeasurement MeasureResponseAt(FilterType enhancement1, FilterType enhancement2, double rate,
                                      const JobSettings& snapshot, const std::vector<double>& hertz) {
    ResponseMeasurement result;
    result.rate = rate;
    result.leftOut = LeftOutSteps(enhancement1, enhancement2, snapshot);
    // The early failures still carry the rate and the left-out list, so the note beside the
    // picture can be shown.
    if (!IsResponseRate(rate)) {
        result.failure = Format("%g Hz is not a processing rate", rate);
        return result;
    }
    if (IsCD4(enhancement1) && rate != 96000) {
        result.failure = "the CD-4 rows decode 96000 Hz transfers only";
        return result;
    }
    MeasuringHost host;
    AudioFile job("response", false, false, &host);
    // Copies only the JobSettings part of the snapshot; the enhancement fields are overwritten
    // right after.
    static_cast<JobSettings&>(job) = snapshot;
    job.filterType_1 = enhancement1;
    job.filterType_2 = enhancement2;
    // Steps that adapt to the programme or to its level.
    job.useGainRanging = false;
    job.useCartridgeBalance = false;
    job.useDiscEchoRemoval = false;
    job.useWowCorrection = false;
    job.phonographPopClick = 1;
    job.popClickCD4 = 1;
    job.useCartridgeBalanceCD4 = false;
    job.useLpDistortionCancel = false;
    job.phonographScratch = 1;
    job.razeziNoise = dsp::kRazeziNoiseOffDb;  // a noise floor, not a response
    job.spectralReduction = 0;
    job.noiseSeed = 1;
    job.srcMetrics.emplace();
    job.midMetrics.emplace();
    job.dstMetrics.emplace();

    // Source and destination share frame count and rate and nothing is upsampled, so the output
    // has exactly kFrames frames and Spectrum can index it with the same frame numbers.
    job.srcChannels = 2;
    job.srcFrames = job.dstFrames = kFrames;
    job.srcFrameRate = job.dstFrameRate = rate;
    job.upsampleType = kUpsampleNone;
    job.srcSampleBits = job.dstSampleBits = 24;
    job.srcSampleBytes = job.dstSampleBytes = 3;
    // Slot 2 is six channels when either row is, since its buffer must hold whatever slot 1
    // produced.
    job.dstChannels_1 = IsSixChannel(enhancement1) ? 6 : 2;
    job.dstChannels_2 = IsSixChannel(enhancement1) || IsSixChannel(enhancement2) ? 6 : 2;
    job.dstChannelsData = job.dstChannels_2;
    // Buffer 0 is the stereo source and buffers 1 and 2 the outputs of the two slots, each sized
    // frames times its channel count.
    if (!job.Allocate(job.audioBuf_0, uint64_t{kFrames} * 2) ||
        !job.Allocate(job.audioBuf_1, uint64_t{kFrames} * job.dstChannels_1) ||
        !job.Allocate(job.audioBuf_2, uint64_t{kFrames} * job.dstChannels_2)) {
        result.failure = "not enough memory for the measurement";
        return result;
    }
    // The same impulse in both channels: a centred source.
    job.audioBuf_0[uint64_t{kImpulseFrame} * 2] = kImpulse;
    job.audioBuf_0[uint64_t{kImpulseFrame} * 2 + 1] = kImpulse;

    job.StereoEnhancement(1);
    // Slot 2 runs only when slot 1 set no error.
    if (job.error == 0) job.StereoEnhancement(2);
    if (job.error != 0) {
        // Collected error lines are joined with "; "; when the job logged none, its own error text
        // is used instead.
        for (const auto& line : host.errors) result.failure += (result.failure.empty() ? "" : "; ") + line;
        if (result.failure.empty()) result.failure = job.ErrorText();
        return result;
    }

    const bool phase = HasQuadratureOutputs(enhancement1, enhancement2);
    const uint32_t channels = job.dstChannels_2;
    for (double f : hertz) {
        const std::complex<double> y0 = Spectrum(job.audioBuf_2, channels, 0, f, rate);
        ResponsePoint point;
        point.hertz = f;
        // Magnitude relative to the input impulse, floored at 1e-15 so that a silent output gives
        // -300 dB instead of the log of zero.
        point.decibels = 20 * std::log10(std::max(std::abs(y0) / kImpulse, 1e-15));
        if (phase) {
            const std::complex<double> y1 = Spectrum(job.audioBuf_2, channels, 1, f, rate);
            // The argument of y1·conj(y0) is channel 1's phase minus channel 0's, converted to
            // degrees in (-180, 180].
            point.phaseDegrees = std::arg(y1 * std::conj(y0)) * 180 / std::numbers::pi;
        }
        result.points.push_back(point);
    }
    result.ok = true;
    return result;
}

ResponseMeasurement MeasureResponse(FilterType enhancement1, FilterType enhancement2, double rate,
                                    const JobSettings& snapshot, int pointCount) {
    std::vector<double> hertz;
    const double top = rate / 2;
    // At least two points, so the divisor pointCount - 1 is never zero.
    pointCount = std::max(pointCount, 2);
    for (int i = 0; i < pointCount; ++i)
        hertz.push_back(kLowestHertz * std::pow(top / kLowestHertz, double(i) / (pointCount - 1)));
    return MeasureResponseAt(enhancement1, enhancement2, rate, snapshot, hertz);
}

std::vector<std::string> ResponseCsvLines(const ResponseMeasurement& measurement) {
    // The first point decides whether the phase column is written, so all points are expected to
    // agree; an empty measurement gives only the "hertz,dB" header.
    const bool phase = !measurement.points.empty() && measurement.points.front().phaseDegrees.has_value();
    std::vector<std::string> lines{phase ? "hertz,dB,degrees" : "hertz,dB"};
    for (const auto& p : measurement.points) {
        if (phase)
            lines.push_back(Format("%.2f,%.4f,%.2f", p.hertz, p.decibels, *p.phaseDegrees));
        else
            lines.push_back(Format("%.2f,%.4f", p.hertz, p.decibels));
    }
    return lines;
}

}  // namespace phonarium::app
