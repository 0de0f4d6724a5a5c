// The frame docked for a list node ("Profiles", "Component Types", ...): the list's rows in a
// read-only grid, a "Filters..." button and a "New Record" entry.
//
//   auto* grid = new TDetailGridFRM(configurator, config, kind, panel, host);
//   grid->SetListKind(5);                        // Profiles
//   grid->SetDataset(config.QRYProfile);
//
// - Whole rows are selected. On lists that have a filter kind the first column, "VISIBLE", shows
//   image 0 (shown) or 1 (hidden) at 5, 4 of its cell; "NOTE" and "TEXT" cells show their full
//   text at 2, 2, clipped to the cell.
// - "Filters..." (disabled for the property and parameter lists 9, 10, 12 and 14, which have no
//   filter; hints show only while it is enabled) opens TFilterDLG over the list's statement and
//   repaints the grid after OK.
#pragma once

#include <QPixmap>

#include <cstdint>
#include <memory>

#include "FRMDetailMaster.h"

class DatasetTableModel;
class QAction;
class QMenu;
class QPushButton;
class QTableView;

class TDetailGridFRM : public TDetailMasterFRM {
    Q_OBJECT

public:
    TDetailGridFRM(QWidget* owner, TConfigDM& config, int kind, QWidget* panel, TDetailHost* host);
    ~TDetailGridFRM() override;

    void SetListKind(int listKind);
    int ListKind() const { return listKind_; }
    int32_t ListFilterKind() const;
    bool HasFilter() const;
    void SetDataset(Dataset& dataset);
    Dataset* GridDataset() const { return dataset_; }
    // The images of the VISIBLE column: 0 shown, 1 hidden.
    const QPixmap& OptionImage(int index) const { return images_[index == 0 ? 0 : 1]; }

    QWidget* Panel1;
    QPushButton* ButtonFilter;
    QTableView* DBGrid;
    QMenu* PopupMenu1;
    QAction* Newrecord1;

public slots:
    void ButtonFilterClick();
    void Newrecord1Click();

private:
    int listKind_ = 0;
    Dataset* dataset_ = nullptr;
    std::unique_ptr<DatasetTableModel> model_;
    QPixmap images_[2];
};
