/*
 * Binds a profile's header fields and joins three inner editors to them: the action grid, the
 * instance list and a script editor on a hidden tab. Loading passes one key to the header and both
 * lists and drops script edits. A double-click on an action name fetches its script; edits gather
 * in a map by script id, and the first one puts the dataset into edit. Saving runs in a fixed
 * order: question, script check, the base save with SaveOwnRows writing the dependent rows, then
 * acceptance of the new state. LoadingScript keeps the editor's signals from counting as edits
 * while code fills it.
 */
#include "FRMProfile.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "DLGConfirmProfileChanged.h"
#include "DLGServerExecution.h"
#include "DLGServerOutput.h"
#include "DMConfig.h"
#include "DMSequence.h"
#include "DataSource.h"
#include "DatasetBinders.h"
#include "FRMProfileActionDetail.h"
#include "FRMProfileCompInstDetail.h"
#include "FRMScriptFlat.h"
#include "SqlStatement.h"
#include "UNTRowValues.h"
#include "UNTErrorText.h"
#include "UNTExecuteFromEditor.h"
#include "UNTOptions.h"
#include "UserPrompt.h"

namespace {

// The script behind an action, by the action's kind; every query gives ACTIONID, TEXT,
// SCRIPTLANGUAGEID, TEXTREADONLY, SCRIPTID and NAME. A service's script is the service script of its
// component type named as the service.
constexpr const char16_t* kScriptOfAction[] = {
    u"select a.ACTIONID, s.TEXT, s.SCRIPTLANGUAGEID, s.TEXTREADONLY, s.SCRIPTID, s.NAME "
    u"from ORV_SERVICE v, ORV_ACTION a, ORV_SCRIPTCOMPTYPE l, ORV_SCRIPT s where a.ACTIONID = :ACTIONID "
    u"and v.SERVICEID = a.ACTIONID and l.COMPTYPEID = v.COMPTYPEID and upper(l.NAME) = upper(v.NAME) "
    u"and l.SCRIPTID = s.SCRIPTID and s.SCRIPTTYPE = 2 order by s.SCRIPTID",
    u"select a.ACTIONID, s.TEXT, s.SCRIPTLANGUAGEID, s.TEXTREADONLY, s.SCRIPTID, s.NAME "
    u"from ORV_ACTION a, ORV_SCRIPTACTION sa, ORV_SCRIPT s where a.ACTIONID = :ACTIONID "
    u"and a.ACTIONID = sa.SCRIPTACTIONID and sa.SCRIPTID = s.SCRIPTID order by a.ACTIONID",
    u"select a.ACTIONID, s.TEXT, s.SCRIPTLANGUAGEID, s.TEXTREADONLY, s.SCRIPTID, s.NAME "
    u"from ORV_DATATRANSFER d, ORV_ACTION a, ORV_CLASSCOUPLE c, ORV_SCRIPT s where a.ACTIONID = :ACTIONID "
    u"and d.DATATRANSFERID = a.ACTIONID and d.CLASSCOUPLEID = c.CLASSCOUPLEID and c.SCRIPTID = s.SCRIPTID",
};

}  // namespace

TProfileFRM::TProfileFRM(QWidget* owner, TConfigDM& config, int kind, QWidget* panel, TDetailHost* host)
    : TDetailHeaderFRM(owner, config, kind, panel, host),
      DBRadioGroup1(new QGroupBox(QStringLiteral("Log Level"))),
      LogLevels(new QButtonGroup(DBRadioGroup1)),
      DBCheckBox1(new QCheckBox(QStringLiteral("Optimize Process"))),
      DBCheckBox2(new QCheckBox(QStringLiteral("Global Commit"))),
      SpeedButtonExecute(new QPushButton(QStringLiteral("Execute Profile"))),
      PageControl1(new QTabWidget) {
    setObjectName(QStringLiteral("ProfileFRM"));
    auto* levels = new QHBoxLayout(DBRadioGroup1);
    int value = 0;
    for (const char* text : {"Log Errors Only", "Log Warnings/Errors Only", "Log All Transactions"}) {
        // The button ids count 0, 1, 2 in the order of these texts, so another order would
        // renumber the log levels.
        auto* button = new QRadioButton(QString::fromLatin1(text));
        LogLevels->addButton(button, value++);
        levels->addWidget(button);
    }
    // The box stays bound to GLOBALCOMMIT below, but the user neither sees nor reaches it.
    DBCheckBox2->setEnabled(false);
    DBCheckBox2->setVisible(false);
    SpeedButtonExecute->setObjectName(QStringLiteral("SpeedButtonExecute"));
    // The flags and the button sit beside the pages' tabs, leaving the height to the grids.
    auto* corner = new QWidget;
    auto* cornerRow = new QHBoxLayout(corner);
    cornerRow->setContentsMargins(0, 0, 0, 2);
    cornerRow->addWidget(DBCheckBox1);
    cornerRow->addWidget(DBCheckBox2);
    cornerRow->addWidget(SpeedButtonExecute);

    Dataset& detail = *config.DatasetOfKind(kind);
    new RadioGroupBinder(DBRadioGroup1, LogLevels, detail, u"LOGLEVELTYPE");
    new CheckBoxBinder(DBCheckBox1, detail, u"OPTIMIZEPROCESS");
    new CheckBoxBinder(DBCheckBox2, detail, u"GLOBALCOMMIT");

    auto* actionPage = new QWidget;
    auto* instancePage = new QWidget;
    for (QWidget* page : {actionPage, instancePage}) {
        new QVBoxLayout(page);
        page->layout()->setContentsMargins(0, 0, 0, 0);
    }
    PageControl1->addTab(actionPage, QStringLiteral("Action"));
    PageControl1->addTab(instancePage, QStringLiteral("Component Instance"));
    ScriptTabSheet = new QWidget;
    ScriptTabSheet->setObjectName(QStringLiteral("ScriptTabSheet"));
    auto* scriptLayout = new QVBoxLayout(ScriptTabSheet);
    scriptLayout->setContentsMargins(0, 0, 0, 0);
    btnBack = new QPushButton(QStringLiteral("Back"));
    btnBack->setObjectName(QStringLiteral("btnBack"));
    btnBack->setDefault(true);
    scriptLayout->addWidget(btnBack, 0, Qt::AlignRight);
    ScriptPanel = new QWidget;
    ScriptPanel->setObjectName(QStringLiteral("ScriptPanel"));
    scriptLayout->addWidget(ScriptPanel, 1);
    PageControl1->addTab(ScriptTabSheet, QStringLiteral("Script"));
    // Index 2 is the "Script" page, the third one added; a page inserted before it would shift
    // this number.
    PageControl1->setTabVisible(2, false);
    ActionDetailFrame = new TProfileActionDetailFRM(this, actionPage, config.Connection(), &config.Sequence());
    CompInstDetailFrame = new TProfileCompInstDetailFRM(this, instancePage, config.Connection());
    actionPage->layout()->addWidget(ActionDetailFrame);
    instancePage->layout()->addWidget(CompInstDetailFrame);
    ScriptFrame = new TScriptFlatFRM(this, ScriptPanel, config.Connection());
    // The editor has followed "Externally Defined" or the language before it tells.
    for (auto signal : {&TScriptFlatFRM::textChanged, &TScriptFlatFRM::readOnlyClicked}) {
        connect(ScriptFrame, signal, this, &TProfileFRM::ScriptChanged);
    }
    connect(ScriptFrame, &TScriptFlatFRM::languageChosen, this, &TProfileFRM::ScriptChanged);
    // A table view receives its mouse events on the viewport, so the filter sits there and not on
    // the grid.
    ActionDetailFrame->StringGrid->viewport()->installEventFilter(this);
    connect(btnBack, &QPushButton::clicked, this, &TProfileFRM::btnBackClick);
    // No action is chosen yet: this leaves the script editor empty and disabled.
    LoadActionScript(-1, -1);

    // The header keeps its height; the pages take the rest.
    DBMemo1->setMaximumHeight(48);
    PageControl1->setCornerWidget(corner, Qt::TopRightCorner);
    // The cast needs the base to have installed a QVBoxLayout; the level group and the pages are
    // appended to it.
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    layout->addWidget(DBRadioGroup1);
    layout->addWidget(PageControl1, 1);

    connect(SpeedButtonExecute, &QPushButton::clicked, this, &TProfileFRM::SpeedButtonExecuteClick);
    connect(DSDetail, &DataSource::stateChanged, this, &TProfileFRM::DSDetailStateChange);
    // No state change has been signalled yet, so the button's first state is set by hand.
    DSDetailStateChange();
}

void TProfileFRM::DSDetailStateChange() {
    SpeedButtonExecute->setEnabled(IsStoredAsShown(*DSDetail));
}

// Also the way back to a clean start: script edits of the profile shown before are dropped, not
// carried over to the new key.
void TProfileFRM::LoadDetail(int64_t key) {
    TDetailHeaderFRM::LoadDetail(key);
    // Set ahead of the load, and null without a host; the action frame needs it to list the
    // services of a component type.
    ActionDetailFrame->SetServerManager(Host() != nullptr ? Host()->ServerManager() : nullptr);
    ActionDetailFrame->LoadDetail(key);
    CompInstDetailFrame->LoadDetail(key);
    // The map and the Modified mark are cleared before LoadActionScript, because that call first
    // keeps a modified script: the old profile's text would otherwise enter the new profile's
    // edits.
    editedScripts_.clear();
    ScriptFrame->Modified = false;
    LoadActionScript(-1, -1);
    PageControl1->setCurrentIndex(0);
    DSDetailStateChange();
}

bool TProfileFRM::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ActionDetailFrame->StringGrid->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        // The double-click is acted on here and still passed to the base, which decides whether it
        // is consumed.
        GridDblClick(static_cast<QMouseEvent*>(event)->position().toPoint());
    }
    return TDetailHeaderFRM::eventFilter(watched, event);
}

void TProfileFRM::GridDblClick(const QPoint& position) {
    const QTableView& grid = *ActionDetailFrame->StringGrid;
    const int row = grid.rowAt(position.y());
    // Grid rows count from 0 and action lines from 1: a click in row 0 asks for Action(1). Below
    // the last row rowAt gives -1, and nothing is looked up.
    const TActionInfo* action = row >= 0 ? ActionDetailFrame->Action(row + 1) : nullptr;
    if (grid.columnAt(position.x()) != TProfileActionDetailFRM::ColName || action == nullptr) {
        return;
    }
    // Raised here already so that the page change is covered too, not just the load.
    LoadingScript = true;
    ShowActionScript(action->MainId, action->Kind);
    LoadingScript = false;
}

void TProfileFRM::btnBackClick() { PageControl1->setCurrentIndex(0); }

void TProfileFRM::ShowActionScript(int actionId, int kind) {
    PageControl1->setCurrentWidget(ScriptTabSheet);
    LoadActionScript(actionId, kind);
}

void TProfileFRM::LoadActionScript(int actionId, int kind) {
    // The text still in the editor belongs to the script shown before, so it has to be kept before
    // the editor is filled again.
    KeepShownScript();
    // The flag is put back to what it was, not to false: called from GridDblClick it stays true
    // until that method clears it.
    const bool loading = LoadingScript;
    LoadingScript = true;
    shownAction_ = actionId;
    shownKind_ = kind;
    ShownScriptText.clear();
    ShownTextReadOnly = false;
    shownLanguage_ = orvado::Value(0);
    QString name;
    int32_t id = 0;
    // The kind is the index into the query table, so the range test guards the array access. An
    // action not saved yet has MainId -1 and runs no query; id then stays 0 and the editor is
    // disabled.
    if (actionId != -1 && kind >= TActionInfo::kService && kind <= TActionInfo::kDataTransfer) {
        SqlStatement query(Config().Connection(), kScriptOfAction[kind]);
        query.setParam(u"ACTIONID", actionId);
        // One row is taken. Where a service matches several scripts, the query's order makes it
        // the one with the lowest SCRIPTID.
        if (orvado::Recordset rs = query.open(); !rs.Eof()) {
            ShownScriptText = RowText(rs[1].GetValue());
            shownLanguage_ = rs[2].GetValue();
            ShownTextReadOnly = RowInt(rs[3].GetValue(), 0) != 0;
            id = static_cast<int32_t>(RowInt(rs[4].GetValue(), 0));
            name = RowText(rs[5].GetValue());
        }
    }
    // A script edited before is shown as the user left it.
    if (const auto kept = editedScripts_.find(id); id != 0 && kept != editedScripts_.end()) {
        // ShownScriptText and its companions keep the stored version even while the kept edit is
        // displayed; CancelDetail goes back to them.
        ScriptFrame->LoadScript(kept->second.readOnly, kept->second.language, kept->second.text, name, id);
        // Marked again after the load, so that KeepShownScript picks this text up when another
        // script replaces it.
        ScriptFrame->Modified = true;
    } else {
        ScriptFrame->LoadScript(ShownTextReadOnly, shownLanguage_, ShownScriptText, name, id);
    }
    // Without a script nothing typed could be kept.
    ScriptFrame->setEnabled(id != 0);
    LoadingScript = loading;
}

// The key is the script, not the action: two actions that share a script share one edit, and a
// later edit replaces the earlier entry.
void TProfileFRM::KeepShownScript() {
    if (ScriptFrame->Modified && ScriptFrame->ScriptId > 0) {
        editedScripts_[ScriptFrame->ScriptId] = {ScriptFrame->ScriptName, ScriptFrame->Text(), ScriptFrame->ReadOnly(),
                                                 ScriptFrame->LanguageKey()};
    }
}

void TProfileFRM::ScriptChanged() {
    Dataset* detail = DSDetail->dataset();
    // Only a dataset at rest is switched to edit; one already in edit or insert needs nothing, and
    // an empty one has no row to edit.
    if (!LoadingScript && detail != nullptr && detail->state() == DatasetState::Browse && !detail->isEmpty()) {
        detail->edit();
    }
}

// Returns false in two different cases: the base save failed, or the rows were written but the
// host rejected a script. In the second case the profile goes back into edit.
bool TProfileFRM::SaveDetail() {
    if (ActionDetailFrame->TypesChanged && LoadOptions().AskOnProfileChanged) {
        TConfirmProfileChangedDLG ask(this);
        if (UserPrompt::runModal(ask) != TQuestionDLG::Yes) {
            // The stored actions come back; the header and the instances are saved all the same.
            ActionDetailFrame->LoadDetail(GetKey());
        }
    }
    Dataset* detail = DSDetail->dataset();
    if (detail != nullptr && detail->state() == DatasetState::Insert) {
        // A new profile's row gets 0 here; an existing row keeps its value.
        detail->field(u"ERRTEMPLATE").setValue(int64_t{0});
    }
    // The server judges every edited script before anything is written.
    KeepShownScript();
    // The list is rebuilt at each save, so ids left by a save that failed do not count. It must be
    // complete before the base save, since SaveOwnRows writes exactly these scripts.
    passedScripts_.clear();
    bool rejected = false;
    for (const auto& [id, script] : editedScripts_) {
        // Without a host there is no check and every script counts as passed.
        if (Host() == nullptr || Host()->ValidateScript(script.text, script.name)) {
            passedScripts_.push_back(id);
        } else {
            rejected = true;
        }
    }
    // Refused, the profile stays in edit with its lines; another user's change has the configurator
    // rebuild its tree, which may close this frame: nothing of it is touched then.
    if (!TDetailHeaderFRM::SaveDetail()) {
        return false;
    }
    for (const int32_t id : passedScripts_) {
        if (id == ScriptFrame->ScriptId) {
            // The text just written becomes the stored version, so a later cancel returns to it
            // and not to the one before the save.
            ShownScriptText = ScriptFrame->Text();
            ShownTextReadOnly = ScriptFrame->ReadOnly();
            shownLanguage_ = ScriptFrame->LanguageKey();
        }
        editedScripts_.erase(id);
    }
    passedScripts_.clear();
    // A rejected script that is on display is still in the map and keeps its mark; a shown script
    // that passed loses it.
    if (!editedScripts_.contains(ScriptFrame->ScriptId)) {
        ScriptFrame->Modified = false;
    }
    ActionDetailFrame->AcceptSave();
    CompInstDetailFrame->AcceptSave();
    if (rejected) {
        // The rest is written: the server is to reload it, and the rejected text waits for the next save.
        try {
            // The rows are already written at this point, so a failure here is reported and does
            // not undo the save.
            Config().Sequence().IncrementSchemaParam(TSequenceDM::kSchemaVersion);
        } catch (const std::exception& e) {
            UserPrompt::error(ReportedErrorText(e));
        }
        // Back in edit, the profile can be saved again although no field of it has changed.
        DSDetail->dataset()->edit();
        DSDetailStateChange();
        return false;
    }
    DSDetailStateChange();
    return true;
}

// Runs before the edits are erased from the map and before AcceptSave: the new state is taken over
// only once the base save has succeeded.
void TProfileFRM::SaveOwnRows() {
    const int64_t id = DSDetail->dataset()->field(u"PROFILEID").asInteger();
    CompInstDetailFrame->SaveInstances(id);
    ActionDetailFrame->SaveActions(id);
    if (passedScripts_.empty()) {
        return;
    }
    SqlStatement write(Config().Connection(),
                       u"update ORV_SCRIPT set SCRIPTLANGUAGEID = :LANGUAGE, TEXT = :TEXT, TEXTREADONLY = :READONLY, "
                       u"MODIFICATIONDATE = :NOW where SCRIPTID = :ID");
    // Asked once, so all scripts of one save carry the same modification time.
    const orvado::Value now(Config().GetServerTime());
    for (const int32_t scriptId : passedScripts_) {
        // The lookup cannot miss: these ids were taken from the map in SaveDetail, which erases
        // entries only after the base save.
        const EditedScript& script = editedScripts_.at(scriptId);
        write.setParam(u"LANGUAGE", script.language);
        write.setParam(u"TEXT", orvado::Value(script.text.toStdU16String()));
        write.setParam(u"READONLY", orvado::Value(script.readOnly ? 1 : 0));
        write.setParam(u"NOW", now);
        write.setParam(u"ID", scriptId);
        write.execute();
    }
}

void TProfileFRM::CancelDetail() {
    // The base goes first, so that GetKey is read after it has cancelled and both lists load by
    // that key.
    TDetailHeaderFRM::CancelDetail();
    ActionDetailFrame->LoadDetail(GetKey());
    CompInstDetailFrame->LoadDetail(GetKey());
    // Every script edit goes; the shown script is the stored one again.
    editedScripts_.clear();
    ScriptFrame->Modified = false;
    const bool loading = LoadingScript;
    LoadingScript = true;
    // The stored copy is shown again without a query. LoadingScript is up, so the refilled editor
    // does not put the profile back into edit.
    ScriptFrame->LoadScript(ShownTextReadOnly, shownLanguage_, ShownScriptText, ScriptFrame->ScriptName,
                            ScriptFrame->ScriptId);
    LoadingScript = loading;
}

void TProfileFRM::OnKeyDown(int& key, Qt::KeyboardModifiers shift) {
    TDetailHeaderFRM::OnKeyDown(key, shift);
    // The base gets the key first, by reference; the test looks at what it leaves.
    if (key == Qt::Key_E && (shift & Qt::ControlModifier)) {
        SpeedButtonExecuteClick();
    }
}

void TProfileFRM::SpeedButtonExecuteClick() {
    // Ctrl+E arrives here without passing through the button, so its enabled state is tested
    // again.
    if (!SpeedButtonExecute->isEnabled()) {
        return;
    }
    if (TServerExecutionDLG* dialog = OpenExecutionOfMainWindow()) {
        dialog->SelectProfile(QString::fromStdU16String(DSDetail->dataset()->field(u"NAME").asText()));
    }
}
