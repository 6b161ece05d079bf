// phonarium [FILE...]: the desktop application. Files named on the command line are added
// to the job table as if dropped on it.
#include <QApplication>
#include <QFileInfo>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "app/core/JobTableController.h"
#include "app/core/Logging.h"
#include "app/core/SettingsStore.h"
#include "app/gui/MainWindow.h"
#include "engine/job/Version.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Qt adopts the user's locale for the C library; the engine's fixed texts and the stored
    // "%f" reals need the decimal point whatever the locale.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QString::fromLatin1(phonarium::kApplicationName));
    QApplication::setApplicationVersion(QString::fromLatin1(phonarium::kApplicationVersion));

    phonarium::app::LogSink sink(phonarium::app::LogSink::DefaultFilePath(), true);
    auto log = [&sink](const std::string& line) { sink.Write(line); };

    phonarium::app::SettingsStore store;
    phonarium::app::JobTableController controller(store, log);
    controller.start();

    phonarium::gui::MainWindow window(controller, log);
    window.show();

    const QStringList files = QApplication::arguments().mid(1);
    for (const QString& f : files) controller.addNewFileToQueue(QFileInfo(f).absoluteFilePath());

    const int rc = QApplication::exec();
    store.sync();
    if (controller.working()) {
        // Running stages are not waited for: the process ends with them.
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    return rc;
}
