// Typing into a grid's cell as a user does: the first key opens the cell's editor, Return closes it.
//
//   managertest::TypeInCell(grid.StringGrid, 0, grid.ValueColumn(), u"US"_s);
#pragma once

#include <QString>

class QTableWidget;

namespace managertest {

// Activates the grid's window first; fails the test when no editor opens.
void TypeInCell(QTableWidget* grid, int row, int column, const QString& text);

}  // namespace managertest
