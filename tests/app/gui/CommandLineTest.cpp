// phonarium as started from a shell: --help and --version answer without a window (and
// without a display), the log stays off standard error unless --verbose, and a folder named
// on the command line adds the audio files inside it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include "GuiTest.h"

namespace phonarium::gui::test {

namespace {

// exitCode stays -1, and both output strings stay empty, when the run timed out or did not end
// normally.
struct Run {
    int exitCode = -1;
    QString out, err;
};

// Config, state and home all point into the temporary folder, so no run reads or writes the user's
// real settings or log. Both display variables are removed. With display true the offscreen
// platform is forced so a window can still open; with false any platform override is dropped, so
// only a windowless path can answer.
QProcessEnvironment Environment(const QTemporaryDir& dir, bool display) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_STATE_HOME", dir.filePath("state"));
    env.insert("HOME", dir.path());
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    if (display)
        env.insert("QT_QPA_PLATFORM", "offscreen");
    else
        env.remove("QT_QPA_PLATFORM");
    return env;
}

// Runs without any display and waits up to 20 seconds; a hung run is killed and reported as exit
// code -1, which fails every comparison against 0.
Run RunToEnd(const QStringList& args, const QTemporaryDir& dir) {
    QProcess p;
    p.setProcessEnvironment(Environment(dir, false));
    p.start(PHONARIUM_GUI_PATH, args);
    Run r;
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Gives an empty string while the file cannot be opened, so polling a log that does not exist yet
// simply keeps failing until it appears.
QString ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void helpAndVersionAnswerWithoutAWindow() {
        QTemporaryDir dir;
        const Run help = RunToEnd({"--help"}, dir);
        QCOMPARE(help.exitCode, 0);
        QVERIFY2(help.out.contains("--verbose"), qPrintable(help.out + help.err));
        QVERIFY(help.out.contains("[FILE|FOLDER...]"));
        const Run version = RunToEnd({"--version"}, dir);
        QCOMPARE(version.exitCode, 0);
        QVERIFY2(version.out.startsWith("Phonarium "), qPrintable(version.out + version.err));
        // Neither option was taken for a file: nothing was logged, no settings were made.
        QVERIFY(!QFile::exists(dir.filePath("state/phonarium/phonarium.log")));
    }

    // Two rows: the quiet run passes only the folder, the verbose one prepends --verbose before
    // it.
    void logGoesToStandardErrorOnlyWhenVerbose_data() {
        QTest::addColumn<bool>("verbose");
        QTest::newRow("quiet") << false;
        QTest::newRow("--verbose") << true;
    }
    void logGoesToStandardErrorOnlyWhenVerbose() {
        QFETCH(bool, verbose);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("album"));
        for (const char* n : {"album/2.wav", "album/1.flac", "album/notes.txt"}) {
            QFile f(dir.filePath(n));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QProcess p;
        p.setProcessEnvironment(Environment(dir, true));
        QStringList args{dir.filePath("album")};
        if (verbose) args.prepend("--verbose");
        p.start(PHONARIUM_GUI_PATH, args);
        QVERIFY(p.waitForStarted());
        const QString log = dir.filePath("state/phonarium/phonarium.log");
        // The folder's two audio files are added (the text file is not).
        const QString adding = "Adding 2 audio files from folder " + dir.filePath("album");
        // Polls the log file rather than standard error, because the log is written in both rows
        // while standard error carries it only when verbose.
        QTRY_VERIFY_WITH_TIMEOUT(ReadAll(log).contains(adding), 20000);
        // The application keeps running once its window is up, so it is terminated before its
        // standard error is read in full.
        p.terminate();
        p.waitForFinished(5000);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY(ReadAll(log).contains("<Info> Reading user defaults..."));
        QCOMPARE(err.contains("<Info> Reading user defaults..."), verbose);
        QCOMPARE(err.contains(adding), verbose);
    }
};

// Constructing this static object adds the class to the registry before main runs.
static Register<CommandLineTest> registerCommandLineTest;

}  // namespace phonarium::gui::test

#include "CommandLineTest.moc"
