// The WAV writer: builds the whole output image in memory (RIFF header, a PCM fmt chunk,
// extensible with its speaker mask for six channels, the samples, the provenance chunk and the carried bext, iXML and ID3 chunks).
// The processing stage writes the image without replacing any file.
#include <cmath>
#include <iterator>
#include <new>

#include "engine/formats/ByteCursor.h"
#include "engine/formats/Chunks.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium {

namespace {
constexpr const char* kSigWav = "-[AudioFile CreateDestBufferWAV:]";
constexpr uint64_t kMaxContainer = 0xFFFFFFFFull;

uint64_t WholeSeconds(uint32_t frames, double rate) {
    return rate > 0 ? static_cast<uint64_t>(std::floor(static_cast<double>(frames) / rate)) : 0;
}
}  // namespace

ContainerFit FitWithin4GB(uint64_t containerSize, uint64_t dataBytes, uint64_t frameBytes) {
    ContainerFit fit{containerSize, dataBytes, 0, false};
    if (containerSize <= kMaxContainer || frameBytes == 0) return fit;
    const uint64_t excess = containerSize - kMaxContainer;
    uint64_t frames = (excess + frameBytes - 1) / frameBytes;
    if (frames * frameBytes > dataBytes) frames = dataBytes / frameBytes;
    const uint64_t cut = frames * frameBytes;
    fit.containerSize -= cut;
    fit.dataBytes -= cut;
    fit.framesCut = frames;
    fit.truncated = frames > 0;
    return fit;
}

void FitOutputWithin4GB(AudioFile& job, uint64_t& containerSize, uint64_t& dataBytes) {
    const uint64_t frameBytes = uint64_t{job.dstSampleBytes} * job.dstChannelsData;
    // With odd-sized frames the data may need a pad byte after cutting: leave room for it.
    const uint64_t padRoom = frameBytes & 1;
    const ContainerFit fit = FitWithin4GB(containerSize + padRoom, dataBytes, frameBytes);
    if (!fit.truncated) return;
    containerSize = fit.containerSize - padRoom;
    dataBytes = fit.dataBytes;
    job.dstFrames -= static_cast<uint32_t>(fit.framesCut);
    const uint64_t src = WholeSeconds(job.srcFrames, job.srcFrameRate);
    const uint64_t dst = WholeSeconds(job.dstFrames, job.dstFrameRate);
    const auto m1 = static_cast<unsigned long>(src / 60), s1 = static_cast<unsigned long>(src % 60);
    const auto m2 = static_cast<unsigned long>(dst / 60), s2 = static_cast<unsigned long>(dst % 60);
    job.Log(Format("<WARNING> Audio duration trucated from %02lu:%02lu > %02lu:%02lu to fit within 4GB limit", m1, s1,
                   m2, s2));
    job.setDurationTableText(Format("%02lu:%02lu > %02lu:%02lu", m1, s1, m2, s2));
    job.RefreshView();
    job.warning |= warning_bit::kTruncated4GB;
}

void AudioFile::CreateDestBufferWAV(std::vector<uint8_t>& buffer) {
    OutputImage image;
    CreateDestImageWAV(image);
    if (error == 0) AppendOutputImage(image, buffer);
}

uint64_t AudioFile::DestinationHeadBytes() const {
    // RIFF header, a 16-byte fmt chunk and the data chunk's header; FORM header, [FVER,] COMM
    // and the SSND chunk's header with its offset and block size.
    if (IsWavOutput(dstFileType)) return 12 + (WavChannelMask() != 0 ? 48 : 24) + 8;
    if (dstFileType == file_type::kAIFF) return 12 + 26 + 16;
    if (dstFileType == file_type::kAIFC) return 12 + 12 + 32 + 16;
    return 0;
}

uint32_t AudioFile::WavChannelMask() const {
    constexpr uint32_t kFrontLeft = 0x1, kFrontRight = 0x2, kFrontCentre = 0x4, kLowFrequency = 0x8,
                       kSideLeft = 0x200, kSideRight = 0x400;
    if (!IsWavOutput(dstFileType) || dstChannelsData != 6) return 0;
    return kFrontLeft | kFrontRight | kFrontCentre | kLowFrequency | kSideLeft | kSideRight;
}

void AudioFile::CreateDestImageWAV(OutputImage& image) {
    std::vector<uint8_t>& buffer = image.head;
    uint64_t dataBytes = uint64_t{dstFrames} * dstChannelsData * dstSampleBytes;
    if (DestinationBytesHeld() < dataBytes) {
        InternalError("Destination audio data is shorter than its frame count in %s", kSigWav);
        return;
    }
    const bool broadcast = calculateDstR128 && dstBwfMetadata;
    const uint64_t bext =
        CarriedChunkLength(broadcast ? (srcBextChunkData.empty() ? kBextFreshChunkBytes : srcBextChunkData.size()) : 0);
    const uint64_t ixml = CarriedChunkLength(broadcast ? srcIXMLChunkData.size() : 0);
    const uint64_t id3 = CarriedChunkLength(srcID3ChunkData.size());
    const uint32_t mask = WavChannelMask();
    const uint64_t extension = mask != 0 ? 24 : 0;  // cbSize, valid bits, mask and sub-format
    uint64_t riffSize = dataBytes + bext + ixml + id3 + (bext & 1) + (ixml & 1) + (id3 & 1) + 102 + extension;
    FitOutputWithin4GB(*this, riffSize, dataBytes);
    // A single-channel 24-bit output with an odd frame count has an odd data chunk: its pad
    // byte keeps the following chunks on even offsets, where every reader looks for them.
    const uint64_t dataPad = dataBytes & 1;
    riffSize += dataPad;

    const uint32_t rate = static_cast<uint32_t>(dstFrameRate);
    const uint16_t blockAlign = static_cast<uint16_t>(dstSampleBytes * dstChannelsData);
    try {
        PutFourCC(buffer, "RIFF");
        PutU32(buffer, static_cast<uint32_t>(riffSize), false);
        PutFourCC(buffer, "WAVE");
        PutFourCC(buffer, "fmt ");
        PutU32(buffer, static_cast<uint32_t>(16 + extension), false);
        PutU16(buffer, mask != 0 ? 0xFFFE : 1, false);
        PutU16(buffer, static_cast<uint16_t>(dstChannelsData), false);
        PutU32(buffer, rate, false);
        PutU32(buffer, uint32_t{blockAlign} * rate, false);
        PutU16(buffer, blockAlign, false);
        if (mask != 0) {
            // The container's bits, then the valid bits, the speaker mask and the PCM sub-format.
            PutU16(buffer, static_cast<uint16_t>(dstSampleBytes * 8), false);
            PutU16(buffer, 22, false);
            PutU16(buffer, static_cast<uint16_t>(dstSampleBits), false);
            PutU32(buffer, mask, false);
            static constexpr uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
            buffer.insert(buffer.end(), std::begin(kPcmSubFormat), std::end(kPcmSubFormat));
        } else {
            PutU16(buffer, static_cast<uint16_t>(dstSampleBits), false);
        }
        PutFourCC(buffer, "data");
        PutU32(buffer, static_cast<uint32_t>(dataBytes), false);
        image.dataBytes = dataBytes;
        if (dataPad) image.tail.push_back(0);
    } catch (const std::bad_alloc&) {
        MemoryError();
        return;
    }

    std::vector<uint8_t>& tail = image.tail;
    CreateMetadataChunk(tail);
    auto pad = [&tail](uint64_t length) {
        if (length & 1) tail.push_back(0);
    };
    try {
        if (bext) {
            CreateBextChunk(tail, static_cast<uint32_t>(bext));
            pad(bext);
        }
        if (ixml) {
            CreateIXMLChunk(tail, static_cast<uint32_t>(ixml));
            pad(ixml);
        }
        if (id3) {
            CreateID3Chunk(tail, static_cast<uint32_t>(id3));
            pad(id3);
        }
    } catch (const std::bad_alloc&) {
        MemoryError();
    }
}

}  // namespace phonarium
