// Shared body of the reader fuzz targets: each input is written to a scratch file and read
// twice (header only, then with the samples), as the analysis and processing stages do. A
// reading that succeeds has its metadata reports built and is written back out as FLAC.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/job/AudioFile.h"

namespace phonarium::fuzz {

inline std::string ScratchPath(const char* kind, const std::string& what) {
    return "/tmp/phonarium-fuzz-" + std::string(kind) + "-" + std::to_string(::getpid()) + what;
}

inline bool WriteScratch(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    return true;
}

inline int FuzzReaderThenWriteFlac(const uint8_t* data, size_t size, const char* kind,
                                   bool (AudioFile::*reader)(bool)) {
    const std::string source = ScratchPath(kind, "." + std::string(kind));
    if (!WriteScratch(source, data, size)) return 0;
    AudioFile job(source, true, true);
    job.warnPreprocess = false;
    if (!(job.*reader)(true) || job.error) return 0;
    job.srcMetrics.emplace();
    job.AnalyseAudioMetricsBEXT(1);
    job.AnalyseAudioMetricsIXML(1);
    job.AnalyseAudioMetricsVorbis(1);
    if (job.error || job.srcChannels == 0 || job.srcChannels > 8 || job.srcSampleBytes < 2 || job.srcSampleBytes > 3 ||
        job.srcFrames > (1u << 20))
        return 0;
    if (!(job.*reader)(false) || job.error) return 0;

    // Write what was read as FLAC: 4-byte little-endian integers, the carried metadata.
    const uint64_t samples = uint64_t(job.srcFrames) * job.srcChannels;
    const bool big = job.srcEndianessData == kBigEndian;
    const uint32_t bytes = job.srcSampleBytes;
    job.dstAudioData.resize(samples * 4);
    for (uint64_t i = 0; i < samples; ++i) {
        uint32_t v = 0;
        for (uint32_t k = 0; k < bytes; ++k) v = (v << 8) | job.srcAudioData[i * bytes + (big ? k : bytes - 1 - k)];
        v <<= 32 - 8 * bytes;
        const int32_t s = static_cast<int32_t>(v) >> (32 - 8 * bytes);
        for (int k = 0; k < 4; ++k) job.dstAudioData[4 * i + k] = uint8_t(static_cast<uint32_t>(s) >> (8 * k));
    }
    job.dstFileType = 16;
    job.dstFrames = job.srcFrames;
    job.dstFrameRate = job.srcFrameRate > 0 && job.srcFrameRate < 655350 ? job.srcFrameRate : 44100;
    job.dstChannelsData = job.srcChannels;
    job.dstSampleBits = 8 * bytes;
    job.dstSampleBytes = 4;
    job.dstEndianessValues = job.dstEndianessData = kLittleEndian;
    job.calculateDstR128 = job.dstBwfMetadata = true;
    const std::string output = ScratchPath(kind, "-out.flac");
    ::unlink(output.c_str());
    job.CreateDestBufferFLAC(output);
    ::unlink(output.c_str());
    return 0;
}

}  // namespace phonarium::fuzz
