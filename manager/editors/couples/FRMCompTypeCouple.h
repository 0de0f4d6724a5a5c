// The configurator's frame of a component type couple (node kind 4): its two types and note, its
// class couples with their field mapping, details, script, net-change values and deferred actions,
// its instance couples with theirs and their properties, and its own properties.
//
//   TCompTypeCoupleFRM frame(configurator, config, TConfigDM::kCompTypeCouple, panel, host);
//   frame.LoadDetail(typeCoupleId);      // -1 for a new couple
//   frame.SaveDetail();                  // questions, the server's check of the script, one transaction
//
// - The pages of values, deferred actions and instance properties read their rows when first shown
//   after the couple they show changed.
// - The questions come first ("Property Changed", a nameless class couple, a couple still used),
//   then the server checks the mapping script (a rejection writes nothing), then one transaction
//   writes the type couple row, its instance couples, class couples, field couples, values, script
//   and properties; a failure writes nothing.
// - After the save the lines that were not written are listed: duplicates, and the couples with a
//   side missing (2280). The frame then shows what is stored: it loads itself again, or, when every
//   line was written as a row it already knew and none was removed, reads back only the details,
//   values and properties the save wrote.
// Window thread only.
#pragma once

#include "FRMCompInstCoupleMapping.h"
#include "Dataset.h"
#include "FRMDetailHeader.h"

class QComboBox;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTabWidget;
class TClassCoupleMappingFRM;
class TDeferredActionFRM;
class TNetChangeFRM;
class TFieldCoupleMappingFRM;
class TPropertieMasterFRM;
class TScriptClassCoupleFRM;

class TCompTypeCoupleFRM : public TDetailHeaderFRM {
    Q_OBJECT

public:
    TCompTypeCoupleFRM(QWidget* owner, TConfigDM& config, int kind, QWidget* panel, TDetailHost* host);
    ~TCompTypeCoupleFRM() override;

    void LoadDetail(int64_t key) override;
    bool SaveDetail() override;
    void CancelDetail() override;
    bool IsModified() const override;
    void RefreshLookups() override;

    void Button1Click();

    QGroupBox* GroupCompType;
    QComboBox* DBLookupComboBox1;
    QComboBox* DBLookupComboBox2;
    QPushButton* Button1;
    QTabWidget* PageControl;
    QSplitter* SplitterClassCouple;
    QTabWidget* PageControlDetails;
    QLineEdit* EditBatchSizeRead;
    QLineEdit* EditBatchSizeWrite;
    TLimitedPlainTextEdit* MemoFilterSource;
    TLimitedPlainTextEdit* MemoFilterDestination;
    QCheckBox* CheckBoxFilterSource;
    QCheckBox* CheckBoxFilterDestination;
    QTabWidget* PageControlInstance;

    TClassCoupleMappingFRM* ClassCoupleFrame;
    TFieldCoupleMappingFRM* FieldCoupleFrame;
    TScriptClassCoupleFRM* ScriptFrame;
    TCompInstCoupleMappingFRM* CompInstCoupleFrame;
    TPropertieMasterFRM* InstanceProperties;
    TPropertieMasterFRM* Properties;
    TNetChangeFRM* ClassNetChange = nullptr;
    TDeferredActionFRM* ClassDeferredActions = nullptr;
    TNetChangeFRM* InstanceNetChange = nullptr;
    TDeferredActionFRM* InstanceDeferredActions = nullptr;
    QWidget* ClassNetChangePage;
    QWidget* ClassDeferredPage;
    QWidget* InstanceNetChangePage;
    QWidget* InstanceDeferredPage;

protected:
    void SaveOwnRows() override;
    void closeEvent(QCloseEvent* event) override;

private:
    QString TypeName(int side) const;
    // Saves as Save does, then raises the schema version: a save asked while moving to another line.
    void SaveFromLineChange();
    void ShowNotWritten(const TCoupleSavePlan& plan);
    // Whether the save just made needs the whole couple read again.
    bool NeedsReloadAfterSave(int64_t keyBefore, int64_t key) const;

    Dataset compTypes_;
    TCoupleSavePlan plan_;
    bool saveTypeProperties_ = false;
    bool ownRowsWritten_ = false;  // SaveOwnRows ran to its end in the last save
    bool newRowsWritten_ = false;
};
