// phonarium [--verbose] [FILE|FOLDER...]: the desktop application. Files named on the command
// line are added to the job table as if dropped on it; a folder adds the audio files inside
// it. --help and --version answer on standard output without opening a window.
#include <QStatusBar>
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/JobTableController.h"
#include "app/core/Logging.h"
#include "app/core/SettingsStore.h"
#include "app/gui/MainWindow.h"
#include "engine/job/Version.h"

namespace {

void DescribeOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral(
        "Batch converter and restorer for two-channel audio files (WAV, AIFF, AIFF-C, FLAC).\n"
        "The log is written to $XDG_STATE_HOME/phonarium/phonarium.log."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption({QStringLiteral("V"), QStringLiteral("verbose")},
                                        QStringLiteral("Copy the log to standard error.")));
    parser.addPositionalArgument(QStringLiteral("files"),
                                 QStringLiteral("Audio files or folders to add to the job table."),
                                 QStringLiteral("[FILE|FOLDER...]"));
}

void SetIdentity() {
    QCoreApplication::setApplicationName(QString::fromLatin1(phonarium::kApplicationName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(phonarium::kApplicationVersion));
}

}  // namespace

int main(int argc, char** argv) {
    // --help and --version are answered before any window system is needed, so they work
    // without a display. Other options are checked once Qt has taken its own (-platform, ...).
    {
        QStringList arguments;
        for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
        QCommandLineParser parser;
        DescribeOptions(parser);
        parser.parse(arguments);
        if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version"))) {
            QCoreApplication app(argc, argv);
            SetIdentity();
            if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
            parser.showHelp(0);
        }
    }

    QApplication app(argc, argv);
    // Qt adopts the user's locale for the C library; the engine's fixed texts and the stored
    // "%f" reals need the decimal point whatever the locale.
    std::setlocale(LC_NUMERIC, "C");
    SetIdentity();
    QApplication::setDesktopFileName(QStringLiteral("phonarium"));

    QCommandLineParser parser;
    DescribeOptions(parser);
    parser.process(app);

    phonarium::app::LogSink sink(phonarium::app::LogSink::DefaultFilePath(),
                                 parser.isSet(QStringLiteral("verbose")));
    auto log = [&sink](const std::string& line) { sink.Write(line); };

    phonarium::app::SettingsStore store;
    phonarium::app::JobTableController controller(store, log);
    controller.start();

    phonarium::gui::MainWindow window(controller, log);
    window.show();
    if (const QString refusal = store.refusal(); !refusal.isEmpty()) {
        log("<WARNING> " + refusal.toStdString());
        window.statusBar()->showMessage(refusal.at(0).toUpper() + refusal.mid(1) + ".");
    }

    // The files and folders as the operating system's bytes (Qt has removed its own options
    // from argv), so that names that are not UTF-8 are opened as they are.
    std::vector<std::string> paths;
    bool operands = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!operands && a == "--") {
            operands = true;
            continue;
        }
        if (!operands && a.size() > 1 && a[0] == '-') continue;
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(a, ec);
        paths.push_back(ec ? a : absolute.lexically_normal().string());
    }
    if (!paths.empty()) controller.addPathBytes(paths);

    const int rc = QApplication::exec();
    store.sync();
    if (controller.working()) {
        // Running stages are not waited for (the window asked before it closed): the process
        // ends with them, after removing any unfinished output written since.
        controller.removeUnfinishedOutputs();
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    return rc;
}
