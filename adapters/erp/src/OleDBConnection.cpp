/*
 * Gives the shared database connection its ERP behaviour. ConnectionRules bundles the naming
 * scheme, the property functions and the class factory, and both the adapter and each connection
 * are built with that one object. PartOf sorts catalogue tables into classes and companions, and
 * NewClass turns the result into ERP classes. Service and lock calls go directly to ORVConnection,
 * while vGetDelta creates the ERP's own delta.
 */
#include "erp/OleDBConnection.h"

#include <new>

#include "erp/OleDBAdapter.h"
#include "erp/OleDBClass.h"
#include "erp/OleDBDelta.h"
#include "model/ORVService.h"

namespace orverp {

namespace {

using orvoledb::OleDBNaming;

class ErpNaming final : public OleDBNaming {
public:
    Part Of(std::u16string_view table) const override { return PartOf(table); }
};

// Being the factory in the rules, this makes the connection's classes ERP classes, which create
// ERP iterators and row objects.
orvoledb::OleDBClass* NewClass(orvoledb::OleDBConnection& connection, const orvoledb::OleDBTable& table) {
    return new OleDBClass(connection, table);
}

}  // namespace

// E_CUSTOMER gives CUSTOMER with kEvents, in either case of the letter. Q_ABC reaches the default
// branch and stays whole, as does a bare "E_", which would leave no name after the prefix.
OleDBNaming::Part PartOf(std::u16string_view table) {
    // A letter and an underscore before a name: a companion of the class of that name.
    if (table.size() > 2 && table[1] == u'_') {
        const std::u16string rest(table.substr(2));
        switch (table[0]) {
            case u'E':
            case u'e':
                return {rest, kEvents, false, false};
            case u'N':
            case u'n':
                return {rest, kNetChange, true, false};
            case u'U':
            case u'u':
                return {rest, kLastEvent, true, false};
            case u'R':
            case u'r':
                return {rest, kReadView, true, true};
            default:
                break;
        }
    }
    return {std::u16string(table)};
}

const orvoledb::OleDBRules& ConnectionRules() {
    // The naming object must be static and come before the rules, which keep its address. Both are
    // built on the first call and shared by reference afterwards.
    static const ErpNaming naming;
    static const orvoledb::OleDBRules rules{
        .catalogue = kCatalogue,
        .source = u"ORVA10-VornIV",
        .evaluate = EvalConnectProperties,
        .fromText = PropertiesFromText,
        // The login goes to the layer's Open for SQLServer too; no desktop-database provider.
        .plan = orvoledb::OleDBPlanStyle{.sqlServerLoginInString = false, .desktopBrackets = false},
        .naming = &naming,
        // Keys come from the configuration; the classes stay open for them.
        .catalogueKeys = false,
        .quoteNames = false,
        .emptyOracleNullTexts = false,
        .newClass = NewClass,
    };
    return rules;
}

OleDBConnection::OleDBConnection(ORVAdapter& adapter, const KXString& name,
                                 const ORVPropertyCollection& properties,
                                 const ORVPropertyCollection& adapterProperties)
    : orvoledb::OleDBConnection(ConnectionRules(), adapter, name, properties, adapterProperties) {}

OleDBConnection::~OleDBConnection() = default;

KXSmartPtr<ORVService> OleDBConnection::vCreateServiceInstance(const KXString& name) {
    return ORVConnection::vCreateServiceInstance(name);
}

ORVStatus OleDBConnection::vListService(std::vector<KXString>& names) const {
    return ORVConnection::vListService(names);
}

ORVStatus OleDBConnection::vGetServiceInfo(const KXString& name, bool& asynchronous,
                                           ORVParameterCollection& defaults) const {
    return ORVConnection::vGetServiceInfo(name, asynchronous, defaults);
}

bool OleDBConnection::vInstallLock(const KXString& table, const KXString& condition) {
    return ORVConnection::vInstallLock(table, condition);
}

// The context is ignored. Only running out of memory becomes a null pointer, which the caller has
// to check for; other exceptions pass through.
ORVDelta* OleDBConnection::vGetDelta(ORVPropertyCollection& properties, DeltaContext) {
    try {
        return new OleDBDelta(*this, properties);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace orverp
