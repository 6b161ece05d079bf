// The settings store: registered defaults, string encodings, checks and the job snapshot.
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "app/core/SettingsStore.h"

namespace phonarium::app {
namespace {

// Every test gets its own per-user configuration folder.
class SettingsStoreTest : public ::testing::Test {
protected:
    // Points XDG_CONFIG_HOME at the temporary folder so every store in the test uses a fresh file.
    // The old value is saved, and whether it existed at all is recorded separately, because an
    // unset variable and an empty one are different states.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const char* old = std::getenv("XDG_CONFIG_HOME");
        if (old) oldConfig_ = old;
        hadConfig_ = old != nullptr;
        // The last argument 1 overwrites any existing value, so an inherited setting cannot
        // survive.
        setenv("XDG_CONFIG_HOME", dir_.path().toLocal8Bit().constData(), 1);
    }
    // Restores the environment exactly: the old value is put back if there was one, otherwise the
    // variable is removed.
    void TearDown() override {
        if (hadConfig_)
            setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    // Reads the file the store writes. A missing file gives an empty string, so contains checks on
    // it are simply false.
    QString IniText() {
        QFile f(dir_.path() + "/Phonarium/Phonarium.ini");
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll());
    }
    QTemporaryDir dir_;
    std::string oldConfig_;
    bool hadConfig_ = false;
};

TEST_F(SettingsStoreTest, UsesThePerUserConfigFolderFromTheEnvironment) {
    EXPECT_EQ(SettingsStore::DefaultFilePath(), dir_.path() + "/Phonarium/Phonarium.ini");
    {
        // The inner scope destroys the store before the file is read back, and sync makes sure the
        // write reached the disk.
        SettingsStore store;
        EXPECT_EQ(store.fileName(), dir_.path() + "/Phonarium/Phonarium.ini");
        ASSERT_TRUE(store.set("ClipThreshold", "3"));
        store.sync();
        EXPECT_TRUE(store.isUsable());
    }
    // A real is written with six decimals, so "3" is stored as "3.000000".
    EXPECT_TRUE(IniText().contains("ClipThreshold=3.000000")) << IniText().toStdString();
}

// A fresh user gets every registered default, served from the table rather than the file: isStored
// stays false for each key.
TEST_F(SettingsStoreTest, FreshUserReadsEveryRegisteredDefault) {
    const std::map<QString, QString> expected = {
        {"DestinationFolderOption", "1"},
        {"Mode", "1"},
        {"FilterType_1", "1"},
        {"FilterType_2", "1"},
        {"FilterTypeDefaults_1", "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1"},
        {"FilterTypeDefaults_2", "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1"},
        {"OutputFormatType", "1"},
        {"ShowFileExt", "NO"},
        {"ShowFullPath", "NO"},
        {"ClipManagement", "1"},
        {"ClipThreshold", "2.0"},
        {"RazeziDistortionTapOff", "NO"},
        {"RazeziDistortion", "2"},
        {"RazeziNoise", "-50"},
        {"DolbyTone", "-18"},
        {"HiResType", "1"},
        {"DitherType", "1"},
        {"PhonographRegime", "1"},
        {"CaptureSpeed", "1"},
        {"UseGainRanging", "YES"},
        {"UseCartridgeBalance", "YES"},
        {"UseDiscEchoRemoval", "YES"},
        {"UsePhlux2ResponseCorrection", "NO"},
        {"PhonographPopClick", "2"},
        {"UseLpDistortionCancel", "YES"},
        {"LpDistortionStylusRadius", "10"},
        {"PhonographScratch", "1"},
        {"UseVorlanOne", "YES"},
        {"UseRumbleFilter", "YES"},
        {"UseHumRemoval", "NO"},
        {"UseHumRemovalBassCompensation", "NO"},
        {"AmbisonicUhjRegime", "1"},
        {"CalculateSrcR128", "NO"},
        {"CalculateDstR128", "NO"},
        {"DstBwfMetadata", "NO"},
        {"AdjustDstR128", "NO"},
        {"AdjustDstR128Level", "-16.5"},
        {"WarnPreprocess", "YES"},
        {"UseCartridgeBalanceCD4", "YES"},
        {"UsePhlux2CrosstalkCD4", "NO"},
        {"PopClickCD4", "2"},
        {"UseVorlanOneCD4", "YES"},
        {"UseRumbleFilterCD4", "YES"},
        {"UseHumRemovalCD4", "NO"},
        {"UseHumRemovalBassCompensationCD4", "NO"},
        {"OutputCD4", "1"},
        {"UseWowCorrection", "NO"},
        {"RotationalSpeedWow", "1"},
        {"WowDetection", "1"},
        {"WowFlutter", "NO"},
        {"PitchCorrectionWow", "1"},
        {"HumFrequency", "1"},
        {"RumbleFilterType", "1"},
        {"TonearmSwayWow", "1"},
        // A 12-inch side, as the Wow page's reset gives: the correction divides by them.
        {"StartDiameterWow", "300"},
        {"StopDiameterWow", "120"},
        // Suffixes: "-" and the code in lower case.
        {"FileSuffixNO", "-no"},
        {"FileSuffixHS", "-hs"},
        {"FileSuffixCD4HQ", "-cd4hq"},
        {"FileSuffixHUMB", "-humb"},
        {"FileSuffixWX", "-wx"},
        {"FileSuffixSV20", "-sv20"},
        {"FileSuffixVL", "-vl"},
        {"FileSuffixPP1", "-pp1"},
    };
    SettingsStore store;
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(store.value(key), value) << key.toStdString();
        EXPECT_FALSE(store.isStored(key)) << key.toStdString();
    }
    // The folder default comes from the platform's Music location, so it cannot sit in the fixed
    // table above.
    EXPECT_EQ(store.value("DestinationFolder"), QStandardPaths::writableLocation(QStandardPaths::MusicLocation));
    EXPECT_DOUBLE_EQ(store.realValue("ClipThreshold"), 2.0);
    EXPECT_TRUE(store.boolValue("WarnPreprocess"));

    // Every key of the table plus one suffix per catalogue member, each once, and nothing
    // written to disk by reading.
    const QStringList keys = SettingsStore::Keys();
    // With HiResFilterType, MemoryBudget, VerifyFLAC, the four spectral noise reduction settings,
    // HumFrequency, RumbleFilterType, WowDetection and WowFlutter; one suffix per member,
    // Spectral Noise Reduction's among them.
    EXPECT_EQ(keys.size(), 64 + 55);
    // A set built from the keys has the same size only when no key repeats.
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
    for (const auto& f : Catalogue())
        EXPECT_EQ(store.value(QString("FileSuffix") + f.code), "-" + QString(f.code).toLower());
    // Reading defaults must not create entries on disk.
    EXPECT_FALSE(IniText().contains("ClipThreshold"));
}

// One row of the check table; ok selects how storedOrMessage is compared.
struct CheckCase {
    const char* key;
    const char* text;
    bool ok;
    const char* storedOrMessage;  // the stored form when accepted, a part of the message when refused
};

// Check is static and works on text alone. It trims, normalises and range-checks: " 1.5 " becomes
// "1.500000" and "yes" becomes "YES", while "1,5", "nan" and the empty string are refused. Integer
// keys accept only listed choices, and a list key accepts spaces but is rewritten with commas.
// "FileSuffix" without a code is an unknown key, while an empty suffix is allowed.
TEST_F(SettingsStoreTest, ChecksValuesAsTheSettingsWindowDoes) {
    const CheckCase cases[] = {
        {"ClipThreshold", "abc", false,
         "<WARNING> Clip threshold abc is not a valid number, so reverting to previous value"},
        {"ClipThreshold", "-1", false, "<WARNING> Clip threshold -1 must be positive, so reverting to previous value"},
        {"ClipThreshold", "1,5", false, "is not a valid number"},
        {"ClipThreshold", "", false, "is not a valid number"},
        {"ClipThreshold", "nan", false, "is not a valid number"},
        {"ClipThreshold", "0", true, "0.000000"},
        {"ClipThreshold", "3.25", true, "3.250000"},
        {"ClipThreshold", " 1.5 ", true, "1.500000"},
        {"ShowFileExt", "yes", true, "YES"},
        {"ShowFileExt", "No", true, "NO"},
        {"ShowFileExt", "maybe", false, "YES or NO"},
        {"ShowFileExt", "1", false, "YES or NO"},
        {"Mode", "16384", true, "16384"},
        {"Mode", "3", false, "Mode"},
        {"FilterType_1", "2048", true, "2048"},
        {"FilterType_1", "3", false, "FilterType_1"},
        {"FilterType_1", "36028797018963968", false, "FilterType_1"},  // bit 55: outside the catalogue
        {"FilterType_2", "18014398509481984", true, "18014398509481984"},  // Spectral Noise Reduction
        {"SpectralReduction", "30", true, "30.000000"},
        {"SpectralReduction", "31", false, "SpectralReduction"},
        {"SpectralNoiseProfile", "2", true, "2"},
        {"SpectralNoiseProfile", "3", false, "SpectralNoiseProfile"},
        {"FilterType_2", "2048", false, "FilterType_2"},                // an EQ curve is never Enhancement 2
        {"FilterType_2", "268435456", true, "268435456"},
        {"OutputFormatType", "8192", true, "8192"},
        {"OutputFormatType", "3", false, "OutputFormatType"},
        {"OutputFormatType", "0", false, "OutputFormatType"},
        {"ClipManagement", "4", true, "4"},
        {"ClipManagement", "3", false, "ClipManagement"},
        {"HiResType", "2", true, "2"},
        {"HiResType", "1.5", false, "whole number"},
        {"CaptureSpeed", "6", true, "6"},
        {"CaptureSpeed", "7", false, "CaptureSpeed"},
        {"PhonographPopClick", "4", true, "4"},
        {"PhonographPopClick", "5", true, "5"},
        {"PhonographPopClick", "6", false, "PhonographPopClick"},
        {"PopClickCD4", "5", true, "5"},
        {"PopClickCD4", "6", false, "PopClickCD4"},
        {"RazeziNoise", "-70", true, "-70.000000"},
        {"RazeziNoise", "-80", false, "RazeziNoise"},
        {"AdjustDstR128Level", "-23", true, "-23.000000"},
        {"DestinationFolderOption", "2", true, "2"},
        {"DestinationFolderOption", "-1", false, "DestinationFolderOption"},
        {"DestinationFolder", "/srv/music", true, "/srv/music"},
        {"DestinationFolder", "", false, "empty"},
        {"FileSuffixNO", "", true, ""},
        {"FileSuffixNO", "-clean take", true, "-clean take"},
        {"FileSuffixNO", "a/b", false, "/"},
        {"FilterTypeDefaults_1", "1 2048 4096 1 1 1 1 1 1 1 1 1 1 1 1", true, "1,2048,4096,1,1,1,1,1,1,1,1,1,1,1,1"},
        {"FilterTypeDefaults_1", "1,1", false, "15"},
        {"FilterTypeDefaults_1", "1,1,1,1,1,1,1,1,1,1,1,1,1,1,3", false, "'3'"},
        {"FileSuffix", "x", false, "Unknown setting"},
        {"Nope", "1", false, "Unknown setting 'Nope'"},
    };
    // Every failure reports the key and the text, and refusals also show the full message, so a
    // failing row can be found in the table.
    for (const auto& c : cases) {
        const SettingCheck check = SettingsStore::Check(c.key, c.text);
        EXPECT_EQ(check.ok, c.ok) << c.key << " = '" << c.text << "'";
        if (c.ok)
            EXPECT_EQ(check.value, QString(c.storedOrMessage)) << c.key << " = '" << c.text << "'";
        else
            EXPECT_TRUE(check.message.contains(c.storedOrMessage))
                << c.key << " = '" << c.text << "': " << check.message.toStdString();
    }
}

// Round-trips each typed setter through the file into a second store. Refused writes must neither
// reach the file nor change what is read back.
TEST_F(SettingsStoreTest, WritesTheStringEncodingsAndReadsThemBackInANewStore) {
    {
        SettingsStore store;
        EXPECT_TRUE(store.setBool("UseHumRemoval", true));
        EXPECT_TRUE(store.setInteger("ClipManagement", 4));
        EXPECT_TRUE(store.setReal("AdjustDstR128Level", -23.5));
        // The second setList replaces the whole list written by the first.
        EXPECT_TRUE(store.setList("FilterTypeDefaults_2", QList<uint64_t>(22, 1)));
        QList<uint64_t> remembered(22, 1);
        remembered[3] = 8388608;  // SQ after the historic EQ curves
        EXPECT_TRUE(store.setList("FilterTypeDefaults_2", remembered));
        EXPECT_TRUE(store.set("FileSuffixNO", "-a, b"));  // a comma must not turn the text into a list
        EXPECT_TRUE(store.set("DestinationFolder", "/tmp/out dir"));
        // Refused writes leave the stored value alone.
        QString why;
        // The optional out-parameter receives the reason for the refusal.
        EXPECT_FALSE(store.set("ClipManagement", "5", &why));
        EXPECT_FALSE(why.isEmpty());
        EXPECT_FALSE(store.setReal("ClipThreshold", -0.5));
        EXPECT_FALSE(store.setInteger("NoSuchKey", 1));
        store.sync();
    }
    const QString ini = IniText();
    EXPECT_TRUE(ini.contains("UseHumRemoval=YES")) << ini.toStdString();
    EXPECT_TRUE(ini.contains("ClipManagement=4")) << ini.toStdString();
    EXPECT_TRUE(ini.contains("AdjustDstR128Level=-23.500000")) << ini.toStdString();
    // ClipThreshold was only ever refused, so it never reached the file.
    EXPECT_FALSE(ini.contains("ClipThreshold"));
    EXPECT_FALSE(ini.contains("NoSuchKey"));

    SettingsStore again;
    EXPECT_TRUE(again.boolValue("UseHumRemoval"));
    EXPECT_EQ(again.integerValue("ClipManagement"), 4);
    EXPECT_DOUBLE_EQ(again.realValue("AdjustDstR128Level"), -23.5);
    const QList<uint64_t> list = again.listValue("FilterTypeDefaults_2");
    ASSERT_EQ(list.size(), 22);
    EXPECT_EQ(list[3], 8388608u);
    EXPECT_EQ(list[0], 1u);
    EXPECT_EQ(again.value("FileSuffixNO"), "-a, b");
    EXPECT_EQ(again.value("DestinationFolder"), "/tmp/out dir");
    // An unstored key reads back as its registered default text "2.0", not a reformatted real.
    EXPECT_EQ(again.value("ClipThreshold"), "2.0");
}

TEST_F(SettingsStoreTest, MalformedStoredTextReadsAsTheDefault) {
    {
        QFile f(dir_.path() + "/Phonarium/Phonarium.ini");
        QDir().mkpath(dir_.path() + "/Phonarium");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Hand-written text: words where numbers belong, and a three-entry list with spaces and a
        // non-member 7.
        f.write("[General]\nClipThreshold=loud\nClipManagement=often\nFilterTypeDefaults_1=1, 7, 2048\n");
    }
    SettingsStore store;
    EXPECT_DOUBLE_EQ(store.realValue("ClipThreshold"), 2.0);
    EXPECT_EQ(store.integerValue("ClipManagement"), 1);
    const QList<uint64_t> list = store.listValue("FilterTypeDefaults_1");
    ASSERT_EQ(list.size(), 15);  // short lists are filled, values outside the catalogue become None
    // 7 is not a catalogue member, so it reads as None (1), while 2048 in the next slot survives.
    EXPECT_EQ(list[1], 1u);
    EXPECT_EQ(list[2], 2048u);
    EXPECT_EQ(list[14], 1u);
}

// reset removes one stored key and reports false for an unknown one. Overrides are checked like
// stored values but never reach the file, and resetAll clears every stored key.
TEST_F(SettingsStoreTest, ResetAndRunOverrides) {
    SettingsStore store;
    ASSERT_TRUE(store.set("ClipThreshold", "5"));
    ASSERT_TRUE(store.set("DitherType", "2"));
    EXPECT_TRUE(store.reset("ClipThreshold"));
    EXPECT_EQ(store.value("ClipThreshold"), "2.0");
    EXPECT_FALSE(store.reset("Nope"));

    // Overrides win for this run only and are checked like stored values.
    EXPECT_TRUE(store.setOverride("ClipManagement", "2"));
    EXPECT_FALSE(store.setOverride("ClipManagement", "9"));
    EXPECT_FALSE(store.setOverride("Nope", "1"));
    EXPECT_EQ(store.value("ClipManagement"), "2");
    // The override answers reads but is not stored.
    EXPECT_FALSE(store.isStored("ClipManagement"));
    store.sync();
    {
        // A second store reads only the file: it sees the stored DitherType 2 but not this run's
        // override.
        SettingsStore other;
        EXPECT_EQ(other.value("ClipManagement"), "1");
        EXPECT_EQ(other.value("DitherType"), "2");
    }
    store.clearOverrides();
    EXPECT_EQ(store.value("ClipManagement"), "1");

    // After resetAll and sync, a new store finds no stored DitherType.
    store.resetAll();
    store.sync();
    EXPECT_EQ(store.value("DitherType"), "1");
    SettingsStore other;
    EXPECT_FALSE(other.isStored("DitherType"));
}

TEST_F(SettingsStoreTest, SnapshotCarriesEverySettingToTheJob) {
    SettingsStore store;
    // A fresh snapshot uses the Music folder and destination option 1, which lets
    // destinationPathFollows be true. The suffix is "-no" because a None Enhancement 2 adds
    // nothing. Note that the key UseHumRemoval fills the field useHumFilter.
    JobSettings fresh = store.Snapshot();
    EXPECT_EQ(fresh.destinationPath, SettingsStore::MusicFolder().toStdString());
    EXPECT_TRUE(fresh.destinationPathFollows);
    EXPECT_EQ(fresh.destinationFileSuffix, "-no");
    EXPECT_EQ(fresh.outputFormatType, 1);
    EXPECT_EQ(fresh.filterType_1, 1u);
    EXPECT_DOUBLE_EQ(fresh.clipThreshold, 2.0);
    EXPECT_EQ(fresh.hiResType, 1);
    EXPECT_TRUE(fresh.useLpDistortionCancel);
    EXPECT_FALSE(fresh.useHumFilter);
    EXPECT_DOUBLE_EQ(fresh.razeziNoise, -50);
    EXPECT_DOUBLE_EQ(fresh.adjustDstR128Level, -16.5);
    EXPECT_TRUE(fresh.warnPreprocess);

    const std::pair<const char*, const char*> stored[] = {
        {"FilterType_1", "2048"},         {"FilterType_2", "64"},       {"FileSuffixPA1", "-riaa"},
        {"DestinationFolderOption", "2"}, {"DestinationFolder", "/srv/out"}, {"OutputFormatType", "16"},
        {"ClipThreshold", "0.5"},         {"DitherType", "2"},          {"HiResType", "2"},
        {"UseHumRemoval", "YES"},         {"UseHumRemovalBassCompensationCD4", "YES"},
        {"CaptureSpeed", "3"},            {"LpDistortionStylusRadius", "12.5"},
        {"StartDiameterWow", "300"},      {"WarnPreprocess", "NO"},     {"AdjustDstR128", "YES"},
        {"RazeziDistortion", "4"},        {"OutputCD4", "2"},           {"PhonographScratch", "3"},
    };
    for (const auto& [k, v] : stored) ASSERT_TRUE(store.set(k, v)) << k;
    const JobSettings s = store.Snapshot();
    EXPECT_EQ(s.filterType_1, 2048u);
    EXPECT_EQ(s.filterType_2, 64u);
    // 2048's stored suffix "-riaa" is followed by member 64's default "-hs".
    EXPECT_EQ(s.destinationFileSuffix, "-riaa-hs");
    // Destination option 2 uses the stored folder as given, so the path no longer follows.
    EXPECT_FALSE(s.destinationPathFollows);
    EXPECT_EQ(s.destinationPath, "/srv/out");
    EXPECT_EQ(s.outputFormatType, 16);
    EXPECT_DOUBLE_EQ(s.clipThreshold, 0.5);
    EXPECT_EQ(s.ditherType, 2);
    EXPECT_EQ(s.hiResType, 2);
    EXPECT_TRUE(s.useHumFilter);
    EXPECT_TRUE(s.useHumFilterBassCompensationCD4);
    EXPECT_EQ(s.captureSpeed, 3);
    EXPECT_DOUBLE_EQ(s.lpDistortionStylusRadius, 12.5);
    EXPECT_DOUBLE_EQ(s.startDiameterWow, 300);
    EXPECT_FALSE(s.warnPreprocess);
    EXPECT_TRUE(s.adjustDstR128);
    EXPECT_DOUBLE_EQ(s.razeziDistortion, 4);
    EXPECT_EQ(s.outputCD4, 2);
    EXPECT_EQ(s.phonographScratch, 3);

    // Enhancement 2 None contributes no suffix; an empty destination folder means Music.
    ASSERT_TRUE(store.set("FilterType_2", "1"));
    EXPECT_EQ(store.Snapshot().destinationFileSuffix, "-riaa");
    // combinedSuffix takes both members directly; a None second member adds nothing, which leaves
    // "-no".
    EXPECT_EQ(store.combinedSuffix(filter::kNone, filter::kNone), "-no");
}

// Every setting that fills a snapshot field reaches the job: each is stored with a valid
// value other than its default, and the snapshot must carry that value, not the default.
TEST_F(SettingsStoreTest, SnapshotCarriesEveryTableSettingWithANonDefaultValue) {
    // Walks the registered rows and skips those that fill no snapshot field. The field's
    // pointer-to-member type picks the branch, so each row is checked through the same member the
    // store fills.
    SettingsStore store;
    const JobSettings defaults;
    const JobSettings fresh = store.Snapshot();
    int checked = 0;
    for (const SettingRow& info : SettingsStore::Rows()) {
        if (std::holds_alternative<std::monostate>(info.field)) continue;
        SCOPED_TRACE(info.key.toStdString());
        // The registered default and the engine's own default of the field agree.
        if (auto f = std::get_if<bool JobSettings::*>(&info.field)) {
            EXPECT_EQ(fresh.*(*f), defaults.*(*f));
            ASSERT_TRUE(store.setBool(info.key, !(defaults.*(*f))));
            EXPECT_EQ(store.Snapshot().*(*f), !(defaults.*(*f)));
        } else if (auto f = std::get_if<int32_t JobSettings::*>(&info.field)) {
            EXPECT_EQ(fresh.*(*f), defaults.*(*f));
            ASSERT_FALSE(info.choices.isEmpty());
            // Takes the last choice unless that is the default, otherwise the first. With choices
            // {1, 2, 3} and default 1 it picks 3.
            const int64_t other = info.choices.back() != defaults.*(*f) ? info.choices.back() : info.choices.front();
            ASSERT_TRUE(store.setInteger(info.key, other));
            EXPECT_EQ(store.Snapshot().*(*f), other);
        } else if (auto f = std::get_if<double JobSettings::*>(&info.field)) {
            EXPECT_DOUBLE_EQ(fresh.*(*f), defaults.*(*f));
            // Uses the minimum unless the default equals it, otherwise the minimum plus one. A row
            // with minimum 0 and default 2 is set to 0.
            const double other = defaults.*(*f) != info.minimum ? info.minimum : info.minimum + 1;
            ASSERT_TRUE(store.setReal(info.key, other));
            EXPECT_DOUBLE_EQ(store.Snapshot().*(*f), other);
        }
        ++checked;
    }
    // Guards against the loop silently visiting too few rows, for example if most fields ended up
    // monostate.
    EXPECT_GE(checked, 40);
}

// A value written into the file by hand gets the checks of "settings set": it reads as the
// default, with one warning naming the key, and a suffix can never lead out of the folder.
TEST_F(SettingsStoreTest, InvalidStoredValuesFallBackToTheirDefaultsWithOneWarningEach) {
    // Each hand-written value is refused by Check: a non-member, overflowing reals, a suffix with
    // '/', and integers outside their choices.
    const std::pair<const char*, const char*> stored[] = {
        {"FilterType_1", "3"},         {"AdjustDstR128Level", "1e300"}, {"FileSuffixNO", "/../../../escaped-outside"},
        {"HiResType", "99"},           {"DitherType", "-5"},            {"ClipThreshold", "-3"},
        {"CaptureSpeed", "99"},        {"PhonographRegime", "-1"},      {"Mode", "42"},
        {"DestinationFolderOption", "7"}, {"RazeziNoise", "1e308"},      {"StartDiameterWow", "1"},
    };
    {
        QFile f(dir_.path() + "/Phonarium/Phonarium.ini");
        QDir().mkpath(dir_.path() + "/Phonarium");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[General]\n");
        for (const auto& [k, v] : stored) f.write(QString("%1=%2\n").arg(k, v).toUtf8());
    }
    SettingsStore store;
    std::vector<std::string> warnings;
    // The log is attached before the first read, so the warnings produced by reading are captured.
    store.setWarningLog([&](const std::string& line) { warnings.push_back(line); });
    const JobSettings s = store.Snapshot();
    (void)store.StartupLogLines();
    for (const auto& [k, v] : stored) {
        SCOPED_TRACE(k);
        EXPECT_EQ(store.value(k), SettingsStore::DefaultValue(k));
        const auto named = std::count_if(warnings.begin(), warnings.end(), [&](const std::string& w) {
            // rfind with position 0 is a prefix test: it matches only warnings that begin with
            // this key's text.
            return w.rfind("<WARNING> Stored setting " + std::string(k) + " = ", 0) == 0;
        });
        EXPECT_EQ(named, 1);
    }
    EXPECT_EQ(s.filterType_1, filter::kNone);
    // The escaping suffix fell back, so the snapshot uses the default "-no".
    EXPECT_EQ(s.destinationFileSuffix, "-no");
    EXPECT_DOUBLE_EQ(s.adjustDstR128Level, -16.5);
    EXPECT_TRUE(s.destinationPathFollows);
    EXPECT_DOUBLE_EQ(s.startDiameterWow, 300);

    // A valid value stored later is read again, without a warning.
    warnings.clear();
    // A valid value set later replaces the bad one, and reading it does not warn.
    ASSERT_TRUE(store.set("HiResType", "2"));
    EXPECT_EQ(store.Snapshot().hiResType, 2);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(SettingsStoreTest, StartupLogListsEverySetting) {
    SettingsStore store;
    const auto lines = store.StartupLogLines();
    // Lines before index 3 are not checked here. From index 3 on, the header and the first
    // settings sit at fixed positions.
    ASSERT_GE(lines.size(), 55u);
    EXPECT_EQ(lines[3], "<Info> Reading user defaults...");
    EXPECT_EQ(lines[4], "<Info> Mode: Format Conversion (1)");
    EXPECT_EQ(lines[5], "<Info> Enhancement 1: None (1)");
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    // Clip threshold prints with three decimals and its unit, while Stop Diameter prints with six.
    EXPECT_TRUE(has("<Info> Clip threshold: 2.000 dB"));
    EXPECT_TRUE(has("<Info> Adjust loudness level of converted files: -16.5 LUFS"));
    EXPECT_TRUE(has("<Info> Warn preprocessed file: 1"));
    EXPECT_TRUE(has("<Info> Stop Diameter (Wow!): 120.000000"));
    EXPECT_TRUE(has("<Info> Spectral noise reduction: 12.0 dB"));
    EXPECT_TRUE(has("<Info> Spectral noise profile: 1"));
    // rfind at position 0 returning 0 means every line starts with "<Info> ", so no default may
    // produce a warning.
    for (const auto& l : lines) EXPECT_EQ(l.rfind("<Info> ", 0), 0u) << l;
}

}  // namespace
}  // namespace phonarium::app
