/*
 * Defines the properties an ERP connection is opened with and hands them, together with
 * ConnectionRules, to the shared plug-in adapter base. The constructor supplies a fresh property
 * collection; vNewConnection then gives every new connection both the caller's properties and the
 * adapter's own table. EvalConnectProperties and PropertiesFromText are also entered in
 * ConnectionRules, so code that holds only the rules can reach them.
 */
#include "erp/OleDBAdapter.h"

#include "OleDBProperties.h"
#include "erp/OleDBConnection.h"

namespace orverp {

namespace {

using Flags = ORVProperty::Flags;

// The properties a provider switches, in the order of the bits below.
constexpr const char16_t* kSwitched[] = {u"Datasource", u"Server", u"Database", u"ConnectionString"};
constexpr uint32_t kDataSource = 1, kServer = 2, kDatabase = 4, kConnectionString = 8;

// Each mask picks names from kSwitched by position: Informix is 4 | 1 = 5, bits 0 and 2, hence
// Datasource and Database. Reordering kSwitched without changing the constants would pair
// providers with the wrong properties.
constexpr orvoledb::OleDBSwitches::Row kProviderRows[] = {
    {u"Oracle", kDataSource},
    {u"Informix", kDatabase | kDataSource},
    {u"SQLServer", kServer | kDatabase},
    {u"Other", kConnectionString},
};

// Names the same seven properties, in the same order, as NewConnectProperties adds. The two lists
// are separate, so a new property has to be entered in both to keep them matching.
constexpr orvoledb::OleDBTextOption kTextOrder[] = {
    {u"Provider", u""}, {u"User", u""},     {u"Password", u""},         {u"DataSource", u""},
    {u"Server", u""},   {u"Database", u""}, {u"ConnectionString", u""},
};

}  // namespace

KXSmartPtr<ORVPropertyCollection> NewConnectProperties() {
    KXSmartPtr<ORVPropertyCollection> properties = new ORVPropertyCollection;
    ORVProperty provider(u"Provider", ORVData(u""),
                         Flags::Read | Flags::Write | Flags::Required | Flags::Dynamic | Flags::Restrictive);
    // SQLServer and Other among the choices: a Restrictive provider outside them would be refused
    // before any connection could open, and Other is what reaches a database here.
    provider.SetChoice({KXString(u"Oracle"), KXString(u"Informix"), KXString(u"SQLServer"), KXString(u"Other")});
    properties->Add(provider);
    properties->Add(ORVProperty(u"User", ORVData(u""), Flags::Read | Flags::Write | Flags::Required));
    properties->Add(ORVProperty(u"Password", ORVData(u""), Flags::Read | Flags::Write | Flags::Secure));
    properties->Add(ORVProperty(u"DataSource", ORVData(u""), Flags::Optional));
    properties->Add(ORVProperty(u"Server", ORVData(u""), Flags::Optional));
    properties->Add(ORVProperty(u"Database", ORVData(u""), Flags::Required));
    properties->Add(ORVProperty(u"ConnectionString", ORVData(u""), Flags::Required));
    return properties;
}

ORVStatus EvalConnectProperties(ORVPropertyCollection& properties) {
    return orvoledb::OleDBSwitchByProvider(properties, {kSwitched, kProviderRows}, kCatalogue);
}

KXSmartPtr<ORVPropertyCollection> PropertiesFromText(const KXString& text) {
    return orvoledb::OleDBPropertiesFromText(text, kTextOrder);
}

OleDBAdapter::OleDBAdapter() : OleDBPlugInAdapter(u"VornIV", ConnectionRules(), NewConnectProperties()) {}

OleDBAdapter::~OleDBAdapter() = default;

// Returns a raw pointer to an object whose destructor is protected, so a caller cannot delete it
// directly.
ORVConnection* OleDBAdapter::vNewConnection(const KXString& name, const ORVPropertyCollection& properties) {
    return new OleDBConnection(*this, name, properties, ConnectPropertyTable());
}

}  // namespace orverp
