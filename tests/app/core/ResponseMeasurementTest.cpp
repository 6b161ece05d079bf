// The response picture: an impulse through the rows' own steps, read back as dB per frequency.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/core/ResponseMeasurement.h"

namespace phonarium::app {
namespace {

TEST(ResponseMeasurementTest, NoneAndHiResAreFlatFromTenHertzToNyquist) {
    for (FilterType type : {filter::kNone, filter::kHiRes}) {
        for (double rate : {44100.0, 96000.0}) {
            const auto m = MeasureResponse(type, filter::kNone, rate, JobSettings{}, 60);
            ASSERT_TRUE(m.ok) << m.failure;
            ASSERT_EQ(m.points.size(), 60u);
            EXPECT_DOUBLE_EQ(m.points.front().hertz, 10);
            EXPECT_NEAR(m.points.back().hertz, rate / 2, 1e-6);
            for (const auto& p : m.points) {
                EXPECT_NEAR(p.decibels, 0, 0.01) << p.hertz << " Hz at " << rate;
                EXPECT_FALSE(p.phaseDegrees.has_value());
            }
        }
    }
}

// The RIAA playback curve relative to 1 kHz, with the rumble and Vorlan ONE filters off so
// that the curve stands alone.
TEST(ResponseMeasurementTest, RiaaCurveMatchesItsPublishedFiguresAt88200) {
    JobSettings settings;
    settings.useRumbleFilter = false;
    settings.useVorlanOne = false;
    const auto m = MeasureResponseAt(filter::kPhonoA1, filter::kNone, 88200, settings, {1000, 20, 100, 10000, 20000});
    ASSERT_TRUE(m.ok) << m.failure;
    ASSERT_EQ(m.points.size(), 5u);
    const double reference = m.points[0].decibels;
    const struct {
        double hertz, decibels;
    } kPublished[] = {{20, 19.27}, {100, 13.09}, {10000, -13.73}, {20000, -19.62}};
    for (size_t i = 0; i < std::size(kPublished); ++i) {
        EXPECT_DOUBLE_EQ(m.points[i + 1].hertz, kPublished[i].hertz);
        EXPECT_NEAR(m.points[i + 1].decibels - reference, kPublished[i].decibels, 0.7) << kPublished[i].hertz << " Hz";
    }
}

// The rumble filter of the stored settings shapes the low end of the phonograph row.
TEST(ResponseMeasurementTest, SettingsOfTheSnapshotReachTheSteps) {
    JobSettings plain;
    plain.useRumbleFilter = false;
    plain.useVorlanOne = false;
    JobSettings rumble = plain;
    rumble.useRumbleFilter = true;
    const auto without = MeasureResponseAt(filter::kPhonoA1, filter::kNone, 88200, plain, {10, 1000});
    const auto with = MeasureResponseAt(filter::kPhonoA1, filter::kNone, 88200, rumble, {10, 1000});
    ASSERT_TRUE(without.ok && with.ok);
    EXPECT_LT(with.points[0].decibels, without.points[0].decibels - 6);
    EXPECT_NEAR(with.points[1].decibels, without.points[1].decibels, 0.5);
}

TEST(ResponseMeasurementTest, QuadratureRowsReportThePhaseBetweenTheirOutputs) {
    const auto m = MeasureResponseAt(filter::kBrevikantLoudspeakers, filter::kNone, 44100, JobSettings{}, {1000, 5000});
    ASSERT_TRUE(m.ok) << m.failure;
    for (const auto& p : m.points) ASSERT_TRUE(p.phaseDegrees.has_value());
    const auto lines = ResponseCsvLines(m);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "hertz,dB,degrees");
    EXPECT_EQ(lines[1].rfind("1000.00,", 0), 0u);
}

TEST(ResponseMeasurementTest, NamesTheAdaptiveStepsItLeavesOut) {
    JobSettings on;  // the defaults: gain ranging, balance, echo, LP distortion and pop-click on
    on.phonographScratch = 2;
    JobSettings off = on;
    off.useGainRanging = off.useCartridgeBalance = off.useDiscEchoRemoval = off.useLpDistortionCancel = false;
    off.phonographPopClick = off.phonographScratch = 1;
    const struct {
        FilterType e1, e2;
        const JobSettings* settings;
        std::vector<std::string> leftOut;
    } cases[] = {
        {filter::kPhonoA1, filter::kNone, &on,
         {"Gain ranging", "Cartridge channel balance", "Disc echo removal", "Pop-click removal",
          "LP distortion cancellation", "Needle-scratch removal"}},
        {filter::kPhonoA1, filter::kNone, &off, {}},
        {filter::kWexholden, filter::kNone, &on, {}},
        {filter::kNone, filter::kRazezi, &on, {"Surface noise"}},
    };
    for (const auto& c : cases) {
        const auto m = MeasureResponseAt(c.e1, c.e2, 88200, *c.settings, {1000});
        EXPECT_TRUE(m.ok) << m.failure;
        EXPECT_EQ(m.leftOut, c.leftOut) << FilterName(c.e1) << " + " << FilterName(c.e2);
    }
}

// The CD-4 rows run their three stages on a 96 kHz job with a subcarrier buffer; the impulse
// has no carrier, so what is measured is the baseband path through the phonograph chain.
TEST(ResponseMeasurementTest, CD4RowsMeasureTheirBasebandPathAt96kHz) {
    for (FilterType row : {filter::kCD4, filter::kCD4HQ}) {
        EXPECT_EQ(DefaultResponseRate(row, filter::kNone), 96000);
        const auto m = MeasureResponseAt(row, filter::kNone, 96000, JobSettings{}, {100, 1000, 10000});
        ASSERT_TRUE(m.ok) << m.failure;
        ASSERT_EQ(m.points.size(), 3u);
        // The record's bass is lifted and its treble cut back, as the phonograph curve does.
        EXPECT_GT(m.points[0].decibels, m.points[1].decibels + 6);
        EXPECT_LT(m.points[2].decibels, m.points[1].decibels - 6);
        EXPECT_NE(std::find(m.leftOut.begin(), m.leftOut.end(), "Subcarrier demodulation"), m.leftOut.end());

        const auto refused = MeasureResponseAt(row, filter::kNone, 44100, JobSettings{}, {1000});
        EXPECT_FALSE(refused.ok);
        EXPECT_NE(refused.failure.find("96000 Hz"), std::string::npos) << refused.failure;
    }
}

TEST(ResponseMeasurementTest, RefusesARateNoConversionProcessesAt) {
    const auto m = MeasureResponse(filter::kNone, filter::kNone, 22050, JobSettings{});
    EXPECT_FALSE(m.ok);
    EXPECT_FALSE(m.failure.empty());
    EXPECT_TRUE(IsResponseRate(88200));
    EXPECT_EQ(DefaultResponseRate(filter::kPhonoA1, filter::kNone), 88200);
    EXPECT_EQ(DefaultResponseRate(filter::kWexholden, filter::kNone), 44100);
}

}  // namespace
}  // namespace phonarium::app
