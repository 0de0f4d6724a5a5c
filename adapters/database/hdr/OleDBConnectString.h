// The provider kinds of the database adapter and the connection each one opens: its connection string,
// what goes to the data-access layer's Open as user and password, and the settings that depend on
// the kind.
//
//   OleDBConnectValues values;            // the connect properties as texts
//   values.provider = u"SQLServer"; values.database = u"DB"; values.trustedConnection = u"YES";
//   OleDBConnectPlan plan = OleDBPlanConnection(values);
//   // plan.connectionString == u"Provider=SQLOLEDB;Server=;Database=DB;Integrated Security=SSPI"
//
// - Oracle: "Provider=MSDAORA", then "; Data Source=<DataSource>" when DataSource is not empty.
//   SQLServer: "Provider=SQLOLEDB;Server=<Server>;Database=<Database>", then ";Integrated
//   Security=SSPI" when trusted ("true" or "yes" in any case, or "1"), else ";User ID=<User>;
//   Password=<Password>". Informix: "Driver={INTERSOLV 3.11 32-BIT INFORMIX 9}", then
//   "; DSN=<DataSource>; DB=<Database>" when DataSource is not empty. Other: ConnectionString as it
//   stands.
// - In the strings of Oracle, SQLServer and Informix a value holding ';', '{' or '}' is written in braces with
//   '}' doubled, so that no value can add attributes; other values stand as they are.
// - Every kind but SQLServer hands User and Password to Open, which quotes them itself.
// - OleDBPlanStyle changes two points for a plug-in that wants them otherwise: SQLServer without the
//   login in its string (User and Password then go to Open, and there is no integrated security),
//   and Other without the brackets of a desktop-database provider.
// - The plan holds the password: Wipe it when done.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvoledb {

enum class OleDBProviderKind : int32_t { None = 0, Oracle = 1, SqlServer = 2, Informix = 3, Other = 4 };

// The kind named by a Provider text, compared without regard to case; None for any other text.
OleDBProviderKind OleDBProviderKindOf(std::u16string_view provider);

// Whether a TrustedConnection text asks for integrated security.
bool OleDBIsTrusted(std::u16string_view trustedConnection);

struct OleDBConnectValues {
    std::u16string provider;
    std::u16string user;
    std::u16string password;
    std::u16string dataSource;
    std::u16string server;
    std::u16string database;
    std::u16string connectionString;
    std::u16string trustedConnection = u"0";

    void Wipe();
};

struct OleDBConnectPlan {
    OleDBProviderKind kind = OleDBProviderKind::None;
    std::u16string connectionString;
    std::u16string openUser;
    std::u16string openPassword;
    bool checkVersion = false;
    bool clientCursor = false;
    // Other on a desktop-database provider: table names go in brackets in generated statements.
    bool bracketTableNames = false;
    bool loadForeignKeys = true;
    // Restricts the catalogue: the user, or the database for SQLServer.
    std::u16string schemaOwner;

    void Wipe();
};

struct OleDBPlanStyle {
    // SQLServer: "User ID" and "Password", or integrated security, in the string.
    bool sqlServerLoginInString = true;
    // Other: table names in brackets on the desktop-database provider.
    bool desktopBrackets = true;
};

// Kind None when the provider text names none of the four kinds.
OleDBConnectPlan OleDBPlanConnection(const OleDBConnectValues& values, const OleDBPlanStyle& style = {});

// The text between `open` and `close`, each `close` in it doubled: a quoted SQL literal, a braced
// connection-string value.
std::u16string OleDBEnclosed(std::u16string_view text, char16_t open, char16_t close);

// Overwrites the text's characters before it is emptied, so that no copy of a secret outlives its use.
void OleDBWipe(std::u16string& secret);

}  // namespace orvoledb
