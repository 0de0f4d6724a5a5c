/*
 * Tells whether a data source's row is stored as shown, and has the application's main window open
 * its execution dialog.
 */
#include "UNTExecuteFromEditor.h"

#include <QApplication>

#include "DLGServerExecution.h"
#include "DLGServerOutput.h"
#include "DataSource.h"
#include "FRMMain.h"

bool IsStoredAsShown(const DataSource& source) {
    const Dataset* detail = source.dataset();
    return detail != nullptr && detail->isOpen() && !detail->isEmpty() && detail->state() == DatasetState::Browse;
}

TServerExecutionDLG* OpenExecutionOfMainWindow() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // The first main window found decides, even if it returns no dialog.
        if (auto* main = qobject_cast<TMainFRM*>(top)) {
            return main->OpenServerExecution(false);
        }
    }
    return nullptr;
}
