/*
 * Builds a five-tab settings dialog whose controls mirror a SettingsStore and report edits through
 * the settingsUpdate signal. Most controls are registered through add() as Control records, each
 * holding an entry name, a notice, a kind, the widget and optional text and log callbacks. A
 * change flows through changed(), which logs, refreshes which controls are enabled, and posts
 * every value that shares the control's notice. The warning box, the clip controls and the memory
 * budget bypass that list and emit their own notices. loadFromStore must run after every page is
 * built.
 */
#include "app/gui/SettingsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>

#include "app/core/SettingsStore.h"
#include "engine/job/Text.h"

namespace phonarium::gui {

namespace {

// Entry names of the two loudness boxes whose states are linked in updateEnabling.
const QString kCalculateDst = QStringLiteral("calculateDstR128");
const QString kAdjustDst = QStringLiteral("adjustDstR128");

// Tab notices: every control of these pages posts under one name, so a single change sends all
// values of the page.
const QString kPhonographTab = QStringLiteral("SettingsUpdatePhonographTab");
const QString kWowTab = QStringLiteral("SettingsUpdateWowTab");
const QString kCD4Tab = QStringLiteral("SettingsUpdateCD4Tab");

// Used wherever a %@ field of Format is filled from a QString.
std::string S(const QString& s) { return s.toStdString(); }
// The text the log lines use for a box: "YES" when ticked, "NO" otherwise.
std::string YesNo(bool on) { return on ? "YES" : "NO"; }
// Capitalises only the first letter: "showFileExt" becomes "ShowFileExt", the form the store and
// the settings table use. An empty entry stays empty.
QString StoreKey(const QString& entry) { return entry.isEmpty() ? entry : entry.left(1).toUpper() + entry.mid(1); }

// The tooltip of a setting, from the settings table.
QString SettingTooltip(const QString& key) {
    const app::SettingRow* info = app::SettingsStore::FindSetting(key);
    // A setting with no row in the table gets an empty tooltip.
    return info ? info->tooltip : QString();
}

// A control's registered default, from the settings table, as the control holds it.
QVariant DefaultOf(const QString& key, bool isCheck, bool isCombo) {
    // The default is stored as text and read according to the kind of control. A box is ticked
    // only for exactly "YES"; a menu reads the text as an integer tag; a slider reads it as a
    // real. Text that does not parse gives 0.
    const QString text = app::SettingsStore::DefaultValue(key);
    if (isCheck) return text == QLatin1String("YES");
    if (isCombo) return text.toInt();
    return text.toDouble();
}

// The individual notice of a General or Loudness control.
QString OwnNotice(const QString& entry) {
    // The Hi-Res notice is spelt with a lowercase "u". Every other entry gets "SettingsUpdate"
    // plus its store key, e.g. "ditherType" gives "SettingsUpdateDitherType".
    if (entry == QLatin1String("hiResType")) return QStringLiteral("SettingsupdateHiResType");
    return QStringLiteral("SettingsUpdate") + StoreKey(entry);
}

}  // namespace

// ---- Slider texts ---------------------------------------------------------------------------

QString SettingsWindow::razeziDistortionText(double value) {
    // Rounds the slider value and clamps it to the five names: 2.4 gives "Normal", -1 gives "Off"
    // and 7 gives "Max".
    static const char* names[] = {"Off", "Low", "Normal", "High", "Max"};
    const long i = std::lround(value);
    return QString::fromLatin1(names[std::clamp(i, 0L, 4L)]);
}

QString SettingsWindow::razeziNoiseText(double value) {
    // Values at or below -70 read "Off"; -45.5 reads "-45.5 dBFS".
    if (value <= -70.0) return QStringLiteral("Off");
    return QString::fromStdString(Format("%.1f dBFS", value));
}

QString SettingsWindow::dolbyToneText(double value) { return QString::fromStdString(Format("%.1f dBFS", value)); }

QString SettingsWindow::loudnessTargetText(double value) {
    // The leading space is part of the text, because this text replaces the adjust box's own
    // label.
    return QString::fromStdString(Format(" Adjust loudness of converted files to %.1f LUFS", value));
}

QString SettingsWindow::stylusRadiusText(double value) {
    // Replaces the LP distortion box's label in the same way, with one decimal.
    return QString::fromStdString(Format(" LP Distortion Cancellation: Stylus Radius %.1f \u00b5m", value));
}

QString SettingsWindow::tonearmSwayText(double value) { return QString::fromStdString(Format("%.1f mm", value)); }

QString SettingsWindow::diameterText(double value) {
    QString text = QString::fromStdString(Format("%.0f mm", value));
    // Exact comparisons hold because sliderValue rounds whole-millimetre steps to exact values;
    // 300 gives "300 mm [12 inch]".
    if (value == 300.0) text += QStringLiteral(" [12 inch]");
    if (value == 250.0) text += QStringLiteral(" [10 inch]");
    if (value == 175.0) text += QStringLiteral(" [7 inch]");
    return text;
}

SettingsWindow::Range SettingsWindow::sliderRange(const QString& entry) {
    // The settings table holds each real setting's range and the window's slider step.
    if (const app::SettingRow* info = app::SettingsStore::FindSetting(StoreKey(entry)); info && info->step > 0)
        return {info->minimum, info->maximum, info->step};
    // An entry with no table row, or with a step that is not positive, gets a two-position slider
    // from 0 to 1.
    return {0, 1, 1};
}

// ---- Construction ---------------------------------------------------------------------------

SettingsWindow::SettingsWindow(app::SettingsStore& store, LogFunction log, QWidget* parent)
    : QDialog(parent), store_(store), log_(std::move(log)) {
    setWindowTitle(tr("Phonarium Settings"));
    setObjectName(QStringLiteral("SettingsWindow"));
    tabs_ = new QTabWidget(this);
    // The tabs are added in this order. Building a page registers its controls, so find() sees
    // only controls of pages already built.
    tabs_->addTab(buildGeneralPage(), tr("General"));
    tabs_->addTab(buildPhonographPage(), tr("Phonograph"));
    tabs_->addTab(buildCD4Page(), tr("CD-4"));
    tabs_->addTab(buildWowPage(), tr("Wow"));
    tabs_->addTab(buildLoudnessPage(), tr("Loudness"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // With autoDefault off, Enter in a field does not press Close.
    for (QAbstractButton* b : buttons->buttons())
        if (auto* push = qobject_cast<QPushButton*>(b)) push->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addWidget(buttons);
    // Runs last because it reaches controls on every page, plus the warning, clip and threshold
    // members set by buildGeneralPage.
    loadFromStore();
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    // Enter and Return have done their work in the field that has the focus (a line edit
    // commits its text on them); the window presses no button for them.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void SettingsWindow::log(const std::string& line) const {
    // Without a log function, lines are dropped.
    if (log_) log_(line);
}

SettingsWindow::Control& SettingsWindow::add(Control c) {
    // The object name and the tooltip both use the capitalised store key, e.g. "ClipThreshold".
    c.widget->setObjectName(StoreKey(c.entry));
    c.widget->setToolTip(SettingTooltip(StoreKey(c.entry)));
    controls_.push_back(std::move(c));
    // The callbacks connected by check, combo and slider capture this returned reference to the
    // stored record.
    return controls_.back();
}

SettingsWindow::Control* SettingsWindow::find(const QString& entry) {
    // Linear search by entry name; nullptr when no built page registered that entry.
    for (Control& c : controls_)
        if (c.entry == entry) return &c;
    return nullptr;
}

QCheckBox* SettingsWindow::check(const QString& entry, const QString& title, const QString& notice) {
    auto* box = new QCheckBox(title);
    // A box gets no text or log callback here; callers that want log lines set logLine afterwards
    // through find().
    Control& c = add({entry, notice, Kind::Check, box, nullptr, nullptr, nullptr});
    connect(box, &QCheckBox::toggled, this, [this, &c, box] {
        // The user's own choice for the converted-file measuring box is recorded only while the
        // box is enabled. While adjustment forces the box ticked, it is disabled, so the own
        // choice stays as it was.
        if (c.entry == kCalculateDst && box->isEnabled()) calculateDstOwn_ = box->isChecked();
        changed(c);
    });
    return box;
}

QComboBox* SettingsWindow::combo(const QString& entry, const std::vector<std::pair<int, QString>>& items,
                                 const QString& notice, const char* logFormat) {
    auto* menu = new QComboBox;
    // Each item's data is its integer tag; the tag, not the title, is what is stored and posted.
    for (const auto& [tag, title] : items) menu->addItem(title, tag);
    Control& c = add({entry, notice, Kind::Combo, menu, nullptr, nullptr, nullptr});
    const std::string format = logFormat;
    // The format takes the shown title and then the tag as a long, e.g. "<Info> Dither changed: %@
    // (%ld)" logs "... On (1)".
    c.logLine = [menu, format] {
        return Format(format.c_str(), S(menu->currentText()), static_cast<long>(menu->currentData().toInt()));
    };
    connect(menu, &QComboBox::currentIndexChanged, this, [this, &c] { changed(c); });
    return menu;
}

QSlider* SettingsWindow::slider(const QString& entry, const QString& notice, std::function<QString(double)> text,
                                std::function<std::string(const Control&)> logLine,
                                std::function<void(const QString&)> showText) {
    auto* s = new QSlider(Qt::Horizontal);
    const Range r = sliderRange(entry);
    // Slider positions count steps: a range of -80 to 0 with step 0.5 gives positions -160 to 0.
    s->setRange(int(std::lround(r.minimum / r.step)), int(std::lround(r.maximum / r.step)));
    s->setSingleStep(1);
    // The page step is a tenth of the span in steps, and at least 1; the example above pages by
    // 16.
    s->setPageStep(std::max(1, int(std::lround((r.maximum - r.minimum) / r.step / 10))));
    s->setMinimumWidth(180);
    Control& c = add({entry, notice, Kind::Slider, s, std::move(showText), std::move(text), nullptr});
    c.logLine = [&c, logLine] { return logLine(c); };
    // The value text follows every move, but nothing is posted while the handle is dragged.
    // Keyboard and click moves post at once.
    connect(s, &QSlider::valueChanged, this, [this, s, &c] {
        updateSliderText(c);
        if (!s->isSliderDown()) changed(c);
    });
    // Posts the dragged value once, when the handle is released.
    connect(s, &QSlider::sliderReleased, this, [this, &c] { changed(c); });
    return s;
}

double SettingsWindow::sliderValue(const Control& c) const {
    const auto* s = static_cast<const QSlider*>(c.widget);
    const Range r = sliderRange(c.entry);
    // The position times the step; e.g. position 3 with step 0.1 gives 0.30000000000000004, which
    // the rounding turns into 0.3.
    const double v = s->value() * r.step;
    // Whole steps of 0.1, 0.5 or 1 are represented exactly after rounding to 1e-9.
    return std::round(v * 1e9) / 1e9;
}

QVariant SettingsWindow::value(const Control& c) const {
    switch (c.kind) {
        case Kind::Check:
            // The converted-file measuring box reports the user's own choice, not the tick shown
            // while adjustment forces it.
            if (c.entry == kCalculateDst) return calculateDstOwn_;
            return static_cast<const QCheckBox*>(c.widget)->isChecked();
        case Kind::Combo: return static_cast<const QComboBox*>(c.widget)->currentData().toInt();
        case Kind::Slider: return sliderValue(c);
    }
    return {};
}

void SettingsWindow::setControlValue(Control& c, const QVariant& v) {
    // Only the widget is set; its own signals still fire and reach changed(), which callers
    // silence by setting loading_.
    switch (c.kind) {
        case Kind::Check:
            if (c.entry == kCalculateDst) calculateDstOwn_ = v.toBool();
            static_cast<QCheckBox*>(c.widget)->setChecked(v.toBool());
            break;
        case Kind::Combo: {
            auto* menu = static_cast<QComboBox*>(c.widget);
            // A tag that is not in the menu selects the first item.
            const int i = menu->findData(v.toInt());
            menu->setCurrentIndex(i >= 0 ? i : 0);
            break;
        }
        case Kind::Slider: {
            auto* s = static_cast<QSlider*>(c.widget);
            const Range r = sliderRange(c.entry);
            // An out-of-range value is clamped, then snapped to the nearest step: 0.26 with step
            // 0.1 becomes position 3, which reads back as 0.3.
            const double clamped = std::clamp(v.toDouble(), r.minimum, r.maximum);
            s->setValue(int(std::lround(clamped / r.step)));
            // Called directly because setValue emits valueChanged only when the position moves; an
            // unchanged position would leave the label unset.
            updateSliderText(c);
            break;
        }
    }
}

void SettingsWindow::updateSliderText(Control& c) {
    // Only sliders with a text function show text; if showText is absent, the text is computed and
    // dropped.
    if (c.kind != Kind::Slider || !c.text) return;
    const QString t = c.text(sliderValue(c));
    if (c.showText) c.showText(t);
}

void SettingsWindow::loadFromStore() {
    // While loading_ is set, changed() returns at once, so loading logs nothing and posts no
    // notice.
    loading_ = true;
    for (Control& c : controls_) {
        const QString key = StoreKey(c.entry);
        switch (c.kind) {
            case Kind::Check: setControlValue(c, store_.boolValue(key)); break;
            case Kind::Combo: setControlValue(c, int(store_.integerValue(key))); break;
            case Kind::Slider: {
                // The store answers with a value inside the table's range (or the default).
                const double v = store_.realValue(key);
                // setControlValue clamps the value again, whatever the store answers.
                setControlValue(c, v);
                break;
            }
        }
    }
    // These three are not in controls_, so their handlers are muted by blocking signals rather
    // than by loading_.
    warnPreprocess_->blockSignals(true);
    warnPreprocess_->setChecked(store_.boolValue(QStringLiteral("WarnPreprocess")));
    warnPreprocess_->blockSignals(false);
    clipManagement_->blockSignals(true);
    const int i = clipManagement_->findData(int(store_.integerValue(QStringLiteral("ClipManagement"))));
    // An unknown stored tag falls back to the first item, "Show a warning".
    clipManagement_->setCurrentIndex(std::max(i, 0));
    clipManagement_->blockSignals(false);
    clipThreshold_ = store_.realValue(QStringLiteral("ClipThreshold"));
    // Shown with three decimals, e.g. 0.5 as "0.500". The field's editingFinished handler compares
    // against this text.
    clipThresholdField_->setText(QString::fromStdString(Format("%.3f", clipThreshold_)));
    loading_ = false;
    // Enabling is refreshed once here, because changed() skipped it during loading.
    updateEnabling();
}

// ---- Change handling -----------------------------------------------------------------------

void SettingsWindow::changed(Control& c) {
    // Returns here for changes made by loadFromStore and resetPage; resetPage logs and posts on
    // its own afterwards.
    if (loading_) return;
    if (c.logLine) log(c.logLine());
    updateEnabling();
    // The notice is posted last, so listeners see the enabled states already updated.
    post(c.notice);
}

void SettingsWindow::post(const QString& notice) {
    QVariantMap values;
    // Collects every control with the same notice: a tab notice sends all values of that tab, an
    // own notice sends one value. The map keys are entry names such as "useHumRemoval", not
    // capitalised store keys.
    for (const Control& c : controls_)
        if (c.notice == notice) values.insert(c.entry, value(c));
    emit settingsUpdate(notice, values);
}

void SettingsWindow::updateEnabling() {
    // The noise stretch counts only when the noise is learned from it.
    if (Control* profile = find(QStringLiteral("spectralNoiseProfile"))) {
        // Profile tag 2 means "A stretch of noise alone"; only then can the start and length be
        // set.
        const bool stretch = value(*profile).toInt() == 2;
        for (const char* e : {"spectralNoiseStart", "spectralNoiseLength"})
            if (Control* c = find(QString::fromLatin1(e))) c->widget->setEnabled(stretch);
    }
    // Adjusting the converted files' loudness measures it: the measuring box shows ticked and
    // fixed meanwhile, and shows the user's own choice again when the adjustment is off.
    if (Control* adjust = find(kAdjustDst), *calculate = find(kCalculateDst); adjust && calculate) {
        const bool implied = value(*adjust).toBool();
        auto* box = static_cast<QCheckBox*>(calculate->widget);
        // Signals are blocked so showing the forced tick neither runs changed() nor overwrites
        // calculateDstOwn_.
        box->blockSignals(true);
        box->setChecked(implied || calculateDstOwn_);
        box->blockSignals(false);
        box->setEnabled(!implied);
        box->setToolTip(implied ? tr("Adjusting the loudness measures it, so the converted files' loudness is "
                                     "always calculated while the adjustment is on.")
                                : SettingTooltip(StoreKey(kCalculateDst)));
    }
    Control* wow = find(QStringLiteral("useWowCorrection"));
    Control* pitch = find(QStringLiteral("pitchCorrectionWow"));
    // Both controls must exist. Past this point, rotationalSpeedWow and the three geometry sliders
    // are looked up without a check, so they must be registered whenever these two are.
    if (!wow || !pitch) return;
    const bool on = value(*wow).toBool();
    // Measuring the speed from the music's pitch uses neither the pitch choice nor the geometry;
    // with the balance swing, either pitch choice computes the correction from the tonearm
    // geometry, so its values can be set whenever wow correction is on.
    Control* detection = find(QStringLiteral("wowDetection"));
    // Detection tag 2 means "From the music's pitch"; a missing detection menu counts as the
    // balance swing.
    const bool fromPitch = detection && value(*detection).toInt() == 2;
    const bool geometry = on && !fromPitch;
    find(QStringLiteral("rotationalSpeedWow"))->widget->setEnabled(on);
    if (detection) detection->widget->setEnabled(on);
    // Flutter is offered only when wow correction is on and the wobble is measured from the pitch.
    if (Control* flutter = find(QStringLiteral("wowFlutter"))) flutter->widget->setEnabled(on && fromPitch);
    // Example: with correction on and the balance swing chosen, the pitch menu and geometry
    // sliders are enabled; switching detection to the pitch disables them and enables flutter.
    pitch->widget->setEnabled(geometry);
    for (const char* e : {"tonearmSwayWow", "startDiameterWow", "stopDiameterWow"})
        find(QString::fromLatin1(e))->widget->setEnabled(geometry);
}

void SettingsWindow::updateWarnPreprocess(bool on) {
    // Blocked so that setting the box does not re-enter this method through the box's toggled
    // handler. The method serves both as that handler and as a way to set the box from outside.
    warnPreprocess_->blockSignals(true);
    warnPreprocess_->setChecked(on);
    warnPreprocess_->blockSignals(false);
    log(Format("<Info> Warning for preprocessed audio files changed to: %@", YesNo(on)));
    // Emits even when the box already had this state.
    emit settingsUpdate(QStringLiteral("SettingsUpdateWarnPreprocess"), {{QStringLiteral("warnPreprocess"), on}});
}

void SettingsWindow::updateClipManagement(int tag) {
    clipManagement_->blockSignals(true);
    const int i = clipManagement_->findData(tag);
    // A tag that is not in the menu leaves the selection unchanged.
    if (i >= 0) clipManagement_->setCurrentIndex(i);
    clipManagement_->blockSignals(false);
    // Tags 1, 2 and 4 are the menu's items; any other tag logs nothing but is still emitted.
    switch (tag) {
        case 1: log("<Info> Clip management changed to see warning"); break;
        case 2: log("<Info> Clip management changed to automatically clamp samples which clip"); break;
        case 4: log("<Info> Clip management changed to attenuate entire audio files"); break;
        default: break;
    }
    // The tag is sent as decimal text, e.g. 4 as "4", not as an integer.
    emit settingsUpdate(QStringLiteral("SettingsUpdateClipManagement"),
                        {{QStringLiteral("clipManagement"),
                          QString::fromStdString(Format("%lu", static_cast<unsigned long>(tag)))}});
}

bool SettingsWindow::updateClipThreshold(const QString& text) {
    bool ok = false;
    // Parsed in the C locale whatever the user's locale, so "1.5" is accepted and "1,5" is not;
    // surrounding spaces are trimmed.
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    // The current value, formatted before any check so it can be written back if the new text is
    // refused.
    const QString previous = QString::fromStdString(Format("%.3f", clipThreshold_));
    // Text that does not parse, or parses to an infinity or NaN, is refused and the field reverts.
    if (!ok || !std::isfinite(v)) {
        log(Format("<WARNING> Clip threshold %@ is not a valid number, so reverting to previous value", S(text)));
        clipThresholdField_->setText(previous);
        return false;
    }
    // 0 passes; only negative values are refused.
    if (v < 0) {
        log(Format("<WARNING> Clip threshold %@ must be positive, so reverting to previous value", S(text)));
        clipThresholdField_->setText(previous);
        return false;
    }
    log(Format("<Info> Clip threshold changed to %@dB", S(text)));
    clipThreshold_ = v;
    // The accepted value is reformatted, e.g. "2" shows as "2.000", which matches the text the
    // editingFinished handler compares against.
    clipThresholdField_->setText(QString::fromStdString(Format("%.3f", v)));
    emit settingsUpdate(QStringLiteral("SettingsUpdateClipThreshold"), {{QStringLiteral("clipThreshold"), v}});
    return true;
}

// Sets the page's controls, then handles the page as after a change of every control:
// each control's line is logged, and the page notice (or each control's own) is posted.
void SettingsWindow::resetPage(const QString& notice, const QStringList& entries) {
    // Every control of the page takes its registered default from the settings table.
    std::vector<std::pair<QString, QVariant>> values;
    // Entries that were never registered are skipped here and in the loops below.
    for (const QString& entry : entries)
        if (const Control* c = find(entry))
            values.emplace_back(entry, DefaultOf(StoreKey(entry), c->kind == Kind::Check, c->kind == Kind::Combo));
    // Defaults are applied with loading_ set, so the per-control changed() calls do nothing;
    // logging and posting follow once for the whole page.
    loading_ = true;
    for (const auto& [entry, v] : values)
        if (Control* c = find(entry)) setControlValue(*c, v);
    loading_ = false;
    updateEnabling();
    for (Control& c : controls_) {
        // With a tab notice, every control sharing it logs; on the three tab pages those are
        // exactly the listed entries. Without a notice, only the listed entries log.
        const bool inPage = notice.isEmpty() ? std::any_of(values.begin(), values.end(),
                                                           [&](const auto& p) { return p.first == c.entry; })
                                             : c.notice == notice;
        if (inPage && c.logLine) log(c.logLine());
    }
    if (!notice.isEmpty()) {
        // One post carries the whole tab.
        post(notice);
    } else {
        // With own notices there is one post per listed entry, e.g. ten posts for the General
        // page.
        for (const auto& [entry, v] : values)
            if (Control* c = find(entry)) post(c->notice);
    }
}

void SettingsWindow::resetGeneral() {
    // Only these entries are reset; the warning box, the clip controls, the memory budget, the
    // table boxes, the FLAC check and the distortion tap-off keep their values.
    resetPage(QString(), {"hiResType", "ditherType", "ambisonicUhjRegime", "razeziDistortion", "razeziNoise",
                          "dolbyTone", "spectralReduction", "spectralNoiseProfile", "spectralNoiseStart",
                          "spectralNoiseLength"});
}

void SettingsWindow::resetPhonograph() {
    resetPage(kPhonographTab, {"phonographRegime", "captureSpeed", "useGainRanging", "useCartridgeBalance",
                               "useDiscEchoRemoval", "useLpDistortionCancel", "useVorlanOne", "useRumbleFilter",
                               "usePhlux2ResponseCorrection", "useHumRemoval", "useHumRemovalBassCompensation",
                               "humFrequency", "rumbleFilterType",
                               "phonographPopClick", "phonographScratch", "lpDistortionStylusRadius"});
}

void SettingsWindow::resetCD4() {
    resetPage(kCD4Tab, {"useCartridgeBalanceCD4", "useVorlanOneCD4", "useRumbleFilterCD4", "usePhlux2CrosstalkCD4",
                        "useHumRemovalCD4", "useHumRemovalBassCompensationCD4", "popClickCD4", "outputCD4"});
}

void SettingsWindow::resetWow() {
    resetPage(kWowTab, {"useWowCorrection", "rotationalSpeedWow", "wowDetection", "wowFlutter", "pitchCorrectionWow", "tonearmSwayWow",
                        "startDiameterWow", "stopDiameterWow"});
}

void SettingsWindow::resetLoudness() {
    // The notice is empty because each loudness control posts under its own notice.
    resetPage(QString(), {"calculateSrcR128", "calculateDstR128", "dstBwfMetadata", "adjustDstR128",
                          "adjustDstR128Level"});
}

// ---- Pages ---------------------------------------------------------------------------------

namespace {

QWidget* Row(QWidget* a, QWidget* b) {
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    // The first widget takes the spare width; the second, a value label, keeps its own width.
    l->addWidget(a, 1);
    l->addWidget(b);
    return w;
}

QLabel* ValueLabel() {
    auto* l = new QLabel;
    // A fixed minimum width keeps the slider beside the label at the same length as the text
    // changes.
    l->setMinimumWidth(110);
    return l;
}

QPushButton* ResetButton(QWidget* page) {
    auto* b = new QPushButton(QObject::tr("Reset to Defaults"), page);
    b->setObjectName(QStringLiteral("ResetButton"));
    b->setToolTip(QObject::tr("Set every control of this page back to its default value."));
    // Never the button Enter presses: Enter in a field commits the field, nothing more.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

}  // namespace

QWidget* SettingsWindow::buildGeneralPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* files = new QGroupBox(tr("Files"));
    auto* filesForm = new QFormLayout(files);
    // Held as a member and not registered, so its changes go through updateWarnPreprocess rather
    // than changed().
    warnPreprocess_ = new QCheckBox(tr("Warn when a source file has already been processed"));
    warnPreprocess_->setObjectName(QStringLiteral("WarnPreprocess"));
    warnPreprocess_->setToolTip(SettingTooltip(QStringLiteral("WarnPreprocess")));
    connect(warnPreprocess_, &QCheckBox::toggled, this, [this](bool on) { updateWarnPreprocess(on); });
    filesForm->addRow(warnPreprocess_);
    // Both table boxes share this notice, so toggling either posts both values.
    const QString tableText = QStringLiteral("SettingsUpdateDestinationTableText");
    filesForm->addRow(check(QStringLiteral("showFileExt"), tr("Show file extensions in the table"), tableText));
    filesForm->addRow(check(QStringLiteral("showFullPath"), tr("Show the full path in the table"), tableText));
    layout->addWidget(files);

    auto* clipping = new QGroupBox(tr("Clipping"));
    auto* clipForm = new QFormLayout(clipping);
    clipManagement_ = new QComboBox;
    clipManagement_->setObjectName(QStringLiteral("ClipManagement"));
    clipManagement_->setToolTip(SettingTooltip(QStringLiteral("ClipManagement")));
    // Tags 1, 2 and 4 are the values stored and sent; updateClipManagement logs one line per tag.
    clipManagement_->addItem(tr("Show a warning"), 1);
    clipManagement_->addItem(tr("Clamp samples which clip"), 2);
    clipManagement_->addItem(tr("Attenuate the entire file"), 4);
    connect(clipManagement_, &QComboBox::currentIndexChanged, this,
            [this] { updateClipManagement(clipManagement_->currentData().toInt()); });
    clipForm->addRow(tr("Clip management:"), clipManagement_);
    clipThresholdField_ = new QLineEdit;
    clipThresholdField_->setObjectName(QStringLiteral("ClipThreshold"));
    clipThresholdField_->setToolTip(SettingTooltip(QStringLiteral("ClipThreshold")));
    clipThresholdField_->setMaximumWidth(100);
    connect(clipThresholdField_, &QLineEdit::editingFinished, this, [this] {
        // Pressing Enter or leaving the field without an edit matches the shown text and does
        // nothing; only a different text is parsed.
        if (clipThresholdField_->text() != QString::fromStdString(Format("%.3f", clipThreshold_)))
            updateClipThreshold(clipThresholdField_->text());
    });
    clipForm->addRow(tr("Clip threshold (dB):"), clipThresholdField_);
    layout->addWidget(clipping);

    auto* processing = new QGroupBox(tr("Processing"));
    auto* procForm = new QFormLayout(processing);
    procForm->addRow(tr("Hi-Res:"), combo(QStringLiteral("hiResType"), {{1, tr("On")}, {2, tr("Off")}},
                                          OwnNotice("hiResType"), "<Info> Hi-Res changed: %@ (%ld)"));
    procForm->addRow(tr("Dither:"), combo(QStringLiteral("ditherType"), {{1, tr("On")}, {2, tr("Off")}},
                                          OwnNotice("ditherType"), "<Info> Dither changed: %@ (%ld)"));
    procForm->addRow(tr("Ambisonic UHJ regime:"),
                     combo(QStringLiteral("ambisonicUhjRegime"),
                           {{1, tr("1: Balanced, rear delayed 12 ms")},
                            {2, tr("2: Wide front, narrow rear")},
                            {3, tr("3: Balanced")},
                            {4, tr("4: Wide")},
                            {5, tr("5: Narrow")}},
                           OwnNotice("ambisonicUhjRegime"), "<Info> Ambisonic UHJ regime changed: %@ (%ld)"));
    // The memory conversions may hold at once; what a long job needs beyond it goes to scratch
    // files. 0 is automatic: a quarter of the memory this computer (or container) allows.
    auto* budget = new QSpinBox;
    budget->setObjectName(QStringLiteral("MemoryBudget"));
    budget->setToolTip(SettingTooltip(QStringLiteral("MemoryBudget")));
    // 0 shows the special text; other values go in steps of 256 MiB up to 1048576 MiB.
    budget->setRange(0, 1048576);
    budget->setSingleStep(256);
    budget->setSuffix(tr(" MiB"));
    budget->setSpecialValueText(tr("Automatic (a quarter of memory)"));
    // Read once when the page is built; loadFromStore does not touch it.
    budget->setValue(static_cast<int>(store_.realValue(QStringLiteral("MemoryBudget"))));
    connect(budget, &QSpinBox::editingFinished, this, [this, budget] {
        const double mib = budget->value();
        // Compared with the store's current value; an equal value emits nothing.
        if (mib == store_.realValue(QStringLiteral("MemoryBudget"))) return;
        log(Format("<Info> Memory budget changed to: %.0f MiB", mib));
        emit settingsUpdate(QStringLiteral("SettingsUpdateMemoryBudget"), {{QStringLiteral("memoryBudget"), mib}});
    });
    procForm->addRow(tr("Memory budget:"), budget);
    QCheckBox* verify = check(QStringLiteral("verifyFLAC"), tr("Verify FLAC files as they are written"),
                              OwnNotice(QStringLiteral("verifyFLAC")));
    procForm->addRow(QString(), verify);
    layout->addWidget(processing);

    auto* razezi = new QGroupBox(tr("Razezi vinyl model and Zoz 22"));
    auto* razForm = new QFormLayout(razezi);
    QCheckBox* tapOff = check(QStringLiteral("razeziDistortionTapOff"), tr("Tap off the stylus model distortion"),
                              OwnNotice("razeziDistortionTapOff"));
    // check() gives the box no log line; this one logs "YES" or "NO".
    find(QStringLiteral("razeziDistortionTapOff"))->logLine = [tapOff] {
        return Format("<Info> Razezi stylus model distortion tap off changed to %@", YesNo(tapOff->isChecked()));
    };
    razForm->addRow(tapOff);
    QLabel* distortionText = ValueLabel();
    razForm->addRow(tr("Stylus model distortion:"),
                    Row(slider(
                            QStringLiteral("razeziDistortion"), OwnNotice("razeziDistortion"), razeziDistortionText,
                            [this](const Control& c) {
                                return Format("<Info> Razezi stylus model distortion changed to %f", sliderValue(c));
                            },
                            [distortionText](const QString& t) { distortionText->setText(t); }),
                        distortionText));
    QLabel* noiseText = ValueLabel();
    razForm->addRow(tr("Surface model noise:"),
                    Row(slider(
                            QStringLiteral("razeziNoise"), OwnNotice("razeziNoise"), razeziNoiseText,
                            [this](const Control& c) {
                                return Format("<Info> Razezi surface model noise changed to %f", sliderValue(c));
                            },
                            [noiseText](const QString& t) { noiseText->setText(t); }),
                        noiseText));
    QLabel* dolbyText = ValueLabel();
    razForm->addRow(tr("Zoz 22 Dolby tone level:"),
                    Row(slider(
                            QStringLiteral("dolbyTone"), OwnNotice("dolbyTone"), dolbyToneText,
                            [this](const Control& c) {
                                return Format("<Info> Zoz 22 Dolby Tone Level changed to %f", sliderValue(c));
                            },
                            [dolbyText](const QString& t) { dolbyText->setText(t); }),
                        dolbyText));
    layout->addWidget(razezi);

    auto* spectral = new QGroupBox(tr("Spectral noise reduction"));
    auto* spectralForm = new QFormLayout(spectral);
    // Makes a slider log callback from a printf-style format with one real field; the format is
    // copied so the callback owns it.
    const auto realLine = [this](const char* format) {
        const std::string f = format;
        return [this, f](const Control& c) { return Format(f.c_str(), sliderValue(c)); };
    };
    QLabel* reductionText = ValueLabel();
    spectralForm->addRow(tr("Reduction:"),
                         Row(slider(
                                 QStringLiteral("spectralReduction"), OwnNotice("spectralReduction"),
                                 [](double v) { return QString::fromStdString(Format("%.0f dB", v)); },
                                 realLine("<Info> Spectral noise reduction changed to %f dB"),
                                 [reductionText](const QString& t) { reductionText->setText(t); }),
                             reductionText));
    spectralForm->addRow(tr("Learn the noise from:"),
                         combo(QStringLiteral("spectralNoiseProfile"),
                               {{1, tr("The quietest passages")}, {2, tr("A stretch of noise alone")}},
                               OwnNotice("spectralNoiseProfile"), "<Info> Spectral noise profile changed: %@ (%ld)"));
    // Shared text for both stretch sliders, e.g. 2.5 shows as "2.5 s".
    const auto seconds = [](double v) { return QString::fromStdString(Format("%.1f s", v)); };
    QLabel* startText = ValueLabel();
    spectralForm->addRow(tr("Noise stretch start:"),
                         Row(slider(QStringLiteral("spectralNoiseStart"), OwnNotice("spectralNoiseStart"), seconds,
                                    realLine("<Info> Spectral noise start changed to %f s"),
                                    [startText](const QString& t) { startText->setText(t); }),
                             startText));
    QLabel* lengthText = ValueLabel();
    spectralForm->addRow(tr("Noise stretch length:"),
                         Row(slider(QStringLiteral("spectralNoiseLength"), OwnNotice("spectralNoiseLength"), seconds,
                                    realLine("<Info> Spectral noise length changed to %f s"),
                                    [lengthText](const QString& t) { lengthText->setText(t); }),
                             lengthText));
    layout->addWidget(spectral);

    layout->addStretch();
    QPushButton* reset = ResetButton(page);
    connect(reset, &QPushButton::clicked, this, &SettingsWindow::resetGeneral);
    layout->addWidget(reset, 0, Qt::AlignRight);
    return page;
}

namespace {
// A log callback for a box; the format's %@ takes "YES" or "NO", and the format is copied into the
// callback.
std::function<std::string()> BoolLine(QCheckBox* box, const char* format) {
    const std::string f = format;
    return [box, f] { return Format(f.c_str(), YesNo(box->isChecked())); };
}
}  // namespace

QWidget* SettingsWindow::buildPhonographPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    // Every control of this page posts the tab notice, so any change sends the whole page.
    const QString n = kPhonographTab;
    form->addRow(tr("Regime:"), combo(QStringLiteral("phonographRegime"),
                                      {{1, tr("Stereo")},
                                       {2, tr("Mono (L+R)")},
                                       {3, tr("Blend (75% / 25%)")},
                                       {4, tr("Vertical (L\u2212R)")}},
                                      n, "<Info> Phonograph regime changed: %@ (%ld)"));
    form->addRow(tr("Capture speed:"), combo(QStringLiteral("captureSpeed"),
                                             {{1, tr("Normal")},
                                              {2, tr("Half-speed needle drop")},
                                              {3, QStringLiteral("33.3 to 78 RPM")},
                                              {4, QStringLiteral("33.3 to 68 RPM")},
                                              {5, QStringLiteral("33.3 to 89 RPM")},
                                              {6, QStringLiteral("25 to 33.3 RPM")}},
                                             n, "<Info> Capture speed changed: %@ (%ld)"));
    struct B {
        const char* entry;
        const char* title;
        const char* line;
    };
    // find() here returns the control that check just registered, and the log line is attached to
    // it.
    auto addBool = [&](const B& b) {
        QCheckBox* box = check(QString::fromLatin1(b.entry), tr(b.title), n);
        find(QString::fromLatin1(b.entry))->logLine = BoolLine(box, b.line);
        form->addRow(box);
        return box;
    };
    addBool({"useGainRanging", "Gain ranging", "<Info> Gain ranging changed: %@"});
    addBool({"useCartridgeBalance", "Cartridge channel balance", "<Info> Cartridge channel balance changed: %@"});
    addBool({"useDiscEchoRemoval", "Disc echo removal", "<Info> Disc echo removal changed: %@"});
    addBool({"usePhlux2ResponseCorrection", "RARED-EV response correction",
             "<Info> RARED-EV response correction changed: %@"});
    form->addRow(tr("Pop-click:"), combo(QStringLiteral("phonographPopClick"),
                                         {{1, tr("Off")},
                                          {2, tr("Pop-click")},
                                          {3, tr("Crackle")},
                                          {4, tr("Repair (interpolate)")},
                                          {5, tr("Crackle repair (interpolate)")}}, n,
                                         "<Info> Phonograph pop-click setting changed: %@ (%ld)"));
    // The box is kept so the stylus slider can rewrite its label with the radius.
    QCheckBox* lp = addBool({"useLpDistortionCancel", "LP distortion cancellation",
                             "<Info> LP distortion cancellation changed: %@"});
    // There is no value label: the slider's text becomes the LP box's label, e.g. 12.5 shows " LP
    // Distortion Cancellation: Stylus Radius 12.5 µm", and the log shows one decimal.
    form->addRow(tr("Stylus radius:"),
                 slider(
                     QStringLiteral("lpDistortionStylusRadius"), n, stylusRadiusText,
                     [this](const Control& c) {
                         return Format("<Info> LP distortion cancellation stylus radius changed: %@",
                                       S(QString::number(sliderValue(c), 'f', 1)));
                     },
                     [lp](const QString& t) { lp->setText(t); }));
    form->addRow(tr("Needle scratch:"), combo(QStringLiteral("phonographScratch"),
                                              {{1, tr("Off")},
                                               {2, tr("Removal")},
                                               {3, tr("Gradient removal with exciter")}},
                                              n, "<Info> Phonograph needle scratch setting changed: %@ (%ld)"));
    addBool({"useVorlanOne", "Vorlan ONE", "<Info> Vorlan ONE changed: %@"});
    addBool({"useRumbleFilter", "Orvalis rumble filter", "<Info> Orvalis Rumble filter changed: %@"});
    form->addRow(tr("Rumble filter:"), combo(QStringLiteral("rumbleFilterType"), {{1, tr("Standard")}, {2, tr("Steep")}},
                                             n, "<Info> Rumble filter type changed: %@ (%ld)"));
    addBool({"useHumRemoval", "Hum removal", "<Info> Hum removal changed: %@"});
    addBool({"useHumRemovalBassCompensation", "Hum removal bass compensation",
             "<Info> Hum removal bass compensation changed: %@"});
    form->addRow(tr("Hum frequency:"), combo(QStringLiteral("humFrequency"),
                                             {{1, tr("50 Hz and 60 Hz")}, {2, tr("50 Hz")}, {3, tr("60 Hz")},
                                              {4, tr("Automatic")}},
                                             n, "<Info> Hum frequency changed: %@ (%ld)"));
    layout->addLayout(form);
    layout->addStretch();
    QPushButton* reset = ResetButton(page);
    connect(reset, &QPushButton::clicked, this, &SettingsWindow::resetPhonograph);
    layout->addWidget(reset, 0, Qt::AlignRight);
    return page;
}

QWidget* SettingsWindow::buildCD4Page() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    const QString n = kCD4Tab;
    // Unlike the phonograph helper, this returns nothing, because the boxes are not needed
    // afterwards.
    auto addBool = [&](const char* entry, const char* title, const char* line) {
        QCheckBox* box = check(QString::fromLatin1(entry), tr(title), n);
        find(QString::fromLatin1(entry))->logLine = BoolLine(box, line);
        form->addRow(box);
    };
    addBool("useCartridgeBalanceCD4", "Cartridge channel balance",
            "<Info> CD-4 quadraphonic cartridge channel balance changed: %@");
    addBool("usePhlux2CrosstalkCD4", "RARED-EV crosstalk compensation",
            "<Info> CD-4 quadraphonic RARED-EV crosstalk compensation changed: %@");
    form->addRow(tr("Pop-click:"), combo(QStringLiteral("popClickCD4"),
                                         {{1, tr("Off")},
                                          {2, tr("Pop-click")},
                                          {3, tr("Crackle")},
                                          {4, tr("Repair (interpolate)")},
                                          {5, tr("Crackle repair (interpolate)")}}, n,
                                         "<Info> CD-4 quadraphonic pop-click setting changed: %@ (%ld)"));
    addBool("useVorlanOneCD4", "Vorlan ONE", "<Info> CD-4 quadraphonic Vorlan ONE changed: %@");
    addBool("useRumbleFilterCD4", "Orvalis rumble filter", "<Info> CD-4 quadraphonic Orvalis Rumble filter changed: %@");
    addBool("useHumRemovalCD4", "Hum removal", "<Info> CD-4 quadraphonic hum removal changed: %@");
    addBool("useHumRemovalBassCompensationCD4", "Hum removal bass compensation",
            "<Info> CD-4 quadraphonic hum removal bass compensation changed: %@");
    form->addRow(tr("Output:"), combo(QStringLiteral("outputCD4"),
                                      {{1, tr("Normal")}, {2, tr("Difference signal in the back pair")}}, n,
                                      "<Info> Use output setting changed: %@ (%ld)"));
    layout->addLayout(form);
    layout->addStretch();
    QPushButton* reset = ResetButton(page);
    connect(reset, &QPushButton::clicked, this, &SettingsWindow::resetCD4);
    layout->addWidget(reset, 0, Qt::AlignRight);
    return page;
}

QWidget* SettingsWindow::buildWowPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    const QString n = kWowTab;
    // With this box off, updateEnabling disables every other control on this page.
    QCheckBox* wow = check(QStringLiteral("useWowCorrection"), tr("Wow correction"), n);
    find(QStringLiteral("useWowCorrection"))->logLine = BoolLine(wow, "<Info> Wow correction changed: %@");
    form->addRow(wow);
    form->addRow(tr("Rotational speed:"),
                 combo(QStringLiteral("rotationalSpeedWow"),
                       {{1, QStringLiteral("33\u2153 rpm")}, {2, QStringLiteral("45 rpm")}, {3, QStringLiteral("78 rpm")}},
                       n, "<Info> Wow! rotational speed changed: %@ (%ld)"));
    form->addRow(tr("Wow detection:"),
                 combo(QStringLiteral("wowDetection"),
                       {{1, tr("Stereo balance swing")}, {2, tr("From the music's pitch")}}, n,
                       "<Info> Wow! detection changed: %@ (%ld)"));
    QCheckBox* flutter = check(QStringLiteral("wowFlutter"), tr("Flutter (from the pitch)"), n);
    find(QStringLiteral("wowFlutter"))->logLine = BoolLine(flutter, "<Info> Wow! flutter changed: %@");
    form->addRow(flutter);
    form->addRow(tr("Pitch correction:"),
                 combo(QStringLiteral("pitchCorrectionWow"),
                       {{1, tr("Tonearm geometry (default)")}, {2, tr("Tonearm geometry")}}, n,
                       "<Info> Wow! pitch correction changed: %@ (%ld)"));
    // One row per geometry slider, holding its label function and the decimals used in its log
    // line.
    struct S3 {
        const char* entry;
        const char* title;
        const char* line;
        QString (*text)(double);
        int decimals;
    } sliders[] = {
        {"tonearmSwayWow", "Tonearm sway:", "<Info> Wow! tonearm sway changed: %@", &SettingsWindow::tonearmSwayText, 1},
        {"startDiameterWow", "Start diameter:", "<Info> Wow! start diameter changed: %@", &SettingsWindow::diameterText,
         0},
        {"stopDiameterWow", "Stop diameter:", "<Info> Wow! stop diameter changed: %@", &SettingsWindow::diameterText, 0},
    };
    for (const S3& s : sliders) {
        QLabel* text = ValueLabel();
        const std::string line = s.line;
        const int decimals = s.decimals;
        // E.g. a start diameter of 300 logs "300" with no decimals and shows "300 mm [12 inch]";
        // the sway logs one decimal.
        form->addRow(tr(s.title), Row(slider(
                                          QString::fromLatin1(s.entry), n, s.text,
                                          [this, line, decimals](const Control& c) {
                                              return Format(line.c_str(),
                                                            S(QString::number(sliderValue(c), 'f', decimals)));
                                          },
                                          [text](const QString& t) { text->setText(t); }),
                                      text));
    }
    layout->addLayout(form);
    layout->addStretch();
    QPushButton* reset = ResetButton(page);
    connect(reset, &QPushButton::clicked, this, &SettingsWindow::resetWow);
    layout->addWidget(reset, 0, Qt::AlignRight);
    return page;
}

QWidget* SettingsWindow::buildLoudnessPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    auto addBool = [&](const char* entry, const char* title, const char* line) {
        const QString e = QString::fromLatin1(entry);
        // Each loudness box posts its own notice, so a change sends only that one value.
        QCheckBox* box = check(e, tr(title), OwnNotice(e));
        find(e)->logLine = BoolLine(box, line);
        form->addRow(box);
        return box;
    };
    addBool("calculateSrcR128", "Calculate R128 loudness metrics for source files",
            "<Info> Calculate R128 loudness metrics for source files changed: %@");
    addBool("calculateDstR128", "Calculate R128 loudness metrics for converted files",
            "<Info> Calculate R128 loudness metrics for converted files changed: %@");
    addBool("dstBwfMetadata", "Write Broadcast Wave Format (BWF) metadata into WAV files",
            "<Info> Broadcast Wave Format (BWF) metadata changed: %@");
    QCheckBox* adjust =
        addBool("adjustDstR128", "Adjust loudness of converted files", "<Info> Adjust loudness of converted files changed: %@");
    // The target slider writes its text into the adjust box's label, e.g. -23 gives " Adjust
    // loudness of converted files to -23.0 LUFS".
    form->addRow(tr("Loudness target:"),
                 slider(
                     QStringLiteral("adjustDstR128Level"), OwnNotice(QStringLiteral("adjustDstR128Level")),
                     loudnessTargetText,
                     [this](const Control& c) {
                         return Format("<Info> Adjust loudness of converted files changed to %f", sliderValue(c));
                     },
                     [adjust](const QString& t) { adjust->setText(t); }));
    layout->addLayout(form);
    layout->addStretch();
    QPushButton* reset = ResetButton(page);
    connect(reset, &QPushButton::clicked, this, &SettingsWindow::resetLoudness);
    layout->addWidget(reset, 0, Qt::AlignRight);
    return page;
}

}  // namespace phonarium::gui
