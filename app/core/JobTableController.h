// The job-table controller: owns the ordered list of jobs, the analysis lock, one serial
// worker for analyses (one at a time, in the order they were asked for) and one bounded pool
// for conversions (up to N at once, started in queue order, two that could choose the same
// output name never side by side, all sharing one memory budget); an analysis and conversions
// may run side by side, and no thread is made per file. It builds each stage's settings
// snapshot, writes announced settings changes to the store, decides the context menu, and
// answers the engine's host requests: log lines, coalesced refresh notices for the view, the
// two stored settings a job re-reads, and the two questions, which are asked one at a time on
// the controller's (main) thread while the asking worker waits.
//
// QtCore only: the window shows the rows, the menus and the dialogs.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/job/AudioFile.h"
#include "engine/job/MemoryBudget.h"

namespace phonarium::app {

class SettingsStore;
class SelectionModel;

class JobTableController : public QObject, public EngineHost {
    Q_OBJECT
public:
    using LogFunction = std::function<void(const std::string&)>;

    // The two stage entry points; tests may replace them with scripted stages.
    using StageFunction = std::function<void(AudioFile&, std::mutex&, const JobSettings&)>;
    struct Stages {
        StageFunction analyse;
        StageFunction process;
    };
    // The two questions, asked on the controller's thread. Without them the dialog's
    // default answer is taken (no warning shown; "Attenuate").
    struct Questions {
        std::function<void(AudioFile&, const std::string& names)> alreadyProcessed;
        std::function<int(AudioFile&)> clipping;
    };

    JobTableController(SettingsStore& store, LogFunction log, QObject* parent = nullptr);
    ~JobTableController() override;

    SettingsStore& store() { return store_; }
    SelectionModel& selection() { return *selection_; }

    // Start-up: the settings log ("<Info> Phonarium v..." and one line per setting) and
    // the window's choices restored from the store.
    void start();

    void setStages(Stages stages);
    void setQuestions(Questions questions);

    // How many conversions may run at once (at least 1; by default the number of cores).
    // Lowering it lets the running ones finish; no new one starts until fewer run.
    void setConversionThreads(unsigned threads);
    unsigned conversionThreads() const;
    // The memory budget the conversions share, built from the stored "MemoryBudget" (MiB; 0:
    // a quarter of physical memory). A changed setting takes effect once no conversion runs.
    std::shared_ptr<MemoryBudget> memoryBudget() const;

    // ---- The table ---------------------------------------------------------------------
    int rowCount() const { return int(jobs_.size()); }
    AudioFile& job(int row) const { return *jobs_.at(size_t(row)).file; }
    int rowOf(const AudioFile* job) const;
    // The job's state as the table sees it: a job waiting in the analysis queue counts as
    // analysing (3), one waiting in the conversion queue as queued (5).
    int32_t effectiveState(int row) const;
    bool isBusy(int row) const;
    // Whether any analysis or conversion is running or waiting.
    bool working() const;
    // Waits (running the event loop) until both queues are empty; false on timeout.
    bool waitUntilIdle(int timeoutMs);

    enum class RowColour { Normal, Red, Green, Orange };
    RowColour rowColour(int row) const;

    // "Welcome to Phonarium %@" and its second line, shown over an empty table.
    static QString promptText();
    static bool isAcceptedExtension(const QString& path);

    // ---- Adding ------------------------------------------------------------------------
    // A dropped or named file: refuses folders and unsupported extensions with the
    // "Cannot add" warning and a beep; otherwise appends the job and starts its analysis.
    bool addNewFileToQueue(const QString& path);
    // Files chosen in the file-open dialog (already restricted to audio extensions).
    void addFiles(const QStringList& paths);
    // Files and folders named on the command line, dropped or opened: a folder adds the
    // audio files inside it (and its subfolders), sorted by name; other paths are added as
    // by addNewFileToQueue. Returns the number of rows added.
    int addPaths(const QStringList& paths);
    // The same for paths as the operating system's bytes (command-line arguments, dropped
    // URLs): a name that is not valid UTF-8 is kept exactly, so its file can be opened.
    int addPathBytes(const std::vector<std::string>& paths);
    // The audio files inside a folder and its subfolders as OS bytes, sorted by path
    // (numbers in names compare by value).
    static std::vector<std::string> audioFilesInFolder(const std::string& folder);
    static QStringList audioFilesInFolder(const QString& folder);
    // Starts the analysis of the job in this row (state 2 only).
    void analyseAudioFile(int row);

    // ---- Destination -------------------------------------------------------------------
    QString destinationFolder() const { return destinationFolder_; }
    int destinationFolderOption() const { return destinationFolderOption_; }
    // The folder text as the user typed or chose it; byDialog logs "Destination path".
    void setDestinationFolder(const QString& path, bool byDialog);
    void updateDestinationFolderOption(int tag, bool byUser);
    // The destination folder field's text, or the Music folder when it is empty.
    QString effectiveDestinationFolder() const;

    // ---- Converting --------------------------------------------------------------------
    enum class ConvertCommand { Toolbar, ContextMenu, Selection };
    // Starts the conversion of every chosen job in state 4 without error; returns how many
    // were started and beeps when none was. When the destination folder is not a writable
    // folder nothing is started: the rows and the log name the folder.
    int processQueue(ConvertCommand command, const QList<int>& selectedRows = {});
    // Converts completed or failed rows again with the current settings: each row gets a
    // fresh job for its source, which is analysed and then converted. Returns how many.
    int convertAgain(const QList<int>& rows);
    // Why the destination cannot take the outputs (empty when it can).
    QString destinationProblem() const;

    // The conversions started since the last time none was running: how many have ended,
    // the overall percentage and the time left. The percentage weighs each file by its
    // length and each running one by the steps it has done (against what the finished ones
    // of the batch took); it never goes down while the batch runs.
    struct BatchProgress {
        int done = 0;
        int total = 0;
        int percent = 0;
        int secondsLeft = -1;  // -1 while too little is done to tell
        bool running() const { return done < total; }
    };
    BatchProgress batchProgress() const;
    // Stops the batch without quitting: conversions not yet begun are not started (their rows
    // are ready to convert again) and running ones stop at once, writing nothing (their
    // unfinished outputs are removed). Returns how many running conversions were stopped.
    int stopBatch();

    // Quitting while jobs run: waiting analyses and conversions are dropped, questions take
    // their default answers and the unfinished outputs of this process are removed from the
    // destination folders. Returns the paths removed. The running stage is left to the end
    // of the process.
    QStringList stopForQuit();
    // Removes this process's unfinished outputs from the folders conversions write to.
    QStringList removeUnfinishedOutputs();
    // The settings snapshot a stage receives now.
    JobSettings snapshot() const;

    // ---- Context menu ------------------------------------------------------------------
    enum MenuItem { kConvert, kShow, kPlay, kCopyMetrics, kDelete, kConvertAgain, kMenuItemCount };
    // What the context menu offers for a row, as bits (set by menuNeedsUpdate).
    enum ContextAction : int {
        kActionPlay = 1,
        kActionShow = 2,
        kActionDelete = 4,
        kActionCopyMetrics = 8,
        kActionConvert = 16,
    };
    int contextAction(int row) const { return jobs_[size_t(row)].contextAction; }
    struct ContextMenu {
        QString titles[kMenuItemCount];
        bool enabled[kMenuItemCount] = {};
    };
    // Decides the menu for a right click on clickedRow (-1: outside any row) with the
    // given selection, and remembers the rows acted on for the menu's commands.
    ContextMenu menuNeedsUpdate(int clickedRow, const QList<int>& selectedRows);
    // Rows acted on by the last context menu, in table order.
    QList<int> contextMenuRows() const;
    // The file a double click opens: the converted file of a completed row, else the source.
    QString fileToPlay(int row) const;

    // Destination paths of the completed jobs among the rows (last row first); beeps when
    // there is none. The window opens or reveals them.
    QStringList convertedFilePaths(const QList<int>& rows);
    // The metrics report of the rows (first to last) as lines; beeps when empty.
    QStringList metricsLines(const QList<int>& rows);
    // Removes the rows that may be removed (states 2, 4, 8, 9); busy rows stay with a
    // "Cannot remove row" warning each and one beep. Returns the number removed.
    int remove(const QList<int>& rows);
    int removeAll();

    // ---- Pictures of a row (context menu) ----------------------------------------------
    // "Show Response" and "Show Level over Time" act on the one row of the last context
    // menu: the response for a row ready to convert or converted, the level over time for a
    // converted row. Neither applies to several rows at once.
    struct PictureItems {
        int row = -1;
        bool response = false;
        bool level = false;
    };
    PictureItems pictureItems() const;
    // The settings a row's response shows: the row's own for a converted row, the ones a
    // conversion started now would take for a row ready to convert.
    JobSettings responseSettings(int row) const;
    // The files of a converted row's level picture and whether the conversion measured
    // loudness (then the picture shows short-term loudness, else RMS).
    struct LevelFiles {
        std::string source, result;
        bool loudness = false;
    };
    LevelFiles levelFiles(int row) const;

    // ---- Settings notices --------------------------------------------------------------
    // A settings-update notice: each entry is written to the store under its key
    // (the entry name with an upper-case first letter).
    void settingsUpdate(const QString& notice, const QVariantMap& values);

    // ---- EngineHost --------------------------------------------------------------------
    void Log(const std::string& line) override;
    void RefreshView(AudioFile& job) override;
    std::string StoredSetting(const std::string& key) override;
    void ShowFileAlreadyProcessedWarning(AudioFile& job, const std::string& names) override;
    int ShowClippingGainWarning(AudioFile& job) override;
    // 0.5: a stage waiting or analysing runs lowered; 1.0: a conversion holding its lock.
    void SetThreadPriority(double priority) override;
    std::string ApplicationVersion() const override;

signals:
    void beep();
    // A short text saying what was refused and why, or what was started (the status bar).
    void statusMessage(const QString& text);
    // The batch of conversions progressed, started or ended.
    void batchChanged();
    void rowsAboutToBeInserted(int first, int last);
    void rowsInserted();
    void rowsAboutToBeRemoved(int first, int last);
    void rowsRemoved();
    // Rows whose texts changed (coalesced refresh notices).
    void rowsChanged(const QList<int>& rows);
    // Every row's texts may have changed (display options).
    void allRowsChanged();

private:
    class SerialWorker;
    class ConversionPool;
    struct Entry {
        std::shared_ptr<AudioFile> file;
        std::shared_ptr<std::atomic<int>> pending;  // 0 none, 3 analysis queued, 5 conversion queued
        int contextAction = 0;                      // ContextAction bits offered for the row
    };

    void appendJob(const std::string& path);
    void refuse(const QString& text);
    void queueConversion(Entry& e, const JobSettings& settings);
    // Hands a job's conversion to the pool; the job is refreshed when it ends.
    void postConversion(const std::shared_ptr<AudioFile>& file, const std::shared_ptr<std::atomic<int>>& pending,
                        const JobSettings& settings, const StageFunction& stage);
    // The stored "MemoryBudget" in bytes (0: the machine's default).
    uint64_t budgetSettingBytes() const;
    // Runs ask on the main thread while this worker waits, one question at a time.
    void askOnMainThread(const std::function<void()>& ask);
    // seconds: the source's length, read before any worker may change the job.
    void addToBatch(const std::shared_ptr<AudioFile>& job, const std::shared_ptr<std::atomic<int>>& pending,
                    std::string textBeforeQueue, double seconds);
    // Called by name through the event queue, so that no functor made on a worker thread
    // crosses to the main thread (see askOnMainThread).
    Q_INVOKABLE void flushRefresh();
    Q_INVOKABLE void answerPendingQuestion();
    void removeRow(int row);
    Entry* entryOf(const AudioFile* job);

    SettingsStore& store_;
    LogFunction log_;
    std::unique_ptr<SelectionModel> selection_;
    Stages stages_;
    Questions questions_;
    std::vector<Entry> jobs_;
    std::vector<const AudioFile*> contextJobs_;
    QString destinationFolder_;
    int destinationFolderOption_ = 1;

    std::mutex analysisLock_;
    // Held by a worker from asking a question until it has the answer, so that a second
    // question waits while a dialog is open.
    std::mutex questionLock_;
    std::atomic<const std::function<void()>*> pendingQuestion_{nullptr};
    std::atomic<bool> questionAnswered_{false};

    std::mutex refreshMutex_;
    std::set<const AudioFile*> dirty_;
    bool refreshPosted_ = false;
    std::atomic<bool> stopping_{false};

    struct BatchEntry {
        std::shared_ptr<AudioFile> file;
        std::shared_ptr<std::atomic<int>> pending;
        std::string textBeforeQueue;  // the row's state text before "Queued"
        double seconds = 0;           // the source's length (its weight in the progress), 0 unknown
        bool dropped = false;         // stopped before it began: no longer part of the batch
    };
    // Whether the entry's conversion has ended (completed, failed or stopped).
    static bool Ended(const BatchEntry& b);
    // Starts a new batch unless one is running.
    void beginBatchUnlessRunning();
    std::vector<BatchEntry> batch_;
    QElapsedTimer batchClock_;
    mutable double batchShown_ = 0;  // the fraction last reported, which the next may not go below

    std::unique_ptr<SerialWorker> analysisWorker_;
    std::unique_ptr<ConversionPool> conversions_;
};

}  // namespace phonarium::app
