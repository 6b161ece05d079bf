// Malformed and hostile inputs through phonarium-cli convert: each kind gets its clear row
// text, the command exits with 1, the log names the problem, and no file is left behind in
// the folder (no output, no temporary file), whatever stage the job failed in.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "CliProcess.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Appends the low byte first, so Le16(b, 0x0102) adds 0x02 then 0x01, which is the order RIFF and
// WAVE fields need.
void Le16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Le32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
// Appends the high byte first, for the big-endian sizes and fields of FORM, AIFF and AIFC images.
void Be32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }

// The size field counts only the body. An odd body gets one zero pad byte that the size leaves
// out: a 3-byte body becomes 4 + 4 + 3 + 1 = 12 bytes with size 3.
Bytes Chunk(const std::string& id, const Bytes& body, bool bigEndian = false) {
    Bytes c(id.begin(), id.end());
    if (bigEndian)
        Be32(c, static_cast<uint32_t>(body.size()));
    else
        Le32(c, static_cast<uint32_t>(body.size()));
    c.insert(c.end(), body.begin(), body.end());
    if (body.size() & 1) c.push_back(0);
    return c;
}

// The outer size covers the four form bytes and every chunk but not the 8-byte ID and size in
// front of it. That lets a test build a header that is consistent on the outside while its inner
// chunks are broken.
Bytes Container(const char* id, const char* form, const std::vector<Bytes>& chunks, bool bigEndian) {
    Bytes body(form, form + 4);
    for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes out(id, id + 4);
    if (bigEndian)
        Be32(out, static_cast<uint32_t>(body.size()));
    else
        Le32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Writes a 16-byte format body. Block alignment defaults to channels times whole bytes per sample:
// 2 channels at 24 bits gives 6, so the byte rate is 6 * 48000 = 288000. Passing blockAlign, as
// the 8 in the blockalign case, makes both fields disagree with the channels and depth.
Bytes Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, int blockAlign = -1) {
    Bytes b;
    Le16(b, tag);
    Le16(b, channels);
    Le32(b, rate);
    const uint32_t align = blockAlign >= 0 ? uint32_t(blockAlign) : channels * ((bits + 7) / 8u);
    Le32(b, align * rate);
    Le16(b, align);
    Le16(b, bits);
    return Chunk("fmt ", b);
}

// Deterministic bytes of length n, so every run writes the same images and only the header decides
// whether the reader rejects the file.
Bytes Samples(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 37) ^ (i >> 3));
    return b;
}

// The fmt chunk comes first and the data chunk second, so the data size field sits at bytes 40 to
// 43: 12 bytes of RIFF header plus 24 bytes of fmt chunk plus the 4-byte data ID.
Bytes Wav(const Bytes& fmt, const Bytes& data) { return Container("RIFF", "WAVE", {fmt, Chunk("data", data)}, false); }

// The rate is taken as 10 raw bytes and copied unchanged. A non-null compression adds its four
// characters and two zero bytes, which only an AIFC COMM chunk carries.
Bytes Comm(uint16_t channels, uint32_t frames, uint16_t bits, const Bytes& rate, const char* compression) {
    Bytes b = {uint8_t(channels >> 8), uint8_t(channels)};
    Be32(b, frames);
    b.insert(b.end(), {uint8_t(bits >> 8), uint8_t(bits)});
    b.insert(b.end(), rate.begin(), rate.end());
    if (compression) b.insert(b.end(), {uint8_t(compression[0]), uint8_t(compression[1]), uint8_t(compression[2]),
                                        uint8_t(compression[3]), 0, 0});
    return Chunk("COMM", b, true);
}

// The 8 zero bytes in front of the samples are the chunk's offset and block size fields.
Bytes Ssnd(const Bytes& samples) {
    Bytes b(8, 0);
    b.insert(b.end(), samples.begin(), samples.end());
    return Chunk("SSND", b, true);
}

const Bytes kRate44100 = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An empty Bytes still creates a zero-length file, which the empty cases rely on.
void WriteFile(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Sorted, so that the before and after listings compare equal whatever order the directory is read
// in.
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using Result = phonarium::testing::CliResult;

// Each test gets a fresh folder from mkdtemp, with the inputs in "in" and the conversion target in
// "out", so any leftover file can be found.
class MalformedInput : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/phonarium-malformed-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "out");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    Result Run(const std::vector<std::string>& args) { return phonarium::testing::RunCli(dir_, args, dir_); }
    fs::path dir_;
};

TEST_F(MalformedInput, EachKindFailsWithItsTextExitOneAndLeavesNoFile) {
    // 4 * 4410 bytes are 4410 frames of 2-channel 16-bit audio, 0.1 s at 44100 Hz.
    const Bytes pcm = Samples(4 * 4410);
    Bytes flac;
    {
        // A real FLAC stream with one byte of its audio frames damaged (found at conversion).
        const fs::path wav = dir_ / "flac-source.wav";
        WriteFile(wav, Wav(Fmt(1, 2, 44100, 16), pcm));
        // The real stream comes from the flac command-line tool, so the test stops here if that
        // tool is missing or fails.
        const std::string cmd = "flac -s --force -o '" + (dir_ / "good.flac").string() + "' '" + wav.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const std::string s = ReadFile(dir_ / "good.flac");
        flac.assign(s.begin(), s.end());
        fs::remove(wav);
        fs::remove(dir_ / "good.flac");
    }
    Bytes damagedFlac = flac;
    // XOR with a non-zero value always changes the byte, so the damage never leaves the stream
    // unchanged.
    damagedFlac[damagedFlac.size() - 200] ^= 0x5A;
    // Cutting at half the length leaves the metadata whole but ends the stream partway through its
    // audio frames.
    Bytes truncatedFlac(flac.begin(), flac.begin() + static_cast<std::ptrdiff_t>(flac.size() / 2));
    Bytes cutWav = Wav(Fmt(1, 2, 44100, 16), pcm);
    // 30 bytes keep the 12-byte RIFF header, the 8-byte fmt header and only 10 of the 16 fmt body
    // bytes, so the fmt chunk's length runs past the end of the file.
    cutWav.resize(30);

    // Each case holds a file name whose extension picks the reader, the bytes to write, the exact
    // row text with its trailing space, and a substring expected in stderr. In the overrun case,
    // bytes 40 and 41 raise the data size from 17640 to 65535.
    const struct {
        const char* name;
        Bytes image;
        const char* rowText;
        const char* logLine;
    } cases[] = {
        {"empty.wav", {}, "Invalid file header. ", "<ERROR> File is too short for a RIFF header"},
        {"cut.wav", cutWav, "Invalid file header. ", "<ERROR> Chunk length overruns the file length"},
        {"notriff.wav", Container("RIFX", "WAVE", {}, false), "Invalid file header. ", "<ERROR> Unexpected chunk ID"},
        {"nodata.wav", Container("RIFF", "WAVE", {Fmt(1, 2, 44100, 16)}, false), "Invalid file header. ",
         "<ERROR> This file is missing a data chunk"},
        {"nofmt.wav", Container("RIFF", "WAVE", {Chunk("data", pcm)}, false), "Invalid file header. ",
         "<ERROR> This file is missing a fmt chunk"},
        {"overrun.wav", [&] { Bytes b = Wav(Fmt(1, 2, 44100, 16), pcm); b[40] = 0xFF; b[41] = 0xFF; return b; }(),
         "Invalid file header. ", "<ERROR> Chunk length overruns the file length"},
        {"blockalign.wav", Wav(Fmt(1, 2, 48000, 24, 8), Samples(6 * 480)), "Invalid file header. ",
         "<ERROR> nBlockAlign (8) differs"},
        {"zerochannels.wav", Wav(Fmt(1, 0, 44100, 16), pcm), "Invalid file header. ",
         "<ERROR> Number of channels cannot be zero"},
        {"zerorate.wav", Wav(Fmt(1, 2, 0, 16), pcm), "Invalid file header. ", "<ERROR> Frame rate cannot be zero"},
        {"float.wav", Wav(Fmt(3, 2, 44100, 32), pcm), "Unsupported compression type. ", "<ERROR> Unexpected wFormatTag"},
        {"eightbit.wav", Wav(Fmt(1, 2, 44100, 8), pcm), "Unsupported sample bit depth. ", "<ERROR> "},
        {"mono.wav", Wav(Fmt(1, 1, 44100, 16), pcm), "Unsupported number of channels. ", "<ERROR> "},
        {"rate22050.wav", Wav(Fmt(1, 2, 22050, 16), pcm), "Unsupported frame rate. ", "<ERROR> "},
        {"emptyfile.aif", {}, "Invalid file header. ", "<ERROR> File is too short for a FORM header"},
        {"shortcomm.aif", Container("FORM", "AIFF", {Chunk("COMM", Bytes(10), true), Ssnd(pcm)}, true),
         "Invalid file header. ", "<ERROR> COMM chunk is too short"},
        {"zerorate.aif", Container("FORM", "AIFF", {Comm(2, 4410, 16, Bytes(10), nullptr), Ssnd(pcm)}, true),
         "Invalid file header. ", "<ERROR> Frame rate is outside the range 1-4294967295 Hz"},
        {"shortssnd.aif", Container("FORM", "AIFF", {Comm(2, 9999, 16, kRate44100, nullptr), Ssnd(pcm)}, true),
         "Invalid file header. ", "<ERROR> SSND chunk holds fewer audio bytes than COMM declares"},
        {"ace2.aifc",
         Container("FORM", "AIFC",
                   {Chunk("FVER", {0xA2, 0x80, 0x51, 0x40}, true), Comm(2, 4410, 16, kRate44100, "ACE2"), Ssnd(pcm)},
                   true),
         "Unsupported compression type. ", "<ERROR> compressionType is not supported"},
        {"emptyfile.flac", {}, "Cannot open file. ", "<ERROR> FLAC metadata read failed"},
        {"truncated.flac", truncatedFlac, "Invalid audio data. ", "<ERROR> "},
        {"damaged.flac", damagedFlac, "Invalid audio data. ", "<ERROR> "},
        {"song.mp3", pcm, "Invalid file type. ", "<ERROR> "},
    };
    // One convert run takes every file, with -d pointing the outputs at the empty "out" folder. A
    // failing file must not stop the ones after it.
    std::vector<std::string> args = {"convert", "-v", "-d", (dir_ / "out").string()};
    for (const auto& c : cases) {
        WriteFile(dir_ / "in" / c.name, c.image);
        args.push_back((dir_ / "in" / c.name).string());
    }
    // Not regular files: a FIFO would block, /dev/zero would never end, a folder cannot be read.
    ASSERT_EQ(::mkfifo((dir_ / "in" / "fifo.wav").c_str(), 0600), 0);
    // The link ends in a character device, which the expected message names instead of the link
    // itself.
    ASSERT_EQ(::symlink("/dev/zero", (dir_ / "in" / "zero.flac").c_str()), 0);
    fs::create_directories(dir_ / "in" / "folder.aif");
    for (const char* name : {"fifo.wav", "zero.flac", "folder.aif"}) args.push_back((dir_ / "in" / name).string());

    // The listing is taken before the run, so a temporary file left next to the inputs would show
    // up as a difference.
    const auto inputsBefore = Entries(dir_ / "in");
    const Result r = Run(args);
    EXPECT_EQ(r.exitCode, 1) << r.err;

    std::vector<std::string> lines;
    std::istringstream s(r.out);
    for (std::string l; std::getline(s, l);) lines.push_back(l);
    // There is one row per input in the order given: the cases first, then the three special
    // files, which were appended last.
    ASSERT_EQ(lines.size(), std::size(cases) + 3) << r.out;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // A row is the input path, a tab, "--" in place of an output name, a tab, then the failure
        // text.
        EXPECT_EQ(lines[i], (dir_ / "in" / cases[i].name).string() + "\t--\t" + cases[i].rowText);
        EXPECT_NE(r.err.find(cases[i].logLine), std::string::npos) << cases[i].logLine;
    }
    const std::vector<std::pair<const char*, const char*>> special = {
        {"fifo.wav", "is a FIFO, not a regular file"},
        {"zero.flac", "is a character device, not a regular file"},
        {"folder.aif", "is a directory, not a regular file"},
    };
    for (size_t i = 0; i < special.size(); ++i) {
        SCOPED_TRACE(special[i].first);
        const std::string path = (dir_ / "in" / special[i].first).string();
        EXPECT_EQ(lines[std::size(cases) + i], path + "\t--\tCannot open file. ");
        EXPECT_NE(r.err.find("<ERROR> Failed to open " + path + ": " + special[i].second), std::string::npos);
    }
    // An empty output folder shows that even jobs failing partway through decoding, such as the
    // damaged FLAC, removed whatever they had started writing.
    EXPECT_TRUE(Entries(dir_ / "out").empty());
    EXPECT_EQ(Entries(dir_ / "in"), inputsBefore);
}

}  // namespace
