#include "OleDBAdapter.h"

#include "OleDBProperties.h"

namespace orvoledb {

OleDBAdapter::OleDBAdapter() : ORVAdapter(u"OLEDB"), connectProperties_(OleDBNewConnectProperties()) {}

OleDBAdapter::~OleDBAdapter() = default;

ORVStatus OleDBAdapter::vEvalConnectProperties(ORVPropertyCollection& properties) const {
    return OleDBEvalConnectProperties(properties);
}

ORVConnection* OleDBAdapter::vNewConnection(const KXString& name, const ORVPropertyCollection& properties) {
    return new OleDBConnection(*this, name, properties, *connectProperties_);
}

ORVConnection* OleDBAdapter::vNewConnection(const KXString& name, const KXString& connectString) {
    const KXSmartPtr<ORVPropertyCollection> properties = OleDBPropertiesFromText(connectString);
    return vNewConnection(name, *properties);
}

}  // namespace orvoledb
