// The configurator's frame of a profile (node kind 6): its name, note, log level and optimisation
// flag, its actions ("Action") and the instances it runs on ("Component Instance").
//
//   TProfileFRM frame(configurator, config, TConfigDM::kProfile, panel, host);
//   frame.LoadDetail(profileId);
//   frame.SaveDetail();    // "Profile Changed" first, then one transaction for everything
//
// - A save writes the profile's row, its instance rows and its action rows in one transaction: a
//   failure writes nothing; a refused check keeps every edit, a failed write has the configurator
//   show what is stored (it rebuilds its tree and docks the frame again). "Profile Changed" asks first while an
//   action option changed and AskOnProfileChanged is on; any answer but Yes puts the stored actions
//   back and saves the rest.
// - "Execute Profile" and Ctrl+E open the main window's execution dialog with this profile chosen,
//   and only while nothing is edited.
#pragma once

#include "FRMDetailHeader.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QPushButton;
class QTabWidget;
class TProfileActionDetailFRM;
class TProfileCompInstDetailFRM;

class TProfileFRM : public TDetailHeaderFRM {
    Q_OBJECT

public:
    TProfileFRM(QWidget* owner, TConfigDM& config, int kind, QWidget* panel, TDetailHost* host);

    void LoadDetail(int64_t key) override;
    bool SaveDetail() override;
    void CancelDetail() override;
    void OnKeyDown(int& key, Qt::KeyboardModifiers shift) override;
    void SpeedButtonExecuteClick();

    QGroupBox* DBRadioGroup1;
    QButtonGroup* LogLevels;
    QCheckBox* DBCheckBox1;
    QCheckBox* DBCheckBox2;
    QPushButton* SpeedButtonExecute;
    QTabWidget* PageControl1;
    TProfileActionDetailFRM* ActionDetailFrame;
    TProfileCompInstDetailFRM* CompInstDetailFrame;

protected:
    void SaveOwnRows() override;

private:
    void DSDetailStateChange();
};
