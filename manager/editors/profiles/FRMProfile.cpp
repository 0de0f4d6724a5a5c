#include "FRMProfile.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

#include "DLGConfirmProfileChanged.h"
#include "DLGServerExecution.h"
#include "DLGServerOutput.h"
#include "DMConfig.h"
#include "DataSource.h"
#include "DatasetBinders.h"
#include "FRMProfileActionDetail.h"
#include "FRMProfileCompInstDetail.h"
#include "UNTExecuteFromEditor.h"
#include "UNTOptions.h"
#include "UserPrompt.h"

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
        auto* button = new QRadioButton(QString::fromLatin1(text));
        LogLevels->addButton(button, value++);
        levels->addWidget(button);
    }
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
    ActionDetailFrame = new TProfileActionDetailFRM(this, actionPage, config.Connection(), &config.Sequence());
    CompInstDetailFrame = new TProfileCompInstDetailFRM(this, instancePage, config.Connection());
    actionPage->layout()->addWidget(ActionDetailFrame);
    instancePage->layout()->addWidget(CompInstDetailFrame);

    // The header keeps its height; the pages take the rest.
    DBMemo1->setMaximumHeight(48);
    PageControl1->setCornerWidget(corner, Qt::TopRightCorner);
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    layout->addWidget(DBRadioGroup1);
    layout->addWidget(PageControl1, 1);

    connect(SpeedButtonExecute, &QPushButton::clicked, this, &TProfileFRM::SpeedButtonExecuteClick);
    connect(DSDetail, &DataSource::stateChanged, this, &TProfileFRM::DSDetailStateChange);
    DSDetailStateChange();
}

void TProfileFRM::DSDetailStateChange() {
    SpeedButtonExecute->setEnabled(IsStoredAsShown(*DSDetail));
}

void TProfileFRM::LoadDetail(int64_t key) {
    TDetailHeaderFRM::LoadDetail(key);
    ActionDetailFrame->LoadDetail(key);
    CompInstDetailFrame->LoadDetail(key);
    PageControl1->setCurrentIndex(0);
    DSDetailStateChange();
}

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
        detail->field(u"ERRTEMPLATE").setValue(int64_t{0});
    }
    // Refused by a check, the profile stays in edit with its lines; a failed write has the
    // configurator rebuild its tree, which may close this frame: nothing of it is touched then.
    if (!TDetailHeaderFRM::SaveDetail()) {
        return false;
    }
    ActionDetailFrame->AcceptSave();
    CompInstDetailFrame->AcceptSave();
    DSDetailStateChange();
    return true;
}

void TProfileFRM::SaveOwnRows() {
    const int64_t id = DSDetail->dataset()->field(u"PROFILEID").asInteger();
    CompInstDetailFrame->SaveInstances(id);
    ActionDetailFrame->SaveActions(id);
}

void TProfileFRM::CancelDetail() {
    TDetailHeaderFRM::CancelDetail();
    ActionDetailFrame->LoadDetail(GetKey());
    CompInstDetailFrame->LoadDetail(GetKey());
}

void TProfileFRM::OnKeyDown(int& key, Qt::KeyboardModifiers shift) {
    TDetailHeaderFRM::OnKeyDown(key, shift);
    if (key == Qt::Key_E && (shift & Qt::ControlModifier)) {
        SpeedButtonExecuteClick();
    }
}

void TProfileFRM::SpeedButtonExecuteClick() {
    if (!SpeedButtonExecute->isEnabled()) {
        return;
    }
    if (TServerExecutionDLG* dialog = OpenExecutionOfMainWindow()) {
        dialog->SelectProfile(QString::fromStdU16String(DSDetail->dataset()->field(u"NAME").asText()));
    }
}
