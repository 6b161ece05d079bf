// A record captured at the wrong speed, and a swaying one, converted by phonarium-cli on a
// phonograph EQ row with the rest of the restoration chain switched off; the written files are
// read back with libsndfile.

#include <sndfile.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "TestHost.h"
#include "WowFixture.h"
#include "engine/job/AudioFile.h"

namespace {

namespace fs = std::filesystem;

// Every optional step of the chain off, so that only the step under test and the curve run.
const char* kChainOff =
    " --set UseGainRanging=NO --set UseCartridgeBalance=NO --set UseDiscEchoRemoval=NO"
    " --set UsePhlux2ResponseCorrection=NO --set PhonographPopClick=1 --set UseLpDistortionCancel=NO"
    " --set PhonographScratch=1 --set UseVorlanOne=NO --set UseRumbleFilter=NO --set UseHumRemoval=NO";

class PhonographCli : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/phonarium-windup-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "home" / "Music");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Writes two channels of doubles in 16-bit units as a 16-bit WAV.
    fs::path Write(const std::string& name, const std::vector<double>& x, int rate) {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        const fs::path path = dir_ / name;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(f, nullptr);
        std::vector<short> s(x.size());
        for (size_t i = 0; i < x.size(); ++i) s[i] = static_cast<short>(std::lround(x[i]));
        sf_writef_short(f, s.data(), static_cast<sf_count_t>(x.size() / 2));
        sf_close(f);
        return path;
    }

    // Converts with PA1 (RIAA) and the given settings; returns the written file or "".
    fs::path Convert(const fs::path& source, const std::string& settings) {
        const std::string d = dir_.string();
        const std::string command = "env XDG_CONFIG_HOME='" + d + "/config' XDG_STATE_HOME='" + d + "/state' HOME='" +
                                    d + "/home' LC_ALL=C '" PHONARIUM_CLI_PATH "' convert -1 PA1 -f wav -d '" + d +
                                    "'" + kChainOff + settings + " '" + source.string() + "' 2>/dev/null";
        FILE* p = popen(command.c_str(), "r");
        std::string out;
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
        const auto first = out.find('\t'), second = out.find('\t', first + 1);
        EXPECT_NE(out.find("Complete.", second), std::string::npos) << out;
        if (second == std::string::npos) return {};
        return out.substr(first + 1, second - first - 1);
    }

    struct Audio {
        int rate = 0;
        std::vector<double> samples;  // two channels
    };
    Audio Read(const fs::path& path) {
        Audio a;
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        EXPECT_NE(f, nullptr) << path;
        if (f == nullptr) return a;
        EXPECT_EQ(info.channels, 2);
        a.rate = info.samplerate;
        a.samples.resize(static_cast<size_t>(info.frames) * 2);
        sf_readf_double(f, a.samples.data(), info.frames);
        sf_close(f);
        return a;
    }

    fs::path dir_;
};

// Frequency of channel 0 from its upward zero crossings over the middle of the track.
double Frequency(const std::vector<double>& x, double rate) {
    const size_t frames = x.size() / 2;
    double first = -1, last = -1;
    int cycles = -1;
    for (size_t n = frames / 4; n + 1 < 3 * frames / 4; ++n) {
        const double a = x[2 * n], b = x[2 * n + 2];
        if (a < 0 && b >= 0) {
            const double at = static_cast<double>(n) + a / (a - b);
            if (first < 0) first = at;
            last = at;
            ++cycles;
        }
    }
    return cycles * rate / (last - first);
}

TEST_F(PhonographCli, ARecordCapturedAt25RpmPlaysAt33) {
    const int rate = 44100;
    const int frames = 4 * rate;
    std::vector<double> x(2 * frames);
    for (int n = 0; n < frames; ++n) x[2 * n] = x[2 * n + 1] = 8000 * std::sin(2 * std::numbers::pi * 1000 * n / rate);
    const fs::path source = Write("shellac.wav", x, rate);
    // At the source rate, and doubled by Hi-Res before the speed change (the 88.2 kHz filter).
    for (const int outRate : {44100, 88200}) {
        SCOPED_TRACE(outRate);
        const std::string hiRes = outRate == rate ? " --set HiResType=2" : " --set HiResType=1";
        const Audio a = Read(Convert(source, " --set CaptureSpeed=6" + hiRes));
        EXPECT_EQ(a.rate, outRate);
        EXPECT_EQ(a.samples.size() / 2, 3u * frames * (outRate / rate) / 4);  // ⌊3·frames / 4⌋
        EXPECT_NEAR(Frequency(a.samples, outRate), 4000.0 / 3, 0.5);
    }
}

TEST_F(PhonographCli, WowOfASwayingRecordIsReduced) {
    phonarium::test::WowedRecord record;
    record.seconds = 30;
    record.toneLevel = 6000;
    record.trebleLevel = 3000;
    const auto x = record.Make();
    const fs::path out = Convert(Write("swaying.wav", x, 44100),
                                 " --set HiResType=2 --set UseWowCorrection=YES --set RotationalSpeedWow=1 --set PitchCorrectionWow=2"
                                 " --set TonearmSwayWow=1 --set StartDiameterWow=300 --set StopDiameterWow=120");
    const Audio a = Read(out);
    ASSERT_EQ(a.samples.size(), x.size());
    const uint64_t begin = 4 * 44100, end = 26 * 44100;
    const double before = phonarium::test::Rms(phonarium::test::ToneDeviation(x, 44100, 1000, begin, end, 4410));
    const double after = phonarium::test::Rms(phonarium::test::ToneDeviation(a.samples, 44100, 1000, begin, end, 4410));
    EXPECT_LT(after, before / 4);
}

TEST_F(PhonographCli, TheSpeedChangeShowsTheNewDurationAndFrameCount) {
    // 70 s captured at 33⅓ rpm from a 78 rpm disc play for 30 s (3/7 of the time); the row
    // shows both durations and the file written has the new frame count.
    const int rate = 44100, frames = 70 * rate;
    const fs::path source = Write("shellac.wav", std::vector<double>(2 * static_cast<size_t>(frames), 0.0), rate);
    phonarium::test::TestHost host;
    phonarium::AudioFile job(source.string(), false, false, &host);
    phonarium::JobSettings s;
    s.destinationPath = dir_.string();
    s.destinationPathFollows = false;
    s.destinationFileSuffix = "-pa1";
    s.filterType_1 = phonarium::filter::kPhonoA1;
    s.captureSpeed = 3;
    s.hiResType = 2;
    s.useGainRanging = s.useCartridgeBalance = s.useDiscEchoRemoval = s.useLpDistortionCancel = false;
    s.useVorlanOne = s.useRumbleFilter = false;
    s.phonographPopClick = 1;
    std::mutex analysis, processing;
    job.AnalyseFileThread(analysis, s);
    ASSERT_EQ(job.state(), 4);
    job.ProcessFileThread(processing, s);
    EXPECT_EQ(job.durationTableText(), "01:10 > 00:30");
    EXPECT_TRUE(host.Logged("<Info>  Wind-up processing"));
    EXPECT_EQ(job.dstFrames, 3u * frames / 7);
    EXPECT_EQ(job.state(), 8) << job.stateTableText();
    SF_INFO info{};
    SNDFILE* f = sf_open((dir_ / "shellac-pa1.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    EXPECT_EQ(info.frames, 3 * frames / 7);
    EXPECT_EQ(info.samplerate, rate);
}

}  // namespace
