// FLAC destination writer through the libFLAC stream encoder (verify on, level 5). The
// provenance, bext, iXML and ID3 chunks travel in "riff" APPLICATION blocks; Vorbis comments
// and the picture of a FLAC source as native blocks. The file is encoded into a temporary
// file in the destination folder and moved into place without replacing anything.
#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/formats/FileWrite.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium {

namespace {

constexpr const char* kSignature = "-[AudioFile CreateDestBufferFLAC:]";
constexpr uint32_t kPaddingLength = 8192;
constexpr uint32_t kFramesPerBlock = 4096;

// The metadata blocks handed to the encoder; deleted with the writer.
class BlockList {
public:
    ~BlockList() {
        for (auto* b : blocks_) FLAC__metadata_object_delete(b);
    }
    FLAC__StreamMetadata* add(FLAC__MetadataType type) {
        FLAC__StreamMetadata* b = FLAC__metadata_object_new(type);
        if (b) {
            try {
                blocks_.push_back(b);
            } catch (...) {
                FLAC__metadata_object_delete(b);
                return nullptr;
            }
        }
        return b;
    }
    FLAC__StreamMetadata** data() { return blocks_.data(); }
    uint32_t size() const { return static_cast<uint32_t>(blocks_.size()); }

private:
    std::vector<FLAC__StreamMetadata*> blocks_;
};

// An APPLICATION block with id "riff" holding a whole chunk. Returns false with the matching
// line logged when the block cannot be made.
bool AddRiffBlock(BlockList& blocks, std::vector<uint8_t>& chunk, AudioFile& job, const char* allocationLine,
                  const char* copyLine) {
    FLAC__StreamMetadata* b = blocks.add(FLAC__METADATA_TYPE_APPLICATION);
    if (!b) {
        job.Log(allocationLine);
        return false;
    }
    std::memcpy(b->data.application.id, "riff", 4);
    if (!FLAC__metadata_object_application_set_data(b, chunk.data(), static_cast<uint32_t>(chunk.size()), true)) {
        job.Log(copyLine);
        return false;
    }
    return true;
}

bool AddPadding(BlockList& blocks) {
    FLAC__StreamMetadata* b = blocks.add(FLAC__METADATA_TYPE_PADDING);
    if (!b) return false;
    b->length = kPaddingLength;
    return true;
}

// Splits a comment at its first "=" into name and value. False when it has no "=" or an empty
// or invalid name (such a comment cannot be written as a name/value pair).
bool SplitComment(const std::string& comment, std::string& name, std::string& value) {
    const size_t eq = comment.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    name = comment.substr(0, eq);
    value = comment.substr(eq + 1);
    for (unsigned char ch : name)
        if (ch < 0x20 || ch > 0x7D) return false;
    return value.find('\0') == std::string::npos;
}

// The temporary output file, owned here from creation to close (the encoder only writes,
// seeks and tells through the callbacks below).
struct OutputFile {
    std::FILE* f = nullptr;
    bool failed = false;
    ~OutputFile() {
        if (f) std::fclose(f);
    }
    // Flushes to the device and closes; false when anything was not written.
    bool close() {
        bool ok = !failed && std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
        ok = std::fclose(f) == 0 && ok;
        f = nullptr;
        return ok;
    }
};

FLAC__StreamEncoderWriteStatus WriteCallback(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                             uint32_t, uint32_t, void* client) {
    auto* out = static_cast<OutputFile*>(client);
    if (std::fwrite(buffer, 1, bytes, out->f) != bytes) {
        out->failed = true;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus SeekCallback(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client) {
    auto* out = static_cast<OutputFile*>(client);
    return fseeko(out->f, static_cast<off_t>(offset), SEEK_SET) == 0 ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
                                                                     : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
}

FLAC__StreamEncoderTellStatus TellCallback(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client) {
    auto* out = static_cast<OutputFile*>(client);
    const off_t at = ftello(out->f);
    if (at < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
    *offset = static_cast<FLAC__uint64>(at);
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

}  // namespace

void AudioFile::CreateDestBufferFLAC(const std::string& path) {
    const bool bwf = calculateDstR128 && dstBwfMetadata;
    const uint64_t B = bwf ? (srcBextChunkData.empty() ? 610 : srcBextChunkData.size()) : 0;
    const uint64_t X = bwf ? srcIXMLChunkData.size() : 0;
    const uint64_t I = srcID3ChunkData.size();

    setStateTableText("Encoding file...");
    setProgressTableText("");
    RefreshView();

    const uint64_t samplesTotal = uint64_t(dstFrames) * dstChannelsData;
    if (dstSampleBytes != 4 || dstAudioData.size() < samplesTotal * 4) {
        InternalError("Unexpected dataSize in %s", kSignature);
        return;
    }

    auto cannotSave = [&] { error |= error_bit::kCannotSave; };

    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    if (!encoder) {
        Log("<ERROR> FLAC encoder allocation");
        cannotSave();
        return;
    }
    struct EncoderDeleter {
        FLAC__StreamEncoder* e;
        ~EncoderDeleter() { FLAC__stream_encoder_delete(e); }
    } encoderDeleter{encoder};
    BlockList blocks;

    bool ok = FLAC__stream_encoder_set_verify(encoder, true);
    ok &= FLAC__stream_encoder_set_compression_level(encoder, 5);
    ok &= FLAC__stream_encoder_set_channels(encoder, dstChannelsData);
    ok &= FLAC__stream_encoder_set_bits_per_sample(encoder, dstSampleBits);
    ok &= FLAC__stream_encoder_set_sample_rate(encoder, static_cast<uint32_t>(dstFrameRate));
    ok &= FLAC__stream_encoder_set_total_samples_estimate(encoder, dstFrames);

    std::string tempPath;
    OutputFile out;
    bool initialised = false, encoded = false;
    if (ok) {
        // Metadata blocks, in their fixed order.
        std::vector<uint8_t> chunk;
        CreateMetadataChunk(chunk);
        if (error) return;
        if (!chunk.empty() &&
            !AddRiffBlock(blocks, chunk, *this, "<ERROR> FLAC metadata allocation", "<ERROR> FLAC metadata copy")) {
            cannotSave();
            return;
        }
        if (B >= 9) {
            chunk.clear();
            CreateBextChunk(chunk, static_cast<uint32_t>(B));
            if (error) return;
            if (!chunk.empty() &&
                !AddRiffBlock(blocks, chunk, *this, "<ERROR> FLAC metadata allocation", "<ERROR> FLAC metadata copy")) {
                cannotSave();
                return;
            }
        }
        if (X >= 9) {
            chunk.clear();
            CreateIXMLChunk(chunk, static_cast<uint32_t>(X));
            if (error) return;
            if (!chunk.empty() &&
                !AddRiffBlock(blocks, chunk, *this, "<ERROR> iXML metadata allocation", "<ERROR> iXML metadata copy")) {
                cannotSave();
                return;
            }
        }
        if (I >= 9) {
            chunk.clear();
            CreateID3Chunk(chunk, static_cast<uint32_t>(I));
            if (error) return;
            if (!chunk.empty()) {
                if (!AddRiffBlock(blocks, chunk, *this, "<ERROR> ID3v2 metadata allocation", "<ERROR> ID3v2 metadata copy")) {
                    cannotSave();
                    return;
                }
                if (!AddPadding(blocks)) {
                    Log("<ERROR> ID3v2 padding allocation");
                    cannotSave();
                    return;
                }
            }
        }
        if (!srcVorbisComments.empty()) {
            FLAC__StreamMetadata* vc = blocks.add(FLAC__METADATA_TYPE_VORBIS_COMMENT);
            if (!vc) {
                Log("<ERROR> Vorbis comment metadata allocation");
                cannotSave();
                return;
            }
            for (const auto& comment : srcVorbisComments) {
                std::string name, value;
                if (!SplitComment(comment, name, value)) {
                    Log(Format("<WARNING> Vorbis comment without a valid name is not written: %@", comment));
                    continue;
                }
                FLAC__StreamMetadata_VorbisComment_Entry entry;
                if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name.c_str(), value.c_str())) {
                    // A value that is not valid UTF-8 cannot be written either.
                    Log(Format("<WARNING> Vorbis comment that is not valid UTF-8 is not written: %@", name));
                    continue;
                }
                if (!FLAC__metadata_object_vorbiscomment_append_comment(vc, entry, false)) {
                    std::free(entry.entry);
                    Log("<ERROR> Vorbis comment metadata handling");
                    cannotSave();
                    return;
                }
            }
            if (!AddPadding(blocks)) {
                Log("<ERROR> Vorbis comment padding allocation");
                cannotSave();
                return;
            }
        }
        if (srcPictureChunkDict) {
            const PictureBlock& pic = *srcPictureChunkDict;
            FLAC__StreamMetadata* p = blocks.add(FLAC__METADATA_TYPE_PICTURE);
            if (!p) {
                Log("<ERROR> Picture metadata allocation");
                cannotSave();
                return;
            }
            p->data.picture.type = static_cast<FLAC__StreamMetadata_Picture_Type>(pic.type);
            p->data.picture.width = pic.width;
            p->data.picture.height = pic.height;
            p->data.picture.depth = pic.depth;
            p->data.picture.colors = pic.colors;
            std::string mime = pic.mimeType, description = pic.description;
            std::vector<uint8_t> data = pic.data;
            if (!FLAC__metadata_object_picture_set_mime_type(p, mime.data(), true) ||
                !FLAC__metadata_object_picture_set_description(p, reinterpret_cast<FLAC__byte*>(description.data()), true) ||
                !FLAC__metadata_object_picture_set_data(p, data.data(), static_cast<FLAC__uint32>(data.size()), true)) {
                Log("<ERROR> Picture metadata copy");
                cannotSave();
                return;
            }
        }

        if (blocks.size() > 0) ok = FLAC__stream_encoder_set_metadata(encoder, blocks.data(), blocks.size());
    }

    if (ok) {
        // Encode into a fresh temporary file beside the destination.
        tempPath = MakeTemporaryPath(path);
        const int fd = ::open(tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        out.f = fd >= 0 ? ::fdopen(fd, "w+b") : nullptr;
        if (!out.f) {
            Log(Format("<ERROR> Cannot write %@: %@", path, std::string(std::strerror(errno))));
            if (fd >= 0) {
                ::close(fd);
                ::unlink(tempPath.c_str());
            }
            cannotSave();
            return;
        }
        const FLAC__StreamEncoderInitStatus init =
            FLAC__stream_encoder_init_stream(encoder, WriteCallback, SeekCallback, TellCallback, nullptr, &out);
        if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
            Log(Format("<ERROR> FLAC encoder initialisation: %s", FLAC__StreamEncoderInitStatusString[init]));
            ok = false;
        } else {
            initialised = encoded = true;
            const int bigEndian = dstEndianessData == kBigEndian;
            const uint32_t bits = dstSampleBits;
            std::vector<FLAC__int32> block(size_t(kFramesPerBlock) * dstChannelsData);
            const uint8_t* src = dstAudioData.data();
            const uint64_t step = ProgressStep(dstFrames);
            uint64_t nextReport = step;
            uint32_t percent = 0;
            for (uint64_t frame = 0; frame < dstFrames && encoded;) {
                const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kFramesPerBlock, dstFrames - frame));
                const size_t count = size_t(n) * dstChannelsData;
                for (size_t i = 0; i < count; ++i, src += 4) {
                    uint32_t v = bigEndian ? (uint32_t(src[0]) << 24) | (uint32_t(src[1]) << 16) | (uint32_t(src[2]) << 8) | src[3]
                                           : (uint32_t(src[3]) << 24) | (uint32_t(src[2]) << 16) | (uint32_t(src[1]) << 8) | src[0];
                    // Keep the low bits of the sample size, as the integer writers do.
                    if (bits > 0 && bits < 32) {
                        const uint32_t sign = 1u << (bits - 1);
                        v &= (sign << 1) - 1;
                        v = (v ^ sign) - sign;
                    }
                    block[i] = static_cast<FLAC__int32>(v);
                }
                encoded = FLAC__stream_encoder_process_interleaved(encoder, block.data(), n);
                frame += n;
                while (frame >= nextReport && percent < 100) {
                    updateProgressTableText(++percent);
                    nextReport += step;
                }
            }
        }
    }

    bool finished = false;
    if (initialised) finished = FLAC__stream_encoder_finish(encoder);
    if (out.f && !out.close()) {
        Log(Format("<ERROR> Cannot write %@: %@", path, std::string(std::strerror(errno))));
        finished = false;
    }
    const bool complete = ok && encoded && finished;
    Log(Format("<Info> FLAC encoding %@", std::string(complete ? "complete" : "failed")));
    Log(Format("<Info>   state: %s", FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(encoder)]));

    if (!complete) {
        if (!tempPath.empty()) ::unlink(tempPath.c_str());
        cannotSave();
        return;
    }
    std::string reason;
    if (!MoveIntoPlaceNoReplace(tempPath, path, reason)) {
        Log(Format("<ERROR> Cannot write %@: %@", path, reason));
        cannotSave();
    }
}

}  // namespace phonarium
