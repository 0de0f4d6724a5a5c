// The native SQLite session over libsqlite3: prepared statements kept and stepped in place, values
// read as SQLite stored them and typed by the columns' declarations as the ODBC driver types them.
// Cancel and the command time-out interrupt a running statement through the progress handler.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <map>

#include "AdoNative.h"

namespace orvado::detail {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char16_t kSource[] = u"SQLite native";

bool IsDateDeclaration(SQLSMALLINT t) {
    return t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP;
}

class SqliteSession : public NativeSession {
public:
    SqliteSession(ConnectionState& cs, sqlite3* db) : cs_(cs), db_(db) {
        sqlite3_progress_handler(db_, 1000, &SqliteSession::Progress, this);
    }
    ~SqliteSession() override {
        for (auto& [name, statement] : statements_) {
            sqlite3_finalize(statement);
        }
        sqlite3_close_v2(db_);
    }
    SqliteSession(const SqliteSession&) = delete;
    SqliteSession& operator=(const SqliteSession&) = delete;

    NativeResult Execute(std::u16string_view sql, const std::vector<Value>& values) override {
        return RunText(sql, values);
    }
    NativeResult ExecuteInternal(std::u16string_view sql, const std::vector<Value>& values) override {
        return RunText(sql, values);
    }

    NativeStatement Prepare(std::u16string_view sql) override {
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
        sqlite3_stmt* statement = statements_.at(s.name);
        StartCall();
        return Step(statement, values, true);
    }

    void Deallocate(const NativeStatement& s) noexcept override {
        if (s.generation != cs_.generation) {
            return;
        }
        if (auto it = statements_.find(s.name); it != statements_.end()) {
            sqlite3_finalize(it->second);
            statements_.erase(it);
        }
    }

    // A failed statement undoes itself only in SQLite: the rows go one after another.
    std::vector<BatchResult> ExecuteBatch(const std::vector<NativeBatchStatement>& statements,
                                          const std::vector<NativeBatchRow>& rows) override {
        std::vector<BatchResult> results(rows.size());
        StartCall();
        for (size_t r = 0; r < rows.size(); ++r) {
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
        sqlite3_interrupt(db_);
    }

private:
    static int Progress(void* self) { return static_cast<SqliteSession*>(self)->Interrupted() ? 1 : 0; }

    bool Interrupted() {
        if (cancelled_.load()) {
            return true;
        }
        if (Clock::now() >= deadline_) {
            timedOut_ = true;
            return true;
        }
        return false;
    }

    void StartCall() {
        cancelled_.store(false);
        ArmDeadline();
    }

    // The command time-out counts for each statement, a batch's rows included.
    void ArmDeadline() {
        timedOut_ = false;
        deadline_ = cs_.commandTimeout > 0 ? Clock::now() + std::chrono::seconds(cs_.commandTimeout)
                                           : Clock::time_point::max();
    }

    [[noreturn]] void RaiseLast() {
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
        cs_.errors = {r};
        throw DbError(r.number, r.description, r.source, cs_.errors);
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

    void Bind(sqlite3_stmt* statement, const std::vector<Value>& values) {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        const int count = sqlite3_bind_parameter_count(statement);
        for (int i = 0; i < count && i < static_cast<int>(values.size()); ++i) {
            const Value& v = values[static_cast<size_t>(i)];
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
                    const std::u16string& text = v.AsText();
                    rc = sqlite3_bind_text16(statement, i + 1, text.data(), static_cast<int>(text.size() * 2),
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

    // A text's characters from SQLite's UTF-8 form, which a file of the default encoding holds as it
    // is; other values (blobs) as SQLite turns them into UTF-16.
    static std::u16string TextOf(sqlite3_stmt* statement, int column, bool isText) {
        if (isText) {
            const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            return FromUtf8(std::string_view(data, static_cast<size_t>(sqlite3_column_bytes(statement, column))));
        }
        const void* data = sqlite3_column_text16(statement, column);
        const int bytes = sqlite3_column_bytes16(statement, column);
        return std::u16string(static_cast<const char16_t*>(data), static_cast<size_t>(bytes) / 2);
    }

    static Value ValueOf(sqlite3_stmt* statement, int column, const ColumnInfo& c) {
        const int stored = sqlite3_column_type(statement, column);
        switch (stored) {
            case SQLITE_NULL:
                return Value::Null();
            case SQLITE_INTEGER: {
                const int64_t i = sqlite3_column_int64(statement, column);
                if (c.sqlType == SQL_BIT && (i == 0 || i == 1)) {
                    return Value(i == 1);
                }
                return Value(i);
            }
            case SQLITE_FLOAT:
                return Value(sqlite3_column_double(statement, column));
            default: {
                if (stored == SQLITE_TEXT && IsDateDeclaration(c.sqlType)) {
                    // Dates are stored as ASCII texts: most are read without becoming UTF-16 first.
                    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
                    const size_t bytes = static_cast<size_t>(sqlite3_column_bytes(statement, column));
                    if (auto t = ParseTimestamp(std::string_view(data, bytes))) {
                        return Value(*t);
                    }
                }
                std::u16string text = TextOf(statement, column, stored == SQLITE_TEXT);
                // SQLite keeps whatever was stored, and so does the layer; texts in typed columns are
                // read as the driver reads them.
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
                    if (auto t = stored == SQLITE_TEXT ? std::nullopt : ParseTimestamp(text)) {
                        return Value(*t);
                    }
                    return NumberFromText(std::move(text), true);
                }
                if (c.sqlType != SQL_VARCHAR && c.sqlType != SQL_LONGVARCHAR &&
                    c.sqlType != SQL_LONGVARBINARY) {
                    return NumberFromText(std::move(text), c.sqlType != SQL_DOUBLE);
                }
                return Value(std::move(text));
            }
        }
    }

    NativeResult Step(sqlite3_stmt* statement, const std::vector<Value>& values, bool read) {
        NativeResult out;
        if (statement == nullptr) {
            return out;
        }
        Bind(statement, values);
        const int columns = sqlite3_column_count(statement);
        if (read && columns > 0) {
            out.hasColumns = true;
            for (int c = 0; c < columns; ++c) {
                out.columns.push_back(ColumnOf(statement, c));
            }
        }
        for (;;) {
            const int rc = sqlite3_step(statement);
            if (rc == SQLITE_DONE) {
                break;
            }
            if (rc != SQLITE_ROW) {
                sqlite3_reset(statement);
                RaiseLast();
            }
            if (out.hasColumns) {
                std::vector<Value> row;
                row.reserve(static_cast<size_t>(columns));
                for (int c = 0; c < columns; ++c) {
                    row.push_back(ValueOf(statement, c, out.columns[static_cast<size_t>(c)]));
                }
                out.rows.push_back(std::move(row));
            }
        }
        out.affected = columns > 0 ? -1 : sqlite3_changes64(db_);
        sqlite3_reset(statement);
        return out;
    }

    // Every statement of the text in turn; the last one's result (or the first with rows) answers.
    NativeResult RunText(std::u16string_view sql, const std::vector<Value>& values) {
        StartCall();
        NativeResult out;
        std::u16string text(sql);
        const char16_t* at = text.c_str();
        const char16_t* end = at + text.size();
        while (at < end) {
            const char16_t* rest = nullptr;
            sqlite3_stmt* statement = Compile(std::u16string_view(at, static_cast<size_t>(end - at)), &rest);
            at = rest != nullptr ? rest : end;
            if (statement == nullptr) {
                continue;  // blanks or a comment
            }
            struct Finalize {
                sqlite3_stmt* s;
                ~Finalize() { sqlite3_finalize(s); }
            } finalize{statement};
            NativeResult one = Step(statement, values, true);
            if (!out.hasColumns) {
                out = std::move(one);
            }
        }
        return out;
    }

    ConnectionState& cs_;
    sqlite3* db_;
    std::map<std::string, sqlite3_stmt*> statements_;
    uint64_t nextName_ = 0;
    std::atomic<bool> cancelled_{false};
    bool timedOut_ = false;
    Clock::time_point deadline_ = Clock::time_point::max();
};

std::u16string AttributeOf(const ConnectionAttributes& attributes, std::u16string_view key) {
    for (const auto& a : attributes) {
        if (EqualsNoCase(a.key, key)) {
            return a.value;
        }
    }
    return {};
}

}  // namespace

void OpenNativeSqlite(ConnectionState& cs, const ConnectionAttributes& attributes) {
    cs.source = kSource;
    cs.dialect = DialectKind::SQLite;
    cs.narrowText = true;
    const std::string file = ToUtf8(AttributeOf(attributes, u"Database"));
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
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
    cs.native = std::make_unique<SqliteSession>(cs, db);
    cs.dbmsName = u"SQLite";
    cs.dbmsVersion = FromUtf8(sqlite3_libversion());
    cs.inTransaction = false;
    cs.defaultSchema.clear();
    cs.hasSchemas = false;
    cs.native->ExecuteInternal(u"PRAGMA foreign_keys = ON");
    if (AttributeOf(attributes, u"JournalMode").empty()) {
        try {
            cs.native->ExecuteInternal(u"PRAGMA journal_mode = WAL");
        } catch (const DbError&) {
            // Another session holds the file in its old mode; this one still works.
            cs.errors.clear();
        }
    }
}

}  // namespace orvado::detail
