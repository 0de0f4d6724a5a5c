// "Find": searches the job log for a text in the fields of one grid and positions that grid on each
// hit, from the grids' find buttons and Ctrl+F of the main window.
//
//   TFindContext context{connection, kind, [&](JobLogGrid g) { return dm.Sort(g); },
//                        [&](JobLogGrid g, int64_t id) { return main.LocateRow(g, id); }, this};
//   TFindDLG* find = OpenFind(JobLogGrid::Transaction, context);
//
// - OpenFind closes the find dialog that is open and shows a new one for the grid: not modal, always
//   on top, freed when closed (Esc, "Cancel"). Only the grid's own group is enabled; its check box
//   cannot be cleared, its fields start checked; for transactions "Case Sensitive" is checked and
//   disabled, since their texts always compare exactly.
// - "Find" (the default button) searches anew and shows the first hit; "Find Next" goes on (searching
//   anew when there is no result yet). When no further hit can be shown: 2009 "Record not found.".
//   "Find" with no field checked does nothing. A statement the database refuses shows its message.
#pragma once

#include <QDialog>

#include <array>
#include <functional>
#include <memory>

#include "Ado.h"
#include "ORVManagerDialect.h"
#include "UNTFind.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;

struct TFindContext {
    orvado::Connection connection;
    ProviderKind kind = ProviderKind::Unknown;
    // The grid's sort record at the time of the search.
    std::function<TGridSort(JobLogGrid grid)> sortOf;
    TFindSearch::Locator locator;
    QWidget* parent = nullptr;
};

class TFindDLG : public QDialog {
    Q_OBJECT

public:
    TFindDLG(JobLogGrid grid, TFindContext context);
    ~TFindDLG() override;

    JobLogGrid Grid() const { return grid_; }
    // The open find dialog, if any.
    static TFindDLG* Current();

    // Per group (jobs, job actions, transactions): its check box and its list.
    std::array<QCheckBox*, 3> CheckBoxGroups;
    std::array<QListWidget*, 3> CheckListGroups;
    QLineEdit* EditTextToFind;
    QCheckBox* CheckBoxWholeWords;
    QCheckBox* CheckBoxCaseSensitive;
    QPushButton* ButtonFind;
    QPushButton* ButtonFindNext;
    QPushButton* ButtonCancel;

public slots:
    void FindClick();
    void FindNextClick();

private:
    TFindRequest Request() const;
    // Searches anew; false when there was nothing to search for or the database refused.
    bool Search();
    void ShowNext();

    JobLogGrid grid_;
    TFindContext context_;
    TFindSearch search_;
};

TFindDLG* OpenFind(JobLogGrid grid, const TFindContext& context);
