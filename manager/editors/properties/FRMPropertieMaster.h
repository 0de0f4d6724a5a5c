// The property grid of an owner (component type, instance, type couple, instance couple) in three
// modes: type level (the owner's own properties), instance level (the type's properties with their
// defaults, the instance's overrides in "Value") and the instance-couple overview (the properties
// of a type couple and of both its component types, with the overrides of one instance couple).
//
//   TPropertieMasterFRM* grid = new TPropertieMasterFRM(host, panel, config);
//   grid->SetDetailSource(&config.DSAllProperties);
//   grid->SetChildMode(true);                                    // instance level
//   grid->LoadProperties(u"ORV_COMPTYPE", typeId);
//   grid->LoadOverrides(u"ORV_COMPINSTANCE", instanceId);
//   grid->OfferSealing(name);                                    // asks 2250 for plain secrets
//   if (grid->Modified && grid->CheckProperties() && ...Yes...) grid->SaveProperties();
//
// - Password cells show "********"; their editor starts empty and echoes no text, and an editor
//   left empty keeps the stored value. Secret values are written sealed with the repository's key
//   (without one: box 2251, the value as typed); "********" is never written.
// - CheckProperties (type level): an empty name (2030), a name twice among the lines or on another
//   row of the owner (2118, without regard to case) refuses, making that line current.
// - SaveProperties writes deletes, updates and inserts in one transaction, only the lines that
//   changed; a failure writes nothing and keeps every line, the deleted ones and Modified.
// - Overview: an override belongs to the line of its owner: type number 1 lines the first
//   instance's, 2 the second's, 0 the instance couple's.
// - A description rests as a hint after the pointer stays 500 ms on its line. Window thread only.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FRMDockable.h"
#include "SqlStatement.h"
#include "UNTProperty.h"

class DataSource;
class Dataset;
class QMenu;
class QTableView;
class QToolButton;
class TConfigDM;
class TPropertyGridModel;

class TPropertieMasterFRM : public TDockableFRM {
    Q_OBJECT

public:
    static constexpr int64_t kOverview = -3;

    TPropertieMasterFRM(QWidget* owner, QWidget* panel, TConfigDM& config);
    ~TPropertieMasterFRM() override;

    void SetDetailSource(DataSource* source) { detail_ = source; }
    void SetChildMode(bool on);
    bool ChildMode() const { return childMode_; }

    void LoadProperties(const std::u16string& tableName, int64_t recordId);
    void LoadOverrides(const std::u16string& tableName, int64_t recordId);
    // Asks 2250 when editable secret values of the owner lie in plain text and the repository has a
    // key; Yes seals them at the next save (the frame is modified).
    void OfferSealing(const QString& ownerName);

    void AddProperty(int password);
    void DeleteProperty();
    void MarkModified();
    bool CheckProperties();
    // The checked lines written in one transaction (joining one that runs); false after a failure,
    // which was shown, wrote nothing and kept the lines.
    bool SaveProperties();
    // For an editor that saves its row with the lines: before the save's transaction, the lines'
    // checks and then "Property Changed" (false when a check refused); inside it, the lines written
    // when the answer was Yes (a failure throws, so the whole save rolls back); after the commit, the
    // stored lines shown again when it was No.
    bool AskBeforeSave(QWidget* parent);
    void SaveWithOwner();
    void AfterOwnerSaved(const std::function<void()>& reload);
    void ClearDeleted() { DeletedProperties.clear(); }
    void HideHint();

    // The line objects, by grid row (nullptr for the empty line).
    TProperty* PropertyAt(int row) const;
    int LineCount() const;
    QString CellText(int row, int column) const;
    int ValueColumn() const;
    // The line and column of the grid's current cell, as the user or SetCurrentCell made it.
    void SetCurrentCell(int row, int column);
    int CurrentRow() const;

    bool Modified = false;
    // Told when the lines become modified (the host's save button follows).
    std::function<void()> OnModified;
    int64_t CoupleId = 0;
    int NameCol = 0;
    std::vector<std::unique_ptr<TProperty>> DeletedProperties;

    QToolButton* AddButton;
    QToolButton* AddPswButton;
    QToolButton* EditDescButton;
    QToolButton* DeleteButton;
    QTableView* StringGrid;
    QMenu* PopupMenu1;
    QTimer HintTimer;

public slots:
    void EditPropertyDescriptionClick();

protected:
    void OnKeyDown(int& key, Qt::KeyboardModifiers shift) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class TPropertyDelegate;
    friend class TPropertyGridModel;
    struct Written;

    bool Overview() const { return recordId_ == kOverview; }
    bool InstanceLevel() const { return childMode_ || Overview(); }
    // The value a line stands for: the real value behind a password cell, else the cell's text.
    QString LineValue(int row) const;
    void SetLineValue(int row, const QString& value);
    QString Shown(const TProperty& property, const QString& value) const;
    void ClearLines(int columns);
    int AppendLine(std::unique_ptr<TProperty> property);
    // Only the value column of an instance level's property lines is edited; at type level every cell.
    bool CellEditable(int row, int column) const;
    // A cell's text for a load, which shows its lines at once when it is done (ShowLines).
    void Put(int row, int column, QString text);
    // A cell's text changed after the lines were shown.
    void SetCell(int row, int column, const QString& text);
    void ShowLines();
    void SetTitles(const QStringList& titles);
    void FitColumns();
    void AllowEditing();
    void UpdateButtons();
    std::unique_ptr<TProperty> NewProperty(int password) const;
    void HintTimerTimer();
    QString OwnerTable(const TProperty& property, int64_t& recordId) const;
    // The statements of a save; what they changed is applied to the lines after the commit.
    void WriteProperties(std::vector<Written>& written);
    bool NeedsSeal(const TProperty& property, const QString& value) const;

    TConfigDM& config_;
    // Prepared once per frame, run again at each load and save.
    SqlStatement coupleInstances_;
    SqlStatement coupleRows_;
    SqlStatement ownRows_;
    SqlStatement overrideRows_;
    SqlStatement remove_;
    SqlStatement update_;
    SqlStatement insert_;
    QPointer<DataSource> detail_;
    std::u16string tableName_;
    int64_t recordId_ = 0;
    bool childMode_ = false;
    int64_t instance1_ = 0;
    int64_t instance2_ = 0;
    std::vector<std::unique_ptr<TProperty>> lines_;
    // The texts the grid shows, a line after the other, `columns_` a line.
    std::vector<QString> texts_;
    int columns_ = 0;
    TPropertyGridModel* model_;
    QPoint lastPointer_;
    enum class Decision { None, Write, Reload };
    Decision decision_ = Decision::None;
};
