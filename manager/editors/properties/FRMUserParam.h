// The configurator's editor of one user parameter: a property row without owner, its name and value.
//
//   TUserParamFRM frame(configurator, config, TConfigDM::kUserParameter, panel, host);
//   frame.LoadDetail(propertiesId);            // -1 for a new one, inserted by the configurator
//
// - A new parameter gets the next id of ORV_PROPERTIES, no owner (TABLENAME and RECORDID null) and
//   PASSWORD 0; its name is unique over all of ORV_PROPERTIES (the data module's check, 2033).
// - Typing a name renames the selected tree node as it is typed.
#pragma once

#include "FRMDetailMaster.h"

class DataSource;
class QLabel;
class QLineEdit;

class TUserParamFRM : public TDetailMasterFRM {
    Q_OBJECT

public:
    TUserParamFRM(QWidget* owner, TConfigDM& config, int kind, QWidget* panel, TDetailHost* host);

    void LoadDetail(int64_t key) override;
    bool SaveDetail() override;
    Family FrameFamily() const override { return Family::UserParameter; }
    DataSource* DetailSource() const override { return DSUserParam; }

    DataSource* DSUserParam;
    QLabel* Label1;
    QLabel* Label2;
    QLineEdit* DBEdit1;
    QLineEdit* DBEdit2;

private:
    void DBEdit1Change(const QString& text);
};
