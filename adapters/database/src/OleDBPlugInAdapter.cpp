/*
 * Adapter whose behaviour comes from the rules it is given: they evaluate the connect properties
 * and turn a connect text into a property collection.
 */
#include "OleDBPlugInAdapter.h"

namespace orvoledb {

OleDBPlugInAdapter::OleDBPlugInAdapter(const KXString& name, const OleDBRules& rules,
                                       KXSmartPtr<ORVPropertyCollection> table)
    : ORVAdapter(name), rules_(rules), catalogue_(rules.catalogue), connectProperties_(std::move(table)) {}

OleDBPlugInAdapter::~OleDBPlugInAdapter() = default;

ORVStatus OleDBPlugInAdapter::vEvalConnectProperties(ORVPropertyCollection& properties) const {
    return rules_.evaluate(properties);
}

ORVConnection* OleDBPlugInAdapter::vNewConnection(const KXString& name, const KXString& connectString) {
    // Held in a local until the other overload, which takes it by reference, has returned.
    const KXSmartPtr<ORVPropertyCollection> properties = rules_.fromText(connectString);
    return vNewConnection(name, *properties);
}

}  // namespace orvoledb
