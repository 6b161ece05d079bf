/*
 * Measures how a stereo file's playing speed varies over time. An analysis-only job reads the
 * file, its integer samples become doubles, and the pitch-speed measurement returns a curve that
 * is turned into times, percentages and an RMS over the weighted points. A source and an optional
 * result file can be measured together and written as CSV rows.
 */
#include "app/core/WowSpeedCurve.h"

#include <cmath>
#include <mutex>

#include "engine/dsp/primitives/ProcessingRate.h"
#include "engine/dsp/restoration/WowPitch.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Host.h"
#include "engine/job/Text.h"
#include "engine/samples/SampleConversion.h"

namespace phonarium::app {

namespace {

// A reading job logs nothing and asks nothing.
class ReadingHost : public EngineHost {
public:
    void Log(const std::string&) override {}
    // Every key except "WarnPreprocess" is answered as NullHost answers it; that one reads "NO".
    std::string StoredSetting(const std::string& key) override {
        if (key == "WarnPreprocess") return "NO";
        return NullHost().StoredSetting(key);
    }
};

}  // namespace

WowSpeedSeries MeasureWowSpeed(const std::string& path) {
    WowSpeedSeries series;
    ReadingHost host;
    AudioFile job(path, true, true, &host);
    std::mutex analysisLock;
    // The lock is local because this job shares its analysis with nobody.
    job.AnalyseFileThread(analysisLock, JobSettings{});
    // The failure text is the job's error, else its state text, else a fixed phrase.
    if (job.error != 0 || job.state() != kStateAnalysed) {
        series.failure = job.error != 0 ? job.ErrorText() : job.stateTableText();
        if (series.failure.empty()) series.failure = "cannot be read";
        return series;
    }
    if (job.srcChannels != 2 || dsp::ProcessingRateIndex(job.srcFrameRate) < 0) {
        series.failure = Format("the speed of %u channels at %.0f Hz cannot be measured (two channels at 44.1, 48, "
                                "88.2 or 96 kHz)",
                                job.srcChannels, job.srcFrameRate);
        return series;
    }
    // The sample check below relies on this format-specific pass; other file types end here.
    switch (job.srcFileType) {
        case file_type::kWAV: job.AnalyseWAV(false); break;
        case file_type::kAIFF:
        case file_type::kAIFC: job.AnalyseAIFC(false); break;
        case file_type::kFLAC: job.AnalyseFLAC(false); break;
        default: series.failure = "not an audio file this program reads"; return series;
    }
    const uint64_t frames = job.srcFrames;
    const uint32_t bytes = job.srcSampleBytes;
    std::vector<double> samples(2 * frames);
    // The data must hold two samples per frame: 1000 frames of 3-byte samples need 6000 bytes.
    if (job.error != 0 || job.srcAudioData.size() < 2 * frames * bytes ||
        !samples::IntegerToDouble(job.srcAudioData.data(), samples.data(), 2 * frames, bytes, job.srcEndianessData)) {
        series.failure = job.error != 0 ? job.ErrorText() : "the samples could not be read";
        job.FreeAllBuffers();
        return series;
    }
    // The source buffers are freed before measuring, since the doubles hold the samples from here
    // on.
    job.FreeAllBuffers();
    const dsp::PitchSpeedCurve curve = dsp::MeasurePitchSpeed(samples.data(), 2, frames, job.srcFrameRate);
    const std::vector<double> speed = curve.Speed();
    double sum = 0, count = 0;
    for (std::size_t m = 0; m < speed.size(); ++m) {
        series.seconds.push_back(curve.firstSeconds + static_cast<double>(m) * curve.hopSeconds);
        series.percent.push_back(100 * speed[m]);
        // Only points with positive weight enter the RMS: speeds 0.01 and -0.01 give sqrt(0.0001)
        // = 0.01, so 1%; with no such point it is 0.
        if (curve.weight[m] > 0) {
            sum += speed[m] * speed[m];
            ++count;
        }
    }
    series.rmsPercent = count > 0 ? 100 * std::sqrt(sum / count) : 0;
    series.ok = true;
    return series;
}

WowSpeedCurves MeasureWowSpeedCurves(const std::string& source, const std::string& result) {
    WowSpeedCurves curves;
    curves.source = MeasureWowSpeed(source);
    // An empty result path leaves the result series unset.
    if (!result.empty()) curves.result = MeasureWowSpeed(result);
    return curves;
}

std::vector<std::string> WowSpeedCsvLines(const WowSpeedCurves& curves) {
    std::vector<std::string> lines;
    const WowSpeedSeries& s = curves.source;
    for (std::size_t i = 0; i < s.seconds.size(); ++i) {
        std::string line = Format("%.4f,%.5f", s.seconds[i], s.percent[i]);
        if (curves.result) {
            const auto& r = curves.result->percent;
            // Rows follow the source series and are paired by index: a shorter result leaves an
            // empty last field, and extra result points are dropped.
            line += i < r.size() ? Format(",%.5f", r[i]) : std::string(",");
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace phonarium::app
