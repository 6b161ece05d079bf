// The disc repair steps inside PhonographEQ: with every optional step off a phonograph row gives
// the equalisation alone, and each disc repair step, switched on by its setting, acts on the
// source before the equalisation exactly as it does on its own.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestHost.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Catalogue.h"

namespace phonarium {
namespace {

// This is 2^23, the 24-bit full scale on which the job's samples are measured.
constexpr double kFullScale24 = 8388608.0;

// Noise at about -20 dBFS with a quiet stretch, so that the level-dependent steps act too.
std::vector<double> Source(uint64_t frames, unsigned seed) {
    std::mt19937 gen(seed);
    // Noise peaks at ±0.1 full scale, −20 dB.
    std::uniform_real_distribution<double> d(-0.1 * kFullScale24, 0.1 * kFullScale24);
    std::vector<double> v(frames * 2);
    for (auto& x : v) x = d(gen);
    // The index counts interleaved values, so frames/2 values cover the first quarter of the
    // frames. For example, 6000 frames leaves the first 1500 frames about 100 dB quieter.
    for (uint64_t i = 0; i < frames / 2; ++i) v[i] *= 1e-5;
    return v;
}

// Every optional step of the chain off.
void AllStepsOff(AudioFile& job) {
    job.useGainRanging = false;
    job.useCartridgeBalance = false;
    job.useDiscEchoRemoval = false;
    job.useWowCorrection = false;
    job.usePhlux2ResponseCorrection = false;
    // A value of 1 runs no pop-click or needle-scratch step.
    job.phonographPopClick = 1;
    job.useLpDistortionCancel = false;
    job.phonographScratch = 1;
    job.useVorlanOne = false;
    job.useRumbleFilter = false;
    job.useHumFilter = false;
}

std::unique_ptr<AudioFile> MakeJob(test::TestHost& host, FilterType type, double rate,
                                   const std::vector<double>& source) {
    auto job = std::make_unique<AudioFile>("/music/side-b.wav", false, false, &host);
    job->filterType_1 = type;
    job->srcChannels = 2;
    job->dstChannels_1 = 2;
    job->dstFrameRate = rate;
    job->dstSampleBits = 24;
    job->dstFrames = static_cast<uint32_t>(source.size() / 2);
    job->dstFileType = file_type::kWAV;
    // Cartridge balance reads this stored ratio, which is why its log line and the direct call
    // below use 1.3.
    job->rmsRatio = 1.3;
    job->lpDistortionStylusRadius = 6.0;
    job->audioBuf_0 = source;
    // audioBuf_1 receives the equalised output and starts as zeros of the source's size.
    job->audioBuf_1.assign(source.size(), 0.0);
    AllStepsOff(*job);
    return job;
}

// The equalisation stage alone on the source, without the rumble filter.
std::vector<double> EqualisedAlone(FilterType type, double rate, const std::vector<double>& source,
                                   const std::function<void(AudioFile&, SampleBuffer&)>& before = {}) {
    test::TestHost host;
    auto job = MakeJob(host, type, rate, source);
    SampleBuffer scratch(source.size());
    // Any disc repair steps run first on audioBuf_0, using the same scratch buffer that the
    // equalisation stage then gets. The result is what the chain should give with those steps on.
    if (before) before(*job, scratch);
    EXPECT_EQ(job->error, 0u);
    job->EqualisationStage(1, false, scratch);
    EXPECT_EQ(job->error, 0u);
    return job->audioBuf_1;
}

TEST(DiscRepairChain, WithEveryStepOffARowGivesTheEqualisationAlone) {
    const auto source = Source(6000, 12);
    for (FilterType type : {filter::kPhonoA1, filter::kPhonoC, filter::kPhonoP3}) {
        for (double rate : {44100.0, 96000.0}) {
            SCOPED_TRACE(FilterName(type) + " at " + std::to_string(rate));
            test::TestHost host;
            auto job = MakeJob(host, type, rate, source);
            job->PhonographEQ(1);
            ASSERT_EQ(job->error, 0u);
            // The comparison is exact: with every step off, PhonographEQ must equal the
            // equalisation stage alone and leave the source untouched.
            EXPECT_EQ(job->audioBuf_1, EqualisedAlone(type, rate, source));
            EXPECT_EQ(job->audioBuf_0, source) << "a step that is off touched the source";
        }
    }
}

TEST(DiscRepairChain, EachDiscRepairStepRunsBeforeTheEqualisationByItsSetting) {
    using Before = std::function<void(AudioFile&, SampleBuffer&)>;
    struct Case {
        const char* name;
        std::function<void(AudioFile&)> enable;
        Before step;
        const char* logged;
    };
    // Each case pairs the setting that turns a step on with a direct call to that step. A bitwise
    // match shows the chain ran it on audioBuf_0, with the same arguments, before equalising.
    // Cases with a null log line check only the output.
    const Case cases[] = {
        {"gain ranging", [](AudioFile& j) { j.useGainRanging = true; },
         [](AudioFile& j, auto&) { j.GainRanging(j.audioBuf_0); }, "<Info>  Gain Ranging applied to "},
        {"cartridge balance", [](AudioFile& j) { j.useCartridgeBalance = true; },
         [](AudioFile& j, auto&) { j.CartridgeChannelBalance(j.audioBuf_0, 1.3); },
         "<Info>  Cartridge Channel Balance: L/R RMS Ratio = 1.30000"},
        {"disc echo removal", [](AudioFile& j) { j.useDiscEchoRemoval = true; },
         [](AudioFile& j, auto&) { j.DiscEchoRemoval(j.audioBuf_0); }, nullptr},
        {"RARED-EV", [](AudioFile& j) { j.usePhlux2ResponseCorrection = true; },
         [](AudioFile& j, auto&) { j.RaredEvResponseCorrection(j.audioBuf_0); },
         "<Info>  RARED-EV Response Correction"},
        {"LP distortion", [](AudioFile& j) { j.useLpDistortionCancel = true; },
         [](AudioFile& j, auto&) { j.LpDistortionCancellation(j.audioBuf_0); }, "<Info>  LP Distortion Cancellation"},
        {"needle-scratch", [](AudioFile& j) { j.phonographScratch = 2; },
         [](AudioFile& j, auto& s) { j.NeedleScratchRemoval(j.audioBuf_0, s); }, "<Info>  Needle-Scratch Removal"},
        {"gradient needle-scratch", [](AudioFile& j) { j.phonographScratch = 3; },
         [](AudioFile& j, auto& s) { j.GradientNeedleScratchRemoval(j.audioBuf_0, s); }, "<Info>  Exciter chain"},
        {"all of them", [](AudioFile& j) {
             j.useGainRanging = j.useCartridgeBalance = j.useDiscEchoRemoval = true;
             j.usePhlux2ResponseCorrection = j.useLpDistortionCancel = true;
             j.phonographScratch = 3;
         },
         [](AudioFile& j, auto& s) {
             j.GainRanging(j.audioBuf_0);
             j.CartridgeChannelBalance(j.audioBuf_0, 1.3);
             j.DiscEchoRemoval(j.audioBuf_0);
             j.RaredEvResponseCorrection(j.audioBuf_0);
             j.LpDistortionCancellation(j.audioBuf_0);
             j.GradientNeedleScratchRemoval(j.audioBuf_0, s);
         },
         "<Info>  Gradient Needle-Scratch Removal"},
    };
    const auto source = Source(5000, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHost host;
        auto job = MakeJob(host, filter::kPhonoA1, 48000, source);
        c.enable(*job);
        job->PhonographEQ(1);
        ASSERT_EQ(job->error, 0u);
        EXPECT_EQ(job->audioBuf_1, EqualisedAlone(filter::kPhonoA1, 48000, source, c.step));
        if (c.logged) {
            EXPECT_TRUE(host.Logged(c.logged));
        }
    }
}

TEST(DiscRepairChain, StepsRunInTheChainsOrder) {
    test::TestHost host;
    auto job = MakeJob(host, filter::kPhonoA1, 44100, Source(3000, 5));
    // Disc echo removal stays off, so it has no line in the expected order.
    job->useGainRanging = job->useCartridgeBalance = job->usePhlux2ResponseCorrection = true;
    job->useLpDistortionCancel = true;
    job->phonographScratch = 2;
    job->PhonographEQ(1);
    ASSERT_EQ(job->error, 0u);
    const std::vector<std::string> order = {
        "<Info>  Gain Ranging applied", "<Info>  Cartridge Channel Balance", "<Info>  RARED-EV Response Correction",
        "<Info>  LP Distortion Cancellation", "<Info>  Needle-Scratch Removal", "<Info>  Phonograph EQ A1 (RIAA)"};
    size_t next = 0;
    // The log is read once, and the walk moves to the next expected prefix only when a line starts
    // with it. Other lines may fall in between, but reaching the end of the list proves that all
    // six appeared in this order.
    for (const std::string& line : host.Lines())
        if (next < order.size() && line.rfind(order[next], 0) == 0) ++next;
    EXPECT_EQ(next, order.size()) << "stopped before: " << (next < order.size() ? order[next] : "");
}

}  // namespace
}  // namespace phonarium
