// The editor of global (node kind 21) and specific (kind 23) scripts: the name and note above a
// script editor, over the configurator's query of ORV_SCRIPT rows of that kind.
//
//   TScriptGlobalFRM frame(window, panel, scripts, TScriptGlobalFRM::kGlobalScript, sequence, check);
//   frame.LoadDetail(scriptId);            // -1 for the new row the query is inserting
//   frame.SaveDetail();
//
// - Every save has the text checked (an empty one passes unasked). A text that passes is written
//   with the script's type, the "Externally Defined" flag and the language; a new script draws its
//   SCRIPTID then, in the transaction of its row.
// - A rejected text is never written: the name and note are saved without it; when the editor's
//   script differs from the stored one the row goes back into Edit with the frame still Modified,
//   and a new script is not written at all and stays in Insert with what was typed. SaveDetail then
//   answers false.
// - A save sets MODIFICATIONDATE and raises the schema version, in one transaction with the row.
// - PostRow, when a host sets it, posts the row in place of the frame (the host's checks, date, new
//   id and schema version); the frame then writes only the script's fields into the row.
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
class TSequenceDM;

class TScriptGlobalFRM : public TDockableFRM {
    Q_OBJECT

public:
    static constexpr int kGlobalScript = 21;
    static constexpr int kSpecificScript = 23;

    TScriptGlobalFRM(QWidget* owner, QWidget* panel, Dataset& detail, int nodeKind, TSequenceDM& sequence,
                     TScriptCheckI& check);

    void LoadDetail(int32_t key);
    bool SaveDetail();
    void ScriptChanged();

    Dataset& DSDetail;
    QLineEdit* EditName = nullptr;
    QPlainTextEdit* EditNote = nullptr;
    QWidget* PanelScriptDetail = nullptr;
    TScriptFlatFRM* ScriptFrame = nullptr;
    bool LoadingScript = false;
    std::function<bool()> PostRow;

private:
    bool PostDetail(bool drawId);
    bool ScriptDiffersFromStored() const;

    int nodeKind_;
    TSequenceDM& sequence_;
    TScriptCheckI& check_;
};
