#include "app/core/SettingsStore.h"

#include <QDir>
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

constexpr double kInf = std::numeric_limits<double>::infinity();

QList<int64_t> CatalogueValues(bool enhancement2Only) {
    QList<int64_t> values;
    for (const auto& f : Catalogue())
        if (!enhancement2Only || f.bit == 0 || f.allowedAsE2) values.push_back(static_cast<int64_t>(f.value()));
    return values;
}

QList<int64_t> ModeValues() {
    QList<int64_t> values;
    for (const auto& m : Modes()) values.push_back(m.mode);
    return values;
}

QList<int64_t> Range(int64_t from, int64_t to) {
    QList<int64_t> values;
    for (int64_t v = from; v <= to; ++v) values.push_back(v);
    return values;
}

SettingSpec Bool(const char* key, bool on) { return {key, SettingKind::kBool, on ? "YES" : "NO", {}, 0, 0, 0}; }
SettingSpec Choice(const char* key, const char* def, QList<int64_t> choices) {
    return {key, SettingKind::kInteger, def, std::move(choices), 0, 0, 0};
}
SettingSpec Integer(const char* key, const char* def, double lo, double hi) {
    return {key, SettingKind::kInteger, def, {}, lo, hi, 0};
}
SettingSpec Real(const char* key, const char* def, double lo, double hi) {
    return {key, SettingKind::kReal, def, {}, lo, hi, 0};
}
SettingSpec List(const char* key, int length) {
    QStringList ones;
    for (int i = 0; i < length; ++i) ones << "1";
    return {key, SettingKind::kList, ones.join(","), {}, 0, 0, length};
}

std::vector<SettingSpec> BuildSpecs() {
    std::vector<SettingSpec> s;
    s.push_back({"DestinationFolder", SettingKind::kPath, QString(), {}, 0, 0, 0});
    s.push_back(Integer("DestinationFolderOption", "1", 0, std::numeric_limits<int32_t>::max()));
    s.push_back(Choice("Mode", "1", ModeValues()));
    s.push_back(Choice("FilterType_1", "1", CatalogueValues(false)));
    s.push_back(Choice("FilterType_2", "1", CatalogueValues(true)));
    s.push_back(List("FilterTypeDefaults_1", 15));
    s.push_back(List("FilterTypeDefaults_2", kGroupCount));
    s.push_back(Choice("OutputFormatType", "1", {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192}));
    s.push_back(Bool("ShowFileExt", false));
    s.push_back(Bool("ShowFullPath", false));
    s.push_back(Choice("ClipManagement", "1", {1, 2, 4}));
    s.push_back(Real("ClipThreshold", "2.0", 0, kInf));
    s.push_back(Bool("RazeziDistortionTapOff", false));
    s.push_back(Real("RazeziDistortion", "2", 0, 4));
    s.push_back(Real("RazeziNoise", "-50", -70, 0));
    s.push_back(Real("DolbyTone", "-18", -60, 0));
    s.push_back(Choice("HiResType", "1", {1, 2}));
    s.push_back(Choice("DitherType", "1", {1, 2}));
    s.push_back(Choice("PhonographRegime", "1", Range(1, 4)));
    s.push_back(Choice("CaptureSpeed", "1", Range(1, 6)));
    s.push_back(Bool("UseGainRanging", true));
    s.push_back(Bool("UseCartridgeBalance", true));
    s.push_back(Bool("UseDiscEchoRemoval", true));
    s.push_back(Bool("UsePhlux2ResponseCorrection", false));
    s.push_back(Choice("PhonographPopClick", "2", Range(1, 3)));
    s.push_back(Bool("UseLpDistortionCancel", true));
    s.push_back(Real("LpDistortionStylusRadius", "10", 0, 100));
    s.push_back(Choice("PhonographScratch", "1", Range(1, 3)));
    s.push_back(Bool("UseVorlanOne", true));
    s.push_back(Bool("UseRumbleFilter", true));
    s.push_back(Bool("UseHumRemoval", false));
    s.push_back(Bool("UseHumRemovalBassCompensation", false));
    s.push_back(Choice("AmbisonicUhjRegime", "1", Range(1, 5)));
    s.push_back(Bool("CalculateSrcR128", false));
    s.push_back(Bool("CalculateDstR128", false));
    s.push_back(Bool("DstBwfMetadata", false));
    s.push_back(Bool("AdjustDstR128", false));
    s.push_back(Real("AdjustDstR128Level", "-16.5", -70, 0));
    s.push_back(Bool("WarnPreprocess", true));
    s.push_back(Bool("UseCartridgeBalanceCD4", true));
    s.push_back(Bool("UsePhlux2CrosstalkCD4", false));
    s.push_back(Choice("PopClickCD4", "2", Range(1, 3)));
    s.push_back(Bool("UseVorlanOneCD4", true));
    s.push_back(Bool("UseRumbleFilterCD4", true));
    s.push_back(Bool("UseHumRemovalCD4", false));
    s.push_back(Bool("UseHumRemovalBassCompensationCD4", false));
    s.push_back(Choice("OutputCD4", "1", {1, 2}));
    s.push_back(Bool("UseWowCorrection", false));
    s.push_back(Choice("RotationalSpeedWow", "1", Range(1, 3)));
    s.push_back(Choice("PitchCorrectionWow", "1", {1, 2}));
    s.push_back(Real("TonearmSwayWow", "1", 0, 100));
    s.push_back(Real("StartDiameterWow", "1", 0, 1000));
    s.push_back(Real("StopDiameterWow", "1", 0, 1000));
    // One suffix per member, in the order of the prior-conversion numbering (None first).
    std::vector<const FilterInfo*> members;
    if (const FilterInfo* none = FindFilterByPrior(0)) members.push_back(none);
    for (int prior = 1; prior <= 53; ++prior)
        if (const FilterInfo* f = FindFilterByPrior(prior)) members.push_back(f);
    for (const FilterInfo* f : members) {
        const QString code = QString::fromLatin1(f->code);
        s.push_back({"FileSuffix" + code, SettingKind::kSuffix, "-" + code.toLower(), {}, 0, 0, 0});
    }
    return s;
}

// Decimal number with a point, independent of the locale; the whole text must be used.
std::optional<double> ParseReal(const QString& text) {
    const std::string s = text.trimmed().toStdString();
    if (s.empty()) return std::nullopt;
    const char* begin = s.data();
    if (*begin == '+') ++begin;
    double v = 0;
    auto [end, ec] = std::from_chars(begin, s.data() + s.size(), v, std::chars_format::fixed);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) {
        // Also accept exponent notation ("1e-3").
        auto [end2, ec2] = std::from_chars(begin, s.data() + s.size(), v, std::chars_format::general);
        if (ec2 != std::errc() || end2 != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    }
    return v;
}

std::optional<int64_t> ParseInteger(const QString& text) {
    const std::string s = text.trimmed().toStdString();
    if (s.empty()) return std::nullopt;
    const char* begin = s.data();
    if (*begin == '+') ++begin;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(begin, s.data() + s.size(), v, 10);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

QString RealText(double v) { return QString::asprintf("%f", v); }

QString RangeText(double lo, double hi) {
    if (std::isinf(hi)) return QString::asprintf("at least %g", lo);
    return QString::asprintf("from %g to %g", lo, hi);
}

QString ChoicesText(const QList<int64_t>& choices) {
    QStringList parts;
    for (int64_t c : choices) parts << QString::number(c);
    return parts.join(", ");
}

SettingCheck Refuse(QString message) { return {false, QString(), std::move(message)}; }
SettingCheck Accept(QString value) { return {true, std::move(value), QString()}; }

}  // namespace

// ---- The table ---------------------------------------------------------------------------

const std::vector<SettingSpec>& SettingsStore::Specs() {
    static const std::vector<SettingSpec> specs = BuildSpecs();
    return specs;
}

const SettingSpec* SettingsStore::FindSpec(const QString& key) {
    static const QHash<QString, size_t> index = [] {
        QHash<QString, size_t> h;
        const auto& specs = Specs();
        for (size_t i = 0; i < specs.size(); ++i) h.insert(specs[i].key, i);
        return h;
    }();
    auto it = index.constFind(key);
    return it == index.constEnd() ? nullptr : &Specs()[*it];
}

QStringList SettingsStore::Keys() {
    QStringList keys;
    for (const auto& s : Specs()) keys << s.key;
    return keys;
}

QString SettingsStore::DefaultValue(const QString& key) {
    const SettingSpec* setting = FindSpec(key);
    if (!setting) return {};
    if (setting->key == QLatin1String("DestinationFolder")) return MusicFolder();
    return setting->defaultValue;
}

QString SettingsStore::DefaultFilePath() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty()) base = QDir::homePath() + "/.config";
    return base + "/Phonarium/Phonarium.ini";
}

QString SettingsStore::MusicFolder() {
    QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (music.isEmpty()) music = QDir::homePath() + "/Music";
    return music;
}

SettingCheck SettingsStore::Check(const QString& key, const QString& text) {
    const SettingSpec* setting = FindSpec(key);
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
            if (!setting->choices.isEmpty()) {
                if (!setting->choices.contains(*v)) {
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
            if (key == QLatin1String("ClipThreshold")) {
                if (!v)
                    return Refuse(QString::fromStdString(Format(
                        "<WARNING> Clip threshold %@ is not a valid number, so reverting to previous value",
                        text.toStdString())));
                if (*v < 0)
                    return Refuse(QString::fromStdString(
                        Format("<WARNING> Clip threshold %@ must be positive, so reverting to previous value",
                               text.toStdString())));
                return Accept(RealText(*v));
            }
            if (!v) return Refuse(QString("%1 must be a decimal number, not '%2'").arg(key, text));
            if (*v < setting->minimum || *v > setting->maximum)
                return Refuse(QString("%1 must be %2, not %3").arg(key, RangeText(setting->minimum, setting->maximum), text.trimmed()));
            return Accept(RealText(*v));
        }
        case SettingKind::kList: {
            const QStringList parts = text.split(QRegularExpression("[,\\s]+"), Qt::SkipEmptyParts);
            if (parts.size() != setting->listLength)
                return Refuse(QString("%1 must hold %2 values, not %3").arg(key).arg(setting->listLength).arg(parts.size()));
            QStringList out;
            for (const QString& p : parts) {
                const auto v = ParseInteger(p);
                if (!v || *v <= 0 || !FindFilter(static_cast<FilterType>(*v)))
                    return Refuse(QString("%1: '%2' is not a filter-type value").arg(key, p));
                out << QString::number(*v);
            }
            return Accept(out.join(","));
        }
        case SettingKind::kPath: {
            if (text.isEmpty()) return Refuse(QString("%1 must not be empty").arg(key));
            if (text.contains(QChar(0))) return Refuse(QString("%1 contains a NUL character").arg(key));
            return Accept(text);
        }
        case SettingKind::kSuffix: {
            if (text.contains('/')) return Refuse(QString("%1 must not contain \"/\"").arg(key));
            if (text.contains(QChar(0))) return Refuse(QString("%1 contains a NUL character").arg(key));
            return Accept(text);
        }
    }
    return Refuse(QString("Unknown setting '%1'").arg(key));
}

// ---- The store -----------------------------------------------------------------------------

SettingsStore::SettingsStore() : SettingsStore(DefaultFilePath()) {}

SettingsStore::SettingsStore(const QString& iniFilePath) {
    QDir().mkpath(QFileInfo(iniFilePath).absolutePath());
    settings_ = std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat);
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::fileName() const {
    std::lock_guard lock(mutex_);
    return settings_->fileName();
}

bool SettingsStore::isUsable() const {
    std::lock_guard lock(mutex_);
    return settings_->status() == QSettings::NoError;
}

QString SettingsStore::rawValue(const QString& key) const {
    auto o = overrides_.constFind(key);
    if (o != overrides_.constEnd()) return *o;
    const SettingSpec* setting = FindSpec(key);
    if (!setting) return {};
    if (settings_->contains(key)) {
        const QVariant v = settings_->value(key);
        if (setting->kind == SettingKind::kList) return v.toStringList().join(",");
        // A plain text that happens to hold a comma is read back as a list by the INI format.
        if (v.typeId() == QMetaType::QStringList) return v.toStringList().join(",");
        return v.toString();
    }
    return DefaultValue(key);
}

QString SettingsStore::value(const QString& key) const {
    std::lock_guard lock(mutex_);
    return rawValue(key);
}

bool SettingsStore::isStored(const QString& key) const {
    std::lock_guard lock(mutex_);
    return FindSpec(key) && settings_->contains(key);
}

bool SettingsStore::boolValue(const QString& key) const { return value(key) == QLatin1String("YES"); }

int64_t SettingsStore::integerValue(const QString& key) const {
    if (auto v = ParseInteger(value(key))) return *v;
    if (auto d = ParseInteger(DefaultValue(key))) return *d;
    return 0;
}

double SettingsStore::realValue(const QString& key) const {
    if (auto v = ParseReal(value(key))) return *v;
    if (auto d = ParseReal(DefaultValue(key))) return *d;
    return 0;
}

QList<uint64_t> SettingsStore::listValue(const QString& key) const {
    const SettingSpec* setting = FindSpec(key);
    const int length = setting ? setting->listLength : 0;
    QList<uint64_t> out;
    const QStringList parts = value(key).split(',', Qt::SkipEmptyParts);
    for (int i = 0; i < length; ++i) {
        uint64_t v = 1;
        if (i < parts.size())
            if (auto p = ParseInteger(parts[i]); p && *p > 0 && FindFilter(static_cast<FilterType>(*p))) v = *p;
        out.push_back(v);
    }
    return out;
}

bool SettingsStore::set(const QString& key, const QString& text, QString* why) {
    const SettingCheck check = Check(key, text);
    if (!check.ok) {
        if (why) *why = check.message;
        return false;
    }
    std::lock_guard lock(mutex_);
    if (FindSpec(key)->kind == SettingKind::kList)
        settings_->setValue(key, check.value.split(','));
    else
        settings_->setValue(key, check.value);
    return true;
}

bool SettingsStore::setBool(const QString& key, bool on) { return set(key, on ? "YES" : "NO"); }
bool SettingsStore::setInteger(const QString& key, int64_t v) { return set(key, QString::number(v)); }
bool SettingsStore::setReal(const QString& key, double v) { return set(key, RealText(v)); }
bool SettingsStore::setList(const QString& key, const QList<uint64_t>& values) {
    QStringList parts;
    for (uint64_t v : values) parts << QString::number(v);
    return set(key, parts.join(","));
}

bool SettingsStore::reset(const QString& key) {
    if (!FindSpec(key)) return false;
    std::lock_guard lock(mutex_);
    settings_->remove(key);
    return true;
}

void SettingsStore::resetAll() {
    std::lock_guard lock(mutex_);
    for (const auto& s : Specs()) settings_->remove(s.key);
}

void SettingsStore::sync() {
    std::lock_guard lock(mutex_);
    settings_->sync();
}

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
    const FilterInfo* f = FindFilter(member);
    if (!f) return {};
    return value("FileSuffix" + QString::fromLatin1(f->code));
}

QString SettingsStore::combinedSuffix(FilterType e1, FilterType e2) const {
    QString s = suffixOf(e1);
    if (e2 != filter::kNone) s += suffixOf(e2);
    return s;
}

QString SettingsStore::destinationFolder() const {
    const QString folder = value("DestinationFolder");
    return folder.isEmpty() ? MusicFolder() : folder;
}

JobSettings SettingsStore::Snapshot() const {
    JobSettings s;
    s.destinationPath = destinationFolder().toStdString();
    s.destinationPathFollows = integerValue("DestinationFolderOption") == 1;
    s.outputFormatType = static_cast<int32_t>(integerValue("OutputFormatType"));
    s.filterType_1 = static_cast<FilterType>(integerValue("FilterType_1"));
    s.filterType_2 = static_cast<FilterType>(integerValue("FilterType_2"));
    if (!FindFilter(s.filterType_1)) s.filterType_1 = filter::kNone;
    if (!FindFilter(s.filterType_2)) s.filterType_2 = filter::kNone;
    s.destinationFileSuffix = combinedSuffix(s.filterType_1, s.filterType_2).toStdString();

    s.clipThreshold = realValue("ClipThreshold");
    s.ditherType = static_cast<int32_t>(integerValue("DitherType"));
    s.hiResType = static_cast<int32_t>(integerValue("HiResType"));
    s.calculateSrcR128 = boolValue("CalculateSrcR128");
    s.calculateDstR128 = boolValue("CalculateDstR128");
    s.adjustDstR128 = boolValue("AdjustDstR128");
    s.adjustDstR128Level = realValue("AdjustDstR128Level");
    s.dstBwfMetadata = boolValue("DstBwfMetadata");

    s.razeziDistortionTapOff = boolValue("RazeziDistortionTapOff");
    s.razeziDistortion = realValue("RazeziDistortion");
    s.razeziNoise = realValue("RazeziNoise");
    s.dolbyTone = realValue("DolbyTone");

    s.phonographRegime = static_cast<int32_t>(integerValue("PhonographRegime"));
    s.captureSpeed = static_cast<int32_t>(integerValue("CaptureSpeed"));
    s.phonographPopClick = static_cast<int32_t>(integerValue("PhonographPopClick"));
    s.phonographScratch = static_cast<int32_t>(integerValue("PhonographScratch"));
    s.useGainRanging = boolValue("UseGainRanging");
    s.useCartridgeBalance = boolValue("UseCartridgeBalance");
    s.useDiscEchoRemoval = boolValue("UseDiscEchoRemoval");
    s.usePhlux2ResponseCorrection = boolValue("UsePhlux2ResponseCorrection");
    s.useLpDistortionCancel = boolValue("UseLpDistortionCancel");
    s.useVorlanOne = boolValue("UseVorlanOne");
    s.useRumbleFilter = boolValue("UseRumbleFilter");
    s.useHumFilter = boolValue("UseHumRemoval");
    s.useHumFilterBassCompensation = boolValue("UseHumRemovalBassCompensation");
    s.lpDistortionStylusRadius = realValue("LpDistortionStylusRadius");

    s.ambisonicUhjRegime = static_cast<int32_t>(integerValue("AmbisonicUhjRegime"));
    s.popClickCD4 = static_cast<int32_t>(integerValue("PopClickCD4"));
    s.outputCD4 = static_cast<int32_t>(integerValue("OutputCD4"));
    s.useCartridgeBalanceCD4 = boolValue("UseCartridgeBalanceCD4");
    s.usePhlux2CrosstalkCD4 = boolValue("UsePhlux2CrosstalkCD4");
    s.useVorlanOneCD4 = boolValue("UseVorlanOneCD4");
    s.useRumbleFilterCD4 = boolValue("UseRumbleFilterCD4");
    s.useHumFilterCD4 = boolValue("UseHumRemovalCD4");
    s.useHumFilterBassCompensationCD4 = boolValue("UseHumRemovalBassCompensationCD4");

    s.useWowCorrection = boolValue("UseWowCorrection");
    s.rotationalSpeedWow = static_cast<int32_t>(integerValue("RotationalSpeedWow"));
    s.pitchCorrectionWow = static_cast<int32_t>(integerValue("PitchCorrectionWow"));
    s.tonearmSwayWow = realValue("TonearmSwayWow");
    s.startDiameterWow = realValue("StartDiameterWow");
    s.stopDiameterWow = realValue("StopDiameterWow");

    s.warnPreprocess = boolValue("WarnPreprocess");
    return s;
}

std::vector<std::string> SettingsStore::StartupLogLines() const {
    std::vector<std::string> out;
    auto b = [&](const char* key) { return boolValue(key) ? 1u : 0u; };
    auto u = [&](const char* key) { return static_cast<unsigned long>(integerValue(key)); };
    auto onOff = [&](const char* key) { return std::string(integerValue(key) == 1 ? "On" : "Off"); };

    out.push_back("<Info> -------------------------------------------");
    out.push_back(Format("<Info> Phonarium v%@", std::string(kApplicationVersion)));
    out.push_back("<Info> -------------------------------------------");
    out.push_back("<Info> Reading user defaults...");
    const uint32_t mode = static_cast<uint32_t>(integerValue("Mode"));
    const ModeInfo* m = FindMode(mode);
    out.push_back(Format("<Info> Mode: %@ (%u)", std::string(m ? m->title : "Unknown"), mode));
    const FilterType e1 = static_cast<FilterType>(integerValue("FilterType_1"));
    const FilterType e2 = static_cast<FilterType>(integerValue("FilterType_2"));
    out.push_back(Format("<Info> Enhancement 1: %@ (%lu)", FilterName(e1), static_cast<unsigned long>(e1)));
    out.push_back(Format("<Info> Enhancement 2: %@ (%lu)", FilterName(e2), static_cast<unsigned long>(e2)));
    const int32_t format = static_cast<int32_t>(integerValue("OutputFormatType"));
    out.push_back(Format("<Info> Output format: %@ (%u)", std::string(format == 1 ? "Unchanged" : FileTypeText(format)),
                         static_cast<unsigned>(format)));
    out.push_back(Format("<Info> Destination folder: %@", destinationFolder().toStdString()));
    const unsigned option = static_cast<unsigned>(integerValue("DestinationFolderOption"));
    out.push_back(Format("<Info> Destination folder option: %@ (%u)",
                         std::string(option == 1 ? "Same as source file" : "Destination folder"), option));
    out.push_back(Format("<Info> Show file extensions: %u", b("ShowFileExt")));
    out.push_back(Format("<Info> Show file path: %u", b("ShowFullPath")));
    out.push_back(Format("<Info> Clip management: %lu", u("ClipManagement")));
    out.push_back(Format("<Info> Clip threshold: %.3f dB", realValue("ClipThreshold")));
    out.push_back(Format("<Info> Razezi stylus model distortion tap off: %u", b("RazeziDistortionTapOff")));
    out.push_back(Format("<Info> Razezi stylus model distortion: %.1f", realValue("RazeziDistortion")));
    out.push_back(Format("<Info> Razezi surface model noise: %.1f", realValue("RazeziNoise")));
    out.push_back(Format("<Info> Zoz 22 Dolby tone: %.1f", realValue("DolbyTone")));
    out.push_back(Format("<Info> Hi-Res: %@ (%lu)", onOff("HiResType"), u("HiResType")));
    out.push_back(Format("<Info> Dither: %@ (%lu)", onOff("DitherType"), u("DitherType")));
    out.push_back(Format("<Info> Phonograph regime: %lu", u("PhonographRegime")));
    out.push_back(Format("<Info> Capture speed: %lu", u("CaptureSpeed")));
    out.push_back(Format("<Info> Use Gain Ranging: %u", b("UseGainRanging")));
    out.push_back(Format("<Info> Use Cartridge Channel Balance: %u", b("UseCartridgeBalance")));
    out.push_back(Format("<Info> Use Disc Echo Removal: %u", b("UseDiscEchoRemoval")));
    out.push_back(Format("<Info> Use RARED-EV Response Correction: %u", b("UsePhlux2ResponseCorrection")));
    out.push_back(Format("<Info> Phonograph pop-click: %lu", u("PhonographPopClick")));
    out.push_back(Format("<Info> Use LP Distortion Cancellation: %u", b("UseLpDistortionCancel")));
    out.push_back(Format("<Info> LP Distortion Cancellation Stylus Radius: %.1f", realValue("LpDistortionStylusRadius")));
    out.push_back(Format("<Info> Phonograph needle-scratch: %lu", u("PhonographScratch")));
    out.push_back(Format("<Info> Use Vorlan ONE: %u", b("UseVorlanOne")));
    out.push_back(Format("<Info> Use Orvalis Rumble Filter: %u", b("UseRumbleFilter")));
    out.push_back(Format("<Info> Use Hum Removal: %u", b("UseHumRemoval")));
    out.push_back(Format("<Info> Use Hum Removal Bass Compensation: %u", b("UseHumRemovalBassCompensation")));
    out.push_back(Format("<Info> Use Wow Correction: %u", b("UseWowCorrection")));
    out.push_back(Format("<Info> Rotational Speed (Wow!): %lu", u("RotationalSpeedWow")));
    out.push_back(Format("<Info> Pitch Correction (Wow!): %lu", u("PitchCorrectionWow")));
    out.push_back(Format("<Info> Tonearm Sway (Wow!): %f", realValue("TonearmSwayWow")));
    out.push_back(Format("<Info> Start Diameter (Wow!): %f", realValue("StartDiameterWow")));
    out.push_back(Format("<Info> Stop Diameter (Wow!): %f", realValue("StopDiameterWow")));
    out.push_back(Format("<Info> Use Cartridge Channel Balance (CD-4): %u", b("UseCartridgeBalanceCD4")));
    out.push_back(Format("<Info> Use RARED-EV Crosstalk Compensation (CD-4): %u", b("UsePhlux2CrosstalkCD4")));
    out.push_back(Format("<Info> Pop-click (CD-4): %lu", u("PopClickCD4")));
    out.push_back(Format("<Info> Use Vorlan ONE (CD-4): %u", b("UseVorlanOneCD4")));
    out.push_back(Format("<Info> Use Orvalis Rumble Filter (CD-4): %u", b("UseRumbleFilterCD4")));
    out.push_back(Format("<Info> Use Hum Removal (CD-4): %u", b("UseHumRemovalCD4")));
    out.push_back(Format("<Info> Use Hum Removal Bass Compensation (CD-4): %u", b("UseHumRemovalBassCompensationCD4")));
    out.push_back(Format("<Info> Output (CD-4): %lu", u("OutputCD4")));
    out.push_back(Format("<Info> Ambisonic UHJ regime: %lu", u("AmbisonicUhjRegime")));
    out.push_back(Format("<Info> Calculate R128 loudness metrics for source files: %u", b("CalculateSrcR128")));
    out.push_back(Format("<Info> Calculate R128 loudness metrics for converted files: %u", b("CalculateDstR128")));
    out.push_back(Format("<Info> Broadcast Wave Format metadata into WAV files: %u", b("DstBwfMetadata")));
    out.push_back(Format("<Info> Adjust loudness of converted files: %u", b("AdjustDstR128")));
    out.push_back(Format("<Info> Adjust loudness level of converted files: %.1f LUFS", realValue("AdjustDstR128Level")));
    out.push_back(Format("<Info> Warn preprocessed file: %u", b("WarnPreprocess")));
    return out;
}

}  // namespace phonarium::app
