/*
 * Presents a data set to Qt views by observing it and turning its notifications into model
 * signals. mapColumns derives the parallel lists headings_ and fields_ from the chosen names,
 * while data() reads each value straight from the data set, without a copy. rows_ is the count the
 * views have been told; after construction it changes only between a begin and an end call, as Qt
 * requires. When the data set is destroyed first, the model lives on without rows or columns.
 */
#include "DatasetTableModel.h"

DatasetTableModel::DatasetTableModel(Dataset& dataset, QObject* parent)
    : QAbstractTableModel(parent), dataset_(&dataset) {
    dataset.addObserver(this);
    mapColumns();
    rows_ = dataset.recordCount();
}

DatasetTableModel::~DatasetTableModel() {
    // Null once the data set has announced its own end; there is nothing left to unregister from
    // then.
    if (dataset_) {
        dataset_->removeObserver(this);
    }
}

void DatasetTableModel::mapColumns() {
    headings_.clear();
    fields_.clear();
    if (!dataset_) {
        return;
    }
    if (named_.empty()) {
        for (int f = 0; f < dataset_->fieldCount(); ++f) {
            headings_.push_back(QString::fromStdU16String(dataset_->fieldDef(f).name));
            fields_.push_back(f);
        }
        return;
    }
    for (const std::u16string& name : named_) {
        const int f = dataset_->fieldIndex(name);
        headings_.push_back(QString::fromStdU16String(f >= 0 ? dataset_->fieldDef(f).name : name));
        // A name that is not found keeps its place with -1, so the columns after it do not shift.
        fields_.push_back(f);
    }
}

void DatasetTableModel::setColumns(std::vector<std::u16string> fields) {
    beginResetModel();
    named_ = std::move(fields);
    mapColumns();
    endResetModel();
}

int DatasetTableModel::fieldOfColumn(int column) const {
    return column >= 0 && column < static_cast<int>(fields_.size()) ? fields_[static_cast<size_t>(column)] : -1;
}

int DatasetTableModel::columnOfField(int field) const {
    for (size_t c = 0; c < fields_.size(); ++c) {
        // The second test keeps a field of -1 from matching a column whose name was not found.
        if (fields_[c] == field && field >= 0) {
            return static_cast<int>(c);
        }
    }
    return -1;
}

int DatasetTableModel::rowCount(const QModelIndex& parent) const {
    // The cells of a table have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : rows_;
}

int DatasetTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headings_.size());
}

QVariant DatasetTableModel::data(const QModelIndex& index, int role) const {
    // Tested against the live count, not rows_: while a removal is being reported the views may
    // still ask for row 4 of a data set that now holds four rows, 0 to 3.
    if (role != Qt::DisplayRole || !dataset_ || !index.isValid() || index.row() >= dataset_->recordCount()) {
        return {};
    }
    const int field = fieldOfColumn(index.column());
    if (field < 0) {
        return {};
    }
    const orvado::Value& value = dataset_->valueAt(index.row(), field);
    if (value.IsNull() || value.IsEmpty()) {
        return QString();
    }
    return QString::fromStdU16String(Coerced(FieldDef{{}, FieldType::Text, 0}, value).AsText());
}

QVariant DatasetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
        section >= static_cast<int>(headings_.size())) {
        // For the vertical header the base class numbers the rows, section + 1.
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    return headings_[static_cast<size_t>(section)];
}

void DatasetTableModel::datasetFieldChanged(Dataset& dataset, int field) {
    const int column = columnOfField(field);
    // The notification names only the field, so the row is taken to be the current one. A row
    // beyond rows_ has not been reported to the views yet and is left out.
    if (column >= 0 && dataset.recNo() >= 0 && dataset.recNo() < rows_) {
        const QModelIndex at = index(dataset.recNo(), column);
        emit dataChanged(at, at, {Qt::DisplayRole});
    }
}

void DatasetTableModel::datasetRecordChanged(Dataset& dataset) {
    // The current row's values may have been restored (a cancelled edit).
    const int row = dataset.recNo();
    if (row >= 0 && row < rows_ && !headings_.empty()) {
        emit dataChanged(index(row, 0), index(row, columnCount() - 1), {Qt::DisplayRole});
    }
}

void DatasetTableModel::datasetRowsReset(Dataset& dataset) {
    beginResetModel();
    // Mapped within the reset, because the data set may come back with other fields and the number
    // of columns may change.
    mapColumns();
    rows_ = dataset.recordCount();
    endResetModel();
}

void DatasetTableModel::datasetRowInserted(Dataset&, int row) {
    beginInsertRows(QModelIndex(), row, row);
    // Counted up by one rather than read from the data set, so that rows_ moves by exactly what
    // this signal reports.
    ++rows_;
    endInsertRows();
}

void DatasetTableModel::datasetRowRemoved(Dataset&, int row) {
    beginRemoveRows(QModelIndex(), row, row);
    --rows_;
    endRemoveRows();
}

void DatasetTableModel::datasetDestroyed(Dataset&) {
    beginResetModel();
    // Dropped within the reset, so that views asking again afterwards get no rows and never reach
    // the destroyed data set.
    dataset_ = nullptr;
    rows_ = 0;
    headings_.clear();
    fields_.clear();
    endResetModel();
}
