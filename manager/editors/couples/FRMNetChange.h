// The net-change values (ORV_CLASSCOMPINST) of one class couple, or of one instance couple, for
// every pair they belong to: "Class Couple / Component Instance Couple", "Name", "Value".
//
//   TNetChangeFRM values(owner, panel, config);
//   values.SetMode(TNetChangeFRM::kInstanceCoupleMode);
//   values.LoadCouple(instanceCoupleId);
//
// - "Insert value" adds a line without object; it is written once its couple is chosen and it has
//   a name. A line's row is found by its pair and its name as loaded: a rename or a new couple
//   updates that row; a name the pair already has fails the save with the database's text.
// - "Delete value" and "Delete All value" ask "Modifying these fields can have disastrous
//   consequences. Do you wish to continue ?" and remember the lines' rows for the save.
// - NAME and VALUE hold at most 64 characters. Lines unchanged since the load are not rewritten.
#pragma once

#include "FRMCouplePairLines.h"

// A net-change line: its pair, NAME and VALUE as loaded (empty for a new line).
class TClassCompInst : public TCouplePairLine {
public:
    QString Name;
    QString Value;
};

class TNetChangeFRM : public TCouplePairLinesFRM {
    Q_OBJECT

public:
    static constexpr int ColCouple = 0, ColName = 1, ColValue = 2;

    TNetChangeFRM(QWidget* owner, QWidget* panel, TConfigDM& config);

    const TClassCompInst* Line(int row) const { return dynamic_cast<const TClassCompInst*>(LineAt(row)); }

    void btnInsertClick();

    QToolButton* btnInsert;
    QToolButton* btnDelete;
    QToolButton* btnDeleteAll;

protected:
    void LoadLines() override;
    int ColumnSize(int column) const override;
    void WriteLines(orvado::Connection& connection) override;
    std::unique_ptr<TCouplePairLine> NewLine() const override { return std::make_unique<TClassCompInst>(); }
    QString DeleteQuestion() const override;
};
