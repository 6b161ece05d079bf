// Shared body of the reader fuzz targets. Each input is read from memory, never from a file:
// twice (header only, then with the samples), as the analysis and processing stages do. A
// reading that succeeds has its metadata reports built and is written back out, in memory,
// as WAV and AIFF-C images so that the carried chunks pass through the writers too.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/formats/SourceFile.h"
#include "engine/job/AudioFile.h"

namespace phonarium::fuzz {

inline void FuzzReader(const uint8_t* data, size_t size, const char* name,
                       bool (AudioFile::*reader)(const ByteSource&, bool)) {
    const MemorySource source(std::span<const uint8_t>(data, size));
    AudioFile job(name, true, true);
    job.warnPreprocess = false;
    if (!(job.*reader)(source, true) || job.error) return;
    job.srcMetrics.emplace();
    job.AnalyseAudioMetricsBasic(kMetricSource);
    job.AnalyseAudioMetricsBEXT(kMetricSource);
    job.AnalyseAudioMetricsIXML(kMetricSource);
    job.AnalyseAudioMetricsVorbis(kMetricSource);
    if (job.error || job.srcChannels == 0 || job.srcChannels > 8 || job.srcSampleBytes < 1 || job.srcSampleBytes > 4 ||
        uint64_t(job.srcFrames) * job.srcChannels > (1u << 20))
        return;
    if (!(job.*reader)(source, false) || job.error) return;

    // Write what was read: the same sample bytes, the carried chunks, both containers.
    job.dstFrames = job.srcFrames;
    job.dstFrameRate = job.srcFrameRate;
    job.dstChannelsData = job.srcChannels;
    job.dstSampleBits = job.srcSampleBits;
    job.dstSampleBytes = job.srcSampleBytes;
    job.dstAudioData = job.srcAudioData;
    job.calculateDstR128 = job.dstBwfMetadata = true;
    std::vector<uint8_t> image;
    job.dstFileType = file_type::kWAV;
    job.dstEndianessValues = job.dstEndianessData = kLittleEndian;
    job.CreateDestBufferWAV(image);
    image.clear();
    job.dstFileType = file_type::kAIFC;
    job.dstEndianessValues = kBigEndian;
    job.CreateDestBufferAIFC(image);
}

}  // namespace phonarium::fuzz
