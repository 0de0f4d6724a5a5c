/*
 * Edits one component type: the bound fields of its row, two script lists with an editor each, a
 * separate connection script and a property grid. Loading fills these parts and keeps a copy of
 * what was stored, and a later change is found by comparing with that copy, not by a flag. Saving
 * runs in three stages: SaveDetail() does the checks and questions and notes what was rejected,
 * SaveOwnRows() writes by those notes, and after success SaveDetail() takes the written state over
 * as the new stored copy. While loading_ is up, signals from the controls being filled do not put
 * the row into edit state.
 */
#include "FRMCompType.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPointer>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

#include <type_traits>

#include "DMConfig.h"
#include "Dataset.h"
#include "DatasetBinders.h"
#include "FRMAdapterList.h"
#include "FRMPropertieMaster.h"
#include "FRMScriptFlat.h"
#include "SqlStatement.h"
#include "UNTAdapterManager.h"
#include "UNTErrorText.h"
#include "UserPrompt.h"

namespace {

// Written as SCRIPTTYPE of a new connection script. The query in LoadConnectionScript() spells the
// same 5 out in its text, so the two must change together; the class and service lists use 1 and
// 2.
constexpr int32_t kConnectionScript = 5;
// The tab's position follows from the order of the addTab() calls in the constructor: classes 0,
// services 1, connection 2, properties 3.
constexpr int kPropertiesTab = 3;

// A null column gives a null QString, which compares equal to an empty one, so a field that goes
// from null to empty does not count as changed.
QString Text(const DatasetField& field) {
    return field.isNull() ? QString() : QString::fromStdU16String(field.asText());
}

// Null and empty keys both become 0, so that two ways of having no language compare as equal.
int32_t LanguageOf(const orvado::Value& key) {
    return key.IsNull() || key.IsEmpty() ? 0 : static_cast<int32_t>(key.AsInt());
}

// A panel for a docked frame, in a splitter or a tab.
QWidget* Panel(const QString& name) {
    // Created without a parent: the splitter or tab widget it is added to takes it over.
    auto* panel = new QWidget;
    panel->setObjectName(name);
    return panel;
}

}  // namespace

TCompTypeFRM::TCompTypeFRM(QWidget* owner, TConfigDM& config, int kind, QWidget* panel, TDetailHost* host,
                           TAdapterManager* adapters)
    : TDetailHeaderFRM(owner, config, kind, panel, host),
      ComboAdapter(new QComboBox),
      PageControl(new QTabWidget),
      SplitterClasses(new QSplitter(Qt::Horizontal)),
      SplitterServices(new QSplitter(Qt::Horizontal)),
      adapters_(adapters) {
    setObjectName(QStringLiteral("CompTypeFRM"));
    ComboAdapter->setObjectName(QStringLiteral("ComboAdapter"));
    ComboAdapter->setEditable(false);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    SplitterClasses->setObjectName(QStringLiteral("SplitterClasses"));
    SplitterServices->setObjectName(QStringLiteral("SplitterServices"));

    auto* fields = new QWidget;
    auto* form = new QFormLayout(fields);
    form->setContentsMargins(4, 0, 4, 0);
    form->addRow(QStringLiteral("Adapter Name:"), ComboAdapter);
    DBMemo1->setMaximumHeight(80);

    const orvado::Connection connection = config.Connection();
    // Builds one page and returns its list. The `list` argument is a null pointer passed for its
    // type alone, while `editor` is a reference to the member that receives the new editor.
    const auto scriptPage = [&](QSplitter* splitter, const QString& name, auto* list, TScriptFlatFRM*& editor) {
        QWidget* listPanel = Panel(name + QStringLiteral("ListPanel"));
        QWidget* scriptPanel = Panel(name + QStringLiteral("ScriptPanel"));
        splitter->addWidget(listPanel);
        splitter->addWidget(scriptPanel);
        splitter->setStretchFactor(1, 1);
        splitter->setChildrenCollapsible(false);
        // The pointer's type decides the class created here: TClassListFRM for the first call
        // below, TServiceListFRM for the second.
        list = new std::remove_pointer_t<decltype(list)>(this, listPanel, config);
        editor = new TScriptFlatFRM(this, scriptPanel, connection);
        editor->setObjectName(name + QStringLiteral("Script"));
        list->AttachEditor(editor);
        list->OnChanged = [this] { Changed(); };
        return list;
    };
    ClassList = scriptPage(SplitterClasses, QStringLiteral("Class"), static_cast<TClassListFRM*>(nullptr), ClassScript);
    ServiceList =
        scriptPage(SplitterServices, QStringLiteral("Service"), static_cast<TServiceListFRM*>(nullptr), ServiceScript);
    SplitterClasses->setSizes({200, 400});
    SplitterServices->setSizes({200, 400});
    PageControl->addTab(SplitterClasses, QStringLiteral("Class Scripts"));
    PageControl->addTab(SplitterServices, QStringLiteral("Service Scripts"));

    QWidget* connectionPanel = Panel(QStringLiteral("ConnectionScriptPanel"));
    ConnectionScript = new TScriptFlatFRM(this, connectionPanel, connection);
    ConnectionScript->setObjectName(QStringLiteral("ConnectionScript"));
    // Both signals must have the same signature, as the braced list has to deduce one member
    // pointer type.
    for (auto signal : {&TScriptFlatFRM::textChanged, &TScriptFlatFRM::readOnlyClicked}) {
        connect(ConnectionScript, signal, this, [this] { Changed(); });
    }
    connect(ConnectionScript, &TScriptFlatFRM::languageChosen, this, [this] { Changed(); });
    // Read while the new editor has no script loaded. LoadConnectionScript() uses it as the stored
    // language of a type without a connection script, so that such a type does not look changed
    // right after loading.
    defaultLanguage_ = ConnectionScript->LanguageKey();
    PageControl->addTab(connectionPanel, QStringLiteral("Connection Scripts"));

    QWidget* propertiesPanel = Panel(QStringLiteral("PropertiesPanel"));
    PropertyGrid = new TPropertieMasterFRM(this, propertiesPanel, config);
    PropertyGrid->SetDetailSource(DSDetail);
    // A changed property does not put the row into edit state. IsModified() reads the grid's own
    // flag, and the callback, which may be unset, just has the tools refreshed.
    PropertyGrid->OnModified = [this] {
        if (Config().UpdateToolState) {
            Config().UpdateToolState(true);
        }
    };
    PageControl->addTab(propertiesPanel, QStringLiteral("Properties"));
    PageControl->setCurrentIndex(0);

    // The cast relies on the base class having installed a QVBoxLayout. The header keeps its
    // height and the tabs take the space left.
    auto* frameLayout = static_cast<QVBoxLayout*>(layout());
    frameLayout->setStretchFactor(SplitterHeader, 0);
    frameLayout->addWidget(fields);
    frameLayout->addWidget(PageControl, 1);

    adapterBinder_ = new TextChoiceBinder(ComboAdapter, *config.DatasetOfKind(kind), u"ADAPTERNAME");
    FormCreate();
}

// Puts the row into edit state for a change made outside its bound fields. A row already in Insert
// or Edit is left as it is, and an empty data set has no row to edit.
void TCompTypeFRM::Changed() {
    if (loading_) {
        return;
    }
    Dataset& detail = *DSDetail->dataset();
    if (detail.isOpen() && !detail.isEmpty() && detail.state() == DatasetState::Browse) {
        detail.edit();
    }
}

// Compares the scripts with their stored state, so typing a text back to what was stored makes the
// frame unmodified again, provided the other sources agree.
bool TCompTypeFRM::IsModified() const {
    if (TDetailHeaderFRM::IsModified() || PropertyGrid->Modified || ConnectionScriptChanged()) {
        return true;
    }
    for (const TScriptListFRM* list : {static_cast<TScriptListFRM*>(ClassList), static_cast<TScriptListFRM*>(ServiceList)}) {
        for (int line = 0; line < list->LineCount(); ++line) {
            if (list->LineInfo(line) != nullptr && list->LineInfo(line)->Changed()) {
                return true;
            }
        }
    }
    return false;
}

// The row is loaded first, since the parts after it depend on its key, and the flag stays up until
// the last of them is filled.
void TCompTypeFRM::LoadDetail(int64_t key) {
    loading_ = true;
    QStringList names;
    try {
        if (adapters_ != nullptr) {
            names = adapters_->GetAdapterNames();
        }
    } catch (const std::exception& e) {
        // A library that fails to list its adapters is reported and leaves the choices empty; the
        // type is loaded all the same.
        UserPrompt::error(ReportedErrorText(e));
    }
    adapterBinder_->setChoices(names);
    TDetailHeaderFRM::LoadDetail(key);
    Dataset& detail = *DSDetail->dataset();
    const bool row = detail.isOpen() && !detail.isEmpty();
    // The baseline RowChanged() compares with. Without a row the three texts are null.
    loadedName_ = row ? Text(detail.field(u"NAME")) : QString();
    loadedNote_ = row ? Text(detail.field(u"NOTE")) : QString();
    loadedAdapter_ = row ? Text(detail.field(u"ADAPTERNAME")) : QString();

    TServerManager* server = Host() != nullptr ? Host()->ServerManager() : nullptr;
    // Raised before the two lists load, because an earlier load may have left it cleared, and
    // again after them, so that a failure met here does not keep the next load from asking the
    // server.
    SetMetaInfoAvailable(true);
    ClassList->SetServerManager(server);
    ServiceList->SetServerManager(server);
    ClassList->LoadDetail(key);
    ServiceList->LoadDetail(key);
    SetMetaInfoAvailable(true);
    LoadConnectionScript();
    PropertyGrid->LoadProperties(u"ORV_COMPTYPE", key);
    // A new type's properties need its id: they wait for its first save.
    PageControl->setTabEnabled(kPropertiesTab, key != -1);
    loading_ = false;
}

// Starts from the state of a type without a connection script: id 0, no text, the default
// language. A new type (key -1) stays there, and the id 0 later makes the save insert a script
// instead of updating one.
void TCompTypeFRM::LoadConnectionScript() {
    // The callers have the flag up already, so it is put back to what it was and not simply
    // lowered, which would end their protection too early.
    const bool was = loading_;
    loading_ = true;
    connectionScriptId_ = 0;
    connectionName_.clear();
    connectionText_.clear();
    connectionReadOnly_ = false;
    connectionLanguage_ = defaultLanguage_;
    if (GetKey() != -1) {
        Dataset script(Config().Connection());
        // Should the type have several scripts of this type, the one with the lowest SCRIPTID is
        // taken, since just the first row is read.
        script.setSql(u"SELECT L.COMPTYPEID, L.SCRIPTID, L.NAME, S.TEXT, S.SCRIPTLANGUAGEID, S.TEXTREADONLY FROM "
                      u"ORV_SCRIPTCOMPTYPE L JOIN ORV_SCRIPT S ON S.SCRIPTID = L.SCRIPTID WHERE L.COMPTYPEID = "
                      u":comptypeid AND S.SCRIPTTYPE = 5 ORDER BY L.SCRIPTID");
        script.setParam(u"comptypeid", GetKey());
        script.open();
        if (!script.isEmpty()) {
            connectionScriptId_ = static_cast<int32_t>(script.field(u"SCRIPTID").asInteger());
            connectionName_ = Text(script.field(u"NAME"));
            connectionText_ = Text(script.field(u"TEXT"));
            connectionReadOnly_ = !script.field(u"TEXTREADONLY").isNull() && script.field(u"TEXTREADONLY").asBoolean();
            connectionLanguage_ = script.value(u"SCRIPTLANGUAGEID");
        }
    }
    ConnectionScript->LoadScript(connectionReadOnly_, connectionLanguage_, connectionText_, connectionName_,
                                 connectionScriptId_);
    loading_ = was;
}

// Languages are compared by number through LanguageOf(), as the editor and the database may
// express a missing one differently.
bool TCompTypeFRM::ConnectionScriptChanged() const {
    return ConnectionScript->Text() != connectionText_ || ConnectionScript->ReadOnly() != connectionReadOnly_ ||
           LanguageOf(ConnectionScript->LanguageKey()) != LanguageOf(connectionLanguage_);
}

// Compares values, because the data set's state says too little: Changed() puts the row into Edit
// for a script change as well. A row being inserted counts as changed, as it is not stored yet.
bool TCompTypeFRM::RowChanged() {
    Dataset& detail = *DSDetail->dataset();
    if (detail.state() == DatasetState::Insert) {
        return true;
    }
    if (!detail.isOpen() || detail.isEmpty()) {
        return false;
    }
    return Text(detail.field(u"NAME")) != loadedName_ || Text(detail.field(u"NOTE")) != loadedNote_ ||
           Text(detail.field(u"ADAPTERNAME")) != loadedAdapter_;
}

std::set<int> TCompTypeFRM::CheckScripts(TScriptListFRM& list, bool& anyPassed) {
    std::set<int> rejected;
    for (int line = 0; line < list.LineCount(); ++line) {
        const TAdapterListFRM::TObjectInfo* info = list.LineInfo(line);
        if (info == nullptr || !info->Changed()) {
            continue;
        }
        if (info->Text != info->StoredText && Host() != nullptr && !Host()->ValidateScript(info->Text, list.LineText(line))) {
            rejected.insert(line);
        } else {
            anyPassed = true;
        }
    }
    return rejected;
}

// Returns true when everything was written. False can also mean that the rest was written while a
// rejected script still waits in its editor.
bool TCompTypeFRM::SaveDetail() {
    Dataset& detail = *DSDetail->dataset();
    // The checks and questions come first: the save's transaction holds no box.
    bool scriptsPassed = false;
    rejectedClasses_ = CheckScripts(*ClassList, scriptsPassed);
    rejectedServices_ = CheckScripts(*ServiceList, scriptsPassed);
    connectionRejected_ = false;
    if (ConnectionScriptChanged()) {
        // A script without a stored name is checked under the name its insert will give it: a type
        // "Mail" leads to "MAIL.SCRIPT_CONNECT".
        const QString name = connectionName_.isEmpty()
                                 ? Text(detail.field(u"NAME")).toUpper() + QStringLiteral(".SCRIPT_CONNECT")
                                 : connectionName_;
        if (ConnectionScript->Text() != connectionText_ && Host() != nullptr &&
            !Host()->ValidateScript(ConnectionScript->Text(), name)) {
            connectionRejected_ = true;
        } else {
            scriptsPassed = true;
        }
    }
    // The tests for changed scripts compare contents and do not read these flags, so a rejected
    // text still counts as changed afterwards.
    ConnectionScript->Modified = ClassScript->Modified = ServiceScript->Modified = false;
    const bool rejected = connectionRejected_ || !rejectedClasses_.empty() || !rejectedServices_.empty();
    if (rejected && !scriptsPassed && !RowChanged() && !PropertyGrid->Modified) {
        return false;  // only rejected texts: nothing to write
    }
    if (!PropertyGrid->AskBeforeSave(this)) {
        return false;
    }
    if (detail.isOpen() && !detail.isEmpty() && detail.state() == DatasetState::Browse) {
        detail.edit();  // the row's MODIFICATIONDATE tells the scripts' change
    }
    // A write that fails has the host rebuild its tree, which deletes this frame.
    const QPointer<TCompTypeFRM> alive(this);
    const bool saved = TDetailMasterFRM::SaveDetail();
    // `alive` is tested first and no member is touched before the return, as the frame may be gone
    // by now; both variables are locals and stay readable.
    if (alive == nullptr || !saved) {
        return false;
    }
    const int64_t typeId = detail.field(u"COMPTYPEID").asInteger();
    // The base class's load is named explicitly to refresh the row alone. This class's
    // LoadDetail() would read the scripts again and throw the rejected texts away.
    TDetailMasterFRM::LoadDetail(typeId);
    ClassList->ScriptsSaved([this](int line) { return rejectedClasses_.count(line) != 0; });
    ServiceList->ScriptsSaved([this](int line) { return rejectedServices_.count(line) != 0; });
    if (!connectionRejected_) {
        // Taken over after success, so the next save updates this script instead of inserting a
        // second one. The editor gets the id and name too, having been loaded without them.
        if (newConnectionScriptId_ != 0) {
            connectionScriptId_ = newConnectionScriptId_;
            connectionName_ = Text(detail.field(u"NAME")).toUpper() + QStringLiteral(".SCRIPT_CONNECT");
            ConnectionScript->ScriptId = connectionScriptId_;
            ConnectionScript->ScriptName = connectionName_;
        }
        // Skipped for a rejected script: its old stored copy has to stay, or
        // ConnectionScriptChanged() would no longer see the difference.
        connectionText_ = ConnectionScript->Text();
        connectionReadOnly_ = ConnectionScript->ReadOnly();
        connectionLanguage_ = ConnectionScript->LanguageKey();
    }
    loadedName_ = Text(detail.field(u"NAME"));
    loadedNote_ = Text(detail.field(u"NOTE"));
    loadedAdapter_ = Text(detail.field(u"ADAPTERNAME"));
    PageControl->setTabEnabled(kPropertiesTab, true);
    // The id is captured by value, so a reload run later still uses the type that was saved here.
    PropertyGrid->AfterOwnerSaved([this, typeId] { PropertyGrid->LoadProperties(u"ORV_COMPTYPE", typeId); });
    if (!rejected) {
        return true;
    }
    // The rest went in without the rejected texts: the server is to reload it all the same, and the
    // texts wait in their editors for another save.
    try {
        Config().Sequence().IncrementSchemaParam(TSequenceDM::kSchemaVersion);
    } catch (const std::exception& e) {
        UserPrompt::error(ReportedErrorText(e));
    }
    // Back into edit state after the successful save, so that the frame goes on counting as
    // modified for the rejected texts.
    Changed();
    return false;
}

// Writes what SaveDetail() decided and asks nothing. The type's row must have its id by now, as
// the links of new scripts store it.
void TCompTypeFRM::SaveOwnRows() {
    const int64_t typeId = DSDetail->dataset()->field(u"COMPTYPEID").asInteger();
    ClassList->SaveScripts(typeId, [this](int line) { return rejectedClasses_.count(line) != 0; });
    ServiceList->SaveScripts(typeId, [this](int line) { return rejectedServices_.count(line) != 0; });
    // Cleared first, so that SaveDetail() does not mistake the id drawn by an earlier save for one
    // drawn by this save.
    newConnectionScriptId_ = 0;
    if (!connectionRejected_) {
        SaveConnectionScript(typeId);
    }
    PropertyGrid->SaveWithOwner();
}

// Updates the type's connection script, or inserts it with its link when there is none. The insert
// happens for an unchanged, even empty script too, while an existing unchanged one costs no
// statement.
void TCompTypeFRM::SaveConnectionScript(int64_t typeId) {
    orvado::Connection connection = Config().Connection();
    const orvado::Value language = ConnectionScript->LanguageKey();
    // Shared by the update and the insert, which is why both use the same three parameter names. A
    // missing language is stored as NULL.
    const auto bind = [&](SqlStatement& statement) {
        statement.setParam(u"TEXT", orvado::Value(ConnectionScript->Text().toStdU16String()));
        statement.setParam(u"LANGUAGE", language.IsEmpty() ? orvado::Value::Null() : language);
        statement.setParam(u"READONLY", orvado::Value(ConnectionScript->ReadOnly() ? 1 : 0));
    };
    if (connectionScriptId_ != 0) {
        if (!ConnectionScriptChanged()) {
            return;
        }
        // The name is left alone: after the type is renamed, its script and link keep the name
        // they were created with.
        SqlStatement update(connection, u"UPDATE ORV_SCRIPT SET SCRIPTLANGUAGEID = :LANGUAGE, TEXT = :TEXT, "
                                        u"TEXTREADONLY = :READONLY WHERE SCRIPTID = :SCRIPTID");
        bind(update);
        update.setParam(u"SCRIPTID", orvado::Value(connectionScriptId_));
        update.execute();
        return;
    }
    const std::u16string name =
        (Text(DSDetail->dataset()->field(u"NAME")).toUpper() + QStringLiteral(".SCRIPT_CONNECT")).toStdU16String();
    const int32_t id = Config().NextId(u"ORV_SCRIPT");
    SqlStatement script(connection, u"INSERT INTO ORV_SCRIPT (SCRIPTID, TEXT, TEXTREADONLY, SCRIPTLANGUAGEID, "
                                    u"SCRIPTTYPE, NAME) VALUES (:SCRIPTID, :TEXT, :READONLY, :LANGUAGE, :SCRIPTTYPE, :NAME)");
    bind(script);
    script.setParam(u"SCRIPTID", orvado::Value(id));
    script.setParam(u"SCRIPTTYPE", orvado::Value(kConnectionScript));
    script.setParam(u"NAME", orvado::Value(name));
    script.execute();
    // Written after the script row it points to. Loading joins the two tables, so a script without
    // this link would not be found again.
    SqlStatement link(connection, u"INSERT INTO ORV_SCRIPTCOMPTYPE (COMPTYPEID, SCRIPTID, NAME) VALUES (:COMPTYPEID, "
                                  u":SCRIPTID, :NAME)");
    link.setParam(u"COMPTYPEID", orvado::Value(typeId));
    link.setParam(u"SCRIPTID", orvado::Value(id));
    link.setParam(u"NAME", orvado::Value(name));
    link.execute();
    // Kept apart from connectionScriptId_ because the transaction can still fail. Were the id
    // taken over here, the next save would try to update a script that was rolled back.
    newConnectionScriptId_ = id;
}

// The state is read before the base class cancels, because afterwards it no longer tells that the
// row was a new one.
void TCompTypeFRM::CancelDetail() {
    const Dataset& detail = *DSDetail->dataset();
    const bool inserting = detail.state() == DatasetState::Insert;
    // A new type's node goes with its row, and this frame with it.
    const QPointer<TCompTypeFRM> alive(this);
    TDetailHeaderFRM::CancelDetail();
    if (alive == nullptr || inserting) {
        return;
    }
    // Refilling the controls fires their change signals, which would otherwise put the row just
    // cancelled back into edit state.
    loading_ = true;
    SetMetaInfoAvailable(true);
    ClassList->LoadDetail(GetKey());
    ServiceList->LoadDetail(GetKey());
    SetMetaInfoAvailable(true);
    LoadConnectionScript();
    PropertyGrid->LoadProperties(u"ORV_COMPTYPE", GetKey());
    loading_ = false;
}
