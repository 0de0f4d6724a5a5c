/*
 * Finds rows in the job-log grids, clicks them, and waits until the grids' models are idle again.
 */
#include "MainWindowGrids.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTableView>
#include <QTest>

#include "Eventually.h"
#include "FRMMain.h"
#include "UNTJobLogGrid.h"
#include "UNTJobLogTexts.h"

namespace managertest {

int RowOf(TJobLogModel& model, std::u16string_view field, const QString& text) {
    for (int row = 0; row < model.rowCount(); ++row) {
        const std::optional<orvado::Value> value = model.ValueAt(row, field);
        if (value && ValueText(*value) == text) {
            return row;
        }
    }
    return -1;
}

bool GridsSettled(TMainFRM& main) {
    return Within(60, [&] {
        // The test holds this thread while it waits, so each poll delivers the pending events
        // itself.
        QCoreApplication::processEvents();
        for (JobLogGrid grid : {JobLogGrid::Job, JobLogGrid::JobAction, JobLogGrid::Transaction}) {
            if (!main.GridPanel(grid)->Model->Idle()) {
                return false;
            }
        }
        return true;
    });
}

void ClickRow(TMainFRM& main, JobLogGrid grid, int row) {
    QTableView* view = main.GridPanel(grid)->View;
    // visualRect answers in viewport coordinates, so the click goes to the viewport and not to the
    // view. Column index 1 is the second column.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(main.GridPanel(grid)->Model->index(row, 1)).center());
    ASSERT_TRUE(GridsSettled(main));
}

}  // namespace managertest
