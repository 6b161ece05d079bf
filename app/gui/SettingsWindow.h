// The settings window: pages General, Phonograph, CD-4, Wow and Loudness with a control for
// every setting. Each change is checked and logged here and announced as a settings-update
// notice (settingsUpdate signal); the job-table controller writes it to the store.
#pragma once

#include <QDialog>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <string>
#include <deque>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTabWidget;

namespace phonarium::app {
class SettingsStore;
}

namespace phonarium::gui {

class SettingsWindow : public QDialog {
    Q_OBJECT
public:
    using LogFunction = std::function<void(const std::string&)>;

    SettingsWindow(app::SettingsStore& store, LogFunction log, QWidget* parent = nullptr);

    // ---- Slider texts ------------------------------------------------------------------
    static QString razeziDistortionText(double value);
    static QString razeziNoiseText(double value);
    static QString dolbyToneText(double value);
    static QString loudnessTargetText(double value);
    static QString stylusRadiusText(double value);
    static QString tonearmSwayText(double value);
    static QString diameterText(double value);

    // Slider ranges (real values) and steps, from the settings table.
    struct Range {
        double minimum, maximum, step;
    };
    static Range sliderRange(const QString& entry);

    // ---- Handlers (also used by the dialogs) --------------------------------------------
    void updateWarnPreprocess(bool on);
    void updateClipManagement(int tag);
    // The clip-threshold entry: a decimal number >= 0 in the POSIX number format; anything
    // else is refused with its warning and the previous value shown again.
    bool updateClipThreshold(const QString& text);
    double clipThreshold() const { return clipThreshold_; }

    void resetGeneral();
    void resetPhonograph();
    void resetCD4();
    void resetWow();
    void resetLoudness();

    QTabWidget* tabs() const { return tabs_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

signals:
    void settingsUpdate(const QString& notice, const QVariantMap& values);

private:
    enum class Kind { Check, Combo, Slider };
    struct Control {
        QString entry;   // notice entry ("useGainRanging"); the store key starts upper-case
        QString notice;  // the notice this control posts (its page's, or its own)
        Kind kind;
        QWidget* widget;
        std::function<void(const QString&)> showText;  // where the slider text goes
        std::function<QString(double)> text;        // slider text of a value
        std::function<std::string()> logLine;       // the change's log line
    };

    Control& add(Control c);
    Control* find(const QString& entry);
    QVariant value(const Control& c) const;
    double sliderValue(const Control& c) const;
    void setControlValue(Control& c, const QVariant& v);
    void loadFromStore();
    void changed(Control& c);
    void post(const QString& notice);
    void updateSliderText(Control& c);
    void updateEnabling();
    void resetPage(const QString& notice, const QStringList& entries);
    void log(const std::string& line) const;

    QCheckBox* check(const QString& entry, const QString& title, const QString& notice);
    QComboBox* combo(const QString& entry, const std::vector<std::pair<int, QString>>& items, const QString& notice,
                     const char* logFormat);
    QSlider* slider(const QString& entry, const QString& notice, std::function<QString(double)> text,
                    std::function<std::string(const Control&)> logLine,
                    std::function<void(const QString&)> showText = nullptr);

    QWidget* buildGeneralPage();
    QWidget* buildPhonographPage();
    QWidget* buildCD4Page();
    QWidget* buildWowPage();
    QWidget* buildLoudnessPage();

    app::SettingsStore& store_;
    LogFunction log_;
    std::deque<Control> controls_;
    QTabWidget* tabs_ = nullptr;
    QComboBox* clipManagement_ = nullptr;
    QCheckBox* warnPreprocess_ = nullptr;
    QLineEdit* clipThresholdField_ = nullptr;
    double clipThreshold_ = 2.0;
    bool loading_ = false;
    // The user's own choice for measuring the converted files' loudness: the box shows it
    // ticked (and cannot be changed) while the loudness adjustment, which needs it, is on.
    bool calculateDstOwn_ = false;
};

}  // namespace phonarium::gui
