// The column chooser: for a set of grids, the order, width and visibility of their columns, chosen
// by the user in a tabbed "Column Selector" window (one tab per grid, a check list per tab), applied
// to the grids, and kept in the registry.
//
//   TORVColumnChooserDialog chooser(window);
//   chooser.setObjectName("frmMainColSel");
//   chooser.RegistryKey = QString::fromUtf16(kORVFormDispositionKey);
//   chooser.Captions = {"Apply", "Cancel", "Check All", "Check List", "Dialog", "Down", "Up", "OK", "Uncheck All"};
//   chooser.AddGridLink(jobsGrid, "Jobs");
//   chooser.LoadFromRegistry();
//   if (chooser.Execute(0)) chooser.SaveToRegistry();
//
// - A grid's columns are known by field name: its model's header for TORVColumnChooserDialog::
//   kFieldNameRole, else the column's title. A column link names its field exactly.
// - Position, width and visibility of an active link go to the grid's QHeaderView; a width of -1
//   is ignored. A grid that goes away takes its link with it.
// - Registry values per grid link i and column link j, base name = the dialog's object name +
//   "Grid" i "Field" j: "_Name" (text), "_Index", "_Width", "_Visible", "_CanChange" (numbers); the
//   window's place in "DBGridChooserTop", "...Left", "...Height", "...Width".
// - The window opens centred on the screen's available area, or at its stored place moved wholly
//   inside that area. OK and Apply apply the choice (Cancel does not undo an Apply); they are
//   disabled while a tab has no checked column. Storing the place throws "Registry not assigned"
//   or "Cannot open registry:" with the key, for the caller's error box. Window thread only.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "WinRegistry.h"

class QLabel;
class QPushButton;
class QTabWidget;
class QTableView;
class QToolButton;
class TORVCheckList;
class TORVRegistry;

enum TORVUserOption : unsigned { eauoCanChangeVisible = 1 };

struct TORVColumnLink {
    QString ColumnFieldName;
    bool Visible = false;
    int Width = 0;
    unsigned UserOptions = eauoCanChangeVisible;
    bool CanChangeVisible() const { return (UserOptions & eauoCanChangeVisible) != 0; }
};

struct TORVDBGridLink {
    QPointer<QTableView> DBGrid;
    QString TabCaption;
    bool Active = true;
    std::vector<TORVColumnLink> ColumnLinks;
};

// The nine captions, in their order; they start empty.
struct TORVColumnChooserDialogCaptions {
    QString ApplyButton, CancelButton, CheckAllHint, CheckList, Dialog, MoveDownHint, MoveUpHint, OkButton,
        UncheckAllHint;
};

class TORVColumnChooserDialog : public QObject {
    Q_OBJECT

public:
    static constexpr int kFieldNameRole = Qt::UserRole + 2;

    explicit TORVColumnChooserDialog(QObject* owner = nullptr);
    ~TORVColumnChooserDialog() override;

    TORVColumnChooserDialogCaptions Captions;
    orvwin::PredefinedKey RegistryRoot = orvwin::HKEY_CURRENT_USER;
    QString RegistryKey;

    // A link driving the grid, synchronised from it.
    TORVDBGridLink& AddGridLink(QTableView* grid, const QString& tabCaption = QString());
    std::vector<std::unique_ptr<TORVDBGridLink>>& DBGridLinks() { return links_; }

    bool Execute(int firstPage = 0);
    // The window Execute shows, filled: a tab per grid, page `firstPage` shown.
    void FillChooser(class TORVDBGridChooserForm& form, int firstPage = 0);
    void LoadFromRegistry();
    void SaveToRegistry();

    void SyncFromGrid(TORVDBGridLink& link);
    void SetActive(TORVDBGridLink& link, bool active);
    // The column link's values, pushed to an active link's grid.
    void SetColumnPosition(TORVDBGridLink& link, int from, int to);
    void SetColumnVisible(TORVDBGridLink& link, int j, bool visible);
    void SetColumnWidth(TORVDBGridLink& link, int j, int width);
    void SetColumnFieldName(TORVDBGridLink& link, int j, const QString& field);

    // The grid's logical column of a field, -1 for none; the field of a logical column.
    static int ColumnOfField(const QTableView* grid, const QString& field);
    static QString FieldOfColumn(const QTableView* grid, int column);

private:
    friend class TORVDBGridChooserForm;
    void ApplyChoices(class TORVDBGridChooserForm& form);
    void PushToGrid(TORVDBGridLink& link, int j);
    QString BaseName(size_t i, size_t j) const;

    std::vector<std::unique_ptr<TORVDBGridLink>> links_;
};

// One tab of the chooser: the columns of one grid in a check list, with move and check buttons.
class TORVColumnChooserForm : public QWidget {
    Q_OBJECT

public:
    TORVColumnChooserForm(TORVDBGridLink& link, QWidget* parent = nullptr);

    TORVDBGridLink& Link() const { return link_; }
    // The column link of each item, in list order.
    std::vector<int> ItemLinks() const;
    void InitButtons();
    void UpdateButtons();
    void MoveItem(int delta);
    void CheckAll(bool checked);

    QLabel* ColumnListLbl;
    QToolButton* MoveUpTlBtn;
    QToolButton* MoveDownTlBtn;
    QToolButton* CheckAllTlBtn;
    QToolButton* UncheckAllTlBtn;
    TORVCheckList* ColumnChkLst;
    std::function<void()> OnChange;

protected:
    // A click on the caption focuses the list.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TORVDBGridLink& link_;
    bool quiet_ = false;
};

// The "Column Selector" window.
class TORVDBGridChooserForm : public QDialog {
    Q_OBJECT

public:
    explicit TORVDBGridChooserForm(QWidget* parent = nullptr);
    ~TORVDBGridChooserForm() override;

    void SetRegistry(orvwin::PredefinedKey root, const QString& key);
    void RestorePlacement();
    void SavePlacement();
    // OK and Apply follow whether every tab has a checked column.
    void ValidateChoices();
    bool Valid() const { return valid_; }
    std::vector<TORVColumnChooserForm*> Tabs() const;

    QTabWidget* PageControl;
    QPushButton* OkBtn;
    QPushButton* CancelBtn;
    QPushButton* ApplyBtn;
    std::function<void()> OnApply;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<TORVRegistry> registry_;
    QString registryKey_;
    bool valid_ = true;
};
