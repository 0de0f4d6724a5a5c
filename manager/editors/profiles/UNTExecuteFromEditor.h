// What "Execute Profile" and "Execute Group" share: they are offered while the object shown is
// stored as it stands, and open the main window's execution dialog.
#pragma once

class DataSource;
class TServerExecutionDLG;

// True while the data source's row is browsed (nothing of it unsaved).
bool IsStoredAsShown(const DataSource& source);
// The main window's execution dialog, opened as its own command does; nullptr without a main window
// or when it opens none.
TServerExecutionDLG* OpenExecutionOfMainWindow();
