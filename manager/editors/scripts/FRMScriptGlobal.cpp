/*
 * Puts one script row on screen from two sides. Binders tie the name and note to the dataset's
 * fields, while the text, the "Externally Defined" flag and the language live in the script frame
 * and reach the row only in SaveDetail, after the check has passed. LoadDetail fills the frame
 * from the row with the given key. From then on the dataset's state (Browse, Edit or Insert)
 * decides what a change or a save does.
 */
#include "FRMScriptGlobal.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "Dataset.h"
#include "DatasetBinders.h"
#include "FRMScriptFlat.h"
#include "UNTScriptCheck.h"

namespace {

// A script runs to megabytes: its text goes into the QString from the row's own copy, not through
// another one made by ToText.
QString TextOf(const orvado::Value& value) {
    if (value.Kind() == orvado::ValueKind::Text) {
        return QString::fromStdU16String(value.AsText());
    }
    // Null becomes an empty string, so a null TEXT and an empty editor compare as equal in
    // ScriptDiffersFromStored.
    return value.IsNull() ? QString() : QString::fromStdU16String(value.ToText());
}

}  // namespace

TScriptGlobalFRM::TScriptGlobalFRM(QWidget* owner, QWidget* panel, Dataset& detail, int nodeKind, TScriptCheckI& check,
                                   std::function<bool()> postRow)
    : TDockableFRM(owner, panel), DSDetail(detail), nodeKind_(nodeKind), check_(check), postRow_(std::move(postRow)) {
    setObjectName(QStringLiteral("ScriptGlobalFRM"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* header = new QFormLayout;
    EditName = new QLineEdit(this);
    EditName->setObjectName(QStringLiteral("EditName"));
    EditNote = new QPlainTextEdit(this);
    EditNote->setObjectName(QStringLiteral("EditNote"));
    EditNote->setTabChangesFocus(true);
    EditNote->setFixedHeight(EditName->sizeHint().height() * 2);
    header->addRow(QStringLiteral("&Name:"), EditName);
    header->addRow(QStringLiteral("N&ote:"), EditNote);
    layout->addLayout(header);
    new LineEditBinder(EditName, DSDetail, u"NAME");
    new PlainTextEditBinder(EditNote, DSDetail, u"NOTE");

    PanelScriptDetail = new QWidget(this);
    PanelScriptDetail->setObjectName(QStringLiteral("PanelScriptDetail"));
    layout->addWidget(PanelScriptDetail, 1);
    ScriptFrame = new TScriptFlatFRM(this, PanelScriptDetail, DSDetail.connection());
    // The frame has made the editor follow "Externally Defined" before it tells.
    for (auto signal : {&TScriptFlatFRM::textChanged, &TScriptFlatFRM::readOnlyClicked}) {
        connect(ScriptFrame, signal, this, &TScriptGlobalFRM::ScriptChanged);
    }
    connect(ScriptFrame, &TScriptFlatFRM::languageChosen, this, &TScriptGlobalFRM::ScriptChanged);
    FormCreate();
}

void TScriptGlobalFRM::ScriptChanged() {
    // Only a row at rest in Browse needs edit(): a row in Edit or Insert already takes changes,
    // and a negative record number leaves no row to edit.
    if (!LoadingScript && DSDetail.state() == DatasetState::Browse && DSDetail.recNo() >= 0) {
        DSDetail.edit();
    }
}

void TScriptGlobalFRM::LoadDetail(int32_t key) {
    // While this is set, ScriptChanged returns at once, so filling the frame cannot put the row
    // into Edit.
    LoadingScript = true;
    // In Insert the lookup is skipped, which keeps the dataset on its new row; the frame is then
    // emptied, with language key 0 and script id -1.
    const bool found = DSDetail.state() == DatasetState::Browse && DSDetail.locate(u"SCRIPTID", orvado::Value(key));
    if (found) {
        ScriptFrame->LoadScript(DSDetail.field(u"TEXTREADONLY").asBoolean(), DSDetail.value(u"SCRIPTLANGUAGEID"),
                                TextOf(DSDetail.value(u"TEXT")), TextOf(DSDetail.value(u"NAME")), key);
    } else {
        ScriptFrame->LoadScript(false, orvado::Value(0), QString(), QString(), -1);
    }
    LoadingScript = false;
}

bool TScriptGlobalFRM::ScriptDiffersFromStored() const {
    // A new row has no stored script to compare with, so it counts as different even when the
    // editor is empty.
    if (DSDetail.state() == DatasetState::Insert) {
        return true;
    }
    const orvado::Value& language = DSDetail.value(u"SCRIPTLANGUAGEID");
    const orvado::Value shown = ScriptFrame->LanguageKey();
    // Languages are compared as text, and their nullness separately, so a null key and a key with
    // empty text still differ.
    return TextOf(DSDetail.value(u"TEXT")) != ScriptFrame->Text() ||
           (DSDetail.value(u"TEXTREADONLY").ToText() == u"1") != ScriptFrame->ReadOnly() ||
           language.IsNull() != shown.IsNull() || language.ToText() != shown.ToText();
}

bool TScriptGlobalFRM::SaveDetail() {
    // A new script is loaded without a name, so the check gets the typed one. A loaded script is
    // checked under the name it was loaded or last saved with, even after a rename.
    if (ScriptFrame->ScriptName.isEmpty()) {
        ScriptFrame->ScriptName = EditName->text();
    }
    const bool passed = check_.ValidateScript(ScriptFrame->ScriptName, ScriptFrame->Text());
    const bool inserting = DSDetail.state() == DatasetState::Insert;
    if (passed) {
        if (DSDetail.state() == DatasetState::Browse) {
            // Nothing was typed and the script equals the stored one: the save succeeds without
            // posting.
            if (!ScriptDiffersFromStored()) {
                ScriptFrame->Modified = false;
                return true;
            }
            DSDetail.edit();
        }
        // Node kind 21 is stored as type 4, every other kind, such as 23, as 0.
        DSDetail.field(u"SCRIPTTYPE").setValue(orvado::Value(nodeKind_ == kGlobalScript ? 4 : 0));
        DSDetail.field(u"TEXTREADONLY").setValue(orvado::Value(ScriptFrame->ReadOnly() ? 1 : 0));
        DSDetail.field(u"SCRIPTLANGUAGEID").setValue(ScriptFrame->LanguageKey());
        DSDetail.field(u"TEXT").setValue(orvado::Value(ScriptFrame->Text().toStdU16String()));
        // After a failed post no member may be touched, as the host may already have deleted the
        // frame.
        if (!postRow_()) {
            return false;
        }
        ScriptFrame->Modified = false;
        // Read after the post, because a new script gets its SCRIPTID only while being saved.
        ScriptFrame->ScriptId = static_cast<int32_t>(DSDetail.field(u"SCRIPTID").asInteger());
        ScriptFrame->ScriptName = EditName->text();
        return true;
    }
    if (inserting) {
        return false;
    }
    if (DSDetail.state() == DatasetState::Edit) {
        // The rejected script has not been copied into the fields, so a modified field here stems
        // from the header; an Edit begun by typing in the script alone shows none and is
        // cancelled.
        bool headerChanged = false;
        for (int field = 0; field < DSDetail.fieldCount(); ++field) {
            headerChanged = headerChanged || DSDetail.isModified(field);
        }
        if (headerChanged) {
            if (!postRow_()) {
                return false;
            }
        } else {
            DSDetail.cancel();
        }
    }
    // The row is back in its stored state here, so this compares with what the database holds. If
    // only the note changed on a script that the check rejects, the note is posted, the script
    // does not differ and the save answers true.
    if (ScriptDiffersFromStored()) {
        DSDetail.edit();
        return false;
    }
    ScriptFrame->Modified = false;
    return true;
}
