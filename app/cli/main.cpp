// phonarium-cli: analyse, convert, catalogue and settings from the command line.
#include <QCoreApplication>
#ifdef PHONARIUM_CLI_PICTURES
#include <QGuiApplication>
#endif

#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/cli/Commands.h"
#include "app/core/ProcessMemory.h"
#include "engine/job/Version.h"

int main(int argc, char** argv) {
    phonarium::RetainFreedMemoryForConversions();
    std::unique_ptr<QCoreApplication> app;
#ifdef PHONARIUM_CLI_PICTURES
    // The pictures (response, level, wow) draw text, which needs the graphical application; no window is
    // ever shown, so the off-screen platform serves when none is asked for.
    if (argc > 1 && (std::strcmp(argv[1], "response") == 0 || std::strcmp(argv[1], "level") == 0 ||
                     std::strcmp(argv[1], "wow") == 0)) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
#endif
    if (!app) app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setOrganizationName(phonarium::kApplicationName);
    QCoreApplication::setApplicationName(phonarium::kApplicationName);
    QCoreApplication::setApplicationVersion(phonarium::kApplicationVersion);
    // Qt adopts the user's locale for the C library; the engine's fixed texts and the
    // stored "%f" reals need the decimal point whatever the locale.
    std::setlocale(LC_NUMERIC, "C");

    using namespace phonarium::cli;
    if (argc < 2) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    const std::string command = argv[1];
    Args args(argv + 2, argv + argc);
    if (command == "-h" || command == "--help" || command == "help") {
        PrintUsage(stdout);
        return kExitOk;
    }
    if (command == "--version") {
        std::printf("%s %s\n", phonarium::kApplicationName, phonarium::kApplicationVersion);
        return kExitOk;
    }
    if (command == "analyse" || command == "analyze") return RunAnalyse(args);
    if (command == "convert") return RunConvert(args);
    if (command == "catalogue" || command == "catalog") return RunCatalogue(args);
    if (command == "settings") return RunSettings(args);
    if (command == "response") return RunResponse(args);
    if (command == "level") return RunLevel(args);
    if (command == "wow") return RunWow(args);
    return UsageError("unknown command '" + command + "' (try --help)");
}
