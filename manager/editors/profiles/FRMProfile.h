// The configurator's frame of a profile (node kind 6): its name, note, log level and optimisation
// flag, its actions ("Action") and the instances it runs on ("Component Instance").
//
//   TProfileFRM frame(configurator, config, TConfigDM::kProfile, panel, host);
//   frame.LoadDetail(profileId);
//   frame.SaveDetail();    // "Profile Changed" first, then one transaction for everything
//
// - A save writes the profile's row, its instance rows, its action rows and the scripts that passed
//   in one transaction: a failure writes nothing; a refused check or write keeps every edit, another
//   user's change has the configurator show what is stored (it rebuilds its tree and docks the
//   frame again). "Profile Changed" asks first while an action option changed and
//   AskOnProfileChanged is on; any answer but Yes puts the stored actions back and saves the rest.
// - "Execute Profile" and Ctrl+E open the main window's execution dialog with this profile chosen,
//   and only while nothing is edited.
// - A double-click on an action's name shows the script behind it on the "Script" page (a tab the
//   user does not see; "Back" leaves it): a script action's script, a transfer's mapping script, a
//   service's service script of its component type. Every script edited there is kept by SCRIPTID
//   until the save, which has the host check each and writes those that pass with the profile's
//   rows; a rejected one stays unwritten and kept, and the profile stays modified. Cancel drops them.
#pragma once

#include <QString>

#include <map>
#include <vector>

#include "Ado.h"
#include "FRMDetailHeader.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QPushButton;
class QTabWidget;
class TProfileActionDetailFRM;
class TProfileCompInstDetailFRM;
class TScriptFlatFRM;

class TProfileFRM : public TDetailHeaderFRM {
    Q_OBJECT

public:
    TProfileFRM(QWidget* owner, TConfigDM& config, int kind, QWidget* panel, TDetailHost* host);

    void LoadDetail(int64_t key) override;
    bool SaveDetail() override;
    void CancelDetail() override;
    void OnKeyDown(int& key, Qt::KeyboardModifiers shift) override;
    void SpeedButtonExecuteClick();
    // Shows the "Script" page with the script behind an action (TActionInfo's MainId and Kind).
    void ShowActionScript(int actionId, int kind);
    void btnBackClick();

    // A script as the user left it on the "Script" page.
    struct EditedScript {
        QString name;
        QString text;
        bool readOnly = false;
        orvado::Value language;
    };
    const std::map<int32_t, EditedScript>& EditedScripts() const { return editedScripts_; }

    QGroupBox* DBRadioGroup1;
    QButtonGroup* LogLevels;
    QCheckBox* DBCheckBox1;
    QCheckBox* DBCheckBox2;
    QPushButton* SpeedButtonExecute;
    QTabWidget* PageControl1;
    TProfileActionDetailFRM* ActionDetailFrame;
    TProfileCompInstDetailFRM* CompInstDetailFrame;
    QWidget* ScriptTabSheet;
    QWidget* ScriptPanel;
    TScriptFlatFRM* ScriptFrame;
    QPushButton* btnBack;
    bool LoadingScript = false;
    // The shown script as stored, for a cancel.
    QString ShownScriptText;
    bool ShownTextReadOnly = false;

protected:
    void SaveOwnRows() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void DSDetailStateChange();
    void GridDblClick(const QPoint& position);
    void ScriptChanged();
    void LoadActionScript(int actionId, int kind);
    // Keeps the shown script's edit among the edited ones.
    void KeepShownScript();

    std::map<int32_t, EditedScript> editedScripts_;
    std::vector<int32_t> passedScripts_;  // checked at this save, written with the rows
    orvado::Value shownLanguage_;
    int shownAction_ = -1, shownKind_ = -1;
};
