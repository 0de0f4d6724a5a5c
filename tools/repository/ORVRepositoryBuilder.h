// ORVRepositoryBuilder: makes, checks and upgrades a repository database on SQLite or PostgreSQL,
// from the one description in ORVRepositorySchema: every table, key, index, view and procedure that
// the server and the manager use, with the type rows and system parameters they expect.
//
//   // A test's repository in one line, on any connection the test opened (an SQLite file, or a
//   // schema of the tests' PostgreSQL cluster):
//   ORVRepositoryBuilder(connection).Create();
//   // ... or from an SQLite file path or an ODBC connection string, answering the open connection:
//   orvado::Connection repository = ORVRepositoryBuilder::CreateAt(u"/data/repo.db");
//
//   ORVRepositoryBuilder builder(connection);
//   for (const ORVRepositoryFinding& f : builder.Check()) puts(orvado::ToUtf8(f.text).c_str());
//   ORVRepositoryBuilder::UpgradeResult done = builder.Upgrade();
//   for (const std::u16string& s : ORVRepositoryBuilder::Script(orvado::DialectKind::PostgreSQL)) ...
//
// - Create makes everything in a database that holds none of the repository's objects (other tables
//   may be there) and answers Created; on a repository complete at this revision it changes nothing
//   and answers AlreadyComplete. A partial or older repository is refused (Incomplete: upgrade it).
// - Check lists what the database lacks or holds otherwise: tables, columns (type; on PostgreSQL also
//   a text's width), keys, indexes, views, procedures with their parameters and bodies, seed rows by
//   their seed key, and the revision; and rows that break a rule the triggers hold for new rows (a
//   profile and a group, or two of either, of one name: SharedName, which no upgrade mends). Objects the repository does not name are not looked at; a
//   wider column is no difference. It writes nothing.
// - Upgrade adds what is missing (tables, columns as nullable additions, keys, indexes, views,
//   procedures, triggers, seed rows whose key is absent) and widens a narrower column on PostgreSQL. It never
//   drops, renames or narrows a table or column and never rewrites a stored row; views, procedures and
//   triggers, which hold no rows, are made anew where they differ (on PostgreSQL a function only where its
//   parameters agree, since other parameters make another function). A restored seed row takes a
//   free id, which its sequence row then counts. What it cannot mend (a column of another type) it
//   answers in `remaining`. Run twice, the second run changes nothing.
// - Create and Upgrade each run in one transaction: a failure leaves the database as it was
//   (ORVRepositoryError::Database, with the database's reason). A repository of a newer revision is
//   refused by both before anything is written (NewerRevision).
// - Identifiers come only from ORVRepositorySchema; every value is bound.
// - On SQLite a table's key is a unique index named PK_<TABLE> over NOT NULL columns, listed before
//   the table's other unique indexes, and the procedures are kept by the data-access layer
//   (orvado::Connection::DefineProcedure); Script prints them as the rows the layer keeps them in.
// - Only SQLite and PostgreSQL: any other database is refused (Unsupported).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "AdoConnection.h"
#include "ORVRepositorySchema.h"

// One thing a database lacks or holds otherwise than the repository needs.
struct ORVRepositoryFinding {
    enum class Kind { Revision, Table, Column, Key, Index, View, Procedure, Trigger, SeedRow, SharedName };
    Kind kind;
    std::u16string text;  // one line: "index IX_ORV_TRANSACTION_JOBACTIONID of ORV_TRANSACTION is missing"
    bool fixable = true;  // whether Upgrade mends it
};

class ORVRepositoryError : public std::runtime_error {
public:
    enum class Kind {
        Incomplete,     // create on a partial or older repository
        NewerRevision,  // the repository's revision is above this tool's
        Database,       // the database refused or could not be reached
        Unsupported,    // neither SQLite nor PostgreSQL
        Keys,           // the key file or the sealing of secure values (ORVRepositorySecrets.h)
    };
    ORVRepositoryError(Kind kind, const std::u16string& text);
    Kind GetKind() const { return kind_; }

private:
    Kind kind_;
};

class ORVRepositoryBuilder {
public:
    enum class Outcome { Created, AlreadyComplete };
    struct UpgradeResult {
        std::vector<ORVRepositoryFinding> mended;     // what the upgrade changed
        std::vector<ORVRepositoryFinding> remaining;  // what it could not change (also left by Check)
    };

    // Throws Unsupported for a database other than SQLite and PostgreSQL, and for a closed connection.
    explicit ORVRepositoryBuilder(orvado::Connection connection);

    Outcome Create();
    std::vector<ORVRepositoryFinding> Check();
    UpgradeResult Upgrade();
    // The revision the database holds: 0 when it holds no ORV_SCHEMAREVISION row or table.
    int32_t Revision();

    // Create on the database of `target`, an SQLite file path or an ODBC connection string (it holds
    // "="), answering the open connection. A file is made where none exists.
    static orvado::Connection CreateAt(std::u16string_view target, std::u16string_view user = {},
                                       std::u16string_view password = {});
    // The connection string of `target`: an SQLite file path becomes "Driver=SQLite3;Database=" and
    // its absolute path; a connection string is kept as it is.
    static std::u16string ConnectionStringOf(std::u16string_view target);
    // Whether `target` names an SQLite file rather than holding a connection string.
    static bool IsFilePath(std::u16string_view target);

    // What Create runs on that database kind, one statement per entry, values written as literals and
    // without the closing ";": begin, tables, keys, indexes, views, procedures, rows, commit.
    static std::vector<std::u16string> Script(orvado::DialectKind dialect);

private:
    orvado::Connection connection_;
    orvado::DialectKind dialect_;
};
