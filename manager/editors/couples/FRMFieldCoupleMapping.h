// The field couples of the current class couple: the readable attributes and foreign keys of the
// side-1 class in the left tree, those of the side-2 class in the right one, from the server's meta
// information of each side's type; a foreign key opens into its class's fields. Each line couples a
// field of each side with its "Insert" and "Update" marks (bits 1 and 2 of EDITMODETYPE; the other
// bits of a stored line are kept) and whether its source is a user-defined expression.
//
//   frame->LoadDetail(classCoupleId);          // the lines, shown by the couple's stored direction
//   frame->SetSourceClass(u"CUSTOMERS"_s);     // the trees
//   frame->SaveFieldCouples(classCoupleId, direction);   // inside the save's transaction
//
// Direction 1 stores the left field as FIELDSRCNAME, direction 2 the right one. Window thread only.
#pragma once

#include <QString>

#include <optional>

#include "Ado.h"
#include "FRMDetailMapping.h"
#include "ORVServerMetaInfo.h"
#include "SqlStatement.h"

class QCheckBox;
class QLabel;
class QLineEdit;

class TFieldInfo : public TMappingInfo {
public:
    std::unique_ptr<TObjectInfo> Clone() const override { return std::make_unique<TFieldInfo>(*this); }
    int32_t Id = -1;
    QString SourceName;
    QString DestinationName;
    int32_t EditMode = 3;
    bool SourceIsExpression = false;
    std::optional<ORVAttributeInfo> Attribute;
    std::optional<ORVForeignKeyInfo> ForeignKey;
};

class TFieldCoupleMappingFRM : public TDetailMappingFRM {
    Q_OBJECT

public:
    static constexpr int kSourceLimit = 64;

    TFieldCoupleMappingFRM(QWidget* owner, QWidget* panel, TSequenceDM* sequence, orvado::Connection connection);

    void FillGrid() override;
    void AddFromTree(QWidget* source, QTableView* target, int column, int row) override;
    void AddFromSecondTree(QWidget* source, QTableView* target, int column, int row) override;
    void SetModified() override;
    void GridMouseDown(const QPoint& position) override;
    void DeleteLine() override;

    void SetSourceClass(const QString& name);
    void SetDestinationClass(const QString& name);
    void FillFieldTree(QTreeWidget* tree, QTreeWidgetItem* parent, const QString& className, int32_t compTypeId);
    void ShowCurrentField();
    void RecomputeEditMode(int line);
    void SaveFieldCouples(int64_t classCoupleId, int direction);

    TFieldInfo* Field(int line) const;

    bool Changed = false;
    QLabel* LabelFieldSRC;
    QLineEdit* EditFieldSRC;
    QCheckBox* CheckBoxExpressionSRC;

protected:
    void StringGridDrawCell(QPainter& painter, const QRect& rect, int line, int column) override;
    void LoadDone() override { ShowCurrentField(); }

private:
    void TreeViewExpanding(QTreeWidgetItem* node);
    void EditFieldSRCChange(const QString& text);
    void CheckBoxExpressionSRCClick();
    void UpdateSourceControls();
    void PutField(const QStringList& texts, const QTreeWidgetItem* node, int row);

    orvado::Connection connection_;
    // Prepared once per frame, run again at each load and save.
    SqlStatement fieldRows_;
    SqlStatement fieldRemove_;
    SqlStatement fieldStored_;
    SqlStatement fieldUpdate_;
    SqlStatement fieldInsert_;
    bool showing_ = false;
};
