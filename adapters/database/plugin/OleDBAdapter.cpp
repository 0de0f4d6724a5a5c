/*
 * Hands the base class its name, database rules and connect properties, and builds each connection
 * with the adapter's own property table.
 */
#include "OleDBAdapter.h"

#include "OleDBProperties.h"

namespace orvoledb {

OleDBAdapter::OleDBAdapter() : OleDBPlugInAdapter(u"OLEDB", OleDBDatabaseRules(), OleDBNewConnectProperties()) {}

OleDBAdapter::~OleDBAdapter() = default;

ORVConnection* OleDBAdapter::vNewConnection(const KXString& name, const ORVPropertyCollection& properties) {
    return new OleDBConnection(*this, name, properties, ConnectPropertyTable());
}

}  // namespace orvoledb
