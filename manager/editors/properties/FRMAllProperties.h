// The configurator's frame of the properties of one object under "All Properties": a component type
// (node kind 16), an instance (17, its type's properties with the instance's overrides), a type
// couple (18) or an instance couple (19, the couple's properties with its overrides).
//
//   TAllPropertiesFRM frame(configurator, config, 17, panel, host);
//   frame.LoadDetail(instanceId);
//   if (frame.IsModified()) frame.SaveDetail();     // checks, asks "Property Changed", then writes
//
// - SaveDetail: the lines' checks first, then the question; Yes writes them in one transaction, No
//   puts back what is stored. A refused or failed save keeps every edit.
// - Showing an object whose secret values lie in plain text offers to seal them (2250).
#pragma once

#include "FRMDetailMaster.h"

class DataSource;
class TPropertieMasterFRM;

class TAllPropertiesFRM : public TDetailMasterFRM {
    Q_OBJECT

public:
    TAllPropertiesFRM(QWidget* owner, TConfigDM& config, int kind, QWidget* panel, TDetailHost* host);

    void BindDataSources(TConfigDM& config);
    void LoadDetail(int64_t key) override;
    bool SaveDetail() override;
    void CancelDetail() override;
    bool IsModified() const override;
    Family FrameFamily() const override { return Family::AllProperties; }
    DataSource* DetailSource() const override { return DSDetail; }

    QWidget* PanelProperties;
    TPropertieMasterFRM* Properties;
    DataSource* DSDetail;
    DataSource* DSInstance;

private:
    // The owner's name as the tree shows it.
    QString OwnerName(int64_t key);
};
