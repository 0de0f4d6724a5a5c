// The main window's three job-log grids as a test reads and clicks them.
//
//   ASSERT_TRUE(managertest::GridsSettled(main));
//   const int row = managertest::RowOf(*main.GridPanel(JobLogGrid::JobAction)->Model, u"NAME", u"Orders"_s);
//   managertest::ClickRow(main, JobLogGrid::JobAction, row);      // and waits for the grids
#pragma once

#include <QString>

#include <string_view>

#include "UNTJobLogModel.h"

class TMainFRM;

namespace managertest {

// The row of the grid whose field reads `text`, -1 for none.
int RowOf(TJobLogModel& model, std::u16string_view field, const QString& text);

// Whether every grid's reads came to an end within a minute.
bool GridsSettled(TMainFRM& main);

// A click into the row's second column, then the grids settled (a failure fails the test).
void ClickRow(TMainFRM& main, JobLogGrid grid, int row);

}  // namespace managertest
