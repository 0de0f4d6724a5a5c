/*
 * Passes a data set's observer callbacks on as Qt signals, from construction until either side is
 * destroyed.
 */
#include "DataSource.h"

DataSource::DataSource(Dataset& dataset, QObject* parent) : QObject(parent), dataset_(&dataset) {
    dataset.addObserver(this);
}

DataSource::~DataSource() {
    if (dataset_) {
        dataset_->removeObserver(this);
    }
}

void DataSource::datasetStateChanged(Dataset& dataset) {
    emit stateChanged(dataset.state());
}

void DataSource::datasetFieldChanged(Dataset&, int field) {
    emit fieldChanged(field);
}

void DataSource::datasetRecordChanged(Dataset&) {
    emit recordChanged();
}

void DataSource::datasetRowsReset(Dataset&) {
    emit recordChanged();
}

void DataSource::datasetDestroyed(Dataset&) {
    // Keeps the destructor from reaching into a data set already gone.
    dataset_ = nullptr;
}
