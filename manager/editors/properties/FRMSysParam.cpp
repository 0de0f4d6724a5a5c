/*
 * Builds a form over the current row of QRYSysParam, where one field takes edits and the others
 * only show their column. The constructor creates and places the fields, binds each to its column
 * and finishes with FormCreate. LoadDetail then moves the dataset to the wanted row. The dataset
 * comes from the data module and the frame adds only its own DataSource, so moving the row here
 * moves it for other users of that dataset too.
 */
#include "FRMSysParam.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "DMConfig.h"
#include "DataSource.h"
#include "DatasetBinders.h"

namespace {

// Shown, never written: the binder's own rule would open them for editing.
class ReadOnlyLineEditBinder : public LineEditBinder {
public:
    ReadOnlyLineEditBinder(QLineEdit* edit, Dataset& dataset, std::u16string field)
        : LineEditBinder(edit, dataset, std::move(field)), edit_(edit) {
        // Needed besides the override below: a virtual call made while the base constructor runs
        // would not reach this class.
        edit_->setReadOnly(true);
    }

private:
    // Drops the requested state, so the field stays closed whatever the binder asks for.
    void setEditable(bool) override { edit_->setReadOnly(true); }
    QLineEdit* edit_;
};

// A second class is needed because QLineEdit and QPlainTextEdit share no base class that offers
// setReadOnly.
class ReadOnlyPlainTextEditBinder : public PlainTextEditBinder {
public:
    ReadOnlyPlainTextEditBinder(QPlainTextEdit* edit, Dataset& dataset, std::u16string field)
        : PlainTextEditBinder(edit, dataset, std::move(field)), edit_(edit) {
        edit_->setReadOnly(true);
    }

private:
    void setEditable(bool) override { edit_->setReadOnly(true); }
    QPlainTextEdit* edit_;
};

}  // namespace

TSysParamFRM::TSysParamFRM(QWidget* owner, TConfigDM& config, int kind, QWidget* panel, TDetailHost* host)
    : TDetailMasterFRM(owner, config, kind, panel, host),
      DSSysParam(new DataSource(config.QRYSysParam, this)),
      DBEditValue(new QLineEdit),
      DBEditTypeName(new QLineEdit),
      DBEditMinValue(new QLineEdit),
      DBEditMaxValue(new QLineEdit),
      DBEditDefaultValue(new QLineEdit),
      DBMemoDescription(new QPlainTextEdit) {
    setObjectName(QStringLiteral("SysParamFRM"));
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    int row = 0;
    // Captures row by reference, so the six calls fill grid rows 0 to 5 and their order is the
    // order on screen.
    const auto add = [&](const QString& caption, QWidget* edit, const QString& name) {
        edit->setObjectName(name);
        auto* label = new QLabel(caption);
        label->setBuddy(edit);
        layout->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignTop);
        layout->addWidget(edit, row, 1);
        ++row;
    };
    add(QStringLiteral("Value:"), DBEditValue, QStringLiteral("DBEditValue"));
    add(QStringLiteral("Type Name:"), DBEditTypeName, QStringLiteral("DBEditTypeName"));
    add(QStringLiteral("Min Value:"), DBEditMinValue, QStringLiteral("DBEditMinValue"));
    add(QStringLiteral("Max Value:"), DBEditMaxValue, QStringLiteral("DBEditMaxValue"));
    add(QStringLiteral("Default Value:"), DBEditDefaultValue, QStringLiteral("DBEditDefaultValue"));
    add(QStringLiteral("Description:"), DBMemoDescription, QStringLiteral("DBMemoDescription"));
    layout->setColumnStretch(1, 1);
    // After six calls row is 6, so row 5, the description, takes the spare height.
    layout->setRowStretch(row - 1, 1);
    DBMemoDescription->setTabChangesFocus(true);

    new LineEditBinder(DBEditValue, config.QRYSysParam, u"PARAMVALUE");
    new ReadOnlyLineEditBinder(DBEditTypeName, config.QRYSysParam, u"TYPENAME");
    new ReadOnlyLineEditBinder(DBEditMinValue, config.QRYSysParam, u"PARAMMINVALUE");
    new ReadOnlyLineEditBinder(DBEditMaxValue, config.QRYSysParam, u"PARAMMAXVALUE");
    new ReadOnlyLineEditBinder(DBEditDefaultValue, config.QRYSysParam, u"DEFAULTVALUE");
    new ReadOnlyPlainTextEditBinder(DBMemoDescription, config.QRYSysParam, u"TYPEDESCRIPTION");
    // The read-only fields on the colour of an inactive border.
    for (QWidget* shown : std::initializer_list<QWidget*>{DBEditTypeName, DBEditMinValue, DBEditMaxValue,
                                                           DBEditDefaultValue, DBMemoDescription}) {
        QPalette colours = shown->palette();
        // Reads the colour from the inactive group but sets it for all groups, so the field looks
        // the same whether or not its window is active.
        colours.setColor(QPalette::Base, colours.color(QPalette::Inactive, QPalette::Window));
        shown->setPalette(colours);
    }
    FormCreate();
}

void TSysParamFRM::LoadDetail(int64_t key) {
    TDetailMasterFRM::LoadDetail(key);
    // A closed dataset has no rows to search, so the move is skipped.
    if (DSSysParam->dataset()->isOpen()) {
        DSSysParam->dataset()->locate(u"SYSPARAMID", key);
    }
}
