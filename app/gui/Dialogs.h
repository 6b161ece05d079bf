// The two questions a job may ask while its worker waits (already processed; clipping) and
// the About window. All run modally on the main thread.
#pragma once

#include <QString>

#include <memory>

class QMessageBox;
class QWidget;

namespace phonarium {
class AudioFile;
}

namespace phonarium::gui {

class DesktopServices;
class SettingsWindow;

namespace dialogs {

inline constexpr int kAttenuate = 1000;
inline constexpr int kClamp = 1001;

// The two questions, titled "Warning: <file name>" so that the job asking is known.
QString FileNameOf(const AudioFile& job);
std::unique_ptr<QMessageBox> alreadyProcessedBox(QWidget* parent, const QString& fileName, const QString& names);
std::unique_ptr<QMessageBox> clippingBox(QWidget* parent, const QString& fileName, double clipPercent, double clipdB,
                                         double clipThreshold);

// Beeps, shows the warning and, when "Do not show this warning again" was ticked, switches
// the warning off through the settings window.
void askAlreadyProcessed(QWidget* parent, SettingsWindow& settings, DesktopServices& desktop, const AudioFile& job,
                         const QString& names);
// Beeps, asks "Attenuate" (1000, the default) or "Clamp" (1001); with "Always do this from
// now on" ticked the clip policy becomes 4 or 2 through the settings window.
int askClipping(QWidget* parent, SettingsWindow& settings, DesktopServices& desktop, const AudioFile& job);

// "Phonarium v<version> (<architecture>)", the build and the libraries with their licences.
QString architectureName();
QString aboutText();
void showAbout(QWidget* parent);

}  // namespace dialogs
}  // namespace phonarium::gui
