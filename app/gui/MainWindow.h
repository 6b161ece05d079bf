// The main window: the linked mode / enhancement / output-format menus with their suffix
// fields, the destination controls, a toolbar with Add Files and Convert, the job table with
// its context menu, and the settings window. The window is passive: the job-table
// controller owns the jobs and the selection model owns the choices.
#pragma once

#include <QList>
#include <QMainWindow>
#include <QUrl>

#include <functional>
#include <memory>
#include <cstdint>
#include <string>

class QAction;
class QComboBox;
class QGridLayout;
class QLineEdit;
class QMenu;
class QLabel;
class QMessageBox;
class QPushButton;
class QSettings;

namespace phonarium {
struct JobSettings;
}  // namespace phonarium

namespace phonarium::app {
class JobTableController;
class SettingsStore;
}  // namespace phonarium::app

namespace phonarium::gui {

class DesktopServices;
class JobTableModel;
class JobTableView;
class LevelView;
class ResponseView;
class SettingsWindow;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    using LogFunction = std::function<void(const std::string&)>;

    // The controller must have been started (settings logged, choices restored). Without
    // desktop services the real desktop is used.
    MainWindow(app::JobTableController& controller, LogFunction log, DesktopServices* desktop = nullptr,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    app::JobTableController& controller() { return controller_; }
    SettingsWindow& settingsWindow() { return *settings_; }
    JobTableView& tableView() { return *view_; }
    JobTableModel& tableModel() { return *model_; }
    DesktopServices& desktop() { return *desktop_; }

    // The context menu for a right click on a row (-1: outside any row), ready to show.
    QMenu* prepareContextMenu(int clickedRow);
    QMenu* contextMenu() const { return contextMenu_; }

    QList<int> selectedRows() const;
    // Adds dropped files (the drop area's notice), logging how many were dropped.
    void dropFiles(const QList<QUrl>& urls);

    // Commands on rows.
    void playRows(const QList<int>& rows);
    void showRows(const QList<int>& rows);
    void copyMetricsOfRows(const QList<int>& rows);
    void deleteRows(const QList<int>& rows);

    QAction* addFilesAction() const { return addFilesAction_; }
    QAction* convertAction() const { return convertAction_; }
    QAction* stopAction() const { return stopAction_; }
    QAction* deleteAction() const { return deleteAction_; }
    QAction* copyMetricsAction() const { return copyMetricsAction_; }

    // The response window of a pair ("View > Response..." takes the window's Enhancement 1
    // and 2, "Show Response" a row's); it closes itself when closed.
    ResponseView* showResponse(uint64_t enhancement1, uint64_t enhancement2, const JobSettings& snapshot);
    ResponseView* showResponseOfChoices();
    QAction* responseAction() const { return responseAction_; }
    QAction* contextResponseAction() const { return contextResponse_; }
    // The level-over-time window of a converted row ("Show Level over Time").
    LevelView* showLevelOverTime(int row);
    QAction* contextLevelAction() const { return contextLevel_; }

    // Window size and column widths, kept beside the settings store.
    void saveWindowState();
    // The size the window opens with when none was saved: the usual size, shrunk to fit the
    // screen's available area (at large scale factors it is smaller than the usual size).
    static QSize firstRunSize(const QSize& available);

    // The question asked when the window is closed while jobs run ("Stop and Quit" or
    // "Cancel", the default).
    std::unique_ptr<QMessageBox> quitWhileWorkingBox();
    QLabel* batchLabel() const { return batchLabel_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    void buildChoices(QWidget* parent, QGridLayout* grid);
    void syncChoices();
    void syncDestination();
    void selectSourceFiles();
    void convertFromToolbar();
    void restoreWindowState();
    void updateBatchProgress();
    void fitGrowingColumns();
    // Says in the status bar (and the log) that the desktop did not open what was asked.
    void desktopRefused(bool playing);
    void addFolder();

    app::JobTableController& controller_;
    LogFunction log_;
    std::unique_ptr<DesktopServices> ownDesktop_;
    DesktopServices* desktop_;
    std::unique_ptr<QSettings> windowState_;

    SettingsWindow* settings_ = nullptr;
    JobTableModel* model_ = nullptr;
    JobTableView* view_ = nullptr;
    QComboBox* modeMenu_ = nullptr;
    QComboBox* filter1Menu_ = nullptr;
    QComboBox* filter2Menu_ = nullptr;
    QComboBox* outputMenu_ = nullptr;
    QLineEdit* suffix1_ = nullptr;
    QLineEdit* suffix2_ = nullptr;
    QComboBox* destinationMenu_ = nullptr;
    QLineEdit* destinationField_ = nullptr;
    QPushButton* browseButton_ = nullptr;
    QPushButton* showButton_ = nullptr;

    QAction* addFilesAction_ = nullptr;
    QAction* convertAction_ = nullptr;
    QAction* stopAction_ = nullptr;
    QAction* deleteAction_ = nullptr;
    QAction* copyMetricsAction_ = nullptr;
    QMenu* contextMenu_ = nullptr;
    QAction* contextActions_[6] = {};
    QLabel* batchLabel_ = nullptr;
    QAction* responseAction_ = nullptr;
    QAction* contextResponse_ = nullptr;
    QAction* contextLevel_ = nullptr;
    void buildPictureCommands(QMenu* view);
};

}  // namespace phonarium::gui
