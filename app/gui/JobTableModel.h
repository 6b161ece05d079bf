// The job table as an item model: one row per job of the controller, one column per row
// text, the row colour as the text colour. Rows are redrawn precisely when jobs report.
#pragma once

#include <QAbstractTableModel>

namespace phonarium::app {
class JobTableController;
}

namespace phonarium::gui {

class JobTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        kSourceName,
        kFileType,
        kState,
        kProgress,
        kDuration,
        kFrameRate,
        kChannels,
        kSampleSizeBits,
        kFilter,
        kDestinationName,
        kColumnCount
    };
    explicit JobTableModel(app::JobTableController& controller, QObject* parent = nullptr);

    // The job property each column shows ("sourceNameTableText", ...).
    static QString columnIdentifier(int column);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    app::JobTableController& controller_;
};

}  // namespace phonarium::gui
