/*
 * Shows the level of a source and of its converted file over time in a Qt Charts dialog while the
 * measuring runs off the GUI thread. The constructor builds an empty chart and starts
 * MeasureLevelOverTime with std::async. A 50 ms timer polls the future, and once the future is
 * ready display fills both series, rebuilds the time axis labels, sets the level range and writes
 * the note. The worker shares a cancel flag with the dialog, so closing the window can ask the
 * measuring to stop, and the destructor waits for the worker to finish.
 */
#include "app/gui/LevelView.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineSeries>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <thread>

namespace phonarium::gui {

LevelView::LevelView(const std::string& source, const std::string& result, app::LevelMeasure measure,
                     QWidget* parent)
    : QDialog(parent), measure_(measure), cancel_(std::make_shared<std::atomic<bool>>(false)) {
    setObjectName(QStringLiteral("LevelView"));
    setWindowTitle(tr("Level over Time of %1").arg(QFileInfo(QString::fromStdString(source)).fileName()));

    chart_ = new QChart;
    source_ = new QLineSeries;
    source_->setName(tr("Source"));
    result_ = new QLineSeries;
    result_->setName(tr("Result"));
    chart_->addSeries(source_);
    chart_->addSeries(result_);
    chart_->legend()->setAlignment(Qt::AlignBottom);
    auto* time = new QCategoryAxis;
    time->setObjectName(QStringLiteral("TimeAxis"));
    time->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    time->setTitleText(tr("Time (m:ss)"));
    chart_->addAxis(time, Qt::AlignBottom);
    auto* level = new QValueAxis;
    level->setObjectName(QStringLiteral("LevelAxis"));
    level->setLabelFormat(QStringLiteral("%.0f"));
    level->setTitleText(measure == app::LevelMeasure::ShortTermLoudness ? tr("Short-term loudness (LUFS)")
                                                                         : tr("RMS level per 100 ms (dBFS)"));
    chart_->addAxis(level, Qt::AlignLeft);
    // Both series use the same two axes, so the source and the result are drawn on one scale.
    for (QLineSeries* s : {source_, result_}) {
        s->attachAxis(time);
        s->attachAxis(level);
    }
    chartView_ = new QChartView(chart_, this);
    chartView_->setObjectName(QStringLiteral("LevelChart"));
    chartView_->setRenderHint(QPainter::Antialiasing);
    chartView_->setMinimumSize(720, 400);

    note_ = new QLabel(tr("Measuring..."), this);
    note_->setObjectName(QStringLiteral("LevelNote"));
    note_->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(chartView_, 1);
    layout->addWidget(note_);

    const std::shared_ptr<std::atomic<bool>> cancel = cancel_;
    // The lambda copies the paths, the measure and the flag's pointer, not the dialog, so the
    // worker uses nothing of this object.
    pending_ = std::async(std::launch::async, [source, result, measure, cancel] {
        return app::MeasureLevelOverTime(source, result, measure, cancel.get());
    });
    poll_ = new QTimer(this);
    poll_->setInterval(50);
    connect(poll_, &QTimer::timeout, this, &LevelView::poll);
    poll_->start();
}

LevelView::~LevelView() {
    // The flag is set before the wait so that the measuring can end early; the wait keeps the
    // worker from outliving the dialog.
    cancel_->store(true);
    if (pending_.valid()) pending_.wait();
}

QString LevelView::noteText() const { return note_->text(); }

void LevelView::poll() {
    // wait_for with zero time only checks readiness, so the GUI thread never blocks. Stopping the
    // timer before get means get runs once, and a future is no longer valid after get.
    if (!pending_.valid() || pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    poll_->stop();
    display(pending_.get());
}

void LevelView::display(const app::LevelOverTime& levels) {
    const auto points = [&levels](const app::LevelSeries& series) {
        QList<QPointF> list;
        list.reserve(qsizetype(series.levels.size()));
        // Every point's time comes from levels.SecondsAt(i), so both curves share one time scale.
        for (size_t i = 0; i < series.levels.size(); ++i) list.append(QPointF(levels.SecondsAt(i), series.levels[i]));
        return list;
    };
    source_->replace(points(levels.source));
    // Without a result the result curve stays empty.
    if (levels.result) result_->replace(points(*levels.result));

    // The axis covers the longer of the two files and at least 1 second.
    double seconds = std::max(1.0, levels.source.seconds);
    if (levels.result) seconds = std::max(seconds, levels.result->seconds);
    const double step = app::TimeAxisStep(seconds);
    const app::LevelAxis range = app::LevelAxisOf(levels);
    for (QAbstractAxis* axis : chart_->axes()) {
        if (auto* time = qobject_cast<QCategoryAxis*>(axis)) {
            // The old labels are removed first so that a second display does not add to them.
            for (const QString& label : time->categoriesLabels()) time->remove(label);
            // A label sits at the end of its category: the first one, "0:00", ends at 0.
            time->setStartValue(-step / 1000);
            // Labels are placed every step seconds from 0 to the end, and the tiny tolerance keeps
            // an end label that rounding would lose: a 60 s file with a step of 15 gets labels at
            // 0, 15, 30, 45 and 60.
            for (double t = 0; t <= seconds + 1e-9; t += step)
                time->append(QString::fromStdString(app::MinutesAndSeconds(t)), t);
            time->setRange(0, seconds);
        } else if (auto* level = qobject_cast<QValueAxis*>(axis)) {
            level->setRange(range.bottom, range.top);
            // One tick per step including both ends: a range from -60 to 0 with a step of 10 gives
            // 7 ticks.
            level->setTickCount(int((range.top - range.bottom) / range.step) + 1);
        }
    }

    QStringList notes;
    const auto failed = [&notes](const char* which, const app::LevelSeries& s) {
        // Each series that failed adds its reason. The note explaining the measure appears only
        // when nothing failed.
        if (!s.ok) notes << tr("The %1 could not be measured: %2").arg(which, QString::fromStdString(s.failure));
    };
    failed("source", levels.source);
    if (levels.result) failed("converted file", *levels.result);
    if (notes.isEmpty()) {
        if (measure_ == app::LevelMeasure::ShortTermLoudness)
            notes << tr("Short-term loudness of the last 3 s, every 100 ms (the conversion measured loudness).");
        else
            notes << tr("RMS of all channels per 100 ms, relative to full scale.");
    }
    note_->setText(notes.join('\n'));
}

// Processes events in 20 ms slices with 5 ms sleeps until poll stops the timer, which happens only
// after the levels are displayed; the timeout is checked before each slice.
bool LevelView::waitUntilMeasured(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (poll_->isActive()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace phonarium::gui
