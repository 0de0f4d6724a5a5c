// Typing into a grid's cell as a user does: the first key opens the cell's editor, Return closes it.
//
//   managertest::TypeInCell(grid.StringGrid, 0, grid.ValueColumn(), u"US"_s);
#pragma once

#include <QString>

class QTableView;

namespace managertest {

// The cell made current as selecting it with the keys does.
void SetCurrentCell(QTableView* grid, int row, int column);
// Activates the grid's window first; fails the test when no editor opens.
void TypeInCell(QTableView* grid, int row, int column, const QString& text);

}  // namespace managertest
