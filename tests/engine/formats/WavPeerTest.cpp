// Real peers: libsndfile and sox read our WAV, AIFF and AIFF-C output with the same samples,
// and our reader takes WAV files written by libsndfile and sox (plain and extensible, 16
// and 24 bits) with the same samples.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>

#include "WavFixture.h"

namespace phonarium::test {
namespace {

// Integer samples as the writers expect them in dstAudioData: two's complement, `bytes`
// wide, in the given byte order.
Bytes Encode(const std::vector<int32_t>& values, uint32_t bytes, bool bigEndian) {
    // Checks interoperability in both directions with libsndfile and the sox command-line tool.
    // Encode lays out integer samples as the writers take them and the reader yields them. Ramp
    // makes reproducible full-range values, and ReadWithSndfile reads a file back to integers of
    // the original width. The first test runs six WAV, AIFF and AIFF-C images through the job's
    // writers and compares what both peers decode with the input. The second lets the peers write
    // WAV files and compares both AnalyseWAV passes with the samples those files hold.
    Bytes out;
    for (int32_t v : values) {
        const auto u = static_cast<uint32_t>(v);
        for (uint32_t i = 0; i < bytes; ++i) {
            // Only the low `bytes` bytes of each value are kept. -2 at 3 bytes becomes FE FF FF
            // little-endian and FF FF FE big-endian.
            const uint32_t shift = 8 * (bigEndian ? bytes - 1 - i : i);
            out.push_back(uint8_t(u >> shift));
        }
    }
    return out;
}

std::vector<int32_t> Ramp(size_t n, uint32_t bits) {
    std::vector<int32_t> v(n);
    // For 16 bits full is 32768, so the values span -32768 to 32767.
    const int64_t full = int64_t{1} << (bits - 1);
    std::mt19937 gen(5);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int32_t>(int64_t(gen() % (2 * full)) - full);
    // The first two samples are forced to the positive and negative extremes so that full-scale
    // sign or clipping errors show up; n must be at least 2.
    v[0] = static_cast<int32_t>(full - 1);
    v[1] = static_cast<int32_t>(-full);
    return v;
}

// Reads a file with libsndfile: samples scaled back to `bits`.
std::vector<int32_t> ReadWithSndfile(const std::string& path, uint32_t bits, SF_INFO& info) {
    // info is cleared so that no stale field, the format in particular, reaches sf_open in read
    // mode.
    info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        ADD_FAILURE() << "libsndfile: " << sf_strerror(nullptr);
        // The empty result also makes the caller's comparison fail, besides the recorded failure.
        return {};
    }
    std::vector<int> raw(static_cast<size_t>(info.frames * info.channels));
    // libsndfile returns interleaved ints scaled to the full 32-bit range.
    sf_readf_int(f, raw.data(), info.frames);
    sf_close(f);
    std::vector<int32_t> out;
    // The arithmetic right shift keeps the sign and undoes that scaling: a 16-bit 32767 arrives as
    // 0x7FFF0000 and shifts back by 16.
    for (int x : raw) out.push_back(x >> (32 - bits));
    return out;
}

struct OutputCase {
    const char* name;
    int32_t type;
    uint32_t bits;
    double rate;
    int32_t dataEndianess;
    const char* extension;
};

TEST(WavPeers, LibsndfileAndSoxReadOurOutput) {
    const OutputCase cases[] = {
        {"Wav16", file_type::kWAV, 16, 44100, kLittleEndian, "wav"},
        {"Wav24", file_type::kWAV, 24, 96000, kLittleEndian, "wav"},
        {"Aiff16", file_type::kAIFF, 16, 48000, kBigEndian, "aif"},
        {"Aiff24", file_type::kAIFF, 24, 88200, kBigEndian, "aif"},
        {"AifcNone24", file_type::kAIFC, 24, 192000, kBigEndian, "aiff"},
        {"AifcSowt16", file_type::kAIFC, 16, 176400, kLittleEndian, "aiff"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 602 values form 301 stereo frames, the count the frame check below expects.
        const std::vector<int32_t> values = Ramp(2 * 301, c.bits);
        TestHost host;
        AudioFile job("/in/song.wav", true, true, &host);
        // c.bits / 8 is exact because every case uses 16 or 24 bits.
        SetDestination(job, c.type, c.bits, c.rate, Encode(values, c.bits / 8, c.dataEndianess == kBigEndian), 2,
                       c.dataEndianess);
        job.srcID3ChunkData = Chunk("ID3 ", Noise(17), {}, false);  // an odd carried chunk at the end
        job.calculateDstR128 = job.dstBwfMetadata = true;
        Bytes image;
        if (c.type == file_type::kWAV)
            job.CreateDestBufferWAV(image);
        else
            job.CreateDestBufferAIFC(image);
        // ASSERT leaves the whole test at the first failing case, so later cases are not run.
        ASSERT_EQ(job.error, 0u);
        const std::string path = dir.Write(std::string(c.name) + "." + c.extension, image);

        SF_INFO info;
        EXPECT_EQ(ReadWithSndfile(path, c.bits, info), values);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.samplerate, static_cast<int>(c.rate));
        EXPECT_EQ(info.frames, 301);

        // sox converts the file to raw big-endian integers of the same width.
        const std::string raw = dir.Path(std::string(c.name) + ".raw");
        // sox writes signed big-endian samples of the same width, so its output compares directly
        // with a big-endian Encode of the input. Its messages are merged into the command's output
        // stream.
        const std::string cmd = "sox -V1 '" + path + "' -t raw -e signed-integer -b " + std::to_string(c.bits) +
                                " -B '" + raw + "' 2>&1";
        // A non-zero exit status, including sox being absent, fails the test and shows the
        // command.
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        EXPECT_EQ(ReadAll(raw), Encode(values, c.bits / 8, true));
    }
}

struct SourceCase {
    const char* name;
    uint32_t bits;
    bool extensible;
    bool bySox;
};

TEST(WavPeers, OurReaderTakesLibsndfileAndSoxFiles) {
    const SourceCase cases[] = {
        {"Sndfile16", 16, false, false}, {"Sndfile24", 24, false, false}, {"SndfileEx16", 16, true, false},
        {"SndfileEx24", 24, true, false}, {"Sox16", 16, false, true},     {"Sox24", 24, false, true},
        {"SoxEx24", 24, true, true},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path(std::string(c.name) + ".wav");
        // 514 values are 257 stereo frames, the count the libsndfile writer is given.
        std::vector<int32_t> values = Ramp(2 * 257, c.bits);
        if (c.bySox) {
            // sox writes 24-bit stereo "wav" with the extensible header, "wavpcm" plain.
            const std::string type = c.extensible ? "wav" : "wavpcm";
            const std::string cmd = "sox -V1 -n -r 48000 -c 2 -b " + std::to_string(c.bits) + " -e signed-integer -t " +
                                    type + " '" + path + "' synth 0.01 sine 440 sine 660 2>&1";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            SF_INFO info;
            // sox synthesises its own tones, so the expected samples become whatever libsndfile
            // reads back. 0.01 s at 48000 Hz is 480 frames, and values.size() / 2 below follows
            // that count.
            values = ReadWithSndfile(path, c.bits, info);
        } else {
            SF_INFO info{};
            info.samplerate = 48000;
            info.channels = 2;
            info.format = (c.extensible ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) |
                          (c.bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
            SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
            ASSERT_TRUE(f) << sf_strerror(nullptr);
            std::vector<int> scaled;
            // Shifting through uint32_t scales each value to libsndfile's 32-bit range, the
            // inverse of ReadWithSndfile, without shifting a negative signed value.
            for (int32_t v : values) scaled.push_back(static_cast<int>(static_cast<uint32_t>(v) << (32 - c.bits)));
            sf_writef_int(f, scaled.data(), 257);
            sf_close(f);
        }
        const Bytes image = ReadAll(path);
        // Offset 20 is wFormatTag: 12 bytes of RIFF header plus 8 of fmt chunk header. This relies
        // on fmt being the first chunk.
        EXPECT_EQ(GetLe16(image, 20), c.extensible ? 0xFFFE : 1);  // both header forms exercised

        TestHost host;
        auto job = MakeJob(path, host);
        // The first pass reads headers only; the second, with false, also loads the audio compared
        // below.
        ASSERT_TRUE(job->AnalyseWAV(true));
        ASSERT_EQ(job->error, 0u);
        EXPECT_EQ(job->srcChannels, 2u);
        EXPECT_EQ(job->srcSampleBits, c.bits);
        EXPECT_EQ(job->srcFrameRate, 48000.0);
        EXPECT_EQ(job->srcFrames, values.size() / 2);
        ASSERT_TRUE(job->AnalyseWAV(false));
        ASSERT_EQ(job->error, 0u);
        // The loaded samples must match the input as little-endian bytes of the container width.
        EXPECT_EQ(job->srcAudioData, Encode(values, c.bits / 8, false));
    }
}

}  // namespace
}  // namespace phonarium::test
