/*
 * Builds line-plot descriptions from three kinds of measurement (a frequency response, level over
 * time, speed deviation over time) and hands each to WritePlotPicture. In builds with pictures,
 * WritePlotPicture paints a 960 x 540 image with Qt and publishes it as a PNG without replacing
 * anything; otherwise it refuses with a reason. Each Write*Picture function first refuses when
 * there is nothing to draw. It then chooses its axes from the data and adds its curves in drawing
 * order. Every failure returns false and leaves its text in `why`.
 */
#include "app/cli/ResponsePicture.h"

#ifdef PHONARIUM_CLI_PICTURES
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#endif

#include "engine/formats/FileWrite.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace phonarium::cli {

// symlink_status is used so that a link counts as present even when its target is missing. The
// error_code overload reports a failure instead of throwing.
bool PictureTargetExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::string PictureExistsText(const std::string& path) {
    return "'" + path + "' exists; a picture never replaces a file";
}

namespace {

// The frequency axis of a response: a line per 1-9 x decade, labelled at 1, 2 and 5.
PlotAxis FrequencyAxis(double lowHz, double highHz) {
    PlotAxis axis;
    axis.low = lowHz;
    axis.high = highHz;
    axis.logarithmic = true;
    axis.title = "Hz";
    for (double decade = 1; decade <= highHz; decade *= 10) {
        for (int m = 1; m <= 9; ++m) {
            const double hz = decade * m;
            if (hz < lowHz || hz > highHz) continue;
            PlotGridLine line;
            line.value = hz;
            // Decade lines are drawn darker than the lines between them.
            line.grey = m == 1 ? 170 : 225;
            if (m == 1 || m == 2 || m == 5) {
                char text[32];
                // Values of 1000 Hz and above are shown in kHz, so 2000 prints as "2k" and 500 as
                // "500".
                std::snprintf(text, sizeof text, "%g%s", hz >= 1000 ? hz / 1000 : hz, hz >= 1000 ? "k" : "");
                line.label = text;
            }
            axis.lines.push_back(line);
        }
    }
    return axis;
}

// A dB axis from bottom to top with a labelled line every step and a darker 0 dB line.
PlotAxis DecibelAxis(double bottom, double top, double step, const std::string& title) {
    PlotAxis axis;
    axis.low = bottom;
    axis.high = top;
    axis.title = title;
    // The value is accumulated by step, so for -12..6 with step 6 the lines are -12, -6, 0 and 6.
    // The exact comparison with 0 holds because the callers pass whole-number bounds and steps.
    for (double db = bottom; db <= top; db += step) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", db);
        axis.lines.push_back({db, text, db == 0 ? 120 : 215});
    }
    return axis;
}

// A time axis in m:ss with a labelled line at every round step.
PlotAxis TimeAxis(double seconds) {
    PlotAxis axis;
    axis.low = 0;
    // The axis spans at least one second, so its range is never zero.
    axis.high = std::max(seconds, 1.0);
    axis.title = "m:ss";
    const double step = app::TimeAxisStep(axis.high);
    // The small tolerance keeps the last line at the axis end despite rounding in the repeated
    // additions.
    for (double t = 0; t <= axis.high + 1e-9; t += step) axis.lines.push_back({t, app::MinutesAndSeconds(t), 215});
    return axis;
}

}  // namespace

#ifndef PHONARIUM_CLI_PICTURES

bool CanDrawResponsePicture() { return false; }

bool WritePlotPicture(const Plot&, const std::string&, std::string& why) {
    why = "this build draws no pictures";
    return false;
}

#else

bool CanDrawResponsePicture() { return true; }

bool WritePlotPicture(const Plot& plot, const std::string& path, std::string& why) {
    // The plot area runs from x 70 to 890 and from y 40 to 490, leaving margins for the labels and
    // titles.
    constexpr int kWidth = 960, kHeight = 540;
    const QRectF area(70, 40, kWidth - 140, kHeight - 90);
    // Maps a value to a pixel as a fraction of the axis. On a logarithmic axis this fraction is
    // log(v/low)/log(high/low), which needs a positive low.
    const auto position = [](const PlotAxis& axis, double v, double from, double length) {
        double f = axis.logarithmic ? std::log(v / axis.low) / std::log(axis.high / axis.low)
                                    : (v - axis.low) / (axis.high - axis.low);
        return from + length * f;
    };
    const auto x = [&](double v) { return position(plot.x, v, area.left(), area.width()); };
    // Vertical values are clamped, so off-scale points sit on the frame. The negative length makes
    // larger values go up. Horizontal values are not clamped; the clip below handles them.
    const auto y = [&](const PlotAxis& axis, double v) {
        return position(axis, std::clamp(v, axis.low, axis.high), area.bottom(), -area.height());
    };

    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(12);
    painter.setFont(font);

    for (const PlotGridLine& line : plot.x.lines) {
        painter.setPen(QPen(QColor(line.grey, line.grey, line.grey), 1));
        painter.drawLine(QPointF(x(line.value), area.top()), QPointF(x(line.value), area.bottom()));
        if (line.label.empty()) continue;
        painter.setPen(Qt::black);
        painter.drawText(QRectF(x(line.value) - 30, area.bottom() + 4, 60, 16), Qt::AlignHCenter,
                         QString::fromStdString(line.label));
    }
    for (const PlotGridLine& line : plot.y.lines) {
        painter.setPen(QPen(QColor(line.grey, line.grey, line.grey), 1));
        painter.drawLine(QPointF(area.left(), y(plot.y, line.value)), QPointF(area.right(), y(plot.y, line.value)));
        if (line.label.empty()) continue;
        painter.setPen(Qt::black);
        painter.drawText(QRectF(0, y(plot.y, line.value) - 8, area.left() - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                         QString::fromStdString(line.label));
    }
    painter.setPen(Qt::black);
    painter.drawRect(area);
    painter.drawText(QRectF(area.left(), area.bottom() + 22, area.width(), 16), Qt::AlignHCenter,
                     QString::fromStdString(plot.x.title));
    painter.drawText(QRectF(4, 8, 120, 16), Qt::AlignLeft, QString::fromStdString(plot.y.title));
    painter.drawText(QRectF(area.left(), 8, area.width(), 20), Qt::AlignHCenter, QString::fromStdString(plot.title));
    if (plot.right) {
        for (const PlotGridLine& line : plot.right->lines)
            painter.drawText(QRectF(area.right() + 6, y(*plot.right, line.value) - 8, 60, 16),
                             Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(line.label));
        painter.drawText(QRectF(kWidth - 124, 8, 120, 16), Qt::AlignRight, QString::fromStdString(plot.right->title));
    }

    // The clip keeps curves inside the frame. Restoring it before the legend lets the legend text
    // be drawn unclipped.
    painter.save();
    painter.setClipRect(area);
    for (const PlotCurve& curve : plot.curves) {
        // A curve marked for the right axis falls back to the left axis when the plot has no right
        // axis.
        const PlotAxis& vertical = curve.rightAxis && plot.right ? *plot.right : plot.y;
        QPainterPath path;
        for (size_t i = 0; i < curve.points.size(); ++i) {
            const QPointF at(x(curve.points[i].first), y(vertical, curve.points[i].second));
            if (i == 0) path.moveTo(at); else path.lineTo(at);
        }
        painter.setPen(QPen(QColor::fromRgb(curve.rgb), curve.width));
        painter.drawPath(path);
    }
    painter.restore();

    // The legend: a short line and the name of every named curve, top right inside the plot.
    double legendY = area.top() + 14;
    // Each named curve adds an 18-pixel row, so the legend grows downward from the top right of
    // the area.
    for (const PlotCurve& curve : plot.curves) {
        if (curve.name.empty()) continue;
        painter.setPen(QPen(QColor::fromRgb(curve.rgb), 3));
        painter.drawLine(QPointF(area.right() - 130, legendY), QPointF(area.right() - 106, legendY));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(area.right() - 100, legendY - 8, 96, 16), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromStdString(curve.name));
        legendY += 18;
    }
    painter.end();

    // The picture is encoded in memory and published like an audio output: written unnamed
    // beside its final name and linked there only when complete, never replacing a file.
    QByteArray encoded;
    QBuffer buffer(&encoded);
    // The PNG is built fully in memory, so a failed encode leaves no partial file at the target.
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        why = "cannot encode the picture";
        return false;
    }
    const std::vector<uint8_t> bytes(encoded.begin(), encoded.end());
    std::string reason;
    if (!WriteFileNoReplace(path, bytes, reason)) {
        // When the write fails because something now exists at the name, the no-replace refusal
        // text is reported instead of the raw reason.
        why = PictureTargetExists(path) ? PictureExistsText(path) : "cannot write '" + path + "': " + reason;
        return false;
    }
    return true;
}

#endif

bool WriteResponsePicture(const app::ResponseMeasurement& measurement, const std::string& title,
                          const std::string& path, std::string& why) {
    // At least two points are needed for a line and for a frequency range.
    if (measurement.points.size() < 2) {
        why = "nothing was measured";
        return false;
    }
    // The dB axis: whole multiples of 6 dB around the curve, at least +-6 dB, at most 120 dB deep.
    double top = 6, bottom = -6;
    // Each bound is rounded outward to a multiple of 6 dB. For points from -14.2 to 3.1 dB, top
    // becomes 6 and bottom floor(-2.37)*6 = -18.
    for (const auto& p : measurement.points) {
        top = std::max(top, std::ceil(p.decibels / 6) * 6);
        bottom = std::min(bottom, std::floor(p.decibels / 6) * 6);
    }
    // The depth is capped at 120 dB: with top 6 and bottom -150, bottom becomes -114.
    bottom = std::max(bottom, top - 120);

    Plot plot;
    char rate[32];
    std::snprintf(rate, sizeof rate, "  (%g Hz)", measurement.rate);
    plot.title = title + rate;
    // The frequency axis spans the first to the last point's frequency.
    plot.x = FrequencyAxis(measurement.points.front().hertz, measurement.points.back().hertz);
    // Spans over 72 dB get a line every 12 dB to avoid crowding; narrower spans get one every 6
    // dB.
    plot.y = DecibelAxis(bottom, top, top - bottom > 72 ? 12 : 6, "dB");
    // Only the first point is checked. The loop below then dereferences every point's phase, so
    // all points must carry one.
    if (measurement.points.front().phaseDegrees.has_value()) {
        PlotAxis degrees;
        degrees.low = -180;
        degrees.high = 180;
        for (int d = -180; d <= 180; d += 90) degrees.lines.push_back({double(d), std::to_string(d) + "\u00b0", 215});
        plot.right = degrees;
        PlotCurve phase;
        phase.rgb = 0xdc7800;
        phase.width = 1.5;
        phase.rightAxis = true;
        for (const auto& p : measurement.points) phase.points.emplace_back(p.hertz, *p.phaseDegrees);
        // The phase curve is added first, so the magnitude curve is painted over it. Both are
        // unnamed and so appear in no legend.
        plot.curves.push_back(phase);
    }
    PlotCurve magnitude;
    for (const auto& p : measurement.points) magnitude.points.emplace_back(p.hertz, p.decibels);
    plot.curves.push_back(magnitude);
    return WritePlotPicture(plot, path, why);
}

bool WriteLevelPicture(const app::LevelOverTime& levels, const std::string& title, const std::string& path,
                       std::string& why) {
    // A result only counts when it exists and has levels. The source alone may also be empty, and
    // then only the result is drawn.
    const bool result = levels.result && !levels.result->levels.empty();
    if (levels.source.levels.empty() && !result) {
        why = "nothing was measured";
        return false;
    }
    const app::LevelAxis axis = app::LevelAxisOf(levels);
    Plot plot;
    plot.title = title;
    double seconds = levels.source.seconds;
    // The time axis covers the longer of source and result.
    if (levels.result) seconds = std::max(seconds, levels.result->seconds);
    plot.x = TimeAxis(seconds);
    plot.y = DecibelAxis(axis.bottom, axis.top, axis.step, app::LevelUnit(levels.measure));
    const auto curve = [&levels](const app::LevelSeries& series, uint32_t rgb, const char* name) {
        PlotCurve c;
        c.rgb = rgb;
        c.width = 1.5;
        c.name = name;
        // Times come from the shared LevelOverTime through SecondsAt(i), not from the series, so
        // both series use the same time grid.
        for (size_t i = 0; i < series.levels.size(); ++i) c.points.emplace_back(levels.SecondsAt(i), series.levels[i]);
        return c;
    };
    plot.curves.push_back(curve(levels.source, 0x1446c8, "Source"));
    if (result) plot.curves.push_back(curve(*levels.result, 0xc83c14, "Result"));
    return WritePlotPicture(plot, path, why);
}

bool WriteWowPicture(const app::WowSpeedCurves& curves, const std::string& title, const std::string& path,
                     std::string& why) {
    // A result counts only when it exists, reported ok and has values.
    const bool result = curves.result && curves.result->ok && !curves.result->percent.empty();
    if (curves.source.percent.empty() && !result) {
        why = "nothing was measured";
        return false;
    }
    // A symmetric percent axis around the larger swing, at least ±0.1 %, in steps of a fifth.
    double peak = 0.1;
    double seconds = 1;
    // Source and counted result are scanned together, so the axis fits the larger swing and the
    // longer duration.
    for (const app::WowSpeedSeries* s : {&curves.source, result ? &*curves.result : nullptr}) {
        if (!s) continue;
        for (double v : s->percent) peak = std::max(peak, std::abs(v));
        if (!s->seconds.empty()) seconds = std::max(seconds, s->seconds.back());
    }
    // The axis is capped at ±5 %; larger swings are clamped onto the frame.
    peak = std::min(peak, 5.0);
    // The step is the power of ten at or below half the peak. For a peak of 0.37, log10(0.185)
    // floors to -1, so the step is 0.1 and the top is ceil(3.7)*0.1 = 0.4. For the minimum peak of
    // 0.1, the step is 0.01 and the top is 0.1.
    const double step = std::pow(10.0, std::floor(std::log10(peak / 2)));
    const double top = std::ceil(peak / step) * step;
    PlotAxis y;
    y.low = -top;
    y.high = top;
    y.title = "%";
    // The half-step tolerance keeps the top line despite accumulated rounding.
    for (double v = -top; v <= top + 0.5 * step; v += step) {
        char label[32];
        // A near-zero value is printed as exactly zero, so the centre line reads "+0.0" and not a
        // tiny rounded number. Steps below 0.1 get two decimals.
        std::snprintf(label, sizeof label, "%+.*f", step < 0.1 ? 2 : 1, std::abs(v) < 0.5 * step ? 0.0 : v);
        y.lines.push_back({v, label, std::abs(v) < 0.5 * step ? 170 : 215});
    }
    Plot plot;
    plot.title = title;
    plot.x = TimeAxis(seconds);
    plot.y = y;
    const auto curve = [](const app::WowSpeedSeries& series, uint32_t rgb, const std::string& name) {
        PlotCurve c;
        c.rgb = rgb;
        c.width = 1.2;
        char text[64];
        std::snprintf(text, sizeof text, "%s %.3f %%", name.c_str(), series.rmsPercent);
        c.name = text;
        // Times and values are read by the same index from two parallel vectors, so both must be
        // the same length.
        for (size_t i = 0; i < series.percent.size(); ++i) c.points.emplace_back(series.seconds[i], series.percent[i]);
        return c;
    };
    plot.curves.push_back(curve(curves.source, 0x1446c8, "Source"));
    if (result) plot.curves.push_back(curve(*curves.result, 0xc83c14, "Result"));
    return WritePlotPicture(plot, path, why);
}

}  // namespace phonarium::cli
