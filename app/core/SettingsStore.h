// The per-user settings store: every setting is a string under its key in an INI file at
// the platform's per-user configuration place ($XDG_CONFIG_HOME/Phonarium/Phonarium.ini on
// Linux). Defaults live in code, so a key that was never written reads as its default.
//
// Encodings: booleans "YES"/"NO"; integers decimal text; reals "%f" text; lists of decimal
// texts; paths and suffixes as plain text.
//
// Thread safety: every member takes the store's lock, so a worker thread may read the two
// settings a job re-reads itself ("WarnPreprocess", "ClipManagement") while the main thread
// writes others.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <functional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "engine/job/AudioFile.h"

class QSettings;
class QTemporaryDir;

namespace phonarium::app {

// How a setting's value is written and checked.
enum class SettingKind {
    kBool,     // "YES" / "NO"
    kInteger,  // decimal text, from a fixed set or range (see SettingRow)
    kReal,     // "%f" text
    kList,     // list of decimal texts (fixed length)
    kPath,     // folder path
    kSuffix,   // output-name suffix: any text without "/"
};

// The field of the job's settings snapshot that a setting fills, if it fills one directly.
using SnapshotField =
    std::variant<std::monostate, bool JobSettings::*, int32_t JobSettings::*, double JobSettings::*>;

// One row of the settings table, the single source of every setting: its key, snapshot field,
// registered default, accepted values (the same for the store, the command line and the
// settings window's controls), the window's notice entry and slider step, its start-up log
// line and its tooltip. A page's "Reset to Defaults" sets the registered defaults.
struct SettingRow {
    QString key;
    SettingKind kind;
    QString defaultValue;  // as registered (the string a fresh user reads)
    // kInteger: the accepted values when non-empty, otherwise minimum..maximum.
    // kReal: minimum..maximum (inclusive). kList: listLength entries.
    QList<int64_t> choices;
    double minimum = 0;
    double maximum = 0;
    int listLength = 0;
    SnapshotField field;       // the snapshot field it fills (monostate: formed elsewhere)
    QString entry;             // lower-camel name in the settings window's notices, or empty
    double step = 0;           // the window's slider step (reals)
    const char* startupLog = nullptr;  // its start-up log line: "%u" flag, "%lu" integer, or a real format
    QString tooltip;           // one plain sentence for the window
};

// Outcome of checking a value as the settings window would.
struct SettingCheck {
    bool ok = false;
    QString value;    // the value in its stored form when ok ("YES", "2.500000", "1,1,1")
    QString message;  // why it was refused, a "<WARNING> ..." line where the window logs one
};

class SettingsStore {
public:
    // Opens the per-user store (DefaultFilePath()).
    SettingsStore();
    // Opens the store in this INI file (tests, or a second store beside the user's).
    explicit SettingsStore(const QString& iniFilePath);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // $XDG_CONFIG_HOME (or ~/.config)/Phonarium/Phonarium.ini, read from the environment now.
    static QString DefaultFilePath();
    // The platform's Music folder (the "DestinationFolder" default).
    static QString MusicFolder();

    QString fileName() const;
    // False when the store cannot be read or written (QSettings::status() not NoError), or
    // when its path is not a regular file.
    bool isUsable() const;
    // Why the store's file is not used ("" when it is).
    QString refusal() const;

    // ---- The table of settings ---------------------------------------------------------
    // Every key in table order: the fixed keys, then "FileSuffix" + code for every catalogue
    // member in prior-conversion order.
    static const std::vector<SettingRow>& Rows();
    static const SettingRow* FindSetting(const QString& key);  // nullptr for an unknown key
    static QStringList Keys();
    static QString DefaultValue(const QString& key);  // empty for an unknown key

    // Checks a value for a key as the settings window would (unknown keys refused; booleans
    // YES/NO in any letter case; integers decimal and in range; reals decimal with a point,
    // independent of the locale; clip threshold >= 0 with its two warning lines; suffixes
    // without "/"; lists of the right length of catalogue values). Returns the stored form.
    static SettingCheck Check(const QString& key, const QString& text);

    // ---- Reading -------------------------------------------------------------------------
    // Current value: a run override, else the stored string, else the registered default.
    // Unknown keys read as an empty string.
    QString value(const QString& key) const;
    // Whether the key has a value written in the store (not just its default).
    bool isStored(const QString& key) const;
    bool boolValue(const QString& key) const;         // true exactly for "YES"
    int64_t integerValue(const QString& key) const;   // decimal text; default when unparsable
    double realValue(const QString& key) const;       // "%f" text; default when unparsable
    QList<uint64_t> listValue(const QString& key) const;  // always the setting's list length
    std::string stdValue(const QString& key) const { return value(key).toStdString(); }

    // ---- Writing (all checked; returns false with the reason in *why when refused) --------
    bool set(const QString& key, const QString& text, QString* why = nullptr);
    bool setBool(const QString& key, bool on);
    bool setInteger(const QString& key, int64_t value);       // "%ld"
    bool setReal(const QString& key, double value);           // "%f"
    bool setList(const QString& key, const QList<uint64_t>& values);
    // Removes the stored value, so the key reads as its default again.
    bool reset(const QString& key);
    void resetAll();
    // Writes pending changes to disk and reloads changes made by other processes.
    void sync();

    // ---- Run overrides: values used for this run only, never written ----------------------
    bool setOverride(const QString& key, const QString& text, QString* why = nullptr);
    void clearOverrides();

    // ---- Derived values ---------------------------------------------------------------------
    // The stored suffix of a catalogue member ("FileSuffix" + code).
    QString suffixOf(FilterType member) const;
    // Suffix of Enhancement 1, followed by that of Enhancement 2 when it is not None.
    QString combinedSuffix(FilterType e1, FilterType e2) const;
    // "DestinationFolder", or the Music folder when the stored text is empty.
    QString destinationFolder() const;

    // The settings snapshot a stage receives: every value from the store (with run
    // overrides); destination folder, follow-source flag and suffix as the job table forms
    // them. The caller may then replace fields for one run.
    JobSettings Snapshot() const;

    // Where a stored value that fails its check is reported: one "<WARNING> " line per key
    // naming it, after which the key reads as its default until a valid value is stored.
    void setWarningLog(std::function<void(const std::string&)> log);

    // The start-up log of the settings ("<Info> Reading user defaults..." and one line per
    // setting as the job-table controller logs them), one string per line.
    std::vector<std::string> StartupLogLines() const;

private:
    QString rawValue(const QString& key) const;  // no lock

    mutable std::mutex mutex_;
    std::function<void(const std::string&)> warningLog_;
    mutable std::set<QString> warnedKeys_;
    std::unique_ptr<QSettings> settings_;
    QHash<QString, QString> overrides_;
    // A settings path that is not a regular file (a FIFO would block every reader) is never
    // opened: the store works on defaults in a private stand-in file and is not usable.
    QString refusedPath_;
    std::unique_ptr<QTemporaryDir> standIn_;
};

}  // namespace phonarium::app
