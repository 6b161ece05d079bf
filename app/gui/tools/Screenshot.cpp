// Renders the main window with a few converted jobs into a PNG (the README screenshot).
// phonarium-screenshot OUTPUT.png  (run under a display, e.g. xvfb-run)
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <QTabWidget>
#include <QThread>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/core/JobTableController.h"
#include "app/core/SelectionModel.h"
#include "app/core/SettingsStore.h"
#include "app/gui/JobTableView.h"
#include "app/gui/MainWindow.h"
#include "app/gui/SettingsWindow.h"

namespace {

// Writes the low byte first, which is the little-endian order a RIFF file uses. The bits of v
// above 16 are dropped by the uint8_t casts.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// Writes the low half first, so 0x00012345 becomes the bytes 45 23 01 00.
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xffff);
    Put16(b, v >> 16);
}

// A stereo 16-bit tone.
bool WriteTone(const QString& path, double rate, double seconds, double hz, double level) {
    // The frame count is truncated. At 44100 Hz for 6 s it is 264600.
    const uint32_t frames = uint32_t(rate * seconds);
    std::vector<uint8_t> b;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size is the file length minus 8: a 36-byte header plus 4 bytes per frame, so 36 +
    // 1058400 = 1058436 for the first tone.
    Put32(b, 36 + frames * 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // The PCM fmt chunk holds length 16, format 1, 2 channels, the rate, a byte rate of rate × 4
    // (2 channels × 2 bytes), a block align of 4 and 16 bits.
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, 2);
    Put32(b, uint32_t(rate));
    Put32(b, uint32_t(rate) * 4);
    Put16(b, 4);
    Put16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    Put32(b, frames * 4);
    for (uint32_t i = 0; i < frames; ++i) {
        const double x = level * std::sin(2 * M_PI * hz * i / rate);
        // The right channel is at 0.8 of the left, so the two channels differ. Casting through
        // int16_t keeps the two's-complement bits of negative samples.
        Put16(b, uint16_t(int16_t(std::lround(x * 32767))));
        Put16(b, uint16_t(int16_t(std::lround(x * 0.8 * 32767))));
    }
    QFile f(path);
    // Succeeds only when the file opens and every byte is written. QFile closes the file when it
    // goes out of scope.
    return f.open(QIODevice::WriteOnly) && f.write(reinterpret_cast<const char*>(b.data()), qint64(b.size())) == qint64(b.size());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: phonarium-screenshot OUTPUT.png\n");
        return 2;
    }
    // The temporary folder and everything in it is deleted when main returns.
    QTemporaryDir dir;
    const QString music = dir.filePath(QStringLiteral("Needle drops"));
    QDir().mkpath(music);
    const struct {
        const char* name;
        double rate, seconds, hz, level;
    } tones[] = {
        {"Side A - 01 Overture.wav", 44100, 6, 440, 0.5},
        {"Side A - 02 Nocturne.wav", 48000, 5, 330, 0.4},
        {"Side B - 01 Finale.wav", 96000, 4, 220, 0.6},
        {"Side B - 02 Encore.wav", 96000, 150, 550, 0.3},
    };
    for (const auto& t : tones)
        if (!WriteTone(music + QLatin1Char('/') + QString::fromLatin1(t.name), t.rate, t.seconds, t.hz, t.level)) return 1;

    // Keeps the settings file inside the temporary folder for the length of the run.
    phonarium::app::SettingsStore store(dir.filePath(QStringLiteral("config/Phonarium.ini")));
    phonarium::app::JobTableController controller(store, nullptr);
    controller.start();
    controller.updateDestinationFolderOption(1, false);
    // "--settings": the settings window's pages instead, as OUT.png-0 ... OUT.png-4.
    if (argc >= 3 && std::string(argv[2]) == "--settings") {
        phonarium::gui::MainWindow window(controller, nullptr);
        phonarium::gui::SettingsWindow& settings = window.settingsWindow();
        settings.show();
        bool ok = true;
        for (int i = 0; i < settings.tabs()->count(); ++i) {
            settings.tabs()->setCurrentIndex(i);
            // Ten event passes let the tab lay out and paint before it is grabbed.
            for (int k = 0; k < 10; ++k) QApplication::processEvents();
            // save runs before the && ok test, so every tab is still written after an earlier
            // failure.
            ok = settings.grab().save(QString::fromLocal8Bit(argv[1]) + QStringLiteral("-%1.png").arg(i)) && ok;
        }
        return ok ? 0 : 1;
    }
    // An optional mode and Enhancement 1 value: phonarium-screenshot OUT.png [MODE FILTER]
    if (argc >= 4) {
        // strtoul reads base 10, and text that is not a number gives 0.
        controller.selection().updateMode(uint32_t(std::strtoul(argv[2], nullptr, 10)));
        controller.selection().updateFilter_1(std::strtoull(argv[3], nullptr, 10));
    }
    controller.selection().updateOutputFormatType(16);
    phonarium::gui::MainWindow window(controller, nullptr);
    window.resize(1400, 400);
    window.show();
    for (const auto& t : tones) controller.addNewFileToQueue(music + QLatin1Char('/') + QString::fromLatin1(t.name));
    // Waits up to 60 s for the four files to be read. A timeout ends the run with 1.
    if (!controller.waitUntilIdle(60000)) return 1;
    controller.processQueue(phonarium::app::JobTableController::ConvertCommand::Selection, {0, 1, 2});
    if (!controller.waitUntilIdle(120000)) return 1;
    // Selects row 1 so that the selection highlight appears in the picture.
    window.tableView().selectRow(1);
    // The last, longer file is caught while it converts, to show its progress bar.
    controller.processQueue(phonarium::app::JobTableController::ConvertCommand::Selection, {3});
    // Polls every 5 ms, up to 3000 times. It stops once job 3 is in state 7 with its bar between
    // 30 % and 80 %, or once the controller stops working.
    for (int i = 0; i < 3000; ++i) {
        QApplication::processEvents();
        const int percent = phonarium::gui::ProgressBarDelegate::percentOf(
            QString::fromStdString(controller.job(3).progressTableText()));
        if (controller.job(3).state() == 7 && percent >= 30 && percent <= 80) break;
        if (!controller.working()) break;
        QThread::msleep(5);
    }
    // A few more passes let the last progress update be painted before the grab.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const bool ok = window.grab().save(QString::fromLocal8Bit(argv[1]));
    // Waits for the conversion to finish before the temporary folder is removed at exit. The
    // wait's result is not checked.
    controller.waitUntilIdle(300000);
    return ok ? 0 : 1;
}
