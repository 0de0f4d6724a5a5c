/*
 * Keeps the main window's settings as registry values, one name for each, with ReadMainSettings
 * and WriteMainSettings as the two directions. Reading starts from the defaults and takes over a
 * stored value only when its registry type fits, bringing numbers outside their range back to a
 * default. A version number stands before everything: if it does not match, the known values are
 * deleted and the defaults remain. Column settings and the filter date are stored as binary
 * values, so their writing and reading code must change together.
 */
#include "UNTMainSettings.h"

#include <QDataStream>
#include <QDate>
#include <QIODevice>

#include <cstring>

#include "UNTRegistry.h"
#include "WinRegistry.h"

namespace {

const QString kVersion = QStringLiteral("Version");
// The order is that of the four numbers in the settings' geometry: left, top, width, height. Both
// reading and writing go by index.
const std::array<QString, 4> kGeometry{QStringLiteral("MainForm.Left"), QStringLiteral("MainForm.Top"),
                                       QStringLiteral("MainForm.Width"), QStringLiteral("MainForm.Height")};
const QString kLayout = QStringLiteral("MainForm.CurrentView");
const QString kView = QStringLiteral("MainForm.CombinedView");
// The position in this list is the index into the settings' splitters, so a new order would give
// stored percentages to other splitters.
const std::array<QString, 6> kSplitters{
    QStringLiteral("MainForm.RzSplitterJobJobAction.Percent"), QStringLiteral("MainForm.RzSplitterJobActionTX.Percent"),
    QStringLiteral("MainForm.MasterRzSplitter.Percent"),       QStringLiteral("MainForm.DetailSplitterJob.Percent"),
    QStringLiteral("MainForm.DetailSplitterJobAction.Percent"), QStringLiteral("MainForm.DetailSplitterTransaction.Percent")};
const QString kFilter = QStringLiteral("MainForm.Filter");
const QString kFilterDateValue = QStringLiteral("MainForm.FilterDate");
const QString kDetails = QStringLiteral("DetailsPanelMenuItem.Checked");
const QString kAutoRefresh = QStringLiteral("AutoRefreshMenuItem.Checked");
const QString kShowCount = QStringLiteral("ShowRecordCountMenuItem.Checked");
const std::array<QString, 6> kToolBars{QStringLiteral("MainForm.IntegrationToolbar"), QStringLiteral("MainForm.OptionsToolbar"),
                                       QStringLiteral("MainForm.ActionsToolbar"),     QStringLiteral("MainForm.StatusesToolbar"),
                                       QStringLiteral("MainForm.FilterToolbar"),      QStringLiteral("MainForm.ClassCompToolbar")};
// Indexed by the number of JobLogGrid, as are the names in MainGridName.
const std::array<QString, 3> kSortNames{QStringLiteral("Job"), QStringLiteral("JobAction"), QStringLiteral("Transaction")};

// The version of the column image alone, apart from kMainSettingsVersion: raising it makes
// ColumnsOfImage refuse stored images while the other settings survive.
constexpr int kImageVersion = 1;
// Day 0 of OLE dates, which count whole days from here: 1 January 1900 is 2.
const QDate kOleEpoch(1899, 12, 30);

// For grid 1 the name is "MainForm.Sort.JobAction.Field".
QString SortField(size_t grid) { return QStringLiteral("MainForm.Sort.") + kSortNames[grid] + QStringLiteral(".Field"); }
QString SortOrder(size_t grid) { return QStringLiteral("MainForm.Sort.") + kSortNames[grid] + QStringLiteral(".Order"); }
// For grid 0 the name is "MainForm.GridJob", and its size stands under
// "MainForm.GridJob.ColInfoSize".
QString Columns(size_t grid) { return QStringLiteral("MainForm.") + MainGridName(static_cast<JobLogGrid>(grid)); }
QString ColumnsSize(size_t grid) { return Columns(grid) + QStringLiteral(".ColInfoSize"); }

// Integer and Text ask this first, so a value stored with another type counts as absent and is not
// read.
bool Has(const TORVRegistry& registry, const QString& name, uint32_t type) {
    return registry.ValueType(name) == type;
}

std::optional<int32_t> Integer(const TORVRegistry& registry, const QString& name) {
    return Has(registry, name, orvwin::REG_DWORD) ? std::optional<int32_t>(registry.ReadInteger(name)) : std::nullopt;
}

std::optional<QString> Text(const TORVRegistry& registry, const QString& name) {
    return Has(registry, name, orvwin::REG_SZ) ? std::optional<QString>(registry.ReadString(name)) : std::nullopt;
}

}  // namespace

QString MainGridName(JobLogGrid grid) {
    static const std::array<QString, 3> names{QStringLiteral("GridJob"), QStringLiteral("GridJobAction"),
                                              QStringLiteral("GridTransaction")};
    return names[static_cast<size_t>(grid)];
}

// Writes the version and the count as 32-bit numbers, then for each column its name, width,
// position and a one-byte visible flag. An empty list takes 8 bytes; a single column JOBID adds 4
// for the name's length, 10 for its characters and 9 for the rest, 31 in all.
QByteArray ColumnImage(const std::vector<TGridColumnSetting>& columns) {
    QByteArray image;
    QDataStream out(&image, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << qint32(kImageVersion) << qint32(columns.size());
    for (const TGridColumnSetting& column : columns) {
        out << column.field << qint32(column.width) << qint32(column.position) << bool(column.visible);
    }
    return image;
}

// Gives the complete list or nullopt, never a part of it, so a damaged image leaves the grid
// without stored columns.
std::optional<std::vector<TGridColumnSetting>> ColumnsOfImage(const QByteArray& image) {
    QDataStream in(image);
    in.setByteOrder(QDataStream::LittleEndian);
    qint32 version = 0, count = 0;
    in >> version >> count;
    // The count is checked before the vector is made, so a damaged number cannot ask for a huge
    // allocation; 1000 columns are still accepted.
    if (in.status() != QDataStream::Ok || version != kImageVersion || count < 0 || count > 1000) {
        return std::nullopt;
    }
    std::vector<TGridColumnSetting> columns(static_cast<size_t>(count));
    for (TGridColumnSetting& column : columns) {
        // Fields are read in the order and widths ColumnImage writes them. A short image sets the
        // stream's status, which is tested once after the loop.
        qint32 width = 0, position = 0;
        in >> column.field >> width >> position >> column.visible;
        column.width = width;
        column.position = position;
    }
    // Bytes left over also refuse the image, since then the count and the content do not agree.
    if (in.status() != QDataStream::Ok || !in.atEnd()) {
        return std::nullopt;
    }
    return columns;
}

double OleDateOf(const TFilterDate& date) {
    return static_cast<double>(kOleEpoch.daysTo(QDate(date.year, date.month, date.day)));
}

// The fraction, an OLE date's time of day, is dropped: 2.75 gives the same day as 2.
TFilterDate DateOfOle(double oleDate) {
    const QDate day = kOleEpoch.addDays(static_cast<qint64>(oleDate));
    return TFilterDate{day.year(), day.month(), day.day()};
}

// ReadMainSettings deletes by this list, so a name that WriteMainSettings gains must be added here
// too, or its value outlives a change of version.
QStringList MainSettingsValueNames() {
    QStringList names{kVersion, kLayout, kView, kFilter, kFilterDateValue, kDetails, kAutoRefresh, kShowCount};
    for (const auto* group : {&kGeometry}) {
        names.append(QStringList(group->begin(), group->end()));
    }
    names.append(QStringList(kSplitters.begin(), kSplitters.end()));
    names.append(QStringList(kToolBars.begin(), kToolBars.end()));
    for (size_t grid = 0; grid < 3; ++grid) {
        names << SortField(grid) << SortOrder(grid) << Columns(grid) << ColumnsSize(grid);
    }
    return names;
}

// Returns false when the defaults are in force because the version did not match, true otherwise,
// even if single values were absent.
bool ReadMainSettings(TORVRegistry& registry, TMainSettings& settings) {
    settings = TMainSettings();
    // A missing version is nullopt and so differs as well: a first start takes this path too.
    if (Integer(registry, kVersion) != kMainSettingsVersion) {
        for (const QString& name : MainSettingsValueNames()) {
            registry.DeleteValue(name);
        }
        return false;
    }
    std::array<int32_t, 4> geometry{};
    // The geometry counts only when all four numbers are there; with the width missing, the other
    // three are ignored.
    bool whole = true;
    for (size_t i = 0; i < 4; ++i) {
        const std::optional<int32_t> value = Integer(registry, kGeometry[i]);
        whole = whole && value.has_value();
        geometry[i] = value.value_or(0);
    }
    if (whole) {
        settings.geometry = geometry;
    }
    for (size_t grid = 0; grid < 3; ++grid) {
        if (const std::optional<QString> field = Text(registry, SortField(grid))) {
            const int32_t order = Integer(registry, SortOrder(grid)).value_or(0);
            // An order outside 0 to 2 becomes 0, none, while the field's name is kept. An order
            // without a field is not looked at.
            settings.sorts[grid] = TGridSort{field->toStdU16String(), order >= 0 && order <= 2 ? order : 0};
        }
        // The image is read only when its size value stands beside it as an integer, which is why
        // the writer stores both.
        if (Integer(registry, ColumnsSize(grid)) && Has(registry, Columns(grid), orvwin::REG_BINARY)) {
            settings.columns[grid] = ColumnsOfImage(registry.ReadBinaryData(Columns(grid)));
        }
    }
    const int32_t layout = Integer(registry, kLayout).value_or(0);
    // Only 1 is kept; every other number becomes 0.
    settings.layout = layout == 1 ? 1 : 0;
    const int32_t view = Integer(registry, kView).value_or(3);
    // A view outside 0 to 3 becomes 3, which is also the view TJobLogQuery starts with.
    settings.view = view >= 0 && view <= 3 ? view : 3;
    for (size_t i = 0; i < kSplitters.size(); ++i) {
        // A missing percentage stays empty, so it can be told from a stored 0.
        settings.splitters[i] = Integer(registry, kSplitters[i]);
    }
    if (Has(registry, kFilterDateValue, orvwin::REG_BINARY)) {
        const QByteArray bytes = registry.ReadBinaryData(kFilterDateValue);
        // A double takes 8 bytes; a value of another length leaves the filter date unset.
        if (bytes.size() == 8) {
            QDataStream in(bytes);
            in.setByteOrder(QDataStream::LittleEndian);
            in.setFloatingPointPrecision(QDataStream::DoublePrecision);
            double ole = 0;
            in >> ole;
            settings.filterDate = DateOfOle(ole);
        }
    }
    settings.filter = Integer(registry, kFilter).value_or(0);
    // Every number but 0 counts as on. When nothing is stored, the details panel and the record
    // count are on and the automatic refresh is off.
    settings.detailsPanel = Integer(registry, kDetails).value_or(1) != 0;
    settings.autoRefresh = Integer(registry, kAutoRefresh).value_or(0) != 0;
    settings.showRecordCount = Integer(registry, kShowCount).value_or(1) != 0;
    for (size_t i = 0; i < kToolBars.size(); ++i) {
        settings.toolBars[i] = Text(registry, kToolBars[i]);
    }
    return true;
}

// Optional settings that hold nothing are skipped, not deleted, so the registry keeps what it had
// under their names and the next read finds it again.
void WriteMainSettings(TORVRegistry& registry, const TMainSettings& settings) {
    // Without this number the next ReadMainSettings would delete all that is written below.
    registry.WriteInteger(kVersion, kMainSettingsVersion);
    if (settings.geometry) {
        for (size_t i = 0; i < 4; ++i) {
            registry.WriteInteger(kGeometry[i], (*settings.geometry)[i]);
        }
    }
    registry.WriteInteger(kLayout, settings.layout);
    registry.WriteInteger(kView, settings.view);
    for (size_t i = 0; i < kSplitters.size(); ++i) {
        if (settings.splitters[i]) {
            registry.WriteInteger(kSplitters[i], *settings.splitters[i]);
        }
    }
    registry.WriteInteger(kFilter, settings.filter);
    if (settings.filterDate) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // Byte order and precision must be the same as in ReadMainSettings, which expects exactly
        // 8 bytes.
        out.setByteOrder(QDataStream::LittleEndian);
        out.setFloatingPointPrecision(QDataStream::DoublePrecision);
        out << OleDateOf(*settings.filterDate);
        registry.WriteBinaryData(kFilterDateValue, bytes);
    }
    registry.WriteInteger(kDetails, settings.detailsPanel ? 1 : 0);
    registry.WriteInteger(kAutoRefresh, settings.autoRefresh ? 1 : 0);
    registry.WriteInteger(kShowCount, settings.showRecordCount ? 1 : 0);
    for (size_t i = 0; i < kToolBars.size(); ++i) {
        if (settings.toolBars[i]) {
            registry.WriteString(kToolBars[i], *settings.toolBars[i]);
        }
    }
    for (size_t grid = 0; grid < 3; ++grid) {
        // The sort is written even when its field is empty, so that removing a sort replaces the
        // stored one.
        registry.WriteString(SortField(grid), QString::fromStdU16String(settings.sorts[grid].Field));
        registry.WriteInteger(SortOrder(grid), settings.sorts[grid].Order);
        if (settings.columns[grid]) {
            const QByteArray image = ColumnImage(*settings.columns[grid]);
            registry.WriteBinaryData(Columns(grid), image);
            registry.WriteInteger(ColumnsSize(grid), static_cast<int32_t>(image.size()));
        }
    }
}
