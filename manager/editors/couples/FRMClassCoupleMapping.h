// The class couples of a type couple: the classes of side 1 (left tree) and side 2 (right tree) from
// the server's meta information; a line pairs one of each with a direction (two arrows in the
// "Direction" cell, changed by a click), a name, batch sizes, filters and a mapping script. The
// current line drives the field couple frame, the script frame, the details controls of the type
// couple editor and the net-change and deferred-action frames of its page.
//
//   frame->SetFieldCoupleFrame(fields);  frame->AttachScriptFrame(script);  frame->Details = {...};
//   frame->LoadDetail(typeCoupleId);
//   frame->PlanSave(plan);                                   // questions and checks, before writing
//   frame->SaveClassCouples(id, u"OleDB"_s, u"OleDB"_s, plan);   // inside the save's transaction
//
// - Direction 1 stores the side-1 class as CLASSSRCNAME, 2 the side-2 class; a couple whose direction
//   changed has its field couples rewritten by the new direction.
// - Not written: a line with a class missing (listed in the plan's Ignored), a later line with the
//   same classes and direction as an earlier one (Duplicates), a nameless line whose question was not
//   answered Yes (Yes names it "New Object").
// - A removed couple that no data transfer uses goes with its instance values, field couples,
//   deferred actions and mapping script; one in use stays, the profiles listed.
// - The mapping script is named CLASSSRCNAME "-" CLASSDSTNAME " :" source type "-" destination type,
//   as the server's import names it.
// Window thread only.
#pragma once

#include <QPixmap>
#include <QString>

#include <set>
#include <vector>

#include "FRMCompInstCoupleMapping.h"
#include "FRMDetailMapping.h"
#include "SqlStatement.h"
#include "UNTCoupleValues.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class TConfigDM;
class TFieldCoupleMappingFRM;
class TScriptClassCoupleFRM;

class TClassInfo : public TMappingInfo {
public:
    std::unique_ptr<TObjectInfo> Clone() const override { return std::make_unique<TClassInfo>(*this); }
    int32_t CoupleId = -1;
    int32_t ScriptId = -1;
    int32_t ReadBatchSize = 0;
    int32_t WriteBatchSize = 0;
    QString FilterSource;
    QString FilterDestination;
    bool FilterSourceUserDefined = false;
    bool FilterDestinationUserDefined = false;
    QString Side1Class;
    QString Side2Class;
    int32_t Direction = 1;
    QString Name;
    int32_t StoredDirection = 0;  // as read; 0 for a new line
    bool Edited = false;          // changed since read: a stored line is written only then
};

// The type couple editor's "Batch Size" and "Filters" controls, which show the current line.
struct TClassCoupleDetails {
    QCheckBox* UserSource = nullptr;
    QCheckBox* UserDestination = nullptr;
    QPlainTextEdit* FilterSource = nullptr;
    QPlainTextEdit* FilterDestination = nullptr;
    QLineEdit* ReadBatch = nullptr;
    QLineEdit* WriteBatch = nullptr;
};

class TClassCoupleMappingFRM : public TDetailMappingFRM {
    Q_OBJECT

public:
    static constexpr int kNameColumn = 3;

    TClassCoupleMappingFRM(QWidget* owner, QWidget* panel, TConfigDM& config);

    void FillTree() override;
    void FillSecondTree() override;
    void FillGrid() override;
    void AddFromTree(QWidget* source, QTableView* target, int column, int row) override;
    void AddFromSecondTree(QWidget* source, QTableView* target, int column, int row) override;
    void GridMouseDown(const QPoint& position) override;
    void DeleteLine() override;

    void SetFieldCoupleFrame(TFieldCoupleMappingFRM* frame) { fields_ = frame; }
    void AttachScriptFrame(TScriptClassCoupleFRM* frame);
    void SetDetails(const TClassCoupleDetails& details);
    void ShowCurrentCouple();
    void DetailChanged(QObject* control);
    void SetSourceTypeName(const QString& name);
    void SetDestinationTypeName(const QString& name);
    // Sets a line's direction as a click on its arrows does, the question included.
    void RequestDirection(int line, int direction);

    // True while the field couples, the script or the values of the current line hold changes.
    bool CurrentCoupleChanged() const;
    void ForgetCurrentChanges();
    void PlanSave(TCoupleSavePlan& plan);
    // True when a line was written as a new row (its id is known to the repository only).
    bool SaveClassCouples(int64_t typeCoupleId, const QString& type1Name, const QString& type2Name,
                          const TCoupleSavePlan& plan);
    // After the commit of a save that wrote every line as a stored row: the lines written take what
    // was written as stored (their script's id, their direction), as a reload would show them. True
    // when a line's direction changed: its field couples and the captions of its values were rewritten.
    bool AcceptSave();
    // The script name of a line as the server's import gives it.
    QString ScriptName(int line, const QString& type1Name, const QString& type2Name) const;

    TClassInfo* Couple(int line) const;

    TCoupleValuesLink Values;
    // Asked on moving to another line while the current one holds changes: save (true) or drop them.
    std::function<void()> SaveAllRequested;
    std::function<void()> CancelRequested;

    QLineEdit* NameEdit;
    std::vector<QPixmap> OptionImages;

protected:
    void StringGridDrawCell(QPainter& painter, const QRect& rect, int line, int column) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void LoadDone() override { ShowCurrentCouple(); }

private:
    void FillClasses(QTreeWidget* tree, int side);
    void NameEditChange(const QString& text);
    void NameEditExit();
    void AddClass(const QStringList& texts, const QTreeWidgetItem* node, int row);
    // The lines that repeat the classes and direction of an earlier line.
    std::set<int> DuplicateLines() const;

    TConfigDM& config_;
    // Prepared once per frame, run again at each load and save.
    SqlStatement coupleRows_;
    SqlStatement coupleStored_;
    SqlStatement coupleUpdate_;
    SqlStatement coupleInsert_;
    TFieldCoupleMappingFRM* fields_ = nullptr;
    TScriptClassCoupleFRM* script_ = nullptr;
    TClassCoupleDetails details_;
    bool showing_ = false;
    bool nameEdited_ = false;
    // The lines the last save wrote, with their script's id, until AcceptSave.
    std::vector<std::pair<int, int32_t>> written_;
};
