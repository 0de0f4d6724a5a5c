/*
 * Moves connection settings between three forms: a property collection, an option text and a
 * struct of plain strings. A new collection starts with the provider-dependent properties closed,
 * and evaluating it opens those the chosen provider uses by changing their Read and Write flags.
 * Reading from text builds a collection straight from a table of options, with no regard to the
 * provider. Either collection can then be flattened into the struct, because properties are looked
 * up by name.
 */
#include "OleDBProperties.h"

#include <vector>

#include "KXCommandLine.h"
#include "OleDBCatalogue.h"
#include "util/ORVNoCase.h"

namespace orvoledb {

namespace {

using Flags = ORVProperty::Flags;

// The properties a provider kind switches, in the order of the bits below.
constexpr const char16_t* kSwitched[] = {u"DataSource", u"Server", u"Database", u"ConnectionString",
                                         u"TrustedConnection"};
// Bit i stands for entry i of kSwitched, so both lists must change together: kDatabase is 4, which
// is bit 2, and kSwitched[2] is Database.
constexpr uint32_t kDataSource = 1, kServer = 2, kDatabase = 4, kConnectionString = 8, kTrusted = 16;

// The SQLServer row adds up to 2 + 4 + 16 = 22, which opens Server, Database and TrustedConnection
// and closes the other two.
constexpr OleDBSwitches::Row kProviderRows[] = {
    {u"Oracle", kDataSource},
    {u"Informix", kDataSource | kDatabase},
    {u"SQLServer", kServer | kDatabase | kTrusted},
    {u"Other", kConnectionString},
};

// The order in which the text form is read.
constexpr OleDBTextOption kTextOrder[] = {{u"Provider", u""},   {u"User", u""},       {u"Password", u""},
                                          {u"TrustedConnection", u"0"}, {u"DataSource", u""},
                                          {u"Server", u""},     {u"Database", u""},   {u"ConnectionString", u""}};

// The fallback stands in for a missing property alone; one that is present but empty gives its own
// text.
KXString TextOf(ORVPropertyCollection& properties, const char16_t* name, const char16_t* absent) {
    const ORVProperty* property = properties.Find(name);
    return property ? property->Value().AsString() : KXString(absent);
}

}  // namespace

KXSmartPtr<ORVPropertyCollection> OleDBNewConnectProperties() {
    KXSmartPtr<ORVPropertyCollection> properties = new ORVPropertyCollection;
    ORVProperty provider(u"Provider", ORVData(u""),
                         Flags::Read | Flags::Write | Flags::Required | Flags::Dynamic | Flags::Restrictive);
    // A choice needs a row of the same name in kProviderRows, or picking it would end in
    // UnknownProvider.
    provider.SetChoice({KXString(u"SQLServer"), KXString(u"Oracle"), KXString(u"Informix"), KXString(u"Other")});
    properties->Add(provider);
    properties->Add(ORVProperty(u"User", ORVData(u""), Flags::Read | Flags::Write | Flags::Optional));
    properties->Add(
        ORVProperty(u"Password", ORVData(u""), Flags::Read | Flags::Write | Flags::Optional | Flags::Secure));
    // From here on the properties carry neither Read nor Write; OleDBEvalConnectProperties adds
    // them once a provider is chosen.
    properties->Add(ORVProperty(u"DataSource", ORVData(u"2:"), Flags::Optional));
    properties->Add(ORVProperty(u"Server", ORVData(u""), Flags::Optional));
    properties->Add(ORVProperty(u"Database", ORVData(u""), Flags::Required));
    properties->Add(ORVProperty(u"ConnectionString", ORVData(u""), Flags::Optional));
    properties->Add(ORVProperty(u"TrustedConnection", ORVData(u"0"), Flags::Optional));
    return properties;
}

ORVStatus OleDBEvalConnectProperties(ORVPropertyCollection& properties) {
    return OleDBSwitchByProvider(properties, {kSwitched, kProviderRows}, kOleDBCatalogue);
}

// All switched properties are looked up before the first flag changes, so a missing one returns
// 3058 and leaves the collection as it was.
ORVStatus OleDBSwitchByProvider(ORVPropertyCollection& properties, const OleDBSwitches& switches,
                                const char16_t* catalogue) {
    const KXString provider = TextOf(properties, u"Provider", u"");
    std::vector<ORVProperty*> switched(switches.properties.size());
    for (size_t i = 0; i < switched.size(); ++i) {
        switched[i] = properties.Find(switches.properties[i]);
        if (switched[i] == nullptr) {
            return ORVErrorAt(__FILE__, __LINE__, 3058);
        }
    }
    for (const OleDBSwitches::Row& row : switches.rows) {
        if (!ORVNoCaseEqual(provider, KXString(row.provider))) {
            continue;
        }
        for (size_t i = 0; i < switched.size(); ++i) {
            // Both bits are cleared first and the remaining flags kept, so the switch can run
            // again after the provider changes, and Required or Optional survives it.
            const uint32_t others = switched[i]->GetType() & ~uint32_t(Flags::Read | Flags::Write);
            // Informix is 1 | 4 = 5, so the shift gives 1 for DataSource, 0 for Server and 1 for
            // Database.
            const bool on = (row.readWrite >> i) & 1u;
            switched[i]->SetType(on ? others | Flags::Read | Flags::Write : others);
        }
        return ORVStatus();
    }
    return OleDBMessageError(__FILE__, __LINE__, OleDBMessage::UnknownProvider, catalogue);
}

KXSmartPtr<ORVPropertyCollection> OleDBPropertiesFromText(const KXString& text) {
    return OleDBPropertiesFromText(text, kTextOrder);
}

KXSmartPtr<ORVPropertyCollection> OleDBPropertiesFromText(const KXString& text,
                                                          std::span<const OleDBTextOption> options) {
    const KXCommandLine line(text, u"/-", u":", false);
    KXSmartPtr<ORVPropertyCollection> properties = new ORVPropertyCollection;
    for (const OleDBTextOption& option : options) {
        // An option that the text does not name still becomes a property, holding the absent value
        // from its table entry.
        const KXString value = line.GetArg(option.name, option.absent);
        // The password stays Secure, so that the connection's copy prints masked too.
        const bool secret = KXString(option.name) == KXString(u"Password");
        properties->Add(
            ORVProperty(option.name, ORVData(value), Flags::Read | Flags::Write | (secret ? Flags::Secure : 0u)));
    }
    return properties;
}

// Missing properties come out as empty strings and TrustedConnection as 0, so a partial collection
// is accepted too.
OleDBConnectValues OleDBValuesOf(ORVPropertyCollection& properties) {
    OleDBConnectValues values;
    const auto text = [&](const char16_t* name, const char16_t* absent) {
        return static_cast<std::u16string>(TextOf(properties, name, absent));
    };
    values.provider = text(u"Provider", u"");
    values.user = text(u"User", u"");
    values.password = text(u"Password", u"");
    values.dataSource = text(u"DataSource", u"");
    values.server = text(u"Server", u"");
    values.database = text(u"Database", u"");
    values.connectionString = text(u"ConnectionString", u"");
    values.trustedConnection = text(u"TrustedConnection", u"0");
    return values;
}

}  // namespace orvoledb
