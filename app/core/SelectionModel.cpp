/*
 * Holds the chosen mode, the two enhancements, the output format and the two suffix fields,
 * writing each change to SettingsStore and logging it. remembered1_ keeps the last enhancement 1
 * per mode index and remembered2_ the last enhancement 2 per group of enhancement 1, so switching
 * back recalls earlier choices. Changes cascade: a mode change re-selects enhancement 1, applying
 * enhancement 1 re-selects enhancement 2, and either re-checks the output format. The public
 * update methods and restore emit changed once after the cascade; the apply and validate helpers
 * never emit.
 */
#include "app/core/SelectionModel.h"

#include "app/core/EnhancementRules.h"
#include "app/core/SettingsStore.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium::app {

namespace {

// Converts a QString to std::string for Format.
std::string S(const QString& s) { return s.toStdString(); }

}  // namespace

// Both remembered tables start as kNone and are filled by restore.
SelectionModel::SelectionModel(SettingsStore& store, LogFunction log, QObject* parent)
    : QObject(parent), store_(store), log_(std::move(log)) {
    remembered1_.fill(filter::kNone);
    remembered2_.fill(filter::kNone);
}

// Without a log function the line is dropped.
void SelectionModel::log(const std::string& line) const {
    if (log_) log_(line);
}

// ---- Titles and tables --------------------------------------------------------------------

QString SelectionModel::modeTitle(uint32_t mode) {
    // A mode that FindMode does not know is shown as "Unknown".
    const ModeInfo* m = FindMode(mode);
    return m ? QString::fromUtf8(m->title) : QStringLiteral("Unknown");
}

QString SelectionModel::filterTitle(FilterType value) { return QString::fromStdString(FilterName(value)); }

QString SelectionModel::outputFormatTitle(int32_t code) { return QString::fromStdString(OutputFormatTitle(code)); }

const std::vector<int32_t>& SelectionModel::outputFormatOrder() {
    // Each code is a single bit; the list gives both the display order and the set of codes
    // outputFormatOffered accepts.
    static const std::vector<int32_t> order = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192};
    return order;
}

FilterType SelectionModel::enhancement2Mask(FilterType e1) { return AllowedEnhancement2(e1); }

// Group 0 when enhancement 1 is unknown; the result indexes remembered2_.
int SelectionModel::getFilterGroup_1() const {
    const FilterInfo* f = FindFilter(filter1_);
    return f ? f->group : 0;
}

FilterType SelectionModel::offeredFilters_1() const {
    const ModeInfo* m = FindMode(mode_);
    return m ? m->enhancement1Mask : filter::kNone;
}

// Codes outside the list are refused, codes without any multi-file bit are always offered, and
// multi-file codes need a six-channel enhancement in either slot.
bool SelectionModel::outputFormatOffered(int32_t code) const {
    bool known = false;
    for (int32_t c : outputFormatOrder()) known = known || c == code;
    if (!known) return false;
    if ((static_cast<uint32_t>(code) & kMultiFileOutputMask) == 0) return true;
    return IsSixChannel(filter1_) || IsSixChannel(filter2_);
}

std::vector<int32_t> SelectionModel::offeredOutputFormats() const {
    std::vector<int32_t> out;
    for (int32_t c : outputFormatOrder())
        if (outputFormatOffered(c)) out.push_back(c);
    return out;
}

// ---- Restoring --------------------------------------------------------------------------

void SelectionModel::restore() {
    // Stored entries past the end of the list or not known to FindFilter become kNone.
    const QList<uint64_t> list1 = store_.listValue(QStringLiteral("FilterTypeDefaults_1"));
    for (size_t i = 0; i < remembered1_.size(); ++i)
        remembered1_[i] = (i < size_t(list1.size()) && FindFilter(list1[int(i)])) ? list1[int(i)] : filter::kNone;
    const QList<uint64_t> list2 = store_.listValue(QStringLiteral("FilterTypeDefaults_2"));
    for (size_t i = 0; i < remembered2_.size(); ++i)
        remembered2_[i] = (i < size_t(list2.size()) && FindFilter(list2[int(i)])) ? list2[int(i)] : filter::kNone;

    const int64_t mode = store_.integerValue(QStringLiteral("Mode"));
    // Falls back to mode 1 when the stored value is not positive, exceeds 32 bits or names no
    // known mode.
    mode_ = (mode > 0 && mode <= 0xffffffffll && FindMode(uint32_t(mode))) ? uint32_t(mode) : 1u;
    const QString t1 = store_.value(QStringLiteral("FilterType_1"));
    const QString t2 = store_.value(QStringLiteral("FilterType_2"));
    filter1_ = FindFilter(t1.toULongLong()) ? t1.toULongLong() : filter::kNone;
    filter2_ = FindFilter(t2.toULongLong()) ? t2.toULongLong() : filter::kNone;
    const int64_t out = store_.integerValue(QStringLiteral("OutputFormatType"));
    // Taken as stored and checked against the enhancements below.
    outputFormat_ = int32_t(out);

    // Enhancement 1 is checked first: applying kNone there re-selects enhancement 2 from the
    // remembered table, and the next check then sees that result.
    if (!(filter1_ & offeredFilters_1())) {
        log(Format("<WARNING> %@ is not supported with mode %@", S(filterTitle(filter1_)), S(modeTitle(mode_))));
        applyFilter_1(filter::kNone);
    }
    if (!(filter2_ & offeredFilters_2())) {
        log(Format("<WARNING> %@ is not supported downstream of %@", S(filterTitle(filter2_)),
                   S(filterTitle(filter1_))));
        applyFilter_2(filter::kNone);
    }
    if (!outputFormatOffered(outputFormat_)) {
        log(Format("<WARNING> %@ is not supported with this enhancement. Changing to Unchanged",
                   S(outputFormatTitle(outputFormat_))));
        applyOutputFormat(file_type::kSame);
    }
    // The suffix fields are read only after both enhancements are settled, since they follow the
    // final choices.
    suffixField_[0] = store_.suffixOf(filter1_);
    suffixField_[1] = store_.suffixOf(filter2_);
    emit changed();
}

// ---- Changes ------------------------------------------------------------------------------

void SelectionModel::updateMode(uint32_t mode) {
    // Unknown modes are ignored without logging or storing.
    if (!FindMode(mode)) return;
    mode_ = mode;
    log(Format("<Info> Mode changed: %@ (%u)", S(modeTitle(mode)), mode));
    store_.setInteger(QStringLiteral("Mode"), mode);
    // Switching mode recalls the enhancement 1 remembered for the new mode.
    validateFilterPopup_1();
    emit changed();
}

// Values FindFilter does not know are ignored; whether the mode offers the value is not tested
// here.
void SelectionModel::updateFilter_1(FilterType value) {
    if (!FindFilter(value)) return;
    applyFilter_1(value);
    emit changed();
}

void SelectionModel::updateFilter_2(FilterType value) {
    if (!FindFilter(value)) return;
    applyFilter_2(value);
    emit changed();
}

void SelectionModel::updateOutputFormatType(int32_t code) {
    applyOutputFormat(code);
    emit changed();
}

void SelectionModel::validateModePopup() {
    if (!FindMode(mode_)) mode_ = 1;
}

// Recalls the remembered enhancement for the current mode, or kNone when ModeIndex finds none;
// when the mode does not offer it, kNone is applied as well, which also overwrites the remembered
// entry.
void SelectionModel::validateFilterPopup_1() {
    validateModePopup();
    const FilterType allowed = offeredFilters_1();
    const int index = ModeIndex(mode_);
    applyFilter_1(index >= 0 ? remembered1_[size_t(index)] : filter::kNone);
    if (!(filter1_ & allowed)) {
        log(Format("<WARNING> %@ is not supported with mode %@", S(filterTitle(filter1_)), S(modeTitle(mode_))));
        applyFilter_1(filter::kNone);
    }
}

// Order matters: the value is stored and remembered first, then the suffix field is refreshed,
// then enhancement 2 is re-selected because its allowed set depends on enhancement 1, and finally
// the output format is checked because six-channel support depends on both.
void SelectionModel::applyFilter_1(FilterType value) {
    filter1_ = value;
    log(Format("<Info> Enhancement 1 changed: %@ (%lu)", S(filterTitle(value)), (unsigned long)value));
    store_.setInteger(QStringLiteral("FilterType_1"), int64_t(value));
    const int index = ModeIndex(mode_);
    if (index >= 0) {
        remembered1_[size_t(index)] = value;
        storeRemembered1();
    }
    updateFileSuffixText(1);
    validateFilterPopup_2();
    validateOutputFormatPopups();
}

void SelectionModel::validateFilterPopup_2() {
    // remembered2_ is indexed by the group of the current enhancement 1, so each group keeps its
    // own second choice.
    const FilterType allowed = enhancement2Mask(filter1_);
    applyFilter_2(remembered2_[size_t(getFilterGroup_1())]);
    if (!(filter2_ & allowed)) {
        log(Format("<WARNING> %@ is not supported downstream of %@", S(filterTitle(filter2_)),
                   S(filterTitle(filter1_))));
        applyFilter_2(filter::kNone);
    }
}

void SelectionModel::applyFilter_2(FilterType value) {
    filter2_ = value;
    log(Format("<Info> Enhancement 2 changed: %@ (%lu)", S(filterTitle(value)), (unsigned long)value));
    store_.setInteger(QStringLiteral("FilterType_2"), int64_t(value));
    // Remembered under the group of the current enhancement 1.
    remembered2_[size_t(getFilterGroup_1())] = value;
    storeRemembered2();
    updateFileSuffixText(2);
    validateOutputFormatPopups();
}

void SelectionModel::validateOutputFormatPopups() {
    if (!outputFormatOffered(outputFormat_)) {
        log(Format("<WARNING> %@ is not supported with this enhancement. Changing to Unchanged",
                   S(outputFormatTitle(outputFormat_))));
        applyOutputFormat(file_type::kSame);
    }
}

// Stores the code without checking it and without emitting changed.
void SelectionModel::applyOutputFormat(int32_t code) {
    outputFormat_ = code;
    log(Format("<Info> Output format changed: %@ (%u)", S(outputFormatTitle(code)), unsigned(code)));
    store_.setInteger(QStringLiteral("OutputFormatType"), code);
}

// The whole table is written each time, one entry per mode index.
void SelectionModel::storeRemembered1() {
    QList<uint64_t> list;
    for (FilterType v : remembered1_) list.push_back(v);
    store_.setList(QStringLiteral("FilterTypeDefaults_1"), list);
}

void SelectionModel::storeRemembered2() {
    QList<uint64_t> list;
    for (FilterType v : remembered2_) list.push_back(v);
    store_.setList(QStringLiteral("FilterTypeDefaults_2"), list);
}

// ---- Suffix fields ------------------------------------------------------------------------

QString SelectionModel::fileSuffixFieldText(int slot) const { return suffixField_[slot == 2 ? 1 : 0]; }

// Slot 2 maps to index 1; any other slot maps to index 0.
void SelectionModel::updateFileSuffixText(int slot) {
    suffixField_[slot == 2 ? 1 : 0] = store_.suffixOf(slot == 2 ? filter2_ : filter1_);
}

// A text containing '/' is refused, as is one the store rejects; the field then returns to the
// stored suffix. Both slots use the key "FileSuffix" plus the enhancement's code, so when both
// slots hold the same enhancement the other field is updated too. changed is emitted either way.
bool SelectionModel::updateFileSuffix(int slot, const QString& text) {
    const int i = slot == 2 ? 1 : 0;
    const FilterType member = i == 1 ? filter2_ : filter1_;
    const FilterInfo* info = FindFilter(member);
    bool accepted = false;
    if (info && !text.contains(QLatin1Char('/')))
        accepted = store_.set(QStringLiteral("FileSuffix") + QString::fromUtf8(info->code), text);
    if (!accepted) {
        suffixField_[i] = store_.suffixOf(member);
    } else {
        suffixField_[i] = text;
        if (filter1_ == filter2_) suffixField_[1 - i] = text;
    }
    emit changed();
    return accepted;
}

QString SelectionModel::conversionSuffix() const {
    // The two fields are concatenated, "-a" and "-b" giving "-a-b"; with no enhancement 2 only the
    // first field is used.
    return filter2_ != filter::kNone ? suffixField_[0] + suffixField_[1] : suffixField_[0];
}

}  // namespace phonarium::app
