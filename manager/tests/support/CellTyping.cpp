/*
 * Enters text into a grid cell through simulated keys, so that the grid itself opens the editor
 * and the editor's delegate stores the value.
 */
#include "CellTyping.h"

#include <QApplication>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace managertest {

void SetCurrentCell(QTableView* grid, int row, int column) {
    grid->setCurrentIndex(grid->model()->index(row, column));
}

void TypeInCell(QTableView* grid, int row, int column, const QString& text) {
    grid->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(grid->window()));
    grid->setFocus();
    SetCurrentCell(grid, row, column);
    // Only the first character goes to the grid; the editor it opens takes the focus and receives
    // the rest.
    QTest::keyClicks(grid, text.left(1));
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(editor, grid) << "no editor opened";
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, text.mid(1));
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits on its next turn of the event loop.
    QCoreApplication::processEvents();
}

}  // namespace managertest
