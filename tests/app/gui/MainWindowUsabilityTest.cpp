// What a new user meets in the main window: the table at its first size, the status bar and
// window title during a batch, double-click, quitting while jobs run, tooltips and the About
// text.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "engine/formats/FileWrite.h"
#include "GuiFixture.h"
#include "GuiTest.h"
#include "app/gui/Dialogs.h"
#include "app/gui/JobTableModel.h"
#include "app/gui/JobTableView.h"
#include "app/gui/Tooltips.h"
#include "engine/formats/FileWrite.h"
#include "engine/job/Catalogue.h"
#include "engine/job/Version.h"

namespace phonarium::gui::test {

namespace {

// Clicks the button with this object name or text in the next modal message box.
void ClickInNextMessageBox(const QString& button) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        timer->stop();
        timer->deleteLater();
        for (QAbstractButton* b : box->buttons())
            if (b->objectName() == button || b->text() == button) b->click();
    });
    timer->start();
}

// Lets a scripted conversion run until the test opens the gate.
struct Hold {
    std::atomic<bool> open{false};
    ~Hold() { open = true; }
    void wait() const {
        while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
};

}  // namespace

class MainWindowUsabilityTest : public QObject {
    Q_OBJECT

private slots:
    // At its first size the window fits the screen, the empty table needs no horizontal
    // scroll bar, every column including "Converted File" is on screen, long paths are
    // elided in the middle and the State column shows its whole text.
    void tableFitsTheFirstWindow() {
        GuiFixture fx;
        MainWindow& w = *fx.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QRect available = w.screen()->availableGeometry();
        QVERIFY2(available.contains(w.frameGeometry()), "the first window fits the available screen");

        JobTableView& view = w.tableView();
        QVERIFY(!view.horizontalScrollBar()->isVisible());
        const int last = JobTableModel::kDestinationName;
        QVERIFY(view.columnViewportPosition(last) + 40 <= view.viewport()->width());
        QCOMPARE(view.textElideMode(), Qt::ElideMiddle);

        fx.controller->addNewFileToQueue(fx.path("a-rather-long-folder-name/and-a-long-file-name-too.wav"));
        QVERIFY(fx.controller->waitUntilIdle(5000));
        const std::string longest = "Unsupported number of channels. ";
        fx.controller->job(0).setStateTableText(longest);
        fx.controller->RefreshView(fx.controller->job(0));
        QTest::qWait(50);
        const int needed = view.fontMetrics().horizontalAdvance(QString::fromStdString(longest).trimmed());
        QVERIFY2(view.columnWidth(JobTableModel::kState) >= needed,
                 qPrintable(QString("%1 < %2").arg(view.columnWidth(JobTableModel::kState)).arg(needed)));
    }

    // At large scale factors the usual size is larger than the screen: the first size shrinks
    // to leave room for the frame and the panels; on a large screen it is the usual size.
    void firstRunSizeFitsTheScreen() {
        const QSize usual = MainWindow::firstRunSize(QSize());
        for (const QSize available : {QSize(1920, 1050), QSize(960, 520), QSize(1280, 690), QSize(800, 600)}) {
            const QSize size = MainWindow::firstRunSize(available);
            QVERIFY(size.width() <= available.width() - 40 && size.height() <= available.height() - 40);
            if (available.width() >= 1600 && available.height() >= 900) QCOMPARE(size, usual);
        }
    }

    // Refusals say what and why in the status bar; a batch shows "done of total" and its
    // percentage in the status bar and the window title, which returns to the name after.
    void statusBarAndTitleFollowTheBatch() {
        Hold hold;
        GuiFixture fx;
        app::JobTableController::Stages stages;
        stages.analyse = [](AudioFile& f, std::mutex&, const JobSettings&) { f.setState(4); };
        stages.process = [&hold](AudioFile& f, std::mutex& lock, const JobSettings&) {
            std::lock_guard g(lock);
            f.setState(7);
            f.setProgressTableText("40%");
            f.RefreshView();
            if (f.inputFile.find("held") != std::string::npos) hold.wait();
            f.setState(8);
        };
        fx.controller->setStages(stages);
        MainWindow& w = *fx.window;

        fx.controller->addNewFileToQueue(fx.path("song.mp3"));
        QVERIFY(w.statusBar()->currentMessage().contains("song.mp3"));
        QVERIFY(w.statusBar()->currentMessage().contains("only WAV, AIFF, AIFF-C and FLAC"));
        w.convertAction()->trigger();
        QVERIFY(w.statusBar()->currentMessage().startsWith("Nothing to convert"));

        for (const char* n : {"first.wav", "held.wav"}) fx.controller->addNewFileToQueue(fx.path(n));
        QVERIFY(fx.controller->waitUntilIdle(5000));
        w.convertAction()->trigger();
        // The scripted stages report no steps: the held job counts as just begun, and the
        // two files weigh the same.
        QTRY_VERIFY(w.windowTitle().startsWith(QString("Phonarium \u2014 50% converted")));
        QVERIFY(w.batchLabel()->text().startsWith("Converting: 1 of 2 files done, 50% in all"));
        hold.open = true;
        QVERIFY(fx.controller->waitUntilIdle(5000));
        QTRY_COMPARE(w.windowTitle(), QString("Phonarium"));
        QCOMPARE(w.batchLabel()->text(), QString("Conversions finished: 2 of 2 files done"));
    }

    // The batch's progress is the whole batch's: each file weighs by its length, a running
    // one by the steps it has done against what a finished one took; it only rises, tells
    // the time left once it can, and the Stop command is there while the batch runs.
    void batchProgressCountsTheWholeBatchAndOnlyRises() {
        GuiFixture fx;
        Hold hold;  // opened before the fixture ends, also when a check fails
        fx.controller->setConversionThreads(1);
        app::JobTableController::Stages stages;
        stages.analyse = [](AudioFile& f, std::mutex&, const JobSettings&) {
            f.srcFrameRate = 44100;
            f.srcFrames = f.inputFile.find("long") != std::string::npos ? 3 * 44100 : 44100;
            f.setState(4);
        };
        // Two steps each; the long file is held halfway through its first.
        stages.process = [&hold](AudioFile& f, std::mutex& lock, const JobSettings&) {
            std::lock_guard g(lock);
            f.resetProgressUnits();
            f.setState(7);
            const bool held = f.inputFile.find("long") != std::string::npos;
            for (const char* step : {"One...", "Two..."}) {
                f.BeginStep(step);
                if (held) {
                    f.updateProgressTableText(50);
                    f.RefreshView();
                    hold.wait();
                }
                f.updateProgressTableText(100);
            }
            f.setState(8);
        };
        fx.controller->setStages(stages);
        MainWindow& w = *fx.window;
        QList<int> percents;
        connect(&w, &QWidget::windowTitleChanged, [&percents](const QString& title) {
            const int dash = title.indexOf(QChar(0x2014));
            const int sign = title.indexOf('%');
            if (dash >= 0 && sign > dash) percents << title.mid(dash + 2, sign - dash - 2).toInt();
        });
        QVERIFY(!w.stopAction()->isEnabled());
        for (const char* n : {"short.wav", "long.wav"}) fx.controller->addNewFileToQueue(fx.path(n));
        QVERIFY(fx.controller->waitUntilIdle(5000));
        w.convertAction()->trigger();
        QVERIFY(w.stopAction()->isEnabled());
        // The short file (1 s) is done in two steps; the long one (3 s) is a quarter through:
        // (1 + 3 / 4) of 4 seconds.
        QTRY_VERIFY2(w.windowTitle().startsWith(QString("Phonarium \u2014 43% converted")), qPrintable(w.windowTitle()));
        QVERIFY(w.batchLabel()->text().startsWith("Converting: 1 of 2 files done, 43% in all"));
        // After two seconds the time left is told.
        QTest::qWait(2100);
        fx.controller->RefreshView(fx.controller->job(1));
        QTRY_VERIFY(w.windowTitle().endsWith(" s left"));
        QVERIFY(w.batchLabel()->text().endsWith(" s left"));
        hold.open = true;
        QVERIFY(fx.controller->waitUntilIdle(5000));
        QTRY_COMPARE(w.windowTitle(), QString("Phonarium"));
        QVERIFY(!w.stopAction()->isEnabled());
        QVERIFY(percents.size() >= 2);
        for (int i = 1; i < percents.size(); ++i) QVERIFY2(percents[i] >= percents[i - 1], qPrintable(QString::number(i)));
    }

    // Stop ends the batch without quitting: the running conversion writes nothing and leaves
    // nothing behind, the waiting ones stay ready and can be converted later.
    void stopEndsTheBatchWithoutQuitting() {
        GuiFixture fx;
        fx.controller->setConversionThreads(1);
        std::atomic<bool> writing{false};
        app::JobTableController::Stages stages;
        stages.analyse = [](AudioFile& f, std::mutex&, const JobSettings&) {
            f.setStateTableText("Ready to convert. ");
            f.setState(4);
        };
        // Writes its output as the processing stage does; its loops see the stop request.
        stages.process = [&](AudioFile& f, std::mutex& lock, const JobSettings&) {
            std::lock_guard g(lock);
            f.setState(7);
            f.BeginStep("Writing...");
            std::string path = f.inputFile + "-out.wav", reason;
            PendingOutput out;
            const std::vector<uint8_t> bytes(4096, 0);
            if (!out.Open(path, reason) || !out.Write(bytes.data(), bytes.size(), reason)) return;
            writing = true;
            for (int i = 0; i < 5000 && !f.stopRequested() && f.inputFile.find("a.wav") != std::string::npos; ++i) {
                f.updateProgressTableText(10);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            f.updateProgressTableText(20);
            if (PublishJobOutput(f, out, path)) f.setDestinationNameTableText(path);
            f.setStateTableText(f.error != 0 ? f.ErrorText() : "Complete.");
            f.setState(f.error != 0 ? 9 : 8);
        };
        fx.controller->setStages(stages);
        MainWindow& w = *fx.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        for (const char* n : {"a.wav", "b.wav", "c.wav"}) fx.controller->addNewFileToQueue(fx.path(n));
        QVERIFY(fx.controller->waitUntilIdle(5000));
        w.convertAction()->trigger();
        QTRY_VERIFY(writing);
        w.stopAction()->trigger();
        QVERIFY(fx.controller->waitUntilIdle(10000));
        QVERIFY(w.isVisible());
        QCOMPARE(fx.controller->job(0).state(), 9);
        QCOMPARE(fx.controller->job(0).stateTableText(), std::string("Stopped by the user. "));
        QVERIFY(fx.controller->job(0).error & error_bit::kStopped);
        for (int row : {1, 2}) {
            QCOMPARE(fx.controller->effectiveState(row), 4);
            QCOMPARE(fx.controller->job(row).stateTableText(), std::string("Ready to convert. "));
        }
        QStringList left = QDir(fx.dir.path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, QStringList{});  // no output, no temporary file
        QVERIFY(fx.logged("<WARNING> Conversions stopped by the user: 1 running stopped, 2 waiting not started"));
        QVERIFY(fx.logged("<WARNING> Stopped by the user: " + fx.path("a.wav").toStdString() + "-out.wav was not written"));
        QTRY_VERIFY(!w.stopAction()->isEnabled());
        QCOMPARE(w.windowTitle(), QString("Phonarium"));

        // The rows left ready convert as usual afterwards.
        w.convertAction()->trigger();
        QVERIFY(fx.controller->waitUntilIdle(10000));
        for (int row : {1, 2}) QCOMPARE(fx.controller->job(row).state(), 8);
        QVERIFY(QFile::exists(fx.path("b.wav") + "-out.wav"));
    }

    // Without a desktop that opens files (no xdg-open) Play and Show say so in the status bar.
    void playAndShowSayWhenTheDesktopCannotOpen() {
        GuiFixture fx;
        fx.desktop.desktopAnswers = false;
        fx.controller->addNewFileToQueue(fx.path("song.wav"));
        QVERIFY(fx.controller->waitUntilIdle(5000));
        fx.controller->processQueue(app::JobTableController::ConvertCommand::Toolbar);
        QVERIFY(fx.controller->waitUntilIdle(5000));
        MainWindow& w = *fx.window;
        w.playRows({0});
        QCOMPARE(fx.desktop.opened.size(), 1);
        QVERIFY(w.statusBar()->currentMessage().startsWith("Cannot play the file"));
        QVERIFY(w.statusBar()->currentMessage().contains("xdg-utils"));
        w.statusBar()->clearMessage();
        w.showRows({0});
        QVERIFY(w.statusBar()->currentMessage().startsWith("Cannot show the files"));
        QVERIFY(w.statusBar()->currentMessage().contains("xdg-utils"));
        QCOMPARE(fx.desktop.beeps, 2);
    }

    // A conversion's types read "WAV > FLAC" in the type column, whole; the tooltip keeps
    // the words.
    void convertedRowsShowTheirTypesWhole() {
        GuiFixture fx;
        MainWindow& w = *fx.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        fx.controller->addNewFileToQueue(fx.path("song.wav"));
        QVERIFY(fx.controller->waitUntilIdle(5000));
        AudioFile& job = fx.controller->job(0);
        job.setFileTypeTableText("WAV audio > FLAC audio");
        fx.controller->RefreshView(job);
        QTest::qWait(50);
        JobTableView& view = w.tableView();
        const QModelIndex type = w.tableModel().index(0, JobTableModel::kFileType);
        const QString shown = w.tableModel().data(type, Qt::DisplayRole).toString();
        QCOMPARE(shown, QString("WAV > FLAC"));
        QCOMPARE(w.tableModel().data(type, Qt::ToolTipRole).toString(), QString("WAV audio > FLAC audio"));
    }

    // A dropped file or folder whose name is not UTF-8 keeps its bytes: the job opens it.
    void droppedNamesThatAreNotUtf8KeepTheirBytes() {
        GuiFixture fx(false);
        const std::string folder = fx.dir.path().toStdString() + "/dir-\xe9";
        QVERIFY(std::filesystem::create_directory(folder));
        const std::string file = folder + "/lat1-\xe9t\xe9.wav";
        { std::ofstream out(file, std::ios::binary); out << "not a wave file"; }
        for (const QByteArray& encoded : {QByteArray("file://") + QByteArray::fromStdString(folder).toPercentEncoding("/"),
                                          QByteArray("file://") + QByteArray::fromStdString(file).toPercentEncoding("/")})
            fx.window->dropFiles({QUrl::fromEncoded(encoded)});
        QCOMPARE(fx.controller->rowCount(), 2);
        QVERIFY(fx.controller->waitUntilIdle(10000));
        for (int row : {0, 1}) {
            QCOMPARE(fx.controller->job(row).inputFile, file);
            QVERIFY(fx.controller->job(row).error != 0);  // not a WAV file, but it was opened
        }
        QVERIFY(!fx.logged("<ERROR> Failed to open " + file + ": No such file or directory"));
        QVERIFY(fx.logged("<Info> Adding 1 audio files from folder " + folder));
    }

    // A double click plays the converted file of a completed row, else the source.
    void doubleClickPlaysTheConvertedFileElseTheSource() {
        GuiFixture fx;
        for (const char* n : {"done.wav", "ready.wav"}) fx.controller->addNewFileToQueue(fx.path(n));
        QVERIFY(fx.controller->waitUntilIdle(5000));
        fx.controller->processQueue(app::JobTableController::ConvertCommand::Selection, {0});
        QVERIFY(fx.controller->waitUntilIdle(5000));
        QFile out(fx.path("done.wav") + "-out.flac");
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.close();

        MainWindow& w = *fx.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        JobTableView& view = w.tableView();
        for (int row : {0, 1}) {
            const QRect cell = view.visualRect(view.model()->index(row, JobTableModel::kSourceName));
            // A press first, as a real double click begins with one.
            QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cell.center());
            QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, cell.center());
            QTest::qWait(QApplication::doubleClickInterval() + 20);
        }
        QCOMPARE(fx.desktop.opened, (QStringList{fx.path("done.wav") + "-out.flac", fx.path("ready.wav")}));
    }

    // Closing the window while a conversion runs asks first: Cancel keeps everything; "Stop
    // and Quit" closes and removes the unfinished output of this process.
    void quitDuringAConversionAsksAndStopsCleanly() {
        Hold hold;
        GuiFixture fx;
        const QString temp = fx.path(QString(".phonarium-%1-%2-0-77.tmp").arg(QString::fromStdString(phonarium::TemporaryOutputHost())).arg(::getpid()));
        app::JobTableController::Stages stages;
        stages.analyse = [](AudioFile& f, std::mutex&, const JobSettings&) { f.setState(4); };
        stages.process = [&hold, temp](AudioFile& f, std::mutex& lock, const JobSettings&) {
            std::lock_guard g(lock);
            f.setState(7);
            QFile partial(temp);
            if (partial.open(QIODevice::WriteOnly)) partial.write(QByteArray(4096, '\0'));
            partial.close();
            hold.wait();
            f.setState(8);
        };
        fx.controller->setStages(stages);
        MainWindow& w = *fx.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        fx.controller->addNewFileToQueue(fx.path("song.wav"));
        QVERIFY(fx.controller->waitUntilIdle(5000));
        w.convertAction()->trigger();
        QTRY_VERIFY(QFile::exists(temp));

        ClickInNextMessageBox("Cancel");
        QVERIFY(!w.close());
        QVERIFY(w.isVisible());
        QVERIFY(QFile::exists(temp));

        ClickInNextMessageBox("StopAndQuit");
        QVERIFY(w.close());
        QVERIFY(!QFile::exists(temp));
        QVERIFY(fx.logged("<WARNING> Removed the unfinished output " + temp.toStdString()));
        hold.open = true;
    }

    void quitQuestionDefaultsToCancel() {
        GuiFixture fx;
        auto box = fx.window->quitWhileWorkingBox();
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
        QCOMPARE(box->escapeButton(), box->button(QMessageBox::Cancel));
    }

    // Every treatment, in the menus where it is chosen, and every column explain themselves
    // in one plain sentence of their own.
    void treatmentsAndColumnsHaveTooltips() {
        std::set<QString> seen;
        for (const FilterInfo& f : Catalogue()) {
            const QString tip = TreatmentTooltip(f.code);
            QVERIFY2(tip.size() > 20 && tip.endsWith('.'), f.code);
            QVERIFY2(seen.insert(tip).second, f.code);
        }
        GuiFixture fx;
        const JobTableModel& model = fx.window->tableModel();
        for (int c = 0; c < JobTableModel::kColumnCount; ++c)
            QVERIFY(!model.headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString().isEmpty());
        auto* e1 = fx.window->findChild<QComboBox*>("Enhancement1Menu");
        QVERIFY(e1);
        QCOMPARE(e1->itemData(0, Qt::ToolTipRole).toString(), TreatmentTooltip("NO"));
    }

    // The About box names the real architecture and each library with its licence.
    void aboutNamesArchitectureAndLibraries() {
        const QString text = dialogs::aboutText();
        QVERIFY(text.contains(QString("Phonarium v%1 (").arg(QString::fromLatin1(kApplicationVersion))));
        if (QSysInfo::buildCpuArchitecture() == "x86_64") QVERIFY(text.contains("(x86-64, 64-bit)"));
        if (QSysInfo::buildCpuArchitecture() == "arm64") QVERIFY(text.contains("(ARM 64-bit)"));
        QVERIFY(text.contains(QString("Qt %1").arg(qVersion())));
        QVERIFY(text.contains("LGPL"));
        QVERIFY(text.contains("libFLAC"));
        QVERIFY(text.contains("BSD"));
    }
};

static Register<MainWindowUsabilityTest> registerMainWindowUsabilityTest;

}  // namespace phonarium::gui::test

#include "MainWindowUsabilityTest.moc"
