/*
 * Implements the phonarium-cli subcommands analyse, convert, catalogue, settings, response, level
 * and wow. Each takes its arguments as a vector of strings and returns an exit status. Commands
 * with options describe them in an OptionSpec table, and Parse turns that table into long-named
 * options plus operands. The command then checks each value, applies --set overrides to a
 * SettingsStore and reports bad input through UsageError. analyse and convert share Run, which
 * opens the log and the CliHost only after parsing has succeeded. convert also runs its jobs on
 * several threads through RunJobsInOrder, printing results in command-line order, while an
 * InterruptWatch thread takes SIGINT and SIGTERM, removes unfinished outputs and lists the files
 * left undone.
 */
#include "app/cli/Commands.h"

#include <QDir>
#include <QFileInfo>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "app/core/CliHost.h"
#include "app/core/EnhancementRules.h"
#include "app/core/JsonReport.h"
#include "app/core/LevelOverTime.h"
#include "app/core/Logging.h"
#include "app/core/MetricsReport.h"
#include "app/core/OutputNameKey.h"
#include "app/core/ResponseMeasurement.h"
#include "app/core/SettingsStore.h"
#include "app/core/TemporaryFiles.h"
#include "app/core/WowSpeedCurve.h"
#include "app/cli/ResponsePicture.h"
#include "engine/formats/FileWrite.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Catalogue.h"
#include "engine/job/MemoryBudget.h"
#include "engine/job/Text.h"

namespace phonarium::cli {

using app::CliHost;
using app::LogSink;
using app::SettingsStore;

namespace {

// ---- Option parsing --------------------------------------------------------------------

struct OptionSpec {
    // Compared whole against an argument, and also against the first two characters of an argument
    // that carries its value attached, so only a two-character name can take a value that way.
    const char* shortName;  // "-1" or nullptr
    // Always the name stored in ParsedOption, whichever spelling matched, so commands test only
    // the long form.
    const char* longName;   // "--enhancement1"
    // When true, the value comes from "=value" on a long option, from the rest of a short option,
    // or from the next argument.
    bool takesValue;
};

// One recognised option, kept in command-line order; repeats stay separate entries, so where a
// command assigns in a loop the last one wins. A flag keeps an empty value.
struct ParsedOption {
    std::string name;  // the long name
    std::string value;
};

// Options and operands kept apart; operands keep their order, including a lone "-" and everything
// after "--".
struct Parsed {
    std::vector<ParsedOption> options;
    std::vector<std::string> files;
};

// Parses options (anywhere before "--") and operands. "--name=value", "--name value", "-x value"
// and "-xvalue" (as getopt takes "-j4") are accepted. Returns an error message for an unknown
// option or a missing value.
std::optional<std::string> Parse(const Args& args, const std::vector<OptionSpec>& rows, Parsed& out) {
    // Set by a bare "--"; from then on every argument is an operand, even one starting with "-".
    bool operandsOnly = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" and any argument not starting with "-" are operands, so files and options may
        // be interleaved.
        if (operandsOnly || a.size() < 2 || a[0] != '-') {
            out.files.push_back(a);
            continue;
        }
        if (a == "--") {
            operandsOnly = true;
            continue;
        }
        std::string name = a, value;
        bool hasInlineValue = false;
        // Only long options are split at "=". For example "-j=3" stays whole, matches no row
        // exactly, and is then taken as "-j" with the attached value "=3".
        if (a.rfind("--", 0) == 0) {
            if (auto eq = a.find('='); eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                hasInlineValue = true;
            }
        }
        // The last matching row wins. Long options are matched on their text before "=", other
        // options on the whole argument.
        const OptionSpec* option = nullptr;
        for (const auto& s : rows)
            if ((s.shortName && name == s.shortName) || name == s.longName) option = &s;
        // Tried only when nothing matched exactly. For example "-j4" finds the row "-j", giving
        // the name "-j" and the value "4". Only value-taking rows are tried, so "-vj4" is an
        // unknown option.
        if (!option && a[1] != '-' && a.size() > 2) {
            // A short option with its value attached.
            for (const auto& s : rows)
                if (s.shortName && s.takesValue && a.compare(0, 2, s.shortName) == 0) option = &s;
            if (option) {
                name = a.substr(0, 2);
                value = a.substr(2);
                hasInlineValue = true;
            }
        }
        // The message quotes the whole argument as typed, attached value included.
        if (!option) return "unknown option '" + a + "'";
        if (option->takesValue) {
            if (!hasInlineValue) {
                // A value-taking option given as the last argument is an error. Otherwise the next
                // argument is consumed even if it starts with "-", so "--suffix -x" gives the
                // suffix "-x".
                if (i + 1 >= args.size()) return "option '" + name + "' needs a value";
                value = args[++i];
            }
        } else if (hasInlineValue) {
            // "--verbose=yes" is refused rather than having its value ignored.
            return "option '" + name + "' takes no value";
        }
        out.options.push_back({option->longName, value});
    }
    // nullopt means success. On an error, out is left partly filled, and every caller returns at
    // once.
    return std::nullopt;
}

// ---- Shared pieces of analyse and convert ------------------------------------------------

struct Run {
    // Constructed with Run, so --set overrides can be applied to it before Open creates the log
    // and the host.
    SettingsStore store;
    std::unique_ptr<LogSink> log;
    // Declared after log and store, so it is destroyed before both of the objects it was built
    // from.
    std::unique_ptr<CliHost> host;

    // Called only after every option has been checked, so a usage error creates no log sink and no
    // host.
    void Open(bool verbose) {
        log = std::make_unique<LogSink>(LogSink::DefaultFilePath(), verbose);
        // Progress goes to stderr only when stderr is a terminal; otherwise the host gets nullptr.
        host = std::make_unique<CliHost>(*log, store, isatty(fileno(stderr)) ? stderr : nullptr);
        // The lambda captures this, so store warnings reach the host for as long as the Run lives.
        store.setWarningLog([this](const std::string& line) { host->Log(line); });
        // A refusal from the store is printed, but the command still goes on.
        if (const QString refusal = store.refusal(); !refusal.isEmpty())
            std::fprintf(stderr, "phonarium-cli: %s\n", refusal.toStdString().c_str());
    }
};

// Applies "--set KEY=VALUE" as a run override; an error message when refused.
std::optional<std::string> ApplySet(SettingsStore& store, const std::string& assignment) {
    // A missing "=" and an empty key such as "=x" are refused here. An empty value such as "KEY="
    // is passed on for setOverride to judge.
    const auto eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0) return "--set needs KEY=VALUE, not '" + assignment + "'";
    const QString key = QString::fromStdString(assignment.substr(0, eq));
    const QString value = QString::fromStdString(assignment.substr(eq + 1));
    // Checked before setOverride, so an unknown key gets its own message.
    if (!SettingsStore::FindSetting(key)) return "unknown setting '" + key.toStdString() + "'";
    QString why;
    // On refusal, setOverride fills why, and that text becomes the usage error.
    if (!store.setOverride(key, value, &why)) return why.toStdString();
    return std::nullopt;
}

// Source paths as absolute paths, so that "next to the source" always names a folder. The
// path stays the operating system's bytes: a name that is not valid UTF-8 is kept as it is.
std::string AbsolutePath(const std::string& path) {
    namespace fs = std::filesystem;
    // The error-code overload is used so that a failure to make the path absolute keeps the path
    // as given rather than throwing.
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    if (ec) p = fs::path(path);
    // lexically_normal works on the text alone, without following links. For example, "a/./b/../c"
    // with /home/u as the current folder gives "/home/u/a/c".
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

void PrintLines(const std::vector<std::string>& lines) {
    for (const auto& l : lines) std::printf("%s\n", l.c_str());
}

// ---- Stopping on SIGINT and SIGTERM ------------------------------------------------------

// While a conversion runs, SIGINT and SIGTERM are taken by a watcher thread: it removes the
// hidden temporary file of the output being written, prints the files left undone and ends
// the process with 130 (SIGINT) or 143 (SIGTERM).
class InterruptWatch {
public:
    // files: the sources in command-line order; folders: where their outputs are written.
    InterruptWatch(std::vector<std::string> files, std::vector<std::string> folders)
        : files_(std::move(files)), folders_(std::move(folders)), done_(files_.size(), false), written_(files_.size()) {
        // The set holds the two stop signals and the wake signal, and it serves both as the mask
        // and as the set sigtimedwait waits on.
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        sigaddset(&signals_, WakeSignal());
        // Blocked here before any worker thread exists, so only the watcher receives them.
        pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
        // The watcher thread starts after the mask is set, so it inherits the mask; sigtimedwait
        // takes only signals that are blocked.
        watcher_ = std::thread([this] { watch(); });
    }
    ~InterruptWatch() {
        // Set before the wake signal is sent, so the loop sees it as soon as sigtimedwait returns.
        stop_ = true;
        // Woken at once rather than at its next tick, so the command ends when its work does.
        pthread_kill(watcher_.native_handle(), WakeSignal());
        watcher_.join();
        // Restored only after join, so from then on SIGINT and SIGTERM act as they did before the
        // watch.
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    // Copying is deleted because the watcher thread holds this.
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // File i has been converted and reported: a stop from now on does not list it as undone.
    void markDone(size_t i) {
        std::lock_guard lock(mutex_);
        // An index past the list of files is ignored.
        if (i < done_.size()) done_[i] = true;
    }
    // The output of the job of file i now exists (it may not be reported yet, after a job
    // still running): a stop names it as converted rather than undone.
    void watchJob(const AudioFile* job, size_t i) {
        std::lock_guard lock(mutex_);
        // Keyed by the job's address; markWritten later receives that same address through the
        // host's output-written callback.
        jobs_[job] = i;
    }
    void markWritten(const AudioFile* job, std::string output) {
        std::lock_guard lock(mutex_);
        const auto found = jobs_.find(job);
        // A job never passed to watchJob is ignored. A later output for the same file replaces the
        // earlier one.
        if (found != jobs_.end() && found->second < written_.size()) written_[found->second] = std::move(output);
    }
    // Stored in an atomic because the command thread sets it while the watcher thread reads it.
    void setProgressHost(CliHost* host) { host_ = host; }

private:
    // A real-time signal that only ever wakes the watcher to stop.
    static int WakeSignal() { return SIGRTMIN; }

    void watch() {
        // 100 ms: even without a wake signal, stop_ is checked at least ten times a second.
        const timespec tick{0, 100 * 1000 * 1000};
        while (!stop_) {
            // A timeout returns -1 and the wake signal returns its own number; neither is acted
            // on, so the loop just tests stop_ again.
            const int sig = sigtimedwait(&signals_, nullptr, &tick);
            if (sig == SIGINT || sig == SIGTERM) interrupted(sig);
        }
    }

    // Takes the host's publishing lock first, then mutex_, and never releases either, since the
    // process ends inside this function. No worker can publish a file or record a result after the
    // list is printed.
    [[noreturn]] void interrupted(int sig) {
        // An output being given its name is finished first (and told as written); no other
        // is published after this.
        CliHost* host = host_.load();
        if (host) host->publishingLock().lock();
        std::lock_guard lock(mutex_);
        // Clears the progress line so the messages below start on a clean line.
        if (host) host->ClearProgress();
        // _Exit below does not flush stdio, so result lines already printed for finished files are
        // flushed here.
        std::fflush(stdout);
        // An output written without a name vanishes with the process; one written under a
        // hidden temporary name is removed here.
        for (const std::string& removed : app::RemoveTemporaryFiles(folders_, ::getpid()))
            std::fprintf(stderr, "phonarium-cli: removed the unfinished output %s\n", EscapeForLine(removed).c_str());
        std::fprintf(stderr, "phonarium-cli: stopped by %s\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
        for (size_t i = 0; i < files_.size(); ++i) {
            // Files already marked done had their result lines printed, so they are not listed
            // again.
            if (done_[i]) continue;
            // An output that exists but was not reported yet is named as converted.
            if (!written_[i].empty())
                std::fprintf(stderr, "phonarium-cli: converted: %s as %s\n", EscapeForLine(files_[i]).c_str(),
                             EscapeForLine(written_[i]).c_str());
            else
                std::fprintf(stderr, "phonarium-cli: not converted: %s\n", EscapeForLine(files_[i]).c_str());
        }
        std::fflush(stderr);
        // _Exit runs no destructors and no atexit handlers. The exit status is 128 + 2 = 130 for
        // SIGINT and 128 + 15 = 143 for SIGTERM.
        std::_Exit(128 + sig);
    }

    // Index i of files_ matches index i of folders_ on construction and of done_ and written_
    // throughout.
    std::vector<std::string> files_;
    std::vector<std::string> folders_;
    std::vector<bool> done_;
    // An empty string means that no output of that file has been written yet.
    std::vector<std::string> written_;
    // Filled by watchJob and read by markWritten to turn a job into its file index.
    std::map<const AudioFile*, size_t> jobs_;
    sigset_t signals_{}, previous_{};
    std::atomic<bool> stop_{false};
    std::thread watcher_;
    // Guards done_, written_ and jobs_, which are written from job threads and read by the
    // watcher.
    std::mutex mutex_;
    std::atomic<CliHost*> host_{nullptr};
};

const FilterInfo* ParseTreatment(const std::string& text) {
    // A catalogue name or code is tried first, so a code made only of digits is found before the
    // number route.
    if (const FilterInfo* f = FindFilterByNameOrCode(text)) return f;
    // A filter-type value in decimal is accepted as well.
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() < 20)
        return FindFilter(std::stoull(text));
    return nullptr;
}

std::optional<int32_t> ParseOutputFormat(const std::string& text) {
    // Each name is matched case-insensitively against the lowered text: "FLAC" gives 16.
    static const std::pair<const char*, int32_t> kNames[] = {
        {"unchanged", 1},   {"wav", 2},      {"aiff", 4},         {"aifc", 8},       {"flac", 16},
        {"wav-lr", 32},     {"wav-clfe", 64}, {"wav-surround", 128}, {"wav-l", 256},  {"wav-r", 512},
        {"wav-c", 1024},    {"wav-lfe", 2048}, {"wav-sl", 4096},     {"wav-sr", 8192},
    };
    const QString lower = QString::fromStdString(text).toLower();
    for (const auto& [name, code] : kNames)
        if (lower == QLatin1String(name)) return code;
    bool ok = false;
    // The fallback for a numeric code: "16" gives 16, but only if IsOutputFormatCode accepts it;
    // anything else yields nullopt.
    const int code = lower.toInt(&ok);
    if (ok && app::IsOutputFormatCode(code)) return code;
    return std::nullopt;
}

void LogStartup(Run& run) {
    // Needs run.host, so it must follow Run::Open.
    for (const auto& line : run.store.StartupLogLines()) run.host->Log(line);
}

// ---- Parallel jobs and the machine-readable report ---------------------------------------

// "-j N": a whole number of jobs at once, at least 1.
std::optional<unsigned> ParseJobCount(const std::string& text) {
    // At most four digits, so the accepted range is 1 to 9999 and stoul cannot overflow. "+4",
    // "-1", "" and "0" are all refused.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const unsigned n = static_cast<unsigned>(std::stoul(text));
    if (n == 0) return std::nullopt;
    return n;
}

unsigned DefaultJobCount() {
    // hardware_concurrency returns 0 when the count is unknown; one job is used then.
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

// Runs work(i) for every i in [0, count) on up to `threads` threads and calls report(i) on the
// calling thread in index order, each as soon as job i is done, so that output keeps the order
// of the files on the command line however the jobs finish. Jobs with the same key run one
// after another in index order, never side by side (see OutputNameKey).
void RunJobsInOrder(const std::vector<std::string>& keys, unsigned threads, const std::function<void(size_t)>& work,
                    const std::function<void(size_t)>& report) {
    const size_t count = keys.size();
    // With one thread or one job, work and report simply alternate on the calling thread.
    if (threads <= 1 || count <= 1) {
        for (size_t i = 0; i < count; ++i) {
            work(i);
            report(i);
        }
        return;
    }
    // Units of work: the jobs of one key, in order, started in the order of their first job.
    std::vector<std::vector<size_t>> units;
    std::map<std::string, size_t> unitOfKey;
    for (size_t i = 0; i < count; ++i) {
        // For example, keys [a, b, a, c] give units {0, 2}, {1} and {3}. Jobs 0 and 2 then run on
        // one thread, one after the other.
        const auto [it, added] = unitOfKey.emplace(keys[i], units.size());
        if (added) units.emplace_back();
        units[it->second].push_back(i);
    }
    // Guards next and done, which workers and the reporting loop share.
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<bool> done(count, false);
    size_t next = 0;
    auto worker = [&] {
        for (;;) {
            size_t u;
            {
                std::lock_guard lock(mutex);
                if (next == units.size()) return;
                u = next++;
            }
            // A unit's jobs run in order on the thread that took the unit. Each is marked done as
            // it ends, so reporting need not wait for the rest of its unit.
            for (size_t i : units[u]) {
                work(i);
                {
                    std::lock_guard lock(mutex);
                    done[i] = true;
                }
                // Notified after the lock is released; the calling thread rechecks done[i]
                // whenever it wakes.
                finished.notify_all();
            }
        }
    };
    std::vector<std::thread> pool;
    // No more threads than units. If every key is the same, a single thread runs every job.
    for (unsigned t = 0; t < std::min<size_t>(threads, units.size()); ++t) pool.emplace_back(worker);
    for (size_t i = 0; i < count; ++i) {
        {
            std::unique_lock lock(mutex);
            // Reports wait in index order. If job 2 finishes first, it is reported only after jobs
            // 0 and 1, while the workers keep going.
            finished.wait(lock, [&] { return done[i]; });
        }
        report(i);
    }
    // Joined after the last report. By then every unit has been taken, so each worker finds next
    // == units.size() and returns.
    for (auto& t : pool) t.join();
}

// One job of a command: the job itself, what its source was before processing, how long it took.
struct JobRecord {
    // Owned until the file is reported; convert resets it right after printing.
    std::unique_ptr<AudioFile> job;
    // Captured right after analysis, before any processing changes the job.
    app::SourceFacts source;
    // True only when processing was started, whatever its outcome.
    bool converted = false;
    // Counts analysis and processing together, measured on the job's own thread.
    double elapsedSeconds = 0;
};

void PrintJobJson(const char* command, const JobRecord& record, size_t index, const std::string& givenPath) {
    app::JobReportContext context;
    context.command = command;
    // The report numbers jobs from 1: index 0 becomes 1.
    context.index = static_cast<unsigned>(index + 1);
    // The path as typed on the command line, not the absolute path the job works on.
    context.givenPath = givenPath;
    context.source = record.source;
    context.converted = record.converted;
    context.elapsedSeconds = record.elapsedSeconds;
    std::printf("%s\n", app::JobJson(*record.job, context).c_str());
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int UsageError(const std::string& message) {
    // Returns kExitUsage so a caller can write "return UsageError(...)".
    std::fprintf(stderr, "phonarium-cli: %s\n", message.c_str());
    return kExitUsage;
}

void PrintUsage(std::FILE* out) {
    // --help writes this to stdout; the text is fixed, so keep it in step with each command's
    // OptionSpec rows.
    std::fputs(
        "Usage:\n"
        "  phonarium-cli analyse [-v] [--json] [--loudness] [--set KEY=VALUE]... FILE...\n"
        "  phonarium-cli convert [options] FILE...\n"
        "  phonarium-cli catalogue\n"
        "  phonarium-cli response -1 CODE [-2 CODE] [--rate HZ] [--set KEY=VALUE]...\n"
        "                         [--csv | --png FILE]\n"
        "  phonarium-cli level SOURCE [RESULT] [--loudness] [--csv | --png FILE]\n"
        "  phonarium-cli wow SOURCE [RESULT] [--csv | --png FILE]\n"
        "  phonarium-cli settings list | get KEY | set KEY VALUE | reset KEY | reset --all\n"
        "\n"
        "Convert options:\n"
        "  -1, --enhancement1 NAME|CODE  Enhancement 1 (default: the stored FilterType_1)\n"
        "  -2, --enhancement2 NAME|CODE  Enhancement 2 (default: the stored FilterType_2)\n"
        "  -f, --format FORMAT           unchanged wav aiff aifc flac wav-lr wav-clfe wav-surround\n"
        "                                wav-l wav-r wav-c wav-lfe wav-sl wav-sr, or a type code\n"
        "  -s, --suffix TEXT             output-name suffix (default: the stored suffixes)\n"
        "  -d, --dest DIR                write into DIR (default: the stored destination)\n"
        "      --set KEY=VALUE           use VALUE for a stored setting in this run only\n"
        "      --report                  print the source, mid-enhancement and converted reports\n"
        "  -j, --jobs N                  convert up to N files at once (default: the number of cores)\n"
        "      --json                    print one JSON object per file instead of the text lines\n"
        "                                (analyse and convert; layout in docs/report.schema.json)\n"
        "\n"
        "Response options (the magnitude response of the enhancements, as CSV lines\n"
        "hertz,dB[,degrees of output 1 against output 0 for the quadrature rows]):\n"
        "      --rate HZ                 44100, 48000, 88200 or 96000 (default: 96000 for the\n"
        "                                CD-4 rows, 88200 for the phonograph rows, else 44100)\n"
        "      --png FILE                draw the response into a PNG picture instead\n"
        "\n"
        "Level options (the level of a source and of its converted file every 100 ms, as CSV\n"
        "lines seconds,source,result):\n"
        "      --loudness                short-term loudness in LUFS (3 s blocks) instead of\n"
        "                                the RMS of all channels in dBFS\n"
        "      --png FILE                draw the levels into a PNG picture instead\n"
        "\n"
        "Wow options (the playback speed measured from the pitch of the music, as CSV lines\n"
        "seconds,source,result in percent of deviation; two channels at 44.1 to 96 kHz):\n"
        "      --png FILE                draw the speed into a PNG picture instead (FILE must\n"
        "                                not exist yet)\n"
        "\n"
        "Analyse options:\n"
        "      --loudness                measure the R128 loudness of every source (this run only)\n"
        "  -v, --verbose                 log lines to standard error\n"
        "\n"
        "Result lines are tab-separated; tabs, newlines, backslashes and bytes that are not\n"
        "UTF-8 in file names are escaped (\\t, \\n, \\\\, \\xHH).\n"
        "\n"
        "Exit status: 0 every job completed, 1 a job failed, 2 usage error, 130 or 143 stopped by\n"
        "SIGINT or SIGTERM (the unfinished output is removed and the files left undone are listed).\n",
        out);
}

// ---- analyse -------------------------------------------------------------------------------

int RunAnalyse(const Args& args) {
    Parsed parsed;
    const std::vector<OptionSpec> rows = {{"-v", "--verbose", false}, {nullptr, "--set", true}, {"-h", "--help", false},
                                           {nullptr, "--json", false},   {nullptr, "--loudness", false}};
    if (auto err = Parse(args, rows, parsed)) return UsageError(*err);
    // Created before the option loop, so --set overrides land in run.store.
    Run run;
    bool verbose = false, json = false, loudness = false;
    for (const auto& o : parsed.options) {
        // Options are acted on in order: a --set refused before --help ends with a usage error,
        // while --help first prints the usage and succeeds.
        if (o.name == "--help") {
            PrintUsage(stdout);
            return kExitOk;
        }
        if (o.name == "--verbose") verbose = true;
        if (o.name == "--json") json = true;
        if (o.name == "--loudness") loudness = true;
        if (o.name == "--set")
            if (auto err = ApplySet(run.store, o.value)) return UsageError(*err);
    }
    // Checked after the options, so "--help" alone works without a FILE.
    if (parsed.files.empty()) return UsageError("analyse needs at least one FILE");
    run.Open(verbose);
    LogStartup(run);

    // Taken once, after every override, and shared by all files of the run.
    const JobSettings snapshot = run.store.Snapshot();
    const bool showExt = run.store.boolValue("ShowFileExt");
    const bool showPath = run.store.boolValue("ShowFullPath");
    // One lock for the whole command; here the files are analysed one after another anyway.
    std::mutex analysisLock;
    bool anyFailed = false;
    unsigned n = 0;
    // One file's decoded samples pass their pages on to the next file's.
    ConversionBatch batch(MemoryBudget(static_cast<uint64_t>(snapshot.memoryBudget * 1048576.0)).total());
    for (const auto& file : parsed.files) {
        const auto start = std::chrono::steady_clock::now();
        JobRecord record;
        // The job works on the absolute path, while the report shows the path the way the showExt
        // and showPath settings choose.
        record.job = std::make_unique<AudioFile>(AbsolutePath(file), showExt, showPath, run.host.get());
        AudioFile& job = *record.job;
        job.AnalyseFileThread(analysisLock, snapshot);
        record.source = app::CaptureSource(job);
        if (loudness) app::MeasureSourceLoudness(job);
        record.elapsedSeconds = SecondsSince(start);
        run.host->ClearProgress();
        // Any error, or any state other than 4, makes the exit status 1 while the remaining files
        // are still analysed.
        if (job.error != 0 || job.state() != 4) anyFailed = true;
        if (json) {
            // Both branches number from 1: the JSON context adds 1 to n before its increment, and
            // the text lines use n after it.
            PrintJobJson("analyse", record, n++, file);
        } else {
            PrintLines(app::SourceReportLines(job, ++n));
            std::printf("%s\t%s\n", EscapeForLine(job.inputFile).c_str(), EscapeForLine(job.stateTableText()).c_str());
        }
        // Flushed per file, so each result appears as soon as that file is done, even through a
        // pipe.
        std::fflush(stdout);
    }
    return anyFailed ? kExitFailed : kExitOk;
}

// ---- convert -------------------------------------------------------------------------------

int RunConvert(const Args& args) {
    Parsed parsed;
    const std::vector<OptionSpec> rows = {
        {"-1", "--enhancement1", true}, {"-2", "--enhancement2", true}, {"-f", "--format", true},
        {"-s", "--suffix", true},       {"-d", "--dest", true},         {nullptr, "--set", true},
        {nullptr, "--report", false},   {"-v", "--verbose", false},     {"-h", "--help", false},
        {"-j", "--jobs", true},         {nullptr, "--json", false},
    };
    if (auto err = Parse(args, rows, parsed)) return UsageError(*err);

    Run run;
    // Optional, to tell an enhancement given on the command line from one taken from the stored
    // settings.
    std::optional<FilterType> e1, e2;
    std::optional<int32_t> format;
    std::optional<std::string> suffix, dest;
    bool report = false, verbose = false, json = false;
    // The default is the number of cores; a later -j replaces it, the last one winning.
    unsigned jobCount = DefaultJobCount();
    for (const auto& o : parsed.options) {
        if (o.name == "--help") {
            PrintUsage(stdout);
            return kExitOk;
        } else if (o.name == "--enhancement1" || o.name == "--enhancement2") {
            const FilterInfo* f = ParseTreatment(o.value);
            if (!f) return UsageError("unknown treatment '" + o.value + "' (see: phonarium-cli catalogue)");
            (o.name == "--enhancement1" ? e1 : e2) = f->value();
        } else if (o.name == "--format") {
            format = ParseOutputFormat(o.value);
            if (!format) return UsageError("unknown output format '" + o.value + "'");
        } else if (o.name == "--suffix") {
            // The suffix becomes part of an output name, so a "/" is refused.
            if (o.value.find('/') != std::string::npos) return UsageError("the suffix must not contain \"/\"");
            suffix = o.value;
        } else if (o.name == "--dest") {
            // Only emptiness is checked here; whether the folder exists is checked once every
            // option has been read.
            if (o.value.empty()) return UsageError("--dest needs a folder");
            dest = o.value;
        } else if (o.name == "--set") {
            if (auto err = ApplySet(run.store, o.value)) return UsageError(*err);
        } else if (o.name == "--report") {
            report = true;
        } else if (o.name == "--verbose") {
            verbose = true;
        } else if (o.name == "--json") {
            json = true;
        } else if (o.name == "--jobs") {
            const auto n = ParseJobCount(o.value);
            if (!n) return UsageError("--jobs needs a whole number from 1, not '" + o.value + "'");
            jobCount = *n;
        }
    }
    if (parsed.files.empty()) return UsageError("convert needs at least one FILE");

    // Enhancements: an Enhancement 2 asked for on the command line must be allowed after
    // Enhancement 1; a stored one that is not falls back to None, as the main window does.
    const bool e2Given = e2.has_value();
    const FilterType filter1 = e1.value_or(static_cast<FilterType>(run.store.integerValue("FilterType_1")));
    FilterType filter2 = e2.value_or(static_cast<FilterType>(run.store.integerValue("FilterType_2")));
    std::vector<std::string> notes;
    // An enhancement pair that is not allowed ends with exit status 2 when -2 was given. When the
    // second enhancement came from the store, it becomes None and a note is kept.
    if (!app::IsEnhancement2Allowed(filter1, filter2)) {
        if (e2Given) {
            std::fprintf(stderr, "%s\n", app::Enhancement2Warning(filter1, filter2).c_str());
            return kExitUsage;
        }
        notes.push_back(app::Enhancement2Warning(filter1, filter2));
        filter2 = filter::kNone;
    }
    int32_t outputFormat = format.value_or(static_cast<int32_t>(run.store.integerValue("OutputFormatType")));
    // A format that these enhancements do not allow falls back to file_type::kSame, with a note.
    if (!app::IsOutputFormatAllowed(filter1, filter2, outputFormat)) {
        notes.push_back(app::OutputFormatWarning(outputFormat));
        outputFormat = file_type::kSame;
    }
    std::string destination;
    // Checked before Run::Open, so a bad -d creates no log.
    if (dest) {
        std::error_code ec;
        if (!std::filesystem::is_directory(*dest, ec))
            return UsageError("destination '" + EscapeForLine(*dest) + "' is not a folder");
        destination = AbsolutePath(*dest);
    }

    run.Open(verbose);
    LogStartup(run);
    for (const auto& note : notes) {
        // With --verbose the log itself reaches stderr, so the note is printed separately only
        // without it.
        run.host->Log(note);
        if (!verbose) std::fprintf(stderr, "%s\n", note.c_str());
    }

    // Starts from the stored settings with the --set overrides applied, and then takes the choices
    // made on the command line.
    JobSettings snapshot = run.store.Snapshot();
    snapshot.filterType_1 = filter1;
    snapshot.filterType_2 = filter2;
    snapshot.outputFormatType = outputFormat;
    snapshot.destinationFileSuffix =
        suffix ? *suffix : run.store.combinedSuffix(filter1, filter2).toStdString();
    if (dest) {
        snapshot.destinationPath = destination;
        // A -d folder is fixed for every file instead of following each source's folder.
        snapshot.destinationPathFollows = false;
    }
    // The stored destination folder is checked before anything runs, as -d is.
    if (std::error_code ec; !snapshot.destinationPathFollows &&
                            !std::filesystem::is_directory(snapshot.destinationPath, ec)) {
        run.host->Log(Format("<ERROR> Nothing converted: the destination folder %@ does not exist",
                             snapshot.destinationPath));
        return UsageError("destination '" + EscapeForLine(snapshot.destinationPath) +
                          "' (the stored DestinationFolder) is not a folder");
    }
    const bool showExt = run.store.boolValue("ShowFileExt");
    const bool showPath = run.store.boolValue("ShowFullPath");

    // SIGINT and SIGTERM are taken by a watcher from here on (before any worker thread starts).
    std::vector<std::string> sources, folders;
    for (const auto& file : parsed.files) {
        sources.push_back(AbsolutePath(file));
        // With destinationPathFollows, each output goes into its source's folder: "/a/b.wav" gives
        // "/a".
        folders.push_back(snapshot.destinationPathFollows ? std::filesystem::path(sources.back()).parent_path().string()
                                                          : snapshot.destinationPath);
    }
    // What a killed run of this machine left in these folders goes before anything is written.
    {
        // Each folder is swept once, however many sources share it.
        std::set<std::string> swept;
        for (const std::string& folder : folders)
            if (swept.insert(folder).second)
                for (const std::string& removed : RemoveStaleTemporaryOutputs(folder.empty() ? "." : folder))
                    run.host->Log(Format("<Info> Removed an unfinished output of a stopped conversion: %@", removed));
    }
    // Started after the sweep and before RunJobsInOrder creates any thread, so every worker
    // inherits the blocked mask.
    InterruptWatch interrupts(sources, folders);
    interrupts.setProgressHost(run.host.get());
    // Each output the host reports as written is recorded, so an interrupt names that file as
    // converted.
    run.host->setOutputWritten(
        [&interrupts](AudioFile& job, const std::string& path) { interrupts.markWritten(&job, path); });

    // The jobs running side by side share one memory budget (MiB; 0: a quarter of this machine's).
    MemoryBudget budget(static_cast<uint64_t>(snapshot.memoryBudget * 1048576.0));
    // Analyses run one at a time (they share one lock); conversions run up to jobCount at once,
    // each under its own processing lock, the pool bounding how many hold one.
    std::mutex analysisLock;
    // One record per file, indexed like parsed.files. Each worker writes only its own index, and
    // the printing step reads that index only after the job is done.
    std::vector<JobRecord> records(parsed.files.size());
    // Sized once and never resized, since std::mutex cannot be moved.
    std::vector<std::mutex> processingLocks(parsed.files.size());
    bool allComplete = true;
    unsigned n = 0;
    const auto work = [&](size_t i) {
        const auto start = std::chrono::steady_clock::now();
        JobRecord& record = records[i];
        record.job = std::make_unique<AudioFile>(AbsolutePath(parsed.files[i]), showExt, showPath, run.host.get());
        AudioFile& job = *record.job;
        job.AnalyseFileThread(analysisLock, snapshot);
        record.source = app::CaptureSource(job);
        // Processing starts only for state 4 with no error; other files are reported as they
        // stand.
        if (job.state() == 4 && job.error == 0) {
            record.converted = true;
            job.sharedBudget = &budget;
            // Registered before ProcessFileThread, so the output-written callback can already find
            // the job.
            interrupts.watchJob(&job, i);
            job.ProcessFileThread(processingLocks[i], snapshot);
        }
        record.elapsedSeconds = SecondsSince(start);
    };
    // Runs on the calling thread only, so allComplete and n need no lock.
    const auto print = [&](size_t i) {
        AudioFile& job = *records[i].job;
        run.host->ClearProgress();
        // Only state 8 counts as success; a file that was never processed also makes the exit
        // status 1.
        if (job.state() != 8) allComplete = false;
        if (json) {
            // The JSON index is i, the file's command-line position, so it does not depend on
            // --report.
            PrintJobJson("convert", records[i], i, parsed.files[i]);
        } else {
            if (report) {
                // n counts printed reports only, so report numbers run 1, 2, 3 in command-line
                // order.
                ++n;
                PrintLines(app::SourceReportLines(job, n));
                // Mid and converted reports appear only for files that ended in state 8.
                if (job.state() == 8) {
                    PrintLines(app::MidReportLines(job, n));
                    PrintLines(app::ConvertedReportLines(job, n));
                }
            }
            std::printf("%s\t%s\t%s\n", EscapeForLine(job.inputFile).c_str(),
                        EscapeForLine(job.destinationNameTableText()).c_str(),
                        EscapeForLine(job.stateTableText()).c_str());
        }
        std::fflush(stdout);
        records[i].job.reset();  // reported: its texts and metrics are not needed any more
        // Marked done only after its line is flushed, so an interrupt does not list a file whose
        // result was already printed.
        interrupts.markDone(i);
    };
    std::vector<std::string> keys;
    // Keys come from the same absolute path and snapshot as the job, so files with equal keys run
    // one after another.
    for (const auto& file : parsed.files) keys.push_back(app::OutputNameKey(AbsolutePath(file), snapshot));
    {
        // The jobs pass their buffers' pages on to one another, up to the budget's worth kept.
        ConversionBatch batch(budget.total());
        // The batch lives until every job has been reported, then ends before the exit status is
        // returned.
        RunJobsInOrder(keys, jobCount, work, print);
    }
    return allComplete ? kExitOk : kExitFailed;
}

// ---- catalogue -----------------------------------------------------------------------------

int RunCatalogue(const Args& args) {
    if (!args.empty()) return UsageError("catalogue takes no arguments");
    for (const auto& f : Catalogue())
        std::printf("%s\t%llu\t%s\n", f.code, static_cast<unsigned long long>(f.value()), f.name);
    return kExitOk;
}

// ---- settings ------------------------------------------------------------------------------

int RunSettings(const Args& args) {
    if (args.empty()) return UsageError("settings needs list, get, set or reset");
    const std::string& sub = args[0];
    // A plain store with no log sink and no host, since these subcommands only read or write
    // settings.
    SettingsStore store;
    auto unknownKey = [](const std::string& key) { return UsageError("unknown setting '" + key + "'"); };
    // Syncs first and then checks that the store is still usable; a failed write gives exit status
    // 1.
    auto written = [&store]() {
        store.sync();
        if (!store.isUsable()) {
            std::fprintf(stderr, "phonarium-cli: cannot write the settings file %s\n",
                         store.fileName().toStdString().c_str());
            return kExitFailed;
        }
        return kExitOk;
    };

    if (sub == "list") {
        if (args.size() != 1) return UsageError("settings list takes no arguments");
        for (const QString& key : SettingsStore::Keys())
            std::printf("%s=%s\n", key.toStdString().c_str(), store.value(key).toStdString().c_str());
        return kExitOk;
    }
    if (sub == "get") {
        if (args.size() != 2) return UsageError("settings get needs one KEY");
        const QString key = QString::fromStdString(args[1]);
        if (!SettingsStore::FindSetting(key)) return unknownKey(args[1]);
        std::printf("%s\n", store.value(key).toStdString().c_str());
        return kExitOk;
    }
    if (sub == "set") {
        if (args.size() != 3) return UsageError("settings set needs KEY and VALUE");
        const QString key = QString::fromStdString(args[1]);
        if (!SettingsStore::FindSetting(key)) return unknownKey(args[1]);
        QString why;
        // Unlike --set, this is kept in the settings file; a refused value is reported with the
        // store's reason.
        if (!store.set(key, QString::fromStdString(args[2]), &why)) return UsageError(why.toStdString());
        // A one-off, non-verbose log sink records the change, using the value as the store now
        // holds it.
        LogSink log(LogSink::DefaultFilePath(), false);
        log.Write(Format("<Info> Setting %@ changed to %@", args[1], store.stdValue(key)));
        return written();
    }
    if (sub == "reset") {
        if (args.size() != 2) return UsageError("settings reset needs KEY or --all");
        if (args[1] == "--all") {
            store.resetAll();
            return written();
        }
        const QString key = QString::fromStdString(args[1]);
        // reset returning false is taken as an unknown key.
        if (!store.reset(key)) return unknownKey(args[1]);
        return written();
    }
    return UsageError("unknown settings command '" + sub + "'");
}

// ---- response ------------------------------------------------------------------------------

// A picture is drawn only by builds that can, and never over an existing file: checked before
// any measuring. The exit status of the refusal, if there is one.
std::optional<int> RefusedPicture(const std::optional<std::string>& png) {
    // nullopt means go ahead. The refusal is given before any measuring starts.
    if (!png) return std::nullopt;
    // A build without picture support is a usage error (exit status 2).
    if (!CanDrawResponsePicture()) return UsageError("this build of phonarium-cli draws no pictures");
    if (PictureTargetExists(*png)) {
        std::fprintf(stderr, "phonarium-cli: %s\n", PictureExistsText(*png).c_str());
        // An existing file ends with exit status 1 and is left untouched.
        return kExitFailed;
    }
    return std::nullopt;
}

int RunResponse(const Args& args) {
    Parsed parsed;
    const std::vector<OptionSpec> rows = {{"-1", "--enhancement1", true}, {"-2", "--enhancement2", true},
                                           {nullptr, "--rate", true},      {nullptr, "--set", true},
                                           {nullptr, "--csv", false},      {nullptr, "--png", true},
                                           {"-h", "--help", false}};
    if (auto err = Parse(args, rows, parsed)) return UsageError(*err);
    // Used only to take --set overrides and to give the snapshot for measuring.
    SettingsStore store;
    std::optional<FilterType> e1;
    // Unlike convert, the second enhancement defaults to None rather than to the stored value.
    FilterType e2 = filter::kNone;
    std::optional<double> rate;
    std::optional<std::string> png;
    bool csv = false;
    for (const auto& o : parsed.options) {
        if (o.name == "--help") {
            PrintUsage(stdout);
            return kExitOk;
        } else if (o.name == "--enhancement1" || o.name == "--enhancement2") {
            const FilterInfo* f = ParseTreatment(o.value);
            if (!f) return UsageError("unknown treatment '" + o.value + "' (see: phonarium-cli catalogue)");
            if (o.name == "--enhancement1")
                e1 = f->value();
            else
                e2 = f->value();
        } else if (o.name == "--rate") {
            // At most six digits, so stod is exact; "096000" passes as 96000, while "96000.0" is
            // refused.
            const bool digits = !o.value.empty() && o.value.size() < 7 &&
                                o.value.find_first_not_of("0123456789") == std::string::npos;
            if (!digits || !app::IsResponseRate(std::stod(o.value)))
                return UsageError("the rate must be 44100, 48000, 88200 or 96000, not '" + o.value + "'");
            rate = std::stod(o.value);
        } else if (o.name == "--set") {
            if (auto err = ApplySet(store, o.value)) return UsageError(*err);
        } else if (o.name == "--csv") {
            csv = true;
        } else if (o.name == "--png") {
            if (o.value.empty()) return UsageError("--png needs a FILE");
            png = o.value;
        }
    }
    // Checked after the options, so "--help" works whatever else is given.
    if (!parsed.files.empty()) return UsageError("response takes no FILE");
    if (csv && png) return UsageError("response prints --csv or draws --png, not both");
    // Any refused picture ends the command before -1 is even required.
    if (const auto refused = RefusedPicture(png)) return *refused;
    if (!e1) return UsageError("response needs -1 CODE");
    // An enhancement pair that is not allowed is a usage error here, with no fallback to None.
    if (!app::IsEnhancement2Allowed(*e1, e2)) {
        std::fprintf(stderr, "%s\n", app::Enhancement2Warning(*e1, e2).c_str());
        return kExitUsage;
    }
    const auto measurement =
        app::MeasureResponse(*e1, e2, rate.value_or(app::DefaultResponseRate(*e1, e2)), store.Snapshot());
    if (!measurement.ok) {
        std::fprintf(stderr, "phonarium-cli: no response: %s\n", measurement.failure.c_str());
        return kExitFailed;
    }
    if (png) {
        // The title names both enhancements, for example "A + B", and only the first when the
        // second is None.
        std::string title = FilterName(*e1);
        if (e2 != filter::kNone) title += " + " + FilterName(e2);
        std::string why;
        if (!WriteResponsePicture(measurement, title, *png, why)) {
            std::fprintf(stderr, "phonarium-cli: %s\n", why.c_str());
            return kExitFailed;
        }
        return kExitOk;
    }
    // CSV is printed whenever no --png was given, with or without --csv.
    PrintLines(app::ResponseCsvLines(measurement));
    return kExitOk;
}

// ---- level ---------------------------------------------------------------------------------

int RunLevel(const Args& args) {
    Parsed parsed;
    const std::vector<OptionSpec> rows = {{nullptr, "--loudness", false}, {nullptr, "--csv", false},
                                           {nullptr, "--png", true},       {"-h", "--help", false}};
    if (auto err = Parse(args, rows, parsed)) return UsageError(*err);
    bool loudness = false, csv = false;
    std::optional<std::string> png;
    for (const auto& o : parsed.options) {
        if (o.name == "--help") {
            PrintUsage(stdout);
            return kExitOk;
        } else if (o.name == "--loudness") {
            loudness = true;
        } else if (o.name == "--csv") {
            csv = true;
        } else if (o.name == "--png") {
            if (o.value.empty()) return UsageError("--png needs a FILE");
            png = o.value;
        }
    }
    // One or two operands: the source, and optionally the result.
    if (parsed.files.empty() || parsed.files.size() > 2) return UsageError("level needs SOURCE and optionally RESULT");
    if (csv && png) return UsageError("level prints --csv or draws --png, not both");
    if (const auto refused = RefusedPicture(png)) return *refused;

    const std::string source = AbsolutePath(parsed.files[0]);
    // An empty result string means there is no result to measure.
    const std::string result = parsed.files.size() > 1 ? AbsolutePath(parsed.files[1]) : std::string();
    const app::LevelOverTime levels = app::MeasureLevelOverTime(
        source, result, loudness ? app::LevelMeasure::ShortTermLoudness : app::LevelMeasure::Rms);
    bool failed = false;
    // Each pair holds a path and its series; a missing result gives a null series, which is
    // skipped. Every failure is printed before exit status 1 is returned.
    for (const auto& [path, series] : {std::pair{&source, &levels.source},
                                       std::pair{&result, levels.result ? &*levels.result : nullptr}}) {
        if (!series || series->ok) continue;
        std::fprintf(stderr, "phonarium-cli: no level of %s: %s\n", EscapeForLine(*path).c_str(),
                     series->failure.c_str());
        failed = true;
    }
    if (failed) return kExitFailed;
    if (png) {
        std::string title = std::filesystem::path(source).filename().string();
        if (!result.empty()) title += " -> " + std::filesystem::path(result).filename().string();
        // The title is the file name or names, followed by the unit of the chosen measure.
        title += loudness ? "  (short-term loudness, LUFS)" : "  (RMS per 100 ms, dBFS)";
        std::string why;
        if (!WriteLevelPicture(levels, title, *png, why)) {
            std::fprintf(stderr, "phonarium-cli: %s\n", why.c_str());
            return kExitFailed;
        }
        return kExitOk;
    }
    // CSV is printed whenever no --png was given.
    PrintLines(app::LevelCsvLines(levels));
    return kExitOk;
}

// ---- wow ---------------------------------------------------------------------------------

int RunWow(const Args& args) {
    Parsed parsed;
    const std::vector<OptionSpec> rows = {{nullptr, "--csv", false}, {nullptr, "--png", true}, {"-h", "--help", false}};
    if (auto err = Parse(args, rows, parsed)) return UsageError(*err);
    bool csv = false;
    std::optional<std::string> png;
    for (const auto& o : parsed.options) {
        if (o.name == "--help") {
            PrintUsage(stdout);
            return kExitOk;
        } else if (o.name == "--csv") {
            csv = true;
        } else if (o.name == "--png") {
            if (o.value.empty()) return UsageError("--png needs a FILE");
            png = o.value;
        }
    }
    // The same operand rule as level: a source and an optional result.
    if (parsed.files.empty() || parsed.files.size() > 2) return UsageError("wow needs SOURCE and optionally RESULT");
    if (csv && png) return UsageError("wow prints --csv or draws --png, not both");
    if (const auto refused = RefusedPicture(png)) return *refused;

    const std::string source = AbsolutePath(parsed.files[0]);
    const std::string result = parsed.files.size() > 1 ? AbsolutePath(parsed.files[1]) : std::string();
    const app::WowSpeedCurves curves = app::MeasureWowSpeedCurves(source, result);
    bool failed = false;
    // As in level: each failing series is printed before exit status 1 is returned, and a missing
    // result is skipped.
    for (const auto& [path, series] : {std::pair{&source, &curves.source},
                                       std::pair{&result, curves.result ? &*curves.result : nullptr}}) {
        if (!series || series->ok) continue;
        std::fprintf(stderr, "phonarium-cli: no speed of %s: %s\n", EscapeForLine(*path).c_str(),
                     series->failure.c_str());
        failed = true;
    }
    if (failed) return kExitFailed;
    if (png) {
        std::string title = std::filesystem::path(source).filename().string();
        if (!result.empty()) title += " -> " + std::filesystem::path(result).filename().string();
        title += "  (speed deviation from the pitch, %)";
        std::string why;
        // Written unnamed and published like every picture: never over an existing file.
        if (!WriteWowPicture(curves, title, *png, why)) {
            std::fprintf(stderr, "phonarium-cli: %s\n", why.c_str());
            return kExitFailed;
        }
        return kExitOk;
    }
    // CSV is printed whenever no --png was given, one line per measuring point.
    PrintLines(app::WowSpeedCsvLines(curves));
    return kExitOk;
}

}  // namespace phonarium::cli
