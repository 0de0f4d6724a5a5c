/*
 * Pairs instances of the two component types of a couple in a grid and keeps the panels below it
 * on the current line. Loading fills the trees from ORV_COMPINSTANCE and the grid from
 * ORV_COMPINSTCOUPLE; a line holds two captions and a couple id, and saving turns the captions
 * back into instance ids through the tree nodes. A save has two phases that share a plan: PlanSave
 * asks and checks, then SaveInstanceCouples writes by its result, so that order is required. A
 * change of line ends in ShowCurrentCouple, which loads the values link and, at once or later, the
 * properties frame.
 */
#include "FRMCompInstCoupleMapping.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTableView>
#include <QTreeWidget>

#include "DLGConfirmPropertyChanged.h"
#include "DMConfig.h"
#include "FRMPropertieMaster.h"
#include "SqlStatement.h"
#include "UNTLanguage.h"
#include "UNTRowValues.h"
#include "UserPrompt.h"

using orvcouples::TCompInstInfo;

namespace {

constexpr int32_t kProfilesTitle = 2050;

}  // namespace

// The couples are read with left joins, so one whose instance row is gone still gives a line, with
// a null name, instead of dropping out of the grid. The stored check asks for id and owner
// together: an id that belongs to another type couple finds no row.
TCompInstCoupleMappingFRM::TCompInstCoupleMappingFRM(QWidget* owner, QWidget* panel, TConfigDM& config)
    : TDetailMappingFRM(owner, panel, &config.Sequence()),
      config_(config),
      instanceRows_(
          config.Connection(),
          u"SELECT COMPINSTANCEID, NAME FROM ORV_COMPINSTANCE WHERE COMPTYPEID = :TYPE ORDER BY NAME"),
      coupleRows_(config.Connection(),
                  u"SELECT C.COMPINSTCOUPLEID, I1.NAME, I2.NAME FROM ORV_COMPINSTCOUPLE C "
                  u"LEFT JOIN ORV_COMPINSTANCE I1 ON I1.COMPINSTANCEID = C.COMPINSTANCE1ID "
                  u"LEFT JOIN ORV_COMPINSTANCE I2 ON I2.COMPINSTANCEID = C.COMPINSTANCE2ID "
                  u"WHERE C.COMPTYPECOUPLEID = :ID ORDER BY C.COMPINSTCOUPLEID"),
      coupleStored_(config.Connection(),
                    u"SELECT COUNT(*) FROM ORV_COMPINSTCOUPLE WHERE COMPINSTCOUPLEID = :ID AND "
                    u"COMPTYPECOUPLEID = :OWNER"),
      coupleUpdate_(config.Connection(),
                    u"UPDATE ORV_COMPINSTCOUPLE SET COMPINSTANCE1ID = :I1, COMPINSTANCE2ID = :I2 "
                    u"WHERE COMPINSTCOUPLEID = :ID"),
      coupleInsert_(config.Connection(),
                    u"INSERT INTO ORV_COMPINSTCOUPLE (COMPINSTCOUPLEID, COMPINSTANCE1ID, "
                    u"COMPINSTANCE2ID, COMPTYPECOUPLEID) VALUES (:ID, :I1, :I2, :TC)") {
    setObjectName(QStringLiteral("CompInstCoupleMappingFRM"));
    SelectNextAfterAdd = true;
    SetColumnTitles({QStringLiteral("Component Instance #1"), QStringLiteral("Component Instance #2")});
    StringGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // A move between the columns of one line reloads nothing, and a change to no row, or one while
    // Key is 0, is passed over.
    connect(this, &TDetailTreeGridForm::CurrentCellChanged, this, [this](int row, int, int previous, int) {
        if (row != previous && row >= 0 && Key != 0) {
            ShowCurrentCouple();
        }
    });
    FormCreate();
}

// The cast gives null for a line without an object as well as for an object of another type, so
// callers test the result first.
const TCompInstInfo* TCompInstCoupleMappingFRM::Line(int line) const {
    return dynamic_cast<const TCompInstInfo*>(Lines().Object(line));
}

void TCompInstCoupleMappingFRM::SetSourceTypeName(const QString& name) {
    LabelTree->setText(name);
}

void TCompInstCoupleMappingFRM::SetDestinationTypeName(const QString& name) {
    LabelTreeEx->setText(name);
}

// One statement serves both trees: the side picks the type bound to :TYPE. The instance id put in
// each node here is what SaveInstanceCouples later writes.
void TCompInstCoupleMappingFRM::FillSide(QTreeWidget* tree, int side) {
    instanceRows_.setParam(u"TYPE", TypeId(side));
    for (orvado::Recordset rs = instanceRows_.open(); !rs.Eof(); rs.MoveNext()) {
        AddMappingNode(tree, nullptr, RowText(rs[1].GetValue()),
                       std::make_unique<TCompInstInfo>(-1, RowInt(rs[0].GetValue(), -1)));
    }
}

void TCompInstCoupleMappingFRM::FillTree() {
    FillSide(TreeView, 1);
}

void TCompInstCoupleMappingFRM::FillSecondTree() {
    FillSide(TreeViewEx, 2);
}

void TCompInstCoupleMappingFRM::FillGrid() {
    coupleRows_.setParam(u"ID", Key);
    for (orvado::Recordset rs = coupleRows_.open(); !rs.Eof(); rs.MoveNext()) {
        // The line keeps the couple id alone; its instances are found again from the captions when
        // it is saved.
        const TCompInstInfo line(RowInt(rs[0].GetValue(), -1), -1);
        PutLine({RowText(rs[1].GetValue()), RowText(rs[2].GetValue())}, &line, -1, false, false);
    }
}

// Also receives drops from the right tree and hands them on, since the source decides which column
// gets the caption. A node must be current in the source tree.
void TCompInstCoupleMappingFRM::AddFromTree(QWidget* source, QTableView* target, int column, int row) {
    if (source == TreeViewEx) {
        AddFromSecondTree(source, target, column, row);
        return;
    }
    const QTreeWidgetItem* node = TreeView->currentItem();
    PutLine({node->text(0), QString()}, NodeInfo(node), row, true, true);
    TDetailMappingFRM::AddFromTree(source, target, column, row);
}

void TCompInstCoupleMappingFRM::AddFromSecondTree(QWidget* source, QTableView* target, int column, int row) {
    const QTreeWidgetItem* node = TreeViewEx->currentItem();
    PutLine({QString(), node->text(0)}, NodeInfo(node), row, true, true);
    TDetailMappingFRM::AddFromTree(source, target, column, row);
}

void TCompInstCoupleMappingFRM::DeleteLine() {
    TDetailMappingFRM::DeleteLine();
    ShowCurrentCouple();
}

// Without a line, or with a line that has no object, the couple is -1 and is loaded as such, so
// the panels do not stay on the previous couple.
void TCompInstCoupleMappingFRM::ShowCurrentCouple() {
    const TCompInstInfo* line = Line(CurrentLine());
    const int32_t couple = line != nullptr ? line->CoupleId : -1;
    Values.LoadCouple(couple);
    if (properties_ == nullptr) {
        return;
    }
    // A page the user has not opened reads its rows when it is; changed ones are never left there.
    propertiesPending_ = !properties_->isVisible() && !properties_->Modified;
    if (propertiesPending_) {
        // Kept for the Show event in eventFilter. Each further change of line overwrites it, so
        // just the last couple chosen is read.
        pendingCouple_ = couple;
    } else {
        LoadCoupleProperties(couple);
    }
}

void TCompInstCoupleMappingFRM::LoadCoupleProperties(int32_t couple) {
    propertiesPending_ = false;
    properties_->CoupleId = couple;
    properties_->LoadProperties(u"ORV_COMPTYPECOUPLE", TPropertieMasterFRM::kOverview);
    properties_->LoadOverrides(u"ORV_COMPINSTCOUPLE", TPropertieMasterFRM::kOverview);
}

// Watching the frame is what lets eventFilter notice that it is shown and run a pending load.
void TCompInstCoupleMappingFRM::SetPropertiesFrame(TPropertieMasterFRM* frame) {
    properties_ = frame;
    properties_->installEventFilter(this);
}

bool TCompInstCoupleMappingFRM::ValuesModified() const {
    return Values.Modified();
}

// Two kinds of events arrive here: those of the properties frame, where Show starts the delayed
// load, and the rest, which may lead to another line and go to AskBeforeLineChange first.
bool TCompInstCoupleMappingFRM::eventFilter(QObject* watched, QEvent* event) {
    if (watched == properties_) {
        if (event->type() == QEvent::Show && propertiesPending_) {
            LoadCoupleProperties(pendingCouple_);
        }
        return TDetailMappingFRM::eventFilter(watched, event);
    }
    const bool swallowed = AskBeforeLineChange(
        watched, event, Values.Modified(),
        [this] {
            if (SaveAllRequested) {
                SaveAllRequested();
            }
        },
        [this] { Values.Forget(); });
    // Returning true stops the event, so the watched widget does not act on it.
    if (swallowed) {
        return true;
    }
    return TDetailMappingFRM::eventFilter(watched, event);
}

void TCompInstCoupleMappingFRM::PlanSave(TCoupleSavePlan& plan) {
    for (const std::unique_ptr<TObjectInfo>& removed : RemovedLines()) {
        const auto* line = dynamic_cast<const TCompInstInfo*>(removed.get());
        // A line removed before its first save has couple id -1 and no row that a profile could
        // refer to.
        if (line == nullptr || line->CoupleId <= 0) {
            continue;
        }
        if (!config_.CheckObjectNotUsed(u"SELECT DISTINCT P.NAME FROM ORV_COMPINSTPROF U JOIN ORV_PROFILE P ON "
                                        u"P.PROFILEID = U.PROFILEID WHERE U.COMPINSTCOUPLEID = :ID ORDER BY P.NAME",
                                        {orvado::Value(line->CoupleId)}, {u"NAME"}, GetLanguageString(kProfilesTitle))) {
            plan.KeptInstanceCouples.insert(line->CoupleId);
        }
    }
    for (int n = 1; n <= Lines().LineCount(); ++n) {
        if (Line(n) == nullptr) {
            continue;
        }
        const QString first = Lines().Text(n, 0);
        const QString second = Lines().Text(n, 1);
        // A caption without a node in its tree counts as a missing side. With A on the left and
        // nothing on the right the entry reads "A - ".
        if (FindNode(TreeView, first) == nullptr || FindNode(TreeViewEx, second) == nullptr) {
            plan.Ignored << first + QStringLiteral(" - ") + second;
        }
    }
    if (properties_ != nullptr && properties_->Modified) {
        TConfirmPropertyChangedDLG ask(this);
        if (UserPrompt::runModal(ask) == TQuestionDLG::Yes) {
            plan.SaveInstanceProperties = true;
        } else {
            // Modified is still set here, so the stored properties are read at once, even on a
            // hidden page, and replace the edits.
            ShowCurrentCouple();
        }
    }
}

// Deletes the removed couples, writes the lines, then the values and properties of the current
// couple. It expects the plan of PlanSave and an open transaction of the caller.
bool TCompInstCoupleMappingFRM::SaveInstanceCouples(int64_t typeCoupleId, const TCoupleSavePlan& plan) {
    bool inserted = false;
    for (const std::unique_ptr<TObjectInfo>& removed : RemovedLines()) {
        const auto* line = dynamic_cast<const TCompInstInfo*>(removed.get());
        if (line == nullptr || line->CoupleId <= 0 || plan.KeptInstanceCouples.count(line->CoupleId) != 0) {
            continue;
        }
        const std::vector<orvado::Value> id{orvado::Value(line->CoupleId)};
        // Rows that refer to the couple go before the couple itself. Properties are found by table
        // name and record id together, as the same number may be an id in another table.
        config_.ExecuteRepositorySQL(u"DELETE FROM ORV_CLASSCOMPINST WHERE COMPINSTCOUPLEID = :ID", id);
        config_.ExecuteRepositorySQL(u"DELETE FROM ORV_DEFERREDACTION WHERE COMPINSTCOUPLEID = :ID", id);
        config_.ExecuteRepositorySQL(
            u"DELETE FROM ORV_PROPERTIES WHERE TABLENAME = 'ORV_COMPINSTCOUPLE' AND RECORDID = :ID", id);
        config_.ExecuteRepositorySQL(u"DELETE FROM ORV_COMPINSTCOUPLE WHERE COMPINSTCOUPLEID = :ID", id);
    }
    for (int n = 1; n <= Lines().LineCount(); ++n) {
        const TCompInstInfo* line = Line(n);
        if (line == nullptr) {
            continue;
        }
        const QTreeWidgetItem* first = FindNode(TreeView, Lines().Text(n, 0));
        const QTreeWidgetItem* second = FindNode(TreeViewEx, Lines().Text(n, 1));
        if (first == nullptr || second == nullptr) {
            continue;  // listed by the plan
        }
        // The ids come from the nodes because a line read from the repository has instance id -1.
        // The cast relies on FillSide having filled both trees.
        const orvado::Value instance1(static_cast<const TCompInstInfo*>(NodeInfo(first))->InstanceId);
        const orvado::Value instance2(static_cast<const TCompInstInfo*>(NodeInfo(second))->InstanceId);
        // A couple id alone does not make a line stored. If it holds 7 but no row 7 exists under
        // this type couple, the line is inserted with a new id.
        const bool stored = IsStoredRow(coupleStored_, line->CoupleId, typeCoupleId);
        SqlStatement& write = stored ? coupleUpdate_ : coupleInsert_;
        write.setParam(u"ID", stored ? line->CoupleId : NextId(u"ORV_COMPINSTCOUPLE"));
        write.setParam(u"I1", instance1);
        write.setParam(u"I2", instance2);
        // The update has no :TC parameter, so the owner is bound for an insert alone. The new id
        // is not put into the line; the result tells the caller to reload.
        if (!stored) {
            write.setParam(u"TC", typeCoupleId);
            inserted = true;
        }
        write.execute();
    }
    if (Values.Modified()) {
        Values.SaveValues();
    }
    // A failure there spoils this transaction: its commit rolls everything back.
    if (plan.SaveInstanceProperties && properties_ != nullptr) {
        properties_->SaveProperties();
    }
    return inserted;
}
