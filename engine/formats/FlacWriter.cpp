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
#include "engine/job/BlockLoop.h"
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

// The stream's destination: a dup of the pending output's descriptor as a stdio stream (the
// encoder writes, seeks and tells through the callbacks below).
struct OutputStream {
    std::FILE* f = nullptr;
    bool failed = false;
    uint64_t written = 0;  // bytes handed to the stream, for the early writeback
    WritebackStarter writeback;
    ~OutputStream() {
        if (f) std::fclose(f);
    }
    bool open(const PendingOutput& file) {
        const int fd = ::dup(file.fd());
        f = fd >= 0 ? ::fdopen(fd, "w+b") : nullptr;
        if (!f && fd >= 0) ::close(fd);
        return f != nullptr;
    }
    // Flushes and closes; false when anything was not written.
    bool close() {
        bool ok = !failed && std::fflush(f) == 0;
        ok = std::fclose(f) == 0 && ok;
        f = nullptr;
        return ok;
    }
};

FLAC__StreamEncoderWriteStatus WriteCallback(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                             uint32_t, uint32_t, void* client) {
    auto* out = static_cast<OutputStream*>(client);
    if (std::fwrite(buffer, 1, bytes, out->f) != bytes) {
        out->failed = true;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    // What stdio has passed on by now (all but its buffer) may start going to the device.
    out->written += bytes;
    out->writeback.reached(::fileno(out->f), out->written > BUFSIZ ? out->written - BUFSIZ : 0);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus SeekCallback(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client) {
    auto* out = static_cast<OutputStream*>(client);
    return fseeko(out->f, static_cast<off_t>(offset), SEEK_SET) == 0 ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
                                                                     : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
}

FLAC__StreamEncoderTellStatus TellCallback(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client) {
    auto* out = static_cast<OutputStream*>(client);
    const off_t at = ftello(out->f);
    if (at < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
    *offset = static_cast<FLAC__uint64>(at);
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

bool ConfigureEncoder(const AudioFile& job, FLAC__StreamEncoder* encoder) {
    bool ok = FLAC__stream_encoder_set_verify(encoder, job.verifyFlac);
    ok &= FLAC__stream_encoder_set_compression_level(encoder, 5);
    ok &= FLAC__stream_encoder_set_channels(encoder, job.dstChannelsData);
    ok &= FLAC__stream_encoder_set_bits_per_sample(encoder, job.dstSampleBits);
    ok &= FLAC__stream_encoder_set_sample_rate(encoder, static_cast<uint32_t>(job.dstFrameRate));
    ok &= FLAC__stream_encoder_set_total_samples_estimate(encoder, job.dstFrames);
    return ok;
}

// The chunks in "riff" APPLICATION blocks: provenance, bext, iXML, ID3 (with its padding).
// False when the writing must end (the reason logged, or the job's error set).
bool AddChunkBlocks(AudioFile& job, BlockList& blocks) {
    const bool bwf = job.calculateDstR128 && job.dstBwfMetadata;
    const uint64_t B = bwf ? (job.srcBextChunkData.empty() ? 610 : job.srcBextChunkData.size()) : 0;
    const uint64_t X = bwf ? job.srcIXMLChunkData.size() : 0;
    const uint64_t I = job.srcID3ChunkData.size();

    std::vector<uint8_t> chunk;
    job.CreateMetadataChunk(chunk);
    if (job.error) return false;
    if (!chunk.empty() &&
        !AddRiffBlock(blocks, chunk, job, "<ERROR> FLAC metadata allocation", "<ERROR> FLAC metadata copy"))
        return false;
    if (B >= 9) {
        chunk.clear();
        job.CreateBextChunk(chunk, static_cast<uint32_t>(B));
        if (job.error) return false;
        if (!chunk.empty() &&
            !AddRiffBlock(blocks, chunk, job, "<ERROR> FLAC metadata allocation", "<ERROR> FLAC metadata copy"))
            return false;
    }
    if (X >= 9) {
        chunk.clear();
        job.CreateIXMLChunk(chunk, static_cast<uint32_t>(X));
        if (job.error) return false;
        if (!chunk.empty() &&
            !AddRiffBlock(blocks, chunk, job, "<ERROR> iXML metadata allocation", "<ERROR> iXML metadata copy"))
            return false;
    }
    if (I >= 9) {
        chunk.clear();
        job.CreateID3Chunk(chunk, static_cast<uint32_t>(I));
        if (job.error) return false;
        if (!chunk.empty()) {
            if (!AddRiffBlock(blocks, chunk, job, "<ERROR> ID3v2 metadata allocation", "<ERROR> ID3v2 metadata copy"))
                return false;
            if (!AddPadding(blocks)) {
                job.Log("<ERROR> ID3v2 padding allocation");
                return false;
            }
        }
    }
    return true;
}

// The source's Vorbis comments (written even when the list is empty) and their padding.
bool AddVorbisCommentBlock(AudioFile& job, BlockList& blocks) {
    if (!job.hasVorbisComments()) return true;
    FLAC__StreamMetadata* vc = blocks.add(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    if (!vc) {
        job.Log("<ERROR> Vorbis comment metadata allocation");
        return false;
    }
    for (const auto& comment : job.srcVorbisComments) {
        std::string name, value;
        if (!SplitComment(comment, name, value)) {
            job.Log(Format("<WARNING> Vorbis comment without a valid name is not written: %@", comment));
            continue;
        }
        FLAC__StreamMetadata_VorbisComment_Entry entry;
        if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name.c_str(), value.c_str())) {
            // A value that is not valid UTF-8 cannot be written either.
            job.Log(Format("<WARNING> Vorbis comment that is not valid UTF-8 is not written: %@", name));
            continue;
        }
        if (!FLAC__metadata_object_vorbiscomment_append_comment(vc, entry, false)) {
            std::free(entry.entry);
            job.Log("<ERROR> Vorbis comment metadata handling");
            return false;
        }
    }
    if (!AddPadding(blocks)) {
        job.Log("<ERROR> Vorbis comment padding allocation");
        return false;
    }
    return true;
}

bool AddPictureBlock(AudioFile& job, BlockList& blocks) {
    if (!job.srcPictureChunkDict) return true;
    const PictureBlock& pic = *job.srcPictureChunkDict;
    FLAC__StreamMetadata* p = blocks.add(FLAC__METADATA_TYPE_PICTURE);
    if (!p) {
        job.Log("<ERROR> Picture metadata allocation");
        return false;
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
        job.Log("<ERROR> Picture metadata copy");
        return false;
    }
    return true;
}

// Feeds every frame of the destination's samples to the encoder as 32-bit integers of the
// sample size.
bool EncodeSamples(AudioFile& job, FLAC__StreamEncoder* encoder) {
    std::vector<FLAC__int32> block(size_t(kFramesPerBlock) * job.dstChannelsData);
    PieceProgress progress(job, job.dstFrames);
    bool encoded = true;
    for (uint64_t frame = 0; frame < job.dstFrames && encoded;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kFramesPerBlock, job.dstFrames - frame));
        if (!job.DestinationIntegers(frame, frame + n, block.data())) {
            job.Log("<ERROR> The source file became shorter while it was converted");
            job.error |= error_bit::kInvalidHeader;
            return false;
        }
        encoded = FLAC__stream_encoder_process_interleaved(encoder, block.data(), n);
        frame += n;
        progress.reached(frame);
    }
    return encoded;
}

}  // namespace

void AudioFile::CreateDestBufferFLAC(const std::string& path) {
    setStateTableText("Encoding file...");
    setProgressTableText("");
    RefreshView();

    const uint64_t samplesTotal = uint64_t(dstFrames) * dstChannelsData;
    if (dstSampleBytes != 4 || DestinationBytesHeld() < samplesTotal * 4) {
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

    bool ok = ConfigureEncoder(*this, encoder);
    if (ok) {
        // Metadata blocks, in their fixed order.
        if (!AddChunkBlocks(*this, blocks) || !AddVorbisCommentBlock(*this, blocks) || !AddPictureBlock(*this, blocks)) {
            if (!error) cannotSave();
            return;
        }
        if (blocks.size() > 0) ok = FLAC__stream_encoder_set_metadata(encoder, blocks.data(), blocks.size());
    }

    // Encode into a file that gets its name only when complete.
    PendingOutput file;
    OutputStream out;
    bool initialised = false, encoded = false;
    if (ok) {
        std::string reason;
        if (!file.Open(path, reason) || !out.open(file)) {
            Log(Format("<ERROR> Cannot write %@: %@", path, reason.empty() ? std::string(std::strerror(errno)) : reason));
            cannotSave();
            return;
        }
        const FLAC__StreamEncoderInitStatus init =
            FLAC__stream_encoder_init_stream(encoder, WriteCallback, SeekCallback, TellCallback, nullptr, &out);
        if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
            Log(Format("<ERROR> FLAC encoder initialisation: %s", FLAC__StreamEncoderInitStatusString[init]));
            ok = false;
        } else {
            initialised = true;
            encoded = EncodeSamples(*this, encoder);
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
        cannotSave();
        return;
    }
    std::string finalPath = path;
    PublishJobOutput(*this, file, finalPath);
}

}  // namespace phonarium
