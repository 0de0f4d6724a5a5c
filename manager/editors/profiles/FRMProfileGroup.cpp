/*
 * Edits one profile group: its own row through data-bound controls, its members through an
 * embedded grid that keeps its own lines. Loading and cancelling therefore go to both, and
 * SaveOwnRows writes the member lines. Only after the base save has succeeded does the member
 * frame take over the key and accept its lines. The execute button follows the data source's state
 * and hands the group's name to the execution dialog.
 */
#include "FRMProfileGroup.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QVBoxLayout>

#include "DLGServerExecution.h"
#include "DLGServerOutput.h"
#include "DMConfig.h"
#include "DataSource.h"
#include "DatasetBinders.h"
#include "FRMProfileGroupDetail.h"
#include "UNTExecuteFromEditor.h"

TProfileGroupFRM::TProfileGroupFRM(QWidget* owner, TConfigDM& config, int kind, QWidget* panel, TDetailHost* host)
    : TDetailHeaderFRM(owner, config, kind, panel, host),
      DBRadioGroup1(new QGroupBox(QStringLiteral("Execution Flow"))),
      ExecutionFlows(new QButtonGroup(DBRadioGroup1)),
      SpeedButtonExecute(new QPushButton(QStringLiteral("Execute Group"))),
      PanelDetails(new QWidget) {
    setObjectName(QStringLiteral("ProfileGroupFRM"));
    auto* flows = new QVBoxLayout(DBRadioGroup1);
    // Sequence gets button id 1 and Parallel id 2, so the order of the texts sets the ids the
    // binder finds in the button group.
    int value = 1;
    for (const char* text : {"Sequence", "Parallel"}) {
        auto* button = new QRadioButton(QString::fromLatin1(text));
        ExecutionFlows->addButton(button, value++);
        flows->addWidget(button);
    }
    SpeedButtonExecute->setObjectName(QStringLiteral("SpeedButtonExecute"));
    new RadioGroupBinder(DBRadioGroup1, ExecutionFlows, *config.DatasetOfKind(kind), u"EXECFLOWTYPE");
    auto* options = new QHBoxLayout;
    options->addWidget(DBRadioGroup1);
    options->addStretch();
    options->addWidget(SpeedButtonExecute, 0, Qt::AlignBottom);

    new QVBoxLayout(PanelDetails);
    PanelDetails->layout()->setContentsMargins(0, 0, 0, 0);
    MembersFrame = new TProfileGroupDetailFRM(this, PanelDetails, config.Connection());
    PanelDetails->layout()->addWidget(MembersFrame);

    DBMemo1->setMaximumHeight(72);
    // The cast is unchecked: it relies on the base constructor having given this frame a
    // QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    layout->addLayout(options);
    layout->addWidget(PanelDetails, 1);

    connect(SpeedButtonExecute, &QPushButton::clicked, this, &TProfileGroupFRM::SpeedButtonExecuteClick);
    connect(DSDetail, &DataSource::stateChanged, this, &TProfileGroupFRM::DSDetailStateChange);
    // The signal reports later changes only, so the first state is set by hand.
    DSDetailStateChange();
}

void TProfileGroupFRM::DSDetailStateChange() { SpeedButtonExecute->setEnabled(IsStoredAsShown(*DSDetail)); }

void TProfileGroupFRM::LoadDetail(int64_t key) {
    TDetailHeaderFRM::LoadDetail(key);
    MembersFrame->LoadDetail(key);
    DSDetailStateChange();
}

bool TProfileGroupFRM::SaveDetail() {
    // A failed write has the configurator rebuild its tree, which may close this frame.
    if (!TDetailHeaderFRM::SaveDetail()) {
        return false;
    }
    // A new group was loaded with -1 and has its real id only now. The member frame needs it,
    // since its test for groups that hold themselves compares with Key.
    MembersFrame->Key = DSDetail->dataset()->field(u"PROFGROUPID").asInteger();
    MembersFrame->AcceptSave();
    DSDetailStateChange();
    return true;
}

void TProfileGroupFRM::SaveOwnRows() {
    MembersFrame->SaveMembers(DSDetail->dataset()->field(u"PROFGROUPID").asInteger());
}

void TProfileGroupFRM::CancelDetail() {
    TDetailHeaderFRM::CancelDetail();
    // Unsaved member lines live in the grid and not in the dataset, so they are dropped by reading
    // the stored ones again.
    MembersFrame->LoadDetail(GetKey());
}

void TProfileGroupFRM::OnKeyDown(int& key, Qt::KeyboardModifiers shift) {
    TDetailHeaderFRM::OnKeyDown(key, shift);
    if (key == Qt::Key_E && (shift & Qt::ControlModifier)) {
        SpeedButtonExecuteClick();
    }
}

void TProfileGroupFRM::SpeedButtonExecuteClick() {
    // Ctrl+E arrives here without passing the button, so the disabled state has to be tested
    // again.
    if (!SpeedButtonExecute->isEnabled()) {
        return;
    }
    if (TServerExecutionDLG* dialog = OpenExecutionOfMainWindow()) {
        dialog->SelectProfileGroup(QString::fromStdU16String(DSDetail->dataset()->field(u"NAME").asText()));
    }
}
