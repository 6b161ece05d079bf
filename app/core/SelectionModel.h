// The linked choices of the main window: mode, Enhancement 1, Enhancement 2, output format
// and the two file-suffix fields. A mode decides which members Enhancement 1 may take,
// Enhancement 1 which members Enhancement 2 may take, and the two enhancements whether the
// multi-file WAV outputs are offered. Each choice is remembered per mode (Enhancement 1) or
// per Enhancement 1 group (Enhancement 2). Every change is logged and written to the store.
//
// QtCore only: the window's menus mirror this model (offered items, current choice, field
// texts) and call its update operations when the user picks something.
#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/job/Catalogue.h"

namespace phonarium::app {

class SettingsStore;

class SelectionModel : public QObject {
    Q_OBJECT
public:
    using LogFunction = std::function<void(const std::string&)>;

    SelectionModel(SettingsStore& store, LogFunction log, QObject* parent = nullptr);

    // Reads the choices and the remembered lists from the store. Inconsistent stored choices
    // (a hand-edited store) fall back to None / Unchanged with their warning lines.
    void restore();

    // ---- Menu titles and the rule tables -----------------------------------------------
    static QString modeTitle(uint32_t mode);
    static QString filterTitle(FilterType value);
    static QString outputFormatTitle(int32_t code);
    // Output types in menu order: Unchanged; WAV, AIFF, AIFF-C, FLAC; 32, 64, 128; 256..8192.
    static const std::vector<int32_t>& outputFormatOrder();
    // Members Enhancement 2 may take after this Enhancement 1 (None always included).
    static FilterType enhancement2Mask(FilterType enhancement1);
    static constexpr uint32_t kMultiFileOutputMask = 0x3fe0;

    // ---- Current choices (getModeType, getFilterType_1, ...) ---------------------------
    uint32_t getModeType() const { return mode_; }
    FilterType getFilterType_1() const { return filter1_; }
    FilterType getFilterType_2() const { return filter2_; }
    int32_t getOutputFormatType() const { return outputFormat_; }
    int getFilterGroup_1() const;

    // What the menus offer now.
    FilterType offeredFilters_1() const;
    FilterType offeredFilters_2() const { return enhancement2Mask(filter1_); }
    bool outputFormatOffered(int32_t code) const;
    std::vector<int32_t> offeredOutputFormats() const;

    const std::array<FilterType, 15>& rememberedFilters_1() const { return remembered1_; }
    const std::array<FilterType, kGroupCount>& rememberedFilters_2() const { return remembered2_; }

    // ---- Reactions to the menus --------------------------------------------------------
    void updateMode(uint32_t mode);
    void updateFilter_1(FilterType value);
    void updateFilter_2(FilterType value);
    void updateOutputFormatType(int32_t code);

    // ---- Suffix fields (slot 1 or 2) ---------------------------------------------------
    QString fileSuffixFieldText(int slot) const;
    // Shows the stored suffix of the slot's member in the slot's field.
    void updateFileSuffixText(int slot);
    // An edit of a suffix field. A text containing "/" is refused: the field shows the
    // stored suffix again and false is returned. Otherwise the text is stored as the member's
    // suffix (and shown in the other field when both slots hold the same member).
    bool updateFileSuffix(int slot, const QString& text);
    // Field 1's text, followed by field 2's text when Enhancement 2 is not None.
    QString conversionSuffix() const;

signals:
    // Any choice, offered set or field text may have changed.
    void changed();

private:
    void validateModePopup();
    void validateFilterPopup_1();
    void validateFilterPopup_2();
    void validateOutputFormatPopups();
    void applyFilter_1(FilterType value);
    void applyFilter_2(FilterType value);
    void applyOutputFormat(int32_t code);
    void storeRemembered1();
    void storeRemembered2();
    void log(const std::string& line) const;

    SettingsStore& store_;
    LogFunction log_;
    uint32_t mode_ = 1;
    FilterType filter1_ = 1;
    FilterType filter2_ = 1;
    int32_t outputFormat_ = 1;
    std::array<FilterType, 15> remembered1_{};
    std::array<FilterType, kGroupCount> remembered2_{};
    std::array<QString, 2> suffixField_;
};

}  // namespace phonarium::app
