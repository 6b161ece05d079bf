/*
 * Builds the two job warnings and the About window as Qt message boxes. The box builders only
 * assemble a QMessageBox worded with the job's file name. The ask functions beep, run that box
 * modally with exec, and afterwards read the clicked button and the tick box to change a
 * preference through the settings window. The About text is HTML composed from the application's
 * name and version, the architecture, the build ABI, the compiler and the library versions.
 */
#include "app/gui/Dialogs.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSysInfo>

#include <FLAC/format.h>

#include "app/gui/DesktopServices.h"
#include "app/gui/SettingsWindow.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"
#include "engine/job/Version.h"

#if defined(__clang__)
// The compiler line of the About text is chosen at build time; clang is tested first because clang
// also defines __GNUC__.
#define PHONARIUM_COMPILER_TEXT "Clang " __clang_version__
#elif defined(__GNUC__)
#define PHONARIUM_COMPILER_TEXT "GCC " __VERSION__
#else
#define PHONARIUM_COMPILER_TEXT "a C++20 compiler"
#endif

namespace phonarium::gui::dialogs {

namespace {

// The tick box shown under each question, at 13 points; it is handed to setCheckBox, so the
// message box owns it.
QCheckBox* SuppressionBox(const QString& title) {
    auto* box = new QCheckBox(title);
    QFont font = box->font();
    font.setPointSize(13);
    box->setFont(font);
    return box;
}

}  // namespace

QString FileNameOf(const AudioFile& job) {
    // The job keeps its input path as bytes; QFile::decodeName turns them into a QString in the
    // file system's encoding before everything but the file name is dropped.
    return QFileInfo(QFile::decodeName(QByteArray::fromStdString(job.inputFile))).fileName();
}

std::unique_ptr<QMessageBox> alreadyProcessedBox(QWidget* parent, const QString& fileName, const QString& names) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(QMessageBox::Warning);
    // Titled with the file, so that in a batch the user knows which job asks.
    box->setWindowTitle(QStringLiteral("Warning: %1").arg(fileName));
    box->setText(QStringLiteral("Warning: %1").arg(fileName));
    // Format fills %@ with a std::string, so the names are converted back from QString here.
    box->setInformativeText(
        QString::fromStdString(Format("This source file has already been processed with %@.", names.toStdString())));
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    // OK is both the default and the Escape button, so Return and Escape close the box the same
    // way.
    box->setEscapeButton(ok);
    box->setCheckBox(SuppressionBox(QStringLiteral("Do not show this warning again")));
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

std::unique_ptr<QMessageBox> clippingBox(QWidget* parent, const QString& fileName, double clipPercent, double clipdB,
                                         double clipThreshold) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Warning: %1").arg(fileName));
    box->setText(QStringLiteral("Warning: %1").arg(fileName));
    // The values are printed with two decimals: a clipPercent of 0.5 reads "0.50%" and a clipdB of
    // 1.234 reads "1.23dB".
    box->setInformativeText(QString::fromStdString(
        Format("Note that %.2f%% of audio samples need to be clamped. The worst case clipping gain is %.2fdB, which "
               "exceeds your %.2fdB threshold. You should probably choose to attenuate the entire track. However, if "
               "you wish to retain the power of the audio track, you may choose only to clamp any out-of-range "
               "samples.",
               clipPercent, clipdB, clipThreshold)));
    QPushButton* attenuate = box->addButton(QStringLiteral("Attenuate"), QMessageBox::AcceptRole);
    // Both buttons have AcceptRole, so the role cannot tell them apart; askClipping compares the
    // clicked button's text instead.
    box->addButton(QStringLiteral("Clamp"), QMessageBox::AcceptRole);
    box->setDefaultButton(attenuate);
    box->setCheckBox(SuppressionBox(QStringLiteral("Always do this from now on")));
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void askAlreadyProcessed(QWidget* parent, SettingsWindow& settings, DesktopServices& desktop, const AudioFile& job,
                         const QString& names) {
    desktop.beep();
    auto box = alreadyProcessedBox(parent, FileNameOf(job), names);
    box->exec();
    // The tick is read after exec returns, whichever way the box was closed; ticked, it switches
    // the already-processed warning off.
    if (box->checkBox()->isChecked()) settings.updateWarnPreprocess(false);
}

int askClipping(QWidget* parent, SettingsWindow& settings, DesktopServices& desktop, const AudioFile& job) {
    desktop.beep();
    auto box = clippingBox(parent, FileNameOf(job), job.clipPercent, job.clipdB, job.clipThreshold);
    box->exec();
    // clickedButton may be null; answer then stays 0, and the tick is ignored because nothing was
    // chosen.
    const QAbstractButton* clicked = box->clickedButton();
    int answer = 0;
    if (clicked && clicked->text() == QLatin1String("Attenuate")) answer = kAttenuate;
    if (clicked && clicked->text() == QLatin1String("Clamp")) answer = kClamp;
    // A tick makes the choice lasting: Clamp is stored as clip policy 2 and Attenuate as 4. The
    // returned answer is still 1000 or 1001.
    if (answer != 0 && box->checkBox()->isChecked()) settings.updateClipManagement(answer == kClamp ? 2 : 4);
    return answer;
}

// Maps Qt's build CPU names to the About title. Any other CPU prints as its Qt name with the word
// size, so "riscv64" on a 64-bit build reads "riscv64, 64-bit".
QString architectureName() {
    const QString cpu = QSysInfo::buildCpuArchitecture();
    const int bits = QSysInfo::WordSize;
    if (cpu == QLatin1String("x86_64")) return QStringLiteral("x86-64, 64-bit");
    if (cpu == QLatin1String("i386")) return QStringLiteral("x86, 32-bit");
    if (cpu == QLatin1String("arm64")) return QStringLiteral("ARM 64-bit");
    if (cpu == QLatin1String("arm")) return QStringLiteral("ARM 32-bit");
    return QStringLiteral("%1, %2-bit").arg(cpu).arg(bits);
}

QString aboutText() {
    const QString title = QString::fromStdString(
        Format("%@ v%@ (%@)", std::string(kApplicationName), std::string(kApplicationVersion),
               architectureName().toStdString()));
    // The title is escaped because it is placed in HTML; the fixed texts that follow are written
    // as HTML already.
    QString text = QStringLiteral("<h3>%1</h3>").arg(title.toHtmlEscaped());
    text += QStringLiteral(
        "<p>Batch conversion and restoration of two-channel audio: needle drops, tape transfers, "
        "spatial treatments and loudness.</p>");
    text += QStringLiteral("<p>Built for %1 on %2 with %3.</p>")
                .arg(QSysInfo::buildAbi().toHtmlEscaped(), QSysInfo::prettyProductName().toHtmlEscaped(),
                     QStringLiteral(PHONARIUM_COMPILER_TEXT));
    text += QStringLiteral("<p><b>Libraries</b></p><ul>");
    // D-Bus is named among the Qt modules only when the build has it, under the same
    // PHONARIUM_HAVE_DBUS switch that enables revealing files over the bus.
    text += QStringLiteral("<li>Qt %1 (Core, Widgets%2), GNU LGPL version 3</li>")
                .arg(QString::fromLatin1(qVersion()),
#ifdef PHONARIUM_HAVE_DBUS
                     QStringLiteral(", D-Bus")
#else
                     QString()
#endif
                );
    text += QStringLiteral("<li>libFLAC %1, BSD 3-clause licence (Xiph.Org Foundation)</li>")
                .arg(QString::fromLatin1(FLAC__VERSION_STRING));
    text += QStringLiteral(
        "<li>The C++ standard library of the compiler (GNU libstdc++: GPL version 3 with the GCC Runtime "
        "Library Exception)</li>");
    text += QStringLiteral("</ul>");
    return text;
}

void showAbout(QWidget* parent) {
    // QMessageBox::about shows the text in a modal box with the application's icon and returns
    // when it is closed.
    QMessageBox::about(parent, QStringLiteral("About Phonarium"), aboutText());
}

}  // namespace phonarium::gui::dialogs
