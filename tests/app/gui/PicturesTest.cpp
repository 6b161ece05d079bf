// The picture windows of the main window: the response of a pair of enhancements (View menu
// and a row's context menu) and the level over time of a converted row.
#include <QAction>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineSeries>
#include <QMenu>
#include <QTableView>
#include <QTest>

#include <cmath>

#include "GuiFixture.h"
#include "GuiTest.h"
#include "tests/support/StereoWav.h"
#include "app/core/ResponseMeasurement.h"
#include "app/core/SelectionModel.h"
#include "app/gui/JobTableView.h"
#include "app/gui/LevelView.h"
#include "app/gui/ResponseView.h"
#include "engine/job/Catalogue.h"

namespace phonarium::gui::test {

namespace {

void SelectOnly(QTableView& view, QList<int> rows) {
    view.clearSelection();
    for (int r : rows)
        view.selectionModel()->select(view.model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// A 16-bit stereo WAV at 44.1 kHz: a 1 kHz sine of -20 dBFS peak on both channels.
void WriteSine(const QString& path, double seconds) {
    const auto frames = uint32_t(std::lround(seconds * 44100));
    QVERIFY(phonarium::testing::WriteStereoWav16(path.toStdString(), frames, [](uint32_t i) {
        const auto v = int16_t(std::lround(3276.8 * std::sin(2 * 3.14159265358979 * 1000 * i / 44100.0)));
        return std::pair{v, v};
    }));
}

}  // namespace

class PicturesTest : public QObject {
    Q_OBJECT

private slots:
    // Rows 0 and 2 are ready to convert, row 1 is converted: the response applies to one
    // row ready or converted, the level over time to one converted row, neither to a click
    // outside the rows or to several rows.
    void contextMenuOffersThePicturesOnlyWhereTheyApply() {
        GuiFixture fx;
        for (const char* name : {"a.wav", "b.wav", "c.wav"}) fx.controller->addNewFileToQueue(fx.path(name));
        QVERIFY(fx.controller->waitUntilIdle(5000));
        fx.controller->processQueue(app::JobTableController::ConvertCommand::Selection, {1});
        QVERIFY(fx.controller->waitUntilIdle(5000));
        QCOMPARE(fx.controller->effectiveState(1), 8);

        const struct {
            int clicked;
            QList<int> selected;
            bool response, level;
        } cases[] = {
            {0, {}, true, false},      {1, {}, true, true},     {-1, {}, false, false},
            {0, {0, 1}, false, false},  // two rows acted on
            {1, {1}, true, true},
            {2, {0, 1}, true, false},  // an unselected row is acted on alone
        };
        for (const auto& c : cases) {
            SelectOnly(fx.window->tableView(), c.selected);
            fx.window->prepareContextMenu(c.clicked);
            QVERIFY(fx.window->contextMenu()->actions().contains(fx.window->contextResponseAction()));
            QCOMPARE(fx.window->contextResponseAction()->isEnabled(), c.response);
            QCOMPARE(fx.window->contextLevelAction()->isEnabled(), c.level);
        }
    }

    // The row's own pair: a converted SQ row shows the magnitude and the phase difference of
    // its quadrature network as the core measures them, one point per frequency up to
    // Nyquist, at the rate chosen in the window.
    void responseOfARowFollowsTheChosenRate() {
        GuiFixture fx;
        fx.controller->addNewFileToQueue(fx.path("quad.wav"));
        QVERIFY(fx.controller->waitUntilIdle(5000));
        fx.controller->processQueue(app::JobTableController::ConvertCommand::Selection, {0});
        QVERIFY(fx.controller->waitUntilIdle(5000));
        fx.controller->job(0).filterType_1 = filter::kSQ;  // what the row was converted with

        SelectOnly(fx.window->tableView(), {});
        fx.window->prepareContextMenu(0);
        fx.window->contextResponseAction()->trigger();
        auto* view = fx.window->findChild<ResponseView*>();
        QVERIFY(view);
        QVERIFY(view->isVisible());
        QVERIFY(view->windowTitle().contains("SQ"));
        QVERIFY(view->waitUntilMeasured(60000));
        QCOMPARE(view->rate(), 44100.0);
        QCOMPARE(view->magnitudeSeries()->count(), ResponseView::kPointCount);
        QVERIFY(view->phaseSeries());
        QCOMPARE(view->phaseSeries()->count(), ResponseView::kPointCount);
        QCOMPARE(view->magnitudeSeries()->at(ResponseView::kPointCount - 1).x(), 22050.0);

        view->setRate(96000);
        QVERIFY(view->waitUntilMeasured(60000));
        QCOMPARE(view->rate(), 96000.0);
        const app::ResponseMeasurement expected = app::MeasureResponse(
            filter::kSQ, filter::kNone, 96000, fx.controller->responseSettings(0), ResponseView::kPointCount);
        QVERIFY(expected.ok);
        QCOMPARE(view->magnitudeSeries()->count(), ResponseView::kPointCount);
        QCOMPARE(view->phaseSeries()->count(), ResponseView::kPointCount);
        QCOMPARE(view->magnitudeSeries()->at(ResponseView::kPointCount - 1).x(), 48000.0);
        for (int i = 0; i < ResponseView::kPointCount; i += 29) {
            QCOMPARE(view->magnitudeSeries()->at(i).y(), expected.points[size_t(i)].decibels);
            QCOMPARE(view->phaseSeries()->at(i).y(), *expected.points[size_t(i)].phaseDegrees);
        }
        view->close();
    }

    // "View > Response..." takes the window's Enhancement 1 and 2: the curve is the one the
    // core measures for that pair and its settings, and the note names the adaptive
    // restoration steps that the settings switch on and the measurement leaves out.
    void responseCommandShowsTheWindowsChoices() {
        GuiFixture fx;
        fx.controller->selection().updateMode(4);
        fx.controller->selection().updateFilter_1(filter::kPhonoA1);
        QCOMPARE(fx.controller->selection().getFilterType_1(), filter::kPhonoA1);
        fx.window->responseAction()->trigger();
        auto* view = fx.window->findChild<ResponseView*>();
        QVERIFY(view);
        QVERIFY(view->waitUntilMeasured(60000));
        QCOMPARE(view->rate(), 88200.0);
        QVERIFY(!view->phaseSeries());
        const app::ResponseMeasurement expected =
            app::MeasureResponse(filter::kPhonoA1, filter::kNone, 88200, fx.controller->snapshot(), ResponseView::kPointCount);
        QVERIFY(expected.ok);
        QCOMPARE(view->magnitudeSeries()->count(), int(expected.points.size()));
        for (int i = 0; i < view->magnitudeSeries()->count(); i += 37)
            QCOMPARE(view->magnitudeSeries()->at(i).y(), expected.points[size_t(i)].decibels);
        QVERIFY2(view->noteText().contains("Gain ranging") && view->noteText().contains("Pop-click removal"),
                 qPrintable(view->noteText()));
    }

    // A real conversion with None: the level window reads the source and the written file.
    // Without loudness measurement it shows RMS per 100 ms (-23 dB for the sine); when the
    // conversion measured loudness, short-term loudness from the first whole 3 s block.
    void levelOverTimeOfAConvertedRow() {
        for (const bool loudness : {false, true}) {
            GuiFixture fx(false);
            if (loudness)
                fx.controller->settingsUpdate("SettingsUpdateCalculateDstR128", {{"calculateDstR128", true}});
            WriteSine(fx.path("sine.wav"), 4.0);
            QVERIFY(fx.controller->addNewFileToQueue(fx.path("sine.wav")));
            QVERIFY(fx.controller->waitUntilIdle(20000));
            QCOMPARE(fx.controller->processQueue(app::JobTableController::ConvertCommand::Toolbar), 1);
            QVERIFY(fx.controller->waitUntilIdle(60000));
            QCOMPARE(fx.controller->effectiveState(0), 8);

            SelectOnly(fx.window->tableView(), {});
            fx.window->prepareContextMenu(0);
            QVERIFY(fx.window->contextLevelAction()->isEnabled());
            fx.window->contextLevelAction()->trigger();
            auto* view = fx.window->findChild<LevelView*>();
            QVERIFY(view);
            QVERIFY(view->waitUntilMeasured(60000));
            QCOMPARE(view->measure(),
                     loudness ? app::LevelMeasure::ShortTermLoudness : app::LevelMeasure::Rms);
            const int count = loudness ? 11 : 40;  // 3.0 s to 4.0 s, or 0.1 s to 4.0 s
            const double expected = loudness ? -20.0 : -23.0;
            QCOMPARE(view->sourceSeries()->count(), count);
            QCOMPARE(view->resultSeries()->count(), count);
            QCOMPARE(view->sourceSeries()->at(0).x(), loudness ? 3.0 : 0.1);
            for (QLineSeries* series : {view->sourceSeries(), view->resultSeries()})
                for (const QPointF& p : series->points())
                    QVERIFY2(std::abs(p.y() - expected) < 0.1, qPrintable(QString::number(p.y())));
            view->close();
        }
    }
};

static Register<PicturesTest> registerPicturesTest;

}  // namespace phonarium::gui::test

#include "PicturesTest.moc"
