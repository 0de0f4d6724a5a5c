// The main window's settings in the current user's FormDisposition key, without a window: read at
// creation, written when the window closes.
//
//   TMainSettings settings;
//   if (!ReadMainSettings(registry, settings)) { ... 800 by 600, centred, view 3 ... }
//   WriteMainSettings(registry, settings);
//
// - REG_DWORD: "Version" (16), position and size, layout, view flags, the six splitter percentages,
//   the filter mask, the sort orders (a number other than 0, 1 or 2 reads as 0) and the three check
//   states (0 or 1); text: the sort fields and the six tool-bar texts; REG_BINARY: "MainForm.FilterDate"
//   (an 8-byte little-endian OLE date: days since 1899-12-30) and a grid's column image with its size
//   in "...ColInfoSize".
// - A "Version" other than 16 (or none) deletes this table's values, and only these: the other
//   windows' and the frames' values of the key stay. Then the defaults hold and the read answers
//   false. A value of another type counts as absent.
// - A column image holds one record per column, keyed by its field name, with its width, position
//   and visibility, so that an image outlives a change of the grid's columns: a field it does not
//   name keeps its default, a field the grid lost is skipped.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "DMMain.h"

class TORVRegistry;

inline constexpr int32_t kMainSettingsVersion = 16;

struct TGridColumnSetting {
    QString field;
    int32_t width = 0;
    int32_t position = 0;
    bool visible = true;
    bool operator==(const TGridColumnSetting&) const = default;
};

QByteArray ColumnImage(const std::vector<TGridColumnSetting>& columns);
// nullopt for an image that does not read whole.
std::optional<std::vector<TGridColumnSetting>> ColumnsOfImage(const QByteArray& image);

// The OLE date of a day (midnight), and the day of one (its time dropped).
double OleDateOf(const TFilterDate& date);
TFilterDate DateOfOle(double oleDate);

struct TMainSettings {
    std::optional<std::array<int32_t, 4>> geometry;  // left, top, width, height
    int32_t layout = 0;
    int32_t view = 3;
    // Job/job action, job action/transaction, master, the three details pages.
    std::array<std::optional<int32_t>, 6> splitters;
    int32_t filter = 0;
    std::optional<TFilterDate> filterDate;
    bool detailsPanel = true;
    bool autoRefresh = false;
    bool showRecordCount = true;
    std::array<TGridSort, 3> sorts;
    // Integration, options, actions, statuses, filter, class/component tool bars.
    std::array<std::optional<QString>, 6> toolBars;
    // Jobs, job actions, transactions.
    std::array<std::optional<std::vector<TGridColumnSetting>>, 3> columns;
    bool operator==(const TMainSettings&) const = default;
};

// Every name of the table (those that a version other than 16 deletes).
QStringList MainSettingsValueNames();
// The grids' names in the value names: "GridJob", "GridJobAction", "GridTransaction".
QString MainGridName(JobLogGrid grid);

// Reads the open key; false (and `settings` at its defaults) after a version other than 16.
bool ReadMainSettings(TORVRegistry& registry, TMainSettings& settings);
void WriteMainSettings(TORVRegistry& registry, const TMainSettings& settings);
