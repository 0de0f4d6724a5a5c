// Connections: opening with the per-DBMS session settings, transactions, SQL text, the dialect.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "AdoInternal.h"
#include "AdoNative.h"

namespace orvado {

namespace {

constexpr char16_t kSource[] = u"ADODB.Connection";

std::u16string InfoText(SQLHDBC dbc, SQLUSMALLINT info) {
    std::u16string text(256, u'\0');
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(
            SQLGetInfoW(dbc, info, detail::W(text), static_cast<SQLSMALLINT>(text.size() * 2), &length))) {
        return {};
    }
    text.resize(std::min<size_t>(static_cast<size_t>(length) / 2, text.size()));
    return text;
}

bool HasKey(const detail::ConnectionAttributes& attributes, std::u16string_view key) {
    for (const auto& a : attributes) {
        if (detail::EqualsNoCase(a.key, key)) {
            return true;
        }
    }
    return false;
}

bool NamesDriver(const detail::ConnectionAttributes& attributes,
                 std::initializer_list<std::u16string_view> parts) {
    for (const auto& a : attributes) {
        if (detail::EqualsNoCase(a.key, u"Driver")) {
            const std::u16string upper = detail::ToUpperAscii(a.value);
            for (std::u16string_view part : parts) {
                if (upper.find(part) != std::u16string::npos) {
                    return true;
                }
            }
        }
    }
    return false;
}

// Settings that the drivers take only when connecting. PostgreSQL: booleans as bits (not
// characters), a failed statement rolls back itself only, not the caller's transaction, and TCP
// keepalives are on.
// SQLite: how long a statement waits for another session's lock; the driver waits up to twice its
// Timeout (measured), so 15 s gives the 30 s that sessions of the main process and its slaves wait.
std::u16string DriverOptions(DialectKind dialect, const detail::ConnectionAttributes& attributes) {
    std::u16string options;
    if (dialect == DialectKind::PostgreSQL) {
        if (!HasKey(attributes, u"BoolsAsChar")) {
            options += u";BoolsAsChar=0";
        }
        if (!HasKey(attributes, u"Protocol")) {
            options += u";Protocol=7.4-2";
        }
        // A vanished host ends calls within a minute or two instead of the system's two hours.
        if (!HasKey(attributes, u"KeepaliveTime")) {
            options += u";KeepaliveTime=30;KeepaliveInterval=10";
        }
        // The driver's logs hold what it is given, the password included: the layer never has them
        // turned on by a driver configuration; a connection string of the user's may.
        for (const char16_t* log : {u"Debug", u"CommLog"}) {
            if (!HasKey(attributes, log)) {
                options += u";" + std::u16string(log) + u"=0";
            }
        }
    } else if (dialect == DialectKind::SQLite) {
        if (!HasKey(attributes, u"Timeout")) {
            options += u";Timeout=15000";
        }
    }
    return options;
}

// The dialect that a connection string's driver name tells before connecting, if any.
std::optional<DialectKind> DialectOfDriver(const detail::ConnectionAttributes& attributes) {
    if (NamesDriver(attributes, {u"POSTGRES", u"PSQLODBC"})) {
        return DialectKind::PostgreSQL;
    }
    if (NamesDriver(attributes, {u"SQLITE"})) {
        return DialectKind::SQLite;
    }
    return std::nullopt;
}

void Connect(detail::ConnectionState& cs, const std::u16string& text) {
    std::u16string out(1024, u'\0');
    SQLSMALLINT outLength = 0;
    // A server that accepts and then stays silent must not hold the caller for ever. Drivers that
    // cannot time out a login answer with a warning only.
    SQLSetConnectAttrW(cs.dbc, SQL_ATTR_LOGIN_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(cs.connectionTimeout)), 0);
    if (cs.narrowText) {
        std::string narrow = ToUtf8(text);
        std::string narrowOut(1024, '\0');
        cs.Check(SQLDriverConnect(
                     cs.dbc, nullptr, reinterpret_cast<SQLCHAR*>(narrow.data()),
                     static_cast<SQLSMALLINT>(narrow.size()), reinterpret_cast<SQLCHAR*>(narrowOut.data()),
                     static_cast<SQLSMALLINT>(narrowOut.size()), &outLength, SQL_DRIVER_NOPROMPT),
                 SQL_HANDLE_DBC, cs.dbc);
    } else {
        cs.Check(SQLDriverConnectW(cs.dbc, nullptr, detail::W(text), static_cast<SQLSMALLINT>(text.size()),
                                   detail::W(out), static_cast<SQLSMALLINT>(out.size()), &outLength,
                                   SQL_DRIVER_NOPROMPT),
                 SQL_HANDLE_DBC, cs.dbc);
    }
    cs.odbcConnected = true;
}

// A PostgreSQL password file ("*:*:*:*:password") in an anonymous file of this process's memory,
// named through /proc for the client library; nothing of it reaches a disk or another process.
class InMemoryPasswordFile {
public:
    // nullopt where the system offers no such file.
    static std::optional<InMemoryPasswordFile> Make(std::u16string_view password) {
        const int fd = memfd_create("orv-pgpass", MFD_CLOEXEC);
        if (fd < 0) {
            return std::nullopt;
        }
        InMemoryPasswordFile file(fd);
        std::string line = "*:*:*:*:";
        for (const char c : ToUtf8(password)) {
            if (c == ':' || c == '\\') {
                line += '\\';
            }
            line += c;
        }
        line += '\n';
        // The client library ignores a password file that others could read.
        if (fchmod(fd, 0600) != 0 ||
            write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            return std::nullopt;
        }
        std::fill(line.begin(), line.end(), '\0');
        return file;
    }
    InMemoryPasswordFile(InMemoryPasswordFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    InMemoryPasswordFile& operator=(InMemoryPasswordFile&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    InMemoryPasswordFile(const InMemoryPasswordFile&) = delete;
    InMemoryPasswordFile& operator=(const InMemoryPasswordFile&) = delete;
    ~InMemoryPasswordFile() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    explicit InMemoryPasswordFile(int fd) : fd_(fd) {}
    int fd_;
};

// The attribute that hands the password to the driver. The PostgreSQL driver writes the connection
// string it is given into its debug log before it reads the string's own Debug=0, so it gets the
// password through a password file in memory (`file` keeps it until the connection is made) unless
// the connection string passes options of its own to the client library.
std::u16string PasswordAttribute(std::optional<DialectKind> dialect, std::u16string_view password,
                                 const detail::ConnectionAttributes& attributes,
                                 std::optional<InMemoryPasswordFile>& file) {
    if (password.empty()) {
        return {};
    }
    if (dialect == DialectKind::PostgreSQL && !HasKey(attributes, u"pqopt")) {
        file = InMemoryPasswordFile::Make(password);
        if (file) {
            return u";pqopt={passfile=" + detail::FromAscii(file->Path()) + u"}";
        }
    }
    return u";PWD=" + detail::BraceQuote(password);
}

// What the driver tells of itself and its DBMS, once connected.
void ReadDriverInfo(detail::ConnectionState& cs) {
    cs.dbmsVersion = InfoText(cs.dbc, SQL_DBMS_VER);
    cs.hasCatalogs = InfoText(cs.dbc, SQL_CATALOG_NAME) == u"Y";
    if (!cs.native) {
        // A blank answers that the driver quotes no identifiers.
        const std::u16string quote = InfoText(cs.dbc, SQL_IDENTIFIER_QUOTE_CHAR);
        cs.identifierQuote = quote == u" " ? std::u16string() : quote;
    }
    SQLUINTEGER schemaUsage = 0;
    SQLGetInfoW(cs.dbc, SQL_SCHEMA_USAGE, &schemaUsage, sizeof schemaUsage, nullptr);
    cs.hasSchemas = schemaUsage != 0 && cs.dialect != DialectKind::SQLite;
    cs.hasProcedures = InfoText(cs.dbc, SQL_PROCEDURES) == u"Y";
    cs.searchEscape = InfoText(cs.dbc, SQL_SEARCH_PATTERN_ESCAPE);
    SQLUSMALLINT describe = SQL_FALSE;
    SQLGetFunctions(cs.dbc, SQL_API_SQLDESCRIBEPARAM, &describe);
    // SQLite's driver describes every parameter as text, which would store numbers as texts.
    cs.describeParams = describe == SQL_TRUE && cs.dialect != DialectKind::SQLite;
}

// Whether the connection string leaves the switch on (the default): "No", "0" or "false" turn it off.
bool SwitchIsOn(const detail::ConnectionAttributes& attributes, std::u16string_view key) {
    for (const auto& a : attributes) {
        if (detail::EqualsNoCase(a.key, key)) {
            return !(detail::EqualsNoCase(a.value, u"No") || a.value == u"0" ||
                     detail::EqualsNoCase(a.value, u"false"));
        }
    }
    return true;
}

// Whether the connection string leaves PostgreSQL or SQLite to the layer's own client (the default)
// rather than the ODBC driver ("Native=No").
bool WantsNativeSession(const detail::ConnectionAttributes& attributes) {
    return SwitchIsOn(attributes, u"Native");
}

}  // namespace

// Dialect

Dialect Dialect::FromDbmsName(std::u16string_view dbmsName) {
    const std::u16string upper = detail::ToUpperAscii(dbmsName);
    if (upper.find(u"SQLITE") != std::u16string::npos) {
        return Dialect(DialectKind::SQLite);
    }
    if (upper.find(u"POSTGRES") != std::u16string::npos) {
        return Dialect(DialectKind::PostgreSQL);
    }
    if (upper.find(u"SQL SERVER") != std::u16string::npos) {
        return Dialect(DialectKind::SqlServer);
    }
    if (upper.find(u"ORACLE") != std::u16string::npos) {
        return Dialect(DialectKind::Oracle);
    }
    return Dialect(DialectKind::Other);
}

std::optional<std::u16string> Dialect::DateTimeLiteral(const Timestamp& t) const {
    if (!t.IsValid()) {
        detail::Raise(hresult::InvalidArgument,
                      u"The timestamp " + t.ToText() + u" is not a valid date and time.", kSource);
    }
    Timestamp whole = t;
    whole.fraction = 0;
    switch (kind_) {
        case DialectKind::SQLite:
            // The form the SQLite driver stores bound timestamps in, so that texts compare as dates do.
            return u"'" + t.ToText() + u"'";
        case DialectKind::PostgreSQL:
            return u"TIMESTAMP '" + t.ToText() + u"'";
        case DialectKind::SqlServer:
            return u"CONVERT(datetime, '" + whole.ToText() + u"', 120)";
        case DialectKind::Oracle: {
            std::u16string text = whole.ToText();
            text[4] = text[7] = u'/';
            return u"to_date('" + text + u"','YYYY/MM/DD HH24:MI:SS')";
        }
        case DialectKind::Other:
            break;
    }
    return std::nullopt;
}

std::optional<std::u16string> Dialect::CurrentTimestamp() const {
    switch (kind_) {
        case DialectKind::SQLite:
            return u"datetime('now', 'localtime')";
        case DialectKind::PostgreSQL:
            return u"LOCALTIMESTAMP";
        case DialectKind::SqlServer:
            return u"getdate()";
        case DialectKind::Oracle:
            return u"sysdate";
        case DialectKind::Other:
            break;
    }
    return std::nullopt;
}

std::optional<std::u16string> Dialect::ConcatOperator() const {
    switch (kind_) {
        case DialectKind::SqlServer:
            return u"+";
        case DialectKind::SQLite:
        case DialectKind::PostgreSQL:
        case DialectKind::Oracle:
            return u"||";
        case DialectKind::Other:
            break;
    }
    return std::nullopt;
}

// Connection

Connection::Connection() : state_(std::make_shared<detail::ConnectionState>()) {}
Connection::~Connection() = default;
Connection::Connection(const Connection&) = default;
Connection& Connection::operator=(const Connection&) = default;
Connection::Connection(Connection&& other) noexcept : state_(other.state_) {}
Connection& Connection::operator=(Connection&& other) noexcept {
    state_ = other.state_;
    return *this;
}

void Connection::Open(std::u16string_view connectionString, std::u16string_view user,
                      std::u16string_view password) {
    detail::ConnectionState& cs = *state_;
    if (cs.connected) {
        detail::Raise(hresult::ObjectOpen, u"Operation is not allowed when the object is open.", kSource);
    }
    cs.errors.clear();
    cs.Allocate();
    struct SecretScope {
        detail::ConnectionState& cs;
        ~SecretScope() { cs.secret.clear(); }
    } secretScope{cs};
    cs.secret = std::u16string(password);

    std::u16string text = detail::Trim(connectionString);
    while (!text.empty() && text.back() == u';') {
        text.pop_back();
    }
    const auto attributes = detail::ParseConnectionString(text);
    if (!user.empty()) {
        // Braces only where needed: the PostgreSQL driver keeps them as part of a user name, though
        // they still keep the attribute from spilling over.
        const bool plain = user.find_first_of(u";{}=") == std::u16string_view::npos &&
                           detail::Trim(user).size() == user.size();
        text += u";UID=" + (plain ? std::u16string(user) : detail::BraceQuote(user));
    }
    const std::u16string withoutPassword = text;
    const std::optional<DialectKind> named = DialectOfDriver(attributes);
    ++cs.generation;
    if (named && WantsNativeSession(attributes)) {
        try {
            if (*named == DialectKind::PostgreSQL) {
                detail::OpenNativePostgres(cs, attributes, user, password);
            } else {
                detail::OpenNativeSqlite(cs, attributes);
            }
            cs.catalogueConnection = withoutPassword + DriverOptions(*named, attributes);
            cs.nativeConnection = withoutPassword;
            cs.streamedReads = SwitchIsOn(attributes, u"StreamedReads");
        } catch (...) {
            cs.Disconnect();
            throw;
        }
        cs.connected = true;
        return;
    }
    std::optional<InMemoryPasswordFile> passwordFile;
    text += PasswordAttribute(named, password, attributes, passwordFile);
    cs.source = u"ODBC";
    // The SQLite driver has narrow functions only.
    cs.narrowText = named == DialectKind::SQLite;
    if (named) {
        text += DriverOptions(*named, attributes);
    }
    try {
        Connect(cs, text);
        cs.connected = true;
        cs.dbmsName = InfoText(cs.dbc, SQL_DBMS_NAME);
        cs.dialect = Dialect::FromDbmsName(cs.dbmsName).Kind();
        cs.narrowText = cs.dialect == DialectKind::SQLite;
        if (cs.dialect != named) {
            if (const std::u16string options = DriverOptions(cs.dialect, attributes); !options.empty()) {
                // Reached through a data source name: the driver's options need a new session.
                SQLDisconnect(cs.dbc);
                cs.odbcConnected = false;
                text += options;
                Connect(cs, text);
            }
        }
        cs.source = cs.dbmsName + u" ODBC";
        ReadDriverInfo(cs);
        cs.inTransaction = false;
        cs.defaultSchema.clear();

        if (cs.dialect == DialectKind::SQLite) {
            // The main process and its slaves write one file: readers must not block the writer.
            cs.ExecuteInternal(u"PRAGMA foreign_keys = ON");
            if (!HasKey(attributes, u"JournalMode")) {
                try {
                    cs.ExecuteInternal(u"PRAGMA journal_mode = WAL");
                } catch (const DbError&) {
                    // Another session holds the file in its old mode; this one still works.
                    cs.errors.clear();
                }
            }
        } else if (cs.dialect == DialectKind::PostgreSQL) {
            const auto rows = detail::QueryInternal(state_, u"select current_schema()", {});
            if (!rows.empty() && rows[0][0].Kind() == ValueKind::Text) {
                cs.defaultSchema = rows[0][0].AsText();
            }
        }
    } catch (...) {
        cs.Disconnect();
        throw;
    }
}

void Connection::Close() {
    state_->Disconnect();
}

bool Connection::IsOpen() const {
    return state_->connected;
}

Connection Connection::OpenTwin() const {
    const detail::ConnectionState& cs = *state_;
    cs.RequireOpen(kSource);
    if (!cs.native) {
        detail::Raise(
            hresult::FeatureNotAvailable,
            u"Only a session of the layer's own can open a twin; an ODBC session keeps no password.",
            kSource);
    }
    Connection twin;
    twin.state_->connectionTimeout = cs.connectionTimeout;
    twin.state_->commandTimeout = cs.commandTimeout;
    twin.state_->cursorLocation = cs.cursorLocation;
    struct WipedPassword {
        std::u16string text;
        // A plain fill before the text is freed is a dead store the compiler may drop.
        ~WipedPassword() { explicit_bzero(text.data(), text.size() * sizeof(char16_t)); }
    } password{cs.native->Password()};
    twin.Open(cs.nativeConnection, {}, password.text);
    return twin;
}

std::u16string Connection::DbmsName() const {
    return state_->dbmsName;
}
std::u16string Connection::DbmsVersion() const {
    return state_->dbmsVersion;
}
Dialect Connection::GetDialect() const {
    return Dialect(state_->dialect);
}
std::u16string Connection::DefaultSchema() const {
    return state_->defaultSchema;
}

std::u16string Connection::IdentifierQuote() const {
    return state_->identifierQuote;
}

void Connection::SetCursorLocation(CursorLocation location) {
    state_->cursorLocation = location;
}
CursorLocation Connection::GetCursorLocation() const {
    return state_->cursorLocation;
}

void Connection::SetConnectionTimeout(int32_t seconds) {
    if (seconds < 0) {
        detail::Raise(hresult::InvalidArgument, u"The connection time-out cannot be negative.", kSource);
    }
    state_->connectionTimeout = seconds;
}
int32_t Connection::ConnectionTimeout() const {
    return state_->connectionTimeout;
}

void Connection::SetCommandTimeout(int32_t seconds) {
    if (seconds < 0) {
        detail::Raise(hresult::InvalidArgument, u"The command time-out cannot be negative.", kSource);
    }
    state_->commandTimeout = seconds;
}
int32_t Connection::CommandTimeout() const {
    return state_->commandTimeout;
}

int32_t Connection::BeginTrans() {
    detail::ConnectionState& cs = *state_;
    cs.RequireOpen(kSource);
    cs.errors.clear();
    if (cs.inTransaction) {
        detail::Raise(hresult::TransactionExists, u"Only one transaction can be active on this session.",
                      kSource);
    }
    if (cs.dialect == DialectKind::SQLite) {
        // Take the write lock at the start, so that two writers wait for each other (busy time-out)
        // instead of failing when a reader upgrades.
        cs.ExecuteInternal(u"BEGIN IMMEDIATE");
    } else if (cs.native) {
        cs.ExecuteInternal(u"BEGIN");
    } else {
        cs.Check(SQLSetConnectAttrW(cs.dbc, SQL_ATTR_AUTOCOMMIT,
                                    reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                 SQL_HANDLE_DBC, cs.dbc);
    }
    cs.inTransaction = true;
    return 1;
}

// A refused COMMIT ends the transaction on some databases and not on others: the session says which.
// Without a session of the layer's own the transaction counts as open, and a rollback ends it.
static void AfterRefusedEnd(detail::ConnectionState& cs) noexcept {
    if (cs.native) {
        cs.inTransaction = cs.native->HoldsTransaction();
    }
}

// What every end of a transaction asks first: an open connection with a transaction.
static void RequireTransaction(detail::ConnectionState& cs) {
    cs.RequireOpen(kSource);
    cs.errors.clear();
    if (!cs.inTransaction) {
        detail::Raise(hresult::NoTransaction, u"No transaction is active.", kSource);
    }
}

static void EndTransaction(detail::ConnectionState& cs, bool commit) {
    RequireTransaction(cs);
    if (cs.dialect == DialectKind::SQLite || cs.native) {
        try {
            cs.ExecuteInternal(commit ? u"COMMIT" : u"ROLLBACK");
        } catch (const DbError&) {
            AfterRefusedEnd(cs);
            throw;
        }
    } else {
        cs.Check(SQLEndTran(SQL_HANDLE_DBC, cs.dbc, commit ? SQL_COMMIT : SQL_ROLLBACK), SQL_HANDLE_DBC,
                 cs.dbc);
        cs.Check(SQLSetConnectAttrW(cs.dbc, SQL_ATTR_AUTOCOMMIT,
                                    reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
                 SQL_HANDLE_DBC, cs.dbc);
    }
    cs.inTransaction = false;
}

void Connection::CommitTrans() {
    EndTransaction(*state_, true);
}
std::optional<DbError> Connection::CommitAndBeginTrans() {
    detail::ConnectionState& cs = *state_;
    RequireTransaction(cs);
    std::optional<DbError> notBegun;
    if (cs.native) {
        try {
            if (cs.native->CommitAndBegin(notBegun)) {
                cs.inTransaction = !notBegun && cs.connected;
                return notBegun;
            }
        } catch (const DbError&) {
            AfterRefusedEnd(cs);
            throw;
        }
    }
    CommitTrans();
    try {
        BeginTrans();
    } catch (const DbError& e) {
        notBegun = e;
    }
    return notBegun;
}

void Connection::RollbackTrans() {
    EndTransaction(*state_, false);
}
bool Connection::InTransaction() const {
    return state_->inTransaction;
}

Recordset Connection::Execute(std::u16string_view sql, int64_t* recordsAffected) {
    return detail::ExecuteText(state_, sql, recordsAffected);
}

Recordset Connection::ExecuteStreamed(std::u16string_view sql) {
    return detail::ExecuteText(state_, sql, nullptr, true);
}

bool Connection::TwinSeesTheSame() const {
    state_->RequireOpen(kSource);
    return state_->native && state_->native->TwinSeesTheSame();
}

Recordset Connection::OpenSchema(SchemaKind kind, const Restrictions& restrictions) {
    state_->RequireOpen(kSource);
    state_->errors.clear();
    state_->RequireCatalogueSession();
    return detail::OpenSchemaRowset(state_, kind, restrictions);
}

const std::vector<ErrorRecord>& Connection::Errors() const {
    return state_->errors;
}

namespace detail {

void ConnectionState::RequireCatalogueSession() {
    if (!native || odbcConnected) {
        return;
    }
    std::u16string text = catalogueConnection;
    secret = native->Password();
    struct SecretScope {
        ConnectionState& cs;
        ~SecretScope() { cs.secret.clear(); }
    } secretScope{*this};
    std::optional<InMemoryPasswordFile> passwordFile;
    text += PasswordAttribute(dialect, secret, ParseConnectionString(catalogueConnection), passwordFile);
    const std::u16string nativeSource = source;
    source = dbmsName + u" ODBC";
    try {
        Connect(*this, text);
        ReadDriverInfo(*this);
    } catch (...) {
        source = nativeSource;
        throw;
    }
    source = nativeSource;
}

std::vector<std::vector<Value>> QueryInternal(const std::shared_ptr<ConnectionState>& cs,
                                              std::u16string_view sql, const std::vector<Value>& parameters) {
    if (cs->native) {
        NativeResult result = cs->native->ExecuteInternal(sql, parameters);
        return {std::make_move_iterator(result.rows.begin()), std::make_move_iterator(result.rows.end())};
    }
    Statement st(cs);
    const std::u16string text(sql);
    st.Check(Prepare(st, text));
    std::vector<ParameterSlot> slots(parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i) {
        slots[i].value = parameters[i];
        BindParameter(st, static_cast<SQLUSMALLINT>(i + 1), slots[i]);
    }
    const SQLRETURN rc = SQLExecute(st.h);
    std::vector<std::vector<Value>> rows;
    if (rc == SQL_NO_DATA) {
        return rows;
    }
    st.Check(rc);
    const std::vector<ColumnInfo> columns = DescribeColumns(st);
    if (columns.empty()) {
        return rows;
    }
    for (SQLRETURN f = SQLFetch(st.h); f != SQL_NO_DATA; f = SQLFetch(st.h)) {
        st.Check(f);
        rows.emplace_back();
        ReadRow(st, columns, rows.back());
    }
    return rows;
}

Recordset ExecuteText(const std::shared_ptr<ConnectionState>& cs, std::u16string_view sql, int64_t* affected,
                      bool streamed) {
    cs->RequireOpen(kSource);
    cs->errors.clear();
    if (affected != nullptr) {
        *affected = -1;
    }
    if (cs->dialect == DialectKind::SQLite) {
        if (auto call = ParseCallEscape(sql)) {
            auto procedure = FindProcedure(cs, call->name);
            if (!procedure) {
                Raise(hresult::ErrorsInCommand, u"The procedure " + call->name + u" does not exist.",
                      cs->source);
            }
            if (call->marks != 0 || !call->onlyMarks || !procedure->parameters.empty()) {
                Raise(hresult::ErrorsInCommand,
                      u"The procedure " + call->name + u" takes its values through a command's parameters.",
                      cs->source);
            }
            std::vector<ParameterSlot> none;
            Record(sql);
            RunProcedure(cs, *procedure, none);
            return Recordset();
        }
    }
    if (cs->native) {
        Record(sql);
        NativeResult result = !streamed           ? cs->native->Open(sql)
                              : cs->streamedReads ? cs->native->OpenStreamed(sql)
                                                  : cs->native->Execute(sql);
        if (affected != nullptr) {
            *affected = result.affected;
        }
        return MakeRowset(cs, std::move(result));
    }
    auto st = std::make_unique<Statement>(cs);
    ApplyTimeout(*st);
    const std::u16string text(sql);
    Record(text);
    const SQLRETURN rc = ExecDirect(*st, text);
    if (rc != SQL_NO_DATA) {
        st->Check(rc);
    }
    if (affected != nullptr) {
        SQLLEN rows = -1;
        if (SQL_SUCCEEDED(SQLRowCount(st->h, &rows))) {
            *affected = rows;
        }
    }
    return MakeRecordset(std::move(st));
}

}  // namespace detail

}  // namespace orvado
