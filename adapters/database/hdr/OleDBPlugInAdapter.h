// OleDBPlugInAdapter: the adapter of a plug-in built on this code, registered under its name. It
// holds the plug-in's catalogue while it lives and its table of connect properties, evaluates a
// collection and reads the text form of a connection's properties by the plug-in's rules
// (OleDBRules.h), and is readable, writable, with batches and views. The plug-in's adapter makes its
// connections from a collection.
//
//   class OleDBAdapter : public OleDBPlugInAdapter {
//       OleDBAdapter() : OleDBPlugInAdapter(u"OLEDB", OleDBDatabaseRules(), OleDBNewConnectProperties()) {}
//       ORVConnection* vNewConnection(const KXString& name, const ORVPropertyCollection& given) override;
//   };
#pragma once

#include "KXSmartPtr.h"
#include "OleDBCatalogue.h"
#include "OleDBRules.h"
#include "engine/ORVAdapter.h"

namespace orvoledb {

class OleDBPlugInAdapter : public ORVAdapter {
public:
    bool vIsWritable() const override { return true; }
    bool vIsReadable() const override { return true; }
    bool vHasBatchSupport() const override { return true; }
    bool vHasViewSupport() const override { return true; }
    ORVStatus vEvalConnectProperties(ORVPropertyCollection& properties) const override;

    ORVConnection* vNewConnection(const KXString& name, const ORVPropertyCollection& properties) override = 0;
    // The collection of the text form, then the connection made from it.
    ORVConnection* vNewConnection(const KXString& name, const KXString& connectString) override;

protected:
    OleDBPlugInAdapter(const KXString& name, const OleDBRules& rules, KXSmartPtr<ORVPropertyCollection> table);
    ~OleDBPlugInAdapter() override;

    // The table the given properties of a connection are checked against.
    const ORVPropertyCollection& ConnectPropertyTable() const noexcept { return *connectProperties_; }

private:
    const ORVPropertyCollection* vInternalGetConnectProperties() const override { return connectProperties_.GetPtr(); }
    ORVPropertyCollection* vInternalGetConnectProperties() override { return connectProperties_.GetPtr(); }

    const OleDBRules& rules_;
    OleDBCatalogueHold catalogue_;
    KXSmartPtr<ORVPropertyCollection> connectProperties_;
};

}  // namespace orvoledb
