// Fuzzes the WAV reader: each input is written to a scratch file and read twice (header
// only, then with the samples), as the analysis and processing stages do. A reading that
// succeeds is written back out as WAV and AIFF-C images to exercise the carried chunks.
#include "ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace phonarium;
    static const std::string source = fuzz::ScratchPath("wav", ".wav");
    if (!fuzz::WriteScratch(source, data, size)) return 0;
    AudioFile job(source, true, true);
    job.warnPreprocess = false;
    if (!job.AnalyseWAV(true) || job.error) return 0;
    if (!job.AnalyseWAV(false) || job.error) return 0;

    // Write what was read: the same samples, the carried chunks, both containers.
    job.dstFrames = job.srcFrames;
    job.dstFrameRate = job.srcFrameRate;
    job.dstChannelsData = job.srcChannels;
    job.dstSampleBits = job.srcSampleBits;
    job.dstSampleBytes = job.srcSampleBytes;
    job.dstAudioData = job.srcAudioData;
    job.calculateDstR128 = job.dstBwfMetadata = true;
    std::vector<uint8_t> image;
    job.dstFileType = 2;
    job.dstEndianessValues = job.dstEndianessData = kLittleEndian;
    job.CreateDestBufferWAV(image);
    image.clear();
    job.dstFileType = 8;
    job.dstEndianessValues = kBigEndian;
    job.CreateDestBufferAIFC(image);
    return 0;
}
