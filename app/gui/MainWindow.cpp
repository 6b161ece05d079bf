/*
 * Builds the main window around the job table controller and keeps the two in step. The
 * constructor creates the choice menus, the table view over a JobTableModel, the menus, the
 * toolbar and the context menu. It also gives the controller the question callbacks that show the
 * warning dialogs, and it restores the saved geometry and column widths. User actions go to the
 * controller, which reports back through signals that refresh the choices, the status bar, the
 * batch progress and the window title. Desktop requests go through DesktopServices, and closing
 * asks before stopping any running work, then saves the window state.
 */
#include "app/gui/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/JobTableController.h"
#include "app/core/SelectionModel.h"
#include "app/core/SettingsStore.h"
#include "app/gui/DesktopServices.h"
#include "app/gui/Dialogs.h"
#include "app/gui/JobTableModel.h"
#include "app/gui/JobTableView.h"
#include "app/gui/LevelView.h"
#include "app/gui/ResponseView.h"
#include "app/gui/SettingsWindow.h"
#include "app/gui/Tooltips.h"
#include "engine/job/Catalogue.h"
#include "engine/job/Text.h"

namespace phonarium::gui {

using app::JobTableController;
using app::SelectionModel;

namespace {

// Sets a line edit's text without moving the cursor when the text is already there.
void SetFieldText(QLineEdit* field, const QString& text) {
    // Returning early when the text is equal leaves the cursor and the undo history untouched
    // while the user types; otherwise the cursor is put back, clamped to the new length.
    if (field->text() == text) return;
    const int cursor = field->cursorPosition();
    field->setText(text);
    field->setCursorPosition(std::min(cursor, int(text.size())));
}

// A local file URL's path as the operating system's bytes: percent-escapes of bytes that are
// not UTF-8 are decoded to those bytes, not to replacement characters.
std::string LocalPathBytes(const QUrl& url) {
    // FullyEncoded keeps bytes that are not UTF-8 as %XX escapes, and fromPercentEncoding turns
    // each escape back into that one byte.
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

void SelectData(QComboBox* menu, const QVariant& data) {
    const int i = menu->findData(data);
    // A value the menu does not hold leaves its current item unchanged.
    if (i >= 0) menu->setCurrentIndex(i);
}

}  // namespace

MainWindow::MainWindow(JobTableController& controller, LogFunction log, DesktopServices* desktop, QWidget* parent)
    : QMainWindow(parent), controller_(controller), log_(std::move(log)) {
    // Without a DesktopServices the window makes and owns its own; a pointer passed in is kept,
    // not owned, so that object must outlive the window.
    if (!desktop) {
        ownDesktop_ = std::make_unique<DesktopServices>();
        desktop = ownDesktop_.get();
    }
    desktop_ = desktop;
    setWindowTitle(QStringLiteral("Phonarium"));
    setObjectName(QStringLiteral("MainWindow"));

    // The window state goes into its own file beside the settings store's file, separate from the
    // settings themselves.
    const QString stateFile =
        QFileInfo(controller.store().fileName()).absolutePath() + QStringLiteral("/PhonariumWindow.ini");
    windowState_ = std::make_unique<QSettings>(stateFile, QSettings::IniFormat);

    settings_ = new SettingsWindow(controller.store(), log_, this);
    connect(settings_, &SettingsWindow::settingsUpdate, &controller, &JobTableController::settingsUpdate);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* grid = new QGridLayout;
    buildChoices(central, grid);
    layout->addLayout(grid);

    model_ = new JobTableModel(controller, this);
    view_ = new JobTableView(central);
    view_->setObjectName(QStringLiteral("JobTable"));
    view_->setModel(model_);
    // Only the progress column gets the bar delegate.
    view_->setItemDelegateForColumn(JobTableModel::kProgress, new ProgressBarDelegate(view_));
    view_->setPromptText(JobTableController::promptText());
    layout->addWidget(view_, 1);
    setCentralWidget(central);

    connect(view_, &JobTableView::filesDropped, this, &MainWindow::dropFiles);
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex index = view_->indexAt(pos);
        // A click outside any row passes -1 as the clicked row.
        QMenu* menu = prepareContextMenu(index.isValid() ? index.row() : -1);
        menu->exec(view_->viewport()->mapToGlobal(pos));
    });
    connect(view_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        const QString file = controller_.fileToPlay(index.row());
        // A row with nothing to play gives an empty path and is ignored; a refused open is
        // reported through desktopRefused.
        if (!file.isEmpty() && !desktop_->openFile(file)) desktopRefused(true);
    });
    connect(&controller, &JobTableController::beep, this, [this] { desktop_->beep(); });

    // The status bar says what was refused and why, and how the conversions are going.
    batchLabel_ = new QLabel(this);
    batchLabel_->setObjectName(QStringLiteral("BatchProgress"));
    statusBar()->addPermanentWidget(batchLabel_);
    connect(&controller, &JobTableController::statusMessage, this,
            [this](const QString& text) { statusBar()->showMessage(text, 15000); });
    connect(&controller, &JobTableController::batchChanged, this, &MainWindow::updateBatchProgress);
    // The viewport is repainted after rows are removed, so the prompt appears once the last row is
    // gone.
    connect(&controller, &JobTableController::rowsRemoved, view_->viewport(), qOverload<>(&QWidget::update));

    JobTableController::Questions questions;
    // Both callbacks capture this and the settings window, which is why the destructor clears the
    // questions again.
    questions.alreadyProcessed = [this](AudioFile& job, const std::string& names) {
        dialogs::askAlreadyProcessed(this, *settings_, *desktop_, job, QString::fromStdString(names));
    };
    questions.clipping = [this](AudioFile& job) { return dialogs::askClipping(this, *settings_, *desktop_, job); };
    controller.setQuestions(questions);

    buildMenus();
    connect(&controller.selection(), &SelectionModel::changed, this, &MainWindow::syncChoices);
    syncChoices();
    syncDestination();
    restoreWindowState();
    // Column widths are refitted whenever cell texts change or rows arrive.
    connect(model_, &QAbstractItemModel::dataChanged, this, &MainWindow::fitGrowingColumns);
    connect(model_, &QAbstractItemModel::rowsInserted, this, &MainWindow::fitGrowingColumns);
}

void MainWindow::fitGrowingColumns() {
    // The State column grows to show its whole text (up to two fifths of the table); the file
    // type column grows only into room that leaves the last column (the converted file) at
    // least a fifth of the table, and its tooltip shows the whole text.
    const int table = view_->viewport()->width();
    // Widths are only ever increased here; a column already wide enough for its text is left
    // alone.
    const int stateWanted = view_->contentWidthOfColumn(JobTableModel::kState);
    // A 1000-pixel viewport lets State grow to 400 pixels; a 250-pixel one still allows 120.
    const int stateLimit = std::max(120, table * 2 / 5);
    if (stateWanted > view_->columnWidth(JobTableModel::kState))
        view_->setColumnWidth(JobTableModel::kState, std::min(stateWanted, stateLimit));
    const int keep = std::max(120, table / 5);
    const int wanted = view_->contentWidthOfColumn(JobTableModel::kFileType);
    const int current = view_->columnWidth(JobTableModel::kFileType);
    if (wanted <= current) return;
    int others = 0;
    for (int c = 0; c + 1 < JobTableModel::kColumnCount; ++c)
        if (c != JobTableModel::kFileType) others += view_->columnWidth(c);
    // With a 1000-pixel viewport keep is 200; if the other columns except the last sum to 600,
    // room is 200, and the type column grows to at most 200 only when it is narrower now.
    const int room = table - keep - others;
    if (room > current) view_->setColumnWidth(JobTableModel::kFileType, std::min(wanted, room));
}

// The question callbacks point at this window, so they are removed before it goes.
MainWindow::~MainWindow() { controller_.setQuestions({}); }

// ---- Choices -------------------------------------------------------------------------------

void MainWindow::buildChoices(QWidget* parent, QGridLayout* grid) {
    SelectionModel& selection = controller_.selection();
    modeMenu_ = new QComboBox(parent);
    modeMenu_->setObjectName(QStringLiteral("ModeMenu"));
    // Each mode item carries its mode value as data, which the activated handler reads back.
    for (const ModeInfo& m : Modes()) modeMenu_->addItem(SelectionModel::modeTitle(m.mode), m.mode);
    filter1Menu_ = new QComboBox(parent);
    filter1Menu_->setObjectName(QStringLiteral("Enhancement1Menu"));
    filter2Menu_ = new QComboBox(parent);
    filter2Menu_->setObjectName(QStringLiteral("Enhancement2Menu"));
    outputMenu_ = new QComboBox(parent);
    outputMenu_->setObjectName(QStringLiteral("OutputFormatMenu"));
    for (QComboBox* menu : {filter1Menu_, filter2Menu_}) menu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    suffix1_ = new QLineEdit(parent);
    suffix1_->setObjectName(QStringLiteral("ID_file_suffix_1"));
    suffix2_ = new QLineEdit(parent);
    suffix2_->setObjectName(QStringLiteral("ID_file_suffix_2"));
    for (QLineEdit* f : {suffix1_, suffix2_}) f->setMaximumWidth(140);
    modeMenu_->setToolTip(tr("The kind of material to treat; it decides which treatments Enhancement 1 offers."));
    filter1Menu_->setToolTip(tr("The first treatment applied to every file converted."));
    filter2Menu_->setToolTip(tr("An optional second treatment applied after Enhancement 1."));
    outputMenu_->setToolTip(tr("The type of the converted files; Unchanged keeps the type of each source."));
    suffix1_->setToolTip(tr("Text added to the name of each converted file for Enhancement 1."));
    suffix2_->setToolTip(tr("Text added after the first suffix when Enhancement 2 is used."));

    // activated fires only on the user's choice, not on the changes syncChoices makes, so syncing
    // never writes back into the selection.
    connect(modeMenu_, &QComboBox::activated, this,
            [this, &selection](int i) { selection.updateMode(modeMenu_->itemData(i).toUInt()); });
    connect(filter1Menu_, &QComboBox::activated, this,
            [this, &selection](int i) { selection.updateFilter_1(filter1Menu_->itemData(i).toULongLong()); });
    connect(filter2Menu_, &QComboBox::activated, this,
            [this, &selection](int i) { selection.updateFilter_2(filter2Menu_->itemData(i).toULongLong()); });
    connect(outputMenu_, &QComboBox::activated, this,
            [this, &selection](int i) { selection.updateOutputFormatType(outputMenu_->itemData(i).toInt()); });
    // textEdited, unlike textChanged, is not emitted by SetFieldText, so syncing a field does not
    // feed back into the suffix.
    connect(suffix1_, &QLineEdit::textEdited, this, [&selection](const QString& t) { selection.updateFileSuffix(1, t); });
    connect(suffix2_, &QLineEdit::textEdited, this, [&selection](const QString& t) { selection.updateFileSuffix(2, t); });

    destinationMenu_ = new QComboBox(parent);
    destinationMenu_->setObjectName(QStringLiteral("DestinationOptionMenu"));
    // Option 1 writes next to the source, option 2 into the folder; syncDestination disables the
    // folder field and Browse for option 1.
    destinationMenu_->addItem(tr("Same as source file"), 1);
    destinationMenu_->addItem(tr("Destination folder"), 2);
    destinationField_ = new QLineEdit(parent);
    destinationField_->setObjectName(QStringLiteral("DestinationFolderField"));
    browseButton_ = new QPushButton(tr("Browse..."), parent);
    browseButton_->setObjectName(QStringLiteral("BrowseButton"));
    showButton_ = new QPushButton(tr("Show"), parent);
    showButton_->setObjectName(QStringLiteral("ShowButton"));
    connect(destinationMenu_, &QComboBox::activated, this, [this](int i) {
        controller_.updateDestinationFolderOption(destinationMenu_->itemData(i).toInt(), true);
        syncDestination();
    });
    connect(destinationField_, &QLineEdit::editingFinished, this, [this] {
        // editingFinished also fires when the field only loses focus, so the folder is set only
        // when the text really differs.
        if (destinationField_->text() != controller_.destinationFolder())
            controller_.setDestinationFolder(destinationField_->text(), false);
    });
    connect(browseButton_, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, tr("Choose the destination folder"),
                                                                 controller_.effectiveDestinationFolder());
        // A cancelled dialog returns an empty string and changes nothing.
        if (folder.isEmpty()) return;
        controller_.setDestinationFolder(folder, true);
        syncDestination();
    });
    connect(showButton_, &QPushButton::clicked, this,
            [this] {
                if (!desktop_->openFolder(controller_.effectiveDestinationFolder())) desktopRefused(false);
            });
    destinationMenu_->setToolTip(tr("Write each converted file next to its source, or into one folder."));
    destinationField_->setToolTip(tr("The folder converted files are written into; it must exist."));
    browseButton_->setToolTip(tr("Choose the destination folder."));
    showButton_->setToolTip(tr("Open the destination folder in the file manager."));

    auto label = [parent](const QString& t) { return new QLabel(t, parent); };
    grid->addWidget(label(tr("Mode:")), 0, 0);
    grid->addWidget(modeMenu_, 0, 1);
    grid->addWidget(label(tr("Output format:")), 0, 2);
    grid->addWidget(outputMenu_, 0, 3, 1, 2);
    grid->addWidget(label(tr("Enhancement 1:")), 1, 0);
    grid->addWidget(filter1Menu_, 1, 1);
    grid->addWidget(label(tr("Suffix:")), 1, 2);
    grid->addWidget(suffix1_, 1, 3);
    grid->addWidget(label(tr("Enhancement 2:")), 2, 0);
    grid->addWidget(filter2Menu_, 2, 1);
    grid->addWidget(label(tr("Suffix:")), 2, 2);
    grid->addWidget(suffix2_, 2, 3);
    grid->addWidget(label(tr("Destination:")), 3, 0);
    grid->addWidget(destinationMenu_, 3, 1);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(destinationField_, 1);
    folderRow->addWidget(browseButton_);
    folderRow->addWidget(showButton_);
    grid->addLayout(folderRow, 3, 2, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(4, 1);
}

void MainWindow::syncChoices() {
    const SelectionModel& s = controller_.selection();
    SelectData(modeMenu_, s.getModeType());

    // Each menu is cleared and refilled under a QSignalBlocker, so the rebuilding sends no
    // signals; the current filter is selected afterwards.
    auto fill = [](QComboBox* menu, FilterType offered, FilterType current) {
        const QSignalBlocker block(menu);
        menu->clear();
        for (const FilterInfo& f : Catalogue()) {
            // offered is a bit mask; an entry is listed only when its value shares a bit with it.
            if (!(offered & f.value())) continue;
            menu->addItem(QString::fromUtf8(f.name), QVariant::fromValue<qulonglong>(f.value()));
            menu->setItemData(menu->count() - 1, TreatmentTooltip(f.code), Qt::ToolTipRole);
        }
        SelectData(menu, QVariant::fromValue<qulonglong>(current));
    };
    fill(filter1Menu_, s.offeredFilters_1(), s.getFilterType_1());
    fill(filter2Menu_, s.offeredFilters_2(), s.getFilterType_2());
    {
        const QSignalBlocker block(outputMenu_);
        outputMenu_->clear();
        for (int32_t code : s.offeredOutputFormats()) outputMenu_->addItem(SelectionModel::outputFormatTitle(code), code);
        SelectData(outputMenu_, s.getOutputFormatType());
    }
    SetFieldText(suffix1_, s.fileSuffixFieldText(1));
    SetFieldText(suffix2_, s.fileSuffixFieldText(2));
}

void MainWindow::syncDestination() {
    SelectData(destinationMenu_, controller_.destinationFolderOption());
    SetFieldText(destinationField_, controller_.destinationFolder());
    // Option 1 has no folder of its own, so there is nothing to edit or browse.
    const bool ownFolder = controller_.destinationFolderOption() != 1;
    destinationField_->setEnabled(ownFolder);
    browseButton_->setEnabled(ownFolder);
}

// ---- Menus and toolbar ---------------------------------------------------------------------

void MainWindow::buildMenus() {
    QStyle* st = style();
    addFilesAction_ = new QAction(st->standardIcon(QStyle::SP_DialogOpenButton), tr("Add Files"), this);
    addFilesAction_->setShortcut(QKeySequence::Open);
    connect(addFilesAction_, &QAction::triggered, this, &MainWindow::selectSourceFiles);
    convertAction_ = new QAction(st->standardIcon(QStyle::SP_MediaPlay), tr("Convert"), this);
    convertAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    connect(convertAction_, &QAction::triggered, this, &MainWindow::convertFromToolbar);
    // Stops the conversions without quitting; only while a batch runs.
    stopAction_ = new QAction(st->standardIcon(QStyle::SP_MediaStop), tr("Stop"), this);
    stopAction_->setObjectName(QStringLiteral("StopAction"));
    stopAction_->setToolTip(tr("Stop the conversions: the files being written are removed and the files not yet "
                               "converted stay ready to convert."));
    // Stop starts disabled; updateBatchProgress enables it only while a batch runs.
    stopAction_->setEnabled(false);
    connect(stopAction_, &QAction::triggered, this, [this] { controller_.stopBatch(); });
    auto* settingsAction = new QAction(st->standardIcon(QStyle::SP_FileDialogDetailedView), tr("Settings"), this);
    settingsAction->setShortcut(QKeySequence::Preferences);
    connect(settingsAction, &QAction::triggered, this, [this] {
        settings_->show();
        settings_->raise();
        settings_->activateWindow();
    });

    deleteAction_ = new QAction(tr("Delete"), this);
    deleteAction_->setShortcuts({QKeySequence::Delete, QKeySequence(Qt::Key_Backspace)});
    // WidgetWithChildrenShortcut limits Delete, Backspace and Copy to the table, so the text
    // fields keep these keys for editing.
    deleteAction_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    view_->addAction(deleteAction_);
    connect(deleteAction_, &QAction::triggered, this, [this] { deleteRows(selectedRows()); });
    copyMetricsAction_ = new QAction(tr("Copy Audio Metrics to Clipboard"), this);
    copyMetricsAction_->setShortcut(QKeySequence::Copy);
    copyMetricsAction_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    view_->addAction(copyMetricsAction_);
    connect(copyMetricsAction_, &QAction::triggered, this, [this] { copyMetricsOfRows(selectedRows()); });

    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(addFilesAction_);
    QAction* addFolderAction = file->addAction(tr("Add Folder..."));
    addFolderAction->setObjectName(QStringLiteral("AddFolderAction"));
    addFolderAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    connect(addFolderAction, &QAction::triggered, this, &MainWindow::addFolder);
    file->addAction(convertAction_);
    file->addAction(stopAction_);
    QAction* convertSelected = file->addAction(tr("Convert Selected Files"));
    connect(convertSelected, &QAction::triggered, this, [this] {
        // Converts the rows selected now, in the sorted order of selectedRows.
        controller_.processQueue(JobTableController::ConvertCommand::Selection, selectedRows());
    });
    file->addSeparator();
    QAction* playSelected = file->addAction(tr("Play Converted Files"));
    connect(playSelected, &QAction::triggered, this, [this] { playRows(selectedRows()); });
    QAction* showSelected = file->addAction(tr("Show Converted Files"));
    connect(showSelected, &QAction::triggered, this, [this] { showRows(selectedRows()); });
    QAction* againSelected = file->addAction(tr("Convert Selected Files Again"));
    connect(againSelected, &QAction::triggered, this, [this] { controller_.convertAgain(selectedRows()); });
    file->addSeparator();
    QAction* removeAll = file->addAction(tr("Remove All Rows"));
    connect(removeAll, &QAction::triggered, this, [this] { controller_.removeAll(); });
    file->addSeparator();
    QAction* quit = file->addAction(tr("Quit"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, this, &QWidget::close);

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    edit->addAction(copyMetricsAction_);
    edit->addAction(deleteAction_);
    QAction* selectAll = edit->addAction(tr("Select All"));
    selectAll->setShortcut(QKeySequence::SelectAll);
    connect(selectAll, &QAction::triggered, view_, &QAbstractItemView::selectAll);
    edit->addSeparator();
    edit->addAction(settingsAction);

    QMenu* view = menuBar()->addMenu(tr("&View"));
    view->setObjectName(QStringLiteral("ViewMenu"));

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    QAction* about = help->addAction(tr("About Phonarium"));
    connect(about, &QAction::triggered, this, [this] { dialogs::showAbout(this); });

    QToolBar* toolbar = addToolBar(tr("Toolbar"));
    toolbar->setObjectName(QStringLiteral("Toolbar"));
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar->setMovable(false);
    toolbar->addAction(addFilesAction_);
    toolbar->addAction(convertAction_);
    toolbar->addAction(stopAction_);
    toolbar->addSeparator();
    toolbar->addAction(settingsAction);

    // Context menu: Convert, separator, Show, Play, Copy metrics, separator, Delete.
    contextMenu_ = new QMenu(this);
    contextMenu_->setObjectName(QStringLiteral("ContextMenu"));
    // contextActions_ is indexed by the controller's menu item numbers. The titles stay empty here
    // because prepareContextMenu sets them before each showing.
    contextActions_[JobTableController::kConvert] = contextMenu_->addAction(QString());
    contextActions_[JobTableController::kConvertAgain] = contextMenu_->addAction(QString());
    contextMenu_->addSeparator();
    contextActions_[JobTableController::kShow] = contextMenu_->addAction(QString());
    contextActions_[JobTableController::kPlay] = contextMenu_->addAction(QString());
    contextActions_[JobTableController::kCopyMetrics] = contextMenu_->addAction(QString());
    contextMenu_->addSeparator();
    contextActions_[JobTableController::kDelete] = contextMenu_->addAction(QString());
    // Context actions work on the rows the controller recorded when the menu was prepared, not on
    // the current selection.
    connect(contextActions_[JobTableController::kConvert], &QAction::triggered, this,
            [this] { controller_.processQueue(JobTableController::ConvertCommand::ContextMenu); });
    connect(contextActions_[JobTableController::kShow], &QAction::triggered, this,
            [this] { showRows(controller_.contextMenuRows()); });
    connect(contextActions_[JobTableController::kPlay], &QAction::triggered, this,
            [this] { playRows(controller_.contextMenuRows()); });
    connect(contextActions_[JobTableController::kCopyMetrics], &QAction::triggered, this,
            [this] { copyMetricsOfRows(controller_.contextMenuRows()); });
    connect(contextActions_[JobTableController::kDelete], &QAction::triggered, this,
            [this] { deleteRows(controller_.contextMenuRows()); });
    connect(contextActions_[JobTableController::kConvertAgain], &QAction::triggered, this,
            [this] { controller_.convertAgain(controller_.contextMenuRows()); });
    // Runs after the context menu is complete because it looks for the Delete action and the
    // separator before it.
    buildPictureCommands(view);
}

// ---- Pictures --------------------------------------------------------------------------------

void MainWindow::buildPictureCommands(QMenu* view) {
    responseAction_ = view->addAction(tr("Response..."));
    responseAction_->setObjectName(QStringLiteral("ResponseAction"));
    responseAction_->setToolTip(tr("The frequency response of the chosen Enhancement 1 and 2."));
    connect(responseAction_, &QAction::triggered, this, [this] { showResponseOfChoices(); });

    // A group of their own after Copy metrics, before the separator and Delete.
    QAction* deleteItem = contextActions_[JobTableController::kDelete];
    const QList<QAction*> items = contextMenu_->actions();
    // The action just before Delete is its separator, and the picture items go before it. If
    // Delete were first or missing, value() falls back to Delete itself.
    QAction* before = items.value(items.indexOf(deleteItem) - 1, deleteItem);
    contextResponse_ = new QAction(tr("Show Response"), contextMenu_);
    contextResponse_->setObjectName(QStringLiteral("ShowResponseAction"));
    contextMenu_->insertAction(before, contextResponse_);
    // The new separator goes before Show Response, and Show Level is then inserted after Response:
    // Copy metrics, separator, Response, Level, separator, Delete.
    contextMenu_->insertSeparator(contextResponse_);
    connect(contextResponse_, &QAction::triggered, this, [this] {
        const int row = controller_.pictureItems().row;
        // A negative row means there is no row to picture, so nothing opens.
        if (row < 0) return;
        // The response uses the settings of that row, not the current choices.
        const JobSettings settings = controller_.responseSettings(row);
        showResponse(settings.filterType_1, settings.filterType_2, settings);
    });
    contextLevel_ = new QAction(tr("Show Level over Time"), contextMenu_);
    contextLevel_->setObjectName(QStringLiteral("ShowLevelAction"));
    contextMenu_->insertAction(before, contextLevel_);
    connect(contextLevel_, &QAction::triggered, this, [this] {
        const int row = controller_.pictureItems().row;
        if (row >= 0) showLevelOverTime(row);
    });
}

LevelView* MainWindow::showLevelOverTime(int row) {
    const JobTableController::LevelFiles files = controller_.levelFiles(row);
    // A row without a converted file opens no window and returns null.
    if (files.result.empty()) return nullptr;
    auto* window = new LevelView(files.source, files.result,
                                 files.loudness ? app::LevelMeasure::ShortTermLoudness : app::LevelMeasure::Rms, this);
    // WA_DeleteOnClose frees each picture window when it closes; several may be open at once.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}

ResponseView* MainWindow::showResponse(uint64_t enhancement1, uint64_t enhancement2, const JobSettings& snapshot) {
    auto* window = new ResponseView(enhancement1, enhancement2, snapshot, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}

ResponseView* MainWindow::showResponseOfChoices() {
    const JobSettings snapshot = controller_.snapshot();
    // The response of the current choices uses a snapshot of the settings taken now.
    return showResponse(snapshot.filterType_1, snapshot.filterType_2, snapshot);
}

QMenu* MainWindow::prepareContextMenu(int clickedRow) {
    // The controller sets each item's title and enabled state for the clicked row and the
    // selection; the picture items are read from it afterwards.
    const JobTableController::ContextMenu menu = controller_.menuNeedsUpdate(clickedRow, selectedRows());
    for (int i = 0; i < JobTableController::kMenuItemCount; ++i) {
        contextActions_[i]->setText(menu.titles[i]);
        contextActions_[i]->setEnabled(menu.enabled[i]);
    }
    const JobTableController::PictureItems pictures = controller_.pictureItems();
    contextResponse_->setEnabled(pictures.response);
    contextLevel_->setEnabled(pictures.level);
    return contextMenu_;
}

QList<int> MainWindow::selectedRows() const {
    QList<int> rows;
    if (!view_->selectionModel()) return rows;
    for (const QModelIndex& i : view_->selectionModel()->selectedRows()) rows.push_back(i.row());
    // Sorted so that commands see the rows from top to bottom, whatever order they were selected
    // in.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// ---- Adding --------------------------------------------------------------------------------

void MainWindow::selectSourceFiles() {
    QStringList patterns;
    // Lower, upper and capitalised spellings of each extension are listed so that files named in
    // any of them are offered.
    for (const char* ext : {"aif", "AIF", "Aif", "aiff", "AIFF", "Aiff", "aifc", "AIFC", "Aifc", "wav", "WAV", "Wav",
                            "flac", "FLAC", "Flac"})
        patterns << QStringLiteral("*.") + QString::fromLatin1(ext);
    const QString filter = tr("Audio files (%1)").arg(patterns.join(QLatin1Char(' ')));
    const QStringList files = QFileDialog::getOpenFileNames(this, tr("Add Files"), QString(), filter);
    if (!files.isEmpty()) controller_.addFiles(files);
}

void MainWindow::addFolder() {
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Add the audio files of a folder"));
    if (!folder.isEmpty()) controller_.addPaths({folder});
}

void MainWindow::dropFiles(const QList<QUrl>& urls) {
    if (log_) log_(Format("<Info> Number of files drag-and-dropped: %li", static_cast<long>(urls.size())));
    for (const QUrl& url : urls) {
        // A URL that is not a local file is refused on its own with a log line, a status message
        // and a beep; the other URLs are still added.
        if (!url.isLocalFile()) {
            if (log_) log_(Format("<WARNING> Cannot add '%@' to the table view", url.toString().toStdString()));
            statusBar()->showMessage(tr("Cannot add %1: only local files and folders can be added.")
                                         .arg(url.toDisplayString()),
                                     15000);
            desktop_->beep();
            continue;
        }
        // Each local path goes to the controller as raw bytes, so names that are not valid UTF-8
        // survive.
        controller_.addPathBytes({LocalPathBytes(url)});
    }
}

void MainWindow::convertFromToolbar() {
    // Convert is disabled until processQueue returns, so it cannot be triggered again while the
    // call is still running.
    convertAction_->setEnabled(false);
    controller_.processQueue(JobTableController::ConvertCommand::Toolbar);
    convertAction_->setEnabled(true);
}

// ---- Row commands --------------------------------------------------------------------------

void MainWindow::playRows(const QList<int>& rows) {
    bool refused = false;
    // Every file is opened even after a refusal, and a single message covers all of them.
    for (const QString& path : controller_.convertedFilePaths(rows)) refused = !desktop_->openFile(path) || refused;
    if (refused) desktopRefused(true);
}

void MainWindow::showRows(const QList<int>& rows) {
    const QStringList paths = controller_.convertedFilePaths(rows);
    // An empty list of converted files asks nothing of the desktop.
    if (!paths.isEmpty() && !desktop_->revealFiles(paths)) desktopRefused(false);
}

void MainWindow::desktopRefused(bool playing) {
    const QString text = playing
                             ? tr("Cannot play the file: the desktop did not open it. Playing and showing files need "
                                  "xdg-open (the xdg-utils package).")
                             : tr("Cannot show the files: the desktop did not open their folder. Playing and showing "
                                  "files need xdg-open (the xdg-utils package).");
    if (log_) log_(Format("<WARNING> %@", text.toStdString()));
    statusBar()->showMessage(text, 15000);
    desktop_->beep();
}

void MainWindow::copyMetricsOfRows(const QList<int>& rows) {
    const QStringList lines = controller_.metricsLines(rows);
    // A refused clipboard only beeps; there is no message.
    if (!lines.isEmpty() && !desktop_->writeToPasteBoard(lines)) desktop_->beep();
}

void MainWindow::deleteRows(const QList<int>& rows) {
    controller_.remove(rows);
    // Repaints so that the prompt appears when the last row is deleted.
    view_->viewport()->update();
}

namespace {

// "about 3 min left", "about 40 s left".
QString TimeLeftText(int seconds) {
    // A negative number means the time left is unknown; the empty text makes the label leave it
    // out.
    if (seconds < 0) return {};
    // Under a minute the seconds round up to a multiple of 5 and are at least 5: 1 gives 5, 41
    // gives 45, 45 stays 45. From a minute on they round to whole minutes: 89 gives 1, 90 gives 2.
    if (seconds < 60) return MainWindow::tr("about %1 s left").arg(std::max(5, (seconds + 4) / 5 * 5));
    return MainWindow::tr("about %1 min left").arg((seconds + 30) / 60);
}

}  // namespace

void MainWindow::updateBatchProgress() {
    const JobTableController::BatchProgress p = controller_.batchProgress();
    stopAction_->setEnabled(p.running());
    // Without a batch both the label and the title go back to their resting state.
    if (p.total == 0) {
        batchLabel_->clear();
        setWindowTitle(QStringLiteral("Phonarium"));
        return;
    }
    // The singular wording is kept for a batch of exactly one file.
    const QString files = p.total == 1 ? tr("%1 of 1 file done").arg(p.done)
                                       : tr("%1 of %2 files done").arg(p.done).arg(p.total);
    if (p.running()) {
        // The whole batch's progress, which only rises: each file counts by its length.
        const QString left = TimeLeftText(p.secondsLeft);
        batchLabel_->setText(left.isEmpty() ? tr("Converting: %1, %2% in all").arg(files).arg(p.percent)
                                            : tr("Converting: %1, %2% in all, %3").arg(files).arg(p.percent).arg(left));
        setWindowTitle(left.isEmpty() ? tr("Phonarium \u2014 %1% converted").arg(p.percent)
                                      : tr("Phonarium \u2014 %1% converted, %2").arg(p.percent).arg(left));
    } else {
        batchLabel_->setText(tr("Conversions finished: %1").arg(files));
        setWindowTitle(QStringLiteral("Phonarium"));
    }
}

// ---- Window state --------------------------------------------------------------------------

QSize MainWindow::firstRunSize(const QSize& available) {
    const QSize usual(1180, 600);
    if (!available.isValid()) return usual;
    // Room for the window frame and the desktop's panels.
    return usual.boundedTo(QSize(available.width() * 92 / 100, available.height() * 88 / 100));
}

void MainWindow::restoreWindowState() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    const QByteArray geometry = windowState_->value(QStringLiteral("MainWindow/Geometry")).toByteArray();
    // When no geometry is saved or it cannot be restored, the window takes the first-run size and
    // is centred in the work area.
    if (geometry.isEmpty() || !restoreGeometry(geometry)) {
        resize(firstRunSize(available.size()));
        if (available.isValid()) move(available.center() - rect().center());
    }
    // Shares of the table's width at first start: the file names and the state get the most,
    // the numbers what their texts need. All columns fit without a horizontal scroll bar.
    static const int shares[JobTableModel::kColumnCount] = {16, 10, 20, 8, 6, 10, 6, 5, 9, 10};
    const QStringList widths = windowState_->value(QStringLiteral("MainWindow/ColumnWidths")).toStringList();
    const int tableWidth = std::max(400, width() - 40);
    for (int c = 0; c < JobTableModel::kColumnCount; ++c) {
        bool ok = false;
        const int w = c < widths.size() ? widths[c].toInt(&ok) : 0;
        // A saved width is used only when it parses and lies between 11 and 3999; otherwise the
        // column gets its share, so a 1180-wide window gives a table width of 1140 and State 228.
        view_->setColumnWidth(c, ok && w > 10 && w < 4000 ? w : tableWidth * shares[c] / 100);
    }
}

void MainWindow::saveWindowState() {
    windowState_->setValue(QStringLiteral("MainWindow/Geometry"), saveGeometry());
    QStringList widths;
    for (int c = 0; c < JobTableModel::kColumnCount; ++c) widths << QString::number(view_->columnWidth(c));
    windowState_->setValue(QStringLiteral("MainWindow/ColumnWidths"), widths);
    // sync writes the file at once instead of leaving it to QSettings.
    windowState_->sync();
}

std::unique_ptr<QMessageBox> MainWindow::quitWhileWorkingBox() {
    int busy = 0;
    // Counts the busy rows so that the question can say how many files are affected.
    for (int r = 0; r < controller_.rowCount(); ++r) busy += controller_.isBusy(r) ? 1 : 0;
    auto box = std::make_unique<QMessageBox>(this);
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(tr("Quit Phonarium?"));
    box->setText(busy == 1 ? tr("1 file is still being analysed or converted.")
                           : tr("%1 files are still being analysed or converted.").arg(busy));
    box->setInformativeText(tr("Quitting stops them: the file being written is removed and the files not "
                               "yet converted are left as they are."));
    QPushButton* stop = box->addButton(tr("Stop and Quit"), QMessageBox::DestructiveRole);
    stop->setObjectName(QStringLiteral("StopAndQuit"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // WindowModal blocks only the main window while the question is open.
    box->setWindowModality(Qt::WindowModal);
    return box;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (controller_.working()) {
        auto box = quitWhileWorkingBox();
        box->exec();
        // Only Stop and Quit lets the close go on, and it is found by its object name; Cancel,
        // Escape or closing the box ignores the event and the window stays open.
        if (box->clickedButton() != box->findChild<QPushButton*>(QStringLiteral("StopAndQuit"))) {
            event->ignore();
            return;
        }
        // stopForQuit returns the unfinished outputs it removed, and their count is shown.
        const QStringList removed = controller_.stopForQuit();
        if (!removed.isEmpty()) statusBar()->showMessage(tr("Removed %1 unfinished output.").arg(removed.size()));
    }
    // The state is saved and the settings window closed only when the window really closes.
    saveWindowState();
    settings_->close();
    QMainWindow::closeEvent(event);
}

}  // namespace phonarium::gui
