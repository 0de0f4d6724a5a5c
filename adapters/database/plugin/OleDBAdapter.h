// OleDBAdapter: the adapter "OLEDB" of the database plug-in. It holds the table of connect properties
// (OleDBProperties.h), evaluates a collection against it per provider, and makes connections from a
// collection or from the text form "/Provider:Other /ConnectionString:...". While any adapter lives
// the adapter catalogue "ORVAOleDBMsgFile" is held.
//
// - A connection that could not open is still made: it answers IsValid false, its causes in the
//   accumulated error (the registry then drops it).
#pragma once

#include "KXSmartPtr.h"
#include "OleDBCatalogue.h"
#include "OleDBModel.h"
#include "data/ORVCollection.h"
#include "engine/ORVAdapter.h"

namespace orvoledb {

class OleDBAdapter : public ORVAdapter {
public:
    OleDBAdapter();
    ~OleDBAdapter() override;

    bool vIsWritable() const override { return true; }
    bool vIsReadable() const override { return true; }
    bool vHasBatchSupport() const override { return true; }
    bool vHasViewSupport() const override { return true; }
    ORVStatus vEvalConnectProperties(ORVPropertyCollection& properties) const override;

    ORVConnection* vNewConnection(const KXString& name, const ORVPropertyCollection& properties) override;
    ORVConnection* vNewConnection(const KXString& name, const KXString& connectString) override;

private:
    const ORVPropertyCollection* vInternalGetConnectProperties() const override { return connectProperties_.GetPtr(); }
    ORVPropertyCollection* vInternalGetConnectProperties() override { return connectProperties_.GetPtr(); }

    OleDBCatalogueHold catalogue_;
    KXSmartPtr<ORVPropertyCollection> connectProperties_;
};

}  // namespace orvoledb
