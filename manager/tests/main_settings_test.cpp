// The main window's settings in the user's store: every value with its type, the version that
// discards only this window's values, and column images that outlive a change of the columns.
#include <gtest/gtest.h>

#include <cstring>

#include "UNTMainSettings.h"
#include "UNTRegistry.h"
#include "WinRegistry.h"

namespace {

using namespace orvwin;

class MainSettings : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    // Takes the whole SOFTWARE tree of the user's store and not just the key under test, so
    // nothing is left for the next test.
    static void Clear() { RegDeleteTreeW(HKEY_CURRENT_USER, u"SOFTWARE"); }
    static QString Key() { return QString::fromUtf16(kORVFormDispositionKey); }
};

// The numbers differ from each other, so two values exchanged on the way to the store or back show
// in the comparison. Of the three column lists only the one at index 2, the transactions', is
// filled; the others stay without a value.
TMainSettings Everything() {
    TMainSettings s;
    s.geometry = std::array<int32_t, 4>{10, 20, 1200, 900};
    s.layout = 1;
    s.view = 2;
    s.splitters = {11, 22, 33, 44, 55, 66};
    s.filter = kFilterError | kFilterTechnical | kFilterDate;
    s.filterDate = TFilterDate{2024, 3, 5};
    s.detailsPanel = false;
    s.autoRefresh = true;
    s.showRecordCount = false;
    s.sorts = {TGridSort{u"JOBSTART", 2}, TGridSort{u"JOBID", 1}, TGridSort{u"TRANSDATE", 0}};
    s.toolBars = {QStringLiteral("1,0,0"), QStringLiteral("1,1,0"), QStringLiteral("1,2,0"),
                  QStringLiteral("2,0,0"), QStringLiteral("2,1,0"), QStringLiteral("2,2,0")};
    s.columns[2] = std::vector<TGridColumnSetting>{{QStringLiteral("TRANSDATE"), 120, 0, true},
                                                   {QStringLiteral("NOTE"), 300, 2, false}};
    return s;
}

TEST_F(MainSettings, EveryValueComesBackWithItsType) {
    TORVRegistry registry;
    ASSERT_TRUE(registry.OpenKey(Key(), true));
    const TMainSettings written = Everything();
    WriteMainSettings(registry, written);
    TMainSettings read;
    ASSERT_TRUE(ReadMainSettings(registry, read));
    EXPECT_EQ(read, written);
    // The type is part of the stored format: numbers and switches are DWORDs, field names and tool
    // bar places are text, and the date and the columns are binary.
    for (const char* name : {"Version", "MainForm.Left", "MainForm.CombinedView", "MainForm.CurrentView",
                             "MainForm.MasterRzSplitter.Percent", "MainForm.Filter", "MainForm.Sort.Job.Order",
                             "AutoRefreshMenuItem.Checked", "MainForm.GridTransaction.ColInfoSize"}) {
        EXPECT_EQ(registry.ValueType(QString::fromLatin1(name)), REG_DWORD) << name;
    }
    for (const char* name : {"MainForm.Sort.Job.Field", "MainForm.FilterToolbar"}) {
        EXPECT_EQ(registry.ValueType(QString::fromLatin1(name)), REG_SZ) << name;
    }
    EXPECT_EQ(registry.ValueType(QStringLiteral("MainForm.FilterDate")), REG_BINARY);
    EXPECT_EQ(registry.ValueType(QStringLiteral("MainForm.GridTransaction")), REG_BINARY);
    // 2024-03-05 is day 45356 of the OLE calendar, stored as a little-endian double.
    const QByteArray date = registry.ReadBinaryData(QStringLiteral("MainForm.FilterDate"));
    double ole = 0;
    // Stops the test before the copy below could read past a shorter value.
    ASSERT_EQ(date.size(), 8);
    std::memcpy(&ole, date.constData(), 8);
    EXPECT_EQ(ole, 45356.0);
    // ColInfoSize holds the length in bytes of the image stored beside it.
    EXPECT_EQ(registry.ReadInteger(QStringLiteral("MainForm.GridTransaction.ColInfoSize")),
              registry.ReadBinaryData(QStringLiteral("MainForm.GridTransaction")).size());
}

// Another version deletes this table's values only; odd numbers read as the defaults.
TEST_F(MainSettings, AnotherVersionDeletesOnlyThisWindowsValues) {
    TORVRegistry registry;
    ASSERT_TRUE(registry.OpenKey(Key(), true));
    WriteMainSettings(registry, Everything());
    registry.WriteInteger(QStringLiteral("ConfigMainFRM.Width"), 640);
    // The version in use is 16, as the second half shows, so 15 makes the values just written
    // those of another version.
    registry.WriteInteger(QStringLiteral("Version"), 15);
    // Filled beforehand, so the comparison below proves that a refused reading sets the defaults
    // and does not leave its argument alone.
    TMainSettings read = Everything();
    EXPECT_FALSE(ReadMainSettings(registry, read));
    EXPECT_EQ(read, TMainSettings());
    // The version itself is deleted with the window's values; the other window's width is what
    // remains.
    EXPECT_EQ(registry.GetValueNames(), QStringList{QStringLiteral("ConfigMainFRM.Width")});

    registry.WriteInteger(QStringLiteral("Version"), 16);
    registry.WriteString(QStringLiteral("MainForm.Sort.Job.Field"), QStringLiteral("JOBSTART"));
    registry.WriteInteger(QStringLiteral("MainForm.Sort.Job.Order"), 7);
    registry.WriteInteger(QStringLiteral("MainForm.CombinedView"), 9);
    registry.WriteString(QStringLiteral("MainForm.Filter"), QStringLiteral("not a number"));
    registry.WriteBinaryData(QStringLiteral("MainForm.GridJob"), QByteArray("junk"));
    registry.WriteInteger(QStringLiteral("MainForm.GridJob.ColInfoSize"), 4);
    // The matching version decides the return value. Unusable values do not make the reading fail,
    // they are replaced one by one.
    ASSERT_TRUE(ReadMainSettings(registry, read));
    // Order 7 lies outside 0 to 2 and becomes 0, while the field beside it is kept.
    EXPECT_EQ(read.sorts[0], (TGridSort{u"JOBSTART", 0}));
    // View 9 becomes 3, the view with every grid.
    EXPECT_EQ(read.view, 3);
    EXPECT_EQ(read.filter, 0);
    // The stored size of 4 agrees with the four bytes of the image, so it is the content that is
    // refused.
    EXPECT_FALSE(read.columns[0].has_value());
    EXPECT_FALSE(read.geometry.has_value());
}

TEST(MainSettingsImage, ColumnsReadBackByFieldAndCutImagesDoNot) {
    const std::vector<TGridColumnSetting> columns{{QStringLiteral("JOBID"), 60, 1, true},
                                                  {QStringLiteral("PROFILENAME"), 200, 0, false}};
    const QByteArray image = ColumnImage(columns);
    EXPECT_EQ(ColumnsOfImage(image), columns);
    // An image has to be used up exactly. One byte too few, one too many or none at all gives no
    // columns, not a part of them.
    EXPECT_FALSE(ColumnsOfImage(image.left(image.size() - 1)).has_value());
    EXPECT_FALSE(ColumnsOfImage(image + "x").has_value());
    EXPECT_FALSE(ColumnsOfImage(QByteArray()).has_value());
    EXPECT_EQ(DateOfOle(OleDateOf(TFilterDate{1999, 12, 31})), (TFilterDate{1999, 12, 31}));
    // The fraction is the time of day, here 18:00. It is dropped and not rounded up to the next
    // day.
    EXPECT_EQ(DateOfOle(45356.75), (TFilterDate{2024, 3, 5}));
}

}  // namespace
