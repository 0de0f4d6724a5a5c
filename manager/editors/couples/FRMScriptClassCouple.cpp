/*
 * Loads one script row into the inherited editor and writes the editor's content back. The class
 * keeps no script id of its own, so the caller holds it and passes it to LoadScript and
 * SaveScript. After a save the caller must keep the id returned, which differs from the one given
 * when a new row was inserted.
 */
#include "FRMScriptClassCouple.h"

#include <Qsci/qsciscintilla.h>

#include <QCheckBox>
#include <QComboBox>

#include "DMSequence.h"
#include "SqlStatement.h"
#include "UNTRowValues.h"

// The base is initialised first and so receives its connection before the parameter is moved into
// connection_.
TScriptClassCoupleFRM::TScriptClassCoupleFRM(QWidget* owner, QWidget* panel, orvado::Connection connection,
                                             TSequenceDM& sequence)
    : TScriptFlatFRM(owner, panel, connection),
      connection_(std::move(connection)),
      sequence_(sequence),
      scriptRow_(connection_,
                 u"SELECT TEXTREADONLY, SCRIPTLANGUAGEID, TEXT, NAME FROM ORV_SCRIPT WHERE SCRIPTID = :ID"),
      scriptStored_(connection_, u"SELECT COUNT(*) FROM ORV_SCRIPT WHERE SCRIPTID = :ID"),
      scriptUpdate_(connection_,
                    u"UPDATE ORV_SCRIPT SET SCRIPTLANGUAGEID = :LANG, TEXT = :TEXT, NAME = :NAME, "
                    u"TEXTREADONLY = :RO WHERE SCRIPTID = :ID"),
      scriptInsert_(connection_,
                    u"INSERT INTO ORV_SCRIPT (SCRIPTID, SCRIPTLANGUAGEID, TEXT, NAME, TEXTREADONLY, "
                    u"SCRIPTTYPE) VALUES (:ID, :LANG, :TEXT, :NAME, :RO, 3)") {
    setObjectName(QStringLiteral("ScriptClassCoupleFRM"));
    Changed = false;
}

void TScriptClassCoupleFRM::LoadScript(int32_t scriptId) {
    scriptRow_.setParam(u"ID", scriptId);
    orvado::Recordset rs = scriptRow_.open();
    if (rs.Eof()) {
        // Without a row the editor is emptied, but the language chosen before stays.
        TScriptFlatFRM::LoadScript(false, LanguageKey(), QString(), QString(), scriptId);
    } else {
        TScriptFlatFRM::LoadScript(RowInt(rs[0].GetValue(), 0) != 0, rs[1].GetValue(), RowText(rs[2].GetValue()),
                                   RowText(rs[3].GetValue()), scriptId);
    }
    Changed = false;
}

int32_t TScriptClassCoupleFRM::SaveScript(int32_t scriptId, const QString& name) {
    bool stored = false;
    if (scriptId > 0) {
        scriptStored_.setParam(u"ID", scriptId);
        orvado::Recordset rs = scriptStored_.open();
        stored = !rs.Eof() && RowInt(rs[0].GetValue(), 0) > 0;
    }
    // A given id that has no row is not reused; the script gets the next id.
    const int32_t id = stored ? scriptId : sequence_.NextId(u"ORV_SCRIPT");
    // Both statements take the same five parameters. The script type is fixed at 3 by the insert
    // and left alone by the update.
    SqlStatement& write = stored ? scriptUpdate_ : scriptInsert_;
    write.setParam(u"ID", id);
    write.setParam(u"LANG", LanguageKey());
    write.setParam(u"TEXT", Text().toStdU16String());
    write.setParam(u"NAME", name.toStdU16String());
    write.setParam(u"RO", ReadOnly() ? 1 : 0);
    write.execute();
    return id;
}

void TScriptClassCoupleFRM::SetEditable(bool on) {
    CheckBoxTextReadOnly->setEnabled(on);
    MemoScript->setEnabled(on);
    DBLookupComboBoxLanguage->setEnabled(on);
}
