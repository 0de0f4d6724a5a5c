// A data set's rows as a read-only table model for grids: a row per row of the data set, a column
// per field (or per field named), headed by the field's name, showing each value as text (a null
// as nothing).
//
//   DatasetTableModel model(profiles);
//   model.setColumns({u"NAME", u"NOTE"});
//   view->setModel(&model);
//
// The model follows the data set as it changes: it is reset when the rows are read anew or dropped,
// a row inserted or removed is reported as such, and a changed value as changed data.
#pragma once

#include <QAbstractTableModel>

#include <string>
#include <vector>

#include "Dataset.h"

class DatasetTableModel : public QAbstractTableModel, private DatasetObserver {
    Q_OBJECT

public:
    explicit DatasetTableModel(Dataset& dataset, QObject* parent = nullptr);
    ~DatasetTableModel() override;

    // The fields shown, in this order; every field when empty. A name the data set lacks shows an
    // empty column under that name.
    void setColumns(std::vector<std::u16string> fields);
    // The data set's field that a column shows, or -1.
    int fieldOfColumn(int column) const;
    int columnOfField(int field) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void datasetFieldChanged(Dataset&, int field) override;
    void datasetRecordChanged(Dataset&) override;
    void datasetRowsReset(Dataset&) override;
    void datasetRowInserted(Dataset&, int row) override;
    void datasetRowRemoved(Dataset&, int row) override;
    void datasetDestroyed(Dataset&) override;
    void mapColumns();

    Dataset* dataset_;
    std::vector<std::u16string> named_;
    // Per column: its heading and its field (-1 for none).
    std::vector<QString> headings_;
    std::vector<int> fields_;
    // The rows the model has reported, which the data set may have changed just before it tells.
    int rows_ = 0;
};
