// OleDBAdapter: the adapter "OLEDB" of the database plug-in. It holds the table of connect properties
// (OleDBProperties.h), evaluates a collection against it per provider, and makes connections from a
// collection or from the text form "/Provider:Other /ConnectionString:...". While any adapter lives
// the adapter catalogue "ORVAOleDBMsgFile" is held.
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

    bool vIsWritable() const override { return true; }
    bool vIsReadable() const override { return true; }
    bool vHasBatchSupport() const override { return true; }
    bool vHasViewSupport() const override { return true; }

    // The adapter's own table of connect properties.
    ORVPropertyCollection& ConnectProperties() noexcept { return *connectProperties_; }
    ORVStatus EvalConnectProperties(ORVPropertyCollection& properties);
    // Never null: a connection that could not open answers IsValid false, its causes accumulated.
    OleDBConnection* NewConnection(const KXString& name, ORVPropertyCollection& properties);
    OleDBConnection* NewConnection(const KXString& name, const KXString& text);

protected:
    ~OleDBAdapter() override;

private:
    OleDBCatalogueHold catalogue_;
    KXSmartPtr<ORVPropertyCollection> connectProperties_;
};

}  // namespace orvoledb
