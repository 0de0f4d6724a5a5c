// A connection to a database, shaped like the ADO Connection the system was built on: open with an
// ODBC connection string plus user and password, execute SQL text, transactions, schema rowsets with
// the OLE DB column names, the Errors collection, and the SQL dialect recognised from the DBMS.
//
// PostgreSQL and SQLite, named by their ODBC driver in the connection string, get a session of the
// layer's own over their client libraries (libpq, libsqlite3): the same behaviour, without the round
// trips and re-parsing the drivers cost per statement. "Native=No" in the connection string keeps the
// ODBC driver. Such a session lists schema rowsets through the ODBC driver on a second session, opened
// at the first schema rowset: they show what is committed. On PostgreSQL such a session takes one
// statement per text. Every other DBMS, and a data source name, goes through unixODBC.
//
// A session whose connection is lost (its server ended it or went away, the driver reports a
// communication failure) or whose SQLite file was removed, replaced or turned read-only is lost for
// good: every later call fails at once with the same error of one line that names the connection
// (SQLSTATE 08S01, DbError::LostConnection), until Close; a new session goes on.
//
// A Connection is a shared handle: copies refer to the same database session, and recordsets and
// commands keep it alive. One session is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AdoError.h"
#include "AdoRecordset.h"
#include "AdoValue.h"

namespace orvado {

namespace detail {
struct ConnectionState;
}

enum class DialectKind { SQLite, PostgreSQL, SqlServer, Oracle, Other };

// SQL forms that differ between database kinds. Recognised from the DBMS name when the connection
// opens; an Other dialect has no forms of its own (nullopt), so callers keep theirs.
class Dialect {
public:
    explicit Dialect(DialectKind kind = DialectKind::Other) : kind_(kind) {}
    DialectKind Kind() const { return kind_; }
    static Dialect FromDbmsName(std::u16string_view dbmsName);

    // A literal of the date and time, comparable with the values the layer stores.
    std::optional<std::u16string> DateTimeLiteral(const Timestamp& t) const;
    // An expression for the database server's clock.
    std::optional<std::u16string> CurrentTimestamp() const;
    // The operator that joins texts.
    std::optional<std::u16string> ConcatOperator() const;

private:
    DialectKind kind_;
};

// Schema rowsets, numbered as OLE DB numbers them.
enum class SchemaKind : int32_t {
    Columns = 4,
    Indexes = 12,
    Procedures = 16,
    Tables = 20,
    ProcedureParameters = 26,
    ForeignKeys = 27,
};

// Restriction slots of a schema rowset, in the OLE DB order; nullopt (or an empty text) leaves a slot
// unrestricted. Where the DBMS has no catalogues (or no schemas) the catalogue (schema) slots are
// ignored; an unrestricted schema means the connection's default schema.
using Restrictions = std::vector<std::optional<std::u16string>>;

enum class CursorLocation { Server = 2, Client = 3 };

// A parameter of a procedure kept by the layer: its name and its SQL type as declared ("INTEGER",
// "VARCHAR(64)", "TIMESTAMP", ...).
struct ProcedureParameter {
    std::u16string name;
    std::u16string type;
};

class Connection {
public:
    Connection();  // closed
    ~Connection();
    Connection(const Connection&);
    Connection& operator=(const Connection&);
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    // Whether both handles refer to the same session.
    bool SameSession(const Connection& other) const { return state_ == other.state_; }

    // Opens the session. `user` and `password`, when not empty, are added to the connection string
    // as UID and PWD in braces, so that no character of theirs can add attributes. On SQLite the
    // session uses write-ahead logging, a busy time-out and foreign keys; on PostgreSQL booleans are
    // reported as bits, a failed statement rolls back only itself, and TCP keepalives are on.
    void Open(std::u16string_view connectionString, std::u16string_view user = {},
              std::u16string_view password = {});
    // A second session of the same database and login, opened now with this one's time-outs: for a
    // session of the layer's own (PostgreSQL, SQLite), whose client library holds the password, which
    // the layer keeps nowhere else. Throws FeatureNotAvailable on an ODBC session.
    Connection OpenTwin() const;
    // Ends the session; recordsets and commands still held become closed. Harmless when closed.
    void Close();
    bool IsOpen() const;

    // The ADO version text callers compare with.
    static std::u16string Version() { return u"2.8"; }
    std::u16string DbmsName() const;
    std::u16string DbmsVersion() const;
    Dialect GetDialect() const;
    // The schema that unrestricted schema rowsets list (PostgreSQL: current_schema()); empty where the
    // DBMS has no schemas.
    std::u16string DefaultSchema() const;
    // What quotes an identifier in the database's SQL, the same character closing it and doubled
    // inside it ("\"" on SQLite and PostgreSQL, the driver's answer on other databases); empty where
    // the driver quotes none.
    std::u16string IdentifierQuote() const;

    // Kept for callers; results are always read by the layer.
    void SetCursorLocation(CursorLocation location);
    CursorLocation GetCursorLocation() const;
    // Seconds a login may take before Open gives up; 0 waits for ever. 15 by default.
    void SetConnectionTimeout(int32_t seconds);
    int32_t ConnectionTimeout() const;
    // Seconds a statement may run before it is cancelled; 0 waits for ever. 30 by default. A native
    // session keeps the time itself (see Cancel). Over ODBC the database ends a statement at the
    // time-out; should it not, the layer cancels the call itself two seconds later.
    void SetCommandTimeout(int32_t seconds);
    int32_t CommandTimeout() const;

    // Ends the call running on this session now, from any thread: the statement fails with an
    // error (or, within a batch, the batch stops and throws), and the session stays usable. Harmless
    // when nothing runs.
    // - Native PostgreSQL: the server is asked to cancel; a server that does not answer within two
    //   seconds (a stopped backend, a vanished host) loses the connection, and the call ends with an
    //   error and the connection closed (IsOpen() false).
    // - Native SQLite: a running statement is interrupted; a wait for another session's lock may last
    //   until the busy time-out.
    // - ODBC: the driver is asked to cancel (SQLCancel). PostgreSQL's and SQLite's drivers end a
    //   running statement that way; a driver without cancelling, or a server that cannot take the
    //   request, is not interrupted, and the call ends only when the connection does (TCP keepalives
    //   end it for a vanished host).
    void Cancel();

    // Starts a transaction and answers its level (1). A second begin before the end is refused
    // (TransactionExists), as the providers the system was built on refused it.
    int32_t BeginTrans();
    void CommitTrans();
    // CommitTrans, then BeginTrans: on the layer's own PostgreSQL session both go in one round trip.
    // A failed commit throws as CommitTrans does and begins nothing; a begin that fails after the
    // commit is answered, as BeginTrans would have thrown it, with no transaction active.
    std::optional<DbError> CommitAndBeginTrans();
    void RollbackTrans();
    bool InTransaction() const;

    // Executes SQL text. A statement that returns rows gives an open recordset on its first row;
    // `recordsAffected`, when given, receives the driver's count of changed rows (-1 when unknown).
    Recordset Execute(std::u16string_view sql, int64_t* recordsAffected = nullptr);
    // The same for a SELECT whose rows the recordset reads as it moves, a bounded number at a time, so
    // that a large result never stands in memory whole: on native PostgreSQL outside a transaction
    // (one such read open per session; inside one the rows are read whole), on native SQLite in
    // write-ahead logging as Execute reads them. Any other call on the session first reads what is
    // left of the rows into memory, so that what the recordset answers never changes; a twin session
    // (OpenTwin) reads beside the connection's own statements without that. Other sessions read whole
    // results, unless their driver is told to fetch in blocks (psqlODBC's UseDeclareFetch).
    // "StreamedReads=No" in the connection string has a native session read these results whole too.
    Recordset ExecuteStreamed(std::u16string_view sql);
    // Whether a statement that starts now on a twin session sees the rows that one here would see: no
    // transaction is open, or the open one has changed nothing yet and (PostgreSQL) reads committed
    // rows per statement, (SQLite) holds no snapshot yet. False on an ODBC session, which has no twin.
    bool TwinSeesTheSame() const;

    // A schema rowset. Throws FeatureNotAvailable when the DBMS cannot list the kind.
    Recordset OpenSchema(SchemaKind kind, const Restrictions& restrictions = {});

    // The driver's records of the last failed operation on this connection (empty after success or
    // after an error the layer raised itself).
    const std::vector<ErrorRecord>& Errors() const;

    // Procedures kept as SQL text in the database, for databases without stored procedures of their
    // own (SQLite). `body` is one or more statements; each "?" takes the next parameter in order and
    // "?N" takes parameter N (from 1). They are listed by OpenSchema and run by "{call name(?, ...)}"
    // as one unit. Throws FeatureNotAvailable on other databases.
    void DefineProcedure(std::u16string_view name, const std::vector<ProcedureParameter>& parameters,
                         std::u16string_view body);
    void DropProcedure(std::u16string_view name);

private:
    friend class Recordset;
    friend class Command;
    friend class Batch;
    std::shared_ptr<detail::ConnectionState> state_;
};

// Receives every SQL text that callers send through the layer (Execute, commands, updates of
// recordsets) just before it goes to the driver; bound values are not part of it. Process-wide, and
// called on the thread that sends the text; pass an empty function to stop. Answers the hook that was
// set before.
using SqlRecorder = std::function<void(std::u16string_view sql)>;
SqlRecorder SetSqlRecorder(SqlRecorder recorder);

// The connection string with the values of PWD and Password replaced by "********".
std::u16string MaskConnectionString(std::u16string_view connectionString);
// The value of the first attribute of the connection string with that key (without regard to case),
// braces taken off; nullopt when the string has none.
std::optional<std::u16string> ConnectionStringAttribute(std::u16string_view connectionString,
                                                        std::u16string_view key);
// The database a connection string names, never the string itself (it may hold the password): its
// Database attribute, else its DSN; empty without either.
std::u16string DatabaseNameOf(std::u16string_view connectionString);
// One attribute of an ODBC connection string ("key=value;key={va;lue}"): the key trimmed, the value
// with its braces taken off ("}}" in them read as "}"), and whether it stood in braces.
struct ConnectionStringPart {
    std::u16string key;
    std::u16string value;
    bool braced = false;
};
std::vector<ConnectionStringPart> SplitConnectionString(std::u16string_view connectionString);
// The attributes as a connection string: each value in braces where it stood in them or needs them
// (ConnectionStringValue).
std::u16string JoinConnectionString(const std::vector<ConnectionStringPart>& parts);
// A value as a connection string holds it: in braces ("}" doubled) when it holds ";", "{" or "}" or
// begins or ends with a blank (which the parser would trim), else as it stands.
std::u16string ConnectionStringValue(std::u16string_view value);
// The connection string without the attributes of those keys (without regard to case); the others
// keep their order and values.
std::u16string ConnectionStringWithout(std::u16string_view connectionString,
                                       std::initializer_list<std::u16string_view> keys);

}  // namespace orvado
