// A data set's changes as Qt signals, for windows and binders.
//
//   DataSource source(profiles);
//   QObject::connect(&source, &DataSource::stateChanged, saveButton, [&](DatasetState s) { ... });
//
// Each signal comes after the change it reports: stateChanged for every change of state (open and
// close included), fieldChanged for each value of the current row that changed, recordChanged when
// another row became current or the current row's values were restored, read anew or dropped.
#pragma once

#include <QObject>

#include "Dataset.h"

class DataSource : public QObject, private DatasetObserver {
    Q_OBJECT

public:
    explicit DataSource(Dataset& dataset, QObject* parent = nullptr);
    ~DataSource() override;

    // Null once the data set is gone.
    Dataset* dataset() const { return dataset_; }

signals:
    void stateChanged(DatasetState state);
    void fieldChanged(int field);
    void recordChanged();

private:
    void datasetStateChanged(Dataset&) override;
    void datasetFieldChanged(Dataset&, int field) override;
    void datasetRecordChanged(Dataset&) override;
    void datasetRowsReset(Dataset&) override;
    void datasetDestroyed(Dataset&) override;

    Dataset* dataset_;
};
