/*
 * Turns the values of a connection into a plan: the string to open with, the user and password
 * passed beside it, and settings for the opened connection. OleDBPlanConnection finds the provider
 * kind by its name, starts from common defaults and lets each kind change what differs. Where the
 * string is put together here, outside values go through AttributeValue, which quotes them with
 * OleDBEnclosed when needed. Values and plan each hold copies of the password, so each has its own
 * Wipe.
 */
#include "OleDBConnectString.h"

#include <string.h>

#include "util/ORVNoCase.h"

namespace orvoledb {

namespace {

bool Same(std::u16string_view a, const char16_t* b) {
    // A view need not end in a zero character, which the comparison needs, hence the copy.
    return ORVNoCaseCompare(std::u16string(a).c_str(), b) == 0;
}

// A value of an ODBC/OLE DB attribute: braces only where a character could end the value or open a
// quoted one, so that the usual values keep their exact texts.
std::u16string AttributeValue(std::u16string_view value) {
    if (value.find_first_of(u";{}") == std::u16string_view::npos) {
        return std::u16string(value);
    }
    // For example a;b} becomes {a;b}}}: the inner brace is doubled and the last one closes the
    // value.
    return OleDBEnclosed(value, u'{', u'}');
}

bool Contains(std::u16string_view text, std::u16string_view part) {
    return text.find(part) != std::u16string_view::npos;
}

std::u16string Upper(std::u16string_view text) {
    std::u16string upper(text);
    // Changes ASCII letters alone, which is enough for the ASCII names searched for below.
    for (char16_t& c : upper) {
        if (c >= u'a' && c <= u'z') {
            c = char16_t(c - u'a' + u'A');
        }
    }
    return upper;
}

}  // namespace

OleDBProviderKind OleDBProviderKindOf(std::u16string_view provider) {
    static constexpr struct {
        const char16_t* name;
        OleDBProviderKind kind;
    } kinds[] = {{u"ORACLE", OleDBProviderKind::Oracle},
                 {u"SQLSERVER", OleDBProviderKind::SqlServer},
                 {u"INFORMIX", OleDBProviderKind::Informix},
                 {u"OTHER", OleDBProviderKind::Other}};
    for (const auto& k : kinds) {
        if (Same(provider, k.name)) {
            return k.kind;
        }
    }
    // An empty or unknown name ends here too.
    return OleDBProviderKind::None;
}

bool OleDBIsTrusted(std::u16string_view trustedConnection) {
    return Same(trustedConnection, u"true") || Same(trustedConnection, u"yes") || trustedConnection == u"1";
}

OleDBConnectPlan OleDBPlanConnection(const OleDBConnectValues& values, const OleDBPlanStyle& style) {
    OleDBConnectPlan plan;
    plan.kind = OleDBProviderKindOf(values.provider);
    // Defaults for every kind; the cases below set only what differs.
    plan.openUser = values.user;
    plan.openPassword = values.password;
    plan.schemaOwner = values.user;
    plan.checkVersion = true;
    plan.clientCursor = true;
    switch (plan.kind) {
    case OleDBProviderKind::None:
        plan.openPassword.clear();
        break;
    case OleDBProviderKind::Oracle:
        plan.connectionString = u"Provider=MSDAORA";
        if (!values.dataSource.empty()) {
            plan.connectionString += u"; Data Source=" + AttributeValue(values.dataSource);
        }
        break;
    case OleDBProviderKind::SqlServer:
        plan.connectionString = u"Provider=SQLOLEDB;Server=" + AttributeValue(values.server) +
                                u";Database=" + AttributeValue(values.database);
        // Here the database takes the user's place as schema owner.
        plan.schemaOwner = values.database;
        // Without this style the string names no login, and openUser and openPassword keep it.
        if (!style.sqlServerLoginInString) {
            break;
        }
        if (OleDBIsTrusted(values.trustedConnection)) {
            plan.connectionString += u";Integrated Security=SSPI";
        } else {
            plan.connectionString += u";User ID=" + AttributeValue(values.user) + u";Password=" +
                                     AttributeValue(values.password);
        }
        // The login now stands in the string, or the trusted connection needs none, so nothing is
        // passed beside it.
        plan.openUser.clear();
        OleDBWipe(plan.openPassword);
        break;
    case OleDBProviderKind::Informix:
        plan.connectionString = u"Driver={INTERSOLV 3.11 32-BIT INFORMIX 9}";
        // Without a data source the database is left out as well.
        if (!values.dataSource.empty()) {
            plan.connectionString +=
                u"; DSN=" + AttributeValue(values.dataSource) + u"; DB=" + AttributeValue(values.database);
        }
        plan.clientCursor = false;
        break;
    case OleDBProviderKind::Other: {
        // Taken as it stands: it is already a whole list of attributes, so quoting it would turn
        // it into one value.
        plan.connectionString = values.connectionString;
        plan.checkVersion = false;
        plan.clientCursor = !Contains(plan.connectionString, u"DCOLEDB");
        plan.bracketTableNames = style.desktopBrackets && Contains(plan.connectionString, u"Microsoft.Jet.OLEDB.4.0");
        std::u16string upper = Upper(plan.connectionString);
        // Leaving out the version matches every Jet provider in any case, while the brackets above
        // ask for 4.0 as written.
        plan.loadForeignKeys = !Contains(upper, u"DCOLEDB") && !Contains(upper, u"MICROSOFT.JET.OLEDB");
        OleDBWipe(upper);  // a copy of the password, if the string holds one
        break;
    }
    }
    return plan;
}

std::u16string OleDBEnclosed(std::u16string_view text, char16_t open, char16_t close) {
    std::u16string enclosed;
    enclosed.reserve(text.size() + 2);
    enclosed += open;
    for (char16_t c : text) {
        enclosed += c;
        // A doubled closing character reads as one that belongs to the text; the opening one needs
        // no doubling.
        if (c == close) {
            enclosed += close;
        }
    }
    enclosed += close;
    return enclosed;
}

void OleDBWipe(std::u16string& secret) {
    if (!secret.empty()) {
        // A plain memset before clear() could be optimised away, as nothing reads the characters
        // afterwards. The size is in bytes, two for each character.
        explicit_bzero(secret.data(), secret.size() * sizeof(char16_t));
    }
    secret.clear();
}

void OleDBConnectValues::Wipe() {
    OleDBWipe(password);
    // A string given whole by the caller may carry a password too.
    OleDBWipe(connectionString);
}

void OleDBConnectPlan::Wipe() {
    OleDBWipe(openPassword);
    OleDBWipe(connectionString);
}

}  // namespace orvoledb
