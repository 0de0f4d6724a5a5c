// The ODBC environment, diagnostics, errors, statement handles and the SQL recorder.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "AdoInternal.h"
#include "AdoNative.h"

namespace orvado {

// Turns ODBC calls into a layer that throws: it edits and masks connection strings, holds the
// shared environment handle and converts driver failures to DbError. A return code given to
// ConnectionState::Check leads to the handle's diagnostics, whose SQLSTATEs are mapped to error
// numbers and whose texts are masked before the throw. A Statement built on a connection registers
// itself there, so that Disconnect can free its handle before the session ends. A lost session is
// remembered in the ConnectionState and raised again by RequireOpen until Disconnect clears it.
// The environment and the recorder slot are shared by all connections.
DbError::DbError(int32_t number, std::u16string description, std::u16string source,
                 std::vector<ErrorRecord> records)
    : std::runtime_error(ToUtf8(description)),
      number_(number),
      description_(std::move(description)),
      source_(std::move(source)),
      records_(std::move(records)) {}

// The first record decides, as in Check; an error raised without driver records gives an empty
// string.
std::u16string DbError::SqlState() const {
    return records_.empty() ? std::u16string() : records_.front().sqlState;
}

namespace {

// The mutex guards the pointer. The flag mirrors "recorder is not null", so that Record can return
// without locking when nobody listens.
struct RecorderSlot {
    std::mutex mutex;
    std::shared_ptr<const SqlRecorder> recorder;
    std::atomic<bool> set{false};
};

// A function-local static is built on first use, so the slot also exists for callers that run
// during static initialisation.
RecorderSlot& Recorder() {
    static RecorderSlot slot;
    return slot;
}

// Trimming lets a key written as " pwd " count as a password too.
bool IsSecretKey(std::u16string_view key) {
    return detail::EqualsNoCase(detail::Trim(key), u"PWD") ||
           detail::EqualsNoCase(detail::Trim(key), u"Password");
}

}  // namespace

// Installs a recorder and returns a copy of the one before it, or an empty one, so a caller can
// put the old one back. An empty argument switches recording off.
SqlRecorder SetSqlRecorder(SqlRecorder recorder) {
    RecorderSlot& slot = Recorder();
    std::lock_guard<std::mutex> lock(slot.mutex);
    // The move leaves the slot null, which is the final state when the new recorder is empty.
    std::shared_ptr<const SqlRecorder> before = std::move(slot.recorder);
    if (recorder) {
        slot.recorder = std::make_shared<const SqlRecorder>(std::move(recorder));
    }
    slot.set.store(slot.recorder != nullptr, std::memory_order_release);
    return before ? *before : SqlRecorder();
}

namespace {

// One attribute as the string writes it: a value read in braces keeps them.
void AppendAttribute(std::u16string& out, const detail::ConnectionAttribute& a) {
    if (!out.empty()) {
        out += u';';
    }
    out += a.key;
    out += u'=';
    out += a.braced ? detail::BraceQuote(a.value) : ConnectionStringValue(a.value);
}

}  // namespace

// Rebuilds the string attribute by attribute, keeping keys and order: "Server=x;Pwd=abc" becomes
// "Server=x;Pwd=********". The mask has a fixed width, so it does not show the length of the
// password.
std::u16string MaskConnectionString(std::u16string_view connectionString) {
    std::u16string out;
    for (const auto& a : detail::ParseConnectionString(connectionString)) {
        if (IsSecretKey(a.key)) {
            out += (out.empty() ? u"" : u";") + a.key + u"=********";
        } else {
            AppendAttribute(out, a);
        }
    }
    return out;
}

std::u16string ConnectionStringValue(std::u16string_view value) {
    // The empty test must come first, since front() and back() need at least one character. An
    // outer space or one of ; { } makes the value need braces: "a;b" is quoted, "a b" is not.
    const bool trimmed = !value.empty() && (value.front() == u' ' || value.back() == u' ');
    return trimmed || value.find_first_of(u";{}") != std::u16string_view::npos ? detail::BraceQuote(value)
                                                                               : std::u16string(value);
}

std::vector<ConnectionStringPart> SplitConnectionString(std::u16string_view connectionString) {
    return detail::ParseConnectionString(connectionString);
}

std::u16string JoinConnectionString(const std::vector<ConnectionStringPart>& parts) {
    std::u16string out;
    for (const ConnectionStringPart& part : parts) {
        AppendAttribute(out, part);
    }
    return out;
}

// Drops each attribute whose key matches, duplicates included. Only the attribute's key is
// trimmed, so the names in keys must come without outer spaces.
std::u16string ConnectionStringWithout(std::u16string_view connectionString,
                                       std::initializer_list<std::u16string_view> keys) {
    std::u16string out;
    for (const auto& a : detail::ParseConnectionString(connectionString)) {
        if (std::none_of(keys.begin(), keys.end(),
                         [&](std::u16string_view key) { return detail::EqualsNoCase(detail::Trim(a.key), key); })) {
            AppendAttribute(out, a);
        }
    }
    return out;
}

// The first match wins when a key is repeated. An attribute present with an empty value gives an
// empty string, while a missing one gives nullopt.
std::optional<std::u16string> ConnectionStringAttribute(std::u16string_view connectionString,
                                                        std::u16string_view key) {
    for (const auto& a : detail::ParseConnectionString(connectionString)) {
        if (detail::EqualsNoCase(a.key, key)) {
            return a.value;
        }
    }
    return std::nullopt;
}

std::u16string DatabaseNameOf(std::u16string_view connectionString) {
    // Database goes before DSN, and it wins even when its value is empty, because presence is what
    // is tested.
    for (const char16_t* key : {u"Database", u"DSN"}) {
        if (std::optional<std::u16string> value = ConnectionStringAttribute(connectionString, key)) {
            return *value;
        }
    }
    return std::u16string();
}

namespace detail {

// Hides passwords in a driver's message: the password itself (when long enough not to hide
// ordinary words) and any "PWD=..." or "Password=..." attribute a driver echoes.
std::u16string MaskSecret(std::u16string text, std::u16string_view secret) {
    if (secret.size() >= 4) {
        // The search resumes 8 characters on, just past the mask. Resuming at the same place would
        // never end for a secret that itself consists of asterisks.
        for (size_t at = text.find(secret); at != std::u16string::npos; at = text.find(secret, at + 8)) {
            text.replace(at, secret.size(), u"********");
        }
    }
    for (std::u16string_view key : {std::u16string_view(u"PWD="), std::u16string_view(u"PASSWORD=")}) {
        // Matches are found in an upper-case copy and cut from the original, which works because
        // ToUpperAscii keeps every index. The copy is made anew for each key, since the pass
        // before may have changed the text.
        const std::u16string upper = ToUpperAscii(text);
        size_t at = 0;
        std::u16string out;
        size_t last = 0;
        while ((at = upper.find(key, at)) != std::u16string::npos) {
            const size_t start = at + key.size();
            size_t end = start;
            if (end < text.size() && text[end] == u'{') {
                end = text.find(u'}', end);
                end = end == std::u16string::npos ? text.size() : end + 1;
            } else {
                // An unbraced value ends at a semicolon, space or quote. For "PWD=ab;x" start is 4
                // and end is 6, so the result is "PWD=********;x".
                while (end < text.size() && text[end] != u';' && text[end] != u' ' && text[end] != u'"') {
                    ++end;
                }
            }
            // Copies everything since the last masked value up to and including the key and its
            // equals sign, in the original case.
            out.append(text, last, start - last);
            out += u"********";
            last = end;
            at = end;
        }
        out.append(text, last, std::u16string::npos);
        text = std::move(out);
    }
    return text;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

// Orders by code unit after folding a-z to upper case; other letters are compared as they are.
// When one string is a prefix of the other, the shorter comes first. Folding upwards puts "_" (95)
// after "B" (66), so "a_" sorts after "ab".
int CompareNoCase(std::u16string_view a, std::u16string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char16_t x = a[i] >= u'a' && a[i] <= u'z' ? a[i] - 32 : a[i];
        char16_t y = b[i] >= u'a' && b[i] <= u'z' ? b[i] - 32 : b[i];
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Changes a-z only and never the length, which MaskSecret relies on for its positions.
std::u16string ToUpperAscii(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out) {
        if (c >= u'a' && c <= u'z') {
            c -= 32;
        }
    }
    return out;
}

std::u16string Trim(std::u16string_view s) {
    size_t b = 0;
    size_t e = s.size();
    auto space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (b < e && space(s[b])) {
        ++b;
    }
    while (e > b && space(s[e - 1])) {
        --e;
    }
    return std::u16string(s.substr(b, e - b));
}

// Widens each byte to one unit, so it fits ASCII input only; text that may hold more goes through
// FromUtf8.
std::u16string FromAscii(std::string_view s) {
    return std::u16string(s.begin(), s.end());
}

SQLHENV Environment() {
    // The static initialiser runs once even with several threads. If it throws, the variable stays
    // uninitialised and the next call tries again.
    static SQLHENV env = [] {
        SQLHENV h = nullptr;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) {
            Raise(hresult::Fail, u"The ODBC driver manager could not be initialised.", u"ADODB.Connection");
        }
        // ODBC wants the version declared before a connection handle is allocated from the
        // environment; it also selects the ODBC 3 SQLSTATEs and return codes.
        SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        return h;
    }();
    return env;
}

void Raise(int32_t number, std::u16string description, std::u16string source) {
    throw DbError(number, std::move(description), std::move(source));
}

// Hands the text to the recorder on the calling thread.
void Record(std::u16string_view sql) {
    RecorderSlot& slot = Recorder();
    if (!slot.set.load(std::memory_order_acquire)) {
        return;
    }
    std::shared_ptr<const SqlRecorder> recorder;
    {
        // Only the pointer is copied under the lock. The call happens outside it, so a recorder
        // may itself call SetSqlRecorder without deadlock, and the copy keeps it alive if it is
        // replaced meanwhile. It can therefore still run shortly after its replacement.
        std::lock_guard<std::mutex> lock(slot.mutex);
        recorder = slot.recorder;
    }
    if (recorder) {
        (*recorder)(sql);
    }
}

// Tests the two-character class where the whole class means one thing, and the full state
// otherwise: "23000" gives IntegrityViolation, "HYT00" gives Timeout. The rest, such as "08S01",
// ends as Fail.
int32_t HResultFromSqlState(std::u16string_view state) {
    if (state.size() < 2) {
        return hresult::Fail;
    }
    const std::u16string_view cls = state.substr(0, 2);
    if (cls == u"23") {
        return hresult::IntegrityViolation;
    }
    if (cls == u"42" || state == u"37000" || state == u"07002" || state == u"07001") {
        return hresult::ErrorsInCommand;
    }
    if (cls == u"28") {
        return hresult::AuthenticationFailed;
    }
    if (cls == u"22" || state == u"07006") {
        return hresult::CantConvertValue;
    }
    if (state == u"HYT00" || state == u"HYT01") {
        return hresult::Timeout;
    }
    if (state == u"HYC00" || state == u"IM001") {
        return hresult::FeatureNotAvailable;
    }
    return hresult::Fail;
}

// Reads the records in the driver's order, so front() is the one that Check reports. It must run
// before the handle is freed or used for another call, as either discards the diagnostics.
std::vector<ErrorRecord> CollectDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle,
                                            const ConnectionState& cs) {
    std::vector<ErrorRecord> records;
    // ODBC numbers diagnostic records from 1. The loop normally ends when the driver has no
    // further record; 50 is the upper bound.
    for (SQLSMALLINT i = 1; i <= 50; ++i) {
        if (cs.narrowText) {
            SQLCHAR state[6] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            std::string message(1024, '\0');
            const SQLRETURN rc = SQLGetDiagRec(handleType, handle, i, state, &native,
                                               reinterpret_cast<SQLCHAR*>(message.data()),
                                               static_cast<SQLSMALLINT>(message.size()), &length);
            if (!SQL_SUCCEEDED(rc)) {
                break;
            }
            // On truncation the driver reports the full length, not the written one, so the length
            // is capped at 1023, the buffer without its terminator.
            message.resize(std::min<size_t>(static_cast<size_t>(length), message.size() - 1));
            ErrorRecord r;
            r.sqlState = FromAscii(std::string_view(reinterpret_cast<const char*>(state), 5));
            r.nativeError = native;
            r.description = MaskSecret(FromUtf8(message), cs.secret);
            r.source = cs.source;
            // The SQLite driver reports every failure of the database as HY000; SQLite's own code
            // tells a violated constraint (19) from an error in the statement (1).
            if (r.sqlState == u"HY000" && (native & 0xFF) == 19) {
                r.sqlState = u"23000";
            } else if (r.sqlState == u"HY000" && (native & 0xFF) == 1) {
                r.sqlState = u"42000";
            }
            r.number = HResultFromSqlState(r.sqlState);
            records.push_back(std::move(r));
            continue;
        }
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        std::u16string message(512, u'\0');
        SQLRETURN rc = SQLGetDiagRecW(handleType, handle, i, state, &native, W(message),
                                      static_cast<SQLSMALLINT>(message.size()), &length);
        // The length excludes the terminator, so a text of 512 no longer fits. The same record is
        // read again with room for it: 700 characters get a buffer of 701.
        if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
            message.assign(static_cast<size_t>(length) + 1, u'\0');
            rc = SQLGetDiagRecW(handleType, handle, i, state, &native, W(message),
                                static_cast<SQLSMALLINT>(message.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc)) {
            break;
        }
        message.resize(std::min<size_t>(static_cast<size_t>(length), message.size()));
        ErrorRecord r;
        // The cast relies on SQLWCHAR being two bytes wide. A SQLSTATE has five characters; the
        // sixth element is the terminator.
        r.sqlState.assign(reinterpret_cast<const char16_t*>(state), 5);
        r.nativeError = native;
        r.description = MaskSecret(std::move(message), cs.secret);
        r.source = cs.source;
        r.number = HResultFromSqlState(r.sqlState);
        records.push_back(std::move(r));
    }
    return records;
}

ConnectionState::ConnectionState() = default;

// Does nothing when a handle exists. After a failure the handle is null again, so a later call can
// retry and the destructor has nothing to free.
void ConnectionState::Allocate() {
    if (dbc == nullptr && !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, Environment(), &dbc))) {
        dbc = nullptr;
        Raise(hresult::Fail, u"A connection handle could not be allocated.", u"ADODB.Connection");
    }
}

// ODBC refuses to free a connection handle that is still connected, hence Disconnect first.
ConnectionState::~ConnectionState() {
    Disconnect();
    if (dbc != nullptr) {
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
}

// May be called repeatedly and on a connection that never opened. Return codes are ignored, so the
// teardown runs to its end even over a dead session.
void ConnectionState::Disconnect() {
    // Statements first: the driver frees them on disconnect, and their owners must not free them again.
    while (!statements.empty()) {
        (*statements.begin())->Free();
    }
    if (odbcConnected) {
        // SQLDisconnect fails while a transaction is open, so the rollback has to come before it.
        if (inTransaction && !native) {
            SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
        }
        SQLDisconnect(dbc);
        odbcConnected = false;
    }
    native.reset();  // ends the server's session, and with it an open transaction
    connected = false;
    inTransaction = false;
    lost.reset();
}

// Closed is tested before lost. A lost connection keeps connected set until Disconnect, and so
// gets the error of the loss here instead of the "closed" one.
void ConnectionState::RequireOpen(const char16_t* src) const {
    if (!connected) {
        Raise(hresult::ObjectClosed, u"Operation is not allowed when the object is closed.", src);
    }
    if (lost) {
        RaiseLost();
    }
}

// Returns the error for the caller to throw. The first call fixes the text and later ones repeat
// it, whatever their cause. With "the database" and "reset by peer\r\nmore" it reads "The
// connection to the database was lost (reset by peer)."
DbError ConnectionState::MarkLost(std::u16string_view what, std::u16string_view cause) {
    if (!lost) {
        // One line, whatever the library's message holds after it.
        const std::u16string first(cause.substr(0, std::min(cause.find_first_of(u"\r\n"), cause.size())));
        std::u16string description = u"The connection to " + std::u16string(what) + u" was lost";
        description += first.empty() ? u"." : u" (" + Trim(first) + u").";
        lost = ErrorRecord{HResultFromSqlState(u"08S01"), MaskSecret(std::move(description), secret), source,
                           u"08S01", 0};
    }
    inTransaction = false;
    errors = {*lost};
    return DbError(lost->number, lost->description, lost->source, {*lost});
}

// Needs lost to be set; RequireOpen tests it before calling.
void ConnectionState::RaiseLost() const {
    throw DbError(lost->number, lost->description, lost->source, {*lost});
}

// Throws for SQL_ERROR and SQL_INVALID_HANDLE and passes other codes through, SQL_NO_DATA and
// SQL_SUCCESS_WITH_INFO among them. The handle must be the one that holds the diagnostics: after a
// failed allocation that is the parent.
SQLRETURN ConnectionState::Check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle) {
    if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) {
        errors = CollectDiagnostics(handleType, handle, *this);
        if (errors.empty()) {
            errors.push_back(ErrorRecord{
                hresult::Fail, u"The driver reported an error without a description.", source, u"HY000", 0});
        }
        const ErrorRecord& first = errors.front();
        // A communication failure of a connected driver leaves no session to go on with (a session of
        // the layer's own finds its own).
        if (odbcConnected && !native && handleType != SQL_HANDLE_ENV && first.sqlState.starts_with(u"08")) {
            // The cause refers into errors, so MarkLost must finish building its text before it
            // replaces that list.
            throw MarkLost(dbmsName.empty() ? u"the database" : dbmsName, first.description);
        }
        throw DbError(first.number, first.description, first.source, errors);
    }
    return rc;
}

void ConnectionState::ExecuteInternal(std::u16string_view sql) {
    if (native) {
        native->ExecuteInternal(sql);
        return;
    }
    // This handle is not in statements, so Disconnect does not know it and each path below has to
    // free it.
    SQLHSTMT h = nullptr;
    Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_HANDLE_DBC, dbc);
    const std::u16string text(sql);
    SQLRETURN rc;
    if (narrowText) {
        std::string narrow = ToUtf8(text);
        rc = SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(narrow.data()),
                           static_cast<SQLINTEGER>(narrow.size()));
    } else {
        rc = SQLExecDirectW(h, W(text), static_cast<SQLINTEGER>(text.size()));
    }
    try {
        // SQL_NO_DATA is how ODBC 3 answers an UPDATE or DELETE that touched no row, which is no
        // failure.
        if (rc != SQL_NO_DATA) {
            Check(rc, SQL_HANDLE_STMT, h);
        }
    } catch (...) {
        // Freed only after Check has copied the diagnostics, which live on the handle.
        SQLFreeHandle(SQL_HANDLE_STMT, h);
        throw;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, h);
}

// A null state gives an inert statement without a handle, which RequireLive rejects.
Statement::Statement(std::shared_ptr<ConnectionState> state) : cs(std::move(state)) {
    if (!cs) {
        return;
    }
    cs->RequireOpen(u"ADODB.Connection");
    cs->Check(SQLAllocHandle(SQL_HANDLE_STMT, cs->dbc, &h), SQL_HANDLE_DBC, cs->dbc);
    // Registration comes last: if a check above throws, no destructor runs, and an earlier entry
    // would be left dangling.
    cs->statements.insert(this);
}

Statement::~Statement() {
    Free();
}

// Can run twice, first from Disconnect and then from the destructor: the null handle prevents a
// second free, and erasing an absent entry does nothing.
void Statement::Free() {
    if (h != nullptr) {
        SQLFreeHandle(SQL_HANDLE_STMT, h);
        h = nullptr;
    }
    if (cs) {
        cs->statements.erase(this);
    }
}

void Statement::RequireLive() const {
    if (h == nullptr) {
        Raise(hresult::ObjectClosed, u"Operation is not allowed when the object is closed.",
              u"ADODB.Recordset");
    }
}

namespace {

// Sends SQL text through the narrow or the wide form of an ODBC function.
template <typename Narrow, typename Wide>
SQLRETURN SendText(Statement& st, const std::u16string& text, Narrow narrowFunction, Wide wideFunction) {
    if (st.cs->dialect == DialectKind::SQLite) {
        // A piece shorter than the text is sent through the function again as its own string; the
        // recursion stops once the piece is as long as its input.
        if (const std::u16string_view one = OneSqliteStatement(*st.cs, text); one.size() != text.size()) {
            return SendText(st, std::u16string(one), narrowFunction, wideFunction);
        }
    }
    if (st.cs->narrowText) {
        std::string narrow = ToUtf8(text);
        return narrowFunction(st.h, reinterpret_cast<SQLCHAR*>(narrow.data()),
                              static_cast<SQLINTEGER>(narrow.size()));
    }
    return wideFunction(st.h, W(text), static_cast<SQLINTEGER>(text.size()));
}

}  // namespace

SQLRETURN ExecDirect(Statement& st, const std::u16string& text) {
    return Watched(st, [&] { return SendText(st, text, SQLExecDirect, SQLExecDirectW); });
}

SQLRETURN ExecutePrepared(Statement& st) {
    return Watched(st, [&] { return SQLExecute(st.h); });
}

// Unlike the two execute functions it does not go through Watched. The code comes back unchecked,
// so the caller has to hand it to Check.
SQLRETURN Prepare(Statement& st, const std::u16string& text) {
    return SendText(st, text, SQLPrepare, SQLPrepareW);
}

void ApplyTimeout(Statement& st) {
    // Zero leaves the attribute untouched. The value is an integer carried in the pointer
    // argument, and it must be set before the statement is executed.
    if (st.cs->commandTimeout != 0) {
        // Drivers that cannot time out statements answer with a warning only.
        SQLSetStmtAttr(st.h, SQL_ATTR_QUERY_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(st.cs->commandTimeout)), 0);
    }
}

}  // namespace detail
}  // namespace orvado
