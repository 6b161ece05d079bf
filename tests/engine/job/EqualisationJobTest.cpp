// The phonograph equalisation stage, the anti-EQ and the tape equalisations as methods of the
// job, run through the enhancement dispatcher with every other step of the chain switched off.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestHost.h"
#include "engine/dsp/restoration/EqualisationCurves.h"
#include "engine/dsp/restoration/RumbleFilter.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Catalogue.h"

namespace phonarium {
namespace {

using dsp::EqualisationCurve;

// The four frame rates every equalisation case is run at; the error cases use 22050 and 192000 as
// rates outside the tables.
constexpr double kRates[4] = {44100.0, 48000.0, 88200.0, 96000.0};

// Builds interleaved stereo noise uniform in ±20000, holding 2 × frames values, so Noise(2500, 1)
// gives 5000 samples. Because the generator is seeded, a given seed yields the same input on every
// run, and expected outputs can be computed from it independently.
std::vector<double> Noise(uint64_t frames, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-20000.0, 20000.0);
    std::vector<double> v(2 * frames);
    for (auto& x : v) x = d(gen);
    return v;
}

// A job whose slot 1 reads `source` and writes `channels` channels, with the restoration
// chain's other steps off.
std::unique_ptr<AudioFile> MakeJob(test::TestHost& host, FilterType type, double rate, uint32_t channels,
                                   const std::vector<double>& source) {
    // Passing &host sends the job's log lines to the test host, where Count and Logged read them
    // back.
    auto job = std::make_unique<AudioFile>("/music/side-a.wav", false, false, &host);
    job->filterType_1 = type;
    job->srcChannels = 2;
    job->dstChannels_1 = channels;
    job->dstChannels_2 = channels;
    job->dstFrameRate = rate;
    // The source is interleaved stereo, so the frame count is half its length, for example 5000
    // values give 2500 frames. Source and destination share rate and length because the stage does
    // no resampling.
    job->dstFrames = static_cast<uint32_t>(source.size() / 2);
    job->srcFrameRate = rate;
    job->srcFrames = job->dstFrames;
    job->dstFileType = file_type::kWAV;
    job->audioBuf_0 = source;
    // The destination starts as all zeros. The error tests rely on this to show that a failing
    // method wrote nothing.
    job->audioBuf_1.assign(size_t{job->dstFrames} * channels, 0.0);
    // Every other step of the restoration chain is switched off, so what reaches audioBuf_1 is the
    // equalisation stage alone and can be compared bit for bit.
    job->useGainRanging = job->useCartridgeBalance = job->useDiscEchoRemoval = false;
    job->useWowCorrection = job->usePhlux2ResponseCorrection = job->useLpDistortionCancel = false;
    job->useVorlanOne = job->useHumFilter = job->useVorlanOneCD4 = job->useHumFilterCD4 = false;
    job->phonographPopClick = job->popClickCD4 = job->phonographScratch = 1;
    return job;
}

// What the stage should write: the curve (folded by the regime) and, when asked, the rumble
// filter forwards and then backwards; two channels.
std::vector<double> Expected(const std::vector<double>& x, EqualisationCurve curve, double rate, int regime,
                             bool rumble) {
    // The input is interleaved stereo, so the frame count is half its length.
    const uint64_t frames = x.size() / 2;
    std::vector<double> y(x.size()), t(x.size());
    dsp::ShelvingEqualiser eq;
    // EXPECT_TRUE is used rather than ASSERT_TRUE because gtest's ASSERT macros only work in
    // functions returning void. A failed prepare is still recorded.
    EXPECT_TRUE(eq.prepare(curve, rate, regime));
    // Stride 2 on both sides, matching the interleaved stereo buffers.
    eq.process(x.data(), 2, y.data(), 2, frames);
    if (!rumble) return y;
    dsp::RumbleFilter f;
    EXPECT_TRUE(f.prepare(rate));
    // The rumble filter runs forwards from y into t, then backwards from t into y. The reset
    // between the two passes makes the backward pass start from cleared state rather than from the
    // state left at the end of the forward pass, which would change every output sample.
    f.process(y.data(), 2, t.data(), 2, frames);
    f.reset();
    f.processReverse(t.data(), 2, y.data(), 2, frames);
    return y;
}

// Counts exact whole-line matches, so a name logged twice fails a check that expects 1 just as a
// missing line does.
int Count(const test::TestHost& host, const std::string& line) {
    int n = 0;
    for (const auto& l : host.Lines()) n += l == line;
    return n;
}

struct Row {
    FilterType type;
    EqualisationCurve curve;
};

// Each phonograph filter row paired with the curve the stage must apply for it: 17 rows.
const Row kPhonographRows[] = {
    {filter::kPhonoA1, EqualisationCurve::kA1}, {filter::kPhonoA2, EqualisationCurve::kA2},
    {filter::kPhonoA3, EqualisationCurve::kA3}, {filter::kPhonoB1, EqualisationCurve::kB1},
    {filter::kPhonoB2, EqualisationCurve::kB2}, {filter::kPhonoC, EqualisationCurve::kC},
    {filter::kPhonoD, EqualisationCurve::kD},   {filter::kPhonoE, EqualisationCurve::kE},
    {filter::kPhonoF, EqualisationCurve::kF},   {filter::kPhonoG, EqualisationCurve::kG},
    {filter::kPhonoH, EqualisationCurve::kH},   {filter::kPhonoJ, EqualisationCurve::kJ},
    {filter::kPhonoK, EqualisationCurve::kK},   {filter::kPhonoS, EqualisationCurve::kS},
    {filter::kPhonoP1, EqualisationCurve::kP1}, {filter::kPhonoP2, EqualisationCurve::kP2},
    {filter::kPhonoP3, EqualisationCurve::kP3},
};

// Every curve row at every rate, with and without the rumble filter, in every regime: the
// curve of the row, its log lines, state text and progress.
TEST(EqualisationJob, EveryPhonographRowWritesItsCurveWithRegimeAndRumbleFilter) {
    // 17 rows × 4 rates × rumble on or off × 4 regimes gives 544 jobs, all fed the same 2500-frame
    // input.
    const auto source = Noise(2500, 1);
    for (const Row& row : kPhonographRows) {
        const std::string name = FilterName(row.type);
        for (double rate : kRates) {
            for (bool rumble : {false, true}) {
                for (int regime = 1; regime <= 4; ++regime) {
                    SCOPED_TRACE(name + " at " + std::to_string(rate) + (rumble ? " + rumble" : "") + " regime " +
                                 std::to_string(regime));
                    // A fresh host for each job, so Count sees only the lines logged by this run.
                    test::TestHost host;
                    auto job = MakeJob(host, row.type, rate, 2, source);
                    job->useRumbleFilter = rumble;
                    job->phonographRegime = regime;
                    // Slot 1 dispatches on filterType_1, which MakeJob set to the row's type.
                    job->StereoEnhancement(1);
                    ASSERT_EQ(job->error, 0u);
                    // Exact equality: the stage must apply the same curve with the same regime
                    // and, when asked, the same forward-then-backward rumble passes in that order.
                    ASSERT_EQ(job->audioBuf_1, Expected(source, row.curve, rate, regime, rumble));
                    EXPECT_EQ(Count(host, "<Info>  " + name), 1);
                    EXPECT_EQ(Count(host, "<Info>  + Orvalis Rumble Filter"), rumble ? 1 : 0);
                    // The state text is the row's name, plus " + Orvalis Rumble Filter" when
                    // rumble is on, always ending in "...".
                    EXPECT_EQ(job->stateTableText(), name + (rumble ? " + Orvalis Rumble Filter..." : "..."));
                    EXPECT_EQ(job->progressTableText(), "100%");
                }
            }
        }
    }
}

// The rows with a fixed treatment: the rumble row filters without a curve or a regime, CD
// de-emphasis never runs the rumble filter, the CD-4 rows equalise as A1 into the first two of
// six channels under their own rumble setting.
TEST(EqualisationJob, RumbleDeemphasisAndCd4RowsFollowTheirOwnRules) {
    const auto source = Noise(3000, 2);
    // Each case pins what the stage must do regardless of the job's settings. The rumble row
    // expects the rumble filter even with useRumbleFilter false. De-emphasis expects no rumble
    // even with both flags true. The CD-4 rows follow useRumbleFilterCD4 and ignore
    // useRumbleFilter.
    const struct Case {
        FilterType type;
        bool useRumbleFilter, useRumbleFilterCD4;
        EqualisationCurve curve;
        int expectedRegime;
        bool expectRumble;
        uint32_t channels;
        const char* logged;
        const char* state;
    } cases[] = {
        {filter::kRumbleFilter, false, false, EqualisationCurve::kF, 1, true, 2, "Orvalis Rumble Filter",
         "Orvalis Rumble Filter..."},
        {filter::kCDDeemphasis, true, true, EqualisationCurve::kDeemphasis, 3, false, 2, "CD De-emphasis",
         "CD De-emphasis..."},
        {filter::kCD4, false, true, EqualisationCurve::kA1, 3, true, 6, "Phonograph EQ A1 (RIAA)",
         "Phonograph EQ A1 (RIAA) + Orvalis Rumble Filter..."},
        {filter::kCD4HQ, true, false, EqualisationCurve::kA1, 3, false, 6, "Phonograph EQ A1 (RIAA)",
         "Phonograph EQ A1 (RIAA)..."},
    };
    for (const Case& c : cases) {
        for (double rate : kRates) {
            if (c.channels == 6 && rate != 96000) continue;  // CD-4 is decoded at 96 kHz only
            SCOPED_TRACE(FilterName(c.type) + " at " + std::to_string(rate));
            test::TestHost host;
            auto job = MakeJob(host, c.type, rate, c.channels, source);
            job->useRumbleFilter = c.useRumbleFilter;
            job->useRumbleFilterCD4 = c.useRumbleFilterCD4;
            job->phonographRegime = 3;
            // The CD-4 stages around the equalisation are not this test's subject (the chain's
            // own CD-4 step moves the difference signal into channel 4).
            if (c.channels == 6) {
                // Channels 2 to 5 are preset to 5.0 so the loop below can show the equalisation
                // touched only channels 0 and 1. PhonographEQ is called directly, skipping the
                // dispatcher's other CD-4 steps.
                std::fill(job->audioBuf_1.begin(), job->audioBuf_1.end(), 5.0);
                job->PhonographEQ(1);
            } else {
                job->StereoEnhancement(1);
            }
            ASSERT_EQ(job->error, 0u);
            const auto expected = Expected(source, c.curve, rate, c.expectedRegime, c.expectRumble);
            // Job frames are c.channels wide while the expected output is stereo. With six
            // channels, frame n = 10 compares job indices 60 and 61 against expected indices 20
            // and 21.
            for (size_t n = 0; n < 3000; ++n) {
                ASSERT_EQ(job->audioBuf_1[c.channels * n], expected[2 * n]) << n;
                ASSERT_EQ(job->audioBuf_1[c.channels * n + 1], expected[2 * n + 1]) << n;
                for (uint32_t ch = 2; ch < c.channels; ++ch) {
                    if (ch == 4) continue;  // the difference channel
                    ASSERT_EQ(job->audioBuf_1[c.channels * n + ch], 5.0);
                }
            }
            EXPECT_EQ(Count(host, std::string("<Info>  ") + c.logged), 1);
            EXPECT_EQ(job->stateTableText(), c.state);
            EXPECT_EQ(job->progressTableText(), "100%");
        }
    }
}

// Row F with the rumble filter off must leave every sample exactly as it was in the source.
TEST(EqualisationJob, FlatRowWithoutRumbleCopiesTheSourceExactly) {
    const auto source = Noise(4000, 3);
    test::TestHost host;
    auto job = MakeJob(host, filter::kPhonoF, 44100, 2, source);
    job->useRumbleFilter = false;
    job->StereoEnhancement(1);
    ASSERT_EQ(job->error, 0u);
    EXPECT_EQ(job->audioBuf_1, source);
}

TEST(EqualisationJob, AntiEqAndTapeRowsWriteTheirCurvesAtEveryRate) {
    const auto source = Noise(2000, 4);
    // Anti-EQ and tape rows, which the dispatcher hands to PhonographAntiEQ and TapeEQ rather than
    // the phonograph stage.
    const Row rows[] = {
        {filter::kPhonoAntiA1, EqualisationCurve::kAntiA1}, {filter::kTapeA, EqualisationCurve::kTapeA},
        {filter::kTapeB, EqualisationCurve::kTapeB},        {filter::kTapeC, EqualisationCurve::kTapeC},
        {filter::kTapeD, EqualisationCurve::kTapeD},
    };
    for (const Row& row : rows) {
        for (double rate : kRates) {
            const std::string name = FilterName(row.type);
            SCOPED_TRACE(name + " at " + std::to_string(rate));
            test::TestHost host;
            auto job = MakeJob(host, row.type, rate, 2, source);
            job->phonographRegime = 4;  // not theirs: only the phonograph stage folds the pair
            job->StereoEnhancement(1);
            ASSERT_EQ(job->error, 0u);
            // The expectation uses regime 1 and no rumble: the regime of 4 set above must have no
            // effect on these rows.
            EXPECT_EQ(job->audioBuf_1, Expected(source, row.curve, rate, 1, false));
            EXPECT_EQ(Count(host, "<Info>  " + name), 1);
            EXPECT_EQ(job->stateTableText(), name + "...");
            EXPECT_EQ(job->progressTableText(), "100%");
        }
    }
}

// As Enhancement 2 each method reads the first slot's output and writes the second slot's.
TEST(EqualisationJob, SecondSlotReadsTheFirstSlotsOutput) {
    // Slot 2 must read audioBuf_1. audioBuf_0 is filled from a different seed, so reading the
    // wrong slot would fail the comparison.
    const auto first = Noise(1500, 7);
    for (const Row& row : {Row{filter::kPhonoB2, EqualisationCurve::kB2},
                           Row{filter::kPhonoAntiA1, EqualisationCurve::kAntiA1},
                           Row{filter::kTapeD, EqualisationCurve::kTapeD}}) {
        test::TestHost host;
        auto job = MakeJob(host, filter::kNone, 88200, 2, Noise(1500, 8));
        job->filterType_2 = row.type;
        job->audioBuf_1 = first;
        job->audioBuf_2.assign(first.size(), 0.0);
        job->useRumbleFilter = true;
        job->StereoEnhancement(2);
        ASSERT_EQ(job->error, 0u) << FilterName(row.type);
        // With useRumbleFilter on, only the phonograph row B2 is expected to include the rumble
        // passes; the anti-EQ and tape rows must ignore the setting.
        EXPECT_EQ(job->audioBuf_2, Expected(first, row.curve, 88200, 1, row.type == filter::kPhonoB2))
            << FilterName(row.type);
    }
}

// Conditions only a programming error can produce fail the job with "Unknown error. " and
// their own text, and leave the destination unwritten.
TEST(EqualisationJob, InternalErrorsFailTheJobWithTheirTexts) {
    // Each case pairs a job setup with the method to call directly through a member-function
    // pointer, and the exact error line that method must log.
    const struct Case {
        const char* what;
        FilterType type;
        uint32_t channels;
        double rate;
        int regime;
        void (AudioFile::*method)(int);
        const char* text;
    } cases[] = {
        {"regime 0", filter::kPhonoA1, 2, 44100, 0, &AudioFile::PhonographEQ,
         "<ERROR> Phonograph regime is unknown in -[AudioFile PhonographEQ:]"},
        {"regime 5 on de-emphasis", filter::kCDDeemphasis, 2, 48000, 5, &AudioFile::PhonographEQ,
         "<ERROR> Phonograph regime is unknown in -[AudioFile PhonographEQ:]"},
        {"two-channel row into six", filter::kPhonoA2, 6, 44100, 1, &AudioFile::PhonographEQ,
         "<ERROR> The number of channels must be 2 in -[AudioFile PhonographEQ:]"},
        {"CD-4 row into two", filter::kCD4, 2, 44100, 1, &AudioFile::PhonographEQ,
         "<ERROR> The number of channels must be 6 in -[AudioFile PhonographEQ:]"},
        {"anti-EQ into six", filter::kPhonoAntiA1, 6, 44100, 1, &AudioFile::PhonographAntiEQ,
         "<ERROR> The number of channels must be 2 in -[AudioFile PhonographAntiEQ:]"},
        {"tape into six", filter::kTapeB, 6, 44100, 1, &AudioFile::TapeEQ,
         "<ERROR> The number of channels must be 2 in -[AudioFile TapeEQ:]"},
        {"tape method, phonograph row", filter::kPhonoA1, 2, 44100, 1, &AudioFile::TapeEQ,
         "<ERROR> Filter type is unknown in -[AudioFile TapeEQ:]"},
        {"anti-EQ method, tape row", filter::kTapeA, 2, 44100, 1, &AudioFile::PhonographAntiEQ,
         "<ERROR> Filter type is unknown in -[AudioFile PhonographAntiEQ:]"},
        {"rate outside the tables", filter::kPhonoA1, 2, 22050, 1, &AudioFile::PhonographEQ,
         "<ERROR> Unknown source frame rate in -[AudioFile PhonographEQ:]"},
        {"tape rate outside the tables", filter::kTapeC, 2, 192000, 1, &AudioFile::TapeEQ,
         "<ERROR> Unknown source frame rate in -[AudioFile TapeEQ:]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestHost host;
        auto job = MakeJob(host, c.type, c.rate, c.channels, Noise(500, 5));
        job->phonographRegime = c.regime;
        ((*job).*c.method)(1);
        EXPECT_NE(job->error, 0u);
        EXPECT_EQ(job->ErrorText(), "Unknown error. ");
        EXPECT_TRUE(host.Logged(c.text));
        // Every destination sample is still the zero MakeJob wrote, showing that the failing
        // method wrote no output.
        for (double v : job->audioBuf_1) ASSERT_EQ(v, 0.0);
    }
    // The stage reached with neither a curve nor the rumble filter, or with a row of another family.
    for (auto [type, text] : {std::pair{filter::kRumbleFilter, "EQ or Rumble Filter is not enabled"},
                              std::pair{filter::kWexholden, "Filter type is unknown"}}) {
        test::TestHost host;
        auto job = MakeJob(host, type, 44100, 2, Noise(100, 6));
        // EqualisationStage is driven directly with false and a fresh scratch buffer. Its errors
        // are logged under PhonographEQ's name, as the expected text shows.
        SampleBuffer scratch;
        job->EqualisationStage(1, false, scratch);
        EXPECT_EQ(job->ErrorText(), "Unknown error. ");
        EXPECT_TRUE(host.Logged(std::string("<ERROR> ") + text + " in -[AudioFile PhonographEQ:]")) << text;
    }
}

}  // namespace
}  // namespace phonarium
