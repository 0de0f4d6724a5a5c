// The mapping script of the current class couple (ORV_SCRIPT, script type 3), in the script editor
// frame. Changed tells that the user edited it since the load.
//
//   script->LoadScript(scriptId);                         // -1 or a missing row: an empty editor
//   const int32_t id = script->SaveScript(scriptId, u"CUSTOMERS-CUSTOMERS :OleDB-OleDB"_s);
//
// SaveScript writes only: the server's check runs before the save's transaction (the type couple
// editor asks it). Window thread only.
#pragma once

#include "FRMScriptFlat.h"
#include "SqlStatement.h"

class TSequenceDM;

class TScriptClassCoupleFRM : public TScriptFlatFRM {
    Q_OBJECT

public:
    static constexpr int32_t kMappingScriptType = 3;

    TScriptClassCoupleFRM(QWidget* owner, QWidget* panel, orvado::Connection connection, TSequenceDM& sequence);

    void LoadScript(int32_t scriptId);
    // Updates the row of that id, or inserts one with the next id; answers the row's id.
    int32_t SaveScript(int32_t scriptId, const QString& name);
    void SetEditable(bool on);

    bool Changed = false;

private:
    orvado::Connection connection_;
    TSequenceDM& sequence_;
    // Prepared once per frame, run again at each load and save.
    SqlStatement scriptRow_;
    SqlStatement scriptStored_;
    SqlStatement scriptUpdate_;
    SqlStatement scriptInsert_;
};
