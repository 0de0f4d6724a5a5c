#include "OleDBAdapter.h"

#include "OleDBProperties.h"

namespace orvoledb {

OleDBAdapter::OleDBAdapter() : ORVAdapter(u"OLEDB"), connectProperties_(OleDBNewConnectProperties()) {}

OleDBAdapter::~OleDBAdapter() = default;

ORVStatus OleDBAdapter::EvalConnectProperties(ORVPropertyCollection& properties) {
    return OleDBEvalConnectProperties(properties);
}

OleDBConnection* OleDBAdapter::NewConnection(const KXString& name, ORVPropertyCollection& properties) {
    return new OleDBConnection(*this, name, properties, *connectProperties_);
}

OleDBConnection* OleDBAdapter::NewConnection(const KXString& name, const KXString& text) {
    KXSmartPtr<ORVPropertyCollection> properties = OleDBPropertiesFromText(text);
    return NewConnection(name, *properties);
}

}  // namespace orvoledb
