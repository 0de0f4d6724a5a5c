// The "Filters" dialog: every object of one kind in a check list, ticked when shown; OK stores the
// choice, Cancel and Esc store nothing. Its class-level operations keep the stored choice and
// prepare it on the first opening after the installed integrations changed.
//
//   TFilterDLG dialog(connection, kFilterProfile, profiles.sql(), this);
//   if (UserPrompt::runModal(dialog) == QDialog::Accepted) { ... fill the tree again ... }
//   TFilterDLG::PrepareFilters(connection);                       // as the configurator opens
//
// - The list holds the query's rows in its order (a type couple as "type1 - type2"); the context
//   menu offers "Check All" and "Uncheck All".
// - SaveFilter: the kind's key made when missing (nothing is stored when it cannot be), its values
//   cleared, then one REG_DWORD per listed object, 1 shown, 0 hidden, so that names no longer listed
//   lose theirs.
// - PrepareFilters: the machine's Install key opened with the rights to set values (a user who may
//   not write it prepares nothing); "IntegModified" read and set to "0" at once. When its lowest 8
//   bits are not all zero (a value that is not a decimal number counts as 0), every filter is
//   cleared, every object marked shown, then the component types of each integration whose marker
//   is missing from "IntegInstalled" are hidden with what depends on them.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <string>

#include "Ado.h"

class QAction;
class QMenu;
class QPushButton;
class TORVCheckList;

class TFilterDLG : public QDialog {
    Q_OBJECT

public:
    TFilterDLG(orvado::Connection connection, int32_t filterKind, std::u16string sql, QWidget* parent = nullptr);

    int32_t FilterKind() const { return filterKind_; }

    void SaveFilter();

    static void ClearFilter(const QString& key);
    static void PrepareFilters(orvado::Connection connection);
    static void HideComponentTypeObjects(orvado::Connection connection, const QString& typeName);

    TORVCheckList* CheckListBox;
    QPushButton* ButtonOK;
    QPushButton* ButtonCancel;
    QMenu* PopupMenu;
    QAction* CheckAll1;
    QAction* UncheckAll1;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void SetAll(bool checked);

    orvado::Connection connection_;
    int32_t filterKind_;
    std::u16string sql_;
};
