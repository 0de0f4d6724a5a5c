// The deferred actions (ORV_DEFERREDACTION) of one class couple, or of one instance couple: the
// objects whose transfer failed or was put off, which a later run replays. "Class Couple /
// Component Instance Couple", "Condition", "Action Status" ("Error", "Deferred"), "Note".
//
//   TDeferredActionFRM actions(owner, panel, config);
//   actions.SetMode(TDeferredActionFRM::kClassCoupleMode);
//   actions.LoadCouple(classCoupleId);
//
// - Viewed and deleted only, until Ctrl+Shift+E or Ctrl+Shift+D in the grid switches the edit mode
//   on for the frame's life: then the couple button shows and "Condition" and "Note" are edited in
//   place. Nothing on the screen announces it. "Insert action" is never offered.
// - "Delete action" and "Delete All action" ask "Modifying deferred actions can desynchronize
//   databases" and remember the actions' ids for the save.
// - A status other than 0 and 1 shows empty and is written back as loaded; a new action (a couple
//   chosen on the empty line) takes status 0 and the next id of "ORV_DEFERREDACTION", as the
//   server draws them. Lines unchanged since the load are not rewritten.
#pragma once

#include <optional>

#include "FRMCouplePairLines.h"

// A deferred-action line as loaded; a removed one keeps only its id.
class TDeferredAction : public TCouplePairLine {
public:
    int DeferredActionId = -1;
    QString Condition;
    std::optional<int> ActionStatus = 0;  // null stays null
    QString Note;
    // Null as read (or new): written null while the cell stays empty.
    bool ConditionNull = true;
    bool NoteNull = true;
};

class TDeferredActionFRM : public TCouplePairLinesFRM {
    Q_OBJECT

public:
    static constexpr int ColCouple = 0, ColCondition = 1, ColStatus = 2, ColNote = 3;

    TDeferredActionFRM(QWidget* owner, QWidget* panel, TConfigDM& config);

    bool EditMode() const { return editMode_; }
    const TDeferredAction* Line(int row) const { return dynamic_cast<const TDeferredAction*>(LineAt(row)); }
    // The "Action Status" text of a status: "Error", "Deferred", else empty.
    static QString QueryACTIONSTATUSGetText(const std::optional<int>& status);


    QWidget* PanelGodMode;
    QToolButton* btnInsert;
    QToolButton* btnDelete;
    QToolButton* btnDeleteAll;

protected:
    void LoadLines() override;
    bool OffersCoupleButton() const override { return editMode_; }
    int ColumnSize(int column) const override;
    void WriteLines(orvado::Connection& connection) override;
    bool StringGridKeyDown(int key, Qt::KeyboardModifiers modifiers) override;
    std::unique_ptr<TCouplePairLine> NewLine() const override { return std::make_unique<TDeferredAction>(); }
    QString DeleteQuestion() const override;
    bool EditingAllowed() const override { return editMode_; }
    bool ColumnEditable(int column) const override { return column == ColCondition || column == ColNote; }

private:
    bool editMode_ = false;
};
