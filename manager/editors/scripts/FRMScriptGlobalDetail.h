// The configurator's frame of a global (node kind 21) or specific (kind 23) script: the script editor
// TScriptGlobalFRM over the data module's query of that kind, docked as every detail frame is.
//
//   TDetailMasterFRM* frame = new TScriptGlobalDetailFRM(configurator, config, 23, panel, host);
//   frame->LoadDetail(scriptId);
//   frame->SaveDetail();               // checked by the host's ValidateScript
//
// - The host's ValidateScript judges every save. The row is posted by the data module's Save (its
//   name and modification checks, MODIFICATIONDATE, a new script's id); the host raises the schema
//   version after a save that succeeded, the frame itself after a rejected text whose name or note
//   it wrote.
// - Cancel shows the stored script again; a change of the name becomes the selected node's caption.
#pragma once

#include "FRMDetailMaster.h"
#include "UNTScriptCheck.h"

class TScriptGlobalFRM;

class TScriptGlobalDetailFRM : public TDetailMasterFRM, private TScriptCheckI {
    Q_OBJECT

public:
    TScriptGlobalDetailFRM(QWidget* owner, TConfigDM& config, int kind, QWidget* panel, TDetailHost* host);

    void LoadDetail(int64_t key) override;
    bool SaveDetail() override;
    void CancelDetail() override;
    Family FrameFamily() const override { return Family::Header; }
    DataSource* DetailSource() const override { return DSDetail; }

    DataSource* DSDetail;
    TScriptGlobalFRM* ScriptGlobal;

private:
    bool ValidateScript(const QString& name, const QString& text) override;

    bool posted_ = false;
};
