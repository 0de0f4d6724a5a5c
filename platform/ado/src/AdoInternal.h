// Inner workings of the data-access layer shared by its source files.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "AdoBatch.h"
#include "AdoCommand.h"
#include "AdoConnection.h"
#include "AdoRecordset.h"

namespace orvado::detail {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC must use UTF-16 wide characters");

inline SQLWCHAR* W(const char16_t* s) {
    return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(s));
}
inline SQLWCHAR* W(const std::u16string& s) {
    return W(s.c_str());
}

// Texts and names.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
int CompareNoCase(std::u16string_view a, std::u16string_view b);
std::u16string ToUpperAscii(std::u16string_view s);
std::u16string Trim(std::u16string_view s);
std::u16string FromAscii(std::string_view s);

// UTF-8 into `out`, whose room is reused; what is not UTF-8 becomes U+FFFD, one for each maximal
// subpart of an ill-formed sequence. False when something was replaced.
bool AssignUtf8(std::u16string& out, std::string_view text);

// Row readers fill the values of a row in place, so that its storage serves the next row.
struct ValueAccess {
    // Makes `v` a text and answers its characters to overwrite; a text that no copy shares keeps its room.
    static std::u16string& TextToFill(Value& v) {
        if (v.kind_ != ValueKind::Text || v.text_.use_count() != 1) {
            BecomeNewText(v);
        }
        return *v.text_;
    }
    // Make `v` null, a boolean, an integer, a double or a timestamp in place, without a Value built and
    // moved in; a text it held goes.
    static void FillNull(Value& v) noexcept { Become(v, ValueKind::Null); }
    static void FillBool(Value& v, bool b) noexcept {
        Become(v, ValueKind::Bool);
        v.n_.b = b;
    }
    static void FillInt(Value& v, int64_t i) noexcept {
        Become(v, ValueKind::Int);
        v.n_.i = i;
    }
    static void FillDouble(Value& v, double d) noexcept {
        Become(v, ValueKind::Double);
        v.n_.d = d;
    }
    static void FillTimestamp(Value& v, const Timestamp& t) noexcept {
        Become(v, ValueKind::Timestamp);
        v.t_ = t;
    }

private:
    static void BecomeNewText(Value& v);
    static void Become(Value& v, ValueKind kind) noexcept {
        if (v.text_) {
            v.text_.reset();
        }
        v.kind_ = kind;
    }
};

// The process's ODBC environment (ODBC 3 behaviour), made once.
SQLHENV Environment();

class Statement;
class NativeSession;

struct ConnectionState {
    SQLHDBC dbc = nullptr;
    // The session is open (native or ODBC). Atomic, as `generation` is: a reader moving a recordset
    // on its own thread checks both while the connection's thread may close the session.
    std::atomic<bool> connected{false};
    bool odbcConnected = false;  // `dbc` is connected
    // Serialises the calls of a native session with the moves of its open cursor, which a reader may
    // make from another thread; declared before the session, which takes it as it closes.
    std::recursive_mutex nativeMutex;
    // A session of the layer's own (AdoNative.h); `dbc` then serves the schema rowsets only,
    // connected at the first.
    std::unique_ptr<NativeSession> native;
    std::u16string catalogueConnection;  // the ODBC text for that, without the password
    std::u16string nativeConnection;     // the text that opened the session, without the given password
    std::atomic<uint64_t> generation{0};  // counts openings: what was made on an earlier one is gone
    // ExecuteStreamed streams; "StreamedReads=No" in the connection string reads its results whole.
    bool streamedReads = true;
    DialectKind dialect = DialectKind::Other;
    std::u16string dbmsName;
    std::u16string dbmsVersion;
    std::u16string defaultSchema;
    std::u16string identifierQuote;
    std::u16string source = u"ODBC";  // Source of the driver's error records
    std::u16string searchEscape;      // escape of "_" and "%" in catalogue patterns
    bool hasCatalogs = false;
    bool hasSchemas = false;
    bool hasProcedures = false;
    bool describeParams = false;
    // The driver has no wide functions (SQLite's): texts go to its narrow functions as UTF-8, since
    // the driver manager would convert them with the process locale, which may not be UTF-8.
    bool narrowText = false;
    bool inTransaction = false;
    CursorLocation cursorLocation = CursorLocation::Server;
    int32_t commandTimeout = 30;
    int32_t connectionTimeout = 15;
    std::vector<ErrorRecord> errors;
    // The session is gone for good (its connection lost, its file removed): every later call fails
    // at once with this record, and nothing reaches the client library any more.
    std::optional<ErrorRecord> lost;
    std::u16string secret;  // the password while Open runs, hidden in its error texts
    std::set<Statement*> statements;
    // The statement executing now, for Cancel from another thread and the time-out watchdog.
    std::mutex runningMutex;
    SQLHSTMT running = nullptr;
    std::atomic<bool> cancelRequested{false};

    ConnectionState();
    ~ConnectionState();
    ConnectionState(const ConnectionState&) = delete;
    ConnectionState& operator=(const ConnectionState&) = delete;

    void Allocate();
    void Disconnect();
    // Connects `dbc` for the schema rowsets of a native session, once.
    void RequireCatalogueSession();
    // Throws ObjectClosed unless the session is open, the lost connection's error once it is lost.
    void RequireOpen(const char16_t* source) const;
    // Marks the session lost: `what` names the connection, `cause` is what the client library said
    // (its first line). Answers the error that every later call throws.
    DbError MarkLost(std::u16string_view what, std::u16string_view cause);
    [[noreturn]] void RaiseLost() const;
    // Throws DbError with the handle's diagnostic records when `rc` is a failure; answers `rc`.
    SQLRETURN Check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle);
    // Runs SQL of the layer's own (settings, transactions): not recorded.
    void ExecuteInternal(std::u16string_view sql);
};

// The driver's diagnostic records of a handle, passwords masked.
std::vector<ErrorRecord> CollectDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle,
                                            const ConnectionState& cs);
int32_t HResultFromSqlState(std::u16string_view sqlState);
// Hides the password, and any "PWD=..." or "Password=..." attribute, in a driver's message.
std::u16string MaskSecret(std::u16string text, std::u16string_view secret);
// A number written as text: an integer when it is one (and `preferInt`), else a double; other
// texts stay texts.
Value NumberFromText(std::u16string text, bool preferInt);
// "YYYY-MM-DD[ HH:MM[:SS[.fraction]]]" or a time alone; nullopt when the text is neither.
std::optional<Timestamp> ParseTimestamp(std::u16string_view text);
// The same for a text in ASCII or UTF-8.
std::optional<Timestamp> ParseTimestamp(std::string_view text);
[[noreturn]] void Raise(int32_t number, std::u16string description, std::u16string source);
// Sends the text to the process-wide recorder when one is set.
void Record(std::u16string_view sql);

// A statement handle of a connection. Closing the connection frees it early; `h` is then null.
class Statement {
public:
    explicit Statement(std::shared_ptr<ConnectionState> cs);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    SQLHSTMT h = nullptr;
    std::shared_ptr<ConnectionState> cs;

    SQLRETURN Check(SQLRETURN rc) { return cs->Check(rc, SQL_HANDLE_STMT, h); }
    void RequireLive() const;
    void Free();
};

// A result column and how its values are read.
struct ColumnInfo {
    std::u16string name;
    SQLSMALLINT sqlType = SQL_VARCHAR;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    bool isUnsigned = false;
    int32_t dbType = dbtype::WStr;
};

// Per column of a result, the texts whose bytes were not UTF-8 and were read with U+FFFD in their
// place; counted by the thread that reads the rows.
struct TextRepairs {
    explicit TextRepairs(size_t columns) : perColumn(columns) {}
    void Count(size_t column) noexcept { perColumn[column].fetch_add(1, std::memory_order_relaxed); }
    std::vector<std::atomic<uint64_t>> perColumn;
};

std::vector<ColumnInfo> DescribeColumns(Statement& st);
// Reads the columns of the fetched row in order; texts repaired on the way are counted in `repairs`.
void ReadRow(Statement& st, const std::vector<ColumnInfo>& columns, std::vector<Value>& row,
             TextRepairs* repairs = nullptr);

// A parameter value with the buffers it is bound from.
struct ParameterSlot {
    std::u16string name;
    Value value;
    bool described = false;
    SQLSMALLINT sqlType = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;

    union {
        int64_t i;
        double d;
        unsigned char b;
        SQL_TIMESTAMP_STRUCT ts;
    } buf{};
    std::u16string text;
    SQLLEN indicator = 0;
    // What was bound last, so that a repeated execution with values of the same kind rebinds nothing.
    SQLSMALLINT boundC = 0;
    SQLSMALLINT boundSql = 0;
    SQLULEN boundSize = 0;
    SQLSMALLINT boundDigits = 0;
    const void* boundPointer = nullptr;
    SQLLEN boundLength = 0;
};

void DescribeParameter(Statement& st, SQLUSMALLINT index, ParameterSlot& slot);
// Drivers cut a text parameter at a NUL and report success (PostgreSQL cannot store one in text at
// all): such a value is refused with a DbError naming its position (1-based) before anything runs.
void RequireStorableText(ValueView value, size_t position);
// Timestamp::ToText's form, appended in ASCII.
void AppendTimestampText(std::string& out, const Timestamp& t);
void BindParameter(Statement& st, SQLUSMALLINT index, ParameterSlot& slot);

struct PendingField {
    bool changed = false;
    bool chunked = false;
    Value value;
    std::vector<std::u16string> chunks;
};

struct NativeResult;
class NativeCursor;

struct RecordsetState {
    std::shared_ptr<ConnectionState> cs;
    std::vector<ColumnInfo> columns;
    std::unique_ptr<Statement> statement;  // rows not yet read, while any are left
    std::deque<std::vector<Value>> rows;   // rows read ahead (sorted or materialised)
    std::unique_ptr<NativeCursor> cursor;  // a native session's rows after `rows`, not yet read
    std::shared_ptr<TextRepairs> repairs;  // where the rows' readers count repaired texts, if any
    std::vector<Value> current;
    bool open = false;
    bool eof = true;
    uint64_t generation = 0;  // see MakeRowset
    int32_t cacheSize = 1;
    // A reader moves the recordset on a thread of its own (Recordset::LetReaderMove).
    bool readerMoves = false;
    // Updatable recordsets.
    bool updatable = false;
    size_t rowCount = 0;
    std::u16string table;
    std::u16string condition;
    std::vector<PendingField> pending;

    RecordsetState();
    ~RecordsetState();
    RecordsetState(const RecordsetState&) = delete;
    RecordsetState& operator=(const RecordsetState&) = delete;

    void RequireOpen() const;
    void RequireCurrent() const;
    // Moves to the next row; sets eof after the last.
    void Advance();
    // Throws ObjectClosed when the session that gave the rows has closed (or opened anew) since.
    void RequireSession() const;
    // The native cursor's next row; a failed step ends the cursor and enters the connection's Errors,
    // unless a reader moves the recordset on a thread of its own.
    bool NextFromCursor(std::vector<Value>& row);
    // The native cursor's next rows into `rows`, as NextFromCursor takes them one by one.
    size_t NextRowsFromCursor(std::span<std::vector<Value>> rows);
    // Reads every row left into `rows`.
    void Materialise();
    size_t FieldIndex(std::u16string_view name) const;  // npos when absent
};

// Builds an open recordset over an executed statement (or a closed one when it has no columns).
Recordset MakeRecordset(std::unique_ptr<Statement> st);
// An in-memory rowset with the given columns.
// `generation`, when not 0, is the opening of the session whose statement gave the rows: they close
// with it, as a driver's cursor would.
Recordset MakeRowset(std::shared_ptr<ConnectionState> cs, std::vector<ColumnInfo> columns,
                     std::deque<std::vector<Value>> rows, uint64_t generation = 0);
// A native session's result as an open rowset of the session's current opening, or a closed
// recordset when the statement returns no rows.
Recordset MakeRowset(std::shared_ptr<ConnectionState> cs, NativeResult result);
struct RecordsetAccess {
    static Recordset Make(std::unique_ptr<RecordsetState> state) { return Recordset(std::move(state)); }
    static RecordsetState* Of(Recordset& rs) { return rs.state_.get(); }
};

// Executes text on a new statement; the recorder sees it. `streamed`: a native session may read the
// rows as the recordset moves (Connection::ExecuteStreamed).
Recordset ExecuteText(const std::shared_ptr<ConnectionState>& cs, std::u16string_view sql, int64_t* affected,
                      bool streamed = false);
void ApplyTimeout(Statement& st);
// Executes a prepared statement while Cancel and the time-out watchdog can end it.
SQLRETURN ExecutePrepared(Statement& st);
// Marks the statement as the connection's running one while it executes; the watchdog cancels it
// when the command time-out (plus a grace for the driver's own time-out) has passed. Answers the
// call's result; a call the watchdog ended throws Timeout with the driver's records.
SQLRETURN Watched(Statement& st, const std::function<SQLRETURN()>& call);
// SQL text to the driver, in the form the driver takes.
SQLRETURN ExecDirect(Statement& st, const std::u16string& text);
SQLRETURN Prepare(Statement& st, const std::u16string& text);
// Runs SQL of the layer's own with bound values and answers every row; not recorded.
std::vector<std::vector<Value>> QueryInternal(const std::shared_ptr<ConnectionState>& cs,
                                              std::u16string_view sql, const std::vector<Value>& parameters);

// SQL text tools.
std::vector<std::u16string> SplitStatements(std::u16string_view body);
// Where ";" stands outside quotes and remarks.
std::vector<size_t> TopLevelSemicolons(std::u16string_view sql);
// The one statement of a text for SQLite, without the blanks and remarks after it (its driver refuses
// those); a text with another statement after it is refused (ErrorsInCommand), since SQLite and its
// driver run every statement of a text.
std::u16string_view OneSqliteStatement(ConnectionState& cs, std::u16string_view sql);
[[noreturn]] void RefuseSeveralStatements(ConnectionState& cs);
// Positions of the parameter marks and the parameter each takes (0-based); "?" takes the next one
// in order, "?N" the Nth. Marks inside quotes and comments are skipped.
struct Mark {
    size_t position;
    size_t length;
    size_t parameter;
};
std::vector<Mark> FindMarks(std::u16string_view sql);
// "{call name(?, ?)}": the name and the number of marks; nullopt when the text is not a call escape.
struct CallEscape {
    std::u16string name;
    size_t marks = 0;
    bool onlyMarks = true;  // false when an argument is something other than "?"
};
std::optional<CallEscape> ParseCallEscape(std::u16string_view sql);
// "insert into <table> (<columns>) values (?, ...)" with one plain mark per column and nothing else.
struct PlainInsert {
    std::u16string table;
    std::u16string columns;  // as written, without the parentheses
};
std::optional<PlainInsert> ParsePlainInsert(std::u16string_view sql);
// "select <columns> from <table> [where <condition>]".
struct SelectParts {
    std::u16string table;
    std::u16string condition;
};
std::optional<SelectParts> ParseSingleTableSelect(std::u16string_view sql);
// Attributes of an ODBC connection string ("key=value;key={va;lue}").
using ConnectionAttribute = ConnectionStringPart;
using ConnectionAttributes = std::vector<ConnectionAttribute>;
ConnectionAttributes ParseConnectionString(std::u16string_view cs);
std::u16string BraceQuote(std::u16string_view value);

// Executes a command with its parameters' values; `record` sends its text to the recorder first.
struct CommandState;
Recordset RunCommand(CommandState& command, int64_t* recordsAffected, bool record);

// Open the native sessions (AdoNative.h).
void OpenNativePostgres(ConnectionState& cs, const ConnectionAttributes& attributes, std::u16string_view user,
                        std::u16string_view password);
void OpenNativeSqlite(ConnectionState& cs, const ConnectionAttributes& attributes);

// Schema rowsets.
Recordset OpenSchemaRowset(const std::shared_ptr<ConnectionState>& cs, SchemaKind kind,
                           const Restrictions& restrictions);

// Procedures kept by the layer (SQLite).
inline constexpr char16_t kProcedureTable[] = u"ado_procedures";
struct ProcedureDefinition {
    std::u16string name;
    std::vector<ProcedureParameter> parameters;
    std::u16string body;
};
std::optional<ProcedureDefinition> FindProcedure(const std::shared_ptr<ConnectionState>& cs,
                                                 std::u16string_view name);
std::vector<ProcedureDefinition> ListProcedures(const std::shared_ptr<ConnectionState>& cs);
std::vector<ProcedureParameter> ParseParameterList(std::u16string_view text);
// SQL type, size and digits of a declared type name ("VARCHAR(64)").
void SqlTypeOfDeclaration(std::u16string_view type, SQLSMALLINT& sqlType, SQLULEN& size, SQLSMALLINT& digits);
// Runs a kept procedure's body with the slots' values, as one unit.
void RunProcedure(const std::shared_ptr<ConnectionState>& cs, const ProcedureDefinition& procedure,
                  std::vector<ParameterSlot>& slots);

}  // namespace orvado::detail
