// The level-over-time window of a converted row: the source's and the result's short-term
// loudness (when the conversion measured loudness) or RMS level, every 100 ms, over a time
// axis in m:ss. Both files are read and measured on a worker thread.
#pragma once

#include <QDialog>

#include <atomic>
#include <future>
#include <memory>
#include <string>

#include "app/core/LevelOverTime.h"

class QChart;
class QChartView;
class QLabel;
class QLineSeries;
class QTimer;

namespace phonarium::gui {

class LevelView : public QDialog {
    Q_OBJECT
public:
    LevelView(const std::string& source, const std::string& result, app::LevelMeasure measure,
              QWidget* parent = nullptr);
    ~LevelView() override;

    // Runs the event loop until the levels are shown; false on timeout.
    bool waitUntilMeasured(int timeoutMs);

    app::LevelMeasure measure() const { return measure_; }
    QChart* chart() const { return chart_; }
    QLineSeries* sourceSeries() const { return source_; }
    QLineSeries* resultSeries() const { return result_; }
    QString noteText() const;

private:
    void poll();
    void display(const app::LevelOverTime& levels);

    app::LevelMeasure measure_;
    QLabel* note_ = nullptr;
    QChart* chart_ = nullptr;
    QChartView* chartView_ = nullptr;
    QLineSeries* source_ = nullptr;
    QLineSeries* result_ = nullptr;
    QTimer* poll_ = nullptr;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::future<app::LevelOverTime> pending_;
};

}  // namespace phonarium::gui
