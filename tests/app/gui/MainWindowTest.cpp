// The main window: linked menus and suffix fields, the drop area, the context menu and its
// commands, deletion, the clipboard copy, remembered window size and the two questions.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <thread>

#include "GuiFixture.h"
#include "GuiTest.h"
#include "tests/support/StereoWav.h"
#include "app/core/SelectionModel.h"
#include "app/gui/Dialogs.h"
#include "app/gui/JobTableModel.h"
#include "app/gui/JobTableView.h"
#include "app/gui/SettingsWindow.h"

namespace phonarium::gui::test {

namespace {

// Item texts in menu order, so a whole menu can be checked in one QCOMPARE.
QStringList Items(QComboBox* menu) {
    QStringList items;
    for (int i = 0; i < menu->count(); ++i) items << menu->itemText(i);
    return items;
}

// activated is emitted by hand because setCurrentIndex emits only the index-changed signals, while
// activated is what a user's choice fires. A missing title fails the check and leaves the menu
// unchanged.
void Choose(QComboBox* menu, const QString& title) {
    const int i = menu->findText(title);
    QVERIFY2(i >= 0, qPrintable(title + " not offered"));
    menu->setCurrentIndex(i);
    emit menu->activated(i);
}

// Replaces the selection with whole rows; selecting column 0 with the Rows flag covers every
// column of that row.
void SelectRows(QTableView& view, std::initializer_list<int> rows) {
    view.clearSelection();
    for (int r : rows)
        view.selectionModel()->select(view.model()->index(r, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Clicks a button of the next modal message box (after optionally ticking its check box).
void AnswerNextMessageBox(const QString& button, bool tick, QString* text = nullptr, QString* title = nullptr) {
    // Polls every 20 ms because the box is shown modally and blocks whoever opened it; the timer
    // keeps firing inside the box's own event loop. Once a QMessageBox is the active modal widget,
    // the timer stops and deletes itself, so one call answers exactly one box. Text and title are
    // copied out before the click closes it.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, button, tick, text, title] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        timer->stop();
        timer->deleteLater();
        if (text) *text = box->informativeText();
        if (title) *title = box->windowTitle();
        if (tick && box->checkBox()) box->checkBox()->setChecked(true);
        // Buttons are matched by visible text such as "Attenuate"; if none matches, the box stays
        // open.
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button) b->click();
    });
    timer->start();
}

// A stereo 16-bit WAV file with a quiet tone.
void WriteWav(const QString& path, uint32_t frames) {
    // Both channels get the same sample, at most 8000 of the 32767 a 16-bit sample allows; for
    // example i = 25 gives sin(1.5675) ≈ 1.0 and so 8000.
    QVERIFY(phonarium::testing::WriteStereoWav16(path.toStdString(), frames, [](uint32_t i) {
        const auto v = int16_t(std::lround(8000 * std::sin(i * 0.0627)));
        return std::pair{v, v};
    }));
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // The enhancement menus depend on the mode and the output menu on the second enhancement; a
    // choice that a new selection no longer offers falls back with a logged warning.
    void menusFollowTheSelectionRules() {
        GuiFixture fx;
        auto* mode = fx.window->findChild<QComboBox*>("ModeMenu");
        auto* e1 = fx.window->findChild<QComboBox*>("Enhancement1Menu");
        auto* e2 = fx.window->findChild<QComboBox*>("Enhancement2Menu");
        auto* output = fx.window->findChild<QComboBox*>("OutputFormatMenu");
        QVERIFY(mode && e1 && e2 && output);
        QCOMPARE(mode->count(), 15);
        QCOMPARE(Items(e1), QStringList{"None"});
        QCOMPARE(Items(output), (QStringList{"Unchanged", "WAV audio", "AIFF audio", "AIFF-C audio", "FLAC audio"}));

        Choose(mode, app::SelectionModel::modeTitle(2));
        QCOMPARE(Items(e1), (QStringList{"None", "Phonograph EQ A1 (RIAA)", "Phonograph anti-EQ A1 (RIAA)",
                                         "Phonograph EQ P1 (Strain-Gauge/Light-Valve Cartridge)",
                                         "Phonograph EQ P2 (DisC Displacement Cartridge)",
                                         "Phonograph EQ P3 (Virtual MM RIAA preamp)"}));
        Choose(e1, "Phonograph EQ A1 (RIAA)");
        QCOMPARE(e2->count(), 16);  // the stereo, surround and matrix rows, and spectral noise reduction
        Choose(e2, "SQ Quadraphonic");
        QCOMPARE(output->count(), 14);
        Choose(output, "WAV C");
        // The store keeps the chosen format's number, not its title.
        QCOMPARE(fx.store->value("OutputFormatType"), QString("1024"));

        // Clearing the second enhancement shrinks the output menu back to the five basic formats,
        // so WAV C is gone and the window falls back to Unchanged and says so in the log.
        Choose(e2, "None");
        QCOMPARE(output->currentText(), QString("Unchanged"));
        QCOMPARE(output->count(), 5);
        QVERIFY(fx.logged("<WARNING> WAV C is not supported with this enhancement. Changing to Unchanged"));
        QCOMPARE(fx.store->value("FilterType_2"), QString("1"));

        // Back in mode 2 after a visit to mode 4, A1 is chosen again.
        Choose(mode, app::SelectionModel::modeTitle(4));
        QCOMPARE(e1->currentText(), QString("None"));
        // The first enhancement is remembered per mode: returning restores A1 although the mode in
        // between showed None.
        Choose(mode, app::SelectionModel::modeTitle(2));
        QCOMPARE(e1->currentText(), QString("Phonograph EQ A1 (RIAA)"));
    }

    void suffixFieldsRefuseASlash() {
        GuiFixture fx;
        auto* s1 = fx.window->findChild<QLineEdit*>("ID_file_suffix_1");
        auto* s2 = fx.window->findChild<QLineEdit*>("ID_file_suffix_2");
        QVERIFY(s1 && s2);
        QCOMPARE(s1->text(), QString("-no"));
        s1->selectAll();
        // keyClicks after selectAll replaces the old text, as typing over a selection does.
        QTest::keyClicks(s1, "-a");
        QCOMPARE(s1->text(), QString("-a"));
        QCOMPARE(s2->text(), QString("-a"));  // both slots hold None
        // The slash is refused as it is typed, so neither field changes.
        QTest::keyClick(s1, '/');
        QCOMPARE(s1->text(), QString("-a"));
        QCOMPARE(s2->text(), QString("-a"));
        // The accepted suffix reaches both the settings store and the controller's settings
        // snapshot.
        QCOMPARE(fx.store->value("FileSuffixNO"), QString("-a"));
        QCOMPARE(fx.controller->snapshot().destinationFileSuffix, std::string("-a"));
    }

    void droppedMp3AndFolderAreRefused() {
        GuiFixture fx;
        JobTableView& view = fx.window->tableView();
        QVERIFY(view.promptVisible());
        QCOMPARE(view.promptText(), app::JobTableController::promptText());
        // A folder whose name ends in .wav shows that the extension alone does not get an entry
        // added.
        QVERIFY(QDir(fx.dir.path()).mkdir("folder.wav"));

        // Sends a drag-enter, then a drop, to the viewport; the enter must be accepted for the
        // drop to arrive, even when the dropped items are refused afterwards.
        auto drop = [&](const QList<QUrl>& urls) {
            QMimeData mime;
            mime.setUrls(urls);
            const QPoint at = view.viewport()->rect().center();
            QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view.viewport(), &enter);
            QVERIFY(enter.isAccepted());
            QDropEvent dropEvent(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view.viewport(), &dropEvent);
        };
        // One refused item: no row, one beep, and a warning that names its path.
        drop({QUrl::fromLocalFile(fx.path("song.mp3"))});
        QCOMPARE(fx.controller->rowCount(), 0);
        QCOMPARE(fx.desktop.beeps, 1);
        QVERIFY(fx.logged("<Info> Number of files drag-and-dropped: 1"));
        QVERIFY(fx.logged("<WARNING> Cannot add '" + fx.path("song.mp3").toStdString() + "' to the table view"));

        // Of three items only the two audio files become rows; a.WAV shows that an upper-case
        // extension is accepted, the folder causes the second beep, and the logged count covers
        // all three dropped items.
        drop({QUrl::fromLocalFile(fx.path("folder.wav")), QUrl::fromLocalFile(fx.path("a.WAV")),
              QUrl::fromLocalFile(fx.path("b.flac"))});
        QVERIFY(fx.logged("<Info> Number of files drag-and-dropped: 3"));
        QCOMPARE(fx.desktop.beeps, 2);
        QCOMPARE(fx.controller->rowCount(), 2);
        QVERIFY(!view.promptVisible());
        // Analysis runs on workers, so the state text is read only once the controller is idle;
        // the scripted analysis writes exactly the text compared.
        QVERIFY(fx.controller->waitUntilIdle(5000));
        QCOMPARE(fx.window->tableModel().data(fx.window->tableModel().index(0, JobTableModel::kState),
                                              Qt::DisplayRole),
                 QVariant(QString("Ready to convert. ")));
    }

    void contextMenuTitlesAndCommands() {
        GuiFixture fx;
        // Rows 0 and 1 end up converted and row 2 only analysed, a mix that the enabled titles
        // below tell apart.
        for (const char* n : {"r0.wav", "r1.wav", "r2.wav"}) fx.controller->addNewFileToQueue(fx.path(n));
        QVERIFY(fx.controller->waitUntilIdle(5000));
        QCOMPARE(fx.controller->processQueue(app::JobTableController::ConvertCommand::Selection, {0, 1}), 2);
        QVERIFY(fx.controller->waitUntilIdle(5000));

        JobTableView& view = fx.window->tableView();
        // Encodes each entry as | for a separator and a leading ~ for a disabled action, so
        // enablement and title are checked in one list.
        auto titles = [](QMenu* menu) {
            QStringList t;
            for (QAction* a : menu->actions())
                t << (a->isSeparator() ? QString("|") : (a->isEnabled() ? "" : "~") + a->text());
            return t;
        };
        // With -1 no row was clicked, and every command is disabled.
        QCOMPARE(titles(fx.window->prepareContextMenu(-1)),
                 (QStringList{"~Convert File", "~Convert Again with Current Settings", "|",
                              "~Show Converted File in Finder", "~Play Converted File",
                              "~Copy Audio Metrics to Clipboard", "|", "~Show Response", "~Show Level over Time",
                              "|", "~Delete Row"}));
        SelectRows(view, {1, 2});
        // Singular titles and a disabled Convert show that the menu acts on the clicked row 0
        // alone, which is converted, not on the rows 1 and 2 it lies outside of.
        QCOMPARE(titles(fx.window->prepareContextMenu(0)),
                 (QStringList{"~Convert File", "Convert Again with Current Settings", "|",
                              "Show Converted File in Finder", "Play Converted File",
                              "Copy Audio Metrics to Clipboard", "|", "Show Response", "Show Level over Time",
                              "|", "Delete Row"}));
        SelectRows(view, {0, 1, 2});
        // Clicked inside a selection of all three rows, each title counts the rows it acts on: the
        // 2 converted rows for Again, Show and Play, all 3 for Copy and Delete, and Convert for
        // the one analysed row. Response and level views stay disabled here although they were
        // enabled for a single row.
        QMenu* menu = fx.window->prepareContextMenu(2);
        QCOMPARE(titles(menu), (QStringList{"Convert File", "Convert 2 Files Again with Current Settings", "|",
                                            "Show 2 Converted Files in Finder",
                                            "Play 2 Converted Files", "Copy 3 Audio Metrics to Clipboard", "|",
                                            "~Show Response", "~Show Level over Time", "|", "Delete 3 Rows"}));

        // Play and Show act on the completed rows, last row first.
        menu->actions()[4]->trigger();
        // r1 comes before r0, which is the last-row-first order; each output name is the input
        // plus the scripted -out.flac.
        QCOMPARE(fx.desktop.opened, (QStringList{fx.path("r1.wav") + "-out.flac", fx.path("r0.wav") + "-out.flac"}));
        menu->actions()[3]->trigger();
        // Show reveals the same two files, in the same order.
        QCOMPARE(fx.desktop.revealed, fx.desktop.opened);

        // Copy metrics puts the report of the three rows on the clipboard.
        menu->actions()[5]->trigger();
        QCOMPARE(fx.desktop.clipboard.first(), QString("==== SOURCE AUDIO FILE 1 ===="));
        QVERIFY(fx.desktop.clipboard.contains("==== CONVERTED AUDIO FILE 2 ===="));
        QVERIFY(fx.desktop.clipboard.contains("File Name = " + fx.path("r2.wav")));
        QVERIFY(!fx.desktop.clipboard.contains("==== CONVERTED AUDIO FILE 3 ===="));
        // The real clipboard holds the same lines joined by newlines, with one trailing newline.
        QCOMPARE(QApplication::clipboard()->text(), fx.desktop.clipboard.join('\n') + '\n');

        // Convert from the context menu converts the analysed row only.
        menu->actions()[0]->trigger();
        QVERIFY(fx.controller->waitUntilIdle(5000));
        // Row 2 reaches the completed state 8, and no beep means no row was refused.
        QCOMPARE(fx.controller->effectiveState(2), 8);
        QCOMPARE(fx.desktop.beeps, 0);
    }

    void copiedMetricsOfAConvertedAndAnAnalysedJob() {
        GuiFixture fx;
        fx.controller->addNewFileToQueue(fx.path("converted.wav"));
        fx.controller->addNewFileToQueue(fx.path("analysed.aiff"));
        QVERIFY(fx.controller->waitUntilIdle(5000));
        fx.controller->processQueue(app::JobTableController::ConvertCommand::Selection, {0});
        QVERIFY(fx.controller->waitUntilIdle(5000));
        SelectRows(fx.window->tableView(), {0, 1});
        fx.window->copyMetricsAction()->trigger();
        // Each row gives a source section and, only if it was converted, a converted section;
        // every section ends with an empty line and is numbered by row from 1.
        QCOMPARE(fx.desktop.clipboard, (QStringList{
                                           "==== SOURCE AUDIO FILE 1 ====",
                                           "File Name = " + fx.path("converted.wav"),
                                           "Peak = -6.0 dBFS",
                                           "",
                                           "==== CONVERTED AUDIO FILE 1 ====",
                                           "File Name = " + fx.path("converted.wav") + "-out.flac",
                                           "Peak = -7.5 dBFS",
                                           "",
                                           "==== SOURCE AUDIO FILE 2 ====",
                                           "File Name = " + fx.path("analysed.aiff"),
                                           "Peak = -6.0 dBFS",
                                           "",
                                       }));
    }

    void deleteKeyKeepsTheBusyRow() {
        // Declared before the fixture so the flag still exists while the fixture's destructor
        // waits for the held conversion.
        std::atomic<bool> release{false};
        GuiFixture fx;
        struct Release {  // lets the held conversion end before the fixture waits for it
            std::atomic<bool>& flag;
            ~Release() { flag = true; }
        } releaseOnExit{release};
        app::JobTableController::Stages stages;
        stages.analyse = [](AudioFile& f, std::mutex&, const JobSettings&) { f.setState(4); };
        // Holds row 1 in state 7 until released, so the deletion below meets a busy row.
        stages.process = [&release](AudioFile& f, std::mutex&, const JobSettings&) {
            f.setState(7);
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            f.setState(8);
        };
        fx.controller->setStages(stages);
        for (const char* n : {"a.wav", "b.wav", "c.wav"}) fx.controller->addNewFileToQueue(fx.path(n));
        QVERIFY(fx.controller->waitUntilIdle(5000));
        fx.controller->processQueue(app::JobTableController::ConvertCommand::Selection, {1});
        // QTRY because the conversion starts on a worker and reaches state 7 some time after
        // processQueue returns.
        QTRY_COMPARE(fx.controller->job(1).state(), 7);

        JobTableView& view = fx.window->tableView();
        // The key press reaches the view only in an active window with focus, hence show,
        // activate, wait and setFocus.
        fx.window->show();
        fx.window->activateWindow();  // an X server without a window manager activates nothing itself
        QVERIFY(QTest::qWaitForWindowActive(fx.window.get()));
        SelectRows(view, {0, 1, 2});
        view.setFocus();
        QTest::keyClick(&view, Qt::Key_Delete);
        // Rows 0 and 2 are removed; the busy row stays and moves to index 0, with one beep and a
        // warning that names it by its index before the deletion.
        QCOMPARE(fx.controller->rowCount(), 1);
        QCOMPARE(fx.controller->job(0).inputFile, fx.path("b.wav").toStdString());
        QCOMPARE(fx.desktop.beeps, 1);
        QVERIFY(fx.logged("<WARNING> Cannot remove row 1"));
        // Once released and idle, the same row can be deleted, and the empty table shows its
        // prompt again.
        release = true;
        QVERIFY(fx.controller->waitUntilIdle(5000));
        fx.window->deleteRows({0});
        QCOMPARE(fx.controller->rowCount(), 0);
        QVERIFY(view.promptVisible());
    }

    void windowSizeAndColumnWidthsAreRemembered() {
        GuiFixture fx;
        fx.window->resize(900, 480);
        fx.window->tableView().setColumnWidth(JobTableModel::kState, 333);
        fx.window->saveWindowState();
        // The window is destroyed and a new one is built over the same store, so the size and
        // width can only come from what saveWindowState wrote.
        fx.window.reset();
        fx.window = std::make_unique<MainWindow>(*fx.controller, nullptr, &fx.desktop);
        QCOMPARE(fx.window->tableView().columnWidth(JobTableModel::kState), 333);
        QCOMPARE(fx.window->size(), QSize(900, 480));
    }

    void destinationControls() {
        GuiFixture fx;
        auto* option = fx.window->findChild<QComboBox*>("DestinationOptionMenu");
        auto* field = fx.window->findChild<QLineEdit*>("DestinationFolderField");
        auto* browse = fx.window->findChild<QPushButton*>("BrowseButton");
        auto* show = fx.window->findChild<QPushButton*>("ShowButton");
        QVERIFY(option && field && browse && show);
        // Under the default option the folder field and Browse are disabled; choosing Destination
        // folder enables both, logs the option with its number and stores that number.
        QVERIFY(!field->isEnabled());
        QVERIFY(!browse->isEnabled());
        Choose(option, "Destination folder");
        QVERIFY(field->isEnabled());
        QVERIFY(browse->isEnabled());
        QVERIFY(fx.logged("<Info> Destination folder option changed: Destination folder (2)"));
        QCOMPARE(fx.store->value("DestinationFolderOption"), QString("2"));
        field->setText(fx.dir.path());
        // setText alone emits no editingFinished, so it is emitted by hand to make the window
        // store the folder.
        emit field->editingFinished();
        QCOMPARE(fx.store->value("DestinationFolder"), fx.dir.path());
        show->click();
        QCOMPARE(fx.desktop.folders, QStringList{fx.dir.path()});
        // With an explicit folder chosen, the destination no longer follows the source path.
        QCOMPARE(fx.controller->snapshot().destinationPathFollows, false);
    }

    void alreadyProcessedDialogCanSwitchTheWarningOff() {
        GuiFixture fx;
        QSignalSpy notices(&fx.window->settingsWindow(), &SettingsWindow::settingsUpdate);
        app::JobTableController::Stages stages;
        // The question is asked from inside the analysis stage on a worker, which waits until the
        // box is answered; the answering timer is therefore started before the file is added.
        stages.analyse = [](AudioFile& f, std::mutex&, const JobSettings&) {
            f.host().ShowFileAlreadyProcessedWarning(f, "WEXHOLDEN + Razezi");
            f.setState(4);
        };
        fx.controller->setStages(stages);
        QString text, title;
        // Ticking the box's check box turns the warning off for later files.
        AnswerNextMessageBox("OK", true, &text, &title);
        fx.controller->addNewFileToQueue(fx.path("again.wav"));
        QVERIFY(fx.controller->waitUntilIdle(10000));
        QCOMPARE(text, QString("This source file has already been processed with WEXHOLDEN + Razezi."));
        QCOMPARE(title, QString("Warning: again.wav"));  // in a batch, the job asking is named
        QCOMPARE(fx.desktop.beeps, 1);
        // After the tick, WarnPreprocess becomes NO, the change is logged, the settings window
        // gets exactly one settingsUpdate carrying the key's name, and its own check box is
        // cleared.
        QCOMPARE(fx.store->value("WarnPreprocess"), QString("NO"));
        QVERIFY(fx.logged("<Info> Warning for preprocessed audio files changed to: NO"));
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices[0][0].toString(), QString("SettingsUpdateWarnPreprocess"));
        QVERIFY(!fx.window->settingsWindow().findChild<QCheckBox*>("WarnPreprocess")->isChecked());
    }

    void clippingDialogAnswersAndCanFixThePolicy_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("policy");
        // Each row gives the button clicked, whether the check box is ticked, the code returned to
        // the worker and the ClipManagement value stored afterwards; without a tick both buttons
        // leave the same stored value.
        QTest::newRow("attenuate") << "Attenuate" << false << 1000 << "1";
        QTest::newRow("clamp") << "Clamp" << false << 1001 << "1";
        QTest::newRow("always clamp") << "Clamp" << true << 1001 << "2";
        QTest::newRow("always attenuate") << "Attenuate" << true << 1000 << "4";
    }
    void clippingDialogAnswersAndCanFixThePolicy() {
        QFETCH(QString, button);
        QFETCH(bool, tick);
        QFETCH(int, answer);
        QFETCH(QString, policy);
        GuiFixture fx;
        std::atomic<int> got{0};
        app::JobTableController::Stages stages;
        // The stage sets the figures the message quotes, then blocks on the question; got receives
        // the code of the button clicked.
        stages.analyse = [&got](AudioFile& f, std::mutex&, const JobSettings&) {
            f.clipPercent = 1.5;
            f.clipdB = 3.25;
            f.clipThreshold = 2;
            got = f.host().ShowClippingGainWarning(f);
            f.setState(4);
        };
        fx.controller->setStages(stages);
        QString text, title;
        AnswerNextMessageBox(button, tick, &text, &title);
        fx.controller->addNewFileToQueue(fx.path("loud.wav"));
        QVERIFY(fx.controller->waitUntilIdle(10000));
        QCOMPARE(got.load(), answer);
        QCOMPARE(title, QString("Warning: loud.wav"));
        QCOMPARE(fx.store->value("ClipManagement"), policy);
        // Figures are shown with two decimals: 1.5 becomes 1.50%, 3.25 stays 3.25dB and the
        // threshold 2 becomes 2.00dB.
        QVERIFY(text.startsWith("Note that 1.50% of audio samples need to be clamped. The worst case clipping gain "
                                "is 3.25dB, which exceeds your 2.00dB threshold."));
    }

    void convertsARealFileEndToEnd() {
        GuiFixture fx(false);
        WriteWav(fx.path("tone.wav"), 44100);
        QVERIFY(fx.controller->addNewFileToQueue(fx.path("tone.wav")));
        QVERIFY(fx.controller->waitUntilIdle(20000));
        // Error 0 and state 4 show that the real analysis accepted the written file.
        QCOMPARE(fx.controller->job(0).error, 0u);
        QCOMPARE(fx.controller->effectiveState(0), 4);
        fx.window->convertAction()->trigger();
        // The convert action is still enabled right after it was triggered.
        QVERIFY(fx.window->convertAction()->isEnabled());
        QVERIFY(fx.controller->waitUntilIdle(60000));
        QCOMPARE(fx.controller->effectiveState(0), 8);
        // The output sits beside the input and carries the default -no suffix.
        QVERIFY(QFile::exists(fx.path("tone-no.wav")));
        const QModelIndex state = fx.window->tableModel().index(0, JobTableModel::kState);
        QVERIFY(fx.window->tableModel().data(state, Qt::DisplayRole).toString().endsWith("Complete."));
        // A completed row has a foreground colour.
        QCOMPARE(fx.window->tableModel().data(fx.window->tableModel().index(0, 0), Qt::ForegroundRole).isValid(),
                 true);
        SelectRows(fx.window->tableView(), {0});
        fx.window->copyMetricsAction()->trigger();
        QVERIFY(fx.desktop.clipboard.contains("File Name = " + fx.path("tone-no.wav")));
    }

    // A file written by a conversion carries its provenance; adding it again asks the
    // already-processed question from the analysis worker while it waits.
    void reanalysedOutputAsksTheAlreadyProcessedQuestion() {
        GuiFixture fx(false);
        WriteWav(fx.path("voice.wav"), 22050);
        // A mode and a first filter are chosen so that the conversion records what processed the
        // file.
        fx.controller->selection().updateMode(64);
        fx.controller->selection().updateFilter_1(filter::kDavuRivuv);
        QVERIFY(fx.controller->addNewFileToQueue(fx.path("voice.wav")));
        QVERIFY(fx.controller->waitUntilIdle(20000));
        QCOMPARE(fx.controller->processQueue(app::JobTableController::ConvertCommand::Toolbar), 1);
        QVERIFY(fx.controller->waitUntilIdle(60000));
        QCOMPARE(fx.controller->effectiveState(0), 8);
        // The output path is taken from the row's destination text.
        const QString output = QString::fromStdString(fx.controller->job(0).destinationNameTableText());
        QVERIFY(QFile::exists(output));

        QString text;
        // Without a tick, WarnPreprocess stays YES, as checked below.
        AnswerNextMessageBox("OK", false, &text);
        // The output, added as a new row 1, is analysed by the real stage, which finds its
        // provenance and asks the question.
        QVERIFY(fx.controller->addNewFileToQueue(output));
        QVERIFY(fx.controller->waitUntilIdle(20000));
        QCOMPARE(text, QString("This source file has already been processed with Davu Rivuv."));
        QCOMPARE(fx.desktop.beeps, 1);
        QCOMPARE(fx.store->value("WarnPreprocess"), QString("YES"));
        QVERIFY(fx.logged("<WARNING> This file has already been processed with Davu Rivuv"));
        // The earlier conversion colours the row orange.
        QCOMPARE(fx.controller->rowColour(1), app::JobTableController::RowColour::Orange);
    }

    void tableColumnsShowTheRowTextsInTheirColours() {
        GuiFixture fx;
        fx.controller->addNewFileToQueue(fx.path("Song.wav"));
        fx.controller->addNewFileToQueue(fx.path("Other.flac"));
        QVERIFY(fx.controller->waitUntilIdle(5000));
        fx.controller->processQueue(app::JobTableController::ConvertCommand::Selection, {1});
        QVERIFY(fx.controller->waitUntilIdle(5000));
        AudioFile& job = fx.controller->job(0);
        // Row 0 is only analysed; its texts are set directly so that every column can be checked
        // against known values.
        job.setDurationTableText("01:05");
        job.setFrameRateTableText("44100 > 88200");
        job.setChannelsTableText("2");
        job.setSampleSizeBitsTableText("16 > 24");
        job.setProgressTableText("42%");
        // A non-zero warning on the job is what colours this row below.
        job.warning = 4;
        const JobTableModel& model = fx.window->tableModel();
        QCOMPARE(model.columnCount(), int(JobTableModel::kColumnCount));
        // The name column drops the extension, and the two columns this test does not set show --.
        const QStringList expected = {"Song", "WAV audio", "Ready to convert. ", "42%", "01:05", "44100 > 88200",
                                      "2",    "16 > 24",   "--",                 "--"};
        for (int c = 0; c < JobTableModel::kColumnCount; ++c)
            QCOMPARE(model.data(model.index(0, c), Qt::DisplayRole).toString(), expected[c]);
        QCOMPARE(JobTableModel::columnIdentifier(JobTableModel::kSampleSizeBits), QString("sampleSizeBitsTableText"));
        // Orange for a warning, green for the completed row.
        const QColor orange = model.data(model.index(0, 0), Qt::ForegroundRole).value<QBrush>().color();
        const QColor green = model.data(model.index(1, 0), Qt::ForegroundRole).value<QBrush>().color();
        // Only the order of the channels is compared, so the check holds for any orange or green
        // shade.
        QVERIFY(orange.red() > orange.green() && orange.green() > orange.blue());
        QVERIFY(green.green() > green.red() && green.green() > green.blue());
        job.warning = 0;
        // With the warning cleared, row 0 is merely analysed, has no foreground colour and so
        // leaves the view's default.
        QVERIFY(!model.data(model.index(0, 0), Qt::ForegroundRole).isValid());
    }

    void progressTextsAsBarValues() {
        const struct {
            const char* text;
            int percent;
        } cases[] = {{"", -1}, {"0%", 0}, {"57%", 57}, {"100%", 100}, {"250%", 100}, {"--", -1}, {"x%", -1}};
        for (const auto& c : cases) QCOMPARE(ProgressBarDelegate::percentOf(c.text), c.percent);
    }
};

// Constructing this static object adds the class to the registry before main runs.
static Register<MainWindowTest> registerMainWindowTest;

}  // namespace phonarium::gui::test

#include "MainWindowTest.moc"
