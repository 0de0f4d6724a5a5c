// The model under a frame's grid of lines that the frame keeps itself: it knows only how many rows
// and columns the view shows and the column titles, and tells the view only what changed in size
// and that the texts may have changed, so that showing the lines costs the same for one line as for
// thousands. A frame's model gives the text of a cell read from its lines (and which cells the user
// edits).
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

class TLinesModel : public QAbstractTableModel {
public:
    TLinesModel(int rows, int columns, QObject* parent) : QAbstractTableModel(parent), rows_(rows), columns_(columns) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : columns_;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) {
            return QVariant();
        }
        return CellText(index.row(), index.column());
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid()) {
            return Qt::NoItemFlags;
        }
        return CellEditable(index.row(), index.column()) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable
                                                         : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < titles_.size()) {
            return titles_[section];
        }
        return QAbstractTableModel::headerData(section, orientation, role);
    }

    QString Title(int column) const { return titles_.value(column); }
    void SetTitles(const QStringList& titles) {
        titles_ = titles;
        if (!titles.isEmpty()) {
            emit headerDataChanged(Qt::Horizontal, 0, static_cast<int>(titles.size()) - 1);
        }
    }
    // The view follows the lines after any change of them.
    void Resize(int rows, int columns) {
        if (columns > columns_) {
            beginInsertColumns(QModelIndex(), columns_, columns - 1);
            columns_ = columns;
            endInsertColumns();
        } else if (columns < columns_) {
            beginRemoveColumns(QModelIndex(), columns, columns_ - 1);
            columns_ = columns;
            endRemoveColumns();
        }
        if (rows > rows_) {
            beginInsertRows(QModelIndex(), rows_, rows - 1);
            rows_ = rows;
            endInsertRows();
        } else if (rows < rows_) {
            beginRemoveRows(QModelIndex(), rows, rows_ - 1);
            rows_ = rows;
            endRemoveRows();
        }
        if (rows_ > 0 && columns_ > 0) {
            emit dataChanged(index(0, 0), index(rows_ - 1, columns_ - 1), {Qt::DisplayRole});
        }
    }
    // After the line shown in `row` left the lines.
    void RowRemoved(int row) {
        beginRemoveRows(QModelIndex(), row, row);
        --rows_;
        endRemoveRows();
    }
    void CellChanged(int row, int column) {
        const QModelIndex cell = index(row, column);
        emit dataChanged(cell, cell, {Qt::DisplayRole});
    }

protected:
    // What the cell of a view's row shows, and whether the user may edit it (a model that answers
    // data() and flags() itself needs neither).
    virtual QString CellText(int /*row*/, int /*column*/) const { return QString(); }
    virtual bool CellEditable(int /*row*/, int /*column*/) const { return false; }

private:
    QStringList titles_;
    int rows_;
    int columns_;
};
