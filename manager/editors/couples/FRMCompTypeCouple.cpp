/*
 * Builds the editor of a type couple and coordinates its load, save and cancel. The class couple
 * frame drives the field mapping, details and script pages, the instance couple frame its
 * properties, and each reaches its own net-change and deferred-action frames through a link of
 * callbacks. A save asks its questions first, then lets the base class write the header while
 * SaveOwnRows writes the lines, and last reloads all or just the parts that changed. The plan, the
 * properties answer and the two rows-written flags are members because they carry decisions
 * between these steps.
 */
#include "FRMCompTypeCouple.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

#include "DLGConfirmPropertyChanged.h"
#include "DMConfig.h"
#include "DMSequence.h"
#include "DataSource.h"
#include "DatasetBinders.h"
#include "FRMClassCoupleMapping.h"
#include "FRMDeferredAction.h"
#include "FRMNetChange.h"
#include "FRMFieldCoupleMapping.h"
#include "FRMPropertieMaster.h"
#include "FRMScriptClassCouple.h"
#include "UNTErrorText.h"
#include "UNTLanguage.h"
#include "UserPrompt.h"

namespace {

// "The following couples have been ignored because one side is missing:"
constexpr int32_t kSideMissing = 2280;
const QString kDuplicated = QStringLiteral("The following class couples have been ignored because they are duplicated:");

// addTab gives the page to the tab widget, so the caller must not delete it. Its layout is a
// QVBoxLayout, on which a cast in the constructor below relies.
QWidget* Page(QTabWidget* pages, const QString& title, const QString& name) {
    auto* page = new QWidget;
    page->setObjectName(name);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    pages->addTab(page, title);
    return page;
}

// The net-change and deferred-action frames of a page, as the mapping frame of that page sees them.
TCoupleValuesLink LinkOf(TNetChangeFRM* values, TDeferredActionFRM* actions) {
    // The callbacks hold plain pointers to both frames, so the link must not be called once either
    // frame is destroyed.
    TCoupleValuesLink link;
    // A page the user has not opened reads its rows when it is.
    link.Load = [values, actions](int64_t couple) {
        values->LoadCoupleWhenShown(couple);
        actions->LoadCoupleWhenShown(couple);
    };
    link.IsModified = [values, actions] { return values->IsModified() || actions->IsModified(); };
    // The link counts as modified when either frame is, so each is tested again here and an
    // unchanged one is not written.
    link.Save = [values, actions] {
        if (values->IsModified()) {
            values->SaveLines();
        }
        if (actions->IsModified()) {
            actions->SaveLines();
        }
    };
    link.ClearModified = [values, actions] {
        values->ClearModified();
        actions->ClearModified();
    };
    return link;
}

// Only digits (and the deletions) reach a batch size.
class TDigitsOnly : public QObject {
public:
    using QObject::QObject;

protected:
    // Judges the text a key press produces, not its key code. "7" passes and "a" is swallowed;
    // Backspace passes because its control character is not printable, and keys without text, such
    // as the arrows, pass too.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const QString text = static_cast<QKeyEvent*>(event)->text();
            // The explicit range admits the ASCII digits alone, whereas QChar::isDigit would also
            // accept digits of other scripts.
            if (!text.isEmpty() && text.at(0).isPrint() && !(text.at(0) >= u'0' && text.at(0) <= u'9')) {
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

// Builds the header first, then the class page, the instance page and the type properties, and
// connects them last. The order matters where one frame is handed to another: it must exist by
// then. Widgets made in the initializer list have no parent until a layout, splitter or tab widget
// takes them.
TCompTypeCoupleFRM::TCompTypeCoupleFRM(QWidget* owner, TConfigDM& config, int kind, QWidget* panel, TDetailHost* host)
    : TDetailHeaderFRM(owner, config, kind, panel, host),
      GroupCompType(new QGroupBox(QStringLiteral("Component Type"))),
      DBLookupComboBox1(new QComboBox),
      DBLookupComboBox2(new QComboBox),
      Button1(new QPushButton(QStringLiteral("Hide Details"))),
      PageControl(new QTabWidget),
      SplitterClassCouple(new QSplitter(Qt::Vertical)),
      PageControlDetails(new QTabWidget),
      EditBatchSizeRead(new QLineEdit),
      EditBatchSizeWrite(new QLineEdit),
      MemoFilterSource(new TLimitedPlainTextEdit(kNoteLimit)),
      MemoFilterDestination(new TLimitedPlainTextEdit(kNoteLimit)),
      CheckBoxFilterSource(new QCheckBox(QStringLiteral("User-Defined Source Filter"))),
      CheckBoxFilterDestination(new QCheckBox(QStringLiteral("User-Defined Destination Filter"))),
      PageControlInstance(new QTabWidget),
      compTypes_(config.Connection()) {
    setObjectName(QStringLiteral("CompTypeCoupleFRM"));
    DBLookupComboBox1->setObjectName(QStringLiteral("DBLookupComboBox1"));
    DBLookupComboBox2->setObjectName(QStringLiteral("DBLookupComboBox2"));
    Button1->setObjectName(QStringLiteral("Button1"));
    PageControl->setObjectName(QStringLiteral("PageControl"));
    PageControlDetails->setObjectName(QStringLiteral("PageControlDetails"));
    EditBatchSizeRead->setObjectName(QStringLiteral("EditBatchSizeRead"));
    EditBatchSizeWrite->setObjectName(QStringLiteral("EditBatchSizeWrite"));
    MemoFilterSource->setObjectName(QStringLiteral("MemoFilterSource"));
    MemoFilterDestination->setObjectName(QStringLiteral("MemoFilterDestination"));
    CheckBoxFilterSource->setObjectName(QStringLiteral("CheckBoxFilterSource"));
    CheckBoxFilterDestination->setObjectName(QStringLiteral("CheckBoxFilterDestination"));
    // The caption of a type couple is made of its two type names.
    DBEdit1->setEnabled(false);
    // The tag holds the state of the details pages, 1 for shown and 0 for hidden. It starts at 1
    // to agree with the caption "Hide Details".
    Button1->setProperty("tag", 1);

    // Header: the types beside the note.
    compTypes_.setSql(u"SELECT COMPTYPEID, NAME FROM ORV_COMPTYPE ORDER BY NAME");
    compTypes_.open();
    Dataset& couple = *config.DatasetOfKind(kind);
    // Both combo boxes share one list of types and differ in the field of the couple they are
    // bound to.
    new LookupComboBinder(DBLookupComboBox1, couple, u"COMPTYPE1ID", compTypes_, u"COMPTYPEID", u"NAME");
    new LookupComboBinder(DBLookupComboBox2, couple, u"COMPTYPE2ID", compTypes_, u"COMPTYPEID", u"NAME");
    auto* types = new QFormLayout(GroupCompType);
    types->addRow(QStringLiteral("Type #1:"), DBLookupComboBox1);
    types->addRow(QStringLiteral("Type #2:"), DBLookupComboBox2);
    DBMemo1->setMaximumHeight(60);
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->addWidget(GroupCompType, 1);
    headerRow->addWidget(Button1, 0, Qt::AlignBottom);

    // Class couples: the couples above, their field mapping and details below.
    QWidget* classPage = Page(PageControl, QStringLiteral("Class Couple"), QStringLiteral("TabClassCouple"));
    QWidget* instancePage = Page(PageControl, QStringLiteral("Component Instance"), QStringLiteral("TabCompInstance"));
    QWidget* propertiesPage = Page(PageControl, QStringLiteral("Properties"), QStringLiteral("TabProperties"));
    auto* classPanel = new QWidget;
    classPanel->setLayout(new QVBoxLayout);
    classPanel->layout()->setContentsMargins(0, 0, 0, 0);
    SplitterClassCouple->addWidget(classPanel);
    SplitterClassCouple->addWidget(PageControlDetails);
    // Without this the user could drag either half of the splitter down to nothing.
    SplitterClassCouple->setChildrenCollapsible(false);
    classPage->layout()->addWidget(SplitterClassCouple);
    QWidget* fieldPage = Page(PageControlDetails, QStringLiteral("Field Mapping"), QStringLiteral("TabFieldMapping"));
    QWidget* detailsPage = Page(PageControlDetails, QStringLiteral("Details"), QStringLiteral("TabDetails"));
    QWidget* scriptPage = Page(PageControlDetails, QStringLiteral("Scripts"), QStringLiteral("TabScripts"));
    ClassNetChangePage = Page(PageControlDetails, QStringLiteral("Net Change"), QStringLiteral("TabClassNetChange"));
    ClassDeferredPage =
        Page(PageControlDetails, QStringLiteral("Deferred Actions"), QStringLiteral("TabClassDeferredActions"));

    auto* batch = new QGroupBox(QStringLiteral("Batch Size"));
    auto* batchLayout = new QFormLayout(batch);
    batchLayout->addRow(QStringLiteral("Read:"), EditBatchSizeRead);
    batchLayout->addRow(QStringLiteral("Write:"), EditBatchSizeWrite);
    for (QPlainTextEdit* memo : {MemoFilterSource, MemoFilterDestination}) {
        // Tab moves on to the next control instead of putting a tab character into the filter.
        memo->setTabChangesFocus(true);
    }
    for (QLineEdit* edit : {EditBatchSizeRead, EditBatchSizeWrite}) {
        // The edit is the parent of its filter, so the two are destroyed together.
        edit->installEventFilter(new TDigitsOnly(edit));
        edit->setMaximumWidth(120);
    }
    auto* filters = new QGroupBox(QStringLiteral("Filters"));
    auto* filterLayout = new QGridLayout(filters);
    filterLayout->addWidget(new QLabel(QStringLiteral("Source:")), 0, 0);
    filterLayout->addWidget(CheckBoxFilterSource, 0, 1, Qt::AlignRight);
    filterLayout->addWidget(MemoFilterSource, 1, 0, 1, 2);
    filterLayout->addWidget(new QLabel(QStringLiteral("Destination:")), 2, 0);
    filterLayout->addWidget(CheckBoxFilterDestination, 2, 1, Qt::AlignRight);
    filterLayout->addWidget(MemoFilterDestination, 3, 0, 1, 2);
    auto* detailsRow = new QHBoxLayout;
    detailsRow->addWidget(batch, 0, Qt::AlignTop);
    detailsRow->addWidget(filters, 1);
    // addLayout belongs to the box layouts and not to QLayout, hence the cast; Page made this
    // layout a QVBoxLayout.
    static_cast<QVBoxLayout*>(detailsPage->layout())->addLayout(detailsRow);

    ClassCoupleFrame = new TClassCoupleMappingFRM(this, classPanel, config);
    ClassCoupleFrame->SetDataSource(DSDetail);
    classPanel->layout()->addWidget(ClassCoupleFrame);
    // The values follow the member order of TClassCoupleDetails. Source and destination controls
    // have the same types, so a swapped pair would still compile and show the wrong filter.
    ClassCoupleFrame->SetDetails({CheckBoxFilterSource, CheckBoxFilterDestination, MemoFilterSource,
                                  MemoFilterDestination, EditBatchSizeRead, EditBatchSizeWrite});
    FieldCoupleFrame = new TFieldCoupleMappingFRM(this, fieldPage, &config.Sequence(), config.Connection());
    FieldCoupleFrame->SetDataSource(DSDetail);
    fieldPage->layout()->addWidget(FieldCoupleFrame);
    ClassCoupleFrame->SetFieldCoupleFrame(FieldCoupleFrame);

    auto* instanceSplitter = new QSplitter(Qt::Vertical);
    instanceSplitter->setObjectName(QStringLiteral("SplitterCompInstance"));
    auto* instancePanel = new QWidget;
    instancePanel->setLayout(new QVBoxLayout);
    instancePanel->layout()->setContentsMargins(0, 0, 0, 0);
    instanceSplitter->addWidget(instancePanel);
    instanceSplitter->addWidget(PageControlInstance);
    instanceSplitter->setChildrenCollapsible(false);
    instancePage->layout()->addWidget(instanceSplitter);
    CompInstCoupleFrame = new TCompInstCoupleMappingFRM(this, instancePanel, config);
    CompInstCoupleFrame->SetDataSource(DSDetail);
    instancePanel->layout()->addWidget(CompInstCoupleFrame);
    InstanceNetChangePage =
        Page(PageControlInstance, QStringLiteral("Net Change"), QStringLiteral("TabInstanceNetChange"));
    InstanceDeferredPage =
        Page(PageControlInstance, QStringLiteral("Deferred Actions"), QStringLiteral("TabInstanceDeferredActions"));
    QWidget* instancePropertiesPage =
        Page(PageControlInstance, QStringLiteral("Properties"), QStringLiteral("TabInstanceProperties"));
    InstanceProperties = new TPropertieMasterFRM(this, instancePropertiesPage, config);
    InstanceProperties->SetDetailSource(&config.DSAllProperties);
    instancePropertiesPage->layout()->addWidget(InstanceProperties);
    CompInstCoupleFrame->SetPropertiesFrame(InstanceProperties);
    // Makes the net-change and deferred-action frames of one couple level. The last two parameters
    // are references to pointers, so that the call sets the members themselves; both frames get
    // the same mode, which tells class couples from instance couples.
    const auto pair = [this, &config](QWidget* valuesPage, QWidget* actionsPage, int mode, TNetChangeFRM*& values,
                                      TDeferredActionFRM*& actions) {
        values = new TNetChangeFRM(this, valuesPage, config);
        actions = new TDeferredActionFRM(this, actionsPage, config);
        values->SetMode(mode);
        actions->SetMode(mode);
        values->SetDetailSource(DSDetail);
        actions->SetDetailSource(DSDetail);
        valuesPage->layout()->addWidget(values);
        actionsPage->layout()->addWidget(actions);
    };
    pair(ClassNetChangePage, ClassDeferredPage, TNetChangeFRM::kClassCoupleMode, ClassNetChange, ClassDeferredActions);
    pair(InstanceNetChangePage, InstanceDeferredPage, TNetChangeFRM::kInstanceCoupleMode, InstanceNetChange,
         InstanceDeferredActions);
    // LinkOf copies the frame pointers, so it can be called only after pair has set them.
    ClassCoupleFrame->Values = LinkOf(ClassNetChange, ClassDeferredActions);
    CompInstCoupleFrame->Values = LinkOf(InstanceNetChange, InstanceDeferredActions);

    ScriptFrame = new TScriptClassCoupleFRM(this, scriptPage, config.Connection(), config.Sequence());
    scriptPage->layout()->addWidget(ScriptFrame);
    ClassCoupleFrame->AttachScriptFrame(ScriptFrame);

    Properties = new TPropertieMasterFRM(this, propertiesPage, config);
    Properties->SetDetailSource(DSDetail);
    propertiesPage->layout()->addWidget(Properties);
    // An edited property lives outside the couple's dataset, so the dataset is put into edit state
    // to show the change. One that is already being edited or inserted is left alone, and one that
    // is closed or empty has no row to edit.
    Properties->OnModified = [this] {
        if (Dataset* detail = DSDetail->dataset(); detail != nullptr && detail->state() == DatasetState::Browse &&
                                                  detail->isOpen() && !detail->isEmpty()) {
            detail->edit();
        }
    };

    ClassCoupleFrame->SaveAllRequested = [this] { SaveFromLineChange(); };
    // Dropping the changes of a line also cancels a pending edit of the couple's own row; in
    // browse state there is nothing to cancel.
    ClassCoupleFrame->CancelRequested = [this] {
        if (Dataset* detail = DSDetail->dataset(); detail != nullptr && detail->state() != DatasetState::Browse) {
            detail->cancel();
        }
    };
    CompInstCoupleFrame->SaveAllRequested = [this] { SaveFromLineChange(); };

    // Relies on the base class having set a QVBoxLayout; the header and the pages are added after
    // what it already holds.
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    layout->addWidget(header);
    layout->addWidget(PageControl, 1);
    connect(Button1, &QPushButton::clicked, this, &TCompTypeCoupleFRM::Button1Click);
    // Other types: the trees show their instances and classes.
    for (QComboBox* combo : {DBLookupComboBox1, DBLookupComboBox2}) {
        // activated is sent for a choice by the user and not when code sets the combo box, so
        // loading a record does not refill the trees from here. Both sides are renewed whichever
        // box changed.
        connect(combo, qOverload<int>(&QComboBox::activated), this, [this] {
            CompInstCoupleFrame->SetSourceTypeName(TypeName(1));
            CompInstCoupleFrame->SetDestinationTypeName(TypeName(2));
            ClassCoupleFrame->SetSourceTypeName(TypeName(1));
            ClassCoupleFrame->SetDestinationTypeName(TypeName(2));
            CompInstCoupleFrame->RefillTrees();
            ClassCoupleFrame->RefillTrees();
        });
    }
}

TCompTypeCoupleFRM::~TCompTypeCoupleFRM() = default;

// Reads the text the combo box shows, so the header must be loaded before the name is asked for.
// Each side other than 1 is taken as side 2.
QString TCompTypeCoupleFRM::TypeName(int side) const {
    return (side == 1 ? DBLookupComboBox1 : DBLookupComboBox2)->currentText();
}

// Flips the tag and makes the rest follow it: from 1 it goes to 0, the details are hidden, and the
// caption names the next action, "Show Details".
void TCompTypeCoupleFRM::Button1Click() {
    const int tag = Button1->property("tag").toInt() == 1 ? 0 : 1;
    Button1->setProperty("tag", tag);
    PageControlDetails->setVisible(tag == 1);
    Button1->setText(tag == 0 ? QStringLiteral("Show Details") : QStringLiteral("Hide Details"));
}

// The header is loaded first because the type names passed on below are read from its combo boxes.
// The frames get the server manager, null without a host, before they load their lines.
void TCompTypeCoupleFRM::LoadDetail(int64_t key) {
    TDetailHeaderFRM::LoadDetail(key);
    TServerManager* server = Host() != nullptr ? Host()->ServerManager() : nullptr;
    ClassCoupleFrame->SetServerManager(server);
    FieldCoupleFrame->SetServerManager(server);
    CompInstCoupleFrame->SetServerManager(server);
    ClassCoupleFrame->SetSourceTypeName(TypeName(1));
    ClassCoupleFrame->SetDestinationTypeName(TypeName(2));
    TDetailMappingFRM::MetaInfoAvailable = true;
    ClassCoupleFrame->LoadDetail(key);
    // The flag is static and thus shared by the mapping frames. It is set again so that whatever
    // the class couple load left in it does not carry over to the instance couples.
    TDetailMappingFRM::MetaInfoAvailable = true;
    CompInstCoupleFrame->SetSourceTypeName(TypeName(1));
    CompInstCoupleFrame->SetDestinationTypeName(TypeName(2));
    CompInstCoupleFrame->LoadDetail(key);
    Properties->LoadProperties(u"ORV_COMPTYPECOUPLE", key);
    // A new couple's properties would be written without their owner: they wait for its first save.
    Properties->setEnabled(key > 0);
}

// Adds the edits held by the child frames to the state of the header. SaveDetail returns at once
// when this is false, so a new place for edits must be counted here or its changes are not saved.
bool TCompTypeCoupleFRM::IsModified() const {
    return TDetailHeaderFRM::IsModified() || Properties->Modified || InstanceProperties->Modified ||
           ClassCoupleFrame->CurrentCoupleChanged() || CompInstCoupleFrame->ValuesModified();
}

void TCompTypeCoupleFRM::SaveFromLineChange() {
    // Taken before the save, so that the step after it needs nothing more from this frame.
    TSequenceDM& sequence = Config().Sequence();
    if (!SaveDetail()) {
        return;
    }
    try {
        sequence.IncrementSchemaParam(TSequenceDM::kSchemaVersion);
    } catch (const std::exception& e) {
        // The couple is already saved at this point, so a failure to raise the version is reported
        // and does not undo it.
        UserPrompt::error(ReportedErrorText(e));
    }
}

// Returns true when the save succeeded or there was nothing to save, and false when a check or the
// write failed. The steps depend on their order: ask and check, note what is about to be written,
// write, then bring the frames up to date.
bool TCompTypeCoupleFRM::SaveDetail() {
    if (!IsModified()) {
        return true;
    }
    // The questions first, before anything is written.
    TCoupleSavePlan plan;
    // Cleared for each save, so that a Yes given to an earlier one is not used again.
    saveTypeProperties_ = false;
    if (Properties->Modified) {
        // Values that fail the check end the save before the user is asked anything.
        if (!Properties->CheckProperties()) {
            return false;
        }
        TConfirmPropertyChangedDLG ask(this);
        if (UserPrompt::runModal(ask) == TQuestionDLG::Yes) {
            saveTypeProperties_ = true;
        } else {
            // Any answer but Yes puts the stored properties back, and the save goes on without
            // them.
            Properties->LoadProperties(u"ORV_COMPTYPECOUPLE", GetKey());
        }
    }
    ClassCoupleFrame->PlanSave(plan);
    CompInstCoupleFrame->PlanSave(plan);
    if (ScriptFrame->Changed) {
        const int line = ClassCoupleFrame->CurrentLine();
        // The check needs a current class couple, which gives the script its name, and a host to
        // run it. A rejected script ends the save while nothing is written yet.
        if (ClassCoupleFrame->Couple(line) != nullptr && Host() != nullptr &&
            !Host()->ValidateScript(ScriptFrame->Text(), ClassCoupleFrame->ScriptName(line, TypeName(1), TypeName(2)))) {
            return false;
        }
        plan.SaveScript = true;
    }
    // Read back after the save: the current class couple's details and the instance couple's values
    // and properties, when they were written. Both pages show some of the same values.
    const bool valuesWritten = ClassCoupleFrame->Values.Modified() || CompInstCoupleFrame->ValuesModified();
    // Worked out before the write because flags behind these values are cleared further down. A
    // changed value counts for both pages, whichever of them it was edited on.
    const bool currentCoupleWritten =
        ClassCoupleFrame->CurrentCoupleChanged() || plan.SaveScript || valuesWritten;
    const bool instanceCoupleWritten = valuesWritten || plan.SaveInstanceProperties;
    // Compared with the id after the save: a difference shows that the couple's row got its key
    // only now.
    const int64_t keyBefore = GetKey();
    // The couple's row is written with every save: its MODIFICATIONDATE tells of the change.
    if (Dataset* detail = DSDetail->dataset(); detail != nullptr && detail->state() == DatasetState::Browse &&
                                              detail->isOpen() && !detail->isEmpty()) {
        detail->edit();
    }
    // SaveOwnRows takes no arguments, so the plan reaches it through this member.
    plan_ = plan;
    // SaveOwnRows sets this as its last step. If it is still false after the base save, the frames
    // are reloaded in full.
    ownRowsWritten_ = false;
    // A failed write may close this frame (the configurator rebuilds its tree): nothing of it is used then.
    if (!TDetailHeaderFRM::SaveDetail()) {
        return false;
    }
    const int64_t id = DSDetail->dataset()->field(u"COMPTYPECOUPLEID").asInteger();
    ShowNotWritten(plan_);
    if (Host() != nullptr) {
        Host()->SetSelectedCaption(TypeName(1) + QStringLiteral(" - ") + TypeName(2));
    }
    // What these flags marked is stored by now; left set, they would still count as unsaved
    // changes of the current class couple.
    FieldCoupleFrame->Changed = false;
    ScriptFrame->Changed = false;
    if (NeedsReloadAfterSave(keyBefore, id)) {
        LoadDetail(id);
        return true;
    }
    // The lines hold what was written: only what the save wrote beyond them is read back.
    TDetailHeaderFRM::LoadDetail(id);
    const bool flipped = ClassCoupleFrame->AcceptSave();
    // A changed direction is reason enough to read both pages again, even if no value was edited,
    // because the stored field couples and value captions were rewritten with it.
    if (currentCoupleWritten || flipped) {
        ClassCoupleFrame->ShowCurrentCouple();
    }
    if (instanceCoupleWritten || flipped) {
        CompInstCoupleFrame->ShowCurrentCouple();
    }
    if (saveTypeProperties_) {
        Properties->LoadProperties(u"ORV_COMPTYPECOUPLE", id);
    }
    return true;
}

// Decides between a full reload and the short refresh. If key 5 stays 5, the lines were all
// updated and none was skipped or removed, the result is false; a single inserted line makes it
// true.
bool TCompTypeCoupleFRM::NeedsReloadAfterSave(int64_t keyBefore, int64_t key) const {
    // New rows have ids the lines do not know; lines left out or removed would still be shown.
    return keyBefore != key || !ownRowsWritten_ || newRowsWritten_ || !plan_.Ignored.isEmpty() ||
           !plan_.Duplicates.isEmpty() || !plan_.UnnamedLines.empty() ||
           !ClassCoupleFrame->RemovedLines().empty() || !CompInstCoupleFrame->RemovedLines().empty();
}

// Writes what hangs on the couple's row, so that row must already have its id in the dataset. It
// goes by the plan_ and saveTypeProperties_ that SaveDetail set just before.
void TCompTypeCoupleFRM::SaveOwnRows() {
    const int64_t id = DSDetail->dataset()->field(u"COMPTYPECOUPLEID").asInteger();
    newRowsWritten_ = CompInstCoupleFrame->SaveInstanceCouples(id, plan_);
    // The call stands to the left of the || on purpose of order: the other way round, an inserted
    // instance couple would make the operator skip the call, and the class couples would not be
    // written.
    newRowsWritten_ =
        ClassCoupleFrame->SaveClassCouples(id, TypeName(1), TypeName(2), plan_) || newRowsWritten_;
    if (saveTypeProperties_) {
        // A failure there spoils this transaction: its commit rolls everything back.
        Properties->SaveProperties();
    }
    // Reached only when none of the writes above threw.
    ownRowsWritten_ = true;
}

// Shows up to two messages, duplicates first and then lines with a missing side; an empty list
// shows none. A message is the heading followed by one couple per row.
void TCompTypeCoupleFRM::ShowNotWritten(const TCoupleSavePlan& plan) {
    const auto list = [](const QString& heading, const QStringList& lines) {
        QString text = heading + u'\n';
        for (const QString& line : lines) {
            text += line + u'\n';
        }
        UserPrompt::information(text, QStringLiteral("Information"));
    };
    if (!plan.Duplicates.isEmpty()) {
        list(kDuplicated, plan.Duplicates);
    }
    if (!plan.Ignored.isEmpty()) {
        list(GetLanguageString(kSideMissing), plan.Ignored);
    }
}

// The base class cancels the header first. The change flags are dropped before the frames load
// again, so that the reload does not start with edits that were just given up.
void TCompTypeCoupleFRM::CancelDetail() {
    TDetailHeaderFRM::CancelDetail();
    FieldCoupleFrame->Changed = false;
    ScriptFrame->Changed = false;
    ClassCoupleFrame->ForgetCurrentChanges();
    ClassCoupleFrame->LoadDetail(GetKey());
    CompInstCoupleFrame->LoadDetail(GetKey());
    Properties->LoadProperties(u"ORV_COMPTYPECOUPLE", GetKey());
}

// Closing and opening runs the query again, which brings added or renamed types into both combo
// boxes. A list that was not open is simply opened.
void TCompTypeCoupleFRM::RefreshLookups() {
    TDetailHeaderFRM::RefreshLookups();
    if (compTypes_.isOpen()) {
        compTypes_.close();
    }
    compTypes_.open();
}

// Qt sends no close event to child widgets when their parent closes, so the frames are closed one
// by one, before the base class handles the event. The list names the common base type because the
// frames are of different classes.
void TCompTypeCoupleFRM::closeEvent(QCloseEvent* event) {
    for (TDockableFRM* frame : std::initializer_list<TDockableFRM*>{
             ClassCoupleFrame, FieldCoupleFrame, CompInstCoupleFrame, ScriptFrame, ClassNetChange, InstanceNetChange,
             ClassDeferredActions, InstanceDeferredActions}) {
        frame->close();
    }
    TDetailHeaderFRM::closeEvent(event);
}
