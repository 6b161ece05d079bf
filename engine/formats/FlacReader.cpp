// FLAC source reader through the libFLAC stream decoder: stream info, the carried metadata
// blocks (Vorbis comments, picture, chunks in "riff" APPLICATION blocks) and the samples as
// little-endian bytes, or in a conversion straight as doubles, with the MD5 signature checked
// and the frame count verified. The stream comes from a bounded byte source (a file or an
// image in memory).
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "engine/formats/ByteCursor.h"
#include "engine/formats/Chunks.h"
#include "engine/formats/FlacSamples.h"
#include "engine/formats/ReaderSupport.h"
#include "engine/formats/SourceFile.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium {

namespace {

// A chunk carried in an APPLICATION block: the block's data from the chunk ID on, and
// whether the application id was "riff" (little-endian chunk header).
struct CarriedChunk {
    // Set by KeepChunk for the first block of its kind; a later block of the same kind is only
    // logged, so this also marks the slot as taken.
    bool found = false;
    // True only when the block's application id is exactly "riff"; LogCarriedChunk then reads the
    // chunk's size field in that order instead of the other.
    bool littleEndian = false;
    // The application data after the 4-byte id: the chunk's 4-byte ID, its 4-byte size, then its
    // body. It is at least 8 bytes long because MetadataCallback keeps no shorter block.
    std::vector<uint8_t> bytes;
};

// The growing buffer of decoded sample bytes, in the job's scratch space (memory within its
// share, else a scratch file). Each byte is written once by the decoder.
class DecodedBytes {
public:
    // Every allocation in reserve goes to this space, so it must be set before the first reserve;
    // AnalyseFLAC sets it right after creating the context.
    void setSpace(std::shared_ptr<ScratchSpace> space) { space_ = std::move(space); }
    // Counts the bytes handed out by append, which may be fewer than the buffer holds after a
    // generous reserve.
    size_t size() const { return used_; }
    const uint8_t* data() const { return bytes_.data(); }
    // Room for at least n bytes in all; false when it cannot be had.
    bool reserve(uint64_t n) {
        // A request the buffer already covers allocates nothing; on a platform with a narrower
        // size_t, a request beyond it fails instead of being truncated.
        if (n <= bytes_.size()) return true;
        if (n > std::numeric_limits<size_t>::max()) return false;
        try {
            WorkBuffer<uint8_t> grown;
            grown.allocate(static_cast<size_t>(n), space_);
            // Only the used prefix is copied, because the bytes past used_ were never written.
            if (used_) std::memcpy(grown.data(), bytes_.data(), used_);
            // After the swap, grown holds the old buffer and releases it when it leaves scope.
            bytes_.swap(grown);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    // Appends n bytes, growing geometrically when the declared length was too small.
    uint8_t* append(uint64_t n) {
        // Example: capacity 1000, used 900, n 200 asks first for max(1100, 1500) = 1500 bytes; if
        // that fails, exactly 1100 is tried before append gives nullptr.
        const uint64_t capacity = bytes_.size();
        if (used_ + n > capacity && !reserve(std::max<uint64_t>(used_ + n, capacity + capacity / 2)) &&
            !reserve(used_ + n))
            return nullptr;
        // The pointer stays valid only until the next append, which may move the buffer.
        uint8_t* at = bytes_.data() + used_;
        used_ += static_cast<size_t>(n);
        return at;
    }
    // The decoded bytes, handed over.
    WorkBuffer<uint8_t> take() {
        // The buffer is cut to the written length so the receiver sees exactly the decoded bytes;
        // used_ goes back to 0 so this object holds nothing afterwards.
        bytes_.resize(used_);
        used_ = 0;
        return std::move(bytes_);
    }

private:
    WorkBuffer<uint8_t> bytes_;
    size_t used_ = 0;
    std::shared_ptr<ScratchSpace> space_;
};

// Damage the decoder reports or that shows in the frame numbers. libFLAC goes on after a frame
// it cannot decode (a CRC mismatch gives a silent frame, a lost frame is simply skipped), so a
// stream without an MD5 signature would convert with a dropout; every such event fails the
// reading instead.
struct StreamDamage {
    // note keeps only the first event; later ones are dropped, so the failure line names the
    // earliest damage.
    std::string first;  // what was found first, empty while the stream is whole
    // Set from the stream info's total samples; decoderError uses it to tell trailing bytes from
    // lost audio.
    uint64_t declaredFrames = 0;  // 0 when the stream info gives no length

    void note(std::string what) {
        if (first.empty()) first = std::move(what);
    }
    // Frames must follow each other without a gap or an overlap. The decoder gives a lost frame
    // as a silent one in its place, which comes from no bytes of the stream: a frame that
    // ends where the one before it ended was never in the file.
    void checkFrame(const FLAC__StreamDecoder* decoder, const FLAC__Frame* frame, uint64_t framesDecoded) {
        // The decode position is the byte offset after the frame just decoded, taken through the
        // tell callback. Example: a frame ends at byte 40960 and the next frame reported also ends
        // at 40960, so it consumed no bytes and is noted as missing.
        FLAC__uint64 end = 0;
        if (FLAC__stream_decoder_get_decode_position(decoder, &end)) {
            if (haveEnd && end == lastEnd)
                note(Format("the frame at sample frame %llu is missing",
                            static_cast<unsigned long long>(frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                                                                ? frame->header.number.sample_number
                                                                : framesDecoded)));
            lastEnd = end;
            haveEnd = true;
        }
        // A header that carries a frame number instead of a sample number gets only the position
        // test above.
        if (frame->header.number_type != FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER) return;
        const uint64_t at = frame->header.number.sample_number;
        // Example: 8192 frames decoded so far but the frame says it starts at 12288, so a gap is
        // noted; a start at 4096 would be an overlap.
        if (at != framesDecoded)
            note(Format("a frame starts at sample frame %llu where %llu was expected", static_cast<unsigned long long>(at),
                        static_cast<unsigned long long>(framesDecoded)));
    }
    // Example: 441000 frames declared and 441000 decoded, then sync is lost on a trailing tag:
    // only trailingBytes is set. With no declared length (0), every lost sync counts as damage.
    void decoderError(FLAC__StreamDecoderErrorStatus status, uint64_t framesDecoded) {
        // Bytes after the last declared frame (a trailing tag) lose no audio.
        if (status == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC && declaredFrames != 0 &&
            framesDecoded >= declaredFrames) {
            trailingBytes = true;
            return;
        }
        note(Format("%s after sample frame %llu", FLAC__StreamDecoderErrorStatusString[status],
                    static_cast<unsigned long long>(framesDecoded)));
    }
    bool damaged() const { return !first.empty(); }
    // lastEnd and haveEnd carry the previous frame's end between calls; haveEnd stays false until
    // a position was read, so the first frame is never compared.
    FLAC__uint64 lastEnd = 0;
    bool haveEnd = false;
    std::string failureLine() const { return Format("<ERROR> FLAC stream is damaged: %@", first); }
    // Read by AnalyseFLAC only to log a warning; FlacSampleReader does not look at it.
    bool trailingBytes = false;
};

// One context per AnalyseFLAC call, passed as client data to every callback: the callbacks fill it
// while the decoder runs and AnalyseFLAC reads it once the decoder returns.
struct DecodeContext {
    AudioFile* job = nullptr;
    const ByteSource* source = nullptr;
    uint64_t position = 0;  // of the next byte the decoder reads
    // Used only to judge whether the declared length is plausible before allocating for it.
    uint64_t fileLength = 0;

    bool haveStreamInfo = false;
    uint64_t totalSamples = 0;
    uint32_t channels = 0, bitsPerSample = 0, bytesPerSample = 0, sampleRate = 0;

    bool haveComments = false;
    std::vector<std::string> comments;
    bool havePicture = false;
    PictureBlock picture;
    CarriedChunk wexh, id3, bext, ixml;

    // Samples: when countOnly, frames are counted and nothing is stored.
    bool countOnly = false;
    // A conversion that may stream leaves a stream of declared length undecoded; its samples
    // are decoded a piece at a time later (FlacSampleReader).
    bool holding = false;
    // Used only when neither holding nor doubles applies and countOnly is off.
    DecodedBytes samples;
    // In a conversion with a declared length, the samples go straight into the job's double
    // buffer (room for doubleFrames frames), and the source's levels are gathered per block.
    double* doubles = nullptr;
    uint64_t doubleFrames = 0;
    // Present only in the doubles path; AnalyseFLAC hands it to sourceLevels when the reading
    // succeeds.
    std::optional<metrics::ChannelLevels> levels;
    uint64_t framesDecoded = 0;
    // Set by the write and metadata callbacks, which cannot report an allocation failure
    // otherwise; AnalyseFLAC checks it after the decoder returns.
    bool memoryFailed = false;
    bool frameMismatch = false;
    StreamDamage damage;
};

// Reads up to *bytes bytes from the source at the tracked position. A read of zero bytes reports
// end of stream, so a source that stops early ends decoding there and the frame count check
// catches the shortfall.
FLAC__StreamDecoderReadStatus ReadCallback(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client) {
    auto* ctx = static_cast<DecodeContext*>(client);
    if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    const uint64_t n = ctx->source->readSome(ctx->position, buffer, *bytes);
    ctx->position += n;
    *bytes = static_cast<size_t>(n);
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// The position of the next byte the decoder reads, for its decode position.
FLAC__StreamDecoderTellStatus TellCallback(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client) {
    *offset = static_cast<DecodeContext*>(client)->position;
    // Tell must answer for the decode position that StreamDamage::checkFrame relies on.
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

// Stores one decoded frame in the mode chosen at stream info: as doubles, as little-endian bytes,
// or only counted. Any sample width other than 2 or 3 bytes aborts the decoding, as does an
// earlier allocation failure.
FLAC__StreamDecoderWriteStatus WriteCallback(const FLAC__StreamDecoder* decoder, const FLAC__Frame* frame,
                                             const FLAC__int32* const buffer[], void* client) {
    auto* ctx = static_cast<DecodeContext*>(client);
    const uint32_t bytes = ctx->bytesPerSample;
    if (ctx->memoryFailed || (bytes != 2 && bytes != 3)) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    // Interleaving follows the stream info: a frame of another layout cannot be placed.
    if (frame->header.channels != ctx->channels || frame->header.bits_per_sample != ctx->bitsPerSample) {
        ctx->frameMismatch = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const uint32_t blocksize = frame->header.blocksize;
    // Damage is only recorded here; decoding goes on and AnalyseFLAC acts on it after the whole
    // stream was decoded.
    ctx->damage.checkFrame(decoder, frame, ctx->framesDecoded);
    if (ctx->doubles) {
        // Frames beyond the declared length are only counted; the count check refuses them.
        if (ctx->framesDecoded + blocksize <= ctx->doubleFrames) {
            const uint32_t channels = ctx->channels;
            // Interleaved layout: sample of frame f and channel c is at f * channels + c.
            double* x = ctx->doubles + ctx->framesDecoded * channels;
            for (uint32_t i = 0; i < blocksize; ++i)
                for (uint32_t c = 0; c < channels; ++c) x[uint64_t{i} * channels + c] = static_cast<double>(buffer[c][i]);
            // Levels are gathered block by block from the samples just written, while they are
            // still at hand.
            if (ctx->levels) ctx->levels->Add(x, blocksize);
        }
    } else if (!ctx->countOnly) {
        // Example: 4096 frames, 2 channels, 3 bytes gives 24576 bytes for this frame.
        uint8_t* out = ctx->samples.append(uint64_t(blocksize) * ctx->channels * bytes);
        if (!out) {
            ctx->memoryFailed = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        const uint32_t channels = ctx->channels;
        // The low three bytes of the two's-complement value, lowest first: 0x123456 gives 56 34
        // 12, and -1 gives FF FF FF.
        if (bytes == 3) {
            for (uint32_t i = 0; i < blocksize; ++i)
                for (uint32_t c = 0; c < channels; ++c) {
                    const uint32_t v = static_cast<uint32_t>(buffer[c][i]);
                    out[0] = uint8_t(v);
                    out[1] = uint8_t(v >> 8);
                    out[2] = uint8_t(v >> 16);
                    out += 3;
                }
        } else {
            // Two bytes, lowest first: -2 (0xFFFFFFFE) gives FE FF.
            for (uint32_t i = 0; i < blocksize; ++i)
                for (uint32_t c = 0; c < channels; ++c) {
                    const uint32_t v = static_cast<uint32_t>(buffer[c][i]);
                    out[0] = uint8_t(v);
                    out[1] = uint8_t(v >> 8);
                    out += 2;
                }
        }
    }
    // Counted in every mode, including countOnly, which is how a stream without a declared length
    // gets its frame count.
    ctx->framesDecoded += blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Callers pass only blocks with at least 8 data bytes after the 4-byte id, so m->length - 4 cannot
// wrap around.
void KeepChunk(DecodeContext* ctx, CarriedChunk& kept, const char* duplicateLine, const FLAC__StreamMetadata* m) {
    if (kept.found) {
        ctx->job->Log(duplicateLine);
        return;
    }
    const FLAC__StreamMetadata_Application& app = m->data.application;
    kept.found = true;
    // Only the exact lowercase id "riff" counts as little-endian; any other id of a kept block is
    // read the other way.
    kept.littleEndian = std::string(reinterpret_cast<const char*>(app.id), 4) == "riff";
    kept.bytes.assign(app.data, app.data + (m->length - 4));
}

// An allocation failure while copying a block is recorded rather than thrown out of the callback;
// AnalyseFLAC reports it when the decoder returns.
void MetadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* client) {
    auto* ctx = static_cast<DecodeContext*>(client);
    AudioFile& job = *ctx->job;
    try {
        switch (m->type) {
            case FLAC__METADATA_TYPE_STREAMINFO: {
                job.Log("<Info> Analysing FLAC metadata stream info");
                const auto& si = m->data.stream_info;
                ctx->haveStreamInfo = true;
                ctx->totalSamples = si.total_samples;
                ctx->channels = si.channels;
                ctx->bitsPerSample = si.bits_per_sample;
                // Whole bytes rounded up: 16 bits gives 2, 20 or 24 bits give 3, 12 bits gives 2.
                ctx->bytesPerSample = (si.bits_per_sample + 7) / 8;
                ctx->sampleRate = si.sample_rate;
                ctx->damage.declaredFrames = si.total_samples;
                // One allocation up front when the declared length is plausible for the file's
                // size; otherwise (or when the declaration is wrong) the buffer grows as needed.
                const uint64_t declared = si.total_samples * si.channels * ctx->bytesPerSample;
                // Example: a 1 MB file declaring 100 MB of samples fails 100 MB / 64 <= 1 MB, so
                // nothing is reserved and the buffer grows as frames arrive. A declared length of
                // 0 is never plausible.
                const bool plausible = declared > 0 && declared / 64 <= ctx->fileLength;
                const bool decodable = ctx->bytesPerSample == 2 || ctx->bytesPerSample == 3;
                // Holding is checked first: it leaves the audio frames undecoded; decoding into
                // doubles comes second, and a plain reserve last.
                if (!ctx->countOnly && job.holdSourceSamples && plausible && decodable && si.total_samples <= UINT32_MAX) {
                    ctx->holding = true;
                } else if (!ctx->countOnly && plausible && job.decodeOnRead && decodable && si.total_samples <= UINT32_MAX) {
                    job.Log(Format("<Info>  Convert audio from %u-bit integer into double precision while reading",
                                   8 * ctx->bytesPerSample));
                    // One double per sample: total_samples * channels entries, interleaved like
                    // the bytes.
                    job.audioIn.allocate(static_cast<size_t>(si.total_samples * si.channels), job.scratch);
                    ctx->doubles = job.audioIn.data();
                    ctx->doubleFrames = si.total_samples;
                    ctx->levels = metrics::ChannelLevels::For(si.channels);
                } else if (!ctx->countOnly && plausible) {
                    // The result is not needed: when this reserve fails, append grows the buffer
                    // as the frames arrive.
                    ctx->samples.reserve(declared);
                }
                break;
            }
            case FLAC__METADATA_TYPE_APPLICATION: {
                // m->length includes the 4-byte application id, so the data is 4 bytes shorter; a
                // block shorter than the id gives 0.
                const uint32_t dataLength = m->length >= 4 ? m->length - 4 : 0;
                const auto* data = m->data.application.data;
                const std::string kind = dataLength >= 4 ? std::string(reinterpret_cast<const char*>(data), 4) : "";
                // A carried chunk needs at least its 8-byte header.
                if (dataLength >= 8 && kind == "WEXH")
                    KeepChunk(ctx, ctx->wexh, "<ERROR> There can only be one WEXH chunk", m);
                else if (dataLength >= 8 && kind == "ID3 ")
                    KeepChunk(ctx, ctx->id3, "<ERROR> There can only be one ID3v2 chunk", m);
                else if (dataLength >= 8 && kind == "bext")
                    KeepChunk(ctx, ctx->bext, "<ERROR> There can only be one BEXT chunk", m);
                else if (dataLength >= 8 && kind == "iXML")
                    KeepChunk(ctx, ctx->ixml, "<ERROR> There can only be one IXML chunk", m);
                else
                    job.Log(Format("<Info>  Discarding application chunk: %4.4s",
                                   dataLength >= 4 ? kind
                                                   : std::string(reinterpret_cast<const char*>(m->data.application.id), 4)));
                break;
            }
            case FLAC__METADATA_TYPE_VORBIS_COMMENT: {
                const auto& vc = m->data.vorbis_comment;
                // A block without entries is skipped entirely and does not use up the one block
                // allowed.
                if (vc.num_comments == 0) break;
                if (ctx->haveComments) {
                    job.Log("<ERROR> There can only be one Vorbis Comment with multiple comments'");
                    break;
                }
                ctx->haveComments = true;
                for (uint32_t i = 0; i < vc.num_comments; ++i)
                    ctx->comments.emplace_back(reinterpret_cast<const char*>(vc.comments[i].entry), vc.comments[i].length);
                break;
            }
            case FLAC__METADATA_TYPE_PICTURE: {
                if (ctx->havePicture) {
                    job.Log("<ERROR> Only one FLAC picture is supported'");
                    break;
                }
                const auto& p = m->data.picture;
                ctx->havePicture = true;
                ctx->picture.type = static_cast<uint32_t>(p.type);
                // Null fields become empty strings, so the picture record never holds a null
                // pointer.
                ctx->picture.mimeType = p.mime_type ? p.mime_type : "";
                ctx->picture.description = p.description ? reinterpret_cast<const char*>(p.description) : "";
                ctx->picture.width = p.width;
                ctx->picture.height = p.height;
                ctx->picture.depth = p.depth;
                ctx->picture.colors = p.colors;
                ctx->picture.data.assign(p.data, p.data + p.data_length);
                break;
            }
            default: break;
        }
    } catch (const std::bad_alloc&) {
        ctx->memoryFailed = true;
    }
}

// Every decoder error goes to the damage record, which decides between damage and harmless
// trailing bytes.
void ErrorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
    auto* ctx = static_cast<DecodeContext*>(client);
    ctx->damage.decoderError(status, ctx->framesDecoded);
}

// Lets unique_ptr free the decoder on every return path.
struct DecoderDeleter {
    void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
};

// Logs the ID, size and body length of a chunk carried in an APPLICATION block.
void LogCarriedChunk(AudioFile& job, const CarriedChunk& chunk) {
    // Reads the 8-byte header in the chunk's byte order and logs it with the body length that
    // follows it.
    ByteCursor c(chunk.bytes);
    std::string id;
    uint32_t size = 0;
    c.fourcc(id);
    c.u32(size, !chunk.littleEndian);
    // The bytes after the 8-byte header, which may differ from the declared size.
    const int metaLength = static_cast<int>(chunk.bytes.size()) - 8;
    job.Log(Format("<Info>  ckID = %4.4s", id));
    job.Log(Format("<Info>  ckDataSize = %x (hex) %i (dec)", size, static_cast<int>(size)));
    job.Log(Format("<Info>  metaLength = %x (hex) %i (dec)", static_cast<unsigned>(metaLength), metaLength));
}

}  // namespace

// Client data of the sample reader's decoder; it keeps decoded frames that were not yet given out
// between read calls, and must stay at one address because the decoder holds a pointer to it.
struct FlacSampleReader::State {
    const ByteSource* source = nullptr;
    uint64_t position = 0;
    uint32_t channels = 0, bits = 0;
    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder;
    std::vector<int32_t> pending;  // decoded frames not yet given out, interleaved
    uint64_t framesDecoded = 0;
    bool initialised = false, failed = false, mismatch = false, ended = false;
    // Set only by finish, so the rest of the stream is checked without being stored.
    bool discarding = false;  // past the frames wanted: only counted
    StreamDamage damage;

    // channels must be nonzero; heldFrames guards that, and read is reached with channels 0 only
    // before initialisation, where it returns at once.
    uint64_t pendingFrames() const { return pending.size() / channels; }

    static FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client) {
        auto* st = static_cast<State*>(client);
        if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        const uint64_t n = st->source->readSome(st->position, buffer, *bytes);
        st->position += n;
        *bytes = static_cast<size_t>(n);
        return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    static FLAC__StreamDecoderTellStatus Tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client) {
        *offset = static_cast<State*>(client)->position;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    // Unlike WriteCallback, samples are kept as 32-bit integers whatever their width.
    static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder* decoder, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* client) {
        auto* st = static_cast<State*>(client);
        if (frame->header.channels != st->channels || frame->header.bits_per_sample != st->bits) {
            st->mismatch = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        const uint32_t blocksize = frame->header.blocksize, channels = st->channels;
        st->damage.checkFrame(decoder, frame, st->framesDecoded);
        if (st->discarding) {
            st->framesDecoded += blocksize;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        try {
            const size_t at = st->pending.size();
            // Growing pending may throw; the failure is recorded as failed so read stops and
            // finish reports it.
            st->pending.resize(at + size_t{blocksize} * channels);
            int32_t* x = st->pending.data() + at;
            for (uint32_t i = 0; i < blocksize; ++i)
                for (uint32_t c = 0; c < channels; ++c) *x++ = buffer[c][i];
        } catch (const std::bad_alloc&) {
            st->failed = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        st->framesDecoded += blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    // Only the declared length is taken here, for the trailing-bytes rule; channels and bits come
    // from the constructor.
    static void Metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* client) {
        if (m->type == FLAC__METADATA_TYPE_STREAMINFO)
            static_cast<State*>(client)->damage.declaredFrames = m->data.stream_info.total_samples;
    }
    static void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
        auto* st = static_cast<State*>(client);
        st->damage.decoderError(status, st->framesDecoded);
    }
};

// No seek, length or eof callbacks are given, so the decoder reads the source strictly forward.
// When allocation fails or channels is 0 the reader stays uninitialised: read gives 0 and finish
// fails.
FlacSampleReader::FlacSampleReader(const ByteSource& source, uint32_t channels, uint32_t bits)
    : state_(std::make_unique<State>()) {
    State& st = *state_;
    st.source = &source;
    st.channels = channels;
    st.bits = bits;
    st.decoder.reset(FLAC__stream_decoder_new());
    if (!st.decoder || channels == 0) return;
    // MD5 is checked over every frame, including the ones finish only counts.
    FLAC__stream_decoder_set_md5_checking(st.decoder.get(), true);
    st.initialised = FLAC__stream_decoder_init_stream(st.decoder.get(), State::Read, nullptr, State::Tell, nullptr, nullptr,
                                                      State::Write, State::Metadata, State::Error,
                                                      &st) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
}

FlacSampleReader::~FlacSampleReader() = default;

// Decoded frames waiting to be given out; 0 when channels is 0.
uint64_t FlacSampleReader::heldFrames() const { return state_->channels ? state_->pendingFrames() : 0; }

// Decodes one frame at a time until enough is pending. Example: maxFrames 10000 with blocks of
// 4096 decodes three frames, gives 10000 and keeps 2288; fewer than maxFrames come back only at
// end of stream or after a failure.
uint64_t FlacSampleReader::read(int32_t* out, uint64_t maxFrames) {
    State& st = *state_;
    if (!st.initialised) return 0;
    while (st.pendingFrames() < maxFrames && !st.ended && !st.failed && !st.mismatch) {
        if (!FLAC__stream_decoder_process_single(st.decoder.get())) {
            st.failed = true;
            break;
        }
        // End of stream is read from the decoder's state because process_single succeeds at the
        // end too.
        if (FLAC__stream_decoder_get_state(st.decoder.get()) == FLAC__STREAM_DECODER_END_OF_STREAM) st.ended = true;
    }
    const uint64_t n = std::min(maxFrames, st.pendingFrames());
    const auto given = st.pending.begin() + static_cast<std::ptrdiff_t>(n * st.channels);
    std::copy(st.pending.begin(), given, out);
    // What was given out is dropped at once: the rest is less than one block, so a reader asked
    // for pieces that do not end on block boundaries holds a block, not the whole stream.
    st.pending.erase(st.pending.begin(), given);
    return n;
}

// Decodes whatever read left, only counting it, then fails on the first of: frame layout mismatch,
// decoder failure, frame count other than frames, damage, MD5 mismatch. MD5 is last because it
// covers the whole stream.
bool FlacSampleReader::finish(uint64_t frames, std::string& failureLine) {
    State& st = *state_;
    if (!st.initialised) {
        failureLine = "<ERROR> Decode allocation failed";
        return false;
    }
    st.discarding = true;
    // Nothing more will be given out, so held frames are dropped.
    st.pending.clear();
    if (!st.failed && !st.mismatch && !st.ended &&
        !FLAC__stream_decoder_process_until_end_of_stream(st.decoder.get()))
        st.failed = true;
    if (st.mismatch) {
        failureLine = "<ERROR> A FLAC frame differs from the stream info in channels or sample size";
        return false;
    }
    if (st.failed) {
        failureLine = Format("<ERROR> Metadata read failed: %s",
                             FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(st.decoder.get())]);
        return false;
    }
    if (st.framesDecoded != frames) {
        failureLine = Format("<ERROR> FLAC stream info declares %llu sample frames but %llu were decoded",
                             static_cast<unsigned long long>(frames), static_cast<unsigned long long>(st.framesDecoded));
        return false;
    }
    if (st.damage.damaged()) {
        failureLine = st.damage.failureLine();
        return false;
    }
    // FLAC__stream_decoder_finish returns false when the MD5 signature does not match what was
    // decoded.
    if (!FLAC__stream_decoder_finish(st.decoder.get())) {
        failureLine = "<ERROR> FLAC MD5 signature does not match the decoded audio";
        return false;
    }
    return true;
}

// Sets little-endian order for values and data, then hands the opened file to the ByteSource
// overload.
bool AudioFile::AnalyseFLAC(bool headerOnly) {
    srcEndianessValues = kLittleEndian;
    srcEndianessData = kLittleEndian;
    return ReadSourceFile(*this, [&](const SourceFile& file) { return AnalyseFLAC(file, headerOnly); });
}

// Every path returns true; failures are reported through log lines and error bits. Audio is read
// only when headerOnly is false, and the carried metadata blocks only when it is true.
bool AudioFile::AnalyseFLAC(const ByteSource& source, bool headerOnly) {
    srcEndianessValues = kLittleEndian;
    srcEndianessData = kLittleEndian;

    // Allocated without throwing so a memory failure becomes an error bit instead of an exception.
    std::unique_ptr<DecodeContext> ctx(new (std::nothrow) DecodeContext);
    if (!ctx) {
        MemoryError();
        return true;
    }
    ctx->job = this;
    ctx->samples.setSpace(scratch);
    // Samples decoded into doubles are kept only by a reading that succeeds.
    struct DropDoublesOnError {
        AudioFile& job;
        const DecodeContext& ctx;
        ~DropDoublesOnError() {
            if (ctx.doubles && job.error != 0) AudioFile::Free(job.audioIn);
        }
    } dropDoublesOnError{*this, *ctx};
    ctx->source = &source;
    ctx->fileLength = source.length();

    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder(FLAC__stream_decoder_new());
    if (!decoder) {
        Log("<ERROR> Decode allocation failed");
        error |= error_bit::kMemory;
        return true;
    }
    FLAC__stream_decoder_set_md5_checking(decoder.get(), true);
    // Stream info is always delivered; these three block types are added, and all others are
    // skipped by the decoder.
    FLAC__stream_decoder_set_metadata_respond(decoder.get(), FLAC__METADATA_TYPE_VORBIS_COMMENT);
    FLAC__stream_decoder_set_metadata_respond(decoder.get(), FLAC__METADATA_TYPE_APPLICATION);
    FLAC__stream_decoder_set_metadata_respond(decoder.get(), FLAC__METADATA_TYPE_PICTURE);
    const FLAC__StreamDecoderInitStatus init = FLAC__stream_decoder_init_stream(
        decoder.get(), ReadCallback, nullptr, TellCallback, nullptr, nullptr, WriteCallback, MetadataCallback, ErrorCallback,
        ctx.get());
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        Log(Format("<ERROR> Decode initialisation failure: %s", FLAC__StreamDecoderInitStatusString[init]));
        error |= error_bit::kCannotOpen;
        return true;
    }

    auto stateString = [&] { return FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(decoder.get())]; };

    // Decodes the rest of the stream; on success checks the MD5 signature and the frame count.
    bool decodedWhole = false;
    // Sets decodedWhole only when the stream was decoded to its end; that flag gates the count,
    // damage and MD5 checks below.
    auto decodeToEnd = [&](const char* failureLine) -> bool {
        if (!FLAC__stream_decoder_process_until_end_of_stream(decoder.get())) {
            Log(Format(failureLine, stateString()));
            return false;
        }
        decodedWhole = true;
        return true;
    };

    if (headerOnly) {
        // In countOnly the write callback only counts, so a later count decode stores nothing.
        ctx->countOnly = true;
        if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder.get())) {
            Log(Format("<ERROR> FLAC metadata read failed: %s", stateString()));
            error |= error_bit::kCannotOpen;
            return true;
        }
    }
    // Stream info or metadata copies may have failed to allocate in either reading mode.
    if (ctx->memoryFailed) {
        MemoryError();
        return true;
    }
    if (headerOnly && ctx->haveStreamInfo && ctx->totalSamples == 0) {
        // A stream written without its length (as streaming encoders do): the frame count
        // comes from the frames themselves.
        Log("<WARNING> FLAC stream info gives no sample count; counting the decoded frames");
        if (!decodeToEnd("<ERROR> FLAC frame count failed: %s")) {
            error |= error_bit::kInvalidAudioData;
            return true;
        }
    }
    // With holdSourceSamples, metadata is read first so MetadataCallback can set holding; when it
    // does not, decodeToEnd below continues from where this stopped.
    if (!headerOnly && holdSourceSamples && !FLAC__stream_decoder_process_until_end_of_metadata(decoder.get())) {
        Log(Format("<ERROR> Metadata read failed: %s", stateString()));
        error |= error_bit::kInvalidAudioData;
        return true;
    }
    // A held stream leaves its audio frames undecoded here for FlacSampleReader.
    if (!headerOnly && !ctx->holding && !decodeToEnd("<ERROR> Metadata read failed: %s")) {
        if (ctx->memoryFailed) {
            MemoryError();
            return true;
        }
        if (ctx->frameMismatch) Log("<ERROR> A FLAC frame differs from the stream info in channels or sample size");
        // Samples that could not all be decoded are never handed on.
        error |= error_bit::kInvalidAudioData;
        return true;
    }
    if (!ctx->haveStreamInfo) {
        Log("<ERROR> FLAC stream info is missing");
        error |= error_bit::kInvalidHeader;
        return true;
    }

    // Without a full decode (holding, or a header-only read with a declared length), the declared
    // count is taken as it stands.
    uint64_t frames = ctx->totalSamples;
    if (decodedWhole) {
        // Example: a streamed file declares 0 and 1323000 frames were decoded, so the count
        // becomes 1323000.
        if (frames == 0) {
            frames = ctx->framesDecoded;
            Log(Format("<Info>  Decoded sample frames = %llu", static_cast<unsigned long long>(frames)));
        } else if (frames != ctx->framesDecoded) {
            Log(Format("<ERROR> FLAC stream info declares %llu sample frames but %llu were decoded",
                       static_cast<unsigned long long>(frames), static_cast<unsigned long long>(ctx->framesDecoded)));
            error |= error_bit::kInvalidAudioData;
            return true;
        }
        if (ctx->damage.damaged()) {
            Log(ctx->damage.failureLine());
            error |= error_bit::kInvalidAudioData;
            return true;
        }
        if (ctx->damage.trailingBytes) Log("<WARNING> FLAC stream is followed by bytes that are not audio");
        // Only after the count and damage checks passed, so a damaged stream is reported as such
        // rather than as an MD5 mismatch.
        if (!FLAC__stream_decoder_finish(decoder.get())) {
            Log("<ERROR> FLAC MD5 signature does not match the decoded audio");
            error |= error_bit::kInvalidAudioData;
            return true;
        }
    }
    // srcFrames is 32-bit, so longer streams are refused rather than truncated.
    if (frames > std::numeric_limits<uint32_t>::max()) {
        Log(Format("<ERROR> FLAC stream of %llu sample frames is too long",
                   static_cast<unsigned long long>(frames)));
        error |= error_bit::kInvalidAudioData;
        return true;
    }

    srcChannels = ctx->channels;
    srcFrames = static_cast<uint32_t>(frames);
    srcSampleBits = ctx->bitsPerSample;
    srcSampleBytes = ctx->bytesPerSample;
    srcFrameRate = ctx->sampleRate;
    // The bit depth error is recorded but reading goes on, so the logs below still appear.
    if (srcSampleBits < 1 || srcSampleBits > 32) {
        Log("<ERROR> Sample size must be in the range 1-32");
        error |= error_bit::kBitDepth;
    }
    // Example: 2 channels, 44100 frames, 3 bytes gives 264600 bytes.
    const uint64_t audioBytes = uint64_t(srcChannels) * srcFrames * srcSampleBytes;
    Log(Format("<Info>  Channels = %x (hex) %u (dec)", srcChannels, srcChannels));
    Log(Format("<Info>  Sample frames = %x (hex) %u (dec)", srcFrames, srcFrames));
    Log(Format("<Info>  Sample bits = %x (hex) %u (dec)", srcSampleBits, srcSampleBits));
    Log(Format("<Info>  Sample bytes = %x (hex) %u (dec)", srcSampleBytes, srcSampleBytes));
    Log(Format("<Info>  Frame rate = %f", srcFrameRate));
    Log(Format("<Info>  Audio data is %u bytes", static_cast<uint32_t>(audioBytes)));

    // The samples stay in the source; only their byte length is recorded for the later piecewise
    // decoding.
    if (!headerOnly && ctx->holding) {
        heldSamples = HeldSamples{nullptr, 0, audioBytes, true};
        return true;
    }
    if (!headerOnly && ctx->doubles) {
        // Decoded into doubles: the frame count was checked against the declared one above.
        if (ctx->framesDecoded != ctx->doubleFrames || audioIn.size() != uint64_t{srcChannels} * srcFrames) {
            Log(Format("<ERROR> Decoded FLAC audio is %llu bytes, expected %llu",
                       static_cast<unsigned long long>(ctx->framesDecoded * srcChannels * srcSampleBytes),
                       static_cast<unsigned long long>(audioBytes)));
            error |= error_bit::kInvalidAudioData;
            return true;
        }
        sourceLevels = ctx->levels;
        return true;
    }
    if (!headerOnly) {
        // Compares the bytes actually appended with the declared layout before handing them on.
        if (ctx->samples.size() != audioBytes) {
            Log(Format("<ERROR> Decoded FLAC audio is %llu bytes, expected %llu",
                       static_cast<unsigned long long>(ctx->samples.size()), static_cast<unsigned long long>(audioBytes)));
            error |= error_bit::kInvalidAudioData;
            return true;
        }
        CreateSrcAudioData(ctx->samples.take());
        return true;
    }

    // The kept metadata blocks, in a fixed order.
    if (ctx->wexh.found) {
        LogCarriedChunk(*this, ctx->wexh);
        // The body starts after the 8-byte chunk header; when ReadProvenanceBody fails, the
        // remaining blocks are not handed on.
        if (!ReadProvenanceBody(*this, std::span<const uint8_t>(ctx->wexh.bytes).subspan(8), headerOnly)) return true;
        Log("<Info>  WEXH chunk is good");
    }
    if (ctx->id3.found) {
        Log("<Info>  ID3v2 chunk is present");
        LogCarriedChunk(*this, ctx->id3);
        srcID3ChunkData = std::move(ctx->id3.bytes);
    }
    if (ctx->bext.found) {
        Log("<Info>  BEXT chunk is present");
        LogCarriedChunk(*this, ctx->bext);
        srcBextChunkData = std::move(ctx->bext.bytes);
    }
    if (ctx->ixml.found) {
        Log("<Info>  iXML chunk is present");
        LogCarriedChunk(*this, ctx->ixml);
        srcIXMLChunkData = std::move(ctx->ixml.bytes);
    }
    if (ctx->haveComments) {
        Log("<Info>  Vorbis comment metadata is present");
        std::vector<std::string> list;
        for (auto& comment : ctx->comments)
            if (!comment.empty()) list.push_back(std::move(comment));
        srcVorbisComments = std::move(list);
        srcVorbisCommentBlock = true;
    }
    if (ctx->havePicture) {
        Log("<Info>  Picture metadata is present");
        srcPictureChunkDict = std::move(ctx->picture);
    }
    return true;
}

}  // namespace phonarium
