// The base of every frame the configurator docks beside its tree: one way to load an object, ask
// whether it has unsaved edits, save, cancel and reload them.
//
//   auto* frame = GetDetailFrame(configurator, config, TConfigDM::kProfile, panel, host);
//   frame->LoadDetail(id);
//   if (frame->IsModified() && !frame->SaveDetail()) { ... }
//
// - Four families: the header family (TDetailHeaderFRM and the editors over it) saves and watches
//   every data source of the frame; the property, user-parameter and system-parameter frames their
//   detail data source; list frames none.
// - SaveDetail: the data module's Save of the frame's edited data sets, the frame's own rows
//   (SaveOwnRows) in the same transaction. A check that refuses keeps every edit and puts the focus
//   on the field it names; a write that fails (another user's change, the database's refusal)
//   leaves the edits cancelled and has the host rebuild its tree and clear its meta-information.
// - CancelDetail: a new object's node goes with its row; an edited one shows its stored name again.
// Window thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "FRMDockable.h"

class DataSource;
class Dataset;
class TConfigDM;
class TServerManager;

// What a frame asks of the window that docks it.
class TDetailHost {
public:
    virtual ~TDetailHost() = default;
    virtual void RebuildTree() = 0;
    virtual void ClearMetaInformation() = 0;
    virtual void SetSelectedCaption(const QString& caption) = 0;
    virtual void DeleteSelectedNode() = 0;
    // The window's New on its selected node (a list frame's "New Record").
    virtual void NewRecord() {}
    // True when a script's text may be written (the rejection has been shown); a host without a
    // judge passes every text.
    virtual bool ValidateScript(const QString& /*text*/, const QString& /*fileName*/) { return true; }
    // The manager's server, for the meta information of component types; none by default.
    virtual TServerManager* ServerManager() const { return nullptr; }
};

class TDetailMasterFRM : public TDockableFRM {
    Q_OBJECT

public:
    enum class Family { Header, AllProperties, UserParameter, SystemParameter, List };

    TDetailMasterFRM(QWidget* owner, TConfigDM& config, int kind, QWidget* panel, TDetailHost* host);

    int Kind() const { return kind_; }
    TConfigDM& Config() const { return config_; }

    virtual void LoadDetail(int64_t key);
    virtual int64_t GetKey() const { return key_; }
    virtual bool SaveDetail();
    virtual void CancelDetail();
    virtual bool IsModified() const;
    virtual void RefreshDetail();
    virtual void RefreshLookups() {}

    virtual Family FrameFamily() const { return Family::List; }
    // The data source of the object shown; nullptr for list frames.
    virtual DataSource* DetailSource() const { return nullptr; }

protected:
    // The frame's writes beside its data sets, in the save's transaction.
    virtual void SaveOwnRows() {}
    // The data sets the frame edits: every data source's of the header family, else the detail's.
    std::vector<Dataset*> EditedDatasets() const;
    TDetailHost* Host() const { return host_; }

private:
    void FocusField(const Dataset* dataset, const std::u16string& field);

    TConfigDM& config_;
    int kind_;
    TDetailHost* host_;
    int64_t key_ = 0;
};
