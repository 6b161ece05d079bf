/*
 * Handles drawing and dropping for the job table. A delegate paints any cell whose text is a whole
 * percentage as a progress bar of the current style, with that text on it. The view accepts
 * dragged URLs and passes them on through filesDropped, and while it has no rows it paints a
 * centred prompt over the viewport. It is set up for extended whole-row selection, a custom
 * context menu and middle elision of long texts.
 */
#include "app/gui/JobTableView.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QStyleOptionProgressBar>

namespace phonarium::gui {

// Only a whole number followed by % counts: " 42% " gives 42 and "130%" gives 100, while "42",
// "-3%" and "4.5%" give -1, so those cells are drawn as plain text.
int ProgressBarDelegate::percentOf(const QString& text) {
    QString t = text.trimmed();
    if (!t.endsWith(QLatin1Char('%'))) return -1;
    t.chop(1);
    bool ok = false;
    const int v = t.toInt(&ok);
    if (!ok || v < 0) return -1;
    return std::min(v, 100);
}

void ProgressBarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QString text = index.data(Qt::DisplayRole).toString();
    const int percent = percentOf(text);
    if (percent < 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // Background (selection) first, then the bar inside the cell.
    QStyleOptionViewItem background = option;
    // initStyleOption fills in the selection and alternate-row state. Clearing its text stops the
    // item background from drawing the percentage a second time under the bar.
    initStyleOption(&background, index);
    background.text.clear();
    const QWidget* widget = option.widget;
    // The widget's own style is used when the option names a widget, so the bar matches the table;
    // otherwise the application style is used.
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    QStyleOptionProgressBar bar;
    // The bar sits 2 pixels inside each edge of the cell, so the selection background stays
    // visible around it.
    bar.rect = option.rect.adjusted(2, 2, -2, -2);
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = percent;
    bar.text = text;
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    // State_Horizontal is added because the style draws the progress bar lying flat only with that
    // flag set.
    bar.state = option.state | QStyle::State_Horizontal;
    bar.palette = option.palette;
    bar.fontMetrics = option.fontMetrics;
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
}

JobTableView::JobTableView(QWidget* parent) : QTableView(parent) {
    setAcceptDrops(true);
    // An item view receives drag events on its viewport, so drops are enabled there as well as on
    // the view.
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DropOnly);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setWordWrap(false);
    // Long paths keep their beginning and their file name.
    setTextElideMode(Qt::ElideMiddle);
    setShowGrid(false);
    setAlternatingRowColors(true);
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setHighlightSections(false);
}

void JobTableView::setPromptText(const QString& text) {
    prompt_ = text;
    viewport()->update();
}

// With no model the table counts as empty, so the prompt shows even before a model is set.
bool JobTableView::promptVisible() const { return !model() || model()->rowCount() == 0; }

void JobTableView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void JobTableView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void JobTableView::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Only the URLs are passed on; the receiver checks whether each one is a local file.
    emit filesDropped(event->mimeData()->urls());
}

void JobTableView::paintEvent(QPaintEvent* event) {
    // The table is painted first so that the prompt lies on top. The prompt uses 1.25 times the
    // font size and the disabled text colour, sits 16 pixels inside the viewport and wraps.
    QTableView::paintEvent(event);
    if (!promptVisible() || prompt_.isEmpty()) return;
    QPainter painter(viewport());
    QFont font = painter.font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    painter.drawText(viewport()->rect().adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap, prompt_);
}

}  // namespace phonarium::gui
