// The response window: the magnitude response of one or two enhancements in dB over a
// logarithmic frequency axis, and for the quadrature-network rows the phase of output 1
// against output 0 on a second axis, measured by passing an impulse through the rows' own
// steps at the chosen processing rate. A note lists the steps the measurement leaves out.
#pragma once

#include <QDialog>

#include <future>
#include <memory>

#include "app/core/ResponseMeasurement.h"
#include "engine/job/AudioFile.h"

class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QLineSeries;
class QTimer;

namespace phonarium::gui {

class ResponseView : public QDialog {
    Q_OBJECT
public:
    // The pair with the settings of `snapshot`; the rate starts at the one a conversion of
    // CD-rate material would process the pair at.
    ResponseView(FilterType enhancement1, FilterType enhancement2, const JobSettings& snapshot,
                 QWidget* parent = nullptr);
    ~ResponseView() override;

    // The processing rates offered, in menu order.
    static const double kRates[4];

    // Chooses a rate of kRates and measures again.
    void setRate(double hertz);
    double rate() const;
    // Runs the event loop until the current measurement is shown; false on timeout.
    bool waitUntilMeasured(int timeoutMs);
    bool measuring() const { return pending_.valid(); }

    QChart* chart() const { return chart_; }
    QLineSeries* magnitudeSeries() const { return magnitude_; }
    // nullptr when neither enhancement is a quadrature-network row.
    QLineSeries* phaseSeries() const { return phase_; }
    // The steps left out, or why nothing could be measured.
    QString noteText() const;

    // The number of frequencies measured.
    static constexpr int kPointCount = 200;

private:
    void measure();
    void poll();
    void display(const app::ResponseMeasurement& measurement);

    FilterType enhancement1_, enhancement2_;
    JobSettings snapshot_;
    QComboBox* rateMenu_ = nullptr;
    QLabel* note_ = nullptr;
    QChart* chart_ = nullptr;
    QChartView* chartView_ = nullptr;
    QLineSeries* magnitude_ = nullptr;
    QLineSeries* phase_ = nullptr;
    QTimer* poll_ = nullptr;
    std::future<app::ResponseMeasurement> pending_;
    bool again_ = false;  // the rate changed while a measurement ran
};

}  // namespace phonarium::gui
