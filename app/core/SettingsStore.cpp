/*
 * Holds the table of every setting and a store that reads and writes those settings in an INI file
 * through QSettings. BuildRows fills the table once; each row gives a key its kind, default,
 * allowed choices or range, optional JobSettings member, entry name, startup log format and
 * tooltip, and FindSetting finds a row by key. Check validates and normalises a text for its row;
 * set and setOverride run it before writing to the file or to in-memory overrides. value reads an
 * override first, then the file, checks stored text again and falls back to the default with one
 * warning per key. The typed readers, Snapshot and StartupLogLines are built on value, and a mutex
 * guards the QSettings object, the overrides and the warning state.
 */
#include "app/core/SettingsStore.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <charconv>
#include <cmath>
#include <limits>

#include "engine/job/Catalogue.h"
#include "engine/job/Text.h"
#include "engine/job/Version.h"

namespace phonarium::app {

namespace {

// Upper bound of ClipThreshold, so RangeText reads "at least 0" rather than a closed range.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Choice list for the two filter-type rows: every catalogue value, or with enhancement2Only only
// the entries whose bit is 0 or that are flagged allowedAsE2.
QList<int64_t> CatalogueValues(bool enhancement2Only) {
    QList<int64_t> values;
    for (const auto& f : Catalogue())
        if (!enhancement2Only || f.bit == 0 || f.allowedAsE2) values.push_back(static_cast<int64_t>(f.value()));
    return values;
}

// Choice list for the Mode row, so a stored mode that Modes() does not list is refused by Check
// and read back as the default.
QList<int64_t> ModeValues() {
    QList<int64_t> values;
    for (const auto& m : Modes()) values.push_back(m.mode);
    return values;
}

// Inclusive range: Range(1, 4) gives {1, 2, 3, 4}, and the list is empty when from is greater than
// to.
QList<int64_t> Range(int64_t from, int64_t to) {
    QList<int64_t> values;
    for (int64_t v = from; v <= to; ++v) values.push_back(v);
    return values;
}

// Base builder for every row. minimum and maximum are only read for real rows and for integer rows
// without choices; listLength is only read for list rows.
SettingRow Plain(QString key, SettingKind kind, QString def, QList<int64_t> choices = {}, double lo = 0, double hi = 0,
                  int length = 0) {
    SettingRow s;
    s.key = std::move(key);
    s.kind = kind;
    s.defaultValue = std::move(def);
    s.choices = std::move(choices);
    s.minimum = lo;
    s.maximum = hi;
    s.listLength = length;
    return s;
}

// Row builders. A row with a snapshot field fills that field of every job's snapshot.
SettingRow Bool(const char* key, bool on, bool JobSettings::*field = nullptr, const char* entry = "",
                 const char* log = nullptr) {
    // The default is stored as the text "YES" or "NO", the same form Check accepts and boolValue
    // compares against.
    SettingRow s = Plain(key, SettingKind::kBool, on ? "YES" : "NO");
    // The field is only set when a member pointer is passed, so rows built with nullptr fill
    // nothing in the snapshot.
    if (field) s.field = field;
    s.entry = entry;
    s.startupLog = log;
    return s;
}
// Integer row restricted to the listed values; with an empty list Check would use Plain's range of
// 0 to 0 instead.
SettingRow Choice(const char* key, const char* def, QList<int64_t> choices, int32_t JobSettings::*field = nullptr,
                   const char* entry = "", const char* log = nullptr) {
    SettingRow s = Plain(key, SettingKind::kInteger, def, std::move(choices));
    if (field) s.field = field;
    s.entry = entry;
    s.startupLog = log;
    return s;
}
// Real row with inclusive bounds lo..hi. step is kept on the row but Check does not enforce it, so
// -50.25 passes for RazeziNoise although its step is 0.5.
SettingRow Real(const char* key, const char* def, double lo, double hi, double step, double JobSettings::*field,
                 const char* entry, const char* log) {
    SettingRow s = Plain(key, SettingKind::kReal, def, {}, lo, hi);
    s.field = field;
    s.entry = entry;
    s.step = step;
    s.startupLog = log;
    return s;
}
// The default is length ones joined by commas: List(key, 3) gives "1,1,1"; Check requires exactly
// length values.
SettingRow List(const char* key, int length) {
    QStringList ones;
    for (int i = 0; i < length; ++i) ones << "1";
    return Plain(key, SettingKind::kList, ones.join(","), {}, 0, 0, length);
}

using J = JobSettings;

// The tooltip of each setting: one plain sentence for the control that shows it.
struct SettingSentence {
    const char* key;
    const char* text;
};
// Searched linearly by TooltipOf; a key missing here ends with an empty tooltip, and the suffix
// rows get their sentence in BuildRows instead.
constexpr SettingSentence kTooltips[] = {
    {"DestinationFolder", "The folder converted files are written into when they do not go next to their sources."},
    {"DestinationFolderOption", "Write each converted file next to its source, or into the destination folder."},
    {"Mode", "The kind of material to treat; it decides which treatments Enhancement 1 offers."},
    {"FilterType_1", "The first treatment applied to every file converted."},
    {"FilterType_2", "An optional second treatment applied after Enhancement 1."},
    {"FilterTypeDefaults_1", "The Enhancement 1 last chosen in each mode, chosen again when the mode returns."},
    {"FilterTypeDefaults_2", "The Enhancement 2 last chosen after each kind of Enhancement 1."},
    {"OutputFormatType", "The type of the converted files; Unchanged keeps the type of each source."},
    {"WarnPreprocess", "Ask before converting a file that this program has already converted once."},
    {"ShowFileExt", "Show the extension of each source file name in the table."},
    {"ShowFullPath", "Show the folder of each source file in the table, not only its name."},
    {"ClipManagement", "What to do when the treated audio would exceed full scale: ask, clamp the loud samples, or lower the whole file."},
    {"ClipThreshold", "How many decibels of clipping are tolerated before the clipping question is asked (0 or more)."},
    {"HiResType", "Whether Hi-Res treatments may raise the sample rate and bit depth of the output."},
    {"DitherType", "Add a little noise when reducing the bit depth, which avoids distortion in quiet passages."},
    {"AmbisonicUhjRegime", "How the four speakers of an Ambisonic UHJ decode are balanced between front and rear."},
    {"RazeziDistortionTapOff", "Output only the distortion the vinyl model adds, to hear what it does."},
    {"RazeziDistortion", "How much stylus tracing distortion the vinyl model adds."},
    {"RazeziNoise", "The level of the surface noise the vinyl model adds; at the left end it is off."},
    {"DolbyTone", "The level at which the Dolby reference tone of a Zoz 22 tape was recorded."},
    {"SpectralReduction", "The most that spectral noise reduction lowers any frequency, in decibels; 0 leaves the signal as it is."},
    {"SpectralNoiseProfile", "Where spectral noise reduction learns the noise: from the quietest passages, or from a stretch of noise alone such as the lead-in groove or the tape's leader."},
    {"SpectralNoiseStart", "The start of the stretch of noise alone, in seconds from the beginning of the file."},
    {"SpectralNoiseLength", "The length of the stretch of noise alone, in seconds."},
    {"PhonographRegime", "How the two channels of a record are used: stereo, mono from both walls, a blend, or the vertical signal."},
    {"CaptureSpeed", "The speed the record was played at for the transfer, so that it can be corrected to the right speed."},
    {"UseGainRanging", "Set the working level of a needle drop automatically before the other restoration steps."},
    {"UseCartridgeBalance", "Even out a level difference between the left and right channels of the cartridge."},
    {"UseDiscEchoRemoval", "Reduce the pre-echo and post-echo printed through from neighbouring grooves."},
    {"UsePhlux2ResponseCorrection", "Correct the frequency response of the RARED-EV cartridge."},
    {"PhonographPopClick", "Remove pops and clicks, or also the finer crackle, from needle drops. The repair modes rebuild the music under each click from the samples around it and leave clean music alone."},
    {"UseLpDistortionCancel", "Cancel the tracing distortion of a rounded stylus on inner grooves of LPs."},
    {"LpDistortionStylusRadius", "The tip radius of the stylus used for the transfer, for distortion cancellation."},
    {"PhonographScratch", "Remove the noise of needle scratches, optionally restoring the treble they mask."},
    {"UseVorlanOne", "Make the deep bass mono, which removes rumble and groove noise in the channel difference."},
    {"UseRumbleFilter", "Remove turntable rumble below the lowest musical notes."},
    {"UseHumRemoval", "Remove 50 Hz and 60 Hz mains hum and its harmonics."},
    {"UseHumRemovalBassCompensation", "Lift the bass gently to make up for what hum removal takes away."},
    {"HumFrequency", "Which mains hum to remove: both 50 Hz and 60 Hz with fixed notches, only 50 Hz or 60 Hz, or found automatically. The last three measure the exact hum frequency and notch only the harmonics that stand out, sparing the music."},
    {"RumbleFilterType", "The standard rumble filter, or a steep one that removes more below 20 Hz and leaves everything above 30 Hz as it is."},
    {"UseCartridgeBalanceCD4", "Even out a level difference between the cartridge channels of a CD-4 transfer."},
    {"UsePhlux2CrosstalkCD4", "Compensate the crosstalk of the RARED-EV cartridge in CD-4 decoding."},
    {"PopClickCD4", "Remove pops and clicks when decoding CD-4 records; the repair modes rebuild the music under each click."},
    {"UseVorlanOneCD4", "Make the deep bass mono when decoding CD-4 records."},
    {"UseRumbleFilterCD4", "Remove turntable rumble when decoding CD-4 records."},
    {"UseHumRemovalCD4", "Remove mains hum when decoding CD-4 records."},
    {"UseHumRemovalBassCompensationCD4", "Lift the bass gently after hum removal when decoding CD-4 records."},
    {"OutputCD4", "Write the four decoded channels, or put the difference signal in the back pair to check the decode."},
    {"UseWowCorrection", "Correct slow pitch wobble caused by an off-centre record hole."},
    {"RotationalSpeedWow", "The turntable speed of the record, which sets the rate of the wobble."},
    {"WowDetection", "How the wobble is found: from the swing of the stereo balance once per turn (sized by the tonearm geometry below), or from the pitch of the music itself, which is then resampled smoothly."},
    {"WowFlutter", "With the wobble measured from the pitch, also remove a faster flutter (2 to 10 Hz) when one stands out. Leave it off for music with vibrato."},
    {"PitchCorrectionWow",
     "With the stereo balance swing detection, the pitch correction is computed from the tonearm sway and the start "
     "and stop diameters below with either choice. Measuring the wobble from the music's pitch uses neither."},
    {"TonearmSwayWow", "How far the tonearm swings sideways with each turn, in millimetres."},
    {"StartDiameterWow", "The groove diameter where the recording starts, in millimetres (300 mm for a 12 inch record)."},
    {"StopDiameterWow", "The groove diameter where the recording ends, in millimetres."},
    {"CalculateSrcR128", "Measure the EBU R128 loudness of each source file."},
    {"CalculateDstR128", "Measure the EBU R128 loudness of each converted file."},
    {"DstBwfMetadata", "Write broadcast-wave metadata, including loudness, into converted WAV files."},
    {"AdjustDstR128", "Change the level of each converted file so that its loudness meets the target."},
    {"AdjustDstR128Level", "The loudness target for converted files, in LUFS."},
    {"VerifyFLAC", "Decode every FLAC frame again as it is written and compare it with the samples. Encoding takes about 40% longer; every FLAC file carries an MD5 signature of its samples either way."},
    {"MemoryBudget", "The memory, in MiB, that conversions may hold at once; what a long job needs beyond it goes to scratch files. 0 uses a quarter of this computer's memory."},
};

// Exact, case-sensitive match on the key; an empty QString when the key is not listed.
QString TooltipOf(const QString& key) {
    for (const SettingSentence& t : kTooltips)
        if (key == QLatin1String(t.key)) return QString::fromUtf8(t.text);
    return {};
}

// The order of rows here is the order of Rows(), Keys(), resetAll and the Snapshot loop. Were a
// key pushed twice, FindSetting's index would keep the later row, because QHash::insert replaces.
std::vector<SettingRow> BuildRows() {
    std::vector<SettingRow> s;
    // The row's default is empty; DefaultValue returns the platform music folder for this key
    // instead.
    s.push_back(Plain("DestinationFolder", SettingKind::kPath, QString()));
    // 1 writes next to the source; 2 (the menu's other tag) into the destination folder.
    s.push_back(Choice("DestinationFolderOption", "1", {1, 2}));
    // Default mode 1; Check accepts only numbers that Modes() lists.
    s.push_back(Choice("Mode", "1", ModeValues()));
    // Enhancement 1 may be any catalogue value, Enhancement 2 only those passing the allowedAsE2
    // test; neither row has a snapshot field, Snapshot reads them by key.
    s.push_back(Choice("FilterType_1", "1", CatalogueValues(false)));
    s.push_back(Choice("FilterType_2", "1", CatalogueValues(true)));
    // Fifteen entries, matching the fifteen remembered Enhancement 1 values in SelectionModel; the
    // second list has kGroupCount entries to match its other array.
    s.push_back(List("FilterTypeDefaults_1", 15));
    s.push_back(List("FilterTypeDefaults_2", kGroupCount));
    // The accepted codes are the powers of two from 1 to 8192. It has a snapshot field but no
    // startup format, so StartupLogLines prints it on its own line.
    s.push_back(Choice("OutputFormatType", "1", {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192},
                       &J::outputFormatType));
    // ShowFileExt and ShowFullPath fill no snapshot field; they are only read by key.
    s.push_back(Bool("ShowFileExt", false, nullptr, "showFileExt", "<Info> Show file extensions: %u"));
    s.push_back(Bool("ShowFullPath", false, nullptr, "showFullPath", "<Info> Show file path: %u"));
    // Not contiguous, so Range is not used; a text of "3" is refused with "ClipManagement must be
    // one of 1, 2, 4, not 3".
    s.push_back(Choice("ClipManagement", "1", {1, 2, 4}, nullptr, "clipManagement", "<Info> Clip management: %lu"));
    // The range only documents the bound: Check has its own branch for ClipThreshold that refuses
    // negatives and ignores the maximum.
    s.push_back(Real("ClipThreshold", "2.0", 0, kInf, 0, &J::clipThreshold, "clipThreshold",
                     "<Info> Clip threshold: %.3f dB"));
    s.push_back(Bool("RazeziDistortionTapOff", false, &J::razeziDistortionTapOff, "razeziDistortionTapOff",
                     "<Info> Razezi stylus model distortion tap off: %u"));
    s.push_back(Real("RazeziDistortion", "2", 0, 4, 1, &J::razeziDistortion, "razeziDistortion",
                     "<Info> Razezi stylus model distortion: %.1f"));
    s.push_back(Real("RazeziNoise", "-50", -70, -30, 0.5, &J::razeziNoise, "razeziNoise",
                     "<Info> Razezi surface model noise: %.1f"));
    s.push_back(Real("DolbyTone", "-18", -60, 0, 0.5, &J::dolbyTone, "dolbyTone", "<Info> Zoz 22 Dolby tone: %.1f"));
    s.push_back(Real("SpectralReduction", "12", 0, 30, 1, &J::spectralReduction, "spectralReduction",
                     "<Info> Spectral noise reduction: %.1f dB"));
    // 1 learns the noise from the quietest passages, 2 from the stretch below.
    s.push_back(Choice("SpectralNoiseProfile", "1", {1, 2}, &J::spectralNoiseProfile, "spectralNoiseProfile",
                       "<Info> Spectral noise profile: %lu"));
    s.push_back(Real("SpectralNoiseStart", "0", 0, 600, 0.5, &J::spectralNoiseStart, "spectralNoiseStart",
                     "<Info> Spectral noise start: %.1f s"));
    s.push_back(Real("SpectralNoiseLength", "2", 0.5, 60, 0.5, &J::spectralNoiseLength, "spectralNoiseLength",
                     "<Info> Spectral noise length: %.1f s"));
    // HiResType and DitherType have no startup format; StartupLogLines prints them through onOff
    // instead of line().
    s.push_back(Choice("HiResType", "1", {1, 2}, &J::hiResType, "hiResType"));
    // Only a snapshot field: no entry name and no startup line.
    s.push_back(Choice("HiResFilterType", "1", {1, 2}, &J::hiResFilterType));
    // Up to 1048576 MiB; no entry name and a null startup format, and the key is not in either
    // StartupLogLines list, so line() never reads that null format.
    s.push_back(Real("MemoryBudget", "0", 0, 1048576, 0, &J::memoryBudget, "", nullptr));
    s.push_back(Bool("VerifyFLAC", true, &J::verifyFlac, "verifyFLAC", "<Info> Verify FLAC output: %u"));
    s.push_back(Choice("DitherType", "1", {1, 2}, &J::ditherType, "ditherType"));
    s.push_back(Choice("PhonographRegime", "1", Range(1, 4), &J::phonographRegime, "phonographRegime",
                       "<Info> Phonograph regime: %lu"));
    s.push_back(Choice("CaptureSpeed", "1", Range(1, 6), &J::captureSpeed, "captureSpeed", "<Info> Capture speed: %lu"));
    s.push_back(Bool("UseGainRanging", true, &J::useGainRanging, "useGainRanging", "<Info> Use Gain Ranging: %u"));
    s.push_back(Bool("UseCartridgeBalance", true, &J::useCartridgeBalance, "useCartridgeBalance",
                     "<Info> Use Cartridge Channel Balance: %u"));
    s.push_back(Bool("UseDiscEchoRemoval", true, &J::useDiscEchoRemoval, "useDiscEchoRemoval",
                     "<Info> Use Disc Echo Removal: %u"));
    s.push_back(Bool("UsePhlux2ResponseCorrection", false, &J::usePhlux2ResponseCorrection,
                     "usePhlux2ResponseCorrection", "<Info> Use RARED-EV Response Correction: %u"));
    // Default 2 within 1..5; PopClickCD4 below has the same range and default.
    s.push_back(Choice("PhonographPopClick", "2", Range(1, 5), &J::phonographPopClick, "phonographPopClick",
                       "<Info> Phonograph pop-click: %lu"));
    s.push_back(Bool("UseLpDistortionCancel", true, &J::useLpDistortionCancel, "useLpDistortionCancel",
                     "<Info> Use LP Distortion Cancellation: %u"));
    s.push_back(Real("LpDistortionStylusRadius", "10", 2, 30, 0.5, &J::lpDistortionStylusRadius,
                     "lpDistortionStylusRadius", "<Info> LP Distortion Cancellation Stylus Radius: %.1f"));
    s.push_back(Choice("PhonographScratch", "1", Range(1, 3), &J::phonographScratch, "phonographScratch",
                       "<Info> Phonograph needle-scratch: %lu"));
    s.push_back(Bool("UseVorlanOne", true, &J::useVorlanOne, "useVorlanOne", "<Info> Use Vorlan ONE: %u"));
    s.push_back(Bool("UseRumbleFilter", true, &J::useRumbleFilter, "useRumbleFilter",
                     "<Info> Use Orvalis Rumble Filter: %u"));
    s.push_back(Bool("UseHumRemoval", false, &J::useHumFilter, "useHumRemoval", "<Info> Use Hum Removal: %u"));
    s.push_back(Bool("UseHumRemovalBassCompensation", false, &J::useHumFilterBassCompensation,
                     "useHumRemovalBassCompensation", "<Info> Use Hum Removal Bass Compensation: %u"));
    // 1 both families with fixed notches; 2 50 Hz, 3 60 Hz, 4 found from the recording.
    s.push_back(Choice("HumFrequency", "1", Range(1, 4), &J::humFrequency, "humFrequency",
                       "<Info> Hum frequency: %lu"));
    // 1 the standard rumble filter; 2 the steep one.
    s.push_back(Choice("RumbleFilterType", "1", {1, 2}, &J::rumbleFilterType, "rumbleFilterType",
                       "<Info> Rumble filter type: %lu"));
    s.push_back(Choice("AmbisonicUhjRegime", "1", Range(1, 5), &J::ambisonicUhjRegime, "ambisonicUhjRegime",
                       "<Info> Ambisonic UHJ regime: %lu"));
    s.push_back(Bool("CalculateSrcR128", false, &J::calculateSrcR128, "calculateSrcR128",
                     "<Info> Calculate R128 loudness metrics for source files: %u"));
    s.push_back(Bool("CalculateDstR128", false, &J::calculateDstR128, "calculateDstR128",
                     "<Info> Calculate R128 loudness metrics for converted files: %u"));
    s.push_back(Bool("DstBwfMetadata", false, &J::dstBwfMetadata, "dstBwfMetadata",
                     "<Info> Broadcast Wave Format metadata into WAV files: %u"));
    s.push_back(Bool("AdjustDstR128", false, &J::adjustDstR128, "adjustDstR128",
                     "<Info> Adjust loudness of converted files: %u"));
    s.push_back(Real("AdjustDstR128Level", "-16.5", -70, 0, 0.1, &J::adjustDstR128Level, "adjustDstR128Level",
                     "<Info> Adjust loudness level of converted files: %.1f LUFS"));
    s.push_back(Bool("WarnPreprocess", true, &J::warnPreprocess, "warnPreprocess", "<Info> Warn preprocessed file: %u"));
    s.push_back(Bool("UseCartridgeBalanceCD4", true, &J::useCartridgeBalanceCD4, "useCartridgeBalanceCD4",
                     "<Info> Use Cartridge Channel Balance (CD-4): %u"));
    s.push_back(Bool("UsePhlux2CrosstalkCD4", false, &J::usePhlux2CrosstalkCD4, "usePhlux2CrosstalkCD4",
                     "<Info> Use RARED-EV Crosstalk Compensation (CD-4): %u"));
    s.push_back(Choice("PopClickCD4", "2", Range(1, 5), &J::popClickCD4, "popClickCD4", "<Info> Pop-click (CD-4): %lu"));
    s.push_back(Bool("UseVorlanOneCD4", true, &J::useVorlanOneCD4, "useVorlanOneCD4", "<Info> Use Vorlan ONE (CD-4): %u"));
    s.push_back(Bool("UseRumbleFilterCD4", true, &J::useRumbleFilterCD4, "useRumbleFilterCD4",
                     "<Info> Use Orvalis Rumble Filter (CD-4): %u"));
    s.push_back(Bool("UseHumRemovalCD4", false, &J::useHumFilterCD4, "useHumRemovalCD4",
                     "<Info> Use Hum Removal (CD-4): %u"));
    s.push_back(Bool("UseHumRemovalBassCompensationCD4", false, &J::useHumFilterBassCompensationCD4,
                     "useHumRemovalBassCompensationCD4", "<Info> Use Hum Removal Bass Compensation (CD-4): %u"));
    s.push_back(Choice("OutputCD4", "1", {1, 2}, &J::outputCD4, "outputCD4", "<Info> Output (CD-4): %lu"));
    s.push_back(Bool("UseWowCorrection", false, &J::useWowCorrection, "useWowCorrection",
                     "<Info> Use Wow Correction: %u"));
    s.push_back(Choice("RotationalSpeedWow", "1", Range(1, 3), &J::rotationalSpeedWow, "rotationalSpeedWow",
                       "<Info> Rotational Speed (Wow!): %lu"));
    // 1 the balance swing locked to the rotation; 2 the speed measured from the music's pitch.
    s.push_back(Choice("WowDetection", "1", {1, 2}, &J::wowDetection, "wowDetection",
                       "<Info> Wow detection: %lu"));
    s.push_back(Bool("WowFlutter", false, &J::wowFlutter, "wowFlutter", "<Info> Wow flutter from pitch: %u"));
    s.push_back(Choice("PitchCorrectionWow", "1", {1, 2}, &J::pitchCorrectionWow, "pitchCorrectionWow",
                       "<Info> Pitch Correction (Wow!): %lu"));
    // Printed with "%f", so the startup line shows six decimals, e.g. 1.000000.
    s.push_back(Real("TonearmSwayWow", "1", 0, 5, 0.1, &J::tonearmSwayWow, "tonearmSwayWow",
                     "<Info> Tonearm Sway (Wow!): %f"));
    // The groove diameters are registered as the window's reset values (a 12-inch side from
    // 300 mm to 120 mm): the correction divides by them, so a default of 1 mm would make it
    // hundreds of times too strong.
    s.push_back(Real("StartDiameterWow", "300", 100, 320, 1, &J::startDiameterWow, "startDiameterWow",
                     "<Info> Start Diameter (Wow!): %f"));
    s.push_back(Real("StopDiameterWow", "120", 100, 320, 1, &J::stopDiameterWow, "stopDiameterWow",
                     "<Info> Stop Diameter (Wow!): %f"));
    // One suffix per member, in the order of the prior-conversion numbering (None first).
    std::vector<const FilterInfo*> members;
    // None comes first if prior number 0 finds a member; the others follow by rising prior number
    // from 1 to the catalogue size minus 1, and numbers without a member are skipped.
    if (const FilterInfo* none = FindFilterByPrior(0)) members.push_back(none);
    for (int prior = 1; prior < static_cast<int>(Catalogue().size()); ++prior)
        if (const FilterInfo* f = FindFilterByPrior(prior)) members.push_back(f);
    for (const FilterInfo* f : members) {
        // A member with code "ABC" gets the key "FileSuffixABC" and the default "-abc".
        const QString code = QString::fromLatin1(f->code);
        s.push_back(Plain("FileSuffix" + code, SettingKind::kSuffix, "-" + code.toLower()));
        s.back().tooltip = QStringLiteral("Text added to the names of files converted with %1.")
                               .arg(QString::fromUtf8(f->name));
    }
    // Runs after every row exists so the suffix rows keep the sentence set just above and only
    // empty tooltips are looked up.
    for (SettingRow& info : s)
        if (info.tooltip.isEmpty()) info.tooltip = TooltipOf(info.key);
    return s;
}

// Decimal number with a point, independent of the locale; the whole text must be used.
std::optional<double> ParseReal(const QString& text) {
    // Trimming first lets " 2.5 " parse; std::from_chars takes no leading '+', so one is skipped
    // here and "+3" reads as 3. from_chars always uses a point, whatever the locale.
    const std::string s = text.trimmed().toStdString();
    if (s.empty()) return std::nullopt;
    const char* begin = s.data();
    if (*begin == '+') ++begin;
    double v = 0;
    // The fixed form is tried first; "1e-3" stops at 'e', leaves end short of the text's end and
    // is retried in general form. Non-finite results are refused in both tries.
    auto [end, ec] = std::from_chars(begin, s.data() + s.size(), v, std::chars_format::fixed);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) {
        // Also accept exponent notation ("1e-3").
        auto [end2, ec2] = std::from_chars(begin, s.data() + s.size(), v, std::chars_format::general);
        if (ec2 != std::errc() || end2 != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    }
    return v;
}

std::optional<int64_t> ParseInteger(const QString& text) {
    // Base 10 only: "12.0" stops at the point and is refused, and a value beyond int64_t gives
    // result_out_of_range and is refused as well.
    const std::string s = text.trimmed().toStdString();
    if (s.empty()) return std::nullopt;
    const char* begin = s.data();
    if (*begin == '+') ++begin;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(begin, s.data() + s.size(), v, 10);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// "%f" always gives six decimals: 2.5 becomes "2.500000", the form every accepted real value takes
// in the file.
QString RealText(double v) { return QString::asprintf("%f", v); }

// %g drops trailing zeros: (0.5, 60) gives "from 0.5 to 60", and an infinite hi gives "at least
// 0".
QString RangeText(double lo, double hi) {
    if (std::isinf(hi)) return QString::asprintf("at least %g", lo);
    return QString::asprintf("from %g to %g", lo, hi);
}

// {1, 2, 4} becomes "1, 2, 4" for the refusal messages.
QString ChoicesText(const QList<int64_t>& choices) {
    QStringList parts;
    for (int64_t c : choices) parts << QString::number(c);
    return parts.join(", ");
}

// SettingCheck fields in order: ok, normalised value, message.
SettingCheck Refuse(QString message) { return {false, QString(), std::move(message)}; }
SettingCheck Accept(QString value) { return {true, std::move(value), QString()}; }

}  // namespace

// ---- The table ---------------------------------------------------------------------------

const std::vector<SettingRow>& SettingsStore::Rows() {
    // Built on the first call only; as a function-local static its initialisation is thread-safe,
    // and the vector never changes afterwards.
    static const std::vector<SettingRow> rows = BuildRows();
    return rows;
}

const SettingRow* SettingsStore::FindSetting(const QString& key) {
    // Maps each key to its index in Rows(), built once. Since the table never changes, the
    // returned row pointers stay valid for the program's life.
    static const QHash<QString, size_t> index = [] {
        QHash<QString, size_t> h;
        const auto& rows = Rows();
        for (size_t i = 0; i < rows.size(); ++i) h.insert(rows[i].key, i);
        return h;
    }();
    auto it = index.constFind(key);
    return it == index.constEnd() ? nullptr : &Rows()[*it];
}

QStringList SettingsStore::Keys() {
    QStringList keys;
    for (const auto& s : Rows()) keys << s.key;
    return keys;
}

QString SettingsStore::DefaultValue(const QString& key) {
    const SettingRow* setting = FindSetting(key);
    if (!setting) return {};
    // The default folder is computed at each call from the platform music location, not taken from
    // the row's empty text.
    if (setting->key == QLatin1String("DestinationFolder")) return MusicFolder();
    return setting->defaultValue;
}

QString SettingsStore::DefaultFilePath() {
    // With a config location of "~/.config" the file is "~/.config/Phonarium/Phonarium.ini"; the
    // home folder is used if Qt gives no location.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty()) base = QDir::homePath() + "/.config";
    return base + "/Phonarium/Phonarium.ini";
}

QString SettingsStore::MusicFolder() {
    // Falls back to a "Music" folder in the home folder when Qt reports no music location.
    QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (music.isEmpty()) music = QDir::homePath() + "/Music";
    return music;
}

// Validates and also normalises, taking no lock: a bool " yes" becomes "YES", an integer "+07"
// becomes "7", a real "2.5" becomes "2.500000", a list "3 4,,5" becomes "3,4,5".
SettingCheck SettingsStore::Check(const QString& key, const QString& text) {
    const SettingRow* setting = FindSetting(key);
    if (!setting) return Refuse(QString("Unknown setting '%1'").arg(key));
    switch (setting->kind) {
        case SettingKind::kBool: {
            const QString t = text.trimmed().toUpper();
            if (t == "YES" || t == "NO") return Accept(t);
            return Refuse(QString("%1 must be YES or NO, not '%2'").arg(key, text));
        }
        case SettingKind::kInteger: {
            const auto v = ParseInteger(text);
            if (!v) return Refuse(QString("%1 must be a whole number, not '%2'").arg(key, text));
            // A row with choices ignores its minimum and maximum; only choiceless integer rows are
            // range-checked.
            if (!setting->choices.isEmpty()) {
                if (!setting->choices.contains(*v)) {
                    // The two filter-type keys get their own wording instead of a list of every
                    // catalogue value.
                    if (key == QLatin1String("FilterType_1"))
                        return Refuse(QString("FilterType_1 must be a filter-type value of the catalogue, not %1").arg(*v));
                    if (key == QLatin1String("FilterType_2"))
                        return Refuse(QString("FilterType_2 must be None or a member that may be Enhancement 2, not %1")
                                          .arg(*v));
                    return Refuse(QString("%1 must be one of %2, not %3").arg(key, ChoicesText(setting->choices)).arg(*v));
                }
            } else if (*v < setting->minimum || *v > setting->maximum) {
                return Refuse(QString("%1 must be %2, not %3").arg(key, RangeText(setting->minimum, setting->maximum)).arg(*v));
            }
            return Accept(QString::number(*v));
        }
        case SettingKind::kReal: {
            const auto v = ParseReal(text);
            // ClipThreshold has its own messages, tagged "<WARNING>" and speaking of reverting;
            // rawValue strips the tag before quoting one.
            if (key == QLatin1String("ClipThreshold")) {
                if (!v)
                    return Refuse(QString::fromStdString(Format(
                        "<WARNING> Clip threshold %@ is not a valid number, so reverting to previous value",
                        text.toStdString())));
                // Only negatives are refused, so 0 is accepted; infinity cannot arrive because
                // ParseReal refuses non-finite values.
                if (*v < 0)
                    return Refuse(QString::fromStdString(
                        Format("<WARNING> Clip threshold %@ must be positive, so reverting to previous value",
                               text.toStdString())));
                return Accept(RealText(*v));
            }
            if (!v) return Refuse(QString("%1 must be a decimal number, not '%2'").arg(key, text));
            // Bounds are inclusive: -70 and 0 both pass for AdjustDstR128Level.
            if (*v < setting->minimum || *v > setting->maximum)
                return Refuse(QString("%1 must be %2, not %3").arg(key, RangeText(setting->minimum, setting->maximum), text.trimmed()));
            return Accept(RealText(*v));
        }
        case SettingKind::kList: {
            // Any run of commas and whitespace separates values, so "2, 3  4" has three parts, and
            // empty parts are dropped, so "2,,3" has two.
            const QStringList parts = text.split(QRegularExpression("[,\\s]+"), Qt::SkipEmptyParts);
            if (parts.size() != setting->listLength)
                return Refuse(QString("%1 must hold %2 values, not %3").arg(key).arg(setting->listLength).arg(parts.size()));
            QStringList out;
            for (const QString& p : parts) {
                const auto v = ParseInteger(p);
                // Each value must be a positive integer that FindFilter knows. One bad entry
                // refuses the whole list here, whereas listValue replaces just that entry with 1.
                if (!v || *v <= 0 || !FindFilter(static_cast<FilterType>(*v)))
                    return Refuse(QString("%1: '%2' is not a filter-type value").arg(key, p));
                out << QString::number(*v);
            }
            return Accept(out.join(","));
        }
        case SettingKind::kPath: {
            // Only emptiness and NUL are refused; the folder need not exist.
            if (text.isEmpty()) return Refuse(QString("%1 must not be empty").arg(key));
            if (text.contains(QChar(0))) return Refuse(QString("%1 contains a NUL character").arg(key));
            return Accept(text);
        }
        case SettingKind::kSuffix: {
            // An empty suffix is accepted; only "/" and NUL are refused.
            if (text.contains('/')) return Refuse(QString("%1 must not contain \"/\"").arg(key));
            if (text.contains(QChar(0))) return Refuse(QString("%1 contains a NUL character").arg(key));
            return Accept(text);
        }
    }
    // Reached only for a kind outside the cases above.
    return Refuse(QString("Unknown setting '%1'").arg(key));
}

// ---- The store -----------------------------------------------------------------------------

SettingsStore::SettingsStore() : SettingsStore(DefaultFilePath()) {}

// The parent folder is created first. stat follows links; a missing file passes and QSettings
// creates it on sync. Anything else at the path that is not a regular file, such as a directory,
// is remembered as refused.
SettingsStore::SettingsStore(const QString& iniFilePath) {
    QDir().mkpath(QFileInfo(iniFilePath).absolutePath());
    struct stat info {};
    if (::stat(QFile::encodeName(iniFilePath).constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        refusedPath_ = iniFilePath;
        // The settings then live in a file inside a temporary directory the store owns, so reads
        // give defaults and writes vanish when that directory is removed with the store.
        standIn_ = std::make_unique<QTemporaryDir>();
        settings_ = std::make_unique<QSettings>(standIn_->filePath("Phonarium.ini"), QSettings::IniFormat);
        return;
    }
    settings_ = std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat);
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::fileName() const {
    std::lock_guard lock(mutex_);
    // Names the refused path when there is one, so messages mention the file the user expects.
    return refusedPath_.isEmpty() ? settings_->fileName() : refusedPath_;
}

bool SettingsStore::isUsable() const {
    std::lock_guard lock(mutex_);
    // Usable only when the path was not refused and QSettings reports no error.
    return refusedPath_.isEmpty() && settings_->status() == QSettings::NoError;
}

QString SettingsStore::refusal() const {
    std::lock_guard lock(mutex_);
    if (refusedPath_.isEmpty()) return {};
    return QString("the settings file %1 is not a regular file; the defaults are used and nothing is saved")
        .arg(refusedPath_);
}

// The caller must hold mutex_, as value() does. Order: override, then empty for an unknown key,
// then the default when the file lacks the key, then the stored text checked again.
QString SettingsStore::rawValue(const QString& key) const {
    auto o = overrides_.constFind(key);
    if (o != overrides_.constEnd()) return *o;
    const SettingRow* setting = FindSetting(key);
    if (!setting) return {};
    if (!settings_->contains(key)) return DefaultValue(key);
    const QVariant v = settings_->value(key);
    QString text;
    // In INI form QSettings reads a comma-separated text back as a list, so both cases are joined
    // with commas.
    if (setting->kind == SettingKind::kList || v.typeId() == QMetaType::QStringList)
        text = v.toStringList().join(",");  // a plain text holding a comma reads back as a list
    else
        text = v.toString();
    // A stored value gets the same checks as one being set: the file may have been edited by
    // hand or written by another version.
    // Lists are read leniently instead (listValue fills short lists and turns unknown values
    // into None), so the remembered choices of the other modes survive one bad entry.
    if (setting->kind == SettingKind::kList) return text;
    // A valid stored value comes back normalised, e.g. a stored "yes" reads as "YES", and its
    // warned mark is cleared so a later bad value warns again.
    const SettingCheck check = Check(key, text);
    if (check.ok) {
        warnedKeys_.erase(key);
        return check.value;
    }
    // Warns at most once per key until the value is valid again or setWarningLog resets the marks;
    // with no log set, nothing is written but the default is still returned.
    if (warningLog_ && warnedKeys_.insert(key).second) {
        QString reason = check.message;
        reason.remove(QStringLiteral("<WARNING> "));
        warningLog_(Format("<WARNING> Stored setting %@ = \"%@\" is not valid (%@), so using its default \"%@\"",
                           key.toStdString(), text.toStdString(), reason.toStdString(),
                           DefaultValue(key).toStdString()));
    }
    return DefaultValue(key);
}

// Clearing the marks makes each key that is still invalid warn once to the new log.
void SettingsStore::setWarningLog(std::function<void(const std::string&)> log) {
    std::lock_guard lock(mutex_);
    warningLog_ = std::move(log);
    warnedKeys_.clear();
}

QString SettingsStore::value(const QString& key) const {
    std::lock_guard lock(mutex_);
    return rawValue(key);
}

// Looks only at the file: overrides are ignored, and unknown keys give false.
bool SettingsStore::isStored(const QString& key) const {
    std::lock_guard lock(mutex_);
    return FindSetting(key) && settings_->contains(key);
}

// Only the exact text "YES" is true; an unknown key reads as empty and so as false.
bool SettingsStore::boolValue(const QString& key) const { return value(key) == QLatin1String("YES"); }

// Falls back to the default and then to 0: an unknown key has an empty value and empty default, so
// it reads 0. Each value() call takes the lock on its own.
int64_t SettingsStore::integerValue(const QString& key) const {
    if (auto v = ParseInteger(value(key))) return *v;
    if (auto d = ParseInteger(DefaultValue(key))) return *d;
    return 0;
}

// Same fallback as integerValue, using ParseReal.
double SettingsStore::realValue(const QString& key) const {
    if (auto v = ParseReal(value(key))) return *v;
    if (auto d = ParseReal(DefaultValue(key))) return *d;
    return 0;
}

// Always returns listLength entries, 0 for an unknown key. Missing or invalid entries become 1: a
// stored "5,x" for a three-entry list gives 5, 1, 1 when 5 is a known member.
QList<uint64_t> SettingsStore::listValue(const QString& key) const {
    const SettingRow* setting = FindSetting(key);
    const int length = setting ? setting->listLength : 0;
    QList<uint64_t> out;
    // Splits on commas only, the form rawValue returns for list rows.
    const QStringList parts = value(key).split(',', Qt::SkipEmptyParts);
    for (int i = 0; i < length; ++i) {
        uint64_t v = 1;
        if (i < parts.size())
            if (auto p = ParseInteger(parts[i]); p && *p > 0 && FindFilter(static_cast<FilterType>(*p))) v = *p;
        out.push_back(v);
    }
    return out;
}

// Check runs before the lock is taken. The value goes into QSettings, which writes it to disk on
// sync() or on its own schedule.
bool SettingsStore::set(const QString& key, const QString& text, QString* why) {
    const SettingCheck check = Check(key, text);
    if (!check.ok) {
        if (why) *why = check.message;
        return false;
    }
    std::lock_guard lock(mutex_);
    // FindSetting cannot be null here, because Check has already refused unknown keys.
    if (FindSetting(key)->kind == SettingKind::kList)
        settings_->setValue(key, check.value.split(','));
    else
        settings_->setValue(key, check.value);
    return true;
}

bool SettingsStore::setBool(const QString& key, bool on) { return set(key, on ? "YES" : "NO"); }
bool SettingsStore::setInteger(const QString& key, int64_t v) { return set(key, QString::number(v)); }
// Goes through RealText and then ParseReal in Check, so the stored text has six decimals.
bool SettingsStore::setReal(const QString& key, double v) { return set(key, RealText(v)); }
// A value of 0 or an unknown member makes Check refuse the whole list.
bool SettingsStore::setList(const QString& key, const QList<uint64_t>& values) {
    QStringList parts;
    for (uint64_t v : values) parts << QString::number(v);
    return set(key, parts.join(","));
}

// Removing the key makes rawValue return the default; overrides are left in place. Unknown keys
// give false.
bool SettingsStore::reset(const QString& key) {
    if (!FindSetting(key)) return false;
    std::lock_guard lock(mutex_);
    settings_->remove(key);
    return true;
}

// Removes every table key from the file; keys not in the table and any overrides remain.
void SettingsStore::resetAll() {
    std::lock_guard lock(mutex_);
    for (const auto& s : Rows()) settings_->remove(s.key);
}

void SettingsStore::sync() {
    std::lock_guard lock(mutex_);
    settings_->sync();
}

// Checked like set but kept only in memory; rawValue prefers it over the file, nothing writes it
// to disk, and clearOverrides drops them all.
bool SettingsStore::setOverride(const QString& key, const QString& text, QString* why) {
    const SettingCheck check = Check(key, text);
    if (!check.ok) {
        if (why) *why = check.message;
        return false;
    }
    std::lock_guard lock(mutex_);
    overrides_.insert(key, check.value);
    return true;
}

void SettingsStore::clearOverrides() {
    std::lock_guard lock(mutex_);
    overrides_.clear();
}

// ---- Derived values ----------------------------------------------------------------------

QString SettingsStore::suffixOf(FilterType member) const {
    // Empty for an unknown member; otherwise the FileSuffix row of its code, read through value(),
    // so a stored suffix holding "/" reads as its default.
    const FilterInfo* f = FindFilter(member);
    if (!f) return {};
    return value("FileSuffix" + QString::fromLatin1(f->code));
}

// With suffixes "-a" and "-b" the result is "-a-b"; with Enhancement 2 None it is "-a" alone.
QString SettingsStore::combinedSuffix(FilterType e1, FilterType e2) const {
    QString s = suffixOf(e1);
    if (e2 != filter::kNone) s += suffixOf(e2);
    return s;
}

QString SettingsStore::destinationFolder() const {
    const QString folder = value("DestinationFolder");
    // An empty text still gives the music folder, the same as DefaultValue.
    return folder.isEmpty() ? MusicFolder() : folder;
}

// Fills the fixed fields first, then every row with a snapshot field. Each reader takes the lock
// separately, so a concurrent set can land between two fields.
JobSettings SettingsStore::Snapshot() const {
    JobSettings s;
    s.destinationPath = destinationFolder().toStdString();
    // Option 1 means each output goes next to its source; any other value uses the destination
    // folder.
    s.destinationPathFollows = integerValue("DestinationFolderOption") == 1;
    s.filterType_1 = static_cast<FilterType>(integerValue("FilterType_1"));
    s.filterType_2 = static_cast<FilterType>(integerValue("FilterType_2"));
    // Filter types that FindFilter does not know become None before the suffix is built from them.
    if (!FindFilter(s.filterType_1)) s.filterType_1 = filter::kNone;
    if (!FindFilter(s.filterType_2)) s.filterType_2 = filter::kNone;
    s.destinationFileSuffix = combinedSuffix(s.filterType_1, s.filterType_2).toStdString();

    // The alternative held by the row's field picks the reader: bool members from boolValue,
    // int32_t members from integerValue narrowed, double members from realValue.
    for (const SettingRow& info : Rows()) {
        if (const auto f = std::get_if<bool J::*>(&info.field)) s.*(*f) = boolValue(info.key);
        if (const auto f = std::get_if<int32_t J::*>(&info.field))
            s.*(*f) = static_cast<int32_t>(integerValue(info.key));
        if (const auto f = std::get_if<double J::*>(&info.field)) s.*(*f) = realValue(info.key);
    }
    return s;
}

// Header lines first, then mode, both enhancements, output format and destination, then the two
// keyed groups printed through line().
std::vector<std::string> SettingsStore::StartupLogLines() const {
    std::vector<std::string> out;
    // "On" only when the stored integer is 1, applied to HiResType and DitherType.
    auto u = [&](const char* key) { return static_cast<unsigned long>(integerValue(key)); };
    auto onOff = [&](const char* key) { return std::string(integerValue(key) == 1 ? "On" : "Off"); };
    // The line of a setting from its row: "%u" for flags, "%lu" for integers, a real format.
    auto line = [&](const char* key) {
        // Every key in the two lists below is in the table with a non-null format, which Format
        // needs; real rows fall to the default branch.
        const SettingRow* info = FindSetting(key);
        switch (info->kind) {
            case SettingKind::kBool: return Format(info->startupLog, boolValue(key) ? 1u : 0u);
            case SettingKind::kInteger: return Format(info->startupLog, u(key));
            default: return Format(info->startupLog, realValue(key));
        }
    };

    out.push_back("<Info> -------------------------------------------");
    out.push_back(Format("<Info> Phonarium v%@", std::string(kApplicationVersion)));
    out.push_back("<Info> -------------------------------------------");
    out.push_back("<Info> Reading user defaults...");
    const uint32_t mode = static_cast<uint32_t>(integerValue("Mode"));
    // "Unknown" is printed when FindMode has no entry for the stored number.
    const ModeInfo* m = FindMode(mode);
    out.push_back(Format("<Info> Mode: %@ (%u)", std::string(m ? m->title : "Unknown"), mode));
    const FilterType e1 = static_cast<FilterType>(integerValue("FilterType_1"));
    const FilterType e2 = static_cast<FilterType>(integerValue("FilterType_2"));
    out.push_back(Format("<Info> Enhancement 1: %@ (%lu)", FilterName(e1), static_cast<unsigned long>(e1)));
    out.push_back(Format("<Info> Enhancement 2: %@ (%lu)", FilterName(e2), static_cast<unsigned long>(e2)));
    // Code 1 prints as "Unchanged"; every other code goes through FileTypeText.
    const int32_t format = static_cast<int32_t>(integerValue("OutputFormatType"));
    out.push_back(Format("<Info> Output format: %@ (%u)", std::string(format == 1 ? "Unchanged" : FileTypeText(format)),
                         static_cast<unsigned>(format)));
    out.push_back(Format("<Info> Destination folder: %@", destinationFolder().toStdString()));
    // 1 prints as "Same as source file", any other value as "Destination folder", matching the
    // test in Snapshot.
    const unsigned option = static_cast<unsigned>(integerValue("DestinationFolderOption"));
    out.push_back(Format("<Info> Destination folder option: %@ (%u)",
                         std::string(option == 1 ? "Same as source file" : "Destination folder"), option));
    for (const char* key : {"ShowFileExt", "ShowFullPath", "ClipManagement", "ClipThreshold", "RazeziDistortionTapOff",
                            "RazeziDistortion", "RazeziNoise", "DolbyTone", "SpectralReduction", "SpectralNoiseProfile",
                            "SpectralNoiseStart", "SpectralNoiseLength"})
        out.push_back(line(key));
    out.push_back(Format("<Info> Hi-Res: %@ (%lu)", onOff("HiResType"), u("HiResType")));
    out.push_back(Format("<Info> Dither: %@ (%lu)", onOff("DitherType"), u("DitherType")));
    for (const char* key :
         {"PhonographRegime", "CaptureSpeed", "UseGainRanging", "UseCartridgeBalance", "UseDiscEchoRemoval",
          "UsePhlux2ResponseCorrection", "PhonographPopClick", "UseLpDistortionCancel", "LpDistortionStylusRadius",
          "PhonographScratch", "UseVorlanOne", "UseRumbleFilter", "UseHumRemoval", "UseHumRemovalBassCompensation",
          "HumFrequency", "RumbleFilterType", "UseWowCorrection", "RotationalSpeedWow", "WowDetection", "WowFlutter", "PitchCorrectionWow", "TonearmSwayWow", "StartDiameterWow",
          "StopDiameterWow", "UseCartridgeBalanceCD4", "UsePhlux2CrosstalkCD4", "PopClickCD4", "UseVorlanOneCD4",
          "UseRumbleFilterCD4", "UseHumRemovalCD4", "UseHumRemovalBassCompensationCD4", "OutputCD4",
          "AmbisonicUhjRegime", "CalculateSrcR128", "CalculateDstR128", "DstBwfMetadata", "AdjustDstR128",
          "AdjustDstR128Level", "WarnPreprocess"})
        out.push_back(line(key));
    return out;
}

}  // namespace phonarium::app
