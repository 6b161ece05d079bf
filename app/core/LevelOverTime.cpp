/*
 * Measures how the level of an audio file changes over time, in 100 ms steps, as RMS in dBFS or
 * short-term loudness in LUFS. MeasureLevel analyses the file through an AudioFile job with a
 * silent ReadingHost and reads its samples by file type. It then converts them to doubles in
 * chunks of kChunkFrames frames and feeds either RmsSeries or the loudness BlockEnergyMeter. Any
 * failure leaves ok false with a reason in failure. MeasureLevelOverTime measures a source and an
 * optional result, and the remaining functions turn the series into CSV lines, axis ranges, time
 * steps and m:ss labels.
 */
#include "app/core/LevelOverTime.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/job/AudioFile.h"
#include "engine/job/Host.h"
#include "engine/job/Text.h"
#include "engine/metrics/loudness/R128Meter.h"
#include "engine/samples/SampleConversion.h"

namespace phonarium::app {

namespace {

// Frames converted to doubles at a time: the file's bytes stay the only whole copy.
constexpr uint64_t kChunkFrames = 1u << 16;

// A reading job logs nothing and asks nothing (a converted file carries provenance, which
// would otherwise bring up the already-processed question).
class ReadingHost : public EngineHost {
public:
    void Log(const std::string&) override {}
    std::string StoredSetting(const std::string& key) override {
        // Only this setting is overridden. Every other key gets NullHost's answer.
        if (key == "WarnPreprocess") return "NO";
        return NullHost().StoredSetting(key);
    }
};

double LevelOfPower(double power) {
    // Written as !(power > 0) so that NaN reaches the floor too. A power of 0.5 gives −3.01 dB,
    // and 1e-20 (−200 dB) is raised to −150.
    if (!(power > 0)) return kLevelFloor;
    return std::max(kLevelFloor, 10 * std::log10(power));
}

// The RMS per 100 ms of all channels, relative to full scale (a full-scale sine reads -3 dB).
class RmsSeries {
public:
    // hop_ is frames per 100 ms, rounded: 4410 at 44100 Hz. scale_ = 1/fullScale² maps a
    // full-scale sample's square to 1.
    RmsSeries(uint32_t channels, double rate, double fullScale)
        : channels_(channels), hop_(static_cast<uint64_t>(std::llround(rate * kLevelStepSeconds))),
          scale_(1.0 / (fullScale * fullScale)) {}
    void Process(const double* interleaved, uint64_t frames) {
        for (uint64_t n = 0; n < frames; ++n) {
            for (uint32_t c = 0; c < channels_; ++c) {
                const double x = interleaved[n * channels_ + c];
                sum_ += x * x;
            }
            // count_ and sum_ persist across Process calls, so a block can span two chunks. A
            // trailing partial block is never emitted.
            if (++count_ == hop_) {
                // The mean square over hop_ × channels samples. A full-scale sine averages 0.5,
                // giving −3 dB.
                levels.push_back(LevelOfPower(sum_ * scale_ / static_cast<double>(hop_ * channels_)));
                sum_ = 0;
                count_ = 0;
            }
        }
    }
    std::vector<double> levels;  // whole blocks only

private:
    uint32_t channels_;
    uint64_t hop_;
    double scale_;
    double sum_ = 0;
    uint64_t count_ = 0;
};

}  // namespace

const char* LevelUnit(LevelMeasure measure) { return measure == LevelMeasure::Rms ? "dBFS" : "LUFS"; }

double LevelOverTime::FirstSeconds() const {
    return measure == LevelMeasure::Rms ? kLevelStepSeconds : 3.0;
}

LevelSeries MeasureLevel(const std::string& path, LevelMeasure measure, const std::atomic<bool>* cancel) {
    LevelSeries series;
    ReadingHost host;
    // host is declared before job, so it outlives the job that points to it.
    AudioFile job(path, true, true, &host);
    // The analysis takes a lock. This one is local, so nothing else contends for it.
    std::mutex analysisLock;
    job.AnalyseFileThread(analysisLock, JobSettings{});
    if (job.error != 0 || job.state() != kStateAnalysed) {
        series.failure = job.error != 0 ? job.ErrorText() : job.stateTableText();
        // Used when the job gives neither an error text nor a state text.
        if (series.failure.empty()) series.failure = "cannot be read";
        return series;
    }
    series.rate = job.srcFrameRate;
    series.channels = job.srcChannels;
    series.seconds = job.srcFrameRate > 0 ? job.srcFrames / job.srcFrameRate : 0;

    const int rateIndex = loudness::RateIndex(job.srcFrameRate);
    // Loudness needs a rate RateIndex knows and 1 to kMaxChannels channels. This is checked before
    // any samples are read. RMS has no such limit.
    if (measure == LevelMeasure::ShortTermLoudness &&
        (rateIndex < 0 || job.srcChannels == 0 || job.srcChannels > loudness::kMaxChannels)) {
        series.failure = Format("the loudness of %u channels at %.0f Hz cannot be measured", job.srcChannels,
                                job.srcFrameRate);
        return series;
    }
    switch (job.srcFileType) {
        case file_type::kWAV: job.AnalyseWAV(false); break;
        case file_type::kAIFF:
        case file_type::kAIFC: job.AnalyseAIFC(false); break;
        case file_type::kFLAC: job.AnalyseFLAC(false); break;
        default: series.failure = "not an audio file this program reads"; return series;
    }
    const uint32_t channels = job.srcChannels;
    const uint64_t frames = job.srcFrames;
    const uint32_t bytes = job.srcSampleBytes;
    // At least the expected bytes must be present. More are allowed.
    if (job.error != 0 || job.srcAudioData.size() < uint64_t{channels} * frames * bytes) {
        series.failure = job.error != 0 ? job.ErrorText() : "the samples could not be read";
        job.FreeAllBuffers();
        return series;
    }
    // 2^(bits−1): 16-bit samples give 32768, so integer samples scale to about ±1.
    const double fullScale = std::ldexp(1.0, static_cast<int>(job.srcSampleBits) - 1);

    RmsSeries rms(channels, job.srcFrameRate, fullScale);
    const loudness::BlockPlan plan = loudness::PlanShortTermSeries(frames, job.srcFrameRate);
    std::optional<loudness::BlockEnergyMeter> energy;
    if (measure == LevelMeasure::ShortTermLoudness)
        energy.emplace(loudness::KWeighting(rateIndex), channels, plan, fullScale);

    // One buffer is reused for every chunk: with 2 channels, 131072 doubles (1 MiB).
    std::vector<double> chunk(kChunkFrames * channels);
    const uint8_t* data = job.srcAudioData.data();
    for (uint64_t at = 0; at < frames; at += kChunkFrames) {
        // Cancellation is checked once per chunk, so it acts within 65536 frames. Every early
        // return frees the job's buffers.
        if (cancel && cancel->load()) {
            series.failure = "cancelled";
            job.FreeAllBuffers();
            return series;
        }
        // The last chunk may be shorter than kChunkFrames.
        const uint64_t n = std::min(kChunkFrames, frames - at);
        if (!samples::IntegerToDouble(data + at * channels * bytes, chunk.data(), n * channels, bytes,
                                      job.srcEndianessData)) {
            series.failure = "the samples could not be read";
            job.FreeAllBuffers();
            return series;
        }
        if (energy)
            energy->Process(chunk.data(), static_cast<size_t>(n));
        else
            rms.Process(chunk.data(), n);
    }
    job.FreeAllBuffers();
    if (energy) {
        for (double power : energy->ShortTermPowers()) {
            const double lufs = loudness::LoudnessOfPower(power);
            // A non-finite loudness, such as minus infinity for silence, and anything below the
            // floor become kLevelFloor.
            series.levels.push_back(std::isfinite(lufs) ? std::max(kLevelFloor, lufs) : kLevelFloor);
        }
    } else {
        series.levels = std::move(rms.levels);
    }
    // ok is set only here, after every step has succeeded.
    series.ok = true;
    return series;
}

LevelOverTime MeasureLevelOverTime(const std::string& source, const std::string& result, LevelMeasure measure,
                                   const std::atomic<bool>* cancel) {
    LevelOverTime levels;
    levels.measure = measure;
    levels.source = MeasureLevel(source, measure, cancel);
    // An empty result path leaves result unset, which removes its CSV column and axis
    // contribution.
    if (!result.empty()) levels.result = MeasureLevel(result, measure, cancel);
    return levels;
}

std::vector<std::string> LevelCsvLines(const LevelOverTime& levels) {
    const bool result = levels.result.has_value();
    std::vector<std::string> lines{result ? "seconds,source,result" : "seconds,source"};
    // Rows run to the longer series. With 3 source and 5 result levels, row 4 reads "0.4,,-20.00"
    // for RMS.
    const size_t count =
        std::max(levels.source.levels.size(), result ? levels.result->levels.size() : size_t{0});
    const auto field = [](const LevelSeries& s, size_t i) {
        return i < s.levels.size() ? Format("%.2f", s.levels[i]) : std::string();
    };
    for (size_t i = 0; i < count; ++i) {
        std::string line = Format("%.1f,", levels.SecondsAt(i)) + field(levels.source, i);
        if (result) line += "," + field(*levels.result, i);
        lines.push_back(line);
    }
    return lines;
}

LevelAxis LevelAxisOf(const LevelOverTime& levels) {
    double loudest = kLevelFloor, quietest = 0;
    bool any = false;
    // Visits the source and, when present, the result. A missing result is a null pointer that is
    // skipped.
    for (const LevelSeries* s : {&levels.source, levels.result ? &*levels.result : nullptr}) {
        if (!s) continue;
        for (double v : s->levels) {
            loudest = std::max(loudest, v);
            quietest = any ? std::min(quietest, v) : v;
            any = true;
        }
    }
    LevelAxis axis;
    // No levels at all keeps the default axis, −60 to 0 in steps of 6.
    if (!any) return axis;
    // Loudest −14.2 gives a top of −12. Quietest −95 rounds to −96, which is limited to −84 (72 dB
    // deep). That 72 dB span exceeds 36, so the step is 12.
    axis.top = std::ceil(loudest / 6) * 6;
    axis.bottom = std::max(axis.top - 72, std::floor(quietest / 6) * 6);
    // Nearly equal levels still get at least 12 dB of axis.
    axis.bottom = std::min(axis.bottom, axis.top - 12);
    axis.step = axis.top - axis.bottom > 36 ? 12 : 6;
    return axis;
}

double TimeAxisStep(double seconds) {
    // The first step giving at most ten divisions wins. 45 s gives 45 at 1 s and 22.5 at 2 s, then
    // 9 at 5 s, so 5.
    for (double step : {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0})
        if (seconds / step <= 10) return step;
    // Beyond 18000 s the step is whole hours: 25200 s gives 3600, i.e. seven steps.
    return 3600 * std::max(1.0, std::ceil(seconds / 36000));
}

std::string MinutesAndSeconds(double seconds) {
    // Rounds to whole seconds and clamps negatives to 0. 3725.4 gives "1:02:05", and 59.6 gives
    // "1:00".
    const long total = std::lround(std::max(0.0, seconds));
    if (total >= 3600) return Format("%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    return Format("%ld:%02ld", total / 60, total % 60);
}

}  // namespace phonarium::app
