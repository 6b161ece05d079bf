/*
 * Plots the magnitude response of one or two enhancements at a rate chosen from a menu, and for
 * quadrature rows the phase difference between their outputs. Each measurement runs on a worker
 * thread through std::async, using copies of the pair, the rate and the settings. A 30 ms timer
 * polls the future from the GUI thread. If the user picks a rate while a measurement runs, only
 * again_ is set, so at most one measurement runs at a time; when it ends, its result is dropped
 * and the newest rate is measured. display() fills the series, fits both axes and writes the note.
 */
#include "app/gui/ResponseView.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <thread>

#include "engine/job/Catalogue.h"

namespace phonarium::gui {

// Each menu item stores its rate in hertz as data, so findData and currentData work in hertz
// rather than in menu positions.
const double ResponseView::kRates[4] = {44100, 48000, 88200, 96000};

ResponseView::ResponseView(FilterType enhancement1, FilterType enhancement2, const JobSettings& snapshot,
                           QWidget* parent)
    : QDialog(parent), enhancement1_(enhancement1), enhancement2_(enhancement2), snapshot_(snapshot) {
    setObjectName(QStringLiteral("ResponseView"));
    QString title = QString::fromStdString(FilterName(enhancement1));
    // The second name is added only for a real second enhancement, giving e.g. "A + B"; with
    // filter::kNone the title names one enhancement.
    if (enhancement2 != filter::kNone) title += QStringLiteral(" + ") + QString::fromStdString(FilterName(enhancement2));
    setWindowTitle(tr("Response of %1").arg(title));

    rateMenu_ = new QComboBox(this);
    rateMenu_->setObjectName(QStringLiteral("ResponseRateMenu"));
    // The label shows kilohertz with one decimal, e.g. 44100 becomes "44.1 kHz", while the item
    // data keeps 44100.
    for (double r : kRates) rateMenu_->addItem(tr("%1 kHz").arg(r / 1000, 0, 'f', 1), r);
    // If the default rate is not in kRates, findData gives -1, which leaves the menu with no
    // current item.
    rateMenu_->setCurrentIndex(rateMenu_->findData(app::DefaultResponseRate(enhancement1, enhancement2)));
    rateMenu_->setToolTip(tr("The processing rate the enhancements run at."));
    // activated fires only for the user's choice, not for setCurrentIndex, so setRate starts its
    // own measurement.
    connect(rateMenu_, &QComboBox::activated, this, [this] { measure(); });

    chart_ = new QChart;
    chart_->legend()->setVisible(false);
    magnitude_ = new QLineSeries;
    magnitude_->setName(tr("Magnitude"));
    chart_->addSeries(magnitude_);
    auto* frequency = new QLogValueAxis;
    frequency->setObjectName(QStringLiteral("FrequencyAxis"));
    frequency->setBase(10);
    frequency->setLabelFormat(QStringLiteral("%g"));
    frequency->setMinorTickCount(8);
    frequency->setTitleText(tr("Frequency (Hz)"));
    chart_->addAxis(frequency, Qt::AlignBottom);
    auto* decibels = new QValueAxis;
    decibels->setObjectName(QStringLiteral("MagnitudeAxis"));
    decibels->setTitleText(tr("Magnitude (dB)"));
    chart_->addAxis(decibels, Qt::AlignLeft);
    magnitude_->attachAxis(frequency);
    magnitude_->attachAxis(decibels);
    // Without quadrature outputs phase_ stays nullptr, no right axis is made, and the legend stays
    // hidden with its single series.
    if (app::HasQuadratureOutputs(enhancement1, enhancement2)) {
        phase_ = new QLineSeries;
        phase_->setName(tr("Phase difference"));
        chart_->addSeries(phase_);
        auto* degrees = new QValueAxis;
        degrees->setObjectName(QStringLiteral("PhaseAxis"));
        degrees->setRange(-180, 180);
        degrees->setTickCount(5);
        degrees->setLabelFormat(QStringLiteral("%.0f"));
        degrees->setTitleText(tr("Phase of output 2 against output 1 (degrees)"));
        chart_->addAxis(degrees, Qt::AlignRight);
        phase_->attachAxis(frequency);
        phase_->attachAxis(degrees);
        chart_->legend()->setVisible(true);
        chart_->legend()->setAlignment(Qt::AlignBottom);
    }
    chartView_ = new QChartView(chart_, this);
    chartView_->setObjectName(QStringLiteral("ResponseChart"));
    chartView_->setRenderHint(QPainter::Antialiasing);
    chartView_->setMinimumSize(640, 400);

    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("ResponseNote"));
    note_->setWordWrap(true);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Processing rate:"), this));
    top->addWidget(rateMenu_);
    top->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(chartView_, 1);
    layout->addWidget(note_);

    // The timer starts out stopped; measure() starts it and poll() stops it once a result arrives.
    poll_ = new QTimer(this);
    poll_->setInterval(30);
    connect(poll_, &QTimer::timeout, this, &ResponseView::poll);
    // The first measurement starts here, so the dialog opens showing "Measuring..." until poll()
    // displays a result.
    measure();
}

ResponseView::~ResponseView() {
    // Blocks until a running measurement ends; the worker holds only copied values, never the
    // dialog.
    if (pending_.valid()) pending_.wait();
}

void ResponseView::setRate(double hertz) {
    const int i = rateMenu_->findData(hertz);
    // A rate that is not in the menu, or the rate already selected, starts nothing.
    if (i < 0 || i == rateMenu_->currentIndex()) return;
    rateMenu_->setCurrentIndex(i);
    measure();
}

double ResponseView::rate() const { return rateMenu_->currentData().toDouble(); }

QString ResponseView::noteText() const { return note_->text(); }

void ResponseView::measure() {
    // A valid future means a measurement is still running; the rerun happens in poll(), at
    // whatever rate is current then.
    if (pending_.valid()) {
        again_ = true;  // measured once the running one is done
        return;
    }
    note_->setText(tr("Measuring..."));
    // These copies go into the worker by value, so the thread reads no member while the user
    // changes the dialog.
    const FilterType e1 = enhancement1_, e2 = enhancement2_;
    const double hertz = rate();
    const JobSettings snapshot = snapshot_;
    pending_ = std::async(std::launch::async, [e1, e2, hertz, snapshot] {
        return app::MeasureResponse(e1, e2, hertz, snapshot, kPointCount);
    });
    poll_->start();
}

void ResponseView::poll() {
    // wait_for with zero seconds only checks the state; if the measurement is not done, the timer
    // keeps running for the next tick.
    if (!pending_.valid() || pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    poll_->stop();
    // get() leaves pending_ invalid, which is what lets the measure() call below start a new run.
    const app::ResponseMeasurement measurement = pending_.get();
    // This result belongs to an older rate, so it is dropped without being shown and the current
    // rate is measured.
    if (again_) {
        again_ = false;
        measure();
        return;
    }
    display(measurement);
}

void ResponseView::display(const app::ResponseMeasurement& measurement) {
    QList<QPointF> magnitude, phase;
    for (const auto& p : measurement.points) {
        magnitude.append(QPointF(p.hertz, p.decibels));
        // Points without a phase value are left out of the phase series only; the magnitude series
        // keeps every point.
        if (p.phaseDegrees) phase.append(QPointF(p.hertz, *p.phaseDegrees));
    }
    magnitude_->replace(magnitude);
    if (phase_) phase_->replace(phase);

    // The axes: the measured band, and whole multiples of 6 dB around the curve (at least
    // +-6 dB, at most 120 dB deep).
    const auto axes = chart_->axes();
    // The phase axis is also a QValueAxis, so the magnitude axis is told apart by its object name.
    for (QAbstractAxis* axis : axes) {
        if (auto* log = qobject_cast<QLogValueAxis*>(axis)) {
            // With no points, the frequency axis keeps its last range.
            if (!measurement.points.empty())
                log->setRange(measurement.points.front().hertz, measurement.points.back().hertz);
        } else if (axis->objectName() == QLatin1String("MagnitudeAxis")) {
            // Example: points from -20.5 to 3.2 dB give top = ceil(0.53)*6 = 6 and bottom =
            // floor(-3.42)*6 = -24; the span of 30 uses 6 dB ticks, so 6 ticks. A dip to -200 dB
            // gives bottom -204, limited to 6 - 120 = -114; the span of 120 uses 12 dB ticks, so
            // 11 ticks.
            double top = 6, bottom = -6;
            for (const auto& p : measurement.points) {
                top = std::max(top, std::ceil(p.decibels / 6) * 6);
                bottom = std::min(bottom, std::floor(p.decibels / 6) * 6);
            }
            bottom = std::max(bottom, top - 120);
            auto* values = static_cast<QValueAxis*>(axis);
            values->setRange(bottom, top);
            values->setTickCount(int((top - bottom) / (top - bottom > 72 ? 12 : 6)) + 1);
            values->setLabelFormat(QStringLiteral("%.0f"));
        }
    }

    // A failed measurement still has its points drawn and its axes fitted above; only the note
    // differs.
    if (!measurement.ok) {
        note_->setText(tr("Not measurable: %1").arg(QString::fromStdString(measurement.failure)));
        return;
    }
    QStringList leftOut;
    for (const auto& name : measurement.leftOut) leftOut << QString::fromStdString(name);
    note_->setText(leftOut.isEmpty()
                       ? tr("Every step of the enhancements is measured.")
                       : tr("Left out of the measurement, having no fixed response: %1.").arg(leftOut.join(", ")));
}

bool ResponseView::waitUntilMeasured(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // Keeps waiting while a future is pending or the timer still runs. A rerun after a rate change
    // makes pending_ valid again, so the wait covers the rerun too.
    while (pending_.valid() || poll_->isActive()) {
        if (clock.elapsed() > timeoutMs) return false;
        // Processing events lets the poll timer fire, since poll() runs only on the GUI thread;
        // the timeout is checked once per pass.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace phonarium::gui
