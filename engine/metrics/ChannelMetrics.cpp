// Channel level metrics ("Orvalis" report section): peak, RMS, crest per channel; balance,
// sum and difference levels, Leq and the channel correlation coefficient for stereo; a weighted
// level for 5.1.
#include "engine/metrics/ChannelMetrics.h"

#include <cmath>

#include "engine/dsp/primitives/SamplePair.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"
#include "engine/job/BlockLoop.h"
#include "engine/samples/StreamPrefetch.h"

namespace phonarium {

namespace metrics {

namespace {

using dsp::LoadPair;
using dsp::MaxPair;
using dsp::SamplePair;

// The sums and peaks of frames of `Channels` channels (0: levels.channels, known only at run
// time), kept in locals so that they stay in registers whatever the samples may alias. An even
// number of channels known here goes two channels at a time, each lane taking exactly the steps
// of its channel alone.
template <uint32_t Channels>
void AddFrames(ChannelLevels& levels, const double* x, uint64_t frameCount) {
    // For 4 or 6 channels, pair q holds channels 2q and 2q+1. With 6 channels, three pairs cover
    // channels 0–1, 2–3 and 4–5 of each frame.
    if constexpr (Channels > 0 && Channels % 2 == 0) {
        constexpr uint32_t kPairs = Channels / 2;
        SamplePair sums[kPairs], peaks[kPairs];
        for (uint32_t q = 0; q < kPairs; ++q) {
            sums[q] = LoadPair(levels.sumSquares.data() + 2 * q);
            peaks[q] = LoadPair(levels.peak.data() + 2 * q);
        }
        // x moves forward by one whole frame each time, Channels samples.
        for (uint64_t f = 0; f < frameCount; ++f, x += Channels) {
            samples::PrefetchForRead(x);
            for (uint32_t q = 0; q < kPairs; ++q) {
                const SamplePair v = LoadPair(x + 2 * q);
                sums[q] += v * v;
                // The peak is the running maximum of absolute values, lane by lane.
                peaks[q] = MaxPair(dsp::AbsPair(v), peaks[q]);
            }
        }
        for (uint32_t q = 0; q < kPairs; ++q) {
            dsp::StorePair(levels.sumSquares.data() + 2 * q, sums[q]);
            dsp::StorePair(levels.peak.data() + 2 * q, peaks[q]);
        }
    } else {
        // This branch serves counts 1, 3 and 5 (Channels is 0) by reading the count at run time.
        const uint32_t channels = Channels ? Channels : levels.channels;
        // The whole arrays are copied. Entries past `channels` are never touched, so they are
        // written back unchanged.
        std::array<double, kMaxLevelChannels> sums = levels.sumSquares, peaks = levels.peak;
        for (uint64_t f = 0; f < frameCount; ++f, x += channels) {
            samples::PrefetchForRead(x);
            for (uint32_t c = 0; c < channels; ++c) {
                sums[c] += x[c] * x[c];
                const double a = std::fabs(x[c]);
                peaks[c] = a > peaks[c] ? a : peaks[c];
            }
        }
        levels.sumSquares = sums;
        levels.peak = peaks;
    }
}

}  // namespace

// Picks the loop by channel count: stereo also gathers the mid and side signals, 6 and 4 go
// through the paired template, and any other count goes through the generic one. All sums, peaks
// and frames add on top of earlier calls, so a buffer may be fed in blocks of any size.
void ChannelLevels::Add(const double* x, uint64_t frameCount) {
    if (channels == 2) {
        // Left and right in one pair, sum and difference ((l + r) / 2, (l - r) / 2) in another.
        SamplePair lr = LoadPair(sumSquares.data()), ms = {sumMid, sumSide};
        SamplePair peakLr = LoadPair(peak.data()), peakMs = {peakMid, peakSide};
        const SamplePair plusMinus = {1.0, -1.0}, half = dsp::SplatPair(0.5);
        for (uint64_t f = 0; f < frameCount; ++f, x += 2) {
            samples::PrefetchForRead(x);
            const SamplePair v = LoadPair(x);
            // Both lanes get l, then r times (+1, −1) is added, and the result is halved. For
            // example, l = 0.6 and r = 0.2 give (0.4, 0.2).
            const SamplePair m = (dsp::SplatPair(x[0]) + dsp::SplatPair(x[1]) * plusMinus) * half;  // l + r, l + (-r)
            lr += v * v;
            ms += m * m;
            peakLr = MaxPair(dsp::AbsPair(v), peakLr);
            peakMs = MaxPair(dsp::AbsPair(m), peakMs);
        }
        dsp::StorePair(sumSquares.data(), lr);
        dsp::StorePair(peak.data(), peakLr);
        // The mid and side lanes go back into their scalar fields, ready for the next call.
        sumMid = ms[0], sumSide = ms[1], peakMid = peakMs[0], peakSide = peakMs[1];
    } else if (channels == 6) {
        AddFrames<6>(*this, x, frameCount);
    } else if (channels == 4) {
        AddFrames<4>(*this, x, frameCount);
    } else {
        AddFrames<0>(*this, x, frameCount);
    }
    // The frame count is what SummariseLevels divides by. With no frames added, every RMS is 0/0,
    // which is NaN.
    frames += frameCount;
}

// Turns the accumulated sums into RMS values, crest factors and dBFS figures for each channel,
// then adds the stereo mid/side figures or the six-channel weighted level.
LevelFigures SummariseLevels(const ChannelLevels& levels, double fullScale) {
    LevelFigures out;
    const double n = static_cast<double>(levels.frames);
    // A full positive swing (F - 1) reads as full scale.
    const auto fullSwing = [&](double p) { return p == fullScale - 1 ? fullScale : p; };
    for (uint32_t c = 0; c < levels.channels && c < kMaxLevelChannels; ++c) {
        out.peak[c] = fullSwing(levels.peak[c]);
        out.rms[c] = std::sqrt(levels.sumSquares[c] / n);
        // Crest is the peak-to-RMS ratio in dB. A full-scale sine with peak 1 and RMS 0.707 gives
        // about 3.01 dB.
        out.crest[c] = 20 * std::log10(out.peak[c] / out.rms[c]);
        out.peakdB[c] = 20 * std::log10(out.peak[c] / fullScale);
    }
    if (levels.channels == 2) {
        out.peakMid = fullSwing(levels.peakMid);
        out.peakSide = fullSwing(levels.peakSide);
        out.peakMiddB = 20 * std::log10(out.peakMid / fullScale);
        out.peakSidedB = 20 * std::log10(out.peakSide / fullScale);
        // A ratio above 1 means the left channel carries more energy than the right.
        out.rmsRatio = out.rms[0] / out.rms[1];
        out.rmsRatiodB = 20 * std::log10(out.rmsRatio);
        out.rmsMid = std::sqrt(levels.sumMid / n);
        out.rmsSide = std::sqrt(levels.sumSide / n);
        // Leq here is the RMS of the mid signal (L+R)/2, relative to full scale.
        out.leq = 20 * std::log10(out.rmsMid / fullScale);
        // Mid against side, with 1% of the other term added to each, so the result stays finite
        // when one of them is zero. Identical channels (side 0) give 20·log10(100) = +40 dB, and
        // opposite channels give −40 dB. Two silent channels give 0/0.
        out.ccc = 20 * std::log10((out.rmsMid + 0.01 * out.rmsSide) / (out.rmsSide + 0.01 * out.rmsMid));
    }
    if (levels.channels == 6) {
        const auto& s = levels.sumSquares;
        // The 1.41 weight multiplies the sums of squares, which are energy, not amplitude. Index 3
        // is not summed.
        out.rms51 = std::sqrt((s[0] + s[1] + s[2] + 1.41 * (s[4] + s[5])) / n);
        out.leq51 = 20 * std::log10(out.rms51 / fullScale);
    }
    return out;
}

}  // namespace metrics

// Picks the buffer and format for the stage, then takes levels gathered while the samples streamed
// if they match the channels and frames, or else measures the buffer in blocks. The figures go to
// the log, and a subset goes to the stage's list. Stereo also stores rmsRatio and ccc on the
// object.
void AudioFile::AnalyseAudioMetricsOrvalis(uint32_t stage) {
    static constexpr const char* kSignature = "-[AudioFile AnalyseAudioMetricsOrvalis:]";
    const SampleBuffer* buffer;
    uint32_t channels, frames, bits;
    const char* logText;
    const char* stateText;
    switch (stage) {
        case kMetricSource:
            buffer = &audioIn, channels = srcChannels, frames = srcFrames, bits = srcSampleBits;
            logText = "<Info> Analysing the source audio Orvalis metrics";
            stateText = "Analysing source Orvalis metrics...";
            break;
        case kMetricMid:
            buffer = &audioBuf_1, channels = dstChannels_1, frames = dstFrames, bits = dstSampleBits;
            logText = "<Info> Analysing the mid-enhancement audio Orvalis metrics";
            stateText = "Analysing mid-enhancement Orvalis metrics...";
            break;
        case kMetricDestination:
            buffer = &audioBuf_2, channels = dstChannels_2, frames = dstFrames, bits = dstSampleBits;
            logText = "<Info> Analysing the destination audio Orvalis metrics";
            stateText = "Analysing converted Orvalis metrics...";
            break;
        default:
            return;
    }
    std::vector<std::string>* list = MetricsList(stage, kSignature);
    if (!list) return;
    if (channels == 0 || channels > metrics::kMaxLevelChannels) {
        InternalError(Format("Unexpected channel count %u in %s", channels, kSignature));
        return;
    }
    std::optional<metrics::ChannelLevels> none;
    std::optional<metrics::ChannelLevels>& gathered =
        stage == kMetricSource ? sourceLevels : stage == kMetricDestination ? destinationLevels : none;
    // Gathered levels count only if they cover exactly this channel count and frame count.
    const bool useGathered = gathered && gathered->channels == channels && gathered->frames == frames;
    // The buffer length matters only when measuring from it. Bits of 2 to 32 keep the full-scale
    // exponent between 1 and 31.
    if ((!useGathered && buffer->size() < uint64_t{channels} * frames) || bits < 2 || bits > 32) {
        InternalError("Unexpected buffer size in %s", kSignature);
        return;
    }

    Log(logText);
    BeginStep(stateText);
    metrics::ChannelLevels levels(channels);
    if (useGathered) {
        levels = *gathered;
        updateProgressTableText(100);
    } else {
        const double* x = buffer->data();
        RunInBlocks(*this, frames, 0, [&](uint64_t begin, uint64_t end) {
            levels.Add(x + begin * channels, end - begin);
        });
    }
    // Gathered levels are dropped whether or not they were used, so a later call measures from the
    // buffer.
    gathered.reset();
    // Full scale is 2^(bits−1), for example 32768 for 16 bits.
    const double fullScale = std::ldexp(1.0, static_cast<int>(bits) - 1);
    const metrics::LevelFigures r = metrics::SummariseLevels(levels, fullScale);

    if (channels == 6) {
        Log(Format("<Info>  RMS 5.1 = %.3f", r.rms51));
        Log(Format("<Info>  Equivalent Continuous Sound Level (Leq 5.1) = %.3f dB", r.leq51));
    }
    for (uint32_t c = 0; c < channels; ++c)
        Log(Format("<Info>  Ch%u: Peak = %.1f (%.3f dBFS), RMS = %.3f, Crest = %.3f", c, r.peak[c], r.peakdB[c], r.rms[c],
                   r.crest[c]));
    if (channels == 2) {
        rmsRatio = r.rmsRatio;
        ccc = r.ccc;
        Log(Format("<Info>  (L+R)/2: Peak = %.1f (%.3f dBFS), RMS = %.3f", r.peakMid, r.peakMiddB, r.rmsMid));
        Log(Format("<Info>  (L-R)/2: Peak = %.1f (%.3f dBFS), RMS = %.3f", r.peakSide, r.peakSidedB, r.rmsSide));
        Log(Format("<Info>  Equivalent Continuous Sound Level (Leq) = %.3f dB", r.leq));
        Log(Format("<Info>  Channel correlation coefficient (CCC) = %.3f dB", r.ccc));
    }

    list->push_back("---- Orvalis Metrics ----");
    for (uint32_t c = 0; c < channels; ++c)
        list->push_back(Format("Ch %u: Peak = %.1f (%.3f dBFS), RMS = %.3f, Crest = %.3f", c + 1, r.peak[c], r.peakdB[c],
                               r.rms[c], r.crest[c]));
    if (channels == 2) {
        list->push_back(Format("L/R RMS Ratio = %.5f (%.3f dBFS)", r.rmsRatio, r.rmsRatiodB));
        list->push_back(Format("(L+R)/2: Peak = %.1f (%.3f dBFS), RMS = %.3f", r.peakMid, r.peakMiddB, r.rmsMid));
        list->push_back(Format("(L-R)/2: Peak = %.1f (%.3f dBFS), RMS = %.3f", r.peakSide, r.peakSidedB, r.rmsSide));
        list->push_back(Format("Equivalent Continuous Sound Level (Leq) = %.3f dB", r.leq));
        list->push_back(Format("Channel Correlation Coefficient (CCC) = %.3f dB", r.ccc));
    } else if (channels == 6 && stage != 1) {
        list->push_back(Format("RMS 5.1 = %.3f", r.rms51));
        list->push_back(Format("Equivalent Continuous Sound Level (Leq 5.1) = %.3f dB", r.leq51));
    }
}

}  // namespace phonarium
