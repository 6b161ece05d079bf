// The window with several conversions running at once: their questions come as one dialog
// after another, and quitting asks once and stops them all.
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/formats/FileWrite.h"
#include "GuiFixture.h"
#include "GuiTest.h"

namespace phonarium::gui::test {

namespace {

// The message boxes on screen now.
int VisibleMessageBoxes() {
    // Counts the top-level widgets that are visible message boxes. The first test samples it on
    // each answerer tick to show that only one dialog is ever open.
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) n += qobject_cast<QMessageBox*>(w) && w->isVisible() ? 1 : 0;
    return n;
}

// Polls the flag once a millisecond, at most 5000 times. It returns after about five seconds even
// if the flag never rose, and callers do not check which case happened.
void WaitFor(const std::atomic<bool>& flag) {
    for (int i = 0; i < 5000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

// Each slot gives a GuiFixture scripted stages that block on worker threads. A QTimer on the GUI
// thread then answers the modal boxes; it keeps firing because a modal box runs its own event
// loop.
class ParallelQueueWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Two conversions side by side both meet clipping; the second asks while the first
    // dialog is open and gets its own dialog only after the first is answered.
    void clippingQuestionsOfParallelJobsComeOneAfterTheOther() {
        GuiFixture fx;
        // Two threads, so both jobs are in their process stage at the same time.
        fx.controller->setConversionThreads(2);
        std::atomic<bool> firstShown{false}, secondAsking{false};
        std::atomic<int> firstAnswer{0}, secondAnswer{0};
        app::JobTableController::Stages stages;
        stages.analyse = [](AudioFile& f, std::mutex&, const JobSettings&) { f.setState(4); };
        // The stage holds the job's lock throughout and gives both jobs the same clip figures
        // before asking.
        stages.process = [&](AudioFile& f, std::mutex& lock, const JobSettings&) {
            std::lock_guard g(lock);
            f.setState(7);
            f.clipPercent = 1.5;
            f.clipdB = 3.25;
            f.clipThreshold = 2;
            if (f.inputFile.find("first") != std::string::npos) {
                firstAnswer = f.host().ShowClippingGainWarning(f);
            } else {
                // The second job asks only once the answerer has seen the first dialog, so its
                // question comes while that dialog is still open.
                WaitFor(firstShown);
                secondAsking = true;
                secondAnswer = f.host().ShowClippingGainWarning(f);
            }
            f.setState(8);
        };
        fx.controller->setStages(stages);

        QStringList titles;
        QMessageBox* first = nullptr;
        // mostAtOnce keeps the largest number of visible boxes seen on any tick.
        // ticksWithSecondAsking counts ticks spent on the first box after the second job began
        // asking.
        int mostAtOnce = 0, ticksWithSecondAsking = 0;
        QTimer answerer;
        answerer.setInterval(10);
        connect(&answerer, &QTimer::timeout, [&] {
            mostAtOnce = std::max(mostAtOnce, VisibleMessageBoxes());
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            const auto click = [box](const QString& text) {
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == text) b->click();
            };
            // The first box the timer meets is taken as the first job's dialog.
            if (!first) {
                first = box;
                titles << box->windowTitle();
                firstShown = true;
            }
            if (box == first) {
                // The first dialog stays open a while after the second job has asked.
                if (secondAsking && ++ticksWithSecondAsking >= 10) click("Clamp");
                return;
            }
            titles << box->windowTitle();
            // Any other box is the second job's dialog, and it is answered with Attenuate.
            click("Attenuate");
        });
        answerer.start();

        for (const char* n : {"first.wav", "second.wav"}) fx.controller->addNewFileToQueue(fx.path(n));
        QVERIFY(fx.controller->waitUntilIdle(5000));
        fx.window->convertAction()->trigger();
        // The longer limit leaves room for both dialogs to be answered.
        QVERIFY(fx.controller->waitUntilIdle(20000));
        answerer.stop();
        QCOMPARE(titles, (QStringList{"Warning: first.wav", "Warning: second.wav"}));
        QVERIFY(secondAsking);
        // A count of one proves the second dialog waited until the first had closed.
        QCOMPARE(mostAtOnce, 1);
        // The first box was clicked Clamp and the second Attenuate, so these are what
        // ShowClippingGainWarning returned for those two buttons.
        QCOMPARE(firstAnswer.load(), 1001);
        QCOMPARE(secondAnswer.load(), 1000);
    }

    // "Always do this from now on" answers the question another job is already waiting to
    // ask: once the first dialog is answered with the box ticked, the second job gets the
    // same answer without a dialog of its own.
    void alwaysAnswerAlsoAnswersTheWaitingQuestion() {
        GuiFixture fx;
        fx.controller->setConversionThreads(2);
        std::atomic<bool> firstShown{false}, secondAsking{false};
        std::atomic<int> firstAnswer{0}, secondAnswer{0};
        app::JobTableController::Stages stages;
        stages.analyse = [](AudioFile& f, std::mutex&, const JobSettings&) { f.setState(4); };
        stages.process = [&](AudioFile& f, std::mutex& lock, const JobSettings&) {
            std::lock_guard g(lock);
            f.setState(7);
            f.clipPercent = 1.5;
            f.clipdB = 3.25;
            f.clipThreshold = 2;
            if (f.inputFile.find("first") != std::string::npos) {
                firstAnswer = f.host().ShowClippingGainWarning(f);
            } else {
                WaitFor(firstShown);
                secondAsking = true;
                secondAnswer = f.host().ShowClippingGainWarning(f);
            }
            f.setState(8);
        };
        fx.controller->setStages(stages);

        QStringList titles;
        QMessageBox* first = nullptr;
        int ticksWithSecondAsking = 0;
        QTimer answerer;
        answerer.setInterval(10);
        connect(&answerer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            // On the first tick first is still null, so the first dialog's title is recorded here
            // too. After that, only titles of boxes other than the first are recorded.
            if (box != first) titles << box->windowTitle();
            if (!first) {
                first = box;
                firstShown = true;
            }
            if (box != first) {
                // A second dialog is not expected; if one appears, clicking it keeps the test from
                // hanging, and the titles check then fails.
                box->buttons().first()->click();
                return;
            }
            // Answered once the second job is waiting to ask.
            if (!secondAsking || ++ticksWithSecondAsking < 10) return;
            // The box is ticked before Clamp is clicked, so the answer becomes the standing choice
            // that the waiting job picks up.
            box->checkBox()->setChecked(true);
            for (QAbstractButton* b : box->buttons())
                if (b->text() == "Clamp") b->click();
        });
        answerer.start();

        for (const char* n : {"first.wav", "second.wav"}) fx.controller->addNewFileToQueue(fx.path(n));
        QVERIFY(fx.controller->waitUntilIdle(5000));
        fx.window->convertAction()->trigger();
        QVERIFY(fx.controller->waitUntilIdle(20000));
        answerer.stop();
        // Only the first title was recorded, so the second job never showed a dialog.
        QCOMPARE(titles, QStringList{"Warning: first.wav"});
        QCOMPARE(firstAnswer.load(), 1001);
        QCOMPARE(secondAnswer.load(), 1001);
        // The ticked answer is kept in the settings store as well as used for the waiting job.
        QCOMPARE(fx.store->value("ClipManagement"), QString("2"));
        // One beep, matching the single dialog that was shown.
        QCOMPARE(fx.desktop.beeps, 1);
        QVERIFY(fx.logged("<Info>  Answered by the clip policy chosen while this job waited: clamp"));
    }

    // Closing the window while two conversions write and a third waits asks once; "Stop and
    // Quit" removes both unfinished outputs and the waiting job never starts.
    void quitWithSeveralConversionsAsksOnceAndStopsThemAll() {
        // Declared before the fixture, so it is destroyed after the fixture and outlives any
        // worker still waiting on it.
        std::atomic<bool> release{false};
        GuiFixture fx;
        // Two threads for three jobs: the third stays waiting.
        fx.controller->setConversionThreads(2);
        std::atomic<int> started{0};
        app::JobTableController::Stages stages;
        stages.analyse = [](AudioFile& f, std::mutex&, const JobSettings&) { f.setState(4); };
        stages.process = [&](AudioFile& f, std::mutex& lock, const JobSettings&) {
            std::lock_guard g(lock);
            f.setState(7);
            // started++ gives the two running jobs the indexes 0 and 1. Each index goes into a
            // temporary name built from TemporaryOutputHost and this process id, the names checked
            // below.
            const int n = started++;
            QFile partial(fx.path(QString(".phonarium-%1-%2-%3-77.tmp").arg(QString::fromStdString(phonarium::TemporaryOutputHost())).arg(::getpid()).arg(n)));
            if (partial.open(QIODevice::WriteOnly)) partial.write(QByteArray(4096, '\0'));
            partial.close();
            // The stage stays here, with its partial output on disk, until the test releases it
            // after quitting.
            WaitFor(release);
            f.setState(8);
        };
        fx.controller->setStages(stages);
        MainWindow& w = *fx.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        for (const char* n : {"a.wav", "b.wav", "c.wav"}) fx.controller->addNewFileToQueue(fx.path(n));
        QVERIFY(fx.controller->waitUntilIdle(5000));
        w.convertAction()->trigger();
        const QString temps[] = {fx.path(QString(".phonarium-%1-%2-0-77.tmp").arg(QString::fromStdString(phonarium::TemporaryOutputHost())).arg(::getpid())),
                                 fx.path(QString(".phonarium-%1-%2-1-77.tmp").arg(QString::fromStdString(phonarium::TemporaryOutputHost())).arg(::getpid()))};
        // Both jobs must be mid-write before the window is closed.
        QTRY_VERIFY(QFile::exists(temps[0]) && QFile::exists(temps[1]));

        int boxes = 0;
        QString text;
        QTimer answerer;
        answerer.setInterval(10);
        // The timer counts each dialog it meets and clicks the button whose object name is
        // StopAndQuit.
        connect(&answerer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            ++boxes;
            text = box->text();
            box->findChild<QPushButton*>(QStringLiteral("StopAndQuit"))->click();
        });
        answerer.start();
        // close() returning true shows the close went ahead after the answer.
        QVERIFY(w.close());
        answerer.stop();
        // Three busy jobs still lead to only one question.
        QCOMPARE(boxes, 1);
        // The count of three includes the job that is waiting and not yet started.
        QCOMPARE(text, QString("3 files are still being analysed or converted."));
        for (const QString& t : temps) {
            QVERIFY(!QFile::exists(t));
            QVERIFY(fx.logged("<WARNING> Removed the unfinished output " + t.toStdString()));
        }
        QVERIFY(fx.logged("<WARNING> Quit while 3 jobs were analysed or converted; they were stopped"));
        // Released only after the checks, so that the blocked stages can return.
        release = true;
        // qWait keeps events flowing while polling for about five seconds until both running jobs
        // reach state 8.
        for (int i = 0; i < 5000 && (fx.controller->job(0).state() != 8 || fx.controller->job(1).state() != 8); ++i)
            QTest::qWait(1);
        // Only two stages ever started, and the third job keeps the state 4 that its analyse stage
        // set.
        QCOMPARE(started.load(), 2);
        QCOMPARE(fx.controller->job(2).state(), 4);
    }
};

static Register<ParallelQueueWindowTest> registerParallelQueueWindowTest;

}  // namespace phonarium::gui::test

#include "ParallelQueueWindowTest.moc"
