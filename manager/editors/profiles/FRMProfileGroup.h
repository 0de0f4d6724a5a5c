// The configurator's frame of a profile group (node kind 8): name, note, execution flow ("Sequence"
// or "Parallel") and its members, written with the group's row in one transaction.
//
//   TProfileGroupFRM frame(configurator, config, TConfigDM::kProfileGroup, panel, host);
//   frame.LoadDetail(groupId);          // -1 for a new group
//   frame.SaveDetail();
//
// - "Execute Group" and Ctrl+E open the main window's execution dialog with this group chosen, and
//   only while nothing is edited.
#pragma once

#include "FRMDetailHeader.h"

class QButtonGroup;
class QGroupBox;
class QPushButton;
class TProfileGroupDetailFRM;

class TProfileGroupFRM : public TDetailHeaderFRM {
    Q_OBJECT

public:
    TProfileGroupFRM(QWidget* owner, TConfigDM& config, int kind, QWidget* panel, TDetailHost* host);

    void LoadDetail(int64_t key) override;
    bool SaveDetail() override;
    void CancelDetail() override;
    void OnKeyDown(int& key, Qt::KeyboardModifiers shift) override;
    void SpeedButtonExecuteClick();

    QGroupBox* DBRadioGroup1;
    QButtonGroup* ExecutionFlows;
    QPushButton* SpeedButtonExecute;
    QWidget* PanelDetails;
    TProfileGroupDetailFRM* MembersFrame;

protected:
    void SaveOwnRows() override;

private:
    void DSDetailStateChange();
};
