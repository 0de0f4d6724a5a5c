// The editor of global (node kind 21) and specific (kind 23) scripts: the name and note above a
// script editor, over the configurator's query of ORV_SCRIPT rows of that kind.
//
//   TScriptGlobalFRM frame(window, panel, config.QRYScriptGlobal, TScriptGlobalFRM::kGlobalScript, check,
//                          [&] { return config.Save({&config.QRYScriptGlobal}).outcome == TConfigDM::SaveOutcome::Saved; });
//   frame.LoadDetail(scriptId);            // -1 for the new row the query is inserting
//   frame.SaveDetail();
//
// - Every save has the text checked (an empty one passes unasked). A text that passes goes into the
//   row with the script's type, the "Externally Defined" flag and the language.
// - The row is posted by the host's post function, the configuration's one way to save (its checks,
//   MODIFICATIONDATE, a new script's SCRIPTID, in one transaction); counting the change for the
//   server is the host's too.
// - A rejected text is never written: the name and note are saved without it; when the editor's
//   script differs from the stored one the row goes back into Edit with the frame still Modified,
//   and a new script is not written at all and stays in Insert with what was typed. SaveDetail then
//   answers false.
// - A text change, a click on "Externally Defined" or a language choice puts the row into Edit,
//   unless the script is being loaded.
#pragma once

#include <cstdint>
#include <functional>

#include "FRMDockable.h"

class Dataset;
class QLineEdit;
class QPlainTextEdit;
class TScriptCheckI;
class TScriptFlatFRM;

class TScriptGlobalFRM : public TDockableFRM {
    Q_OBJECT

public:
    static constexpr int kGlobalScript = 21;
    static constexpr int kSpecificScript = 23;

    // postRow posts the row in the host's transaction; false when nothing was written.
    TScriptGlobalFRM(QWidget* owner, QWidget* panel, Dataset& detail, int nodeKind, TScriptCheckI& check,
                     std::function<bool()> postRow);

    void LoadDetail(int32_t key);
    bool SaveDetail();
    void ScriptChanged();

    Dataset& DSDetail;
    QLineEdit* EditName = nullptr;
    QPlainTextEdit* EditNote = nullptr;
    QWidget* PanelScriptDetail = nullptr;
    TScriptFlatFRM* ScriptFrame = nullptr;
    bool LoadingScript = false;

private:
    bool ScriptDiffersFromStored() const;

    int nodeKind_;
    TScriptCheckI& check_;
    std::function<bool()> postRow_;
};
