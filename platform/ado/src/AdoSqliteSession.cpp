// The native SQLite session over libsqlite3: prepared statements kept and stepped in place, values
// read as SQLite stored them and typed by the columns' declarations as the ODBC driver types them.
// The rows of a SELECT read through a recordset are stepped as it moves, each read into the storage of
// the row before. Cancel and the command time-out interrupt a running statement through the progress
// handler. The session's calls and its cursor's moves take the connection's mutex; SQLite's own is off.
#include <sqlite3.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <new>
#include <utility>

#include "AdoNative.h"
#include "WinText.h"

namespace orvado::detail {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char16_t kSource[] = u"SQLite native";

bool IsDateDeclaration(SQLSMALLINT t) {
    return t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP;
}

bool IsBlank(std::u16string_view text) {
    return text.find_first_not_of(u" \t\r\n") == std::u16string_view::npos;
}

class SqliteSession;

// The rows of a statement stepped as their recordset moves. The session holds at most one such cursor
// open and has it read its rows into memory before it runs anything else.
class SqliteCursor : public SteppedCursor {
public:
    // `statement` stands on the first row; an `owned` statement is finalised at the end, a kept one reset.
    SqliteCursor(SqliteSession& session, ConnectionState& cs, sqlite3_stmt* statement, bool owned,
                 std::vector<ColumnInfo> columns, std::shared_ptr<TextRepairs> repairs)
        : SteppedCursor(cs),
          session_(&session),
          statement_(statement),
          owned_(owned),
          columns_(std::move(columns)),
          repairs_(std::move(repairs)) {}
    ~SqliteCursor() override {
        const std::lock_guard lock(cs_.nativeMutex);
        Release();
    }
    SqliteCursor(const SqliteCursor&) = delete;
    SqliteCursor& operator=(const SqliteCursor&) = delete;

    bool Steps(const sqlite3_stmt* statement) const { return statement_ == statement; }
    // Reads the rows left into memory and lets the statement go; a step that fails is kept for the move
    // that meets it. Runs inside the session's call that needs the statement or the connection.
    void Drain() noexcept;
    // The session closes: the statement goes; the recordset reports itself closed.
    void Detach() noexcept;

private:
    bool Step(std::vector<Value>& row) override;
    void Release() noexcept;

    SqliteSession* session_;  // null once the statement is let go
    sqlite3_stmt* statement_;
    bool owned_;
    bool onRow_ = true;  // the statement stands on a row not read yet
    std::vector<ColumnInfo> columns_;
    std::shared_ptr<TextRepairs> repairs_;
};

class SqliteSession : public NativeSession {
public:
    SqliteSession(ConnectionState& cs, sqlite3* db, std::u16string file)
        : cs_(cs), db_(db), file_(std::move(file)), writable_(sqlite3_db_readonly(db, "main") == 0) {
        sqlite3_progress_handler(db_, 1000, &SqliteSession::Progress, this);
    }
    ~SqliteSession() override {
        const std::lock_guard lock(cs_.nativeMutex);
        if (open_ != nullptr) {
            open_->Detach();
        }
        for (auto& [name, statement] : statements_) {
            sqlite3_finalize(statement);
        }
        sqlite3_close_v2(db_);
    }
    SqliteSession(const SqliteSession&) = delete;
    SqliteSession& operator=(const SqliteSession&) = delete;

    // Rows are stepped as recordsets move only in WAL mode: there an open read keeps no writer of
    // another session waiting, while in the other modes it would hold the file's shared lock meanwhile.
    void ChooseCursors() {
        const NativeResult mode = RunText(u"PRAGMA journal_mode", {}, false);
        streaming_ = !mode.rows.empty() && !mode.rows[0].empty() &&
                     mode.rows[0][0].Kind() == ValueKind::Text &&
                     EqualsNoCase(mode.rows[0][0].AsText(), u"wal");
    }

    NativeResult Execute(std::u16string_view sql, const std::vector<Value>& values) override {
        return RunCallerText(sql, values, false);
    }
    NativeResult ExecuteInternal(std::u16string_view sql, const std::vector<Value>& values) override {
        return RunText(sql, values, false);
    }
    NativeResult Open(std::u16string_view sql) override { return RunCallerText(sql, {}, true); }

    NativeStatement Prepare(std::u16string_view sql) override {
        const std::lock_guard lock(cs_.nativeMutex);
        RequireNotLost();
        sqlite3_stmt* statement = Compile(sql, nullptr);
        NativeStatement s;
        s.name = std::to_string(++nextName_);
        s.parameterCount =
            statement != nullptr ? static_cast<size_t>(sqlite3_bind_parameter_count(statement)) : 0;
        s.generation = cs_.generation;
        statements_[s.name] = statement;
        return s;
    }

    NativeResult ExecutePrepared(const NativeStatement& s, const std::vector<Value>& values) override {
        const std::lock_guard lock(cs_.nativeMutex);
        RequireNotLost();
        sqlite3_stmt* statement = statements_.at(s.name);
        const Call call(*this, true);
        RequireFileForWrite(statement);
        return Step(statement, ValuesRow(values), true);
    }

    NativeResult OpenPrepared(const NativeStatement& s, const std::vector<Value>& values) override {
        const std::lock_guard lock(cs_.nativeMutex);
        RequireNotLost();
        sqlite3_stmt* statement = statements_.at(s.name);
        const Call call(*this, true);
        RequireFileForWrite(statement);
        if (streaming_ && StreamsRows(statement)) {
            Bind(statement, ValuesRow(values));
            return Stream(statement, false);
        }
        return Step(statement, ValuesRow(values), true);
    }

    void Deallocate(const NativeStatement& s) noexcept override {
        if (s.generation != cs_.generation) {
            return;
        }
        const std::lock_guard lock(cs_.nativeMutex);
        if (auto it = statements_.find(s.name); it != statements_.end()) {
            if (open_ != nullptr && open_->Steps(it->second)) {
                const Call call(*this, false);
                open_->Drain();
            }
            sqlite3_finalize(it->second);
            statements_.erase(it);
        }
    }

    // A failed statement undoes itself only in SQLite: the rows go one after another.
    std::vector<BatchResult> ExecuteBatch(const std::vector<NativeBatchStatement>& statements,
                                          const std::vector<NativeBatchRow>& rows) override {
        std::vector<BatchResult> results(rows.size());
        const std::lock_guard lock(cs_.nativeMutex);
        RequireNotLost();
        const Call call(*this, true);
        if (sqlite3_get_autocommit(db_) != 0) {
            RequireFileInPlace();
        }
        for (size_t r = 0; r < rows.size(); ++r) {
            // A row that found the file gone ends the batch: no later row could land.
            RequireNotLost();
            if (cancelled_.load()) {
                Raise(hresult::Fail, u"The batch was cancelled.", kSource);
            }
            ArmDeadline();
            try {
                results[r].recordsAffected =
                    Step(statements_.at(statements[rows[r].statement].prepared->name), *rows[r].values, false)
                        .affected;
            } catch (const DbError& e) {
                if (Interrupted()) {
                    throw;
                }
                results[r].error = e;
            }
        }
        return results;
    }

    void Cancel() noexcept override {
        cancelled_.store(true);
        // Only a running call is interrupted: SQLite keeps an interrupt pending while a cursor stands
        // open, and it would end the cursor's next move.
        if (calling_.load()) {
            sqlite3_interrupt(db_);
        }
    }

    bool HoldsTransaction() const noexcept override { return sqlite3_get_autocommit(db_) == 0; }

    bool TwinSeesTheSame() override {
        const std::lock_guard lock(cs_.nativeMutex);
        if (sqlite3_get_autocommit(db_) == 0) {
            // The transaction took the file's write lock as it began: nothing was committed since but
            // what it changed itself.
            return sqlite3_txn_state(db_, nullptr) == SQLITE_TXN_WRITE &&
                   sqlite3_total_changes64(db_) == changesAtBegin_;
        }
        // A read of this connection holds the snapshot it began with; a twin would take a newer one.
        return sqlite3_txn_state(db_, nullptr) == SQLITE_TXN_NONE;
    }

    // The next row of an open cursor's statement; false after the last, the error on a failed step.
    int StepCursor(sqlite3_stmt* statement) {
        RequireNotLost();
        const Call call(*this, false);
        const int rc = sqlite3_step(statement);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            sqlite3_reset(statement);
        }
        return rc;
    }

    // What the last failed call of the connection reports.
    DbError LastError() const {
        const int code = sqlite3_extended_errcode(db_);
        ErrorRecord r;
        r.nativeError = code;
        // The SQLSTATE the ODBC driver's errors get in the layer: a violated constraint, an error in
        // the statement, anything else.
        r.sqlState = (code & 0xFF) == SQLITE_CONSTRAINT
                         ? u"23000"
                         : ((code & 0xFF) == SQLITE_ERROR ? u"42000" : u"HY000");
        r.description = FromUtf8(sqlite3_errmsg(db_));
        if ((code & 0xFF) == SQLITE_INTERRUPT) {
            r.sqlState = timedOut_ ? u"HYT00" : u"HY008";
            r.description = timedOut_ ? u"Query timeout expired" : u"Operation canceled";
        }
        r.number = HResultFromSqlState(r.sqlState);
        r.source = kSource;
        return DbError(r.number, r.description, r.source, {r});
    }

    void Forget(const SqliteCursor* cursor) noexcept {
        if (open_ == cursor) {
            open_ = nullptr;
        }
    }

    // Reads the columns of the row the statement stands on into `row`, reusing its storage; texts that
    // were not UTF-8 are counted in `repairs`.
    static void ReadRow(sqlite3_stmt* statement, const std::vector<ColumnInfo>& columns,
                        std::vector<Value>& row, TextRepairs& repairs) {
        const size_t count = columns.size();
        row.resize(count);
        const ColumnInfo* const column = columns.data();
        Value* const out = row.data();
        for (size_t c = 0; c < count; ++c) {
            if (!ReadValue(sqlite3_column_value(statement, static_cast<int>(c)), column[c], out[c])) {
                repairs.Count(c);
            }
        }
    }

    // Steps the statement to its end; every row goes to `rows` when given, its repaired texts counted
    // in `repairs`. False on a failed step, whose error the connection then reports.
    static bool StepRows(sqlite3_stmt* statement, const std::vector<ColumnInfo>& columns,
                         std::deque<std::vector<Value>>* rows, TextRepairs* repairs) {
        for (;;) {
            const int rc = sqlite3_step(statement);
            if (rc == SQLITE_DONE) {
                return true;
            }
            if (rc != SQLITE_ROW) {
                sqlite3_reset(statement);
                return false;
            }
            if (rows != nullptr) {
                ReadRow(statement, columns, rows->emplace_back(), *repairs);
            }
        }
    }

private:
    // While a call runs, Cancel interrupts it and the command time-out counts. A call that runs a
    // statement (`drain`) first has the open cursor read the rest of its rows.
    class Call {
    public:
        Call(SqliteSession& session, bool drain) : session_(session) {
            session.cancelled_.store(false);
            session.ArmDeadline();
            session.calling_.store(true);
            if (drain && session.open_ != nullptr) {
                session.open_->Drain();
            }
        }
        ~Call() { session_.calling_.store(false); }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        SqliteSession& session_;
    };

    static int Progress(void* self) { return static_cast<SqliteSession*>(self)->Interrupted() ? 1 : 0; }

    bool Interrupted() {
        if (cancelled_.load()) {
            return true;
        }
        if (cs_.commandTimeout <= 0) {
            return false;
        }
        const Clock::time_point now = Clock::now();
        if (!deadlineSet_) {
            deadline_ = now + std::chrono::seconds(cs_.commandTimeout);
            deadlineSet_ = true;
        } else if (now >= deadline_) {
            timedOut_ = true;
            return true;
        }
        return false;
    }

    // The command time-out counts for each statement, a batch's rows and a cursor's moves included. Its
    // clock starts at the first progress call, a thousand instructions in, so that the short steps of
    // a cursor read no clock.
    void ArmDeadline() {
        timedOut_ = false;
        deadlineSet_ = false;
    }

    [[noreturn]] void RaiseLast() {
        DbError error = LastError();
        // The file went (removed, replaced, unreadable) or can no longer be written although it could:
        // nothing the session does from here on lands in the database.
        const int code = sqlite3_extended_errcode(db_);
        const int primary = code & 0xFF;
        if (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_NOTADB ||
            primary == SQLITE_CORRUPT || code == SQLITE_READONLY_DBMOVED ||
            (primary == SQLITE_READONLY && writable_)) {
            throw cs_.MarkLost(Name(), error.Description());
        }
        cs_.errors = error.Errors();
        throw error;
    }

    std::u16string Name() const { return u"the SQLite database " + file_; }

    void RequireNotLost() const {
        if (cs_.lost) {
            cs_.RaiseLost();
        }
    }

    // SQLite writes on into a file that was removed or replaced meanwhile, and the writes are lost:
    // a commit, or a write outside a transaction, first makes sure the file is the one it opened.
    void RequireFileInPlace() {
        int moved = 0;
        if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0) {
            throw cs_.MarkLost(Name(), u"its file was removed or replaced");
        }
    }

    // Before a statement that writes outside a transaction, or that ends one.
    void RequireFileForWrite(sqlite3_stmt* statement) {
        if (statement == nullptr) {
            return;
        }
        const bool writes = sqlite3_stmt_readonly(statement) == 0 && sqlite3_get_autocommit(db_) != 0;
        if (writes || EndsTransaction(statement)) {
            RequireFileInPlace();
        }
    }

    static bool EndsTransaction(sqlite3_stmt* statement) {
        const char* text = sqlite3_sql(statement);
        if (text == nullptr) {
            return false;
        }
        while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') {
            ++text;
        }
        return strncasecmp(text, "COMMIT", 6) == 0 || strncasecmp(text, "END", 3) == 0;
    }

    // Compiles the first statement of `sql`; `rest` receives where the next one starts.
    sqlite3_stmt* Compile(std::u16string_view sql, const char16_t** rest) {
        sqlite3_stmt* statement = nullptr;
        const void* tail = nullptr;
        if (sqlite3_prepare16_v2(db_, sql.data(), static_cast<int>(sql.size() * 2), &statement, &tail) !=
            SQLITE_OK) {
            RaiseLast();
        }
        if (rest != nullptr) {
            *rest = static_cast<const char16_t*>(tail);
        }
        return statement;
    }

    // Whether nothing but blanks and comments follows; a statement that fails to compile counts as one.
    bool OnlyBlanks(std::u16string_view sql) {
        while (!IsBlank(sql)) {
            sqlite3_stmt* statement = nullptr;
            const void* tail = nullptr;
            const int rc =
                sqlite3_prepare16_v2(db_, sql.data(), static_cast<int>(sql.size() * 2), &statement, &tail);
            sqlite3_finalize(statement);
            if (rc != SQLITE_OK || statement != nullptr || tail == nullptr) {
                return false;
            }
            sql.remove_prefix(static_cast<size_t>(static_cast<const char16_t*>(tail) - sql.data()));
        }
        return true;
    }

    // A read-only statement with rows can stand open while its recordset moves: it holds no write lock.
    static bool StreamsRows(sqlite3_stmt* statement) {
        return statement != nullptr && sqlite3_column_count(statement) > 0 &&
               sqlite3_stmt_readonly(statement) != 0;
    }

    void Bind(sqlite3_stmt* statement, const BatchRowValues& values) {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        const int count = sqlite3_bind_parameter_count(statement);
        std::u16string scratch;
        std::string utf8;
        for (int i = 0; i < count && i < static_cast<int>(values.Count()); ++i) {
            const ValueView v = values.At(static_cast<size_t>(i), scratch);
            int rc = SQLITE_OK;
            switch (v.Kind()) {
                case ValueKind::Empty:
                case ValueKind::Null:
                    rc = sqlite3_bind_null(statement, i + 1);
                    break;
                case ValueKind::Bool:
                    rc = sqlite3_bind_int(statement, i + 1, v.AsBool() ? 1 : 0);
                    break;
                case ValueKind::Int:
                    rc = sqlite3_bind_int64(statement, i + 1, v.AsInt());
                    break;
                case ValueKind::Double:
                    rc = sqlite3_bind_double(statement, i + 1, v.AsDouble());
                    break;
                case ValueKind::Timestamp: {
                    const Timestamp& t = v.AsTimestamp();
                    if (!t.IsValid()) {
                        Raise(hresult::InvalidArgument,
                              u"The timestamp " + t.ToText() + u" is not a valid date and time.",
                              u"ADODB.Parameter");
                    }
                    const std::string text = ToUtf8(t.ToText());
                    rc = sqlite3_bind_text(statement, i + 1, text.data(), static_cast<int>(text.size()),
                                           SQLITE_TRANSIENT);
                    break;
                }
                case ValueKind::Text: {
                    RequireStorableText(v, static_cast<size_t>(i) + 1);
                    // As UTF-8 of the layer's own: SQLite takes a leading U+FEFF of a UTF-16 text for a
                    // byte-order mark and drops it.
                    utf8.clear();
                    orvwin::detail::AppendUtf8(utf8, v.AsText());
                    rc = sqlite3_bind_text(statement, i + 1, utf8.data(), static_cast<int>(utf8.size()),
                                           SQLITE_TRANSIENT);
                    break;
                }
            }
            if (rc != SQLITE_OK) {
                RaiseLast();
            }
        }
    }

    // The column as the ODBC driver describes it: by its declared type, else by what it holds.
    static ColumnInfo ColumnOf(sqlite3_stmt* statement, int column) {
        ColumnInfo c;
        const void* name = sqlite3_column_name16(statement, column);
        c.name = name != nullptr ? std::u16string(static_cast<const char16_t*>(name)) : std::u16string();
        const char* declared = sqlite3_column_decltype(statement, column);
        SqlTypeOfDeclaration(FromUtf8(declared != nullptr ? declared : "VARCHAR"), c.sqlType, c.size,
                             c.digits);
        c.dbType = DbTypeFromSqlType(c.sqlType);
        return c;
    }

    static std::vector<ColumnInfo> ColumnsOf(sqlite3_stmt* statement) {
        std::vector<ColumnInfo> columns(static_cast<size_t>(sqlite3_column_count(statement)));
        for (size_t c = 0; c < columns.size(); ++c) {
            columns[c] = ColumnOf(statement, static_cast<int>(c));
        }
        return columns;
    }

    // A text's characters from SQLite's UTF-8 form, which a file of the default encoding holds as it
    // is; other values (blobs) as SQLite turns them into UTF-16. False when bytes that were not UTF-8
    // became U+FFFD.
    static bool ReadText(sqlite3_value* value, bool isText, std::u16string& out) {
        if (isText) {
            return AssignUtf8(out, Utf8Of(value));
        }
        const void* data = sqlite3_value_text16(value);
        const int bytes = sqlite3_value_bytes16(value);
        if (data == nullptr && bytes > 0) {
            throw std::bad_alloc();
        }
        out.assign(static_cast<const char16_t*>(data), static_cast<size_t>(bytes) / 2);
        return true;
    }

    static std::string_view Utf8Of(sqlite3_value* value) {
        const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
        if (data == nullptr) {
            throw std::bad_alloc();  // a text is NULL only when SQLite ran out of memory
        }
        return std::string_view(data, static_cast<size_t>(sqlite3_value_bytes(value)));
    }

    // A text or blob in a column declared otherwise, read as the driver reads it.
    static Value TypedText(std::u16string text, const ColumnInfo& c, bool isText) {
        // SQLite keeps whatever was stored, and so does the layer.
        if (c.sqlType == SQL_BIT) {
            if (text == u"1" || EqualsNoCase(text, u"true")) {
                return Value(true);
            }
            if (text == u"0" || EqualsNoCase(text, u"false")) {
                return Value(false);
            }
            return Value(std::move(text));
        }
        if (IsDateDeclaration(c.sqlType)) {
            if (auto t = isText ? std::nullopt : ParseTimestamp(text)) {
                return Value(*t);
            }
            return NumberFromText(std::move(text), true);
        }
        return NumberFromText(std::move(text), c.sqlType != SQL_DOUBLE);
    }

    // False when a text's bytes that were not UTF-8 became U+FFFD.
    static bool ReadValue(sqlite3_value* value, const ColumnInfo& c, Value& out) {
        const int stored = sqlite3_value_type(value);
        switch (stored) {
            case SQLITE_NULL:
                ValueAccess::FillNull(out);
                return true;
            case SQLITE_INTEGER: {
                const int64_t i = sqlite3_value_int64(value);
                if (c.sqlType == SQL_BIT && (i == 0 || i == 1)) {
                    ValueAccess::FillBool(out, i == 1);
                } else {
                    ValueAccess::FillInt(out, i);
                }
                return true;
            }
            case SQLITE_FLOAT:
                ValueAccess::FillDouble(out, sqlite3_value_double(value));
                return true;
            default:
                return ReadTextOrBlob(value, c, stored == SQLITE_TEXT, out);
        }
    }

    // Apart from ReadValue, whose numbers then need no room on the stack for the work of texts.
    [[gnu::noinline]] static bool ReadTextOrBlob(sqlite3_value* value, const ColumnInfo& c, bool isText,
                                                 Value& out) {
        if (c.sqlType == SQL_VARCHAR || c.sqlType == SQL_LONGVARCHAR || c.sqlType == SQL_LONGVARBINARY) {
            return ReadText(value, isText, ValueAccess::TextToFill(out));
        }
        if (isText && IsDateDeclaration(c.sqlType)) {
            // Dates are stored as ASCII texts: most are read without becoming UTF-16 first.
            if (auto t = ParseTimestamp(Utf8Of(value))) {
                ValueAccess::FillTimestamp(out, *t);
                return true;
            }
        }
        std::u16string text;
        const bool whole = ReadText(value, isText, text);
        out = TypedText(std::move(text), c, isText);
        return whole;
    }

    NativeResult Step(sqlite3_stmt* statement, const BatchRowValues& values, bool read) {
        NativeResult out;
        if (statement == nullptr) {
            return out;
        }
        Bind(statement, values);
        const int columns = sqlite3_column_count(statement);
        if (read && columns > 0) {
            out.hasColumns = true;
            out.columns = ColumnsOf(statement);
        }
        if (out.hasColumns) {
            out.repairs = std::make_shared<TextRepairs>(out.columns.size());
        }
        if (!StepRows(statement, out.columns, out.hasColumns ? &out.rows : nullptr, out.repairs.get())) {
            RaiseLast();
        }
        out.affected = columns > 0 ? -1 : sqlite3_changes64(db_);
        sqlite3_reset(statement);
        return out;
    }

    // Steps the bound statement to its first row and leaves the rest to a cursor. A statement that
    // fails on its first step, or has no row, ends here as Step would end it.
    NativeResult Stream(sqlite3_stmt* statement, bool owned) {
        struct Let {
            sqlite3_stmt* statement;
            bool owned;
            ~Let() {
                if (statement != nullptr) {
                    owned ? sqlite3_finalize(statement) : sqlite3_reset(statement);
                }
            }
        } let{statement, owned};
        NativeResult out;
        out.hasColumns = true;
        out.columns = ColumnsOf(statement);
        out.repairs = std::make_shared<TextRepairs>(out.columns.size());
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) {
            return out;
        }
        if (rc != SQLITE_ROW) {
            sqlite3_reset(statement);
            RaiseLast();
        }
        auto cursor = std::make_unique<SqliteCursor>(*this, cs_, statement, owned, out.columns, out.repairs);
        let.statement = nullptr;
        open_ = cursor.get();
        out.cursor = std::move(cursor);
        return out;
    }

    // The caller may switch the journal mode, and with it whether rows can be stepped.
    NativeResult RunCallerText(std::u16string_view sql, const std::vector<Value>& values, bool forRecordset) {
        NativeResult out = RunText(sql, values, forRecordset && streaming_);
        if (ToUpperAscii(sql).find(u"JOURNAL_MODE") != std::u16string::npos) {
            ChooseCursors();
        }
        return out;
    }

    // The text's one statement; a text with anything but blanks and remarks after its first statement
    // is refused before anything of it runs (SQLite would run every statement a text holds). With
    // `stream`, a statement that only reads leaves its rows to a cursor.
    NativeResult RunText(std::u16string_view sql, const std::vector<Value>& values, bool stream) {
        const std::lock_guard lock(cs_.nativeMutex);
        RequireNotLost();
        struct NoteBegin {
            SqliteSession& session;
            bool autocommit = sqlite3_get_autocommit(session.db_) != 0;
            ~NoteBegin() {
                if (autocommit && sqlite3_get_autocommit(session.db_) == 0) {
                    session.changesAtBegin_ = sqlite3_total_changes64(session.db_);
                }
            }
        } noteBegin{*this};
        const Call call(*this, true);
        std::u16string text(sql);
        const char16_t* at = text.c_str();
        const char16_t* end = at + text.size();
        sqlite3_stmt* statement = nullptr;
        while (statement == nullptr && at < end) {
            const char16_t* rest = nullptr;
            statement = Compile(std::u16string_view(at, static_cast<size_t>(end - at)), &rest);
            at = rest != nullptr ? rest : end;
        }
        if (statement == nullptr) {
            return NativeResult();  // blanks or a remark
        }
        struct Finalize {
            sqlite3_stmt* s;
            ~Finalize() {
                if (s != nullptr) {
                    sqlite3_finalize(s);
                }
            }
        } finalize{statement};
        if (!OnlyBlanks(std::u16string_view(at, static_cast<size_t>(end - at)))) {
            RefuseSeveralStatements(cs_);
        }
        RequireFileForWrite(statement);
        if (stream && StreamsRows(statement)) {
            Bind(statement, ValuesRow(values));
            finalize.s = nullptr;
            return Stream(statement, true);
        }
        return Step(statement, ValuesRow(values), true);
    }

    ConnectionState& cs_;
    sqlite3* db_;
    std::u16string file_;
    // Opened for writing: a write refused later means the file turned read-only.
    bool writable_;
    std::map<std::string, sqlite3_stmt*> statements_;
    uint64_t nextName_ = 0;
    SqliteCursor* open_ = nullptr;
    bool streaming_ = false;
    // Rows changed by the connection when its open transaction began.
    sqlite3_int64 changesAtBegin_ = 0;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> calling_{false};
    bool timedOut_ = false;
    bool deadlineSet_ = false;
    Clock::time_point deadline_;
};

bool SqliteCursor::Step(std::vector<Value>& row) {
    if (session_ == nullptr) {
        return false;
    }
    if (!onRow_) {
        const int rc = session_->StepCursor(statement_);
        if (rc == SQLITE_DONE) {
            Release();
            return false;
        }
        if (rc != SQLITE_ROW) {
            DbError error = session_->LastError();
            Release();
            throw error;
        }
    }
    onRow_ = false;
    SqliteSession::ReadRow(statement_, columns_, row, *repairs_);
    return true;
}

void SqliteCursor::Drain() noexcept {
    try {
        if (onRow_) {
            onRow_ = false;
            SqliteSession::ReadRow(statement_, columns_, drained_.emplace_back(), *repairs_);
        }
        if (!SqliteSession::StepRows(statement_, columns_, &drained_, repairs_.get())) {
            failure_ = std::make_exception_ptr(session_->LastError());
        }
    } catch (...) {
        failure_ = std::current_exception();
    }
    Release();
}

void SqliteCursor::Detach() noexcept {
    Release();
    detached_ = true;
}

void SqliteCursor::Release() noexcept {
    if (session_ == nullptr) {
        return;
    }
    owned_ ? sqlite3_finalize(statement_) : sqlite3_reset(statement_);
    statement_ = nullptr;
    session_->Forget(this);
    session_ = nullptr;
}

std::u16string AttributeOf(const ConnectionAttributes& attributes, std::u16string_view key) {
    for (const auto& a : attributes) {
        if (EqualsNoCase(a.key, key)) {
            return a.value;
        }
    }
    return {};
}

}  // namespace

void RefuseSeveralStatements(ConnectionState& cs) {
    cs.errors.clear();
    Raise(hresult::ErrorsInCommand,
          u"The text holds more than one statement: a call runs one, and nothing of the text ran.", cs.source);
}

std::u16string_view OneSqliteStatement(ConnectionState& cs, std::u16string_view sql) {
    // SQLite's own reading of where a statement ends (a trigger's body holds semicolons of its own),
    // asked at each semicolon outside quotes and remarks.
    for (const size_t semicolon : TopLevelSemicolons(sql)) {
        if (sqlite3_complete(ToUtf8(sql.substr(0, semicolon + 1)).c_str()) != 0) {
            if (!SplitStatements(sql.substr(semicolon + 1)).empty()) {
                RefuseSeveralStatements(cs);
            }
            return sql.substr(0, semicolon + 1);
        }
    }
    return sql;
}

void OpenNativeSqlite(ConnectionState& cs, const ConnectionAttributes& attributes) {
    cs.source = kSource;
    cs.dialect = DialectKind::SQLite;
    cs.narrowText = true;
    const std::string file = ToUtf8(AttributeOf(attributes, u"Database"));
    sqlite3* db = nullptr;
    // The session serialises its calls itself (ConnectionState::nativeMutex): SQLite's own mutex would
    // be taken again by every column read.
    const int rc = sqlite3_open_v2(file.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        ErrorRecord r{
            HResultFromSqlState(u"HY000"),
            FromUtf8(db != nullptr ? sqlite3_errmsg(db) : "out of memory") + u" (" + FromUtf8(file) + u")",
            kSource, u"HY000", rc};
        sqlite3_close_v2(db);
        cs.errors = {r};
        throw DbError(r.number, r.description, r.source, cs.errors);
    }
    sqlite3_extended_result_codes(db, 1);
    // The main process and its slaves write one file: a writer waits up to 30 s for another's lock,
    // as sessions through the ODBC driver do.
    const std::u16string timeout = AttributeOf(attributes, u"Timeout");
    sqlite3_busy_timeout(db, timeout.empty() ? 30000 : 2 * std::max(0, std::atoi(ToUtf8(timeout).c_str())));
    auto session = std::make_unique<SqliteSession>(cs, db, FromUtf8(file));
    SqliteSession& sqlite = *session;
    cs.native = std::move(session);
    cs.dbmsName = u"SQLite";
    cs.dbmsVersion = FromUtf8(sqlite3_libversion());
    cs.inTransaction = false;
    cs.defaultSchema.clear();
    cs.hasSchemas = false;
    cs.identifierQuote = u"\"";
    cs.native->ExecuteInternal(u"PRAGMA foreign_keys = ON");
    if (AttributeOf(attributes, u"JournalMode").empty()) {
        try {
            cs.native->ExecuteInternal(u"PRAGMA journal_mode = WAL");
        } catch (const DbError&) {
            // Another session holds the file in its old mode; this one still works.
            cs.errors.clear();
        }
    }
    sqlite.ChooseCursors();
}

}  // namespace orvado::detail
