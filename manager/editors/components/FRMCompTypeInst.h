// The configurator's frame of a component instance: its row of ORV_COMPINSTANCE (name, note,
// execution server, model flag) and its connection parameters, whose fields are those the type's
// adapter declares.
//
// - One field per readable property in the adapter's order, label above it: a fixed choice list for
//   two or more choices, a check box for a boolean, else an edit box (password echo for a secret;
//   integer and float fields take only digits, and a float "."). A field is enabled when the
//   property is writable.
// - Choosing in the list of a dynamic property sets it on the adapter's connection and rebuilds the
//   panel from the adapter's current values.
// - Saved parameters are applied by name without regard to case; saving updates the row found so,
//   its name upper-cased, or inserts one; a secret is stored sealed, its field starts empty and left
//   untouched keeps what is stored.
// - "Properties": the type's properties with the instance's values; a save asks "Property Changed"
//   before its transaction and writes them in it on Yes, No shows the stored ones again. A new
//   instance's wait for its first save.
// - At most one instance of a type is its model: asked when the type has none, the others cleared
//   in the same save; a change of the model adds 1 to SCHEMA_METAVERSION and clears the meta
//   information.
// Window thread only.
#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "FRMDetailHeader.h"
#include "UNTAdapterManager.h"

class QCheckBox;
class QLabel;
class QScrollArea;
class QTabWidget;
class SqlStatement;
class TPropertieMasterFRM;

// One generated field of the connection-parameter panel.
struct TConnectProperty {
    QString Name;
    QWidget* Control = nullptr;
    QLabel* Label = nullptr;
    int32_t Attributes = 0;
    int32_t Type = 0;
    TConnectionProperty* Property = nullptr;
    bool Touched = false;  // a secret's field: typed into since the load
};

// A row of ORV_CONNECTPARAM as loaded.
struct TSavedProperty {
    QString Name;
    QString Value;
    bool Applied = false;
};

class TCompTypeInstFRM : public TDetailHeaderFRM {
    Q_OBJECT

public:
    TCompTypeInstFRM(QWidget* owner, TConfigDM& config, int kind, QWidget* panel, TDetailHost* host,
                     TAdapterManager* adapters);
    ~TCompTypeInstFRM() override;

    void LoadDetail(int64_t key) override;
    bool SaveDetail() override;
    void CancelDetail() override;
    bool IsModified() const override;

    // The field of a property (case-insensitive name); nullptr when none.
    TConnectProperty* FindProperty(const QString& name);
    const std::vector<std::unique_ptr<TConnectProperty>>& Properties() const { return properties_; }

    QLineEdit* EditCompType;
    QLineEdit* EditServer;
    QCheckBox* CheckModel;
    QTabWidget* PageControl;
    QScrollArea* ScrollParameters;
    QWidget* PanelParameters;
    QLabel* Note = nullptr;
    // The type's properties with this instance's overrides.
    TPropertieMasterFRM* PropertyGrid = nullptr;

protected:
    void SaveOwnRows() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildParameterPanel(bool reload);
    void CreatePropertyControl(TConnectionProperty& property, int& top);
    void ApplySavedValues();
    void ParameterChanged(TConnectProperty& entry);
    QString FieldValue(const TConnectProperty& entry) const;
    void SaveConnectParams(int64_t instanceId);
    // Asked before the save writes the row: the instance's own stored mark does not count.
    bool TypeHasModel(int64_t typeId, int64_t exceptInstanceId);
    void MakeModel(int64_t instanceId, int64_t typeId);
    void LoadProperties();

    TAdapterManager* adapters_;
    TConnectionProperties adapterProperties_;
    std::vector<std::unique_ptr<TConnectProperty>> properties_;
    std::vector<TSavedProperty> saved_;
    bool savedLoaded_ = false;
    bool loading_ = false;
    bool rebuilding_ = false;
    bool parametersModified_ = false;
    bool modelLoaded_ = false;
    // Decided before the save's transaction, written inside it.
    bool writeParameters_ = false;
    bool makeModel_ = false;
    bool raiseMetaVersion_ = false;
    std::unique_ptr<SqlStatement> modelRule_;
};
