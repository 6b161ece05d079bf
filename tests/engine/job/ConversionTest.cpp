// Whole conversions through the analysis and processing stages, with libsndfile writing the
// sources and reading the results.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>

#include "TestHost.h"
#include "engine/job/AudioFile.h"
#include "engine/job/MemoryBudget.h"
#include "engine/job/MemoryEstimate.h"

namespace phonarium {
namespace {

namespace fs = std::filesystem;

class Conversion : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("phonarium-conv-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A stereo source written by libsndfile: a 440/660 Hz pair with a few full-scale samples.
    // fullScale: 0 none, 1 one negative and one positive full-scale sample at the start, 2 also a
    // full-scale step on the left (which Hi-Res doubling takes beyond full scale).
    std::string WriteSource(const std::string& name, int format, int rate, int frames, int fullScale = 1) {
        const std::string path = (dir_ / name).string();
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 2;
        info.format = format;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
        source_.resize(static_cast<size_t>(frames) * 2);
        for (int i = 0; i < frames; ++i) {
            source_[2 * i] = static_cast<int>(std::lround(2e9 * std::sin(2 * M_PI * 440 * i / rate))) & ~0xFFFF;
            source_[2 * i + 1] = static_cast<int>(std::lround(1e9 * std::sin(2 * M_PI * 660 * i / rate))) & ~0xFFFF;
        }
        if (fullScale >= 1) {
            source_[0] = INT32_MIN;           // -32768 in 16-bit units
            source_[1] = 0x7FFF0000;          // +32767
        }
        for (int i = 1; fullScale == 2 && i < 64 && i < frames; ++i) source_[2 * i] = i < 32 ? INT32_MIN : 0x7FFF0000;
        sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
        sf_writef_int(f, source_.data(), frames);
        sf_close(f);
        return path;
    }

    static std::vector<int> ReadAll(const std::string& path, SF_INFO& info) {
        info = SF_INFO{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
        if (!f) return {};
        std::vector<int> data(static_cast<size_t>(info.frames * info.channels));
        sf_readf_int(f, data.data(), info.frames);
        sf_close(f);
        return data;
    }

    // An output file's bytes with the provenance chunk's body, which holds the time of
    // conversion, blanked.
    static std::vector<char> BlankProvenance(std::vector<char> bytes) {
        const std::string text(bytes.begin(), bytes.end());
        const size_t at = text.find("WEXH");
        if (at != std::string::npos)
            std::fill(bytes.begin() + static_cast<long>(at + 8), bytes.begin() + static_cast<long>(at + 8 + 58), 0);
        return bytes;
    }
    // A metrics report without its date line.
    static std::vector<std::string> WithoutDate(const std::optional<std::vector<std::string>>& list) {
        std::vector<std::string> kept;
        if (list)
            for (const std::string& line : *list)
                if (line.rfind("Date = ", 0) != 0) kept.push_back(line);
        return kept;
    }

    JobSettings Plain() const {
        JobSettings s;
        s.hiResType = 2;
        s.destinationPathFollows = true;
        s.destinationFileSuffix = "-no";
        return s;
    }

    void Run(AudioFile& job, const JobSettings& s) {
        job.AnalyseFileThread(analysisLock_, s);
        if (job.error == 0) job.ProcessFileThread(processingLock_, s);
    }
    // The same, with the log of the conversion alone (the analysis decodes the source too).
    void RunLoggingTheConversion(AudioFile& job, const JobSettings& s) {
        job.AnalyseFileThread(analysisLock_, s);
        host_.lines.clear();
        if (job.error == 0) job.ProcessFileThread(processingLock_, s);
    }

    fs::path dir_;
    std::vector<int> source_;
    std::mutex analysisLock_, processingLock_;
    test::TestHost host_;
};

TEST_F(Conversion, PlainConversionIsBitExactInEveryContainer) {
    const std::string src = WriteSource("song.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 4410);
    struct Case {
        int32_t type;
        const char* ext;
        int major;
        bool verify;
    } cases[] = {{file_type::kWAV, "wav", SF_FORMAT_WAV, true},
                 {file_type::kAIFF, "aif", SF_FORMAT_AIFF, true},
                 {file_type::kAIFC, "aiff", SF_FORMAT_AIFF, true},
                 {file_type::kFLAC, "flac", SF_FORMAT_FLAC, true},
                 {file_type::kFLAC, "flac", SF_FORMAT_FLAC, false}};  // without the encoder's verification
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + (c.verify ? "" : ", not verified"));
        AudioFile job(src, false, false, &host_);
        JobSettings s = Plain();
        s.outputFormatType = c.type;
        s.verifyFlac = c.verify;
        Run(job, s);
        ASSERT_EQ(job.state(), 8) << job.stateTableText();
        EXPECT_EQ(job.stateTableText(), "Complete.");
        const std::string out = job.destinationNameTableText();
        EXPECT_EQ(out, (dir_ / ("song-no." + std::string(c.ext))).string());
        SF_INFO info;
        const std::vector<int> got = ReadAll(out, info);
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.major);
        EXPECT_EQ(info.samplerate, 44100);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(got, source_);
        EXPECT_TRUE(job.audioIn.empty() && job.audioBuf_2.empty() && job.dstAudioData.empty());
        fs::remove(out);
    }
}

TEST_F(Conversion, HiResDoublesRateAndRaisesPrecision) {
    const std::string src = WriteSource("tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 4800);
    AudioFile job(src, false, false, &host_);
    JobSettings s = Plain();
    s.hiResType = 1;
    Run(job, s);
    ASSERT_EQ(job.state(), 8) << job.stateTableText();
    EXPECT_EQ(job.frameRateTableText(), "48000 > 96000");
    EXPECT_EQ(job.sampleSizeBitsTableText(), "16 > 24");
    SF_INFO info;
    ReadAll(job.destinationNameTableText(), info);
    EXPECT_EQ(info.samplerate, 96000);
    EXPECT_EQ(info.frames, 9600);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
}

TEST_F(Conversion, ExistingNamesAreNumberedAndNeverOverwritten) {
    const std::string src = WriteSource("song.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 441);
    const auto sourceBytes = fs::file_size(src);
    JobSettings s = Plain();
    s.destinationFileSuffix = "";
    s.filterType_1 = filter::kWexholden;
    for (int n = 1; n <= 2; ++n) {
        AudioFile job(src, false, false, &host_);
        Run(job, s);
        ASSERT_EQ(job.state(), 8);
        EXPECT_EQ(job.destinationNameTableText(), (dir_ / ("song-" + std::to_string(n) + ".wav")).string());
    }
    EXPECT_EQ(fs::file_size(src), sourceBytes);
    EXPECT_TRUE(host_.Logged("song-2.wav (renamed)"));
    // A second conversion of our own output reports the earlier pass.
    AudioFile again((dir_ / "song-1.wav").string(), false, false, &host_);
    again.AnalyseFileThread(analysisLock_, s);
    EXPECT_EQ(again.stateTableText(), "Ready to convert. Prior conversion: WEXHOLDEN");
    EXPECT_TRUE(host_.Logged("<WARNING> This file has already been processed with WEXHOLDEN"));
}

TEST_F(Conversion, FailuresLeaveNoFileAndShowTheirText) {
    const std::string src = WriteSource("high.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 192000, 1920);
    {
        // Half-speed capture of material that is already at the highest rate.
        AudioFile job(src, false, false, &host_);
        JobSettings s = Plain();
        s.filterType_1 = filter::kPhonoA1;
        s.captureSpeed = 2;
        Run(job, s);
        EXPECT_EQ(job.state(), 9);
        EXPECT_EQ(job.stateTableText(), "Invalid frame-rate for half-speed needle drop. ");
        EXPECT_EQ(job.destinationNameTableText(), "--");
    }
    {
        // A CD-4 decode needs a 96 kHz capture.
        AudioFile job(src, false, false, &host_);
        JobSettings s = Plain();
        s.filterType_1 = filter::kCD4;
        Run(job, s);
        EXPECT_EQ(job.stateTableText(), "Unsupported frame rate. ");
    }
    {
        AudioFile job((dir_ / "missing.wav").string(), false, false, &host_);
        Run(job, Plain());
        EXPECT_EQ(job.state(), 4);
        EXPECT_EQ(job.stateTableText(), "Cannot open file. ");
    }
    size_t files = 0;
    for (auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);  // only the source
}

TEST_F(Conversion, SixChannelResultsFollowTheOutputType) {
    const std::string src = WriteSource("quad.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 4800);
    // The whole result, then the pairs and single channels cut from it.
    AudioFile whole(src, false, false, &host_);
    JobSettings s = Plain();
    s.filterType_1 = filter::kSolvane51;
    s.outputFormatType = file_type::kWAV;
    s.destinationFileSuffix = "-all";
    s.ditherType = 2;
    Run(whole, s);
    ASSERT_EQ(whole.state(), 8) << whole.stateTableText();
    SF_INFO info;
    const std::vector<int> all = ReadAll(whole.destinationNameTableText(), info);
    ASSERT_EQ(info.channels, 6);
    const size_t frames = static_cast<size_t>(info.frames);

    struct Case {
        int32_t type;
        int channels, start;
    } cases[] = {{file_type::kWavCLFE, 2, 2}, {file_type::kWavLR, 2, 0}, {file_type::kWavSurround, 2, 4},
                 {file_type::kWavL, 1, 0},    {file_type::kWavLFE, 1, 3}, {file_type::kWavSR, 1, 5},
                 {file_type::kAIFC, 6, 0},    {file_type::kFLAC, 6, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        AudioFile job(src, false, false, &host_);
        s.outputFormatType = c.type;
        s.destinationFileSuffix = "-" + std::to_string(c.type);
        s.ditherType = 2;  // the cut files must match the whole result sample for sample
        Run(job, s);
        ASSERT_EQ(job.state(), 8) << job.stateTableText();
        const std::vector<int> got = ReadAll(job.destinationNameTableText(), info);
        ASSERT_EQ(info.channels, c.channels);
        ASSERT_EQ(static_cast<size_t>(info.frames), frames);
        if (c.type == file_type::kWavCLFE) {
            EXPECT_EQ(job.fileTypeTableText(), "WAV audio > WAV C+LFE");
        }
        // Without dither the same treatment gives the same samples, so each cut equals its
        // channels of the whole result.
        size_t mismatches = 0;
        for (size_t f = 0; f < frames; ++f)
            for (int ch = 0; ch < c.channels; ++ch)
                mismatches += got[f * c.channels + ch] != all[f * 6 + c.start + ch];
        EXPECT_EQ(mismatches, 0u);
    }
}

// Dither and surface noise draw from the job's seed when one is given, so a dithered or
// noise-adding chain repeats exactly and can be compared with a golden file.
TEST_F(Conversion, AFixedNoiseSeedRepeatsDitheredAndNoisyOutputs) {
    const std::string src = WriteSource("seeded.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 4410);
    struct Case {
        FilterType row;
        int32_t format;
    } cases[] = {{filter::kWexholden, file_type::kWAV}, {filter::kRazezi, file_type::kWAV}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        auto convert = [&](std::optional<uint64_t> seed, const std::string& suffix) {
            AudioFile job(src, false, false, &host_);
            job.noiseSeed = seed;
            JobSettings s = Plain();
            s.filterType_1 = c.row;
            s.outputFormatType = c.format;
            s.ditherType = 1;
            s.destinationFileSuffix = suffix;
            Run(job, s);
            EXPECT_EQ(job.state(), 8) << job.stateTableText();
            SF_INFO info;
            return ReadAll(job.destinationNameTableText(), info);
        };
        const std::string tag = std::to_string(c.row);
        const auto a = convert(7, "-a" + tag), b = convert(7, "-b" + tag), other = convert(8, "-c" + tag);
        ASSERT_FALSE(a.empty());
        EXPECT_EQ(a, b);
        EXPECT_NE(a, other);
    }
}

// Buffers beyond the job's share of the memory budget live in scratch files; the output is the
// same, sample for sample and byte for byte in size, as the in-memory conversion's, and no
// scratch file is left behind. With room, the memory held never exceeds the plan's estimate.
TEST_F(Conversion, BuffersBeyondATinyMemoryBudgetGiveTheSameOutputFromScratchFiles) {
    const std::string src = WriteSource("long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 3 * 44100);
    struct Case {
        FilterType filter;
        int32_t hiRes;
        int32_t format;
        bool streams = false;  // a plain copy or a streamed treatment holds no whole-file buffer at all
        FilterType filter2 = filter::kNone;
    } cases[] = {{filter::kNone, 2, file_type::kWAV, true},
                 {filter::kNone, 2, file_type::kFLAC, true},
                 {filter::kNone, 1, file_type::kFLAC, true},  // doubled to 88.2 kHz, streamed
                 {filter::kWexholdenTSym, 1, file_type::kFLAC},  // doubled, then forwards and backwards
                 {filter::kWexholden, 2, file_type::kWAV, false, filter::kSQ},  // two enhancements, six channels
                 {filter::kWexholden, 1, file_type::kFLAC, true},  // doubled, one forward pass: streamed
                 {filter::kPhonoA1, 2, file_type::kAIFF}}; // the restoration chain's own buffers
    for (const Case& c : cases) {
        SCOPED_TRACE(FilterName(c.filter) + " + " + FilterName(c.filter2) + " to type " + std::to_string(c.format));
        JobSettings s = Plain();
        s.filterType_1 = c.filter;
        s.filterType_2 = c.filter2;
        s.hiResType = c.hiRes;
        s.outputFormatType = c.format;
        std::vector<std::vector<int>> outputs;
        std::vector<uintmax_t> sizes;
        for (const bool tiny : {false, true}) {
            MemoryBudget budget(tiny ? 1 : 0);
            AudioFile job(src, false, false, &host_);
            job.noiseSeed = 7;  // the same dither in both runs
            job.sharedBudget = &budget;
            Run(job, s);
            ASSERT_EQ(job.state(), 8) << job.stateTableText();
            EXPECT_EQ(job.scratch->peakInFiles() > 0, tiny && !c.streams);
            if (c.streams) {
                EXPECT_EQ(job.scratch->peakInMemory(), 0u);
            }
            EXPECT_EQ(job.scratch->inFiles(), 0u);
            // The plan foresaw what the job held at once: a job within its budget never spills.
            if (!tiny) {
                EXPECT_LE(job.scratch->peakInMemory(), job.plannedPeakBytes);
            }
            EXPECT_EQ(budget.held(), 0u);
            const std::string out = job.destinationNameTableText();
            SF_INFO info;
            outputs.push_back(ReadAll(out, info));
            sizes.push_back(fs::file_size(out));
            fs::remove(out);
        }
        EXPECT_FALSE(outputs[0].empty());
        EXPECT_EQ(outputs[0], outputs[1]);
        EXPECT_EQ(sizes[0], sizes[1]);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // the source alone
    }
}

// A plain copy from a WAV or AIFF file streams a piece at a time; what it writes and reports
// is what the whole-buffer path writes and reports, byte for byte (but for the conversion time
// in the provenance chunk and the report's date), loudness and broadcast metadata included.
TEST_F(Conversion, AStreamedPlainCopyWritesAndReportsWhatTheWholeBufferPathDoes) {
    struct Source {
        const char* name;
        int format, rate, frames;
        int fullScale;  // as WriteSource takes it; 2 goes beyond full scale when doubled
    } sources[] = {{"long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 4 * 96000, 2},  // long enough for every R128 figure
                   {"long.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 4 * 44100, 1},
                   {"long.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, 4 * 48000, 1},
                   {"step.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 4 * 44100, 2},
                   {"quiet.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 4 * 44100, 0}};
    const int32_t formats[] = {file_type::kSame, file_type::kWAV, file_type::kAIFF, file_type::kAIFC, file_type::kFLAC};
    for (const Source& source : sources) {
        const std::string src = WriteSource(source.name, source.format, source.rate, source.frames, source.fullScale);
        for (const int32_t format : formats) {
            for (const int32_t hiRes : {2, 1}) {
                SCOPED_TRACE(std::string(source.name) + " to type " + std::to_string(format) + ", Hi-Res " + std::to_string(hiRes));
                JobSettings s = Plain();
                s.outputFormatType = format;
                s.hiResType = hiRes;
                s.calculateSrcR128 = s.calculateDstR128 = true;
                s.dstBwfMetadata = true;
                const bool doubles = hiRes == 1 && source.rate < 88200;
                // A FLAC source into FLAC, and a doubled signal beyond full scale, take the
                // streamed treatment's path (the latter with clip management's decision applied
                // as it is written): nothing is held whole.
                std::vector<std::vector<char>> files;
                std::vector<std::vector<std::string>> sourceReports, destinationReports;
                std::vector<double> clipFigures;
                for (const bool stream : {true, false}) {
                    AudioFile job(src, false, false, &host_);
                    job.streamPlainCopies = job.streamTreatments = stream;
                    Run(job, s);
                    ASSERT_EQ(job.state(), 8) << job.stateTableText();
                    EXPECT_EQ(job.scratch->peakInMemory() == 0, stream);
                    const std::string out = job.destinationNameTableText();
                    SF_INFO info;
                    const std::vector<int> written = ReadAll(out, info);  // as libsndfile reads it
                    if (!doubles) {
                        EXPECT_EQ(written, source_);
                    }
                    EXPECT_EQ(info.samplerate, doubles ? 2 * source.rate : source.rate);
                    std::ifstream in(out, std::ios::binary);
                    files.push_back(BlankProvenance({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}));
                    sourceReports.push_back(WithoutDate(job.srcMetrics));
                    destinationReports.push_back(WithoutDate(job.dstMetrics));
                    clipFigures.insert(clipFigures.end(), {job.clipdB, job.clipFactor, job.clipPercent});
                    fs::remove(out);
                }
                EXPECT_TRUE(files[0] == files[1]);
                EXPECT_EQ(sourceReports[0], sourceReports[1]);
                EXPECT_EQ(destinationReports[0], destinationReports[1]);
                EXPECT_EQ(std::vector<double>(clipFigures.begin(), clipFigures.begin() + 3),
                          std::vector<double>(clipFigures.begin() + 3, clipFigures.end()));
                EXPECT_NE(std::find(destinationReports[0].begin(), destinationReports[0].end(), "---- R128 Metrics ----"),
                          destinationReports[0].end());
            }
        }
        fs::remove(src);
    }
}

// A treatment of one forward pass streams: its output is made again for each pass instead of
// being held. What it writes and reports is what the whole-buffer path writes and reports, with
// dither, Hi-Res doubling, a raised depth, channel files, a step that measures its whole input
// first, FLAC sources and every clip policy; the clipping question is asked once. A treatment
// that runs backwards too is converted whole.
TEST_F(Conversion, AStreamedTreatmentWritesAndReportsWhatTheWholeBufferPathDoes) {
    struct Source {
        const char* name;
        int format, rate, fullScale;
    } sources[] = {{"hot.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 2},  // beyond full scale once decoded
                   {"song.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 1},
                   {"low.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 96000, 0},
                   {"tape.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, 2}};
    struct Case {
        int source;
        FilterType row;
        int32_t format;
        int32_t hiRes;
        const char* clipPolicy;  // the "ClipManagement" setting: 1 asks (answered: attenuate)
        bool streams;
        int32_t hiResFilter = 1;
    } cases[] = {
        {0, filter::kSolvane51, file_type::kWAV, 2, "1", true},
        {0, filter::kSolvane50, file_type::kWAV, 2, "2", true},
        {0, filter::kSolvane20, file_type::kWAV, 2, "4", true},
        {0, filter::kQS, file_type::kFLAC, 2, "2", true},
        {0, filter::kSQ, file_type::kAIFC, 2, "0", true},
        {0, filter::kUHJ, file_type::kWavC, 2, "1", true},
        {0, filter::kMatrixH, file_type::kWavLR, 2, "4", true},
        {0, filter::kBrevikantLoudspeakers, file_type::kFLAC, 2, "1", true},
        {0, filter::kBrevikantHeadphones, file_type::kAIFF, 2, "2", true},
        {1, filter::kSolvane51, file_type::kSame, 2, "1", true},  // 16-bit: dithered
        {1, filter::kSQ, file_type::kFLAC, 2, "2", true},
        {1, filter::kSQ, file_type::kWAV, 1, "1", true},  // doubled by Hi-Res, a piece at a time
        {1, filter::kSolvane20, file_type::kFLAC, 1, "2", true, 2},  // the Full band filter
        {2, filter::kSolvane51, file_type::kFLAC, 1, "1", true},  // raised to 24 bits
        {2, filter::kQS, file_type::kWavSurround, 1, "1", true},
        {0, filter::kSolvane40, file_type::kFLAC, 2, "1", true},  // two steps, the second reading the first
        {0, filter::kDavuRivuv, file_type::kWAV, 2, "2", true},   // two steps, the second in place
        {1, filter::kWexholden, file_type::kAIFC, 1, "4", true},
        {1, filter::kBlumleinDelta, file_type::kWAV, 2, "1", true},
        {2, filter::kTapeA, file_type::kFLAC, 2, "1", true},
        {2, filter::kPhonoAntiA1, file_type::kWAV, 2, "2", true},
        {2, filter::kZoz22, file_type::kWAV, 2, "1", true},
        {2, filter::kNone, file_type::kWAV, 1, "1", true},  // raised to 24 bits: the copy cannot stream
        {0, filter::kCinema51, file_type::kWAV, 2, "2", true},  // its noise reduction measures the up-mix first
        {1, filter::kCinema40, file_type::kFLAC, 1, "1", true},
        {2, filter::kCassetteNR, file_type::kAIFF, 2, "4", true},
        {0, filter::kUnlimiting, file_type::kWAV, 2, "1", true},
        {3, filter::kSQ, file_type::kWAV, 1, "1", true},  // decoded again for each pass, doubled
        {3, filter::kTapeB, file_type::kFLAC, 2, "2", true},
        {3, filter::kNone, file_type::kSame, 1, "4", true},  // doubled beyond full scale: attenuated
        {0, filter::kWexholdenTSym, file_type::kWAV, 2, "1", false},  // forwards and backwards
    };
    std::vector<std::string> paths;
    for (const Source& source : sources)
        paths.push_back(WriteSource(source.name, source.format, source.rate, 4 * source.rate, source.fullScale));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(sources[c.source].name) + " through " + FilterName(c.row) + " to type " +
                     std::to_string(c.format) + ", Hi-Res " + std::to_string(c.hiRes) + ", clip policy " + c.clipPolicy);
        JobSettings s = Plain();
        s.filterType_1 = c.row;
        s.outputFormatType = c.format;
        s.hiResType = c.hiRes;
        s.hiResFilterType = c.hiResFilter;
        s.calculateSrcR128 = s.calculateDstR128 = true;
        s.dstBwfMetadata = true;
        std::vector<std::vector<char>> files;
        std::vector<std::vector<std::string>> sourceReports, destinationReports;
        std::vector<std::vector<double>> figures;
        std::vector<std::string> texts;
        std::vector<int> questions;
        for (const bool stream : {true, false}) {
            test::TestHost host;
            host.settings["ClipManagement"] = c.clipPolicy;
            AudioFile job(paths[static_cast<size_t>(c.source)], false, false, &host);
            job.streamTreatments = stream;
            job.noiseSeed = 7;  // the same dither in both runs
            Run(job, s);
            ASSERT_EQ(job.state(), 8) << job.stateTableText();
            EXPECT_EQ(job.scratch->peakInMemory() == 0, stream && c.streams);
            const std::string out = job.destinationNameTableText();
            std::ifstream in(out, std::ios::binary);
            files.push_back(BlankProvenance({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}));
            sourceReports.push_back(WithoutDate(job.srcMetrics));
            destinationReports.push_back(WithoutDate(job.dstMetrics));
            figures.push_back({job.clipdB, job.clipFactor, job.clipPercent, job.ccc, job.rmsRatio,
                               static_cast<double>(job.warning), job.dstLoudnessValue});
            texts.push_back(job.stateTableText() + "|" + job.channelsTableText() + "|" + job.sampleSizeBitsTableText() +
                            "|" + job.frameRateTableText());
            questions.push_back(host.clippingQuestions);
            fs::remove(out);
        }
        EXPECT_GT(files[0].size(), 1000u);
        EXPECT_TRUE(files[0] == files[1]);
        EXPECT_EQ(sourceReports[0], sourceReports[1]);
        EXPECT_EQ(destinationReports[0], destinationReports[1]);
        for (size_t i = 0; i < figures[0].size(); ++i) EXPECT_EQ(figures[0][i], figures[1][i]) << i;
        EXPECT_EQ(texts[0], texts[1]);
        EXPECT_EQ(questions[0], questions[1]);
    }
}

// A job that streams asks the memory budget for its pieces alone: it runs beside another job
// that leaves less room than its whole signal would take, instead of waiting for a share it
// would give back at once.
TEST_F(Conversion, AStreamingJobRunsBesideAJobHoldingMostOfTheBudget) {
    // Half a minute of 96 kHz stereo: its samples alone, as doubles, take 44 MiB.
    const std::string src = WriteSource("beside.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 30 * 96000);
    for (const FilterType row : {filter::kNone, filter::kSQ}) {
        SCOPED_TRACE(FilterName(row));
        MemoryBudget budget(uint64_t{256} << 20);
        std::optional<MemoryShare> hog(std::in_place, budget, uint64_t{220} << 20);  // another job's
        AudioFile job(src, false, false, &host_);
        job.sharedBudget = &budget;
        JobSettings s = Plain();
        s.filterType_1 = row;
        s.outputFormatType = file_type::kFLAC;
        auto done = std::async(std::launch::async, [&] { Run(job, s); });
        const bool ranBeside = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        hog.reset();  // lets a job that waited finish, so that a failure ends the test
        done.wait();
        EXPECT_TRUE(ranBeside);
        EXPECT_EQ(job.state(), 8) << job.stateTableText();
        EXPECT_EQ(job.scratch->peakInFiles(), 0u);
        fs::remove(job.destinationNameTableText());
    }
}

// A source cut short after it was read streams no further than its end: the job fails with the
// reason and leaves nothing behind.
TEST_F(Conversion, ASourceThatShrinksWhileStreamingFailsAndWritesNothing) {
    class Shrinking : public test::TestHost {
    public:
        std::string path, when;
        void RefreshView(AudioFile& job) override {
            // As the writing (or the FLAC encoder's pass) begins, the file loses its second half.
            if (!done && job.stateTableText() == when) {
                fs::resize_file(path, fs::file_size(path) / 2);
                done = true;
            }
        }
        bool done = false;
    };
    const struct {
        int32_t format;
        const char* when;
        int32_t hiRes;
        FilterType row = filter::kNone;
    } cases[] = {{file_type::kWAV, "Writing file...", 2},
                 {file_type::kFLAC, "Encoding file...", 2},
                 {file_type::kFLAC, "Encoding file...", 1},  // doubled again for the encoder
                 {file_type::kWAV, "Writing file...", 1, filter::kSQ},  // a streamed treatment's last pass
                 {file_type::kFLAC, "Encoding file...", 2, filter::kSQ}};
    for (const auto& [format, when, hiRes, row] : cases) {
        SCOPED_TRACE(std::string(when) + " Hi-Res " + std::to_string(hiRes) + " " + FilterName(row));
        const std::string src = WriteSource("shrinks.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 200000);
        Shrinking host;
        host.path = src;
        host.when = when;
        AudioFile job(src, false, false, &host);
        JobSettings s = Plain();
        s.outputFormatType = format;
        s.hiResType = hiRes;
        s.filterType_1 = row;
        Run(job, s);
        EXPECT_TRUE(host.done);
        EXPECT_EQ(job.state(), 9);
        EXPECT_NE(job.stateTableText().find("Invalid"), std::string::npos) << job.stateTableText();
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // the source alone
    }
}

// A FLAC source is checked as it streams: a damaged frame or a missing end fails the copy or the
// treatment with "Invalid audio data." and nothing is written.
TEST_F(Conversion, ADamagedFlacSourceFailsItsStreamedCopyAndWritesNothing) {
    const std::string good = WriteSource("good.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 10 * 44100);
    std::ifstream in(good, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    fs::remove(good);
    std::vector<char> damaged = bytes;
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
    const std::vector<char> cut(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() * 2 / 3));
    for (const auto& [name, content] : {std::pair{"damaged.flac", damaged}, std::pair{"cut.flac", cut}}) {
        for (const FilterType row : {filter::kNone, filter::kSQ}) {  // a copy, a streamed treatment
            SCOPED_TRACE(std::string(name) + " " + FilterName(row));
            const std::string src = (dir_ / name).string();
            std::ofstream(src, std::ios::binary).write(content.data(), static_cast<long>(content.size()));
            AudioFile job(src, false, false, &host_);
            JobSettings s = Plain();
            s.outputFormatType = file_type::kWAV;
            s.filterType_1 = row;
            Run(job, s);
            EXPECT_EQ(job.state(), 9);
            EXPECT_EQ(job.stateTableText(), "Invalid audio data. ");
            fs::remove(src);
            EXPECT_TRUE(fs::is_empty(dir_));
        }
    }
}

// A job whose scratch files would not fit on the disk is refused before any sample is processed,
// with the reason in the log, and writes nothing.
TEST_F(Conversion, AJobWhoseScratchFilesCannotFitIsRefusedUpFront) {
    const std::string src = WriteSource("large.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 44100);
    MemoryBudget tiny(1);
    AudioFile job(src, false, false, &host_);
    job.sharedBudget = &tiny;
    job.scratchRoom = 0;
    JobSettings s = Plain();
    s.filterType_1 = filter::kWexholden;
    s.filterType_2 = filter::kSQ;  // six channels, held whole
    RunLoggingTheConversion(job, s);
    EXPECT_EQ(job.error & error_bit::kMemory, error_bit::kMemory);
    EXPECT_TRUE(host_.Logged("<ERROR> This conversion needs about "));
    EXPECT_FALSE(host_.Logged("<Info> Processing stereo"));
    // Refused before the source is decoded: no memory was taken for it.
    EXPECT_FALSE(host_.Logged("<Info>  Convert audio from"));
    EXPECT_EQ(job.stateTableText().rfind("Memory allocation error. Not enough disk space for scratch files: needs about ", 0),
              0u)
        << job.stateTableText();
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) files += entry.path() != fs::path(src);
    EXPECT_EQ(files, 0u);
}

// The destination is checked before any work: a folder that cannot take a file fails the job
// at once with the reason in its row, and a name beyond the file system's limit is shortened,
// keeping the suffix and the extension.
TEST_F(Conversion, DestinationFaultsShowBeforeTheWork) {
    const std::string src = WriteSource("song.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 4410);
    std::ofstream(dir_ / "plain-file") << "x";
    const struct {
        const char* what;
        std::string destination;
        const char* reason;
    } cases[] = {
        {"missing folder", (dir_ / "missing").string(), "Cannot save file. The destination folder cannot be written ("},
        {"a file, not a folder", (dir_ / "plain-file").string(),
         "Cannot save file. The destination folder cannot be written ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AudioFile job(src, false, false, &host_);
        JobSettings s = Plain();
        s.filterType_1 = filter::kPhonoA1;
        s.destinationPathFollows = false;
        s.destinationPath = c.destination;
        RunLoggingTheConversion(job, s);
        EXPECT_EQ(job.state(), 9);
        EXPECT_EQ(job.stateTableText().rfind(c.reason, 0), 0u) << job.stateTableText();
        EXPECT_FALSE(host_.Logged("<Info>  Convert audio from")) << "the source was decoded first";
    }

    const std::string longBase(250, 'n');
    const std::string longSource = WriteSource(longBase + ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 4410);
    for (int copy = 0; copy < 2; ++copy) {
        AudioFile job(longSource, false, false, &host_);
        JobSettings s = Plain();
        s.destinationFileSuffix = "-restored";
        Run(job, s);
        ASSERT_EQ(job.state(), 8) << job.stateTableText();
        const std::string written = job.destinationNameTableText();
        const std::string name = fs::path(written).filename().string();
        EXPECT_LE(name.size(), 255u);
        EXPECT_EQ(name.rfind(std::string(200, 'n'), 0), 0u);
        EXPECT_TRUE(name.ends_with(copy == 0 ? "-restored.wav" : "-restored-1.wav")) << name;
        EXPECT_TRUE(fs::exists(written));
    }
    EXPECT_TRUE(host_.Logged("<WARNING> The output name is shortened to fit the file system's limit of 255 bytes"));
}

// The figures behind the refusal: a maximum-size 16-bit source (6.8 hours at 44.1 kHz) needs far
// more than a 24 GiB machine through Hi-Res; an hour at 96 kHz through a six-channel row needs
// about three times the memory of a plain copy.
TEST(MemoryEstimate, GrowsWithLengthChannelsAndTheChain) {
    auto plan = [](uint64_t frames, uint32_t ch1, uint32_t ch2, bool chain, uint64_t processingFrames) {
        MemoryPlan p;
        p.sourceSamples = frames * 2;
        p.frames = processingFrames;
        p.channels1 = ch1;
        p.channels2 = ch2;
        p.restorationChain = chain;
        p.passThrough1 = ch1 == 2 && !chain;
        return EstimatePeakMemory(p);
    };
    const double GiB = 1024.0 * 1024.0 * 1024.0;
    const uint64_t maxFrames = (4294967295ull - 44) / 4;
    EXPECT_GT(plan(maxFrames, 2, 2, false, 2 * maxFrames) / GiB, 24.0);
    const uint64_t hour96 = 96000ull * 3600;
    const uint64_t plain = plan(hour96, 2, 2, false, hour96);
    const uint64_t six = plan(hour96, 6, 6, false, hour96);
    EXPECT_GT(plain / GiB, 4.5);  // about 90 MiB per minute measured on such a file
    EXPECT_LT(plain / GiB, 12.0);
    EXPECT_GT(six, 2.5 * plain);  // about three times, as measured (385 and 121 MiB per minute)
    EXPECT_GT(plan(hour96, 2, 2, true, hour96), plain);
}

}  // namespace
}  // namespace phonarium
