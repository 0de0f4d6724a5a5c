#include "OleDBProperties.h"

#include <array>

#include "KXCommandLine.h"
#include "OleDBCatalogue.h"
#include "util/ORVNoCase.h"

namespace orvoledb {

namespace {

using Flags = ORVProperty::Flags;

// The properties a provider kind switches, in the order of the rows below.
constexpr std::array<const char16_t*, 5> kSwitched = {u"DataSource", u"Server", u"Database", u"ConnectionString",
                                                      u"TrustedConnection"};

struct ProviderRow {
    const char16_t* provider;
    std::array<bool, 5> readWrite;
};

// Compared in this order; the first match counts.
constexpr ProviderRow kProviderRows[] = {
    {u"Oracle", {true, false, false, false, false}},
    {u"Informix", {true, false, true, false, false}},
    {u"SQLServer", {false, true, true, false, true}},
    {u"Other", {false, false, false, true, false}},
};

// The order in which the text form is read.
constexpr const char16_t* kTextOrder[] = {u"Provider", u"User",   u"Password", u"TrustedConnection",
                                          u"DataSource", u"Server", u"Database", u"ConnectionString"};

KXString TextOf(ORVPropertyCollection& properties, const char16_t* name, const char16_t* absent) {
    const ORVProperty* property = properties.Find(name);
    return property ? property->Value().AsString() : KXString(absent);
}

}  // namespace

KXSmartPtr<ORVPropertyCollection> OleDBNewConnectProperties() {
    KXSmartPtr<ORVPropertyCollection> properties = new ORVPropertyCollection;
    ORVProperty provider(u"Provider", ORVData(u""),
                         Flags::Read | Flags::Write | Flags::Required | Flags::Dynamic | Flags::Restrictive);
    provider.SetChoice({KXString(u"SQLServer"), KXString(u"Oracle"), KXString(u"Informix"), KXString(u"Other")});
    properties->Add(provider);
    properties->Add(ORVProperty(u"User", ORVData(u""), Flags::Read | Flags::Write | Flags::Optional));
    properties->Add(
        ORVProperty(u"Password", ORVData(u""), Flags::Read | Flags::Write | Flags::Optional | Flags::Secure));
    properties->Add(ORVProperty(u"DataSource", ORVData(u"2:"), Flags::Optional));
    properties->Add(ORVProperty(u"Server", ORVData(u""), Flags::Optional));
    properties->Add(ORVProperty(u"Database", ORVData(u""), Flags::Required));
    properties->Add(ORVProperty(u"ConnectionString", ORVData(u""), Flags::Optional));
    properties->Add(ORVProperty(u"TrustedConnection", ORVData(u"0"), Flags::Optional));
    return properties;
}

ORVStatus OleDBEvalConnectProperties(ORVPropertyCollection& properties) {
    const KXString provider = TextOf(properties, u"Provider", u"");
    std::array<ORVProperty*, 5> switched{};
    for (size_t i = 0; i < kSwitched.size(); ++i) {
        switched[i] = properties.Find(kSwitched[i]);
        if (switched[i] == nullptr) {
            return ORVErrorAt(__FILE__, __LINE__, 3058);
        }
    }
    for (const ProviderRow& row : kProviderRows) {
        if (!ORVNoCaseEqual(provider, KXString(row.provider))) {
            continue;
        }
        for (size_t i = 0; i < switched.size(); ++i) {
            const uint32_t others = switched[i]->GetType() & ~uint32_t(Flags::Read | Flags::Write);
            switched[i]->SetType(row.readWrite[i] ? others | Flags::Read | Flags::Write : others);
        }
        return ORVStatus();
    }
    return OleDBMessageError(__FILE__, __LINE__, OleDBMessage::UnknownProvider);
}

KXSmartPtr<ORVPropertyCollection> OleDBPropertiesFromText(const KXString& text) {
    const KXCommandLine line(text, u"/-", u":", false);
    KXSmartPtr<ORVPropertyCollection> properties = new ORVPropertyCollection;
    for (const char16_t* name : kTextOrder) {
        const bool trusted = KXString(name) == KXString(u"TrustedConnection");
        const KXString value = line.GetArg(name, trusted ? u"0" : u"");
        // The password stays Secure, so that the connection's copy prints masked too.
        const bool secret = KXString(name) == KXString(u"Password");
        properties->Add(ORVProperty(name, ORVData(value), Flags::Read | Flags::Write | (secret ? Flags::Secure : 0u)));
    }
    return properties;
}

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
