// The configurator's editor of one system parameter: its value, with its type name, limits, default
// and description read-only beside it.
//
//   TSysParamFRM frame(configurator, config, 11, panel, host);
//   frame.LoadDetail(sysParamId);
#pragma once

#include "FRMDetailMaster.h"

class DataSource;
class QLineEdit;
class QPlainTextEdit;

class TSysParamFRM : public TDetailMasterFRM {
    Q_OBJECT

public:
    TSysParamFRM(QWidget* owner, TConfigDM& config, int kind, QWidget* panel, TDetailHost* host);

    void LoadDetail(int64_t key) override;
    Family FrameFamily() const override { return Family::SystemParameter; }
    DataSource* DetailSource() const override { return DSSysParam; }

    DataSource* DSSysParam;
    QLineEdit* DBEditValue;
    QLineEdit* DBEditTypeName;
    QLineEdit* DBEditMinValue;
    QLineEdit* DBEditMaxValue;
    QLineEdit* DBEditDefaultValue;
    QPlainTextEdit* DBMemoDescription;
};
