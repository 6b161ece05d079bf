// The AIFF and AIFF-C writer: builds the whole output image in memory (FORM header, FVER for
// AIFF-C, COMM, SSND with the samples, the provenance chunk and a carried ID3 chunk), every
// header number big-endian. AIFF-C "sowt" holds little-endian samples.
#include <new>

#include "engine/formats/ByteCursor.h"
#include "engine/formats/Chunks.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium {

namespace {
constexpr const char* kSigAifc = "-[AudioFile CreateDestBufferAIFC:]";
constexpr uint32_t kAifcVersion1 = 0xA2805140;
}  // namespace

std::array<uint8_t, 10> AiffSampleRateBytes(double rate) {
    struct Row {
        double rate;
        std::array<uint8_t, 10> bytes;
    };
    // 88200 and 96000 keep the exponent 0x4012 with the mantissa's integer bit clear.
    static constexpr Row kRates[] = {
        {44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {48000, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
        {88200, {0x40, 0x12, 0x15, 0x88, 0x80, 0, 0, 0, 0, 0}},
        {96000, {0x40, 0x12, 0x17, 0x70, 0, 0, 0, 0, 0, 0}},
        {176400, {0x40, 0x10, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {192000, {0x40, 0x10, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& r : kRates)
        if (r.rate == rate) return r.bytes;
    return {};
}

void AudioFile::CreateDestBufferAIFC(std::vector<uint8_t>& buffer) {
    OutputImage image;
    CreateDestImageAIFC(image);
    if (error == 0) AppendOutputImage(image, buffer);
}

void AudioFile::CreateDestImageAIFC(OutputImage& image) {
    std::vector<uint8_t>& buffer = image.head;
    const bool aifc = dstFileType == file_type::kAIFC;
    const char* compression = nullptr;
    if (dstEndianessData == kBigEndian) {
        compression = "NONE";
    } else if (dstEndianessData == kLittleEndian && aifc) {
        compression = "sowt";
    } else {
        InternalError(Format("Unknown endianess value %u in %s", static_cast<unsigned>(dstEndianessData), kSigAifc));
        return;
    }
    uint64_t dataBytes = uint64_t{dstFrames} * dstChannelsData * dstSampleBytes;
    if (DestinationBytesHeld() < dataBytes) {
        InternalError("Destination audio data is shorter than its frame count in %s", kSigAifc);
        return;
    }
    const uint64_t id3 = CarriedChunkLength(srcID3ChunkData.size());
    uint64_t formSize = dataBytes + id3 + (id3 & 1) + (aifc ? 130 : 112);
    FitOutputWithin4GB(*this, formSize, dataBytes);
    // Sample data of odd length is followed by a pad byte (never for a stereo layout).
    const uint64_t dataPad = dataBytes & 1;
    formSize += dataPad;

    try {
        PutFourCC(buffer, "FORM");
        PutU32(buffer, static_cast<uint32_t>(formSize), true);
        PutFourCC(buffer, aifc ? "AIFC" : "AIFF");
        if (aifc) {
            PutFourCC(buffer, "FVER");
            PutU32(buffer, 4, true);
            PutU32(buffer, kAifcVersion1, true);
        }
        PutFourCC(buffer, "COMM");
        PutU32(buffer, aifc ? 24 : 18, true);
        PutU16(buffer, static_cast<uint16_t>(dstChannelsData), true);
        PutU32(buffer, dstFrames, true);
        PutU16(buffer, static_cast<uint16_t>(dstSampleBits), true);
        const auto rate = AiffSampleRateBytes(dstFrameRate);
        buffer.insert(buffer.end(), rate.begin(), rate.end());
        if (aifc) {
            PutFourCC(buffer, compression);
            buffer.push_back(0);  // empty compressionName: count 0 and its pad byte
            buffer.push_back(0);
        }
        PutFourCC(buffer, "SSND");
        PutU32(buffer, static_cast<uint32_t>(dataBytes + 8), true);
        PutU32(buffer, 0, true);  // offset
        PutU32(buffer, 0, true);  // blockSize
        image.dataBytes = dataBytes;
        if (dataPad) image.tail.push_back(0);
    } catch (const std::bad_alloc&) {
        MemoryError();
        return;
    }

    std::vector<uint8_t>& tail = image.tail;
    CreateMetadataChunk(tail);
    if (id3) {
        CreateID3Chunk(tail, static_cast<uint32_t>(id3));
        try {
            if (id3 & 1) tail.push_back(0);
        } catch (const std::bad_alloc&) {
            MemoryError();
        }
    }
}

}  // namespace phonarium
