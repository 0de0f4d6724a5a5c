// OleDBAdapter: the adapter "OLEDB" of the database plug-in. It holds the table of connect properties
// (OleDBProperties.h), evaluates a collection against it per provider, and makes connections from a
// collection or from the text form "/Provider:Other /ConnectionString:..." (OleDBPlugInAdapter.h).
// While any adapter lives the adapter catalogue "ORVAOleDBMsgFile" is held.
//
// - A connection that could not open is still made: it answers IsValid false, its causes in the
//   accumulated error (the registry then drops it).
#pragma once

#include "OleDBModel.h"
#include "OleDBPlugInAdapter.h"

namespace orvoledb {

class OleDBAdapter : public OleDBPlugInAdapter {
public:
    OleDBAdapter();
    ~OleDBAdapter() override;

    using OleDBPlugInAdapter::vNewConnection;
    ORVConnection* vNewConnection(const KXString& name, const ORVPropertyCollection& properties) override;
};

}  // namespace orvoledb
