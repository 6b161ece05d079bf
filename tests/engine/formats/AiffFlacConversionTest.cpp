// AIFF, AIFF-C and FLAC sources made by sox, ffmpeg and the flac tool, converted through
// both stages into every container with the same samples; Hi-Res 24-bit and six-channel
// results written as FLAC and AIFF-C and read back by libsndfile and the flac tool.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <mutex>

#include "WavFixture.h"

namespace phonarium::test {
namespace {

// All three tools must resolve through the shell's command -v; if any is missing, the tests skip
// rather than fail.
bool HavePeers() {
    return std::system("command -v sox >/dev/null && command -v ffmpeg >/dev/null && command -v flac >/dev/null") == 0;
}

// On open failure a non-fatal failure is recorded and an empty vector returned, so the comparisons
// that follow fail instead of reading through a null handle.
std::vector<int> SndfileRead(const std::string& path, SF_INFO& info) {
    info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return {};
    }
    // The buffer holds frames × channels interleaved ints. libsndfile's int reads scale every
    // source width to the full 32-bit range, so 16- and 24-bit files compare on the same scale.
    std::vector<int> v(static_cast<size_t>(info.frames * info.channels));
    sf_readf_int(f, v.data(), info.frames);
    sf_close(f);
    return v;
}

class AiffFlacConversion : public ::testing::Test {
protected:
    // Processing runs only when analysis left error at zero. The job is returned either way, so
    // callers can read its state and table texts.
    std::unique_ptr<AudioFile> Convert(const std::string& source, const JobSettings& s) {
        auto job = MakeJob(source, host_);
        job->AnalyseFileThread(analysisLock_, s);
        if (job->error == 0) job->ProcessFileThread(processingLock_, s);
        return job;
    }
    std::string Make(const std::string& name, const std::string& command) {
        const std::string path = dir_.Path(name);
        std::string c = command;
        // The first %s in the command becomes the output path wrapped in single quotes, so a path
        // with spaces reaches the tool as one argument.
        c.replace(c.find("%s"), 2, "'" + path + "'");
        // EXPECT rather than ASSERT lets the test go on when a tool fails, reporting what follows.
        EXPECT_EQ(std::system(c.c_str()), 0) << c;
        return path;
    }
    // These are the settings shared by every conversion here; cases override hiResType and the
    // filter where they need to.
    static JobSettings Plain(int32_t type, const std::string& suffix) {
        JobSettings s;
        s.hiResType = 2;
        s.destinationPathFollows = true;
        s.destinationFileSuffix = suffix;
        s.outputFormatType = type;
        return s;
    }

    TempDir dir_;
    TestHost host_;
    // Each stage gets its own lock, one passed to analysis and one to processing.
    std::mutex analysisLock_, processingLock_;
};

TEST_F(AiffFlacConversion, EverySourceIntoEveryContainerWithTheSameSamples) {
    if (!HavePeers()) GTEST_SKIP() << "sox, ffmpeg or flac missing";
    const std::string tone = "synth 0.2 whitenoise sine 997 gain -3";
    struct Source {
        const char* name;
        std::string path;
        const char* typeText;
    };
    // Made first because it is both a source in its own right and the input the flac tool encodes
    // below.
    const std::string aiffNone = Make("none.aifc", "sox -V1 -n -r 96000 -c 2 -b 24 -t aifc %s " + tone);
    const Source sources[] = {
        {"soxAiff16", Make("s16.aiff", "sox -V1 -n -r 44100 -c 2 -b 16 %s " + tone), "AIFF audio"},
        {"ffmpegSowt16", Make("sowt.aif",
                              "ffmpeg -loglevel error -y -f lavfi -i anoisesrc=r=48000:d=0.2:a=0.5 -ac 2 -c:a pcm_s16le "
                              "-f aiff %s"),
         "AIFF-C audio"},
        {"ffmpegAiff24", Make("f24.aiff",
                              "ffmpeg -loglevel error -y -f lavfi -i anoisesrc=r=88200:d=0.2:a=0.5 -ac 2 -c:a pcm_s24be "
                              "-f aiff %s"),
         "AIFF audio"},
        {"soxAifcNone24", aiffNone, "AIFF-C audio"},
        {"flacTool24", Make("tool.flac", "flac -s -f --tag=TITLE=x -o %s '" + aiffNone + "' 2>/dev/null"), "FLAC audio"},
    };
    const std::pair<int32_t, const char*> outputs[] = {
        {file_type::kSame, "same"}, {file_type::kWAV, "wav"}, {file_type::kAIFF, "aiff"},
        {file_type::kAIFC, "aifc"}, {file_type::kFLAC, "flac"},
    };
    for (const auto& src : sources) {
        SF_INFO srcInfo;
        // The source's own samples, as libsndfile reads them, are the reference that every output
        // of this source must reproduce.
        const std::vector<int> expected = SndfileRead(src.path, srcInfo);
        for (const auto& [type, label] : outputs) {
            // The trace names source and output, so a failure inside the nested loops identifies
            // the pair.
            SCOPED_TRACE(testing::Message() << src.name << " -> " << label);
            auto job = Convert(src.path, Plain(type, std::string("-") + label));
            ASSERT_EQ(job->state(), 8) << job->stateTableText();
            EXPECT_EQ(job->stateTableText(), "Complete.");
            // rfind at position 0 is a prefix test: the file-type text must start with the
            // source's expected type.
            EXPECT_EQ(job->fileTypeTableText().rfind(src.typeText, 0), 0u) << job->fileTypeTableText();
            SF_INFO info;
            EXPECT_EQ(SndfileRead(job->destinationNameTableText(), info), expected);
            EXPECT_EQ(info.samplerate, srcInfo.samplerate);
            EXPECT_EQ(info.channels, 2);
        }
    }
}

// Frame counts follow from 0.3 s of audio. That is 13230 frames at 44100 Hz, twice that when hiRes
// 1 yields 88200 Hz, and 28800 frames at 96000 Hz.
TEST_F(AiffFlacConversion, HiResAndSixChannelResults) {
    if (!HavePeers()) GTEST_SKIP() << "sox, ffmpeg or flac missing";
    const std::string aiff16 = Make("cd.aiff", "sox -V1 -n -r 44100 -c 2 -b 16 %s synth 0.3 sine 440 sine 660 gain -6");
    const std::string flac24 = Make("hd.flac", "sox -V1 -n -r 96000 -c 2 -b 24 %s synth 0.3 sine 440 sine 660 gain -6");
    struct Case {
        const char* name;
        std::string source;
        int32_t type;
        FilterType enhancement;
        int32_t hiRes;
        int rate, channels, frames;
        int major, subformat;
    };
    // Up-mixing to six channels keeps the source's rate and frame count. The 16-bit AIFF source
    // stays 16-bit, while the Hi-Res cases come out as 24-bit.
    const Case cases[] = {
        {"hiResFlac", aiff16, file_type::kFLAC, filter::kNone, 1, 88200, 2, 2 * 13230, SF_FORMAT_FLAC, SF_FORMAT_PCM_24},
        {"hiResAifc", aiff16, file_type::kAIFC, filter::kNone, 1, 88200, 2, 2 * 13230, SF_FORMAT_AIFF, SF_FORMAT_PCM_24},
        {"surroundFlac", flac24, file_type::kFLAC, filter::kSolvane51, 2, 96000, 6, 28800, SF_FORMAT_FLAC, SF_FORMAT_PCM_24},
        {"surroundAifc", flac24, file_type::kAIFC, filter::kSolvane51, 2, 96000, 6, 28800, SF_FORMAT_AIFF, SF_FORMAT_PCM_24},
        {"surroundFromAiff", aiff16, file_type::kFLAC, filter::kSolvane51, 2, 44100, 6, 13230, SF_FORMAT_FLAC, SF_FORMAT_PCM_16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobSettings s = Plain(c.type, std::string("-") + c.name);
        s.filterType_1 = c.enhancement;
        s.hiResType = c.hiRes;
        auto job = Convert(c.source, s);
        ASSERT_EQ(job->state(), 8) << job->stateTableText();
        const std::string out = job->destinationNameTableText();
        SF_INFO info;
        const std::vector<int> samples = SndfileRead(out, info);
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.major);
        EXPECT_EQ(info.samplerate, c.rate);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.frames, c.frames);
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.subformat);
        if (c.type == file_type::kFLAC) {
            // flac -t decodes and checks the file, giving a second reader besides libsndfile.
            EXPECT_EQ(std::system(("flac -t -s '" + out + "'").c_str()), 0);
        }
        // Not silent.
        long long energy = 0;
        // Shifting right by 8 drops the lowest bits of each scaled sample. Magnitudes are summed
        // into a 64-bit total.
        for (int v : samples) energy += std::llabs(v >> 8);
        EXPECT_GT(energy, 0);
    }
}

}  // namespace
}  // namespace phonarium::test
