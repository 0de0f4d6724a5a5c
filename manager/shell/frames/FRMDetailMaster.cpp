/*
 * Carries an object's edits from load to save, cancel or refresh, on behalf of the frames derived
 * from it. The frame's family decides which datasets count as edited, and IsModified, SaveDetail
 * and CancelDetail all work from that one list. The host hears of the results that affect its
 * tree. LoadDetail only remembers the key here; positioning a dataset is left to overrides.
 */
#include "FRMDetailMaster.h"

#include "DMConfig.h"
#include "DataSource.h"
#include "DatasetBinders.h"

TDetailMasterFRM::TDetailMasterFRM(QWidget* owner, TConfigDM& config, int kind, QWidget* panel, TDetailHost* host)
    : TDockableFRM(owner, panel), config_(config), kind_(kind), host_(host) {
    setObjectName(QStringLiteral("DetailMasterFRM"));
}

void TDetailMasterFRM::LoadDetail(int64_t key) {
    key_ = key;
}

std::vector<Dataset*> TDetailMasterFRM::EditedDatasets() const {
    std::vector<Dataset*> datasets;
    // The detail's dataset goes in first and so leads the list. findChildren can meet the same
    // source again, and two sources may share a dataset; the search keeps each dataset in the list
    // once.
    const auto add = [&datasets](const DataSource* source) {
        if (source != nullptr && source->dataset() != nullptr) {
            for (Dataset* known : datasets) {
                if (known == source->dataset()) {
                    return;
                }
            }
            datasets.push_back(source->dataset());
        }
    };
    switch (FrameFamily()) {
        case Family::Header:
            add(DetailSource());
            for (const DataSource* source : findChildren<DataSource*>()) {
                add(source);
            }
            break;
        case Family::AllProperties:
        case Family::UserParameter:
        case Family::SystemParameter:
            add(DetailSource());
            break;
        // An empty list makes IsModified false and lets SaveDetail succeed without calling Save,
        // so SaveOwnRows does not run either.
        case Family::List:
            break;
    }
    return datasets;
}

bool TDetailMasterFRM::IsModified() const {
    for (const Dataset* dataset : EditedDatasets()) {
        if (dataset->state() == DatasetState::Edit || dataset->state() == DatasetState::Insert) {
            return true;
        }
    }
    return false;
}

bool TDetailMasterFRM::SaveDetail() {
    const std::vector<Dataset*> datasets = EditedDatasets();
    if (datasets.empty()) {
        return true;
    }
    const TConfigDM::SaveResult result = config_.Save(datasets, [this] { SaveOwnRows(); });
    switch (result.outcome) {
        case TConfigDM::SaveOutcome::Saved:
            return true;
        case TConfigDM::SaveOutcome::Refused:
            FocusField(result.dataset, result.field);
            return false;
        case TConfigDM::SaveOutcome::Unwritten:
            return false;
        case TConfigDM::SaveOutcome::Failed:
            break;
    }
    // Rebuilding the tree deletes this frame: nothing of it is used afterwards.
    if (TDetailHost* host = host_) {
        // The second call goes through the local pointer because host_ is gone with the frame. A
        // caller that gets false must not assume that the frame still exists.
        host->RebuildTree();
        host->ClearMetaInformation();
    }
    return false;
}

void TDetailMasterFRM::CancelDetail() {
    Dataset* detail = DetailSource() != nullptr ? DetailSource()->dataset() : nullptr;
    // Read before the loop, since cancelling ends the Insert state that tells a new object from an
    // edited one.
    const bool inserting = detail != nullptr && detail->state() == DatasetState::Insert;
    for (Dataset* dataset : EditedDatasets()) {
        if (dataset->state() == DatasetState::Edit || dataset->state() == DatasetState::Insert) {
            dataset->cancel();
        }
    }
    if (host_ == nullptr || detail == nullptr || FrameFamily() == Family::SystemParameter) {
        return;
    }
    if (inserting) {
        host_->DeleteSelectedNode();
    } else if (detail->isOpen() && !detail->isEmpty() && detail->fieldIndex(u"NAME") >= 0) {
        // Read after the cancel, so the caption typed so far is replaced by the value the row
        // holds now.
        host_->SetSelectedCaption(QString::fromStdU16String(detail->field(u"NAME").asText()));
    }
}

void TDetailMasterFRM::RefreshDetail() {
    Dataset* detail = DetailSource() != nullptr ? DetailSource()->dataset() : nullptr;
    if (detail == nullptr || !detail->isOpen()) {
        return;
    }
    // Back to the same record, or the first when it is gone.
    detail->refresh();
    if (FrameFamily() == Family::Header) {
        // The virtual call lets a header frame locate its own object again by the remembered key.
        LoadDetail(key_);
    }
}

// Both dataset and field must match, because two datasets of one frame may each have a NAME field.
// The binder's parent is the widget to focus; without a match the focus stays where it is.
void TDetailMasterFRM::FocusField(const Dataset* dataset, const std::u16string& field) {
    for (FieldBinder* binder : findChildren<FieldBinder*>()) {
        if (binder->dataset() == dataset && binder->fieldName() == field) {
            if (auto* widget = qobject_cast<QWidget*>(binder->parent())) {
                widget->setFocus(Qt::OtherFocusReason);
            }
            return;
        }
    }
}
