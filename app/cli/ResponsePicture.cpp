#include "app/cli/ResponsePicture.h"

#ifdef PHONARIUM_CLI_PICTURES
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#endif

#include <algorithm>
#include <cmath>

namespace phonarium::cli {

#ifndef PHONARIUM_CLI_PICTURES

bool CanDrawResponsePicture() { return false; }

bool WriteResponsePicture(const app::ResponseMeasurement&, const std::string&, const std::string&, std::string& why) {
    why = "this build draws no pictures";
    return false;
}

#else

bool CanDrawResponsePicture() { return true; }

bool WriteResponsePicture(const app::ResponseMeasurement& measurement, const std::string& title,
                          const std::string& path, std::string& why) {
    if (measurement.points.size() < 2) {
        why = "nothing was measured";
        return false;
    }
    constexpr int kWidth = 960, kHeight = 540;
    const QRectF plot(70, 40, kWidth - 140, kHeight - 90);
    const double lowHz = measurement.points.front().hertz, highHz = measurement.points.back().hertz;

    // The dB axis: whole multiples of 6 dB around the curve, at least +-6 dB, at most 120 dB deep.
    double top = 6, bottom = -6;
    for (const auto& p : measurement.points) {
        top = std::max(top, std::ceil(p.decibels / 6) * 6);
        bottom = std::min(bottom, std::floor(p.decibels / 6) * 6);
    }
    bottom = std::max(bottom, top - 120);
    const double step = top - bottom > 72 ? 12 : 6;
    const bool phase = measurement.points.front().phaseDegrees.has_value();

    const auto x = [&](double hz) {
        return plot.left() + plot.width() * std::log(hz / lowHz) / std::log(highHz / lowHz);
    };
    const auto y = [&](double db) {
        return plot.top() + plot.height() * (top - std::clamp(db, bottom, top)) / (top - bottom);
    };
    const auto yPhase = [&](double degrees) { return plot.top() + plot.height() * (180 - degrees) / 360; };

    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(12);
    painter.setFont(font);

    // Frequency grid: a line per 1-9 x decade, labelled at 1, 2 and 5.
    for (double decade = 1; decade <= highHz; decade *= 10) {
        for (int m = 1; m <= 9; ++m) {
            const double hz = decade * m;
            if (hz < lowHz || hz > highHz) continue;
            painter.setPen(QPen(m == 1 ? QColor(170, 170, 170) : QColor(225, 225, 225), 1));
            painter.drawLine(QPointF(x(hz), plot.top()), QPointF(x(hz), plot.bottom()));
            if (m == 1 || m == 2 || m == 5) {
                const QString label = hz >= 1000 ? QString::number(hz / 1000) + "k" : QString::number(hz);
                painter.setPen(Qt::black);
                painter.drawText(QRectF(x(hz) - 30, plot.bottom() + 4, 60, 16), Qt::AlignHCenter, label);
            }
        }
    }
    for (double db = bottom; db <= top; db += step) {
        painter.setPen(QPen(db == 0 ? QColor(120, 120, 120) : QColor(215, 215, 215), 1));
        painter.drawLine(QPointF(plot.left(), y(db)), QPointF(plot.right(), y(db)));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(0, y(db) - 8, plot.left() - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(db));
    }
    painter.setPen(Qt::black);
    painter.drawRect(plot);
    painter.drawText(QRectF(plot.left(), plot.bottom() + 22, plot.width(), 16), Qt::AlignHCenter, "Hz");
    painter.drawText(QRectF(4, 8, 60, 16), Qt::AlignLeft, "dB");
    painter.drawText(QRectF(plot.left(), 8, plot.width(), 20), Qt::AlignHCenter,
                     QString::fromStdString(title) + QString("  (%1 Hz)").arg(measurement.rate));

    if (phase) {
        for (int degrees = -180; degrees <= 180; degrees += 90)
            painter.drawText(QRectF(plot.right() + 6, yPhase(degrees) - 8, 60, 16), Qt::AlignLeft | Qt::AlignVCenter,
                             QString::number(degrees) + QChar(0x00B0));
        QPainterPath phasePath;
        for (size_t i = 0; i < measurement.points.size(); ++i) {
            const auto& p = measurement.points[i];
            const QPointF at(x(p.hertz), yPhase(*p.phaseDegrees));
            if (i == 0) phasePath.moveTo(at); else phasePath.lineTo(at);
        }
        painter.setPen(QPen(QColor(220, 120, 0), 1.5));
        painter.drawPath(phasePath);
    }
    QPainterPath curve;
    for (size_t i = 0; i < measurement.points.size(); ++i) {
        const auto& p = measurement.points[i];
        const QPointF at(x(p.hertz), y(p.decibels));
        if (i == 0) curve.moveTo(at); else curve.lineTo(at);
    }
    painter.setPen(QPen(QColor(20, 70, 200), 2));
    painter.setClipRect(plot);
    painter.drawPath(curve);
    painter.end();

    if (!image.save(QString::fromStdString(path), "PNG")) {
        why = "cannot write '" + path + "'";
        return false;
    }
    return true;
}

#endif

}  // namespace phonarium::cli
