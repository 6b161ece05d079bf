/*
 * Adapts the job table controller to Qt's item model. The controller's notices about inserting and
 * removing rows become the matching beginInsertRows/endInsertRows and
 * beginRemoveRows/endRemoveRows pairs, and its change notices become dataChanged over whole rows,
 * so a view repaints only what changed. Each cell reads its text from the job of its row at the
 * moment it is asked. The controller also decides each row's colour, which becomes a text brush,
 * and the number columns are right-aligned.
 */
#include "app/gui/JobTableModel.h"

#include <QBrush>
#include <QColor>

#include "app/core/JobTableController.h"
#include "app/gui/Tooltips.h"

namespace phonarium::gui {

using app::JobTableController;

JobTableModel::JobTableModel(JobTableController& controller, QObject* parent)
    : QAbstractTableModel(parent), controller_(controller) {
    // Qt needs each begin call closed by its end call, so the controller's "about to" and "done"
    // signals must come in pairs and in that order.
    connect(&controller, &JobTableController::rowsAboutToBeInserted, this,
            [this](int first, int last) { beginInsertRows(QModelIndex(), first, last); });
    connect(&controller, &JobTableController::rowsInserted, this, [this] { endInsertRows(); });
    connect(&controller, &JobTableController::rowsAboutToBeRemoved, this,
            [this](int first, int last) { beginRemoveRows(QModelIndex(), first, last); });
    connect(&controller, &JobTableController::rowsRemoved, this, [this] { endRemoveRows(); });
    connect(&controller, &JobTableController::rowsChanged, this, [this](const QList<int>& rows) {
        // Rows outside the current row count are skipped rather than passed to index(); each kept
        // row is redrawn from its first to its last column.
        for (int row : rows)
            if (row >= 0 && row < rowCount()) emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
    });
    connect(&controller, &JobTableController::allRowsChanged, this, [this] {
        // An empty table has no valid range, so nothing is emitted.
        if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
    });
}

QString JobTableModel::columnIdentifier(int column) {
    // Listed in the order of the Column enum; a new column needs a matching place here, in the
    // titles of headerData and in the width shares of the main window.
    static const char* ids[kColumnCount] = {
        "sourceNameTableText", "fileTypeTableText", "stateTableText",   "progressTableText",
        "durationTableText",   "frameRateTableText", "channelsTableText", "sampleSizeBitsTableText",
        "filterTableText",     "destinationNameTableText"};
    return column >= 0 && column < kColumnCount ? QString::fromLatin1(ids[column]) : QString();
}

int JobTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : controller_.rowCount(); }

int JobTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant JobTableModel::data(const QModelIndex& index, int role) const {
    // An index past the controller's rows gets an empty value instead of a job lookup.
    if (!index.isValid() || index.row() >= controller_.rowCount()) return {};
    const AudioFile& job = controller_.job(index.row());
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        std::string text;
        switch (index.column()) {
            case kSourceName: text = job.sourceNameTableText(); break;
            case kFileType: text = job.fileTypeTableText(); break;
            case kState: text = job.stateTableText(); break;
            case kProgress: text = job.progressTableText(); break;
            case kDuration: text = job.durationTableText(); break;
            case kFrameRate: text = job.frameRateTableText(); break;
            case kChannels: text = job.channelsTableText(); break;
            case kSampleSizeBits: text = job.sampleSizeBitsTableText(); break;
            case kFilter: text = job.filterTableText(); break;
            case kDestinationName: text = job.destinationNameTableText(); break;
            default: break;
        }
        // Only State, Source, Destination and Type have tooltips; for the other columns an empty
        // value means no tooltip is shown.
        if (role == Qt::ToolTipRole && index.column() != kState && index.column() != kSourceName &&
            index.column() != kDestinationName && index.column() != kFileType)
            return {};
        // A conversion's types read "WAV > FLAC" in the cell; the tooltip keeps the words.
        if (role == Qt::DisplayRole && index.column() == kFileType && text.find(" > ") != std::string::npos)
            return QString::fromStdString(text).remove(QStringLiteral(" audio"));
        // The source's tooltip is its whole path, whatever the table shows of it.
        if (role == Qt::ToolTipRole && index.column() == kSourceName) text = job.inputFile;
        return QString::fromStdString(text);
    }
    if (role == Qt::ForegroundRole) {
        // The controller's row colour becomes the text colour. Normal returns an empty value, so
        // the view keeps its palette's text colour.
        switch (controller_.rowColour(index.row())) {
            case JobTableController::RowColour::Red: return QBrush(QColor(0xc6, 0x28, 0x28));
            case JobTableController::RowColour::Green: return QBrush(QColor(0x1b, 0x8a, 0x2e));
            case JobTableController::RowColour::Orange: return QBrush(QColor(0xe0, 0x7b, 0x00));
            case JobTableController::RowColour::Normal: return {};
        }
    }
    if (role == Qt::TextAlignmentRole) {
        switch (index.column()) {
            case kDuration:
            case kFrameRate:
            case kChannels:
            // Only the four number columns are right-aligned and vertically centred; the others
            // keep the view's default alignment.
            case kSampleSizeBits: return int(Qt::AlignRight | Qt::AlignVCenter);
            default: return {};
        }
    }
    return {};
}

QVariant JobTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    // Header tooltips come from ColumnTooltip by section number.
    if (role == Qt::ToolTipRole) return ColumnTooltip(section);
    if (role != Qt::DisplayRole) return {};
    static const char* titles[kColumnCount] = {"Source File", "Type",     "State", "Progress",   "Duration",
                                               "Frame Rate",  "Channels", "Bits",  "Enhancement", "Converted File"};
    // A section outside the columns gets an empty QVariant instead of reading past the array.
    return section >= 0 && section < kColumnCount ? QString::fromLatin1(titles[section]) : QVariant();
}

}  // namespace phonarium::gui
