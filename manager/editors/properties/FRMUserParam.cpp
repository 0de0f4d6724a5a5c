/*
 * Edits the name and value of one row of QRYProperties through two bound fields. LoadDetail moves
 * the dataset to the row, SaveDetail completes a new row before the base class saves it, and each
 * typed change of the name is passed to the host.
 */
#include "FRMUserParam.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "DMConfig.h"
#include "DataSource.h"
#include "DatasetBinders.h"

TUserParamFRM::TUserParamFRM(QWidget* owner, TConfigDM& config, int kind, QWidget* panel, TDetailHost* host)
    : TDetailMasterFRM(owner, config, kind, panel, host),
      DSUserParam(new DataSource(config.QRYProperties, this)),
      Label1(new QLabel(QStringLiteral("Name:"))),
      Label2(new QLabel(QStringLiteral("Value:"))),
      DBEdit1(new QLineEdit),
      DBEdit2(new QLineEdit) {
    setObjectName(QStringLiteral("UserParamFRM"));
    DBEdit1->setObjectName(QStringLiteral("DBEdit1"));
    DBEdit2->setObjectName(QStringLiteral("DBEdit2"));
    Label1->setBuddy(DBEdit1);
    Label2->setBuddy(DBEdit2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(Label1);
    layout->addWidget(DBEdit1);
    layout->addWidget(Label2);
    layout->addWidget(DBEdit2);
    layout->addStretch();
    new LineEditBinder(DBEdit1, config.QRYProperties, u"NAME");
    new LineEditBinder(DBEdit2, config.QRYProperties, u"VALUE");
    // textEdited fires for the user's typing but not for setText, so filling the field from a row
    // renames nothing.
    connect(DBEdit1, &QLineEdit::textEdited, this, &TUserParamFRM::DBEdit1Change);
    FormCreate();
}

void TUserParamFRM::LoadDetail(int64_t key) {
    TDetailMasterFRM::LoadDetail(key);
    // With -1 the dataset stays where it is, so a freshly inserted row remains the current one.
    if (key != -1 && DSUserParam->dataset()->isOpen()) {
        DSUserParam->dataset()->locate(u"PROPERTIESID", key);
    }
}

bool TUserParamFRM::SaveDetail() {
    Dataset& rows = *DSUserParam->dataset();
    // Only a new row gets these defaults; an edited one keeps its stored columns. They must be set
    // before the base class saves.
    if (rows.state() == DatasetState::Insert) {
        // The data module gives it the next id of ORV_PROPERTIES; a parameter has no owner.
        rows.field(u"TABLENAME").setValue(orvado::Value::Null());
        rows.field(u"RECORDID").setValue(orvado::Value::Null());
        rows.field(u"PASSWORD").setValue(int64_t{0});
    }
    return TDetailMasterFRM::SaveDetail();
}

void TUserParamFRM::DBEdit1Change(const QString& text) {
    const DatasetState state = DSUserParam->dataset()->state();
    // A frame may have no host, and outside Edit and Insert the caption is left alone.
    if (Host() != nullptr && (state == DatasetState::Edit || state == DatasetState::Insert)) {
        Host()->SetSelectedCaption(text);
    }
}
