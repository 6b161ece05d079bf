// Hum removal and Vorlan ONE: the coefficient tables, the kernels and the job methods as rows
// of their own and as steps of the restoration chain.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "PopClickSignals.h"
#include "SplitBlockCheck.h"
#include "TestHost.h"
#include "engine/dsp/restoration/HumFilters.h"
#include "engine/dsp/restoration/VorlanOne.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Catalogue.h"
#include "engine/job/Text.h"

namespace phonarium {
namespace {

using test::kRestorationRates;
using test::MakeRestorationJob;
using test::MusicLike;

constexpr double kPi = std::numbers::pi;

// Two channels: a·sin(2π f n / rate + phase), the right channel with its own amplitude and phase.
void AddTone(std::vector<double>& x, double rate, double f, double left, double right, double phase = 0.0) {
    // Works on interleaved stereo of x.size()/2 frames and adds into the existing samples, so
    // tones stack. The phase offset is applied only to the right channel.
    for (uint64_t n = 0; n < x.size() / 2; ++n) {
        const double w = 2 * kPi * f * static_cast<double>(n) / rate;
        x[2 * n] += left * std::sin(w);
        x[2 * n + 1] += right * std::sin(w + phase);
    }
}

// Amplitude and phase of the component at f in channel c over frames [from, to) (a whole number
// of periods long enough that other components average out).
struct Component {
    double amplitude, phase;
};
// Correlates channel c of an interleaved stereo buffer with sin and cos at f. For a·sin(w + φ), s
// ≈ a·cos φ·N/2 and k ≈ a·sin φ·N/2. So hypot·2/N gives a, and atan2(k, s) gives φ; a plain sine,
// for example, gives phase 0.
Component Measure(const std::vector<double>& x, int c, double rate, double f, uint64_t from, uint64_t to) {
    double s = 0, k = 0;
    for (uint64_t n = from; n < to; ++n) {
        const double w = 2 * kPi * f * static_cast<double>(n) / rate;
        s += x[2 * n + c] * std::sin(w);
        k += x[2 * n + c] * std::cos(w);
    }
    const double scale = 2.0 / static_cast<double>(to - from);
    return {std::hypot(s, k) * scale, std::atan2(k, s)};
}

double Db(double ratio) { return 20 * std::log10(ratio); }

// The job's output of a row run on its own (slot 1), or of a chain step run in place.
std::vector<double> RunRow(FilterType row, double rate, const std::vector<double>& x, test::TestHost* hostOut = nullptr) {
    // The local host is used when the caller does not inspect the log.
    test::TestHost local;
    test::TestHost& host = hostOut ? *hostOut : local;
    auto job = MakeRestorationJob(host, row, rate, x);
    // The Vorlan ONE row goes to VorlanOneFilter; every other row goes to HumRemoval. Slot 1
    // writes audioBuf_1, which is returned.
    if (row == filter::kVorlanOne)
        job->VorlanOneFilter(1);
    else
        job->HumRemoval(1);
    EXPECT_EQ(job->error, 0u);
    return job->audioBuf_1;
}

TEST(HumFilters, TablesHoldTheNotchAndShelfDesignsAtEveryRate) {
    // Covers all four entries of kRestorationRates; index 0 is 44.1 kHz and index 1 is 48 kHz, as
    // the checks below rely on.
    for (int r = 0; r < 4; ++r) {
        const double fs = kRestorationRates[r];
        for (size_t i = 0; i < dsp::kHumNotchCount; ++i) {
            // alpha = sin(w0)/(2Q) with Q = 30. The tables store a1 and a2 with the sign flipped,
            // so the recursion adds a1·y[n−1] + a2·y[n−2]. The gainDb denominator 1 − a1·z − a2·z²
            // below assumes the same convention.
            const double w0 = 2 * kPi * dsp::kHumNotchFrequencies[i] / fs, alpha = std::sin(w0) / 60;
            const dsp::BiquadCoefficients& c = dsp::kHumNotches[r][i];
            EXPECT_NEAR(c.b0, 1 / (1 + alpha), 1e-15);
            EXPECT_EQ(c.b2, c.b0);
            EXPECT_NEAR(c.b1, -2 * std::cos(w0) / (1 + alpha), 1e-15);
            EXPECT_NEAR(c.a1, 2 * std::cos(w0) / (1 + alpha), 1e-15);
            EXPECT_NEAR(c.a2, -(1 - alpha) / (1 + alpha), 1e-15);
        }
        // The low shelf: +1.5 dB at DC, 0 dB at Nyquist, +0.75 dB at its 160 Hz corner.
        const dsp::BiquadCoefficients& s = dsp::kHumBassShelf[r];
        // Here z stands for e^(−jw), that is z⁻¹ on the unit circle. For example, gainDb(0)
        // evaluates (b0 + b1 + b2)/(1 − a1 − a2).
        auto gainDb = [&](double f) {
            const double w = 2 * kPi * f / fs;
            const std::complex<double> z = std::polar(1.0, -w);
            return Db(std::abs((s.b0 + s.b1 * z + s.b2 * z * z) / (1.0 - s.a1 * z - s.a2 * z * z)));
        };
        EXPECT_NEAR(gainDb(0), 1.5, 1e-9);
        EXPECT_NEAR(gainDb(fs / 2), 0.0, 1e-9);
        EXPECT_NEAR(gainDb(160), 0.75, 1e-9);
    }
    // The values the design is known by at 44.1 kHz.
    EXPECT_NEAR(dsp::kHumNotches[0][0].b0, 0.999881285218008, 1e-15);
    EXPECT_NEAR(dsp::kHumNotches[0][0].b1, -1.99971182825041, 1e-14);
    EXPECT_NEAR(dsp::kHumNotches[0][9].b0, 0.999288344420759, 1e-15);
    EXPECT_NEAR(dsp::kHumNotches[0][9].b1, -1.99675132363217, 1e-14);
    const double shelf44[5] = {1.00194875794518, -1.9567599279397, 0.955365577637668, 1.95680389381256, -0.957270369709995};
    const double shelf48[5] = {1.00179191154953, -1.96024181430595, 0.958918695153463, 1.96027899068181, -0.960673430327128};
    // Checks the shelf at the first two rates in the order b0, b1, b2, a1, a2.
    for (int r = 0; r < 2; ++r) {
        const auto& s = dsp::kHumBassShelf[r];
        const double* e = r == 0 ? shelf44 : shelf48;
        const double got[5] = {s.b0, s.b1, s.b2, s.a1, s.a2};
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(got[i], e[i], 1e-14) << "rate " << r << " coefficient " << i;
    }
}

TEST(HumRemoval, RemovesHumAndHarmonicsWhileOneKilohertzKeepsLevelAndPhase) {
    for (double rate : kRestorationRates) {
        for (double mains : {50.0, 60.0}) {
            for (FilterType row : {filter::kHumRemoval, filter::kHumRemovalBass}) {
                SCOPED_TRACE(FilterName(row) + " " + std::to_string(mains) + " Hz at " + std::to_string(rate));
                // 6 s; the notches (Q 30) settle within 2 s of either end.
                const uint64_t frames = static_cast<uint64_t>(rate * 6);
                std::vector<double> x(frames * 2, 0.0);
                // The 1 kHz tone gets a right-channel phase of 0.3 rad, so the phase check is not
                // made only at zero.
                AddTone(x, rate, 1000, 1.0e6, 0.5e6, 0.3);
                // Harmonics 1 to 5 cover 50–250 Hz or 60–300 Hz, each weaker as h grows, with its
                // own phase 0.1·h.
                for (int h = 1; h <= 5; ++h) AddTone(x, rate, mains * h, 3.0e5 / h, 2.0e5 / h, 0.1 * h);
                test::TestHost host;
                const auto y = RunRow(row, rate, x, &host);
                // Frames 2 s to 4 s hold whole periods of 1 kHz and of every harmonic, so the
                // tones do not leak into one another's measurement.
                const uint64_t from = static_cast<uint64_t>(rate * 2), to = static_cast<uint64_t>(rate * 4);
                for (int c = 0; c < 2; ++c) {
                    for (int h = 1; h <= 5; ++h)
                        EXPECT_LT(Measure(y, c, rate, mains * h, from, to).amplitude, 30.0)
                            << "harmonic " << h << " channel " << c;  // from 3e5/h: more than 80 dB down
                    const Component in = Measure(x, c, rate, 1000, from, to);
                    const Component out = Measure(y, c, rate, 1000, from, to);
                    EXPECT_NEAR(Db(out.amplitude / in.amplitude), 0.0, row == filter::kHumRemoval ? 0.01 : 0.1);  // notch skirts; the shelf's tail
                    // The phase must match within 1e-4 rad, which the forward and backward passes
                    // make possible (see the chain test below).
                    EXPECT_NEAR(out.phase, in.phase, 1e-4);
                }
                EXPECT_TRUE(host.Logged("<Info>  " + FilterName(row)));
                // The only log line is the row's name.
                EXPECT_EQ(host.Lines().size(), 1u);
            }
        }
    }
}

// The shelf gives +1.5 dB at DC on each of the forward and backward passes, so about 3 dB in
// total. Dividing by the plain row's output cancels the notches' small effect at 20 Hz.
TEST(HumRemoval, BassCompensationLiftsTwentyHertzByAboutThreeDecibels) {
    for (double rate : kRestorationRates) {
        SCOPED_TRACE(rate);
        const uint64_t frames = static_cast<uint64_t>(rate * 4);
        std::vector<double> x(frames * 2, 0.0);
        AddTone(x, rate, 20, 1.0e6, 1.0e6);
        const auto plain = RunRow(filter::kHumRemoval, rate, x);
        const auto lifted = RunRow(filter::kHumRemovalBass, rate, x);
        // Measures from 1 s to 3 s of the 4 s tone.
        const uint64_t from = static_cast<uint64_t>(rate), to = static_cast<uint64_t>(rate * 3);
        const double gain = Db(Measure(lifted, 0, rate, 20, from, to).amplitude / Measure(plain, 0, rate, 20, from, to).amplitude);
        EXPECT_NEAR(gain, 3.0, 0.15);
    }
}

// The chain's calls work in place: hum removal on the equalised output (six channels on the
// CD-4 rows, of which only the first two are filtered), Vorlan ONE on the chain's input. Each
// gives what the kernel gives run over the whole buffer at once.
TEST(RestorationChainFilters, CodesAboveOneHundredFilterTheChainBuffersInPlace) {
    struct Case {
        const char* name;
        bool vorlan;
        int code;
        FilterType row;
        uint32_t channels;  // of the buffer filtered in place
        bool bass, bassCD4;
        const char* logged;
    };
    // On CD-4 rows (kCD4, kCD4HQ) compensation follows useHumFilterBassCompensationCD4; on the
    // other rows it follows useHumFilterBassCompensation. Each case sets the flag that must be
    // ignored to the opposite value.
    const Case cases[] = {
        {"hum, phonograph row, slot 1", false, 101, filter::kPhonoA1, 2, false, true, "Hum Removal"},
        {"hum, phonograph row, slot 2, compensated", false, 102, filter::kPhonoP3, 2, true, false,
         "Hum Removal Bass Compensation"},
        {"hum, CD-4 row follows its own compensation flag", false, 101, filter::kCD4, 6, true, false, "Hum Removal"},
        {"hum, CD-4 row compensated", false, 101, filter::kCD4HQ, 6, false, true, "Hum Removal Bass Compensation"},
        {"Vorlan ONE, slot 1", true, 101, filter::kPhonoB2, 2, false, false, "Vorlan ONE"},
        {"Vorlan ONE, CD-4 row", true, 101, filter::kCD4, 2, false, false, "Vorlan ONE"},
        {"Vorlan ONE, slot 2", true, 102, filter::kPhonoS, 2, false, false, "Vorlan ONE"},
    };
    const double rate = 88200;
    const uint64_t frames = 20000;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<double> buffer = test::Noise(frames, k.channels, 17);
        test::TestHost host;
        // The job starts with no row. The row under test is then put into the slot chosen by the
        // code: 101 → slot 1, 102 → slot 2.
        auto job = MakeRestorationJob(host, filter::kNone, rate, std::vector<double>(frames * 2, 0.0));
        job->useHumFilterBassCompensation = k.bass;
        job->useHumFilterBassCompensationCD4 = k.bassCD4;
        const int slot = k.code - 100;
        (slot == 1 ? job->filterType_1 : job->filterType_2) = k.row;
        job->dstChannels_1 = job->dstChannels_2 = k.channels;
        // Vorlan works on the chain's input, which must be stereo whatever the case's channel
        // count.
        if (k.vorlan) {
            job->srcChannels = 2;
            job->dstChannels_1 = 2;
        }
        // Vorlan filters the slot's input buffer in place and hum removal filters the slot's
        // output buffer in place.
        SampleBuffer& target = k.vorlan ? job->SlotInput(slot) : job->SlotOutput(slot);
        target = buffer;

        // The kernel over the whole buffer: forwards into a work buffer, then backwards.
        std::vector<double> expected = buffer, work(frames * 2);
        if (k.vorlan) {
            dsp::VorlanOneKernel v;
            ASSERT_TRUE(v.prepare(rate));
            v.process(buffer.data(), 2, work.data(), 2, frames);
            // The reverse pass receives both the original input and the forward result.
            v.processReverse(buffer.data(), 2, work.data(), 2, expected.data(), 2, frames);
            job->VorlanOneFilter(k.code);
        } else {
            dsp::HumFilter h;
            ASSERT_TRUE(h.prepare(rate, std::string(k.logged) == "Hum Removal Bass Compensation"));
            // Only the first two channels, at a stride of k.channels, are filtered into the stereo
            // work buffer. The filter is reset before the reverse pass, so that pass starts from a
            // clear state.
            h.process(buffer.data(), k.channels, work.data(), 2, frames);
            h.reset();
            h.processReverse(work.data(), 2, expected.data(), k.channels, frames);
            job->HumRemoval(k.code);
        }
        ASSERT_EQ(job->error, 0u);
        // Exact equality means the job's in-place call must reproduce this kernel sequence bit for
        // bit.
        EXPECT_EQ(target, expected);
        for (uint64_t n = 0; n < frames; ++n)
            for (uint32_t c = 2; c < k.channels; ++c) ASSERT_EQ(target[n * k.channels + c], buffer[n * k.channels + c]);
        // Exactly one info line, the state text "<name>..." and 100% progress.
        EXPECT_EQ(host.Lines(), std::vector<std::string>{std::string("<Info>  ") + k.logged});
        EXPECT_EQ(job->stateTableText(), std::string(k.logged) + "...");
        EXPECT_EQ(job->progressTableText(), "100%");
    }
}

TEST(RestorationChainFilters, CallsOutsideTheirRowsAreInternalErrorsThatTouchNothing) {
    struct Case {
        bool vorlan;
        int code;
        FilterType row;
        uint32_t channels;
        std::string error;
    };
    const std::string hum = " in -[AudioFile HumRemoval:]", vorlan = " in -[AudioFile VorlanOneFilter:]";
    auto unknown = [](FilterType t, const std::string& in) { return Format("Unknown enhancement type %lu", static_cast<unsigned long>(t)) + in; };
    // Each case has a row its method does not accept for that code: HumRemoval rejects Vorlan ONE,
    // Wexholden, and CD-4 in slot 2; VorlanOneFilter rejects the hum rows and CD-4 HQ. The other
    // cases use a wrong channel count or code 3.
    const Case cases[] = {
        {false, 1, filter::kVorlanOne, 2, unknown(filter::kVorlanOne, hum)},
        {false, 101, filter::kWexholden, 2, unknown(filter::kWexholden, hum)},
        {false, 102, filter::kCD4, 6, unknown(filter::kCD4, hum)},
        {false, 101, filter::kCD4, 2, "The number of channels_in must be 6" + hum},
        {false, 1, filter::kHumRemoval, 6, "The number of channels_out must be 2" + hum},
        {false, 3, filter::kHumRemoval, 2, "Unexpected enhancement number" + hum},
        {true, 2, filter::kHumRemovalBass, 2, unknown(filter::kHumRemovalBass, vorlan)},
        {true, 102, filter::kCD4HQ, 2, unknown(filter::kCD4HQ, vorlan)},
        {true, 1, filter::kVorlanOne, 6, "The number of channels_out must be 2" + vorlan},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.error);
        test::TestHost host;
        const auto x = MusicLike(3000, 44100, 3);
        // Builds the job with the case's output channel count.
        auto job = MakeRestorationJob(host, k.row, 44100, x, k.channels);
        // Slot 2 gets the same row so that codes 2 and 102 see it, and a buffer of the same size.
        job->filterType_2 = k.row;
        job->audioBuf_2 = job->audioBuf_1;
        const auto before1 = job->audioBuf_1;
        if (k.vorlan)
            job->VorlanOneFilter(k.code);
        else
            job->HumRemoval(k.code);
        // Every case sets only kUnknown, logs exactly one error line and leaves buffers 0 and 1 as
        // they were.
        EXPECT_EQ(job->error, error_bit::kUnknown);
        EXPECT_EQ(host.Lines(), std::vector<std::string>{"<ERROR> " + k.error});
        EXPECT_EQ(job->audioBuf_0, x);
        EXPECT_EQ(job->audioBuf_1, before1);
    }
}

TEST(VorlanOne, BassDifferenceBecomesMonoWhileTheSumAndHighDifferencePass) {
    for (double rate : kRestorationRates) {
        SCOPED_TRACE(rate);
        const uint64_t frames = static_cast<uint64_t>(rate * 2);
        const uint64_t from = static_cast<uint64_t>(rate * 0.5), to = static_cast<uint64_t>(rate * 1.5);

        // L = R: unchanged.
        auto mono = MusicLike(frames, rate, 4);
        for (uint64_t n = 0; n < frames; ++n) mono[2 * n + 1] = mono[2 * n];
        // With L = R the difference is zero, so the output must equal the input bit for bit.
        EXPECT_EQ(RunRow(filter::kVorlanOne, rate, mono), mono);

        // 20 Hz in the left channel only: both channels carry it at about half the level.
        std::vector<double> left(frames * 2, 0.0);
        // With L = 1e6·sin and R = 0, removing the low difference leaves (L + R)/2 = 0.5e6 in each
        // channel, in phase with the input.
        AddTone(left, rate, 20, 1.0e6, 0.0);
        const auto bass = RunRow(filter::kVorlanOne, rate, left);
        for (int c = 0; c < 2; ++c) {
            const Component got = Measure(bass, c, rate, 20, from, to);
            EXPECT_NEAR(got.amplitude / 1.0e6, 0.5, 0.02) << "channel " << c;
            EXPECT_NEAR(got.phase, 0.0, 1e-3) << "channel " << c;
        }

        // A 5 kHz difference signal: unchanged.
        std::vector<double> side(frames * 2, 0.0);
        AddTone(side, rate, 5000, 1.0e6, -1.0e6);
        const auto high = RunRow(filter::kVorlanOne, rate, side);
        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR(Measure(high, c, rate, 5000, from, to).amplitude / 1.0e6, 1.0, 2e-3) << "channel " << c;

        // Any material: L + R passes.
        const auto music = MusicLike(frames, rate, 5);
        const auto y = RunRow(filter::kVorlanOne, rate, music);
        // The filter changes only the difference, so L + R must pass within 1e-6 for any material.
        for (uint64_t n = 0; n < frames; ++n) ASSERT_NEAR(y[2 * n] + y[2 * n + 1], music[2 * n] + music[2 * n + 1], 1e-6);
    }
}

TEST(RestorationChainFilters, ZeroFramesWriteNothingAndReportProgressZero) {
    for (FilterType row : {filter::kHumRemoval, filter::kVorlanOne}) {
        test::TestHost host;
        // An empty source gives zero frames.
        auto job = MakeRestorationJob(host, row, 48000, {});
        row == filter::kVorlanOne ? job->VorlanOneFilter(1) : job->HumRemoval(1);
        EXPECT_EQ(job->error, 0u);
        // With no frames, progress is reported as 0% rather than 100%.
        EXPECT_EQ(job->progressTableText(), "0%");
    }
}

TEST(HumFilters, KernelsGiveTheSameOutputInAnyBlocks) {
    const auto x = MusicLike(3000, 96000, 7);
    for (bool bass : {false, true}) {
        // The factory returns a freshly prepared kernel for every way of cutting the 3000 frames
        // into blocks. Both the plain and the compensated hum filter are checked.
        testing::ExpectSameOutputInAnyBlocks(
            [&] {
                dsp::HumFilter h;
                EXPECT_TRUE(h.prepare(96000, bass));
                return h;
            },
            [](dsp::HumFilter& h, const double* in, double* out, uint64_t n) { h.process(in, 2, out, 2, n); }, x, 2, 2);
    }
    testing::ExpectSameOutputInAnyBlocks(
        [&] {
            dsp::VorlanOneKernel v;
            EXPECT_TRUE(v.prepare(96000));
            return v;
        },
        [](dsp::VorlanOneKernel& v, const double* in, double* out, uint64_t n) { v.process(in, 2, out, 2, n); }, x, 2, 2);
}

TEST(HumFilters, RatesOutsideTheTablesAreRefused) {
    dsp::HumFilter h;
    dsp::VorlanOneKernel v;
    // The same objects are reused, so each prepare must return false regardless of the earlier
    // calls. The 0 Hz case is included.
    for (double rate : {32000.0, 176400.0, 0.0}) {
        EXPECT_FALSE(h.prepare(rate, false));
        EXPECT_FALSE(v.prepare(rate));
    }
}

}  // namespace
}  // namespace phonarium
