// A main window over a temporary settings store, a controller with scripted or real stages
// and a desktop that records instead of opening anything.
#pragma once

#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/JobTableController.h"
#include "app/core/SettingsStore.h"
#include "app/gui/DesktopServices.h"
#include "app/gui/MainWindow.h"

namespace phonarium::gui::test {

// Records each request in the lists below instead of opening anything, and answers with
// desktopAnswers so a test can make the desktop refuse. Clipboard lines are recorded and also
// passed on to the base class, which lets a test compare them with the real clipboard.
class RecordingDesktop : public DesktopServices {
public:
    bool openFile(const QString& path) override {
        opened << path;
        return desktopAnswers;
    }
    bool revealFiles(const QStringList& paths) override {
        revealed << paths;
        return desktopAnswers;
    }
    bool openFolder(const QString& path) override {
        folders << path;
        return desktopAnswers;
    }
    bool writeToPasteBoard(const QStringList& lines) override {
        clipboard = lines;
        return DesktopServices::writeToPasteBoard(lines);
    }
    void beep() override { ++beeps; }

    QStringList opened, revealed, folders, clipboard;
    int beeps = 0;
    // false: the desktop cannot be asked (as without xdg-open).
    bool desktopAnswers = true;
};

struct GuiFixture {
    // scripted: analyses leave every job ready (state 4) with one source metrics line, and
    // conversions complete it (state 8) without touching files.
    explicit GuiFixture(bool scripted = true) {
        // The settings file sits inside the temporary folder, so every fixture starts from fresh
        // defaults.
        store = std::make_unique<app::SettingsStore>(dir.filePath("config/Phonarium.ini"));
        // Log lines can come from worker threads as well as the GUI thread, hence the mutex around
        // every append and every search in logged and count.
        controller = std::make_unique<app::JobTableController>(*store, [this](const std::string& l) {
            std::lock_guard lock(mutex);
            lines.push_back(l);
        });
        if (scripted) {
            app::JobTableController::Stages stages;
            // Resetting dstMetrics to an empty vector here is what lets the scripted process stage
            // push_back onto it, so process expects analyse to have run first on the same job.
            stages.analyse = [](AudioFile& f, std::mutex& lock, const JobSettings&) {
                f.setState(3);
                std::lock_guard g(lock);
                f.srcMetrics = std::vector<std::string>{"Peak = -6.0 dBFS"};
                f.midMetrics = std::vector<std::string>{};
                f.dstMetrics = std::vector<std::string>{};
                f.setStateTableText("Ready to convert. ");
                f.setState(4);
            };
            stages.process = [](AudioFile& f, std::mutex& lock, const JobSettings&) {
                f.setState(5);
                std::lock_guard g(lock);
                f.setState(7);
                f.dstMetrics->push_back("Peak = -7.5 dBFS");
                f.setDestinationNameTableText(f.inputFile + "-out.flac");
                f.setStateTableText("Complete.");
                f.setState(8);
            };
            controller->setStages(stages);
        }
        controller->start();
        window = std::make_unique<MainWindow>(*controller, [this](const std::string& l) {
            std::lock_guard lock(mutex);
            lines.push_back(l);
        }, &desktop);
    }
    // Tears down the window first, then the controller, while the desktop, mutex and lines their
    // callbacks use still exist.
    ~GuiFixture() {
        window.reset();
        controller.reset();
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    bool logged(const std::string& line) {
        std::lock_guard lock(mutex);
        for (const auto& l : lines)
            if (l == line) return true;
        return false;
    }
    // Counts exact matches only; with lines {"a", "b", "a"}, count("a") gives 2.
    int count(const std::string& line) {
        std::lock_guard lock(mutex);
        int n = 0;
        for (const auto& l : lines) n += l == line;
        return n;
    }

    // Declared first, so it is destroyed last: the settings file and every file a test writes
    // through path() live inside it.
    QTemporaryDir dir;
    std::mutex mutex;
    std::vector<std::string> lines;
    RecordingDesktop desktop;
    std::unique_ptr<app::SettingsStore> store;
    std::unique_ptr<app::JobTableController> controller;
    std::unique_ptr<MainWindow> window;
};

}  // namespace phonarium::gui::test
