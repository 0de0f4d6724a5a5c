// The header every editor of a named object starts with: its name and its note, bound to the
// object's row in the data module. Until an editor of its own is registered for a kind, profiles,
// groups and scripts are edited through this frame alone.
//
// - "Name:" with DBEdit1 (the field's width); while the row is edited, each change of the name
//   becomes the caption of the tree's selected node.
// - DBMemo1 (hint "Note"): at most 2000 characters typed or pasted; a longer note stored before is
//   shown and kept whole.
#pragma once

#include <QPlainTextEdit>

#include "FRMDetailMaster.h"

class QLabel;
class QLineEdit;
class QSplitter;

// A plain text edit that takes no typed or pasted text beyond its limit; text set by code is kept.
class TLimitedPlainTextEdit : public QPlainTextEdit {
    Q_OBJECT

public:
    TLimitedPlainTextEdit(int limit, QWidget* parent = nullptr) : QPlainTextEdit(parent), limit_(limit) {}

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    // Characters that may still be added in place of the selection.
    int Room() const;
    int limit_;
};

class TDetailHeaderFRM : public TDetailMasterFRM {
    Q_OBJECT

public:
    static constexpr int kNoteLimit = 2000;

    TDetailHeaderFRM(QWidget* owner, TConfigDM& config, int kind, QWidget* panel, TDetailHost* host);

    void LoadDetail(int64_t key) override;
    Family FrameFamily() const override { return Family::Header; }
    DataSource* DetailSource() const override { return DSDetail; }

    DataSource* DSDetail;
    QSplitter* SplitterHeader;
    QLabel* LabelName;
    QLineEdit* DBEdit1;
    TLimitedPlainTextEdit* DBMemo1;
};
