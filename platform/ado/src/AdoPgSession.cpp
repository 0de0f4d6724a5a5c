// The native PostgreSQL session: connecting, statements with client-side time-outs and cancelling,
// values in PostgreSQL's text form.
#include "AdoPgSession.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "WinText.h"

namespace orvado::detail {

namespace {

// How long a cancelled statement may take to end before the connection is given up.
constexpr auto kCancelGrace = std::chrono::seconds(2);

// The SQLSTATE for a broken communication link; RaiseConnection puts it in its records, since
// libpq gives no state for failures outside a result.
constexpr char16_t kCommunicationState[] = u"08S01";

}  // namespace

// SQL text with "?" and "?N" marks turned into PostgreSQL's "$N", and the ODBC call escape
// "{call f(...)}" into the query of the function.
std::string Numbered(std::u16string_view text) {
    // Stays empty unless the text is a call escape, and that emptiness picks the source of the
    // marks below.
    std::u16string call;
    if (ParseCallEscape(text)) {
        // The outer braces go first, then the four letters of "call": "{call f(?, 2)}" becomes
        // "select * from f(?, 2)" and leaves here as "select * from f($1, 2)".
        const std::u16string inner = Trim(Trim(text).substr(1, Trim(text).size() - 2));
        call = u"select * from " + Trim(std::u16string_view(inner).substr(4));
        // A function called without an argument list still needs one in PostgreSQL: "{call f}"
        // gives "select * from f()".
        if (call.back() != u')') {
            call += u"()";
        }
    }
    const std::u16string_view sql = call.empty() ? text : std::u16string_view(call);
    std::u16string out;
    size_t last = 0;
    // The text between marks is copied unchanged, and last is the end of the mark before.
    // Parameters count from 0 in a Mark and from 1 in PostgreSQL, so "a = ? and b = ?" becomes "a
    // = $1 and b = $2".
    for (const Mark& m : FindMarks(sql)) {
        out.append(sql.substr(last, m.position - last));
        out += u"$" + FromAscii(std::to_string(m.parameter + 1));
        last = m.position + m.length;
    }
    out.append(sql.substr(last));
    return ToUtf8(out);
}

namespace {

// The type numbers here and below are PostgreSQL's fixed OIDs of its built-in types: 20 is bigint,
// 21 smallint and 23 integer.
bool IsIntegerType(Oid type) {
    return type == 20 || type == 21 || type == 23;
}

// Turns one non-null field into a Value, by the type of its column. libpq ends each field with a
// zero byte, so the number parsers may read text directly although the length is known.
Value ValueOf(Oid type, int modifier, const char* text, int length) {
    const std::string_view s(text, static_cast<size_t>(length));
    switch (type) {
        case 16:
            return Value(s == "t");
        case 20:
        case 21:
        case 23:
        case 26:
            return Value(static_cast<int64_t>(std::strtoll(text, nullptr, 10)));
        case 700:
        case 701:
            if (s == "NaN") {
                return Value(std::nan(""));
            }
            if (s == "Infinity" || s == "-Infinity") {
                return Value(s[0] == '-' ? -HUGE_VAL : HUGE_VAL);
            }
            return Value(std::strtod(text, nullptr));
        case 1700:
            // The modifier of numeric(p,s) is (p << 16 | s) + 4, and -1 when none was declared.
            // The flag is true for no declared scale or a scale of 0: numeric(10,2) has 655366,
            // less 4 is 655362, whose low 16 bits are 2, so the flag is false.
            return NumberFromText(FromUtf8(s), modifier < 4 || ((modifier - 4) & 0xFFFF) == 0);
        case 1082:
        case 1083:
        case 1114: {
            std::u16string t = FromUtf8(s);
            // A text that ParseTimestamp does not take is handed over as it came, so one odd date
            // does not fail the whole row.
            if (auto parsed = ParseTimestamp(t)) {
                return Value(*parsed);
            }
            return Value(std::move(t));
        }
        default:
            return Value(FromUtf8(s));
    }
}

// Describes a column in ODBC terms. Where the declaration gives no length or precision, fixed
// defaults stand in, so the size is never left unset.
ColumnInfo ColumnOf(const PGresult* r, int column) {
    ColumnInfo c;
    c.name = FromUtf8(PQfname(r, column));
    const Oid type = PQftype(r, column);
    const int modifier = PQfmod(r, column);
    c.sqlType = SqlTypeOfPgType(type);
    switch (type) {
        case 1042:
        case 1043:
            // The modifier of a character type is its length plus 4: varchar(40) carries 44 and
            // gives 40. Without a declared length it is -1, and 255 is reported.
            c.size = modifier >= 4 ? static_cast<SQLULEN>(modifier - 4) : 255;
            break;
        case 1700:
            // The high half holds the precision and the low half the scale: 655366 for
            // numeric(10,2) gives size 10 and digits 2.
            c.size = modifier >= 4 ? static_cast<SQLULEN>((modifier - 4) >> 16) : 28;
            c.digits = modifier >= 4 ? static_cast<SQLSMALLINT>((modifier - 4) & 0xFFFF) : 6;
            break;
        case 25:
            c.size = 8190;
            break;
        case 20:
            c.size = 19;
            break;
        case 23:
            c.size = 10;
            break;
        case 21:
            c.size = 5;
            break;
        case 701:
            c.size = 17;
            break;
        case 700:
            c.size = 8;
            break;
        case 1114:
            c.size = 26;
            c.digits = 6;
            break;
        default:
            // PQfsize is negative for types of variable length; without the lower bound of 1 the
            // cast to an unsigned type would make a huge size of it.
            c.size = static_cast<SQLULEN>(std::max(PQfsize(r, column), 1));
    }
    c.dbType = DbTypeFromSqlType(c.sqlType);
    return c;
}

}  // namespace

// Copies a whole result out of libpq's memory, so the caller may clear the PGresult afterwards.
NativeResult ConvertResult(const PGresult* r) {
    NativeResult out;
    const char* tuples = PQcmdTuples(const_cast<PGresult*>(r));
    // PQcmdTuples gives an empty text for commands that count no rows; affected then keeps its
    // initial value.
    if (tuples != nullptr && *tuples != '\0') {
        out.affected = std::strtoll(tuples, nullptr, 10);
    }
    // Only a result with the status for tuples has columns. A query that finds no rows still has
    // it, so hasColumns tells "no rows" from "no result set".
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        return out;
    }
    out.hasColumns = true;
    const PgColumnTypes types(r);
    out.columns = PgColumns(r);
    const int rows = PQntuples(r);
    for (int row = 0; row < rows; ++row) {
        ReadPgRow(r, row, types, out.rows.emplace_back());
    }
    return out;
}

namespace {

// The order of the attributes decides, not that of the keys: with Host before Server in the
// attributes, the value of Host is returned even when Server is the first key. Without a match the
// text is empty.
std::u16string AttributeOf(const ConnectionAttributes& attributes,
                           std::initializer_list<std::u16string_view> keys) {
    for (const auto& a : attributes) {
        for (std::u16string_view key : keys) {
            if (EqualsNoCase(a.key, key)) {
                return a.value;
            }
        }
    }
    return {};
}

}  // namespace

// Takes the types and modifiers once per result, so that ReadPgRow need not ask libpq for them
// again on each row.
PgColumnTypes::PgColumnTypes(const PGresult* r) {
    for (int c = 0; c < PQnfields(r); ++c) {
        types.push_back(PQftype(r, c));
        modifiers.push_back(PQfmod(r, c));
    }
}

std::vector<ColumnInfo> PgColumns(const PGresult* r) {
    std::vector<ColumnInfo> columns;
    for (int c = 0; c < PQnfields(r); ++c) {
        columns.push_back(ColumnOf(r, c));
    }
    return columns;
}

// Fills values in place, one per column. The vector may be reused from row to row, as each entry
// is overwritten. The types must come from a result with the same columns.
void ReadPgRow(const PGresult* r, int row, const PgColumnTypes& types, std::vector<Value>& values) {
    const size_t columns = types.types.size();
    values.resize(columns);
    for (size_t c = 0; c < columns; ++c) {
        const int column = static_cast<int>(c);
        // PQgetvalue gives an empty text for a null as well, so only PQgetisnull can tell the two
        // apart.
        values[c] = PQgetisnull(r, row, column) ? Value::Null()
                                                : ValueOf(types.types[c], types.modifiers[c],
                                                          PQgetvalue(r, row, column), PQgetlength(r, row, column));
    }
}

// Appends the value in the text form the server parses. False means SQL NULL, with nothing
// appended; an empty text returns true. The type matters for Bool alone, and position counts from
// 0 while the messages count from 1.
bool AppendPgText(std::string& out, ValueView v, size_t position, Oid type) {
    switch (v.Kind()) {
        case ValueKind::Empty:
        case ValueKind::Null:
            return false;
        case ValueKind::Bool:
            // A bit bound to a number is 1 or 0, as the drivers convert it.
            out += IsIntegerType(type) ? (v.AsBool() ? "1" : "0") : (v.AsBool() ? "true" : "false");
            return true;
        case ValueKind::Int: {
            // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so to_chars
            // has room and its error code need not be looked at.
            char buffer[24];
            out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, v.AsInt()).ptr);
            return true;
        }
        case ValueKind::Double: {
            const double d = v.AsDouble();
            if (std::isnan(d)) {
                out += "NaN";
            } else if (std::isinf(d)) {
                out += d > 0 ? "Infinity" : "-Infinity";
            } else {
                // The shortest text that reads back as the same double.
                char buffer[32];
                // The shortest form of a double takes at most 24 characters, as in
                // -2.2250738585072014e-308, so 32 are enough.
                out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, d).ptr);
            }
            return true;
        }
        case ValueKind::Timestamp: {
            const Timestamp& t = v.AsTimestamp();
            if (!t.IsValid()) {
                Raise(hresult::InvalidArgument,
                      u"The timestamp " + t.ToText() + u" is not a valid date and time.", u"ADODB.Parameter");
            }
            AppendTimestampText(out, t);
            return true;
        }
        case ValueKind::Text:
            RequireStorableText(v, position + 1);
            orvwin::detail::AppendUtf8(out, v.AsText());
            return true;
    }
    return false;
}

// The optional keeps NULL (nullopt) apart from an empty text, which the server treats as different
// values.
std::optional<std::string> PgText(ValueView v, size_t position, Oid type) {
    std::string text;
    if (!AppendPgText(text, v, position, type)) {
        return std::nullopt;
    }
    return text;
}

// Builds the array of C strings that libpq takes, with a null pointer for each SQL NULL. A value
// beyond the known types gets type 0, so a Bool is then sent as true or false.
TextParameters::TextParameters(const BatchRowValues& values, const std::vector<Oid>& types) {
    texts.reserve(values.Count());
    std::u16string scratch;
    for (size_t i = 0; i < values.Count(); ++i) {
        // Each value becomes text of its own before the next At, which is given the same scratch
        // string.
        texts.push_back(PgText(values.At(i, scratch), i, i < types.size() ? types[i] : 0));
    }
    // The pointers are taken only when texts is complete: a short string keeps its characters
    // inside the object, so moving it would leave its pointer dangling. They hold only as long as
    // texts is left unchanged.
    for (const auto& t : texts) {
        pointers.push_back(t ? t->c_str() : nullptr);
    }
}

// Serves result columns and statement parameters alike. A type not listed is described as wide
// text, which fits the default case of ValueOf.
SQLSMALLINT SqlTypeOfPgType(Oid type) {
    switch (type) {
        case 16:
            return SQL_BIT;
        case 20:
            return SQL_BIGINT;
        case 21:
            return SQL_SMALLINT;
        case 23:
        case 26:
            return SQL_INTEGER;
        case 700:
            return SQL_REAL;
        case 701:
            return SQL_FLOAT;
        case 1700:
            return SQL_NUMERIC;
        case 1042:
            return SQL_WCHAR;
        case 25:
            return SQL_WLONGVARCHAR;
        case 1082:
            return SQL_TYPE_DATE;
        case 1083:
            return SQL_TYPE_TIME;
        case 1114:
        case 1184:
            return SQL_TYPE_TIMESTAMP;
        case 17:
            return SQL_LONGVARBINARY;
        default:
            return SQL_WVARCHAR;
    }
}

// Takes over the connection. The eventfd is what Cancel writes to and Wait polls beside the
// socket; it must be non-blocking, or DrainCancels would hang once the counter is empty.
PgSession::PgSession(ConnectionState& cs, PGconn* conn) : cs_(cs), conn_(conn) {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        // The destructor does not run for an object whose constructor throws, so the connection is
        // closed here.
        PQfinish(conn_);
        conn_ = nullptr;
        Raise(hresult::Fail, u"The session could not be set up (eventfd).", u"ADODB.Connection");
    }
}

// Everything that points into the session is let go before the connection and the eventfd are
// closed, all under the mutex, so that no native call is halfway through on another thread.
PgSession::~PgSession() {
    const std::lock_guard lock(cs_.nativeMutex);
    DetachReading();
    // Blocks on their way read rows of a batch that may go with the session.
    encoder_.reset();
    if (pending_) {
        // Closing ends the server's session, and the open transaction with the rows on their way.
        pending_->stream->session = nullptr;
    }
    if (conn_ != nullptr) {
        PQfinish(conn_);
    }
    if (wake_ >= 0) {
        close(wake_);
    }
}

// Asks libpq for the password in use, so no copy is kept here. It is empty once Abandon has closed
// the connection.
std::u16string PgSession::Password() const {
    const char* password = conn_ != nullptr ? PQpass(conn_) : nullptr;
    return password != nullptr ? FromUtf8(password) : std::u16string();
}

// Takes no lock, because the call to be cancelled holds nativeMutex while it waits. Several
// Cancels before the next read add up in the counter and act as one.
void PgSession::Cancel() noexcept {
    const uint64_t one = 1;
    // Only the counter changes; the running call does the rest.
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
}

// Goes before the first send of each call. It ends open row reading and clears what the last call
// left: old Cancels, the time-out mark and the grace period. Inside a batch these stay as they
// are, since its statements count as one call.
void PgSession::StartCall() {
    if (cs_.lost) {
        cs_.RaiseLost();
    }
    EndReading();
    if (inBatch_) {
        return;
    }
    // A Cancel that came while rows of a batch were on their way is for them.
    if (!pending_) {
        DrainCancels();
    }
    cancelSent_ = false;
    timedOut_ = false;
    // With no cancel sent there is no moment to give up at; SendCancel sets one.
    abandonAt_ = Clock::time_point::max();
}

void PgSession::DrainCancels() noexcept {
    uint64_t drained = 0;
    // A read takes the whole counter and sets it to 0; the next one fails at once because the
    // descriptor is non-blocking, which ends the loop.
    while (read(wake_, &drained, sizeof drained) > 0) {
    }
}

// One point in time for a whole call, so its parts share the time-out instead of each getting a
// full one. A time-out of 0 or less means no limit, which Wait turns into an endless poll.
PgSession::Clock::time_point PgSession::Deadline() const {
    return cs_.commandTimeout > 0 ? Clock::now() + std::chrono::seconds(cs_.commandTimeout)
                                  : Clock::time_point::max();
}

// Asks the server to end the statement and starts the grace period. The statement's error still
// comes over the normal connection, so the caller goes on reading results.
void PgSession::SendCancel() {
    cancelSent_ = true;
    abandonAt_ = Clock::now() + kCancelGrace;
    // The request opens a connection of its own, which may hang on a vanished host: not on this thread.
    if (PGcancel* cancel = PQgetCancel(conn_)) {
        // The PGcancel holds its own copy of what the request needs, so the thread can outlive the
        // connection and frees it itself. Its outcome is ignored: if the request fails, abandonAt_
        // ends the wait.
        std::thread([cancel] {
            char error[256];
            PQcancel(cancel, error, sizeof error);
            PQfreeCancel(cancel);
        }).detach();
    }
}

// The last resort when a cancelled statement does not end in its grace period. It always throws.
// As conn_ is null by then, RaiseIfLost passes and the error tells of the time-out or the cancel.
void PgSession::Abandon() {
    PQfinish(conn_);
    conn_ = nullptr;
    cs_.connected = false;
    cs_.inTransaction = false;
    RaiseConnection(
        timedOut_ ? hresult::Timeout : hresult::Fail,
        timedOut_ ? u"Query timeout expired: the database did not answer, and the connection was closed."
                  : u"The statement was cancelled: the database did not answer, and the connection was "
                    u"closed.");
}

// For failures without a result from the server. A broken connection is raised as lost; otherwise
// the error goes into cs_.errors and is thrown.
void PgSession::RaiseConnection(int32_t number, std::u16string_view description) {
    RaiseIfLost(description);
    cs_.errors = {ErrorRecord{number, std::u16string(description), cs_.source, kCommunicationState, 0}};
    throw DbError(number, std::u16string(description), cs_.source, cs_.errors);
}

// Raises the server's own error. ErrorOf copies its texts, so the result may be cleared while the
// exception is on its way.
void PgSession::RaiseResult(const PGresult* result) {
    DbError error = ErrorOf(result);
    RaiseIfLost(error.Description());
    cs_.errors = error.Errors();
    throw error;
}

// Returns when the connection still stands, as after a refused statement, or when it is already
// closed here; the caller then raises its own error.
void PgSession::RaiseIfLost(std::u16string_view cause) {
    // The server ended the session (a terminated backend, a restart) or the connection broke: libpq
    // answers nothing sound on it any more, and an error a call made would only grow.
    if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_BAD) {
        const auto text = [](const char* value) { return FromUtf8(value != nullptr ? value : ""); };
        throw cs_.MarkLost(u"PostgreSQL database " + text(PQdb(conn_)) + u" at " + text(PQhost(conn_)) + u":" +
                               text(PQport(conn_)),
                           cause);
    }
}

// Builds the error without raising it, so that callers can first read the remaining answers.
DbError PgSession::ErrorOf(const PGresult* result) const {
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL);
    ErrorRecord r;
    // Errors that libpq makes itself carry no SQLSTATE; they get the general HY000, and their text
    // comes from PQresultErrorMessage.
    r.sqlState = state != nullptr ? FromAscii(state) : u"HY000";
    r.description = primary != nullptr
                        ? FromUtf8(std::string(severity != nullptr ? severity : "ERROR") + ":  " + primary)
                        : TrimmedMessage(PQresultErrorMessage(result));
    if (detail != nullptr) {
        r.description += u"\n" + FromUtf8(detail);
    }
    // Masked after the detail is added, so that both parts are covered.
    r.description = MaskSecret(std::move(r.description), cs_.secret);
    r.source = cs_.source;
    // The server reports 57014 for any cancelled statement; timedOut_ tells a cancel sent at the
    // deadline from one the caller asked for.
    r.number = timedOut_ && r.sqlState == u"57014" ? hresult::Timeout : HResultFromSqlState(r.sqlState);
    r.nativeError = 1;
    return DbError(r.number, r.description, r.source, {r});
}

// Takes the return value of a libpq send function, where 0 is failure. The message is read at
// once, before another call on the connection can replace it.
void PgSession::Send(bool ok) {
    if (!ok) {
        RaiseConnection(hresult::Fail, TrimmedMessage(PQerrorMessage(conn_)));
    }
}

// Waits once for the socket, a Cancel or the time limit, then returns whatever the reason; callers
// loop and test again. With a time-out of 30 seconds, the cancel goes out at 30, the waits then
// run to 32, and after that Abandon closes the connection.
void PgSession::Wait(bool write, Clock::time_point deadline) {
    const auto now = Clock::now();
    if (now >= abandonAt_) {
        Abandon();
    }
    if (now >= deadline && !cancelSent_) {
        timedOut_ = true;
        SendCancel();
        return;
    }
    const Clock::time_point until = cancelSent_ ? abandonAt_ : deadline;
    int ms = -1;
    if (until != Clock::time_point::max()) {
        // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning with 0. The cap of one
        // hour keeps the number in an int; a longer wait just takes another round.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        ms = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left.count(), 3600000)));
    }
    // Room for writing is asked for only while data is unsent. An idle socket is nearly always
    // writable, so poll would return at once and the wait would become a busy loop.
    pollfd fds[2] = {{PQsocket(conn_), static_cast<short>(POLLIN | (write ? POLLOUT : 0)), 0},
                     {wake_, POLLIN, 0}};
    if (poll(fds, 2, ms) > 0 && (fds[1].revents & POLLIN) != 0) {
        // Taken once: a Cancel ends the statement running now, not the next one of the same call.
        DrainCancels();
        if (!cancelSent_) {
            SendCancel();
        }
    }
}

// Sends what libpq has buffered. PQflush gives 0 when all is sent, 1 when the socket is full and
// -1 on failure.
void PgSession::Flush(Clock::time_point deadline) {
    for (;;) {
        const int rc = PQflush(conn_);
        if (rc == 0) {
            return;
        }
        // The server may be answering while it reads: take its answers in, or both sides wait.
        if (rc < 0 || !PQconsumeInput(conn_)) {
            RaiseConnection(hresult::Fail, TrimmedMessage(PQerrorMessage(conn_)));
        }
        Wait(true, deadline);
    }
}

void PgSession::AwaitResult(Clock::time_point deadline) {
    // Input is read only when what libpq holds does not make a result: each read moves what it holds
    // unparsed to the front of its buffer, which for rows streamed one at a time would cost the whole
    // buffer per row.
    while (PQisBusy(conn_)) {
        if (!PQconsumeInput(conn_)) {
            RaiseConnection(hresult::Fail, TrimmedMessage(PQerrorMessage(conn_)));
        }
        // What was just read may complete the result. Polling without this test could wait for
        // bytes that have already arrived.
        if (!PQisBusy(conn_)) {
            return;
        }
        Wait(false, deadline);
    }
}

// After AwaitResult, PQgetResult does not block, so time-outs and Cancels keep working. A null
// result marks the end of one query's answers; in a pipeline the next call starts on the following
// query.
ResultPtr PgSession::NextResult(Clock::time_point deadline) {
    AwaitResult(deadline);
    return ResultPtr(PQgetResult(conn_));
}

// The caller must hold nativeMutex; Run calls itself and takes no lock. With prepared set, sql is
// not read. PostgreSQL fails the whole transaction when a statement fails, so guard puts a
// savepoint around it, and all requests go out in one round trip.
NativeResult PgSession::Run(const std::string& sql, const NativeStatement* prepared,
                            const std::vector<Value>& values, bool guard) {
    SettlePending();
    // Built before anything is sent, so a value that cannot be converted raises while the
    // connection is still untouched.
    const TextParameters parameters(ValuesRow(values),
                                    prepared != nullptr ? prepared->parameterTypes : std::vector<Oid>{});
    StartCall();
    const bool savepoint = guard && cs_.inTransaction;
    Send(PQenterPipelineMode(conn_));
    const PipelineScope scope{conn_};
    if (savepoint) {
        Send(PQsendQueryParams(conn_, "SAVEPOINT ado_statement", 0, nullptr, nullptr, nullptr, nullptr, 0));
    }
    if (prepared != nullptr) {
        Send(PQsendQueryPrepared(conn_, prepared->name.c_str(), parameters.Count(), parameters.Values(),
                                 nullptr, nullptr, 0));
    } else {
        Send(PQsendQueryParams(conn_, sql.c_str(), parameters.Count(), nullptr, parameters.Values(), nullptr,
                               nullptr, 0));
    }
    if (savepoint) {
        Send(PQsendQueryParams(conn_, "RELEASE SAVEPOINT ado_statement", 0, nullptr, nullptr, nullptr,
                               nullptr, 0));
    }
    // The sync ends the pipeline. After a failure the server skips the remaining requests up to
    // this point, then takes new ones.
    Send(PQpipelineSync(conn_));
    const Clock::time_point deadline = Deadline();
    Flush(deadline);

    NativeResult out;
    ResultPtr failure;
    bool statementFailed = false;
    // With a savepoint, query 0 sets it, 1 is the statement and 2 releases it; without one, the
    // statement is query 0.
    const int queries = savepoint ? 3 : 1;
    for (int q = 0; q < queries; ++q) {
        for (;;) {
            ResultPtr r = NextResult(deadline);
            if (!r) {
                break;
            }
            const ExecStatusType status = PQresultStatus(r.get());
            if (status == PGRES_FATAL_ERROR) {
                // The first failure is kept, and reading goes on, since the connection takes no
                // ordinary call until all answers are in. Requests skipped after it come back as
                // aborted, not as fatal errors, and are passed over.
                if (!failure) {
                    // Only a failure of the statement itself calls for the rollback below: if
                    // setting the savepoint failed, there is none to go back to.
                    statementFailed = q == (savepoint ? 1 : 0);
                    failure = std::move(r);
                }
            } else if (q == (savepoint ? 1 : 0) &&
                       (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)) {
                out = ConvertResult(r.get());
            }
        }
    }
    // The sync has an answer of its own, and PQexitPipelineMode succeeds only when that has been
    // read too.
    for (;;) {
        ResultPtr r = NextResult(deadline);
        if (!r || PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) {
            break;
        }
    }
    PQexitPipelineMode(conn_);
    if (failure) {
        if (savepoint && statementFailed) {
            const std::vector<ErrorRecord> errors = cs_.errors;
            try {
                // Rolling back to a savepoint keeps it in place, so it is released afterwards.
                // Both run with guard off, or they would set savepoints of their own.
                Run("ROLLBACK TO SAVEPOINT ado_statement", nullptr, {}, false);
                Run("RELEASE SAVEPOINT ado_statement", nullptr, {}, false);
            } catch (const DbError&) {
                // The statement's own error is the one to report.
            }
            cs_.errors = errors;
        }
        RaiseResult(failure.get());
    }
    return out;
}

// For the user's statements: a failure inside a transaction leaves the earlier work of that
// transaction usable.
NativeResult PgSession::Execute(std::u16string_view sql, const std::vector<Value>& values) {
    const std::lock_guard lock(cs_.nativeMutex);
    return Run(Numbered(sql), nullptr, values, true);
}

// For statements of the layer itself, without a savepoint: a failure inside an open transaction
// leaves that transaction failed.
NativeResult PgSession::ExecuteInternal(std::u16string_view sql, const std::vector<Value>& values) {
    const std::lock_guard lock(cs_.nativeMutex);
    return Run(Numbered(sql), nullptr, values, false);
}

bool PgSession::HoldsTransaction() const noexcept {
    if (conn_ == nullptr || cs_.lost) {
        return false;
    }
    const PGTransactionStatusType status = PQtransactionStatus(conn_);
    // A failed transaction counts as well, because it stays open on the server until it is rolled
    // back.
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
}

// Ends one transaction and opens the next in a single round trip. A failed commit throws; a commit
// whose begin failed returns true with notBegun set; when both succeed, notBegun is empty.
bool PgSession::CommitAndBegin(std::optional<DbError>& notBegun) {
    const std::lock_guard lock(cs_.nativeMutex);
    SettlePending();
    StartCall();
    Send(PQenterPipelineMode(conn_));
    const PipelineScope scope{conn_};
    for (const char* sql : {"COMMIT", "BEGIN"}) {
        Send(PQsendQueryParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0));
    }
    Send(PQpipelineSync(conn_));
    const Clock::time_point deadline = Deadline();
    Flush(deadline);
    // The server skips the begin when the commit fails.
    const Outcome commit = ReadQuery(deadline);
    notBegun.reset();
    try {
        notBegun = ReadQuery(deadline).error;
        ReadSync(deadline);
    } catch (const DbError& e) {
        // The connection went after the commit's answer: that commit stands.
        notBegun = e;
    }
    // Raised only after the answers to the begin and the sync have been read.
    if (commit.error) {
        cs_.errors = commit.error->Errors();
        throw *commit.error;
    }
    if (notBegun) {
        cs_.errors = notBegun->Errors();
    }
    return true;
}

// Prepares and then describes the statement, as two requests under one deadline. No parameter
// types are given, so the server infers them, and the second request fetches them for
// TextParameters.
NativeStatement PgSession::Prepare(std::u16string_view sql) {
    const std::lock_guard lock(cs_.nativeMutex);
    SettlePending();
    NativeStatement p;
    p.name = "ado_" + std::to_string(++nextName_);
    p.generation = cs_.generation;
    const std::string text = Numbered(sql);
    StartCall();
    const Clock::time_point deadline = Deadline();
    // Sends one request and reads its answers; a failure is raised once all are read.
    auto request = [&](bool sent, const std::function<void(const PGresult*)>& answer) {
        Send(sent);
        Flush(deadline);
        ResultPtr failure;
        for (ResultPtr r = NextResult(deadline); r; r = NextResult(deadline)) {
            if (PQresultStatus(r.get()) != PGRES_FATAL_ERROR) {
                answer(r.get());
            } else if (!failure) {
                failure = std::move(r);
            }
        }
        if (failure) {
            RaiseResult(failure.get());
        }
    };
    // The send happens while the argument is evaluated, before the body of request runs. A failed
    // prepare throws here, so the describe is never sent.
    request(PQsendPrepare(conn_, p.name.c_str(), text.c_str(), 0, nullptr), [](const PGresult*) {});
    request(PQsendDescribePrepared(conn_, p.name.c_str()), [&](const PGresult* r) {
        for (int i = 0; i < PQnparams(r); ++i) {
            p.parameterTypes.push_back(PQparamtype(r, i));
            p.sqlTypes.push_back(SqlTypeOfPgType(p.parameterTypes.back()));
        }
        p.parameterCount = p.parameterTypes.size();
    });
    return p;
}

NativeResult PgSession::ExecutePrepared(const NativeStatement& prepared, const std::vector<Value>& values) {
    const std::lock_guard lock(cs_.nativeMutex);
    // The empty text is not used, as the statement is called by its name.
    return Run({}, &prepared, values, true);
}

void PgSession::Deallocate(const NativeStatement& prepared) noexcept {
    // Names are counted per session, so after a change of generation the same name could belong to
    // another statement, and freeing it would hit the wrong one.
    if (conn_ == nullptr || !cs_.connected || cs_.lost || prepared.generation != cs_.generation) {
        return;
    }
    const std::lock_guard lock(cs_.nativeMutex);
    try {
        Run("DEALLOCATE " + prepared.name, nullptr, {}, false);
    } catch (const DbError&) {
        // A statement the server no longer knows needs no freeing.
    }
}

// Connects, hands the connection to a PgSession in cs.native and fills in what the layer knows of
// the database. The user and password arguments go before the attributes; settings left empty are
// not passed, so libpq's defaults hold.
void OpenNativePostgres(ConnectionState& cs, const ConnectionAttributes& attributes, std::u16string_view user,
                        std::u16string_view password) {
    std::vector<std::pair<std::string, std::string>> settings;
    auto set = [&](const char* key, const std::u16string& value) {
        if (!value.empty()) {
            settings.emplace_back(key, ToUtf8(value));
        }
    };
    set("host", AttributeOf(attributes, {u"Servername", u"Server", u"Host"}));
    set("port", AttributeOf(attributes, {u"Port"}));
    set("dbname", AttributeOf(attributes, {u"Database", u"DBQ"}));
    set("user",
        user.empty() ? AttributeOf(attributes, {u"UID", u"Username", u"User"}) : std::u16string(user));
    set("password",
        password.empty() ? AttributeOf(attributes, {u"PWD", u"Password"}) : std::u16string(password));
    set("sslmode", AttributeOf(attributes, {u"SSLmode"}));
    if (cs.connectionTimeout > 0) {
        // At least 2 seconds are passed on, so a time-out of 1 becomes 2. With 0 the setting is
        // left out.
        settings.emplace_back("connect_timeout", std::to_string(std::max(cs.connectionTimeout, 2)));
    }
    // A vanished host ends calls within a minute or two instead of the system's two hours.
    settings.emplace_back("keepalives", "1");
    // 30 seconds of silence and 6 unanswered probes 10 seconds apart make about 90 seconds.
    settings.emplace_back("keepalives_idle", "30");
    settings.emplace_back("keepalives_interval", "10");
    settings.emplace_back("keepalives_count", "6");
    // All text here goes through ToUtf8 and FromUtf8, so the server must speak UTF-8 whatever the
    // encoding of the database.
    settings.emplace_back("client_encoding", "UTF8");
    // These arrays point into the strings of settings, so they are filled when it is complete;
    // adding to it later could move the strings. libpq reads up to the null at the end.
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (const auto& [k, v] : settings) {
        keys.push_back(k.c_str());
        values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);

    // Set before connecting, because the error record of a failed attempt names the source.
    cs.source = u"PostgreSQL native";
    cs.dialect = DialectKind::PostgreSQL;
    cs.narrowText = false;
    // This call blocks until connected or failed. The last argument 0 keeps libpq from reading a
    // database name that contains "=" as a connection string.
    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
    if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
        std::u16string message =
            MaskSecret(TrimmedMessage(conn != nullptr ? PQerrorMessage(conn) : "out of memory"), cs.secret);
        // A failed connection still has memory to free; its message was copied before.
        PQfinish(conn);
        cs.errors = {ErrorRecord{HResultFromSqlState(u"08001"), message, cs.source, u"08001", 0}};
        throw DbError(cs.errors[0].number, message, cs.source, cs.errors);
    }
    // Without this, sending to a full socket would block inside libpq, where neither the deadline
    // nor a Cancel is noticed.
    PQsetnonblocking(conn, 1);
    // The server's notices ("drop cascades to ...") are no errors, and the layer prints nothing.
    PQsetNoticeReceiver(
        conn, [](void*, const PGresult*) {}, nullptr);
    // From here the session owns the connection, so an exception further down needs no PQfinish.
    cs.native = std::make_unique<PgSession>(cs, conn);
    cs.dbmsName = u"PostgreSQL";
    const char* version = PQparameterStatus(conn, "server_version");
    cs.dbmsVersion = FromUtf8(version != nullptr ? version : "");
    if (const size_t blank = cs.dbmsVersion.find(u' '); blank != std::u16string::npos) {
        // The server may add build details after a blank; only the number in front is kept.
        cs.dbmsVersion.resize(blank);
    }
    cs.inTransaction = false;
    cs.hasSchemas = true;
    cs.identifierQuote = u"\"";
    cs.hasProcedures = true;
    // Sent one by one, as a query with parameters may hold only a single statement. They run
    // before the schema is asked for, since they may change the search path; a failing one makes
    // the whole opening fail.
    for (const std::u16string& statement : SplitStatements(AttributeOf(attributes, {u"ConnSettings"}))) {
        cs.native->ExecuteInternal(statement);
    }
    const NativeResult schema = cs.native->ExecuteInternal(u"select current_schema()");
    // current_schema() is null when no schema of the search path exists; the default schema is
    // then empty.
    cs.defaultSchema = !schema.rows.empty() && schema.rows[0][0].Kind() == ValueKind::Text
                           ? schema.rows[0][0].AsText()
                           : std::u16string();
}

}  // namespace orvado::detail
