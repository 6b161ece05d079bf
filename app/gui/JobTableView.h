// The job table view: the drop area for files, the prompt over an empty table and the
// progress column drawn as a bar with its percentage text.
#pragma once

#include <QList>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QUrl>

namespace phonarium::gui {

class ProgressBarDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The percentage of a "%u%%" text, or -1 when the text is empty or not a percentage.
    static int percentOf(const QString& text);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class JobTableView : public QTableView {
    Q_OBJECT
public:
    explicit JobTableView(QWidget* parent = nullptr);

    void setPromptText(const QString& text);
    QString promptText() const { return prompt_; }
    // Whether the prompt is drawn (the table is empty).
    bool promptVisible() const;
    // The width a column needs to show the whole text of its visible rows.
    int contentWidthOfColumn(int column) const { return sizeHintForColumn(column); }

signals:
    // Files dropped on the table (the window checks and adds them).
    void filesDropped(const QList<QUrl>& urls);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString prompt_;
};

}  // namespace phonarium::gui
