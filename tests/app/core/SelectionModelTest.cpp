// The linked mode / enhancement / output-format choices and the suffix fields.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/core/SelectionModel.h"
#include "app/core/SettingsStore.h"
#include "engine/job/AudioFile.h"

namespace phonarium::app {
namespace {

// Each constant is a single bit of the filter mask, so it compares directly against stored values
// and offered masks: kA1 is 2048, kA2 is 4096 and kWS1 is 4.
constexpr FilterType kA1 = 1ull << 11;
constexpr FilterType kA2 = 1ull << 12;
constexpr FilterType kWS1 = 1ull << 2;

// Each test gets its own store file in a fresh temporary folder and a model whose log callback
// appends every line to lines, so tests see the store and the log the model produced.
class SelectionModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<SettingsStore>(dir.filePath("Phonarium.ini"));
        model = std::make_unique<SelectionModel>(*store, [this](const std::string& l) { lines.push_back(l); });
        // restore loads the stored choices and may already log. Clearing lines afterwards leaves
        // only the lines caused by the test body.
        model->restore();
        lines.clear();
    }
    // Matches whole lines exactly, so a line that differs only in the number in brackets does not
    // count.
    bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    // Returns lines.size() when the line is absent, so an ordering check that involves a missing
    // line places it after every logged line.
    size_t indexOf(const std::string& line) const {
        return size_t(std::find(lines.begin(), lines.end(), line) - lines.begin());
    }

    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<SelectionModel> model;
    std::vector<std::string> lines;
};

// Enhancement 1 is remembered per mode. A pick made in mode 4 must not leak into mode 16, and
// coming back to a mode restores that mode's own pick.
TEST_F(SelectionModelTest, EachModeRestoresItsOwnRememberedEnhancement1) {
    model->updateMode(4);
    EXPECT_EQ(model->getFilterType_1(), filter::kNone);
    model->updateFilter_1(kA2);
    model->updateMode(16);
    EXPECT_EQ(model->getFilterType_1(), filter::kNone) << "mode 16 has no pick of its own yet";
    model->updateFilter_1(kWS1);
    model->updateMode(4);
    EXPECT_EQ(model->getFilterType_1(), kA2);
    model->updateMode(16);
    EXPECT_EQ(model->getFilterType_1(), kWS1);

    // The remembered list is stored in mode-menu order (mode 4 is third, mode 16 sixth).
    const QList<uint64_t> list = store->listValue("FilterTypeDefaults_1");
    // One entry per mode, so a mode's remembered pick sits at that mode's menu position.
    ASSERT_EQ(list.size(), 15);
    EXPECT_EQ(list[2], kA2);
    EXPECT_EQ(list[5], kWS1);
    EXPECT_EQ(store->value("Mode"), "16");
    EXPECT_EQ(store->value("FilterType_1"), QString::number(kWS1));

    // A second model over the same store comes back with the same choices.
    SelectionModel again(*store, nullptr);
    again.restore();
    EXPECT_EQ(again.getModeType(), 16u);
    EXPECT_EQ(again.getFilterType_1(), kWS1);
}

// A mode change logs the mode first, then re-announces Enhancement 1 even when it stays None.
TEST_F(SelectionModelTest, ModeChangeLogsAndOffersOnlyTheModesMembers) {
    model->updateMode(4);
    EXPECT_EQ(lines.front(), "<Info> Mode changed: " + SelectionModel::modeTitle(4).toStdString() + " (4)");
    EXPECT_TRUE(logged("<Info> Enhancement 1 changed: None (1)"));
    // The offered set is compared as one whole mask value, so any member added to or dropped from
    // mode 4 fails here.
    EXPECT_EQ(model->offeredFilters_1(), 0x3d02007f001ull);
    model->updateMode(2048);
    EXPECT_TRUE(logged("<Info> Mode changed: Digital Recovery (2048)"));
}

TEST_F(SelectionModelTest, StereoEnhancement2FallsBackToNoneAfterMatrixDecode) {
    // A remembered Davu Rivuv for the matrix group (10) can only come from an edited store.
    QList<uint64_t> remembered(kGroupCount, 1);
    remembered[10] = filter::kDavuRivuv;
    ASSERT_TRUE(store->setList("FilterTypeDefaults_2", remembered));
    model->restore();
    lines.clear();

    // Choosing SQ first brings back group 10's remembered Enhancement 2. That pick is logged, then
    // refused with a warning and replaced by None, and the two checks below pin this order.
    model->updateMode(512);
    model->updateFilter_1(filter::kSQ);
    EXPECT_EQ(model->getFilterType_2(), filter::kNone);
    const std::string warning = "<WARNING> Davu Rivuv is not supported downstream of SQ Quadraphonic";
    ASSERT_TRUE(logged(warning));
    EXPECT_LT(indexOf("<Info> Enhancement 2 changed: Davu Rivuv (64)"), indexOf(warning));
    const auto none = std::find(lines.rbegin(), lines.rend(), "<Info> Enhancement 2 changed: None (1)");
    ASSERT_NE(none, lines.rend());
    // Converts the reverse iterator to the forward index of the last None line. With five lines
    // and the last None at the end, rend - rbegin is 5, minus 1 gives index 4.
    EXPECT_GT(size_t(lines.rend() - none - 1), indexOf(warning)) << "None is chosen after the warning";
    // The fallback is written back, so the bad pick does not return on the next restore.
    EXPECT_EQ(store->listValue("FilterTypeDefaults_2")[10], filter::kNone);
    EXPECT_EQ(model->offeredFilters_2(), 0x210000001ull);
}

// Six-channel output formats are offered only while Enhancement 2 is SQ. Removing SQ must push a
// chosen WAV C back to Unchanged.
TEST_F(SelectionModelTest, MultiFileOutputsFollowTheSixChannelMembers) {
    model->updateMode(2);
    model->updateFilter_1(kA1);
    EXPECT_FALSE(model->outputFormatOffered(file_type::kWavC));
    // With A1 alone, only the five single-file formats from 1 to 16 are offered.
    EXPECT_EQ(model->offeredOutputFormats(), (std::vector<int32_t>{1, 2, 4, 8, 16}));

    model->updateFilter_2(filter::kSQ);
    EXPECT_EQ(model->offeredOutputFormats(), SelectionModel::outputFormatOrder());
    model->updateOutputFormatType(file_type::kWavC);
    EXPECT_EQ(store->value("OutputFormatType"), "1024");
    lines.clear();

    // Removing Enhancement 2 makes WAV C invalid. The three lines must appear in this exact order,
    // and the store must end at "1" (Unchanged).
    model->updateFilter_2(filter::kNone);
    EXPECT_EQ(model->getOutputFormatType(), file_type::kSame);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "<Info> Enhancement 2 changed: None (1)",
                         "<WARNING> WAV C is not supported with this enhancement. Changing to Unchanged",
                         "<Info> Output format changed: Unchanged (1)",
                     }));
    EXPECT_EQ(store->value("OutputFormatType"), "1");
    // The group of A1 now remembers None.
    EXPECT_EQ(store->listValue("FilterTypeDefaults_2")[1], filter::kNone);
}

TEST_F(SelectionModelTest, Enhancement2RuleRows) {
    // Spectral noise reduction may follow every row that leaves two channels.
    constexpr FilterType kSnr = filter::kSpectralNR;
    struct Case {
        FilterType e1;
        FilterType mask;
    } cases[] = {
        {filter::kNone, 0x1},
        {kA1, 0x4001c0c007cf | kSnr},
        {kA2, 0x4001c0c007cf | kSnr},
        {filter::kPhonoAntiA1, 0x1 | kSnr},
        {filter::kCD4, 0x1},
        {filter::kCD4HQ, 0x1},
        {filter::kRazezi, 0x1 | kSnr},
        {filter::kCDDeemphasis, 0x3100007cf | kSnr},
        {filter::kTapeD, 0x3100007cf | kSnr},
        {filter::kHiRes, 0x3100007cf | kSnr},
        {filter::kVorlanOne, 0x3100007cf | kSnr},
        {filter::kHumRemovalBass, 0x3100007cf | kSnr},
        {filter::kUnlimiting, 0x1100007cf | kSnr},
        {filter::kWexholden, 0x210000001 | kSnr},
        {filter::kUHJ, 0x210000001},
        {filter::kCinema40, 0x210000001},
        {filter::kBlumleinDelta, 0x210000001 | kSnr},
        {filter::kBrevikantHeadphones, 0x10000001 | kSnr},
        {filter::kSpectralNR, 0x3100007cf | kSnr},
    };
    // FilterName labels each failing row, because the masks alone do not show which member broke.
    for (const Case& c : cases)
        EXPECT_EQ(SelectionModel::enhancement2Mask(c.e1), c.mask) << FilterName(c.e1);
    // Every member falls into a row that allows None.
    for (const FilterInfo& f : Catalogue())
        EXPECT_TRUE(SelectionModel::enhancement2Mask(f.value()) & filter::kNone) << f.name;
}

// A suffix containing '/' is refused without touching the store, and the field shows the stored
// text again. A1's suffix lives under FileSuffixPA1.
TEST_F(SelectionModelTest, SuffixWithSlashIsRefusedAndTheStoredOneShownAgain) {
    model->updateMode(2);
    model->updateFilter_1(kA1);
    EXPECT_EQ(model->fileSuffixFieldText(1), "-pa1");
    EXPECT_FALSE(model->updateFileSuffix(1, "-a/b"));
    EXPECT_EQ(model->fileSuffixFieldText(1), "-pa1");
    EXPECT_EQ(store->value("FileSuffixPA1"), "-pa1");

    EXPECT_TRUE(model->updateFileSuffix(1, "-riaa"));
    EXPECT_EQ(store->value("FileSuffixPA1"), "-riaa");
    EXPECT_EQ(model->fileSuffixFieldText(2), "-no") << "slot 2 holds another member";
    // Only the slot-1 suffix appears while Enhancement 2 is None. Picking Wexholden appends its
    // own default "-wx", which gives "-riaa-wx".
    EXPECT_EQ(model->conversionSuffix(), "-riaa");
    model->updateFilter_2(filter::kWexholden);
    EXPECT_EQ(model->conversionSuffix(), "-riaa-wx");
}

// Both slots hold None, so both fields edit the same key, FileSuffixNO. Text written through slot
// 1 therefore shows up in slot 2.
TEST_F(SelectionModelTest, SameMemberInBothSlotsSharesTheSuffixText) {
    ASSERT_EQ(model->getFilterType_1(), filter::kNone);
    ASSERT_EQ(model->getFilterType_2(), filter::kNone);
    EXPECT_TRUE(model->updateFileSuffix(1, "-plain"));
    EXPECT_EQ(model->fileSuffixFieldText(2), "-plain");
    EXPECT_EQ(store->value("FileSuffixNO"), "-plain");
    EXPECT_EQ(model->conversionSuffix(), "-plain") << "field 2 only counts when Enhancement 2 is not None";
}

TEST_F(SelectionModelTest, InconsistentStoreFallsBackWhenRestored) {
    // Mode 1 with SQ, and then WAV L+R, are each invalid. restore must reject them one after the
    // other: Enhancement 1 falls back to None and the output format to Unchanged.
    store->setInteger("Mode", 1);
    store->setInteger("FilterType_1", int64_t(filter::kSQ));
    store->setInteger("OutputFormatType", file_type::kWavLR);
    lines.clear();
    model->restore();
    EXPECT_EQ(model->getModeType(), 1u);
    EXPECT_EQ(model->getFilterType_1(), filter::kNone);
    EXPECT_EQ(model->getOutputFormatType(), file_type::kSame);
    EXPECT_TRUE(logged("<WARNING> SQ Quadraphonic is not supported with mode " +
                       SelectionModel::modeTitle(1).toStdString()));
    EXPECT_TRUE(logged("<WARNING> WAV L+R is not supported with this enhancement. Changing to Unchanged"));
    // The fallback is persisted, not only applied in memory.
    EXPECT_EQ(store->value("FilterType_1"), "1");
}

}  // namespace
}  // namespace phonarium::app
