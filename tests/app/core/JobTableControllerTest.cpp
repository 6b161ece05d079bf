// The job table's queue, context menu, deletion, metrics text, settings notices and questions,
// driven by scripted stages so that rows sit in chosen states.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/formats/FileWrite.h"
#include "app/core/JobTableController.h"
#include "app/core/SelectionModel.h"
#include "app/core/SettingsStore.h"
#include "app/core/SelectionModel.h"
#include "engine/job/AudioFile.h"
#include "engine/job/MemoryBudget.h"

namespace phonarium::app {
namespace {

// Creates the process's one QCoreApplication on first call, before any QObject is made; argc and
// argv are static because QCoreApplication keeps references to them for as long as it lives.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "test_core";
    static char* argv[] = {name, nullptr};
    // When an application object already exists none is made, so repeated calls and other suites
    // sharing the process reuse it; the static only makes this choice once.
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    // Returns whichever instance exists, whether made here or elsewhere.
    return *QCoreApplication::instance();
}

// A gate a scripted stage waits at until the test opens it.
struct Gate {
    // Guards `open` so that a release racing a wait is never lost.
    std::mutex m;
    std::condition_variable cv;
    // Once set it is never cleared, so a Gate opens only once and every later wait passes straight
    // through.
    bool open = false;
    void wait() {
        std::unique_lock l(m);
        // The predicate covers spurious wakeups and a release that came before the wait, in which
        // case no notification is needed.
        cv.wait(l, [this] { return open; });
    }
    // Sets the flag under the lock, then wakes all waiters outside it; any stage waiting on this
    // gate goes on.
    void release() {
        {
            std::lock_guard l(m);
            open = true;
        }
        cv.notify_all();
    }
};

// Scripted conversions held until the test releases them by file name; every one of `names` is
// released however the test ends, since the controller waits for running jobs.
class HeldJobs {
public:
    // Only the destructor reads the names; tests release them earlier by hand in the order each
    // case needs.
    explicit HeldJobs(std::vector<std::string> names) : names_(std::move(names)) {}
    // The object lives in the test body, which ends before TearDown resets the controller, so
    // every held stage has been let go by then and the controller's wait for running jobs cannot
    // hang.
    ~HeldJobs() {
        for (const std::string& n : names_) release(n);
    }
    // In a job's stage: runs `record` under the lock, then waits until `name` is released.
    void hold(const std::string& name, const std::function<void()>& record) {
        std::unique_lock l(m_);
        record();
        // Wakes the other held stages; each rechecks its own name and sleeps again unless that
        // name was released.
        changed_.notify_all();
        changed_.wait(l, [&] { return released_.count(name) > 0; });
    }
    // Release is permanent: a name released before its stage calls hold lets that hold return
    // right after recording.
    void release(const std::string& name) {
        {
            std::lock_guard l(m_);
            released_.insert(name);
        }
        changed_.notify_all();
    }
    // Runs f under the lock.
    template <typename F>
    auto locked(F f) {
        std::lock_guard l(m_);
        return f();
    }
    // Polls `done` (under the lock) for up to about 5 s with the event loop running.
    bool waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 5000; ++i) {
            if (locked(done)) return true;
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        return locked(done);
    }

private:
    // Names that the destructor releases.
    std::vector<std::string> names_;
    std::mutex m_;
    std::condition_variable changed_;
    // Grows only; a name once in it stays released.
    std::set<std::string> released_;
};

// Keys held jobs by bare file name; for example a source at ".../one/take.wav" gives "take.wav".
std::string FileNameOf(const AudioFile& f) {
    return QFileInfo(QString::fromStdString(f.inputFile)).fileName().toStdString();
}

// Each test gets a fresh temporary folder, a settings file inside it and a controller with one
// conversion thread, whose log lines and beeps are captured for the checks.
class JobTableControllerTest : public ::testing::Test {
protected:
    // App() must come first because the controller is a QObject and connects signals.
    void SetUp() override {
        App();
        ASSERT_TRUE(dir.isValid());
        // The settings file lives in the temporary folder, so stored values never carry from one
        // test to the next.
        store = std::make_unique<SettingsStore>(dir.filePath("Phonarium.ini"));
        // The log callback can be called from worker threads, so every append and every read goes
        // through linesMutex.
        controller = std::make_unique<JobTableController>(*store, [this](const std::string& l) {
            std::lock_guard lock(linesMutex);
            lines.push_back(l);
        });
        QObject::connect(controller.get(), &JobTableController::beep, [this] { ++beeps; });
        // These cases reason about one conversion at a time, whatever the machine's cores;
        // the parallel ones choose their own number.
        controller->setConversionThreads(1);
        JobTableController::Stages stages;
        // The scripted analysis needs no real audio, so paths of files that do not exist can be
        // added; it sets state 3 while working and 4 when done.
        stages.analyse = [this](AudioFile& f, std::mutex& lock, const JobSettings& s) {
            f.setState(3);
            // Holding the job's lock while counting lets `analysing` show how many analyses
            // overlap; maxAnalysing keeps the peak for the one-at-a-time test.
            std::lock_guard g(lock);
            const int now = ++analysing;
            maxAnalysing = std::max(maxAnalysing.load(), now);
            {
                std::lock_guard l(orderMutex);
                analysisOrder.push_back(f.inputFile);
                analysisThreads.push_back(QThread::currentThread());
            }
            // Gives every job a source report the metrics test checks, plus empty mid and
            // converted reports the process stage appends to.
            f.srcMetrics = std::vector<std::string>{"Source metric of " + f.inputFile};
            f.midMetrics = std::vector<std::string>{};
            f.dstMetrics = std::vector<std::string>{};
            // A source whose name contains "broken" fails its analysis with kInvalidHeader;
            // Convert skips it and convert-again analyses it again with the same result.
            if (f.inputFile.find("broken") != std::string::npos) f.error |= error_bit::kInvalidHeader;
            f.setStateTableText("Ready to convert. ");
            f.RefreshView();
            --analysing;
            f.setState(4);
        };
        // Records the settings handed to the job, so tests compare the choices made before Convert
        // with what the conversion received.
        stages.process = [this](AudioFile& f, std::mutex& lock, const JobSettings& s) {
            f.setState(5);
            std::lock_guard g(lock);
            f.setState(7);
            lastSnapshot = s;
            // Two steps of progress; the slow job waits between them.
            f.resetProgressUnits();
            f.BeginStep("Converting...");
            f.updateProgressTableText(100);
            if (f.inputFile.find("slow") != std::string::npos) slowGate.wait();
            f.BeginStep("Writing...");
            f.updateProgressTableText(100);
            f.dstMetrics->push_back("Converted metric");
            // Gives each converted row the destination name that metricsLines and
            // convertedFilePaths read back.
            f.setDestinationNameTableText(f.inputFile + ".out.wav");
            f.setState(8);
        };
        // Stages are set before start(); lines is cleared afterwards so each test sees only the
        // log lines it causes.
        controller->setStages(stages);
        controller->start();
        lines.clear();
    }
    // The slow gate opens before the controller goes, since destroying the controller waits for a
    // job still held there.
    void TearDown() override {
        slowGate.release();
        controller.reset();
    }

    // Absolute path inside the temporary folder; most tests never create the file itself.
    QString path(const char* name) const { return dir.filePath(name); }
    // Exact whole-line match against everything logged so far.
    bool logged(const std::string& line) {
        std::lock_guard lock(linesMutex);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Adds files and lets their analyses finish.
    void addAnalysed(std::initializer_list<const char*> names) {
        for (const char* n : names) ASSERT_TRUE(controller->addNewFileToQueue(path(n)));
        ASSERT_TRUE(controller->waitUntilIdle(5000));
    }

    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<JobTableController> controller;
    std::mutex linesMutex;
    std::vector<std::string> lines;
    // Counted in the slot connected to the beep signal.
    int beeps = 0;
    std::atomic<int> analysing{0}, maxAnalysing{0};
    std::mutex orderMutex;
    std::vector<std::string> analysisOrder;
    // Pointers are only compared, never used.
    std::vector<QThread*> analysisThreads;
    // Copied by the process stage; a test reads it after waitUntilIdle, once the conversions have
    // ended.
    JobSettings lastSnapshot;
    Gate slowGate;
};

TEST_F(JobTableControllerTest, RefusesUnsupportedExtensionsAndFolders) {
    // A folder named like a WAV file must still be refused, so the extension alone does not
    // decide.
    QDir(dir.path()).mkdir("album.wav");
    struct Case {
        const char* name;
        bool accepted;
    } cases[] = {
        {"song.mp3", false}, {"album.wav", false}, {"noext", false},  {"A.WAV", true},
        {"b.Aif", true},     {"c.aiff", true},     {"d.AIFC", true}, {"e.flac", true},
    };
    int expectedBeeps = 0;
    for (const Case& c : cases) {
        const int rows = controller->rowCount();
        EXPECT_EQ(controller->addNewFileToQueue(path(c.name)), c.accepted) << c.name;
        // A refusal adds no row; each acceptance adds exactly one.
        EXPECT_EQ(controller->rowCount(), rows + (c.accepted ? 1 : 0)) << c.name;
        if (!c.accepted) {
            ++expectedBeeps;
            EXPECT_TRUE(logged("<WARNING> Cannot add '" + path(c.name).toStdString() + "' to the table view")) << c.name;
        }
    }
    // One beep for each of the three refusals.
    EXPECT_EQ(beeps, expectedBeeps);
    // Lets the five accepted analyses end before teardown.
    EXPECT_TRUE(controller->waitUntilIdle(5000));
}

TEST_F(JobTableControllerTest, AnalysesRunOneAtATimeInOrderOnOneWorker) {
    // Three files added in one order must be analysed in that order, never two at once, on a
    // single worker thread other than the test's.
    addAnalysed({"one.wav", "two.wav", "three.wav"});
    ASSERT_EQ(controller->rowCount(), 3);
    std::vector<std::string> expected;
    for (const char* n : {"one.wav", "two.wav", "three.wav"}) expected.push_back(path(n).toStdString());
    EXPECT_EQ(analysisOrder, expected);
    EXPECT_EQ(maxAnalysing.load(), 1);
    ASSERT_EQ(analysisThreads.size(), 3u);
    EXPECT_NE(analysisThreads[0], QThread::currentThread());
    EXPECT_TRUE(std::all_of(analysisThreads.begin(), analysisThreads.end(),
                            [&](QThread* t) { return t == analysisThreads[0]; }))
        << "one analysis worker, not a thread per file";
    // State 4 means analysed and ready to convert.
    for (int r = 0; r < 3; ++r) EXPECT_EQ(controller->effectiveState(r), 4);
}

TEST_F(JobTableControllerTest, ConvertStartsEligibleJobsWithTheCurrentChoices) {
    // With an empty table Convert starts nothing and beeps once.
    EXPECT_EQ(controller->processQueue(JobTableController::ConvertCommand::Toolbar), 0);
    EXPECT_EQ(beeps, 1) << "nothing to convert only beeps";

    addAnalysed({"a.wav", "broken.wav", "c.flac"});
    // Mode, filter and destination choices made after the analyses must still reach the
    // conversions, because the snapshot is taken at Convert.
    controller->selection().updateMode(2);
    controller->selection().updateFilter_1(1ull << 11);
    controller->updateDestinationFolderOption(2, true);
    controller->setDestinationFolder(dir.path(), true);
    EXPECT_TRUE(logged("<Info> Destination folder option changed: Destination folder (2)"));
    EXPECT_TRUE(logged("<Info> Destination path: " + dir.path().toStdString()));

    // Of three rows, broken.wav failed its analysis, so 3 - 1 = 2 conversions start.
    EXPECT_EQ(controller->processQueue(JobTableController::ConvertCommand::Toolbar), 2);
    ASSERT_TRUE(controller->waitUntilIdle(5000));
    EXPECT_EQ(controller->effectiveState(0), 8);
    EXPECT_EQ(controller->effectiveState(1), 4) << "a failed analysis is not converted";
    EXPECT_EQ(controller->effectiveState(2), 8);
    EXPECT_EQ(lastSnapshot.filterType_1, 1ull << 11);
    EXPECT_EQ(lastSnapshot.destinationFileSuffix, "-pa1");
    EXPECT_EQ(lastSnapshot.destinationPath, dir.path().toStdString());
    EXPECT_FALSE(lastSnapshot.destinationPathFollows);
    // The folder option is also written to the settings file as text.
    EXPECT_EQ(store->value("DestinationFolderOption"), "2");
    EXPECT_EQ(beeps, 1);

    // Selection command: only the chosen rows; converted rows are not converted again.
    EXPECT_EQ(controller->processQueue(JobTableController::ConvertCommand::Selection, {0, 2}), 0);
    // Rows 0 and 2 are already converted, so nothing starts and a second beep sounds.
    EXPECT_EQ(beeps, 2);
}

// While conversions are queued, a finished job's large buffers keep their pages for the next
// job; once the queue is idle the window holds none of them.
TEST_F(JobTableControllerTest, ConversionsPassPagesOnWhileBusyAndKeepNoneWhenIdle) {
    // Guards keptAtStart, which conversions append to from the worker.
    std::mutex m;
    std::vector<uint64_t> keptAtStart;
    JobTableController::Stages stages;
    // Only sets empty reports and state 4; this test looks at memory pages, not metrics.
    stages.analyse = [](AudioFile& f, std::mutex&, const JobSettings&) {
        f.srcMetrics = std::vector<std::string>{};
        f.midMetrics = std::vector<std::string>{};
        f.dstMetrics = std::vector<std::string>{};
        f.setState(4);
    };
    // The first conversion waits until all three are queued, as real ones (seconds long) do
    // by themselves: the busy spell lasts from the first to the last.
    std::atomic<bool> queued{false};
    stages.process = [&](AudioFile& f, std::mutex& lock, const JobSettings&) {
        // Spinning here keeps the first conversion alive until the test has queued all three, so
        // the controller sees an unbroken busy spell.
        std::lock_guard g(lock);
        while (!queued) QThread::msleep(1);
        {
            std::lock_guard l(m);
            keptAtStart.push_back(ScratchSpace::KeptBytes());
        }
        // 1 << 20 doubles of 8 bytes each are 8 MiB, matching the 8 << 20 bound checked below.
        WorkBuffer<double> samples(size_t{1} << 20, 0.25);  // 8 MiB of pages of its own
        f.setDestinationNameTableText(f.inputFile + ".out.wav");
        f.setState(8);
    };
    controller->setStages(stages);
    addAnalysed({"one.wav", "two.wav", "three.wav"});
    // A new table with three analysed rows and no broken names gives three conversions.
    ASSERT_EQ(controller->processQueue(JobTableController::ConvertCommand::Toolbar), 3);
    queued = true;
    ASSERT_TRUE(controller->waitUntilIdle(5000));
    ASSERT_EQ(keptAtStart.size(), 3u);
    // The first job finds no pages kept, since nothing ran before it.
    EXPECT_EQ(keptAtStart[0], 0u);
    EXPECT_GE(keptAtStart[1], uint64_t{8} << 20);  // the first job's pages, waiting for the second
    EXPECT_GE(keptAtStart[2], uint64_t{8} << 20);
    // After waitUntilIdle the kept pages are given back, so the count is zero.
    EXPECT_EQ(ScratchSpace::KeptBytes(), 0u);
}

TEST_F(JobTableControllerTest, ContextMenuTitlesAndEnabling) {
    addAnalysed({"r0.wav", "r1.wav", "r2.wav", "r3.wav", "r4.wav"});
    // Rows 0, 1 complete; 2 analysed; 3 failed; 4 processing.
    controller->job(0).setState(8);
    controller->job(1).setState(8);
    controller->job(3).setState(9);
    controller->job(4).setState(7);
    using M = JobTableController;
    struct Case {
        const char* what;
        int clicked;
        QList<int> selected;
        const char* titles[M::kMenuItemCount];
        bool enabled[M::kMenuItemCount];
    } cases[] = {
        {"outside any row",
         -1,
         {0, 1},
         {"Convert File", "Show Converted File in Finder", "Play Converted File", "Copy Audio Metrics to Clipboard",
          "Delete Row", "Convert Again with Current Settings"},
         {false, false, false, false, false, false}},
        {"unselected completed row while two others are selected",
         0,
         {1, 2},
         {"Convert File", "Show Converted File in Finder", "Play Converted File", "Copy Audio Metrics to Clipboard",
          "Delete Row", "Convert Again with Current Settings"},
         {false, true, true, true, true, true}},
        {"two completed and one analysed selected",
         2,
         {0, 1, 2},
         {"Convert File", "Show 2 Converted Files in Finder", "Play 2 Converted Files",
          "Copy 3 Audio Metrics to Clipboard", "Delete 3 Rows", "Convert 2 Files Again with Current Settings"},
         {true, true, true, true, true, true}},
        {"failed and processing rows",
         3,
         {3, 4},
         {"Convert File", "Show Converted File in Finder", "Play Converted File", "Copy Audio Metrics to Clipboard",
          "Delete Row", "Convert Again with Current Settings"},
         {false, false, false, false, true, true}},
        {"two analysed rows",
         2,
         {},
         {"Convert File", "Show Converted File in Finder", "Play Converted File", "Copy Audio Metrics to Clipboard",
          "Delete Row", "Convert Again with Current Settings"},
         {true, false, false, true, true, false}},
    };
    for (const Case& c : cases) {
        // Every case checks all kMenuItemCount titles and flags.
        const M::ContextMenu menu = controller->menuNeedsUpdate(c.clicked, c.selected);
        for (int i = 0; i < M::kMenuItemCount; ++i) {
            EXPECT_EQ(menu.titles[i].toStdString(), c.titles[i]) << c.what << ", item " << i;
            EXPECT_EQ(menu.enabled[i], c.enabled[i]) << c.what << ", item " << i;
        }
    }
    // The last menu acted on row 2 only, and marked it for convert, copy and delete.
    EXPECT_EQ(controller->contextMenuRows(), QList<int>{2});
    EXPECT_EQ(controller->contextAction(2), 28);
    EXPECT_EQ(controller->contextAction(0), 0);

    // A row whose analysis failed is not counted for Convert; it can be converted again.
    controller->job(2).error |= 1;
    const M::ContextMenu failed = controller->menuNeedsUpdate(2, {1, 2});
    EXPECT_EQ(failed.titles[M::kConvert].toStdString(), "Convert File");
    EXPECT_FALSE(failed.enabled[M::kConvert]);
    // Convert again counts row 1 (completed) and row 2 (failed analysis): 2 files.
    EXPECT_EQ(failed.titles[M::kConvertAgain].toStdString(), "Convert 2 Files Again with Current Settings");
    EXPECT_TRUE(failed.enabled[M::kConvertAgain]);
    controller->job(2).error &= ~1u;

    // Clicking row 2 inside a four-row selection makes those four rows the menu's rows and sets
    // their action values.
    controller->menuNeedsUpdate(2, {0, 1, 2, 3});
    EXPECT_EQ(controller->contextAction(0), 15);
    EXPECT_EQ(controller->contextAction(3), 4);
    // Only completed rows 0 and 1 give paths, and they come in reverse row order.
    EXPECT_EQ(controller->convertedFilePaths(controller->contextMenuRows()),
              (QStringList{QString::fromStdString(controller->job(1).destinationNameTableText()),
                           QString::fromStdString(controller->job(0).destinationNameTableText())}))
        << "last row first";
}

// A destination folder that cannot take the outputs is found before anything runs: the rows
// and the log name the folder, nothing is queued, and once the folder exists Convert works.
TEST_F(JobTableControllerTest, DestinationFolderIsCheckedBeforeConverting) {
    // Two analysed rows wait while the destination is first a missing path, then a plain file,
    // then a real folder.
    addAnalysed({"a.wav", "b.wav"});
    QStringList messages;
    QObject::connect(controller.get(), &JobTableController::statusMessage,
                     [&messages](const QString& m) { messages << m; });
    const QString missing = path("not-there");
    // Option 2 uses the chosen folder, which is still missing at this point.
    controller->updateDestinationFolderOption(2, true);
    controller->setDestinationFolder(missing, false);

    EXPECT_EQ(controller->processQueue(JobTableController::ConvertCommand::Toolbar), 0);
    const std::string problem = "The destination folder " + missing.toStdString() + " does not exist.";
    for (int row : {0, 1}) {
        // The reason replaces each ready row's state text, but the state stays 4, so the rows can
        // be converted once the folder is fixed.
        EXPECT_EQ(controller->job(row).stateTableText(), problem);
        EXPECT_EQ(controller->effectiveState(row), 4) << "the row stays ready";
    }
    EXPECT_TRUE(logged("<ERROR> Nothing converted: " + problem));
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_TRUE(messages.last().contains(missing));
    // The refusal sounds one beep.
    EXPECT_EQ(beeps, 1);

    // A file where the folder should be is refused as well.
    QFile file(missing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(controller->processQueue(JobTableController::ConvertCommand::Toolbar), 0);
    EXPECT_EQ(controller->job(0).stateTableText(), "The destination " + missing.toStdString() + " is not a folder.");
    // The file is removed so that mkdir can make a folder with the same name.
    ASSERT_TRUE(QFile::remove(missing));

    ASSERT_TRUE(QDir().mkdir(missing));
    // With the folder in place both rows start, and the snapshot carries the new path.
    EXPECT_EQ(controller->processQueue(JobTableController::ConvertCommand::Toolbar), 2);
    ASSERT_TRUE(controller->waitUntilIdle(5000));
    EXPECT_EQ(controller->effectiveState(0), 8);
    EXPECT_EQ(lastSnapshot.destinationPath, missing.toStdString());
}

// Completed and failed rows are converted again with the settings of now, through a fresh job
// for the same source; the batch counts them until they end.
TEST_F(JobTableControllerTest, CompletedAndFailedRowsConvertAgainWithCurrentSettings) {
    addAnalysed({"done.wav", "broken.wav", "ready.wav"});
    // Only row 0 is converted first, so the three rows end up completed, failed and analysed.
    ASSERT_EQ(controller->processQueue(JobTableController::ConvertCommand::Selection, {0}), 1);
    ASSERT_TRUE(controller->waitUntilIdle(5000));
    ASSERT_EQ(controller->effectiveState(0), 8);
    // The old job's address, compared later to show the row got a new object.
    const AudioFile* first = &controller->job(0);

    // The suffix changed after the first conversion must show in the second one's snapshot.
    ASSERT_TRUE(controller->selection().updateFileSuffix(1, QStringLiteral("-again")));
    // The completed row and the failed one are taken, 2 in all; the analysed row is left for
    // Convert.
    EXPECT_EQ(controller->convertAgain({0, 1, 2}), 2) << "the analysed row is converted by Convert, not again";
    ASSERT_TRUE(controller->waitUntilIdle(5000));

    EXPECT_NE(&controller->job(0), first) << "a fresh job";
    EXPECT_EQ(controller->effectiveState(0), 8);
    EXPECT_EQ(lastSnapshot.destinationFileSuffix, "-again");
    EXPECT_TRUE(logged("<Info> Converting again: " + path("done.wav").toStdString()));
    // The broken source fails its analysis again and is not converted.
    EXPECT_NE(controller->job(1).error, 0u);
    EXPECT_EQ(controller->effectiveState(1), 4);
    EXPECT_EQ(controller->effectiveState(2), 4);

    // The batch counts both rows taken again, including the one that ended at its failed analysis:
    // 2 of 2, 100 %.
    const JobTableController::BatchProgress batch = controller->batchProgress();
    EXPECT_EQ(batch.total, 2);
    EXPECT_EQ(batch.done, 2);
    EXPECT_EQ(batch.percent, 100);
    EXPECT_FALSE(batch.running());

    // Nothing to convert again: a refusal with its reason, no new batch.
    EXPECT_EQ(controller->convertAgain({2}), 0);
    EXPECT_EQ(beeps, 1);
}

TEST_F(JobTableControllerTest, BatchProgressCountsFilesDoneOfTotal) {
    addAnalysed({"one.wav", "slow.wav", "three.wav"});
    ASSERT_EQ(controller->processQueue(JobTableController::ConvertCommand::Toolbar), 3);
    // Polls for about 2.5 s (500 rounds of 5 ms) until the slow job has done its first step and is
    // held at the gate.
    for (int i = 0; i < 500 && controller->job(1).progressUnits() != 100; ++i) QThread::msleep(5);
    // The slow job has done one of the two steps the first one took; the files weigh the same.
    JobTableController::BatchProgress p = controller->batchProgress();
    EXPECT_EQ(p.total, 3);
    EXPECT_EQ(p.done, 1);
    EXPECT_EQ(p.percent, 50) << "(1 + 1/2 + 0) / 3";
    EXPECT_TRUE(p.running());
    // Opening the gate lets the slow job and the third one end.
    slowGate.release();
    ASSERT_TRUE(controller->waitUntilIdle(5000));
    p = controller->batchProgress();
    EXPECT_EQ(p.done, 3);
    EXPECT_EQ(p.percent, 100);

    // The next Convert starts a new batch.
    addAnalysed({"four.wav"});
    ASSERT_EQ(controller->processQueue(JobTableController::ConvertCommand::Toolbar), 1);
    ASSERT_TRUE(controller->waitUntilIdle(5000));
    EXPECT_EQ(controller->batchProgress().total, 1);
}

// A folder adds the audio files inside it and its subfolders, in name order with numbers
// compared by value; a folder without audio files is refused with its reason.
TEST_F(JobTableControllerTest, FoldersAddTheirAudioFilesSorted) {
    QDir root(dir.path());
    // "cd2" tests that subfolders are searched; "empty" holds only a text file.
    ASSERT_TRUE(root.mkpath("album/cd2"));
    ASSERT_TRUE(root.mkpath("empty"));
    for (const char* name : {"album/b.wav", "album/a10.flac", "album/a2.WAV", "album/notes.txt", "album/cover.jpg",
                             "album/cd2/c.aiff", "empty/readme.txt"}) {
        // The files are created empty; the QFile closes each one as it goes out of scope.
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QStringList messages;
    QObject::connect(controller.get(), &JobTableController::statusMessage,
                     [&messages](const QString& m) { messages << m; });
    // Four audio files come from "album"; "empty" adds nothing and is refused with a message.
    EXPECT_EQ(controller->addPaths({path("album"), path("empty")}), 4);
    ASSERT_EQ(controller->rowCount(), 4);
    // a2 before a10 shows numbers are compared by value; the extension case of a2.WAV does not
    // matter, and the subfolder's file sorts by its path after b.wav.
    const char* expected[] = {"album/a2.WAV", "album/a10.flac", "album/b.wav", "album/cd2/c.aiff"};
    for (int r = 0; r < 4; ++r) EXPECT_EQ(controller->job(r).inputFile, path(expected[r]).toStdString());
    // One beep and one status message, both for the empty folder.
    EXPECT_EQ(beeps, 1);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("empty")) << messages[0].toStdString();
    EXPECT_TRUE(logged("<Info> Adding 4 audio files from folder " + path("album").toStdString()));
    ASSERT_TRUE(controller->waitUntilIdle(5000));
}

// Quitting while a conversion writes: waiting jobs are dropped and this process's unfinished
// outputs are removed from the destination, nothing else.
TEST_F(JobTableControllerTest, StopForQuitRemovesOnlyOurUnfinishedOutputs) {
    addAnalysed({"slow.wav", "next.wav"});
    // This process's part of the temporary output names: host, then process id.
    const QString pid = QString::fromStdString(phonarium::TemporaryOutputHost()) + "-" + QString::number(::getpid());
    // Only names[0] is removed: it has this process's prefix and the .tmp ending. The second has
    // another process id, the third is a normal output and the fourth ends in .txt.
    const QStringList names = {".phonarium-" + pid + "-0-123.tmp",  // ours: removed
                               ".phonarium-" + QString::fromStdString(phonarium::TemporaryOutputHost()) + "-999999999-0-5.tmp",  // another process
                               QString("kept.wav"), ".phonarium-" + pid + "-0-6.txt"};
    for (const QString& n : names) {
        QFile f(dir.filePath(n));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(controller->processQueue(JobTableController::ConvertCommand::Toolbar), 2);
    // Wait until the slow job is converting (state 7) and held at the gate, so a conversion is
    // running when quit is asked for.
    for (int i = 0; i < 500 && controller->job(0).state() != 7; ++i) QThread::msleep(5);

    // Returns the paths it removed, here only our one unfinished output.
    const QStringList removed = controller->stopForQuit();
    EXPECT_EQ(removed, QStringList{dir.filePath(names[0])});
    for (int i = 1; i < names.size(); ++i) EXPECT_TRUE(QFile::exists(dir.filePath(names[i]))) << names[i].toStdString();
    slowGate.release();
    // Once the gate opens, the running job still ends; the queued one never starts.
    for (int i = 0; i < 500 && controller->job(0).state() != 8; ++i) QThread::msleep(5);
    EXPECT_EQ(controller->job(1).state(), 4) << "the waiting conversion was dropped";
}

TEST_F(JobTableControllerTest, DeletingASelectionKeepsTheBusyRow) {
    addAnalysed({"first.wav", "slow.wav", "third.wav", "fourth.wav"});
    // With one conversion thread, row 1 (slow) runs and row 3 queues behind it.
    ASSERT_EQ(controller->processQueue(JobTableController::ConvertCommand::Selection, {1, 3}), 2);
    // Row 1 is converting (held at the gate), row 3 waits in the conversion queue.
    for (int i = 0; i < 500 && controller->job(1).state() != 7; ++i) QThread::msleep(5);
    ASSERT_EQ(controller->job(1).state(), 7);
    // State 5 marks a row queued for conversion but not started.
    EXPECT_EQ(controller->effectiveState(3), 5);

    // Of four rows, the running row 1 and the queued row 3 stay, so 2 are removed; the warnings
    // name the rows by their numbers before removal.
    EXPECT_EQ(controller->remove({0, 1, 2, 3}), 2);
    EXPECT_EQ(beeps, 1) << "one beep for the rows that stayed";
    EXPECT_TRUE(logged("<WARNING> Cannot remove row 1"));
    EXPECT_TRUE(logged("<WARNING> Cannot remove row 3"));
    ASSERT_EQ(controller->rowCount(), 2);
    // The rows that stay close up in their old order.
    EXPECT_EQ(controller->job(0).inputFile, path("slow.wav").toStdString());
    EXPECT_EQ(controller->job(1).inputFile, path("fourth.wav").toStdString());

    slowGate.release();
    ASSERT_TRUE(controller->waitUntilIdle(5000));
    // Once idle, both rows can go and removeAll sounds no beep.
    EXPECT_EQ(controller->removeAll(), 2);
    EXPECT_EQ(controller->rowCount(), 0);
    EXPECT_EQ(beeps, 1);
}

TEST_F(JobTableControllerTest, RowWaitingForItsAnalysisCannotBeDeleted) {
    JobTableController::Stages stages;
    Gate gate;
    // The first analysis blocks at the gate, so the second file's row stays waiting.
    stages.analyse = [&gate](AudioFile& f, std::mutex&, const JobSettings&) {
        f.setState(3);
        gate.wait();
        f.setState(4);
    };
    stages.process = [](AudioFile&, std::mutex&, const JobSettings&) {};
    controller->setStages(stages);
    controller->addNewFileToQueue(path("held.wav"));
    controller->addNewFileToQueue(path("waiting.wav"));
    // The controller itself gives the waiting row state 3 before its analysis begins.
    EXPECT_EQ(controller->effectiveState(1), 3) << "queued behind the first analysis";
    // A row waiting for its analysis cannot be removed; the refusal is logged.
    EXPECT_EQ(controller->remove({1}), 0);
    EXPECT_TRUE(logged("<WARNING> Cannot remove row 1"));
    gate.release();
    ASSERT_TRUE(controller->waitUntilIdle(5000));
    // After both analyses end, both rows can be removed.
    EXPECT_EQ(controller->remove({0, 1}), 2);
}

TEST_F(JobTableControllerTest, CopiedMetricsOfAConvertedAndAnAnalysedJob) {
    addAnalysed({"done.wav", "ready.aif"});
    // Row 0 converted, row 1 only analysed, so the output mixes a full report with a source-only
    // one.
    ASSERT_EQ(controller->processQueue(JobTableController::ConvertCommand::Selection, {0}), 1);
    ASSERT_TRUE(controller->waitUntilIdle(5000));
    // A mid report added after conversion is enough for its block to appear.
    controller->job(0).midMetrics->push_back("Mid metric");
    const std::string done = path("done.wav").toStdString();
    const std::string ready = path("ready.aif").toStdString();
    // Rows are asked for as {1, 0} but come out in row order, numbered 1 and 2; each block has a
    // header, a File Name line for source or converted files, its lines and a blank line.
    const QStringList text = controller->metricsLines({1, 0});
    QStringList expected;
    for (const std::string& l : {
             std::string("==== SOURCE AUDIO FILE 1 ===="), "File Name = " + done, "Source metric of " + done,
             std::string(), std::string("==== MID-ENHANCEMENT AUDIO FILE 1 ===="), std::string("Mid metric"),
             std::string(), std::string("==== CONVERTED AUDIO FILE 1 ===="), "File Name = " + done + ".out.wav",
             std::string("Converted metric"), std::string(), std::string("==== SOURCE AUDIO FILE 2 ===="),
             "File Name = " + ready, "Source metric of " + ready, std::string()})
        expected.push_back(QString::fromStdString(l));
    EXPECT_EQ(text, expected);
    EXPECT_EQ(beeps, 0);

    // Without a mid-enhancement report the block is left out.
    controller->job(0).midMetrics->clear();
    // An empty mid report leaves its whole block out.
    EXPECT_FALSE(controller->metricsLines({0}).contains("==== MID-ENHANCEMENT AUDIO FILE 1 ===="));
    // A failed row (state 9) gives no lines and sounds a beep.
    controller->job(1).setState(9);
    EXPECT_TRUE(controller->metricsLines({1}).isEmpty());
    EXPECT_EQ(beeps, 1);
}

TEST_F(JobTableControllerTest, SettingsNoticesAreWrittenToTheStore) {
    // Each notice writes its fields under capitalised keys: numbers with six decimals (0.5 becomes
    // "0.500000"), booleans as YES or NO, and integers and strings as given.
    controller->settingsUpdate("SettingsupdateHiResType", {{"hiResType", 2}});
    controller->settingsUpdate("SettingsUpdateClipManagement", {{"clipManagement", QString("4")}});
    controller->settingsUpdate("SettingsUpdateClipThreshold", {{"clipThreshold", 0.5}});
    controller->settingsUpdate("SettingsUpdateWarnPreprocess", {{"warnPreprocess", false}});
    controller->settingsUpdate("SettingsUpdateWowTab", {{"useWowCorrection", true},
                                                        {"rotationalSpeedWow", 3},
                                                        {"pitchCorrectionWow", 2},
                                                        {"tonearmSwayWow", 1.5},
                                                        {"startDiameterWow", 300.0},
                                                        {"stopDiameterWow", 120.0}});
    controller->settingsUpdate("SettingsUpdateCD4Tab", {{"useHumRemovalBassCompensationCD4", true}, {"outputCD4", 2}});
    struct Expect {
        const char* key;
        const char* value;
    } expected[] = {
        {"HiResType", "2"},           {"ClipManagement", "4"},         {"ClipThreshold", "0.500000"},
        {"WarnPreprocess", "NO"},     {"UseWowCorrection", "YES"},     {"RotationalSpeedWow", "3"},
        {"PitchCorrectionWow", "2"},  {"TonearmSwayWow", "1.500000"},  {"StartDiameterWow", "300.000000"},
        {"StopDiameterWow", "120.000000"}, {"UseHumRemovalBassCompensationCD4", "YES"}, {"OutputCD4", "2"},
    };
    for (const Expect& e : expected) EXPECT_EQ(store->value(e.key).toStdString(), e.value) << e.key;
    // The engine reads the two live settings through the host.
    EXPECT_EQ(controller->StoredSetting("WarnPreprocess"), "NO");
    EXPECT_EQ(controller->StoredSetting("ClipManagement"), "4");
    // The snapshot is built from the stored settings, so the new hiResType shows in it.
    EXPECT_EQ(controller->snapshot().ditherType, 1);
    EXPECT_EQ(controller->snapshot().hiResType, 2);
}

TEST_F(JobTableControllerTest, DisplayOptionsReformTheSourceNames) {
    addAnalysed({"Song.wav"});
    // By default the table shows the bare name without folder or extension.
    EXPECT_EQ(controller->job(0).sourceNameTableText(), "Song");
    int redraws = 0;
    QObject::connect(controller.get(), &JobTableController::allRowsChanged, [&] { ++redraws; });
    // One notice changes both display options; names are remade and the table is redrawn once.
    controller->settingsUpdate("SettingsUpdateDestinationTableText", {{"showFileExt", true}, {"showFullPath", true}});
    EXPECT_EQ(controller->job(0).sourceNameTableText(), path("Song.wav").toStdString());
    EXPECT_EQ(store->value("ShowFileExt"), "YES");
    EXPECT_EQ(store->value("ShowFullPath"), "YES");
    EXPECT_EQ(redraws, 1);
}

TEST_F(JobTableControllerTest, QuestionsAreAskedOnTheMainThreadWhileTheWorkerWaits) {
    QThread* askedOn = nullptr;
    std::string askedNames;
    JobTableController::Questions q;
    // The test saves the thread it is called on, to show questions run on the main thread and not
    // on the worker.
    q.alreadyProcessed = [&](AudioFile&, const std::string& names) {
        askedOn = QThread::currentThread();
        askedNames = names;
    };
    q.clipping = [](AudioFile&) { return 1001; };
    controller->setQuestions(q);
    std::atomic<int> answer{0};
    JobTableController::Stages stages;
    stages.analyse = [&](AudioFile& f, std::mutex&, const JobSettings&) {
        // Called from the worker; it blocks until the main thread has asked and answered while
        // waitUntilIdle waits.
        f.host().ShowFileAlreadyProcessedWarning(f, "WEXHOLDEN + Razezi");
        answer = f.host().ShowClippingGainWarning(f);
        f.setState(4);
    };
    controller->setStages(stages);
    controller->addNewFileToQueue(path("asked.wav"));
    ASSERT_TRUE(controller->waitUntilIdle(5000));
    EXPECT_EQ(askedOn, QThread::currentThread());
    EXPECT_EQ(askedNames, "WEXHOLDEN + Razezi");
    // The answer given on the main thread goes back to the worker unchanged.
    EXPECT_EQ(answer.load(), 1001);
}

// Up to N conversions run at once and start in queue order; two that would choose the same
// output name (same folder, same base name and suffix) never run side by side, and a later
// job with a free name starts meanwhile. Row states, colours, redraws and the batch's
// done-of-total follow every busy row.
TEST_F(JobTableControllerTest, ConversionsRunSideBySideInQueueOrderApartFromSharedNames) {
    // "one" and "two" hold sources with the same base name; "out" collects all outputs, so
    // take.wav and take.flac would get the same output name.
    for (const char* folder : {"one", "two", "out"}) ASSERT_TRUE(QDir(dir.path()).mkpath(folder));
    controller->setConversionThreads(2);
    controller->updateDestinationFolderOption(2, false);
    controller->setDestinationFolder(path("out"), false);

    std::vector<std::string> started;
    int running = 0, maxRunning = 0;
    // Every process stage is held until its bare file name is released, so the test decides when
    // each one ends.
    HeldJobs held({"take.wav", "other.wav", "take.flac", "last.wav"});
    JobTableController::Stages stages;
    stages.analyse = [](AudioFile& f, std::mutex&, const JobSettings&) { f.setState(4); };
    // started, running and maxRunning change only under held's lock, inside hold or locked, and
    // the test reads them through locked.
    stages.process = [&](AudioFile& f, std::mutex& lock, const JobSettings&) {
        std::lock_guard g(lock);
        f.setState(7);
        // Ten units before blocking: the running job counts as one tenth through a ten-step job.
        f.updateProgressTableText(10);
        f.RefreshView();
        const std::string name = FileNameOf(f);
        held.hold(name, [&] {
            started.push_back(name);
            maxRunning = std::max(maxRunning, ++running);
        });
        held.locked([&] { --running; });
        f.updateProgressTableText(100);
        f.setState(8);
    };
    controller->setStages(stages);
    QList<int> redrawn;
    QObject::connect(controller.get(), &JobTableController::rowsChanged, [&](const QList<int>& rows) { redrawn << rows; });
    // Waits for at least `count` starts, then copies the list out under the lock.
    const auto startedSoFar = [&](size_t count) {
        held.waitFor([&] { return started.size() >= count; });
        return held.locked([&] { return started; });
    };
    const auto release = [&](const std::string& name) { held.release(name); };
    // Polls up to about 5 s, then runs the event loop once so row-change signals are delivered
    // before the checks.
    const auto waitForState = [&](int row, int32_t state) {
        for (int i = 0; i < 5000 && controller->job(row).state() != state; ++i) QThread::msleep(1);
        QCoreApplication::processEvents();
        return controller->job(row).state() == state;
    };

    addAnalysed({"one/take.wav", "other.wav", "two/take.flac", "last.wav"});
    // Queue order is take.wav (row 0), other.wav (1), take.flac (2), last.wav (3), with two
    // conversion threads.
    ASSERT_EQ(controller->processQueue(JobTableController::ConvertCommand::Toolbar), 4);
    using Names = std::vector<std::string>;
    // The first two in the queue start together (which of them gets going first is open).
    Names first = startedSoFar(2);
    std::sort(first.begin(), first.end());
    ASSERT_EQ(first, (Names{"other.wav", "take.wav"}));
    // Delivers queued rowsChanged signals, so redrawn holds rows 0 and 1.
    QCoreApplication::processEvents();
    for (int row : {0, 1}) {
        EXPECT_EQ(controller->effectiveState(row), 7);
        EXPECT_EQ(controller->rowColour(row), JobTableController::RowColour::Green);
        EXPECT_TRUE(redrawn.contains(row)) << row;
    }
    for (int row : {2, 3}) EXPECT_EQ(controller->effectiveState(row), 5) << "waiting: " << row;
    JobTableController::BatchProgress p = controller->batchProgress();
    EXPECT_EQ(p.done, 0);
    EXPECT_EQ(p.total, 4);
    // Before any has ended, a running job is taken to need ten steps: 10 of 1000 points each.
    EXPECT_EQ(p.percent, 0) << "(0.01 + 0.01 + 0 + 0) / 4";

    // The second job ends: the next job with a free name starts, the same-named one waits.
    release("other.wav");
    const Names three = startedSoFar(3);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[2], "last.wav");
    ASSERT_TRUE(waitForState(1, 8));
    EXPECT_EQ(controller->effectiveState(2), 5);
    p = controller->batchProgress();
    EXPECT_EQ(p.done, 1);
    // The ended one took 100 points: the running ones are a tenth through.
    EXPECT_EQ(p.percent, 30) << "(0.1 + 1 + 0 + 0.1) / 4";

    // With take.wav ended, take.flac's name is free and it starts as the fourth.
    release("take.wav");
    const Names four = startedSoFar(4);
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four[3], "take.flac");
    release("last.wav");
    release("take.flac");
    ASSERT_TRUE(controller->waitUntilIdle(5000));
    // Never more than the two threads chosen.
    EXPECT_EQ(maxRunning, 2);
    for (int row = 0; row < 4; ++row) EXPECT_EQ(controller->effectiveState(row), 8) << row;
    p = controller->batchProgress();
    EXPECT_EQ(p.done, 4);
    EXPECT_EQ(p.percent, 100);
    EXPECT_FALSE(p.running());
}

// Conversions running at once share one memory budget. A changed "MemoryBudget" setting waits
// until no conversion runs: a job starting beside a running one still shares the old budget.
TEST_F(JobTableControllerTest, ABudgetChangeWaitsUntilNoConversionRuns) {
    controller->setConversionThreads(2);
    // Written only inside hold under held's lock, and read by the test through waitFor and after
    // the jobs have ended.
    std::map<std::string, MemoryBudget*> budgetOf;
    HeldJobs held({"a.wav", "b.wav", "c.wav", "d.wav"});
    JobTableController::Stages stages;
    stages.analyse = [](AudioFile& f, std::mutex&, const JobSettings&) { f.setState(4); };
    stages.process = [&](AudioFile& f, std::mutex& lock, const JobSettings&) {
        std::lock_guard g(lock);
        f.setState(7);
        const std::string name = FileNameOf(f);
        // Saves which budget object each job was given.
        held.hold(name, [&] { budgetOf[name] = f.sharedBudget; });
        f.setState(8);
    };
    controller->setStages(stages);
    const auto release = [&](const std::string& name) { held.release(name); };
    const auto budgetsSeen = [&](size_t count) { return held.waitFor([&] { return budgetOf.size() >= count; }); };

    addAnalysed({"a.wav", "b.wav", "c.wav", "d.wav"});
    // The budget shared before any setting changes.
    const std::shared_ptr<MemoryBudget> before = controller->memoryBudget();
    EXPECT_EQ(before->total(), DefaultMemoryBudget()) << "0 stands for a quarter of this machine's memory";
    // a.wav and b.wav run together on the one budget.
    ASSERT_EQ(controller->processQueue(JobTableController::ConvertCommand::Selection, {0, 1}), 2);
    ASSERT_TRUE(budgetsSeen(2));
    EXPECT_EQ(budgetOf["a.wav"], before.get());
    EXPECT_EQ(budgetOf["b.wav"], before.get());

    // The new value is stored at once, but the live budget changes only when no conversion runs.
    controller->settingsUpdate("SettingsUpdateMemoryBudget", {{"memoryBudget", 64.0}});
    EXPECT_EQ(store->value("MemoryBudget"), "64.000000");
    EXPECT_EQ(controller->memoryBudget(), before) << "not while conversions run";
    // c.wav is queued while b.wav still runs.
    ASSERT_EQ(controller->processQueue(JobTableController::ConvertCommand::Selection, {2}), 1);
    release("a.wav");
    ASSERT_TRUE(budgetsSeen(3));
    EXPECT_EQ(budgetOf["c.wav"], before.get()) << "started beside b.wav, it shares b.wav's budget";

    release("b.wav");
    release("c.wav");
    ASSERT_TRUE(controller->waitUntilIdle(5000));
    // Once idle the 64 setting takes effect: 64 << 20 bytes, 64 MiB.
    EXPECT_EQ(controller->memoryBudget()->total(), 64u << 20);
    ASSERT_EQ(controller->processQueue(JobTableController::ConvertCommand::Selection, {3}), 1);
    ASSERT_TRUE(budgetsSeen(4));
    // The first job after the change gets the new budget.
    EXPECT_EQ(budgetOf["d.wav"], controller->memoryBudget().get());
    release("d.wav");
    ASSERT_TRUE(controller->waitUntilIdle(5000));
    for (int row = 0; row < 4; ++row) EXPECT_EQ(controller->effectiveState(row), 8) << row;
}

// Two conversions side by side that both need an answer ask one after the other: while the
// first dialog is open (running its own event loop, as a modal dialog does) the other worker,
// which asks only then, waits; each of the two questions is asked once.
TEST_F(JobTableControllerTest, QuestionsOfParallelJobsAreAskedOneAtATime) {
    controller->setConversionThreads(2);
    std::atomic<bool> firstOpen{false}, secondAsking{false};
    // Touched only on the main thread, where questions are asked.
    int open = 0, maxOpen = 0, asked = 0;
    bool secondAskedMeanwhile = false;
    // Stands in for a modal dialog. The first question runs the event loop until the second worker
    // is about to ask, then 50 ms more, long enough for a second question to open if nothing held
    // it back.
    const auto dialog = [&] {
        maxOpen = std::max(maxOpen, ++open);
        if (++asked == 1) {
            firstOpen = true;
            // Gives up after about 5 s, so the test still ends if the second worker never asks.
            for (int i = 0; i < 5000 && !secondAsking; ++i) {
                QCoreApplication::processEvents();
                QThread::msleep(1);
            }
            secondAskedMeanwhile = secondAsking;
            for (int i = 0; i < 50; ++i) {
                QCoreApplication::processEvents();
                QThread::msleep(1);
            }
        }
        --open;
    };
    JobTableController::Questions q;
    q.alreadyProcessed = [&](AudioFile&, const std::string&) { dialog(); };
    q.clipping = [&](AudioFile&) {
        dialog();
        return 1001;
    };
    controller->setQuestions(q);
    std::atomic<int> answer{0};
    JobTableController::Stages stages;
    stages.analyse = [](AudioFile& f, std::mutex&, const JobSettings&) { f.setState(4); };
    // earlier.wav asks its question at once; loud.wav waits until the first dialog is open, then
    // marks that it asks and blocks for its answer.
    stages.process = [&](AudioFile& f, std::mutex& lock, const JobSettings&) {
        std::lock_guard g(lock);
        f.setState(7);
        if (f.inputFile.find("earlier") != std::string::npos) {
            f.host().ShowFileAlreadyProcessedWarning(f, "WEXHOLDEN");
        } else {
            for (int i = 0; i < 5000 && !firstOpen; ++i) QThread::msleep(1);
            secondAsking = true;
            answer = f.host().ShowClippingGainWarning(f);
        }
        f.setState(8);
    };
    controller->setStages(stages);
    addAnalysed({"earlier.wav", "loud.wav"});
    ASSERT_EQ(controller->processQueue(JobTableController::ConvertCommand::Toolbar), 2);
    // Twice the usual wait, since each dialog may run for seconds.
    ASSERT_TRUE(controller->waitUntilIdle(10000));
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(secondAskedMeanwhile) << "the second job asked while the first dialog was open";
    // The second question waited even while the first dialog ran its own event loop.
    EXPECT_EQ(maxOpen, 1) << "never two questions open at once";
    EXPECT_EQ(answer.load(), 1001);
}

TEST_F(JobTableControllerTest, RefreshNoticesAreCoalescedIntoRowRedraws) {
    std::vector<QList<int>> redraws;
    QObject::connect(controller.get(), &JobTableController::rowsChanged,
                     [&](const QList<int>& rows) { redraws.push_back(rows); });
    JobTableController::Stages stages;
    stages.analyse = [](AudioFile& f, std::mutex&, const JobSettings&) {
        // A thousand refresh notices from the worker must collapse into far fewer redraws.
        for (int i = 0; i < 1000; ++i) f.RefreshView();
        f.setState(4);
    };
    controller->setStages(stages);
    controller->addNewFileToQueue(path("busy.wav"));
    ASSERT_TRUE(controller->waitUntilIdle(5000));
    ASSERT_FALSE(redraws.empty());
    // Under 100 redraws for 1000 notices, each for row 0 alone.
    EXPECT_LT(redraws.size(), 100u);
    for (const QList<int>& rows : redraws) EXPECT_EQ(rows, QList<int>{0});
}

TEST_F(JobTableControllerTest, RowColours) {
    addAnalysed({"c.wav"});
    // One real row whose state and flags each case overwrites; all three flag fields are set every
    // time, so no case sees the last one's values.
    AudioFile& f = controller->job(0);
    using C = JobTableController::RowColour;
    struct Case {
        int32_t state;
        uint32_t error, warning;
        uint64_t warning_1;
        C colour;
    } cases[] = {
        {4, 0, 0, 0, C::Normal}, {4, 32, 0, 0, C::Red},     {7, 0, 2, 0, C::Green},  {7, 1, 0, 0, C::Red},
        {8, 0, 0, 0, C::Green},  {8, 0, 1, 0, C::Orange},   {4, 0, 0, 2, C::Orange}, {8, 0, 0, 1, C::Green},
        {4, 0, 0, 1, C::Normal}, {9, 4, 0, 0, C::Red},
    };
    for (const Case& c : cases) {
        f.setState(c.state);
        f.error = c.error;
        f.warning = c.warning;
        f.warning_1 = c.warning_1;
        EXPECT_EQ(controller->rowColour(0), c.colour)
            << "state " << c.state << " error " << c.error << " warning " << c.warning << " warning_1 " << c.warning_1;
    }
}

TEST_F(JobTableControllerTest, PromptAndStartupLog) {
    // The table's prompt text is static and needs no controller.
    EXPECT_EQ(JobTableController::promptText().toStdString(),
              "Welcome to Phonarium 2.1.0\nDrop the audio files you want to enhance into this table");
    lines.clear();
    // start() is called again after clearing, so the startup log can be read from its first line.
    controller->start();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "<Info> -------------------------------------------");
    EXPECT_EQ(lines[1], "<Info> Phonarium v2.1.0");
    EXPECT_EQ(lines[2], "<Info> -------------------------------------------");
    EXPECT_EQ(lines[3], "<Info> Reading user defaults...");
    // The stored preprocessed-file warning setting is logged as it is read.
    EXPECT_TRUE(logged("<Info> Warn preprocessed file: 1"));
}

}  // namespace
}  // namespace phonarium::app
