// The configurator's frame of a component type: its row of ORV_COMPTYPE (name, note, adapter), the
// scripts of its classes, of its services and its connection script, and its properties.
//
//   TCompTypeFRM* frame = new TCompTypeFRM(configurator, config, 1, panel, host, adapters);
//   frame->LoadDetail(typeId);                 // -1 for the new row the data set is inserting
//   if (frame->IsModified()) frame->SaveDetail();
//
// - "Adapter Name:" offers the adapters of the library; a stored name the library lacks is shown
//   and kept.
// - Saving: every script whose text changed since it was loaded is checked by the host first, under
//   its name; a rejected one is not written and stays in its editor, the frame modified. The
//   properties' checks and the "Property Changed" question come next. Then the row, the scripts, the
//   connection script (every save has one: the type's script of type 5, a new one named after the
//   type upper-cased and ".SCRIPT_CONNECT") and the properties go in one transaction. When only
//   rejected scripts changed, nothing is written.
// - Cancel shows the stored scripts and properties again.
// Window thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <set>

#include "Ado.h"
#include "FRMDetailHeader.h"

class QComboBox;
class QSplitter;
class QTabWidget;
class TAdapterManager;
class TClassListFRM;
class TPropertieMasterFRM;
class TScriptFlatFRM;
class TScriptListFRM;
class TServiceListFRM;
class TextChoiceBinder;

class TCompTypeFRM : public TDetailHeaderFRM {
    Q_OBJECT

public:
    TCompTypeFRM(QWidget* owner, TConfigDM& config, int kind, QWidget* panel, TDetailHost* host,
                 TAdapterManager* adapters);

    void LoadDetail(int64_t key) override;
    bool SaveDetail() override;
    void CancelDetail() override;
    bool IsModified() const override;

    QComboBox* ComboAdapter;
    QTabWidget* PageControl;
    QSplitter* SplitterClasses;
    QSplitter* SplitterServices;
    TClassListFRM* ClassList;
    TServiceListFRM* ServiceList;
    TScriptFlatFRM* ClassScript;
    TScriptFlatFRM* ServiceScript;
    TScriptFlatFRM* ConnectionScript;
    TPropertieMasterFRM* PropertyGrid;

protected:
    void SaveOwnRows() override;

private:
    void LoadConnectionScript();
    void Changed();
    bool ConnectionScriptChanged() const;
    bool RowChanged();
    // Checks the changed scripts of a list; the lines rejected.
    std::set<int> CheckScripts(TScriptListFRM& list, bool& anyPassed);
    void SaveConnectionScript(int64_t typeId);

    TAdapterManager* adapters_;
    TextChoiceBinder* adapterBinder_;
    bool loading_ = false;
    orvado::Value defaultLanguage_;
    // The connection script as loaded or last saved.
    int32_t connectionScriptId_ = 0;
    QString connectionName_;
    QString connectionText_;
    bool connectionReadOnly_ = false;
    orvado::Value connectionLanguage_;
    // The row's fields as loaded.
    QString loadedName_, loadedNote_, loadedAdapter_;
    // Decided before the save's transaction, used inside it.
    std::set<int> rejectedClasses_, rejectedServices_;
    bool connectionRejected_ = false;
    int32_t newConnectionScriptId_ = 0;
};
