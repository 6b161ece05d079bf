#include "app/gui/Dialogs.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

#include "app/gui/DesktopServices.h"
#include "app/gui/SettingsWindow.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"
#include "engine/job/Version.h"

namespace phonarium::gui::dialogs {

namespace {

QCheckBox* SuppressionBox(const QString& title) {
    auto* box = new QCheckBox(title);
    QFont font = box->font();
    font.setPointSize(13);
    box->setFont(font);
    return box;
}

}  // namespace

std::unique_ptr<QMessageBox> alreadyProcessedBox(QWidget* parent, const QString& names) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Warning"));
    box->setText(QStringLiteral("Warning"));
    box->setInformativeText(
        QString::fromStdString(Format("This source file has already been processed with %@.", names.toStdString())));
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    box->setCheckBox(SuppressionBox(QStringLiteral("Do not show this warning again")));
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

std::unique_ptr<QMessageBox> clippingBox(QWidget* parent, double clipPercent, double clipdB, double clipThreshold) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Warning"));
    box->setText(QStringLiteral("Warning"));
    box->setInformativeText(QString::fromStdString(
        Format("Note that %.2f%% of audio samples need to be clamped. The worst case clipping gain is %.2fdB, which "
               "exceeds your %.2fdB threshold. You should probably choose to attenuate the entire track. However, if "
               "you wish to retain the power of the audio track, you may choose only to clamp any out-of-range "
               "samples.",
               clipPercent, clipdB, clipThreshold)));
    QPushButton* attenuate = box->addButton(QStringLiteral("Attenuate"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Clamp"), QMessageBox::AcceptRole);
    box->setDefaultButton(attenuate);
    box->setCheckBox(SuppressionBox(QStringLiteral("Always do this from now on")));
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void askAlreadyProcessed(QWidget* parent, SettingsWindow& settings, DesktopServices& desktop, const QString& names) {
    desktop.beep();
    auto box = alreadyProcessedBox(parent, names);
    box->exec();
    if (box->checkBox()->isChecked()) settings.updateWarnPreprocess(false);
}

int askClipping(QWidget* parent, SettingsWindow& settings, DesktopServices& desktop, const AudioFile& job) {
    desktop.beep();
    auto box = clippingBox(parent, job.clipPercent, job.clipdB, job.clipThreshold);
    box->exec();
    const QAbstractButton* clicked = box->clickedButton();
    int answer = 0;
    if (clicked && clicked->text() == QLatin1String("Attenuate")) answer = kAttenuate;
    if (clicked && clicked->text() == QLatin1String("Clamp")) answer = kClamp;
    if (answer != 0 && box->checkBox()->isChecked()) settings.updateClipManagement(answer == kClamp ? 2 : 4);
    return answer;
}

void showAbout(QWidget* parent) {
    const QString title =
        QString::fromStdString(Format("%@ v%@ (Intel 64-bit)", std::string(kApplicationName), std::string(kApplicationVersion)));
    QMessageBox::about(parent, QStringLiteral("About Phonarium"),
                       QStringLiteral("<h3>%1</h3><p>Batch conversion and restoration of two-channel audio: needle "
                                      "drops, tape transfers, spatial treatments and loudness.</p>"
                                      "<p>Built with Qt %2 and libFLAC.</p>")
                           .arg(title.toHtmlEscaped(), QString::fromLatin1(qVersion())));
}

}  // namespace phonarium::gui::dialogs
