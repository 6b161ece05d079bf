// The settings window: notices with their exact names and entries, the store writes made by
// the controller, log lines, slider texts, the clip-threshold entry, enabling and resets.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include "GuiFixture.h"
#include "GuiTest.h"
#include "app/gui/SettingsWindow.h"

namespace phonarium::gui::test {

// Each private slot is one test case, and each case builds its own GuiFixture, so the window, the
// store and the log start fresh for it. A settings change is observed in three places: the
// settingsUpdate signal (a notice name plus a QVariantMap of values), the store's text values, and
// the logged lines.
class SettingsWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Checks the page names in their order, then that each store key finds a widget whose object
    // name is that key. Finally it checks the capture-speed list.
    void pages() {
        GuiFixture fx;
        QTabWidget* tabs = fx.window->settingsWindow().tabs();
        QStringList names;
        for (int i = 0; i < tabs->count(); ++i) names << tabs->tabText(i);
        // QCOMPARE on QStringList also compares order. resetButtonsRestoreTheirPage relies on this
        // order when it reaches the General, Phonograph and Wow pages by index 0, 1 and 3.
        QCOMPARE(names, (QStringList{"General", "Phonograph", "CD-4", "Wow", "Loudness"}));
        // Every setting of the job snapshot has its control, named by its store key.
        for (const char* key :
             {"WarnPreprocess", "ClipManagement", "ClipThreshold", "ShowFileExt", "ShowFullPath", "HiResType",
              "DitherType", "AmbisonicUhjRegime", "RazeziDistortionTapOff", "RazeziDistortion", "RazeziNoise",
              "DolbyTone", "PhonographRegime", "CaptureSpeed", "UseGainRanging", "UseCartridgeBalance",
              "UseDiscEchoRemoval", "UsePhlux2ResponseCorrection", "PhonographPopClick", "UseLpDistortionCancel",
              "LpDistortionStylusRadius", "PhonographScratch", "UseVorlanOne", "UseRumbleFilter", "UseHumRemoval",
              "UseHumRemovalBassCompensation", "HumFrequency", "RumbleFilterType", "UseCartridgeBalanceCD4", "UsePhlux2CrosstalkCD4", "PopClickCD4",
              "UseVorlanOneCD4", "UseRumbleFilterCD4", "UseHumRemovalCD4", "UseHumRemovalBassCompensationCD4",
              "OutputCD4", "UseWowCorrection", "RotationalSpeedWow", "WowDetection", "WowFlutter", "PitchCorrectionWow", "TonearmSwayWow",
              "StartDiameterWow", "StopDiameterWow", "CalculateSrcR128", "CalculateDstR128", "DstBwfMetadata",
              "AdjustDstR128", "AdjustDstR128Level"})
            QVERIFY2(fx.window->settingsWindow().findChild<QWidget*>(key), key);
        // The sixth entry of the capture-speed list carries data 6, not its index 5. The code for
        // a choice must therefore be read from itemData, not from the current index.
        auto* capture = fx.window->settingsWindow().findChild<QComboBox*>("CaptureSpeed");
        QCOMPARE(capture->count(), 6);
        QCOMPARE(capture->itemText(5), QString("25 to 33.3 RPM"));
        QCOMPARE(capture->itemData(5).toInt(), 6);
    }

    // A QSignalSpy records every settingsUpdate emission. spy.last() is the notice produced by the
    // change just made, and notice names are compared character for character.
    void noticesAreWrittenToTheStore() {
        GuiFixture fx;
        SettingsWindow& w = fx.window->settingsWindow();
        QSignalSpy spy(&w, &SettingsWindow::settingsUpdate);

        w.findChild<QCheckBox*>("UseGainRanging")->setChecked(false);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toString(), QString("SettingsUpdatePhonographTab"));
        // The payload of a page notice holds every control of that page, not only the one that
        // changed. That is why the untouched stylus radius still appears with its default of 10.0.
        const QVariantMap page = spy[0][1].toMap();
        QCOMPARE(page.size(), 16);  // a page notice carries every value of its page
        QCOMPARE(page.value("useGainRanging").toBool(), false);
        QCOMPARE(page.value("lpDistortionStylusRadius").toDouble(), 10.0);
        // The store keeps booleans as the text "YES" or "NO" and numbers as text, so every store
        // check compares strings.
        QCOMPARE(fx.store->value("UseGainRanging"), QString("NO"));
        QVERIFY(fx.logged("<Info> Gain ranging changed: NO"));

        auto* hiRes = w.findChild<QComboBox*>("HiResType");
        // findData picks an entry by its stored code rather than by its position. The test
        // therefore keeps working if the list order changes.
        hiRes->setCurrentIndex(hiRes->findData(2));
        QCOMPARE(spy.last()[0].toString(), QString("SettingsupdateHiResType"));
        QCOMPARE(spy.last()[1].toMap(), (QVariantMap{{"hiResType", 2}}));
        QCOMPARE(fx.store->value("HiResType"), QString("2"));
        QVERIFY(fx.logged("<Info> Hi-Res changed: Off (2)"));

        auto* clip = w.findChild<QComboBox*>("ClipManagement");
        clip->setCurrentIndex(clip->findData(4));
        QCOMPARE(spy.last()[0].toString(), QString("SettingsUpdateClipManagement"));
        // In this notice the clip-management value travels as the string "4", and the comparison
        // is made against a string QVariant.
        QCOMPARE(spy.last()[1].toMap().value("clipManagement"), QVariant(QString("4")));
        QCOMPARE(fx.store->value("ClipManagement"), QString("4"));
        QVERIFY(fx.logged("<Info> Clip management changed to attenuate entire audio files"));

        w.findChild<QCheckBox*>("UseHumRemovalCD4")->setChecked(true);
        QCOMPARE(spy.last()[0].toString(), QString("SettingsUpdateCD4Tab"));
        // The CD-4 page notice carries eight values, while the Phonograph page notice above
        // carries sixteen.
        QCOMPARE(spy.last()[1].toMap().size(), 8);
        QCOMPARE(fx.store->value("UseHumRemovalCD4"), QString("YES"));
        QVERIFY(fx.logged("<Info> CD-4 quadraphonic hum removal changed: YES"));

        auto* noise = w.findChild<QSlider*>("RazeziNoise");
        // The noise slider's minimum stands for -70, which is stored with six decimals.
        // sliderTexts shows that razeziNoiseText renders that same value as "Off".
        noise->setValue(noise->minimum());
        QCOMPARE(spy.last()[0].toString(), QString("SettingsUpdateRazeziNoise"));
        QCOMPARE(fx.store->value("RazeziNoise"), QString("-70.000000"));
        QVERIFY(fx.logged("<Info> Razezi surface model noise changed to -70.000000"));

        auto* level = w.findChild<QSlider*>("AdjustDstR128Level");
        // The slider works in tenths: -230 becomes -23.000000 in the store. The label of the
        // adjust checkbox is rebuilt from the new level.
        level->setValue(-230);
        QCOMPARE(spy.last()[0].toString(), QString("SettingsUpdateAdjustDstR128Level"));
        QCOMPARE(fx.store->value("AdjustDstR128Level"), QString("-23.000000"));
        QCOMPARE(w.findChild<QCheckBox*>("AdjustDstR128")->text(),
                 QString(" Adjust loudness of converted files to -23.0 LUFS"));

        w.findChild<QCheckBox*>("ShowFileExt")->setChecked(true);
        QCOMPARE(spy.last()[0].toString(), QString("SettingsUpdateDestinationTableText"));
        // QVariantMap keeps its keys sorted, so the list is alphabetical. The table-text notice
        // carries both display flags even though only one of them changed.
        QCOMPARE(spy.last()[1].toMap().keys(), (QStringList{"showFileExt", "showFullPath"}));
        QCOMPARE(fx.store->value("ShowFileExt"), QString("YES"));
        // The next jobs use the new values.
        QCOMPARE(fx.controller->snapshot().hiResType, 2);
        QCOMPARE(fx.controller->snapshot().useGainRanging, false);
        QCOMPARE(fx.controller->snapshot().adjustDstR128Level, -23.0);
    }

    // Rejected entries put back the default text "2.000" and log a warning. A comma is not taken
    // as a decimal point, "inf" counts as not a number, and a negative value gets its own message.
    // Zero is accepted, so "must be positive" excludes only values below zero.
    void clipThresholdEntry_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("line");
        QTest::newRow("letters") << "abc" << false << "2.000"
                                 << "<WARNING> Clip threshold abc is not a valid number, so reverting to previous value";
        QTest::newRow("comma") << "1,5" << false << "2.000"
                               << "<WARNING> Clip threshold 1,5 is not a valid number, so reverting to previous value";
        QTest::newRow("infinite") << "inf" << false << "2.000"
                                  << "<WARNING> Clip threshold inf is not a valid number, so reverting to previous value";
        QTest::newRow("negative") << "-1" << false << "2.000"
                                  << "<WARNING> Clip threshold -1 must be positive, so reverting to previous value";
        QTest::newRow("zero") << "0" << true << "0.000" << "<Info> Clip threshold changed to 0dB";
        QTest::newRow("decimal") << "3.25" << true << "3.250" << "<Info> Clip threshold changed to 3.25dB";
    }
    // Emitting editingFinished directly commits the text without focus or key events. A rejected
    // entry produces no notice and writes no store key at all.
    void clipThresholdEntry() {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QString, shown);
        QFETCH(QString, line);
        GuiFixture fx;
        SettingsWindow& w = fx.window->settingsWindow();
        QSignalSpy spy(&w, &SettingsWindow::settingsUpdate);
        auto* field = w.findChild<QLineEdit*>("ClipThreshold");
        QCOMPARE(field->text(), QString("2.000"));
        field->setText(text);
        emit field->editingFinished();
        QCOMPARE(field->text(), shown);
        QVERIFY2(fx.logged(line.toStdString()), qPrintable(line));
        QCOMPARE(spy.count(), accepted ? 1 : 0);
        QCOMPARE(fx.store->isStored("ClipThreshold"), accepted);
        // An accepted value is stored with six decimals, so "3.25" becomes "3.250000", while the
        // field itself shows three decimals.
        if (accepted) QCOMPARE(fx.store->value("ClipThreshold"), QString::number(text.toDouble(), 'f', 6));
    }

    // The formatters are static and called through plain function pointers, so no window or
    // fixture is needed. A leading space appears only in the texts that serve as checkbox labels.
    void sliderTexts() {
        const struct {
            QString (*text)(double);
            double value;
            const char* expected;
        } cases[] = {
            {&SettingsWindow::razeziDistortionText, 0, "Off"},
            {&SettingsWindow::razeziDistortionText, 2, "Normal"},
            {&SettingsWindow::razeziDistortionText, 4, "Max"},
            {&SettingsWindow::razeziNoiseText, -70, "Off"},
            {&SettingsWindow::razeziNoiseText, -50, "-50.0 dBFS"},
            {&SettingsWindow::dolbyToneText, -18, "-18.0 dBFS"},
            {&SettingsWindow::loudnessTargetText, -16.5, " Adjust loudness of converted files to -16.5 LUFS"},
            {&SettingsWindow::stylusRadiusText, 10, " LP Distortion Cancellation: Stylus Radius 10.0 \u00b5m"},
            {&SettingsWindow::tonearmSwayText, 1, "1.0 mm"},
            {&SettingsWindow::diameterText, 300, "300 mm [12 inch]"},
            {&SettingsWindow::diameterText, 250, "250 mm [10 inch]"},
            {&SettingsWindow::diameterText, 175, "175 mm [7 inch]"},
            {&SettingsWindow::diameterText, 120, "120 mm"},
        };
        // fromUtf8 is required because the stylus text holds the micro sign as a UTF-8 byte
        // sequence.
        for (const auto& c : cases) QCOMPARE(c.text(c.value), QString::fromUtf8(c.expected));
    }

    // The lambda reads the enabled state of the five controls that depend on wow correction,
    // always in the order speed, pitch, sway, start, stop.
    void wowControlsEnabling() {
        GuiFixture fx;
        SettingsWindow& w = fx.window->settingsWindow();
        auto* wow = w.findChild<QCheckBox*>("UseWowCorrection");
        auto* speed = w.findChild<QComboBox*>("RotationalSpeedWow");
        auto* pitch = w.findChild<QComboBox*>("PitchCorrectionWow");
        auto* sway = w.findChild<QSlider*>("TonearmSwayWow");
        auto* start = w.findChild<QSlider*>("StartDiameterWow");
        auto* stop = w.findChild<QSlider*>("StopDiameterWow");
        auto enabled = [&] {
            return QList<bool>{speed->isEnabled(), pitch->isEnabled(), sway->isEnabled(), start->isEnabled(),
                               stop->isEnabled()};
        };
        // With wow correction off, every dependent control is disabled.
        QCOMPARE(enabled(), (QList<bool>{false, false, false, false, false}));
        QCOMPARE(start->value(), 300);  // the registered 1 mm lies outside the slider
        QCOMPARE(stop->value(), 120);
        // The default choice computes the correction from the tonearm geometry too, so its
        // values can be set, and neither the choice nor its tooltip promises detection.
        QCOMPARE(pitch->currentData().toInt(), 1);
        QVERIFY(!pitch->currentText().contains("Automatic"));
        QVERIFY(pitch->currentText().startsWith("Tonearm geometry"));
        QVERIFY(pitch->toolTip().contains("tonearm sway"));
        QVERIFY(pitch->toolTip().contains("either choice"));
        QVERIFY(!pitch->toolTip().contains("automatically"));
        // Ticking wow correction sends the Wow page notice. That notice writes the diameters and
        // sway the sliders show, so the values stored afterwards are the displayed ones.
        wow->setChecked(true);
        QCOMPARE(enabled(), (QList<bool>{true, true, true, true, true}));
        // The page notice stores what the page shows.
        QCOMPARE(fx.store->value("StartDiameterWow"), QString("300.000000"));
        QCOMPARE(fx.store->value("StopDiameterWow"), QString("120.000000"));
        QCOMPARE(fx.store->value("TonearmSwayWow"), QString("1.000000"));
        pitch->setCurrentIndex(pitch->findData(2));
        QCOMPARE(enabled(), (QList<bool>{true, true, true, true, true}));
        // Measuring from the music's pitch needs neither the pitch choice nor the geometry.
        auto* detection = w.findChild<QComboBox*>("WowDetection");
        // With detection code 2 only the rotational speed stays enabled. Switching back to code 1
        // re-enables the other four.
        detection->setCurrentIndex(detection->findData(2));
        QCOMPARE(enabled(), (QList<bool>{true, false, false, false, false}));
        QCOMPARE(fx.store->value("WowDetection"), QString("2"));
        detection->setCurrentIndex(detection->findData(1));
        QCOMPARE(enabled(), (QList<bool>{true, true, true, true, true}));
        wow->setChecked(false);
        QCOMPARE(enabled(), (QList<bool>{false, false, false, false, false}));
        // Unticking wow correction only disables the controls. The pitch choice made earlier stays
        // stored as code 2.
        QCOMPARE(fx.store->value("PitchCorrectionWow"), QString("2"));
        QVERIFY(fx.logged("<Info> Wow! pitch correction changed: Tonearm geometry (2)"));
    }

    // Adjusting the converted files' loudness measures it: the measuring box shows ticked and
    // cannot be unticked while the adjustment is on, and keeps the user's own choice (which
    // is what is stored) for when it is off again.
    void adjustingTheLoudnessShowsItsMeasurementTicked() {
        // The measurement box is driven by the adjustment box in the display only. The stored
        // CalculateDstR128 value is never overwritten by it.
        GuiFixture fx;
        SettingsWindow& w = fx.window->settingsWindow();
        auto* measure = w.findChild<QCheckBox*>("CalculateDstR128");
        auto* adjust = w.findChild<QCheckBox*>("AdjustDstR128");
        QVERIFY(measure && adjust);
        QVERIFY(!measure->isChecked() && measure->isEnabled());

        adjust->setChecked(true);
        QCOMPARE(fx.store->value("AdjustDstR128"), QString("YES"));
        QVERIFY(measure->isChecked());
        QVERIFY(!measure->isEnabled());
        QVERIFY(measure->toolTip().contains("Adjusting the loudness measures it"));
        // While the box shows ticked, the store still holds the user's "NO".
        QCOMPARE(fx.store->value("CalculateDstR128"), QString("NO"));

        adjust->setChecked(false);
        QVERIFY(!measure->isChecked() && measure->isEnabled());
        measure->setChecked(true);
        QCOMPARE(fx.store->value("CalculateDstR128"), QString("YES"));
        // After the user ticks measurement, switching the adjustment on and off again must leave
        // the box ticked, not reset it to unticked.
        adjust->setChecked(true);
        adjust->setChecked(false);
        QVERIFY(measure->isChecked());

        // A window opened with the adjustment stored shows the same.
        fx.store->set("CalculateDstR128", "NO");
        fx.store->set("AdjustDstR128", "YES");
        // A window built directly on the store, with a null parent, reads the stored values in its
        // constructor. It must apply the same forced tick without any change event.
        SettingsWindow fresh(*fx.store, nullptr);
        auto* freshMeasure = fresh.findChild<QCheckBox*>("CalculateDstR128");
        QVERIFY(freshMeasure->isChecked() && !freshMeasure->isEnabled());
    }

    // Each page holds its own child button named "ResetButton", searched only within that page's
    // widget. A page reset sends one page notice and logs one line per value it restores.
    void resetButtonsRestoreTheirPage() {
        GuiFixture fx;
        SettingsWindow& w = fx.window->settingsWindow();
        QSignalSpy spy(&w, &SettingsWindow::settingsUpdate);
        QTabWidget* tabs = w.tabs();
        auto resetOf = [tabs](int page) { return tabs->widget(page)->findChild<QPushButton*>("ResetButton"); };
        for (int i = 0; i < tabs->count(); ++i) QVERIFY(resetOf(i));

        resetOf(3)->click();  // Wow
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toString(), QString("SettingsUpdateWowTab"));
        // The Wow reset sends a single notice carrying all eight Wow values, the same size as a
        // Wow page change.
        QCOMPARE(spy[0][1].toMap().size(), 8);
        QCOMPARE(fx.store->value("StartDiameterWow"), QString("300.000000"));
        QCOMPARE(fx.store->value("StopDiameterWow"), QString("120.000000"));
        QCOMPARE(fx.store->value("TonearmSwayWow"), QString("1.000000"));
        for (const char* line : {"<Info> Wow correction changed: NO", "<Info> Wow! rotational speed changed: 33\u2153 rpm (1)",
                                 "<Info> Wow! pitch correction changed: Tonearm geometry (default) (1)",
                                 "<Info> Wow! tonearm sway changed: 1.0", "<Info> Wow! start diameter changed: 300",
                                 "<Info> Wow! stop diameter changed: 120"})
            QVERIFY2(fx.logged(line), line);

        // The stylus slider counts half steps: a slider value of 40 stores 20.000000.
        w.findChild<QSlider*>("LpDistortionStylusRadius")->setValue(40);
        QCOMPARE(fx.store->value("LpDistortionStylusRadius"), QString("20.000000"));
        spy.clear();
        resetOf(1)->click();  // Phonograph
        QCOMPARE(spy.count(), 1);
        QCOMPARE(fx.store->value("LpDistortionStylusRadius"), QString("10.000000"));
        // fx.count expects the restore line exactly once. The reset must log each value a single
        // time, not once per signal it triggers.
        QCOMPARE(fx.count("<Info> LP distortion cancellation stylus radius changed: 10.0"), 1);
        QCOMPARE(fx.count("<Info> Phonograph pop-click setting changed: Pop-click (2)"), 1);

        // The Dolby tone slider also counts half steps: -20 stores -10.000000, and the reset
        // restores -18.
        w.findChild<QSlider*>("DolbyTone")->setValue(-20);
        QCOMPARE(fx.store->value("DolbyTone"), QString("-10.000000"));
        spy.clear();
        resetOf(0)->click();  // General: ten controls, each with its own notice
        QStringList names;
        // Unlike the page resets, the General reset emits one notice per control. Its ten notice
        // names are checked in emission order.
        for (const auto& s : spy) names << s[0].toString();
        QCOMPARE(names, (QStringList{"SettingsupdateHiResType", "SettingsUpdateDitherType",
                                     "SettingsUpdateAmbisonicUhjRegime", "SettingsUpdateRazeziDistortion",
                                     "SettingsUpdateRazeziNoise", "SettingsUpdateDolbyTone",
                                     "SettingsUpdateSpectralReduction", "SettingsUpdateSpectralNoiseProfile",
                                     "SettingsUpdateSpectralNoiseStart", "SettingsUpdateSpectralNoiseLength"}));
        QCOMPARE(fx.store->value("DolbyTone"), QString("-18.000000"));
        QVERIFY(fx.logged("<Info> Zoz 22 Dolby Tone Level changed to -18.000000"));
    }

    // The memory budget is typed in MiB; 0 reads as automatic, and a change reaches the store.
    void memoryBudgetIsStoredInMiB() {
        // A spin box value of 0 shows the text "Automatic". Committing the value stores the typed
        // MiB number, read back through realValue.
        GuiFixture fx;
        SettingsWindow& w = fx.window->settingsWindow();
        auto* budget = w.findChild<QSpinBox*>("MemoryBudget");
        QVERIFY(budget);
        QCOMPARE(budget->value(), 0);
        QVERIFY(budget->text().startsWith("Automatic"));
        budget->setValue(3072);
        emit budget->editingFinished();
        QCOMPARE(fx.store->realValue("MemoryBudget"), 3072.0);
        QVERIFY(fx.logged("<Info> Memory budget changed to: 3072 MiB"));
    }

    // Enter in a field commits the field; it never presses the page's "Reset to Defaults"
    // (which would silently reset every control of the page).
    void enterCommitsTheFieldAndResetsNothing() {
        // Two settings are first moved off their defaults, so that a reset fired by Enter would
        // show up as them snapping back.
        GuiFixture fx;
        SettingsWindow& w = fx.window->settingsWindow();
        auto* gainRanging = w.findChild<QCheckBox*>("UseGainRanging");
        gainRanging->setChecked(false);
        auto* noise = w.findChild<QSlider*>("RazeziNoise");
        noise->setValue(noise->minimum());
        w.show();
        // The window must be shown and exposed so that the key clicks reach the focused line edit.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QSignalSpy spy(&w, &SettingsWindow::settingsUpdate);

        auto* field = w.findChild<QLineEdit*>("ClipThreshold");
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, "3.5");
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(w.clipThreshold(), 3.5);
        QCOMPARE(fx.store->value("ClipThreshold"), QString("3.500000"));
        // A second Enter with the value unchanged adds no notice, so the spy still holds only the
        // one notice from Return.
        QTest::keyClick(field, Qt::Key_Enter);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toString(), QString("SettingsUpdateClipThreshold"));
        QVERIFY(w.isVisible());
        // Nothing on this page or another was reset.
        QVERIFY(!gainRanging->isChecked());
        QCOMPARE(noise->value(), noise->minimum());
        // No button may be default or auto-default. Either property would let Enter in a field
        // press that button.
        for (QPushButton* b : w.findChildren<QPushButton*>()) {
            QVERIFY2(!b->isDefault(), qPrintable(b->text()));
            QVERIFY2(!b->autoDefault(), qPrintable(b->text()));
        }
    }

    // Every setting control explains itself in one sentence.
    void everySettingHasATooltip() {
        // The same key list as in pages is used. Each tooltip must be longer than 20 characters,
        // end with a period, and differ from every tooltip seen before it.
        GuiFixture fx;
        QStringList seen;
        for (const char* key :
             {"WarnPreprocess", "ClipManagement", "ClipThreshold", "ShowFileExt", "ShowFullPath", "HiResType",
              "DitherType", "AmbisonicUhjRegime", "RazeziDistortionTapOff", "RazeziDistortion", "RazeziNoise",
              "DolbyTone", "PhonographRegime", "CaptureSpeed", "UseGainRanging", "UseCartridgeBalance",
              "UseDiscEchoRemoval", "UsePhlux2ResponseCorrection", "PhonographPopClick", "UseLpDistortionCancel",
              "LpDistortionStylusRadius", "PhonographScratch", "UseVorlanOne", "UseRumbleFilter", "UseHumRemoval",
              "UseHumRemovalBassCompensation", "HumFrequency", "RumbleFilterType", "UseCartridgeBalanceCD4", "UsePhlux2CrosstalkCD4", "PopClickCD4",
              "UseVorlanOneCD4", "UseRumbleFilterCD4", "UseHumRemovalCD4", "UseHumRemovalBassCompensationCD4",
              "OutputCD4", "UseWowCorrection", "RotationalSpeedWow", "WowDetection", "WowFlutter", "PitchCorrectionWow", "TonearmSwayWow",
              "StartDiameterWow", "StopDiameterWow", "CalculateSrcR128", "CalculateDstR128", "DstBwfMetadata",
              "AdjustDstR128", "AdjustDstR128Level"}) {
            auto* control = fx.window->settingsWindow().findChild<QWidget*>(key);
            QVERIFY2(control, key);
            const QString tip = control->toolTip();
            QVERIFY2(tip.size() > 20 && tip.endsWith('.'), key);
            QVERIFY2(!seen.contains(tip), key);
            seen << tip;
        }
    }

    // The window's sliders cover exactly the values the store accepts, with the table's step,
    // so that no stored value is clamped when shown and the window never offers a value the
    // store refuses.
    void slidersSpanTheSettingsTableRanges() {
        GuiFixture fx;
        int sliders = 0;
        // Rows with a positive step are the settings shown as sliders. Slider bounds times the
        // step must equal the table's bounds; for example, the loudness slider's -230 times 0.1
        // gives the -23.0 stored earlier.
        for (const app::SettingRow& info : app::SettingsStore::Rows()) {
            if (info.step <= 0) continue;
            auto* s = fx.window->settingsWindow().findChild<QSlider*>(info.key);
            QVERIFY2(s, qPrintable(info.key));
            QCOMPARE(s->minimum() * info.step, info.minimum);
            QCOMPARE(s->maximum() * info.step, info.maximum);
            ++sliders;
        }
        // The count pins the number of slider settings at eleven, so adding or removing one fails
        // here until the count is updated.
        QCOMPARE(sliders, 11);  // with the spectral noise reduction's reduction, start and length
    }

    // The values are written to the store before the window is built, so the constructor alone
    // must show them. The start diameter is enabled because wow correction is stored as on.
    void storedValuesAreShownWhenOpened() {
        GuiFixture fx;
        fx.store->set("UseWowCorrection", "YES");
        fx.store->set("PitchCorrectionWow", "2");
        fx.store->set("StartDiameterWow", "250");
        fx.store->set("ClipThreshold", "0.5");
        SettingsWindow w(*fx.store, nullptr);
        QCOMPARE(w.findChild<QCheckBox*>("UseWowCorrection")->isChecked(), true);
        QCOMPARE(w.findChild<QSlider*>("StartDiameterWow")->isEnabled(), true);
        QCOMPARE(w.findChild<QSlider*>("StartDiameterWow")->value(), 250);
        // The field shows the stored 0.5 with three decimals, while clipThreshold() returns the
        // numeric value.
        QCOMPARE(w.findChild<QLineEdit*>("ClipThreshold")->text(), QString("0.500"));
        QCOMPARE(w.clipThreshold(), 0.5);
    }
};

// The static Register object is constructed before main, at namespace scope, for this test class.
static Register<SettingsWindowTest> registerSettingsWindowTest;

}  // namespace phonarium::gui::test

#include "SettingsWindowTest.moc"
