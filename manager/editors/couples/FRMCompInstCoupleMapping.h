// The instance couples of a type couple: the instances of side 1 in the left tree, those of side 2 in
// the right one; a line pairs one of each ("Component Instance #1", "Component Instance #2").
//
//   frame->SetDataSource(&config.DSCompTypeCouple);
//   frame->LoadDetail(typeCoupleId);
//   frame->PlanSave(plan);                    // before the save's transaction: questions and checks
//   frame->SaveInstanceCouples(id, plan);     // inside it
//
// - A line is written only when both its captions name an instance of their side (instance names are
//   unique in the repository); any other line is listed in `Ignored` of the plan and left as stored.
// - A removed couple that no profile uses goes with its class-couple values, deferred actions and
//   own properties; one in use stays, and the profiles using it were listed.
// - The current couple's properties are read once their page is shown (at once while it is, or
//   when they hold changes).
// Window thread only.
#pragma once

#include <QStringList>

#include <set>

#include "FRMDetailMapping.h"
#include "SqlStatement.h"
#include "UNTCoupleValues.h"

class TConfigDM;
class TPropertieMasterFRM;

namespace orvcouples {

// A tree node (couple -1, its instance) or a line (its couple, -1 while new; instance -1 when read).
class TCompInstInfo : public TMappingInfo {
public:
    TCompInstInfo(int32_t coupleId = -1, int32_t instanceId = -1) : CoupleId(coupleId), InstanceId(instanceId) {}
    std::unique_ptr<TObjectInfo> Clone() const override { return std::make_unique<TCompInstInfo>(*this); }
    int32_t CoupleId;
    int32_t InstanceId;
};

}  // namespace orvcouples

// What the save of a type couple decided before its transaction.
struct TCoupleSavePlan {
    QStringList Ignored;               // lines not written: a side missing
    QStringList Duplicates;            // class couple lines not written: an earlier one is the same
    std::set<int32_t> KeptInstanceCouples;  // removed but used by a profile
    std::set<int32_t> KeptClassCouples;     // removed but used by a data transfer
    std::set<int> UnnamedLines;        // class couple lines left unsaved (the name question)
    std::set<int> DuplicateLines;      // class couple lines that repeat an earlier one
    bool SaveInstanceProperties = false;
    bool SaveScript = false;
};

class TCompInstCoupleMappingFRM : public TDetailMappingFRM {
    Q_OBJECT

public:
    TCompInstCoupleMappingFRM(QWidget* owner, QWidget* panel, TConfigDM& config);

    void FillTree() override;
    void FillSecondTree() override;
    void FillGrid() override;
    void AddFromTree(QWidget* source, QTableView* target, int column, int row) override;
    void AddFromSecondTree(QWidget* source, QTableView* target, int column, int row) override;
    void DeleteLine() override;

    void SetSourceTypeName(const QString& name);
    void SetDestinationTypeName(const QString& name);
    void ShowCurrentCouple();
    // The checks and questions of a save, before its transaction.
    void PlanSave(TCoupleSavePlan& plan);
    // True when a line was written as a new row (its id is known to the repository only).
    bool SaveInstanceCouples(int64_t typeCoupleId, const TCoupleSavePlan& plan);
    bool ValuesModified() const;
    void SetPropertiesFrame(TPropertieMasterFRM* frame);

    const orvcouples::TCompInstInfo* Line(int line) const;
    // Asked on moving to another line while the values hold changes: true to save them first.
    std::function<void()> SaveAllRequested;

    TCoupleValuesLink Values;

protected:
    void LoadDone() override { ShowCurrentCouple(); }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FillSide(QTreeWidget* tree, int side);
    void LoadCoupleProperties(int32_t couple);
    TConfigDM& config_;
    // Prepared once per frame, run again at each load and save.
    SqlStatement instanceRows_;
    SqlStatement coupleRows_;
    SqlStatement coupleStored_;
    SqlStatement coupleUpdate_;
    SqlStatement coupleInsert_;
    TPropertieMasterFRM* properties_ = nullptr;
    // The properties of this couple wait for their page to be shown.
    bool propertiesPending_ = false;
    int32_t pendingCouple_ = -1;
};
