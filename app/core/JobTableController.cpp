/*
 * Keeps the table of audio jobs behind the main window and drives their work. Each added file
 * becomes an Entry holding a shared AudioFile and a shared pending flag, is analysed on one serial
 * worker thread, and is converted on a pool of threads keyed by output name, so two jobs writing
 * the same output never overlap. Workers report through RefreshView, which collects changed jobs
 * under a mutex and posts one queued flushRefresh to the main thread, where the row signals are
 * emitted. A batch list tracks the conversions started together for progress and stopping.
 * Questions from workers are answered on the main thread one at a time, and stopping_ makes
 * pending work and dialogs fall back to their defaults.
 */
#include "app/core/JobTableController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "app/core/MetricsReport.h"
#include "app/core/OutputNameKey.h"
#include "app/core/SelectionModel.h"
#include "app/core/SettingsStore.h"
#include "app/core/TemporaryFiles.h"
#include "engine/samples/ClipManagement.h"
#include "engine/job/Text.h"
#include "engine/job/Version.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace phonarium::app {

// One worker thread running tasks one at a time in the order they were queued.
class JobTableController::SerialWorker {
public:
    // The thread starts in the member initializer, so thread_ must stay declared last: the mutex,
    // condition variable and flags that run() uses are already constructed when it begins.
    SerialWorker() : thread_([this] { run(); }) {}
    // Destruction goes through stop(), so tasks not yet started are dropped and only the running
    // one is waited for.
    ~SerialWorker() { stop(); }

    // A task posted after stop() is discarded. The notify happens outside the lock so the woken
    // thread does not block at once on the mutex.
    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }
    // Idle means nothing queued and nothing executing. running_ covers the moment after a task was
    // popped, when tasks_ is already empty.
    bool idle() const {
        std::lock_guard lock(mutex_);
        return tasks_.empty() && !running_;
    }
    // Drops the waiting tasks and ends the thread after the running one.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            tasks_.clear();
        }
        wake_.notify_one();
        // joinable() keeps a second stop(), such as the destructor after an explicit stop, from
        // joining twice.
        if (thread_.joinable()) thread_.join();
    }
    // Drops the tasks that have not started; the running one goes on.
    void dropWaiting() {
        std::lock_guard lock(mutex_);
        tasks_.clear();
    }
    // Reports only whether a task is executing, not whether more are queued.
    bool runningTask() const {
        std::lock_guard lock(mutex_);
        return running_;
    }

private:
    void run() {
#if defined(__linux__)
        // Stage threads run at a lowered priority so the window stays responsive.
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5);
#endif
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                // The predicate guards against spurious wakeups. Stopping wins over queued tasks,
                // and stop() has already cleared them anyway.
                wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                if (stopping_) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
                // running_ is set in the same locked section that pops the task, so idle() never
                // sees an empty queue while the task is not yet marked running.
                running_ = true;
            }
            // The task runs without the lock, so post(), idle() and dropWaiting() stay usable from
            // other threads while it works.
            task();
            std::lock_guard lock(mutex_);
            running_ = false;
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// Up to N conversions at once on a fixed set of threads. Tasks start in the order they were
// posted, except that a task waits while another with the same key runs (tasks with one key
// run one after another in posting order) and the next one with a free key goes first. The
// pool owns the memory budget the running tasks share; a changed budget setting replaces it
// only when no task runs, so every job running at once draws on the same one.
class JobTableController::ConversionPool {
public:
    using Task = std::function<void(MemoryBudget&)>;

    // wantedBytes_ is set first so that rebuildBudget builds the initial budget at that size. The
    // threads start afterwards, when budget_ already exists.
    ConversionPool(unsigned threads, uint64_t budgetBytes) : wantedBytes_(budgetBytes) {
        rebuildBudget();
        setThreads(threads);
    }
    ~ConversionPool() { stop(); }

    void setThreads(unsigned threads) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            // At least one slot. Lowering the count only lowers limit_, which startable() checks;
            // the extra threads stay alive and idle. For example, going from 8 to 2 keeps all
            // eight threads waiting, but no more than two tasks run.
            limit_ = std::max(1u, threads);
            while (threads_.size() < limit_) threads_.emplace_back([this] { run(); });
        }
        // notify_all because a raised limit may let several waiting tasks start at once.
        wake_.notify_all();
    }
    unsigned threads() const {
        std::lock_guard lock(mutex_);
        return limit_;
    }
    // The new size applies now only when nothing runs. Otherwise the last running task rebuilds
    // the budget when it finishes.
    void setBudgetBytes(uint64_t bytes) {
        std::lock_guard lock(mutex_);
        wantedBytes_ = bytes;
        if (running_ == 0) rebuildBudget();
    }
    // A caller's copy of the pointer keeps its budget alive even after a rebuild replaces budget_.
    std::shared_ptr<MemoryBudget> budget() const {
        std::lock_guard lock(mutex_);
        return budget_;
    }
    // Tasks with equal keys are kept apart by startable(), so they run one after another.
    void post(std::string key, Task task) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            waiting_.push_back({std::move(key), std::move(task)});
        }
        // Every thread re-evaluates its predicate, because only one with a startable task will
        // take it.
        wake_.notify_all();
    }
    bool idle() const {
        std::lock_guard lock(mutex_);
        return waiting_.empty() && running_ == 0;
    }
    // Drops the tasks that have not started; the running ones go on.
    void dropWaiting() {
        std::lock_guard lock(mutex_);
        waiting_.clear();
    }
    // Drops the waiting tasks and ends the threads after the running tasks.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            waiting_.clear();
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    struct Waiting {
        std::string key;
        Task task;
    };

    // The first waiting task that may start now (under the mutex).
    std::deque<Waiting>::iterator startable() {
        // A full pool starts nothing, whatever the keys. Otherwise the earliest waiting task whose
        // key is not running is chosen. With keys A, A, B waiting and A running, B starts and both
        // A tasks keep waiting in their order.
        if (running_ >= limit_) return waiting_.end();
        return std::find_if(waiting_.begin(), waiting_.end(),
                            [this](const Waiting& w) { return runningKeys_.count(w.key) == 0; });
    }
    void rebuildBudget() {
        // Nothing changes when the size already matches. The first call always builds, because
        // budget_ starts empty.
        if (budget_ && budgetBytes_ == wantedBytes_) return;
        // A replaced budget stays alive for any task still holding a shared_ptr to it.
        budget_ = std::make_shared<MemoryBudget>(wantedBytes_);
        budgetBytes_ = wantedBytes_;
    }

    void run() {
#if defined(__linux__)
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5);
#endif
        for (;;) {
            Waiting next;
            std::shared_ptr<MemoryBudget> budget;
            {
                std::unique_lock lock(mutex_);
                auto it = waiting_.end();
                // The predicate stores the found position in it, so the task taken is exactly the
                // one that ended the wait. The iterator is used only while the same lock is held.
                wake_.wait(lock, [&] {
                    if (stopping_) return true;
                    it = startable();
                    return it != waiting_.end();
                });
                if (stopping_) return;
                next = std::move(*it);
                waiting_.erase(it);
                // A budget setting changed while the pool was busy is applied before the first
                // task of a new busy spell uses it.
                if (running_ == 0) rebuildBudget();
                ++running_;
                runningKeys_.insert(next.key);
                // This local shared_ptr keeps the budget alive for the whole task, even if budget_
                // is replaced meanwhile.
                budget = budget_;
                // From the first task of a busy spell to the last, buffers pass their pages on.
                if (!batch_) batch_.emplace(budget_->total());
            }
            // Runs without the lock; the MemoryBudget reference stays valid through the local
            // shared_ptr.
            next.task(*budget);
            {
                std::lock_guard lock(mutex_);
                runningKeys_.erase(next.key);
                if (--running_ == 0) rebuildBudget();  // a setting changed meanwhile takes effect now
                if (running_ == 0 && (waiting_.empty() || stopping_)) batch_.reset();  // the kept pages go back
            }
            // A slot is free, and a task waiting for this key may start.
            wake_.notify_all();
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Waiting> waiting_;
    // Keys of the tasks now running. A set is enough because startable() never lets two tasks with
    // one key run together.
    std::set<std::string> runningKeys_;
    unsigned limit_ = 1;
    unsigned running_ = 0;
    bool stopping_ = false;
    // wantedBytes_ is the latest setting and budgetBytes_ the size budget_ was built with. When
    // the two differ, a rebuild is due at the next idle moment.
    uint64_t wantedBytes_ = 0;
    uint64_t budgetBytes_ = 0;
    std::shared_ptr<MemoryBudget> budget_;
    // Present from the first task start of a busy spell until the pool empties. It is built from
    // the budget's total.
    std::optional<ConversionBatch> batch_;
    std::vector<std::thread> threads_;
};

namespace {

std::string S(const QString& s) { return s.toStdString(); }

// The length of an analysed source in seconds (0 when not known). Only for a job no worker
// is changing.
double SourceSeconds(const AudioFile& job) {
    // Frames divided by frame rate; for example, 441000 frames at 44100 Hz give 10 seconds. A
    // missing or zero value yields 0, so callers fall back to an average.
    return job.srcFrames > 0 && job.srcFrameRate > 0 ? job.srcFrames / job.srcFrameRate : 0;
}

// Name order as people count: runs of digits compare by value ("2" before "10"), the rest
// without regard to letter case, and ties by the exact text.
bool NaturalLess(const QString& a, const QString& b) {
    // Tracing "a2" against "a10": the letters match, then the digit runs "2" and "10" differ in
    // length, so "a2" is less. Leading zeros are stripped, so "007" and "7" tie here and the final
    // tie-break separates them.
    int i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            int ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            QStringView da = QStringView(a).mid(i, ei - i), db = QStringView(b).mid(j, ej - j);
            while (da.size() > 1 && da.front() == QLatin1Char('0')) da = da.mid(1);
            while (db.size() > 1 && db.front() == QLatin1Char('0')) db = db.mid(1);
            // Once leading zeros are gone, a longer run is the larger number. Equal-length runs
            // compare by text, which orders them by value even when the runs are longer than any
            // integer type holds.
            if (da.size() != db.size()) return da.size() < db.size();
            if (const int c = da.compare(db); c != 0) return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        // Other characters compare after case folding, so "B" and "b" tie here and are separated
        // only by the final exact comparison.
        const QChar ca = a[i].toCaseFolded(), cb = b[j].toCaseFolded();
        if (ca != cb) return ca < cb;
        ++i;
        ++j;
    }
    // One string ran out first: the one with fewer characters left is less. For example, "track"
    // comes before "track 2".
    if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
    // Reached only when every part tied; the exact QString order keeps different texts from
    // comparing equal.
    return a < b;
}

}  // namespace

// The selection model logs through this controller, and the analysis thread starts here. The
// conversion pool is built in the body once the core count is known.
JobTableController::JobTableController(SettingsStore& store, LogFunction log, QObject* parent)
    : QObject(parent),
      store_(store),
      log_(std::move(log)),
      selection_(std::make_unique<SelectionModel>(store, [this](const std::string& l) { Log(l); })),
      analysisWorker_(std::make_unique<SerialWorker>()) {
    // hardware_concurrency may report 0 when it is unknown; one conversion thread is used then.
    const unsigned cores = std::thread::hardware_concurrency();
    conversions_ = std::make_unique<ConversionPool>(cores == 0 ? 1 : cores, budgetSettingBytes());
    // The default stages call the job's own thread methods; setStages can replace them.
    stages_.analyse = [](AudioFile& f, std::mutex& m, const JobSettings& s) { f.AnalyseFileThread(m, s); };
    stages_.process = [](AudioFile& f, std::mutex& m, const JobSettings& s) { f.ProcessFileThread(m, s); };
}

JobTableController::~JobTableController() {
    // Questions asked from now on take their default answers, so a worker waiting for the
    // main thread is released while we wait for the running task to end.
    stopping_ = true;
    // Events are pumped only when the destructor runs on the controller's own thread with an
    // application present. Queued refreshes and blocking questions from workers are handled by
    // that thread's event loop.
    const bool pump = QCoreApplication::instance() && QThread::currentThread() == thread();
    // The analysis worker stops before the conversion pool. Each stop runs on a helper thread so
    // that this thread can keep pumping events meanwhile.
    const std::function<void()> stops[] = {[this] { analysisWorker_->stop(); }, [this] { conversions_->stop(); }};
    for (const std::function<void()>& stop : stops) {
        std::atomic<bool> done{false};
        std::thread stopper([&stop, &done] {
            stop();
            done = true;
        });
        // Pumps in short slices until the helper reports done. A worker blocked on a question to
        // this thread can only be released by its event loop.
        while (pump && !done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        // The join follows the pump loop. When not pumping, it simply waits until the stop has
        // ended the workers.
        stopper.join();
    }
}

// Routes settings warnings to the log before reading the startup lines, then loads the cached
// destination state and restores the selection.
void JobTableController::start() {
    store_.setWarningLog([this](const std::string& line) { Log(line); });
    const std::vector<std::string> lines = store_.StartupLogLines();
    if (store_.isUsable()) {
        for (const std::string& line : lines) Log(line);
    } else {
        // The header, then the failure instead of the settings; the window works on with
        // the registered defaults.
        for (size_t i = 0; i < lines.size() && i < 4; ++i) Log(lines[i]);
        Log(Format("<ERROR> Could not open standard user defaults in %s", "-[TableViewController awakeFromNib]"));
    }
    // The destination is cached in members. setDestinationFolder and updateDestinationFolderOption
    // keep this cache and the store in step.
    destinationFolder_ = store_.value(QStringLiteral("DestinationFolder"));
    destinationFolderOption_ = int(store_.integerValue(QStringLiteral("DestinationFolderOption")));
    selection_->restore();
}

void JobTableController::setStages(Stages stages) { stages_ = std::move(stages); }
void JobTableController::setQuestions(Questions questions) { questions_ = std::move(questions); }

// These forward to the pool. The budget pointer returned can be replaced later, when the setting
// changes and the pool is idle.
void JobTableController::setConversionThreads(unsigned threads) { conversions_->setThreads(threads); }
unsigned JobTableController::conversionThreads() const { return conversions_->threads(); }
std::shared_ptr<MemoryBudget> JobTableController::memoryBudget() const { return conversions_->budget(); }

// The setting is in MiB; for example, 512 gives 536870912 bytes. Zero or a negative value gives 0.
uint64_t JobTableController::budgetSettingBytes() const {
    const double mib = store_.realValue(QStringLiteral("MemoryBudget"));
    return mib > 0 ? static_cast<uint64_t>(mib * 1048576.0) : 0;
}

// ---- The table -------------------------------------------------------------------------------

int JobTableController::rowOf(const AudioFile* job) const {
    // Linear search by object identity. A job pointer finds its row until the row is removed or
    // convertAgain replaces its job.
    for (size_t i = 0; i < jobs_.size(); ++i)
        if (jobs_[i].file.get() == job) return int(i);
    return -1;
}

JobTableController::Entry* JobTableController::entryOf(const AudioFile* job) {
    const int row = rowOf(job);
    return row < 0 ? nullptr : &jobs_[size_t(row)];
}

// Merges the job's own state with the queued marker. A job queued for analysis (pending 3) that
// still reports state 2 shows as 3, and one queued for conversion (pending 5) still in state 4
// shows as 5. A row therefore counts as busy from the moment its task is posted.
int32_t JobTableController::effectiveState(int row) const {
    const Entry& e = jobs_.at(size_t(row));
    const int32_t state = e.file->state();
    const int pending = e.pending->load();
    if (pending == 3 && state == 2) return 3;
    if (pending == 5 && state == 4) return 5;
    return state;
}

bool JobTableController::isBusy(int row) const {
    const int32_t s = effectiveState(row);
    // Busy rows are the ones remove() keeps and convertAgain skips.
    return s == 1 || s == 3 || s == 5 || s == 6 || s == 7;
}

// True while the analysis thread or any conversion thread has work queued or running.
bool JobTableController::working() const { return !analysisWorker_->idle() || !conversions_->idle(); }

// Spins the event loop so that queued refreshes and worker questions are handled while waiting. It
// returns false once timeoutMs passes with work still present. The final processEvents delivers
// the refreshes the last task posted.
bool JobTableController::waitUntilIdle(int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (working()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    QCoreApplication::processEvents();
    return true;
}

JobTableController::RowColour JobTableController::rowColour(int row) const {
    const AudioFile& f = job(row);
    // The checks go in priority order. An error is red whatever the state, state 7 is green before
    // warnings count, and state 8 is green only without warnings. A warning_1 equal to 1 does not
    // count as a warning.
    if (f.error != 0) return RowColour::Red;
    const int32_t state = f.state();
    if (state == 7) return RowColour::Green;
    if (f.warning != 0 || (f.warning_1 != 0 && f.warning_1 != 1)) return RowColour::Orange;
    if (state == 8) return RowColour::Green;
    return RowColour::Normal;
}

QString JobTableController::promptText() {
    return QString::fromStdString(Format("Welcome to Phonarium %@", std::string(kApplicationVersion))) +
           QStringLiteral("\nDrop the audio files you want to enhance into this table");
}

// The suffix test ignores case, so "Song.flac" and "Song.FLAC" both pass. A name without a suffix
// fails.
bool JobTableController::isAcceptedExtension(const QString& path) {
    const QString ext = QFileInfo(path).suffix().toUpper();
    return ext == QLatin1String("AIF") || ext == QLatin1String("AIFF") || ext == QLatin1String("AIFC") ||
           ext == QLatin1String("WAV") || ext == QLatin1String("FLAC");
}

// ---- Adding ----------------------------------------------------------------------------------

void JobTableController::refuse(const QString& text) {
    // Every refusal both shows its text in the status line and beeps.
    emit statusMessage(text);
    emit beep();
}

namespace {

// A path's bytes as a text for messages and the extension test (invalid bytes are shown as
// replacement characters; the bytes themselves are what is opened).
QString Shown(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }
// The counterpart of Shown: the path's encoded file-system bytes, which the jobs and
// std::filesystem open.
std::string Bytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

// True only when exactly one job was added. A folder that expands to several files therefore gives
// false.
bool JobTableController::addNewFileToQueue(const QString& path) { return addPathBytes({Bytes(path)}) == 1; }

// Unlike addPathBytes, folders are refused here and files are appended without the extension test.
void JobTableController::addFiles(const QStringList& paths) {
    for (const QString& p : paths) {
        if (QFileInfo(p).isDir()) {
            Log(Format("<WARNING> Cannot add '%@' to the table view", S(p)));
            refuse(tr("Cannot add the folder %1.").arg(QFileInfo(p).fileName()));
            continue;
        }
        appendJob(Bytes(p));
    }
}

std::vector<std::string> JobTableController::audioFilesInFolder(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    std::error_code ec;
    // Errors end the walk quietly. A folder that cannot be opened gives an empty list, an error
    // part way through keeps what was found so far, and unreadable subfolders are skipped.
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        // A type error on one entry skips only that entry, without ending the walk.
        if (!it->is_regular_file(typeError)) continue;
        const std::string path = it->path().string();
        if (isAcceptedExtension(Shown(path))) files.push_back(path);
    }
    // Sorted by shown name in natural order. Two byte paths that decode to the same text fall back
    // to byte order, which keeps the order strict.
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        const QString sa = Shown(a), sb = Shown(b);
        if (sa != sb) return NaturalLess(sa, sb);
        return a < b;
    });
    return files;
}

QStringList JobTableController::audioFilesInFolder(const QString& folder) {
    QStringList files;
    // The returned strings are display text built by Shown.
    for (const std::string& f : audioFilesInFolder(Bytes(folder))) files << Shown(f);
    return files;
}

int JobTableController::addPaths(const QStringList& paths) {
    std::vector<std::string> bytes;
    for (const QString& p : paths) bytes.push_back(Bytes(p));
    return addPathBytes(bytes);
}

// Returns how many jobs were appended: one for each accepted file, and for a folder the number of
// audio files found in it. Each refused path adds nothing and refuses once.
int JobTableController::addPathBytes(const std::vector<std::string>& paths) {
    int added = 0;
    for (const std::string& p : paths) {
        std::error_code ec;
        // A path whose type cannot be read is treated as a file and then faces the extension test.
        const bool folder = std::filesystem::is_directory(p, ec);
        const QString name = QFileInfo(Shown(p)).fileName();
        if (!folder) {
            if (!isAcceptedExtension(Shown(p))) {
                Log(Format("<WARNING> Cannot add '%@' to the table view", p));
                refuse(tr("Cannot add %1: only WAV, AIFF, AIFF-C and FLAC files can be converted.").arg(name));
                continue;
            }
            appendJob(p);
            ++added;
            continue;
        }
        const std::vector<std::string> files = audioFilesInFolder(p);
        Log(Format("<Info> Adding %lu audio files from folder %@", static_cast<unsigned long>(files.size()), p));
        if (files.empty()) {
            Log(Format("<WARNING> Cannot add '%@' to the table view", p));
            refuse(tr("The folder %1 holds no WAV, AIFF, AIFF-C or FLAC files.").arg(name));
            continue;
        }
        for (const std::string& f : files) appendJob(f);
        added += int(files.size());
    }
    return added;
}

// The name display options are read when the job is created; settingsUpdate refreshes them later.
// Insertion is announced before and after, and analysis is queued for the new row at once.
void JobTableController::appendJob(const std::string& path) {
    const bool showExt = store_.boolValue(QStringLiteral("ShowFileExt"));
    const bool showPath = store_.boolValue(QStringLiteral("ShowFullPath"));
    Entry e{std::make_shared<AudioFile>(path, showExt, showPath, this), std::make_shared<std::atomic<int>>(0)};
    const int row = rowCount();
    emit rowsAboutToBeInserted(row, row);
    jobs_.push_back(std::move(e));
    emit rowsInserted();
    analyseAudioFile(row);
}

// Only a job in state 2 with nothing queued is sent, so calling this twice for the same row does
// not queue a second analysis.
void JobTableController::analyseAudioFile(int row) {
    if (row < 0 || row >= rowCount()) return;
    Entry& e = jobs_[size_t(row)];
    if (e.file->state() != 2 || e.pending->load() != 0) return;
    // Marked before posting, so effectiveState shows the row busy even before the worker picks the
    // task up.
    e.pending->store(3);
    // Settings are captured now; changes made while the task waits do not reach it.
    const JobSettings settings = snapshot();
    auto file = e.file;
    auto pending = e.pending;
    auto stage = stages_.analyse;
    // The lambda holds shared pointers, so the job outlives a removed row until its task ends. All
    // analyses share analysisLock_.
    analysisWorker_->post([this, file, pending, stage, settings] {
        // Once shutdown begins, the stage is skipped, but pending is still cleared and a refresh
        // posted.
        if (!stopping_) stage(*file, analysisLock_, settings);
        pending->store(0);
        RefreshView(*file);
    });
}

// ---- Destination -----------------------------------------------------------------------------

void JobTableController::setDestinationFolder(const QString& path, bool byDialog) {
    // byDialog only controls the log line; the path is cached and stored either way.
    destinationFolder_ = path;
    if (byDialog) Log(Format("<Info> Destination path: %@", S(path)));
    store_.set(QStringLiteral("DestinationFolder"), path);
}

// Tag 1 sends each output beside its source, as snapshot and destinationProblem read it; any other
// tag uses the destination folder.
void JobTableController::updateDestinationFolderOption(int tag, bool byUser) {
    destinationFolderOption_ = tag;
    store_.setInteger(QStringLiteral("DestinationFolderOption"), tag);
    if (byUser) {
        const char* title = tag == 1 ? "Same as source file" : "Destination folder";
        Log(Format("<Info> Destination folder option changed: %@ (%u)", std::string(title), unsigned(tag)));
    }
}

// An empty setting falls back to the music folder that SettingsStore provides.
QString JobTableController::effectiveDestinationFolder() const {
    return destinationFolder_.isEmpty() ? SettingsStore::MusicFolder() : destinationFolder_;
}

// ---- Converting ------------------------------------------------------------------------------

JobSettings JobTableController::snapshot() const {
    // The stored settings are overlaid with the window's current choices: destination, suffix,
    // both enhancements and the output format.
    JobSettings s = store_.Snapshot();
    s.destinationPath = S(effectiveDestinationFolder());
    s.destinationPathFollows = destinationFolderOption_ == 1;
    s.destinationFileSuffix = S(selection_->conversionSuffix());
    s.filterType_1 = selection_->getFilterType_1();
    s.filterType_2 = selection_->getFilterType_2();
    s.outputFormatType = selection_->getOutputFormatType();
    return s;
}

// Empty text means no problem, and the same-as-source option checks no folder. The checks run
// existence, then folder type, then writability, and the first failure is returned.
QString JobTableController::destinationProblem() const {
    if (destinationFolderOption_ == 1) return {};
    const QString folder = effectiveDestinationFolder();
    const QFileInfo info(folder);
    if (!info.exists()) return tr("The destination folder %1 does not exist.").arg(folder);
    if (!info.isDir()) return tr("The destination %1 is not a folder.").arg(folder);
    if (!info.isWritable()) return tr("The destination folder %1 is not writable.").arg(folder);
    return {};
}

// The old status text and the source length are captured before the job changes. stopBatch uses
// the text to restore the row if the conversion never starts.
void JobTableController::queueConversion(Entry& e, const JobSettings& settings) {
    const std::string before = e.file->stateTableText();
    const double seconds = SourceSeconds(*e.file);
    // Clears a stop request left from an earlier batch; otherwise the posted task would skip its
    // stage.
    e.file->clearStopRequest();
    // Set before posting, because the task may finish and reset pending to 0 at once. A 5 stored
    // afterwards would then stick.
    e.pending->store(5);
    e.file->setStateTableText("Queued");
    e.file->setProgressTableText("");
    postConversion(e.file, e.pending, settings, stages_.process);
    addToBatch(e.file, e.pending, before, seconds);
    RefreshView(*e.file);
}

void JobTableController::postConversion(const std::shared_ptr<AudioFile>& file,
                                        const std::shared_ptr<std::atomic<int>>& pending, const JobSettings& settings,
                                        const StageFunction& stage) {
    // The output name key keeps jobs that would write the same destination one after another. Jobs
    // with other keys run in parallel up to the thread limit.
    conversions_->post(OutputNameKey(file->inputFile, settings), [this, file, pending, stage,
                                                                  settings](MemoryBudget& budget) {
        // Each conversion holds its own processing lock: the pool bounds how many run.
        std::mutex processingLock;
        // The job sees the pool's budget only while its stage runs; the pointer is cleared before
        // the job is reported done.
        file->sharedBudget = &budget;
        // A conversion stopped before it began does not begin.
        if (!stopping_ && !file->stopRequested()) stage(*file, processingLock, settings);
        file->sharedBudget = nullptr;
        // pending drops to 0 before the refresh, so the flushed row already shows the job's own
        // state.
        pending->store(0);
        RefreshView(*file);
    });
}

void JobTableController::addToBatch(const std::shared_ptr<AudioFile>& job,
                                    const std::shared_ptr<std::atomic<int>>& pending, std::string textBeforeQueue,
                                    double seconds) {
    // The false flag marks the entry as counted. stopBatch sets it when a conversion is taken back
    // before it starts.
    batch_.push_back({job, pending, std::move(textBeforeQueue), seconds, false});
    emit batchChanged();
}

// A batch entry has ended once nothing is queued for it and the job is in state 8 or 9 or has an
// error.
bool JobTableController::Ended(const BatchEntry& b) {
    const int32_t state = b.file->state();
    return b.pending->load() == 0 && (state == 8 || state == 9 || b.file->error != 0);
}

// A running batch is extended. Otherwise the previous entries, the highest shown fraction and the
// clock are reset.
void JobTableController::beginBatchUnlessRunning() {
    if (batchProgress().running()) return;
    batch_.clear();
    batchShown_ = 0;
    batchClock_.start();
}

// Each file weighs its source seconds. Its share done is 1 once ended, or its progress units over
// the expected units while in state 5 or 7, capped at 0.99. Example: files of 60 s and 30 s, the
// first completed with 1000 units and the second at 500, give (60 + 30·0.5) / 90, shown as 83%.
JobTableController::BatchProgress JobTableController::batchProgress() const {
    BatchProgress p;
    // Until the first conversion of the batch ends, a running one is taken to need this many
    // progress points (ten steps); then what the ended ones took on average.
    constexpr double kGuessedUnits = 1000;
    double endedUnits = 0;
    int completed = 0;
    double knownSeconds = 0;
    int known = 0;
    for (const BatchEntry& b : batch_) {
        if (b.dropped) continue;
        ++p.total;
        if (Ended(b) && b.file->state() == 8) {
            endedUnits += double(b.file->progressUnits());
            ++completed;
        }
        if (b.seconds > 0) {
            knownSeconds += b.seconds;
            ++known;
        }
    }
    // An empty or fully dropped batch returns the zeroed progress, which also keeps the weight sum
    // below from being zero.
    if (p.total == 0) return p;
    const double expectedUnits = completed > 0 && endedUnits > 0 ? endedUnits / completed : kGuessedUnits;
    // A file not analysed yet weighs as much as the others on average.
    const double usualSeconds = known > 0 ? std::max(knownSeconds / known, 1e-3) : 1.0;
    double weightSum = 0, doneSum = 0;
    for (const BatchEntry& b : batch_) {
        if (b.dropped) continue;
        const AudioFile& f = *b.file;
        // Lengths are floored at a millisecond, so a zero-length source still carries some weight.
        const double weight = b.seconds > 0 ? std::max(b.seconds, 1e-3) : usualSeconds;
        double fraction = 0;
        if (Ended(b)) {
            ++p.done;
            fraction = 1;
        } else if (f.state() == 5 || f.state() == 7) {
            fraction = std::min(0.99, double(f.progressUnits()) / expectedUnits);
        }
        weightSum += weight;
        doneSum += weight * fraction;
    }
    // A batch all of whose files have ended (for a moment, while Convert adds its files one by
    // one) is complete; the highest share shown while it runs is kept.
    const double fraction = p.done == p.total ? 1.0 : std::max(batchShown_, doneSum / weightSum);
    // The kept maximum is updated only while unfinished, so the share shown during a batch never
    // goes down.
    if (p.done < p.total) batchShown_ = fraction;
    p.percent = int(std::floor(fraction * 100));
    const double elapsed = batchClock_.isValid() ? batchClock_.elapsed() / 1000.0 : 0;
    // Time left is extrapolated from the elapsed time: 30 s elapsed at 25% gives 30·0.75/0.25 = 90
    // s. No estimate is given before 2% and 2 s.
    if (p.running() && fraction >= 0.02 && elapsed >= 2) p.secondsLeft = int(std::lround(elapsed * (1 - fraction) / fraction));
    return p;
}

// Asks every unfinished job to stop, then drops the pool's waiting tasks. Returns how many
// conversions were already running.
int JobTableController::stopBatch() {
    if (!batchProgress().running()) return 0;
    for (BatchEntry& b : batch_)
        if (!b.dropped && !Ended(b)) b.file->requestStop();
    conversions_->dropWaiting();
    int running = 0, waiting = 0;
    QList<int> rows;
    for (BatchEntry& b : batch_) {
        if (b.dropped || Ended(b)) continue;
        const int32_t state = b.file->state();
        const int pending = b.pending->load();
        // Pending 3 in a batch is a convertAgain job still analysing; with the stop request set,
        // its task ends without posting a conversion. Pending 5 with state 4 was queued but has
        // not begun.
        if (pending == 3 || (pending == 5 && state == 4)) {
            // Not begun (dropped from the queue, or about to see the request and skip): the
            // row is ready to convert as it was.
            b.dropped = true;
            ++waiting;
            // Only the queued conversion row is restored here. The analysing one clears its own
            // pending flag when its task ends.
            if (pending == 5) {
                b.pending->store(0);
                b.file->setStateTableText(b.textBeforeQueue);
                b.file->setProgressTableText("");
            }
            if (const int row = rowOf(b.file.get()); row >= 0) rows.push_back(row);
        } else {
            ++running;
        }
    }
    Log(Format("<WARNING> Conversions stopped by the user: %lu running stopped, %lu waiting not started",
               static_cast<unsigned long>(running), static_cast<unsigned long>(waiting)));
    emit statusMessage(running == 0 ? tr("Stopped: no conversion was running; %1 not started.").arg(waiting)
                                    : tr("Stopping %1 running conversion(s); their unfinished files are removed. "
                                         "%2 not started.")
                                          .arg(running)
                                          .arg(waiting));
    std::sort(rows.begin(), rows.end());
    // The view receives the rows in ascending order.
    if (!rows.isEmpty()) emit rowsChanged(rows);
    emit batchChanged();
    return running;
}

// Chooses rows by command: every row for the toolbar, the rows flagged by the last menuNeedsUpdate
// for the context menu, or the selection. Only rows in state 4 with no error and nothing queued
// are converted.
int JobTableController::processQueue(ConvertCommand command, const QList<int>& selectedRows) {
    QList<int> rows;
    for (int r = 0; r < rowCount(); ++r) {
        switch (command) {
            case ConvertCommand::Toolbar: rows.push_back(r); break;
            case ConvertCommand::ContextMenu:
                if (jobs_[size_t(r)].contextAction & kActionConvert) rows.push_back(r);
                break;
            case ConvertCommand::Selection:
                if (selectedRows.contains(r)) rows.push_back(r);
                break;
        }
    }
    // A destination that cannot take the outputs is found now, not after every job has run.
    if (const QString problem = destinationProblem(); !problem.isEmpty()) {
        int named = 0;
        for (int r : rows) {
            Entry& e = jobs_[size_t(r)];
            // Only rows that would have been converted get the problem text; the other rows keep
            // their status.
            if (e.file->state() != 4 || e.file->error != 0 || e.pending->load() != 0) continue;
            e.file->setStateTableText(S(problem));
            RefreshView(*e.file);
            ++named;
        }
        if (named > 0) Log(Format("<ERROR> Nothing converted: %@", S(problem)));
        refuse(named > 0 ? tr("Nothing converted: %1").arg(problem) : tr("Nothing to convert."));
        return 0;
    }
    // One snapshot serves every job of this call, so all of them convert with the same settings.
    const JobSettings settings = snapshot();
    // The budget setting is passed on first; the pool rebuilds it only if no conversion runs.
    conversions_->setBudgetBytes(budgetSettingBytes());
    // Conversions started while others run join their batch; otherwise a new batch begins.
    beginBatchUnlessRunning();
    int started = 0;
    for (int r : rows) {
        Entry& e = jobs_[size_t(r)];
        if (e.file->state() != 4 || e.file->error != 0 || e.pending->load() != 0) continue;
        queueConversion(e, settings);
        ++started;
    }
    if (started == 0)
        refuse(tr("Nothing to convert: no row is analysed and ready."));
    else
        emit statusMessage(started == 1 ? tr("Converting 1 file.") : tr("Converting %1 files.").arg(started));
    return started;
}

// Accepts idle rows in state 8 or 9, or in state 4 with an error. Busy and out-of-range rows are
// skipped.
int JobTableController::convertAgain(const QList<int>& rows) {
    QList<int> chosen;
    for (int r : rows) {
        if (r < 0 || r >= rowCount() || isBusy(r)) continue;
        const AudioFile& f = job(r);
        const int32_t state = f.state();
        if (state == 8 || state == 9 || (state == 4 && f.error != 0)) chosen.push_back(r);
    }
    if (chosen.isEmpty()) {
        refuse(tr("Nothing to convert again: only completed or failed rows can be."));
        return 0;
    }
    if (const QString problem = destinationProblem(); !problem.isEmpty()) {
        Log(Format("<ERROR> Nothing converted: %@", S(problem)));
        refuse(tr("Nothing converted: %1").arg(problem));
        return 0;
    }
    const JobSettings settings = snapshot();
    conversions_->setBudgetBytes(budgetSettingBytes());
    beginBatchUnlessRunning();
    const bool showExt = store_.boolValue(QStringLiteral("ShowFileExt"));
    const bool showPath = store_.boolValue(QStringLiteral("ShowFullPath"));
    for (int r : chosen) {
        Entry& e = jobs_[size_t(r)];
        const std::string source = e.file->inputFile;
        Log(Format("<Info> Converting again: %@", source));
        // The old job is removed from the context list and from the pending refreshes before its
        // entry is replaced, since both hold raw pointers to it.
        contextJobs_.erase(std::remove(contextJobs_.begin(), contextJobs_.end(), e.file.get()), contextJobs_.end());
        {
            std::lock_guard lock(refreshMutex_);
            dirty_.erase(e.file.get());
        }
        // A fresh job for the same source: the old one's results and status words stay with it.
        const double seconds = SourceSeconds(*e.file);
        // The entry now points at the new job; the old object is released once nothing else shares
        // it.
        e.file = std::make_shared<AudioFile>(source, showExt, showPath, this);
        // Pending 3 from the start keeps the row busy through analysis. The task switches it to 5
        // when it queues the conversion.
        e.pending = std::make_shared<std::atomic<int>>(3);
        auto file = e.file;
        auto pending = e.pending;
        auto analyse = stages_.analyse;
        auto process = stages_.process;
        // Analysis and then conversion are chained on the analysis thread. The conversion is
        // posted only if the new analysis ends in state 4 without error and no stop was requested.
        analysisWorker_->post([this, file, pending, analyse, process, settings] {
            if (!stopping_) analyse(*file, analysisLock_, settings);
            if (stopping_ || file->stopRequested() || file->state() != 4 || file->error != 0) {
                pending->store(0);
                RefreshView(*file);
                return;
            }
            pending->store(5);
            file->setStateTableText("Queued");
            RefreshView(*file);
            postConversion(file, pending, settings, process);
        });
        // Added to the batch with no earlier status text. The source length measured before the
        // job was replaced gives its weight.
        addToBatch(file, pending, {}, seconds);
    }
    emit rowsChanged(chosen);
    emit statusMessage(chosen.size() == 1 ? tr("Converting 1 file again.")
                                          : tr("Converting %1 files again.").arg(chosen.size()));
    return int(chosen.size());
}

// Gathers every folder an output could be in: the destination folder unless outputs follow their
// source, each source's folder, and the folder of each absolute destination name. The paths
// RemoveTemporaryFiles returns for this process id are logged and returned.
QStringList JobTableController::removeUnfinishedOutputs() {
    std::vector<std::string> folders;
    if (destinationFolderOption_ != 1) folders.push_back(S(effectiveDestinationFolder()));
    for (const Entry& e : jobs_) {
        folders.push_back(QFileInfo(QString::fromStdString(e.file->inputFile)).absolutePath().toStdString());
        const std::string out = e.file->destinationNameTableText();
        if (!out.empty() && out[0] == '/') folders.push_back(QFileInfo(QString::fromStdString(out)).absolutePath().toStdString());
    }
    QStringList removed;
    for (const std::string& p : RemoveTemporaryFiles(folders, ::getpid())) {
        removed << QString::fromStdString(p);
        Log(Format("<WARNING> Removed the unfinished output %@", p));
    }
    return removed;
}

// Marks shutdown, drops every waiting task, counts the rows still busy, then removes unfinished
// outputs. Tasks already running are not waited for here.
QStringList JobTableController::stopForQuit() {
    stopping_ = true;
    analysisWorker_->dropWaiting();
    conversions_->dropWaiting();
    int stopped = 0;
    for (int r = 0; r < rowCount(); ++r) stopped += isBusy(r) ? 1 : 0;
    Log(Format("<WARNING> Quit while %lu jobs were analysed or converted; they were stopped",
               static_cast<unsigned long>(stopped)));
    return removeUnfinishedOutputs();
}

// ---- Context menu ----------------------------------------------------------------------------

JobTableController::ContextMenu JobTableController::menuNeedsUpdate(int clickedRow, const QList<int>& selectedRows) {
    // Clears every row's action flags and the remembered context jobs. It then flags the whole
    // selection when the clicked row is in it, or only the clicked row. The counts c, d, m, a and
    // r decide which items are enabled and how they are titled.
    ContextMenu menu;
    contextJobs_.clear();
    for (Entry& e : jobs_) e.contextAction = 0;

    unsigned long c = 0, d = 0, r = 0, m = 0, a = 0;
    if (clickedRow >= 0 && clickedRow < rowCount()) {
        QList<int> rows;
        // Rows are collected in table order, not in selection order.
        if (selectedRows.contains(clickedRow)) {
            for (int row = 0; row < rowCount(); ++row)
                if (selectedRows.contains(row)) rows.push_back(row);
        } else {
            rows.push_back(clickedRow);
        }
        for (int row : rows) {
            AudioFile& f = job(row);
            int& action = jobs_[size_t(row)].contextAction;
            contextJobs_.push_back(&f);
            // Busy effective states take the default branch and get no action: such rows are
            // remembered in contextJobs_ but counted nowhere.
            switch (effectiveState(row)) {
                case 2: action = kActionDelete; break;
                case 9: action = kActionDelete; ++a; break;
                case 4:
                    // A row whose analysis failed cannot be converted; it can be tried again.
                    if (f.error != 0) {
                        action = kActionDelete | kActionCopyMetrics;
                        ++a;
                    } else {
                        action = kActionDelete | kActionCopyMetrics | kActionConvert;
                        ++c;
                    }
                    ++m;
                    break;
                // A converted row enables play, show, delete and metrics, and also counts for
                // converting again.
                case 8: action = kActionPlay | kActionShow | kActionDelete | kActionCopyMetrics; ++d; ++m; ++a; break;
                default: break;
            }
            if (action != 0) ++r;
        }
    }
    menu.enabled[kConvert] = c > 0;
    // Three convertible rows give "Convert 3 Files". Zero or one keep the singular title, and zero
    // also disables the item.
    menu.titles[kConvert] = c <= 1 ? QStringLiteral("Convert File")
                                   : QString::fromStdString(Format("Convert %lu Files", c));
    menu.enabled[kShow] = menu.enabled[kPlay] = d > 0;
    menu.titles[kShow] = d <= 1 ? QStringLiteral("Show Converted File in Finder")
                                : QString::fromStdString(Format("Show %lu Converted Files in Finder", d));
    menu.titles[kPlay] = d <= 1 ? QStringLiteral("Play Converted File")
                                : QString::fromStdString(Format("Play %lu Converted Files", d));
    menu.enabled[kCopyMetrics] = m > 0;
    menu.titles[kCopyMetrics] = m <= 1 ? QStringLiteral("Copy Audio Metrics to Clipboard")
                                       : QString::fromStdString(Format("Copy %lu Audio Metrics to Clipboard", m));
    menu.enabled[kConvertAgain] = a > 0;
    menu.titles[kConvertAgain] = a <= 1 ? QStringLiteral("Convert Again with Current Settings")
                                        : QString::fromStdString(Format("Convert %lu Files Again with Current Settings", a));
    menu.enabled[kDelete] = r > 0;
    menu.titles[kDelete] = r <= 1 ? QStringLiteral("Delete Row") : QString::fromStdString(Format("Delete %lu Rows", r));
    return menu;
}

// Rows are found again by job pointer, so insertions or removals since the menu opened do not
// shift them. Jobs no longer in the table are left out.
QList<int> JobTableController::contextMenuRows() const {
    QList<int> rows;
    for (const AudioFile* f : contextJobs_) {
        const int row = rowOf(f);
        if (row >= 0) rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Offered only for a single chosen row. The response item needs that row analysed without error or
// converted; the level item needs it converted.
JobTableController::PictureItems JobTableController::pictureItems() const {
    PictureItems items;
    const QList<int> rows = contextMenuRows();
    if (rows.size() != 1) return items;
    const int row = rows.front();
    const int state = effectiveState(row);
    items.row = row;
    items.response = (state == 4 && job(row).error == 0) || state == 8;
    items.level = state == 8;
    return items;
}

JobSettings JobTableController::responseSettings(int row) const {
    // A converted job's JobSettings part describes what it was converted with. Any other row uses
    // the window's current settings.
    if (row >= 0 && row < rowCount() && effectiveState(row) == 8) return static_cast<const JobSettings&>(job(row));
    return snapshot();
}

JobTableController::LevelFiles JobTableController::levelFiles(int row) const {
    LevelFiles files;
    if (row < 0 || row >= rowCount()) return files;
    const AudioFile& f = job(row);
    files.source = f.inputFile;
    if (effectiveState(row) == 8) files.result = f.destinationNameTableText();
    // Loudness is requested when either the source or the destination R128 measurement was enabled
    // for the job.
    files.loudness = f.calculateSrcR128 || f.calculateDstR128;
    return files;
}

// Plays the output when the row is converted and that file still exists; otherwise it falls back
// to the source.
QString JobTableController::fileToPlay(int row) const {
    if (row < 0 || row >= rowCount()) return {};
    const AudioFile& f = job(row);
    if (effectiveState(row) == 8) {
        const QString out = QString::fromStdString(f.destinationNameTableText());
        if (QFileInfo::exists(out)) return out;
    }
    return QString::fromStdString(f.inputFile);
}

QStringList JobTableController::convertedFilePaths(const QList<int>& rows) {
    QList<int> sorted = rows;
    // Rows are walked from the bottom up, so the paths come in descending row order.
    std::sort(sorted.begin(), sorted.end(), std::greater<int>());
    QStringList paths;
    for (int row : sorted) {
        if (row < 0 || row >= rowCount() || effectiveState(row) != 8) continue;
        paths.push_back(QString::fromStdString(job(row).destinationNameTableText()));
    }
    if (paths.isEmpty()) refuse(tr("None of the chosen rows has a converted file yet."));
    return paths;
}

QStringList JobTableController::metricsLines(const QList<int>& rows) {
    QList<int> sorted = rows;
    // Ascending order keeps the metrics in table order; only analysed or converted rows
    // contribute.
    std::sort(sorted.begin(), sorted.end());
    std::vector<const AudioFile*> jobs;
    for (int row : sorted) {
        if (row < 0 || row >= rowCount()) continue;
        const int32_t state = effectiveState(row);
        if (state == 4 || state == 8) jobs.push_back(&job(row));
    }
    QStringList lines;
    for (const std::string& l : MetricsReportLines(jobs)) lines.push_back(QString::fromStdString(l));
    if (lines.isEmpty()) refuse(tr("No metrics to copy: the chosen rows are not analysed or converted."));
    return lines;
}

int JobTableController::remove(const QList<int>& rows) {
    QList<int> sorted = rows;
    // Unique rows in descending order: deleting from the bottom keeps the remaining indices valid,
    // and a repeated number is deleted once. Rows 1, 3, 3 remove row 3, then row 1.
    std::sort(sorted.begin(), sorted.end(), std::greater<int>());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    int removed = 0;
    bool kept = false;
    for (int row : sorted) {
        if (row < 0 || row >= rowCount()) continue;
        const int32_t state = effectiveState(row);
        // Only rows in one of these states may go; busy rows are kept and logged.
        if (state == 2 || state == 4 || state == 8 || state == 9) {
            removeRow(row);
            ++removed;
        } else {
            Log(Format("<WARNING> Cannot remove row %lu", static_cast<unsigned long>(row)));
            kept = true;
        }
    }
    if (kept) refuse(tr("Rows being analysed or converted cannot be deleted; they were kept."));
    return removed;
}

int JobTableController::removeAll() {
    QList<int> rows;
    for (int r = 0; r < rowCount(); ++r) rows.push_back(r);
    return remove(rows);
}

// The removal signals surround the erase. The raw pointers in contextJobs_ and dirty_ are purged
// first, so neither list keeps the removed job.
void JobTableController::removeRow(int row) {
    emit rowsAboutToBeRemoved(row, row);
    const AudioFile* f = jobs_[size_t(row)].file.get();
    contextJobs_.erase(std::remove(contextJobs_.begin(), contextJobs_.end(), f), contextJobs_.end());
    {
        std::lock_guard lock(refreshMutex_);
        dirty_.erase(f);
    }
    // A worker may still hold the job (a finished task about to report); the shared
    // pointer keeps it alive until then.
    jobs_.erase(jobs_.begin() + row);
    emit rowsRemoved();
}

// ---- Settings notices ------------------------------------------------------------------------

void JobTableController::settingsUpdate(const QString& notice, const QVariantMap& values) {
    // Each key gets its first letter upper-cased before storing, so "memoryBudget" is stored as
    // "MemoryBudget". The value's type picks the store setter, and any other type is stored as
    // text.
    for (auto it = values.begin(); it != values.end(); ++it) {
        QString key = it.key();
        if (key.isEmpty()) continue;
        key[0] = key[0].toUpper();
        const QVariant& v = it.value();
        bool ok = false;
        switch (v.typeId()) {
            case QMetaType::Bool: ok = store_.setBool(key, v.toBool()); break;
            case QMetaType::Double:
            case QMetaType::Float: ok = store_.setReal(key, v.toDouble()); break;
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::Long:
            case QMetaType::ULong:
            case QMetaType::LongLong:
            case QMetaType::ULongLong: ok = store_.setInteger(key, v.toLongLong()); break;
            default: ok = store_.set(key, v.toString()); break;
        }
        if (!ok) Log(Format("<WARNING> Setting %@ was not stored", S(key)));
        // A changed budget reaches the pool at once and takes effect when no conversion runs.
        if (ok && key == QLatin1String("MemoryBudget")) conversions_->setBudgetBytes(budgetSettingBytes());
    }
    // This notice re-renders every row's source name with the current display options.
    if (notice == QLatin1String("SettingsUpdateDestinationTableText")) {
        const bool showExt = store_.boolValue(QStringLiteral("ShowFileExt"));
        const bool showPath = store_.boolValue(QStringLiteral("ShowFullPath"));
        for (Entry& e : jobs_) e.file->UpdateSourceName(showExt, showPath);
        emit allRowsChanged();
    }
}

// ---- EngineHost ------------------------------------------------------------------------------

void JobTableController::Log(const std::string& line) {
    if (log_) log_(line);
}

// Callable from any thread. The job joins the dirty set, and only the first change since the last
// flush posts a queued call, so many updates collapse into one flushRefresh on the main thread.
void JobTableController::RefreshView(AudioFile& job) {
    {
        std::lock_guard lock(refreshMutex_);
        dirty_.insert(&job);
        if (refreshPosted_) return;
        refreshPosted_ = true;
    }
    QMetaObject::invokeMethod(this, "flushRefresh", Qt::QueuedConnection);
}

// Swaps the dirty set out under the lock, so workers can mark new changes while the rows are
// signalled. Jobs no longer in the table are skipped.
void JobTableController::flushRefresh() {
    std::set<const AudioFile*> dirty;
    {
        std::lock_guard lock(refreshMutex_);
        dirty.swap(dirty_);
        refreshPosted_ = false;
    }
    QList<int> rows;
    for (const AudioFile* f : dirty) {
        const int row = rowOf(f);
        if (row >= 0) rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    if (!rows.isEmpty()) emit rowsChanged(rows);
    // Batch progress is signalled again on every flush while the batch list is not empty.
    if (!batch_.empty()) emit batchChanged();
}

std::string JobTableController::StoredSetting(const std::string& key) {
    return store_.stdValue(QString::fromStdString(key));
}

// A question asked on the main thread while the worker waits. Only one worker asks at a time:
// a dialog runs its own event loop, which would otherwise open a second worker's question on
// top of the first. The question is handed over through two atomics, and the main thread is
// called by name, so that the hand-over there and back is explicit (also for ThreadSanitizer,
// which cannot see inside an uninstrumented Qt): everything the worker prepared is ordered
// before the main thread asks, and the answer before the worker goes on with it.
void JobTableController::askOnMainThread(const std::function<void()>& ask) {
    // On the main thread the question runs directly; a blocking queued call to its own thread
    // would deadlock.
    if (QThread::currentThread() == thread()) {
        ask();
        return;
    }
    // During shutdown nothing is asked, and the caller keeps its default answer.
    if (stopping_) return;
    std::lock_guard one(questionLock_);
    if (stopping_) return;  // quitting while this worker waited: the default answer
    // The pointer refers to the caller's function, which stays alive because this thread blocks
    // until the main thread has run it.
    pendingQuestion_.store(&ask, std::memory_order_release);
    QMetaObject::invokeMethod(this, "answerPendingQuestion", Qt::BlockingQueuedConnection);
    // The blocking call has returned, so the question is done. The acquire exchange pairs with the
    // release store made after it ran.
    pendingQuestion_.store(nullptr, std::memory_order_relaxed);
    (void)questionAnswered_.exchange(false, std::memory_order_acquire);
}

// Runs on the main thread through the queued call. Even when there is no question to run, the
// answered flag is still set.
void JobTableController::answerPendingQuestion() {
    if (const std::function<void()>* ask = pendingQuestion_.exchange(nullptr, std::memory_order_acquire)) (*ask)();
    questionAnswered_.store(true, std::memory_order_release);
}

// A question that waited while another job's dialog was open may have been answered for
// good meanwhile ("Do not show this warning again", "Always do this from now on"): the stored
// setting is read again once it is this job's turn, and no dialog is shown then.
void JobTableController::ShowFileAlreadyProcessedWarning(AudioFile& job, const std::string& names) {
    // Capturing job and names by reference holds because askOnMainThread blocks until the lambda
    // has run.
    askOnMainThread([this, &job, &names] {
        if (!store_.boolValue(QStringLiteral("WarnPreprocess"))) {
            job.Log("<Info>  The already-processed warning was turned off while this job waited for it");
            return;
        }
        if (!stopping_ && questions_.alreadyProcessed) questions_.alreadyProcessed(job, names);
    });
}

int JobTableController::ShowClippingGainWarning(AudioFile& job) {
    // Attenuation is the answer when nothing is asked, for example during shutdown or when no
    // clipping handler is set.
    int answer = samples::kAnswerAttenuate;
    askOnMainThread([this, &job, &answer] {
        // A stored clamp or attenuate policy answers without a dialog; any other stored value
        // leads to the question.
        switch (store_.integerValue(QStringLiteral("ClipManagement"))) {
            case samples::kClipClamp:
                job.Log("<Info>  Answered by the clip policy chosen while this job waited: clamp");
                answer = samples::kAnswerClamp;
                return;
            case samples::kClipAttenuate:
                job.Log("<Info>  Answered by the clip policy chosen while this job waited: attenuate");
                answer = samples::kAnswerAttenuate;
                return;
            default: break;
        }
        if (!stopping_ && questions_.clipping) answer = questions_.clipping(job);
    });
    return answer;
}

// A priority of 1 or more asks for the normal level 0. Anything lower gives the same lowered level
// 5 the worker threads start with.
void JobTableController::SetThreadPriority(double priority) {
#if defined(__linux__)
    // Raising the priority back may be refused to an unprivileged user; the thread then
    // simply stays lowered.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), priority >= 1.0 ? 0 : 5);
#else
    (void)priority;
#endif
}

std::string JobTableController::ApplicationVersion() const { return kApplicationVersion; }

}  // namespace phonarium::app
