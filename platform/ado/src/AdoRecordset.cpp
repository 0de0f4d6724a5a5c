// Recordsets: the forward cursor over a statement's rows, in-memory rowsets, the stable sort and the
// write-back of updatable recordsets.
#include <algorithm>

#include "AdoInternal.h"
#include "AdoNative.h"

namespace orvado {

namespace detail {

namespace {

// Hands out the rows of a query one at a time from rows in memory, a native cursor or an ODBC
// statement; Advance tries them in that order and sets `current` and `eof`. Fields and Field work
// on the recordset's state through a plain pointer, so they must not be used once that state is
// gone. SetSort and an optimistic Open first pull the remaining rows into memory. Changed fields
// gather in `pending` until Update writes them as one UPDATE; MoveNext drops those not yet
// written.
constexpr char16_t kSource[] = u"ADODB.Recordset";

[[noreturn]] void NotFound() {
    Raise(hresult::ItemNotFound,
          u"Item cannot be found in the collection corresponding to the requested name or ordinal.", kSource);
}

// Order of values in a sort: empty and null first, then by value; texts without regard to case.
int CompareValues(const Value& a, const Value& b) {
    // Values of different rank are ordered by rank alone, so the number 5 comes before the text
    // "1". Bool, Int and Double share a rank and compare as numbers, with true as 1.
    auto rank = [](const Value& v) {
        switch (v.Kind()) {
            case ValueKind::Empty:
            case ValueKind::Null:
                return 0;
            case ValueKind::Bool:
            case ValueKind::Int:
            case ValueKind::Double:
                return 1;
            case ValueKind::Timestamp:
                return 2;
            case ValueKind::Text:
                return 3;
        }
        // Kinds not listed above sort last and tie with one another.
        return 4;
    };
    const int ra = rank(a);
    const int rb = rank(b);
    if (ra != rb) {
        return ra < rb ? -1 : 1;
    }
    switch (ra) {
        case 1: {
            auto num = [](const Value& v) {
                return v.Kind() == ValueKind::Bool
                           ? (v.AsBool() ? 1.0 : 0.0)
                           : (v.Kind() == ValueKind::Int ? static_cast<double>(v.AsInt()) : v.AsDouble());
            };
            // Two integers are compared as they are, since a double keeps integers exact only up
            // to 2^53 and larger neighbours could tie.
            if (a.Kind() == ValueKind::Int && b.Kind() == ValueKind::Int) {
                return a.AsInt() < b.AsInt() ? -1 : (a.AsInt() > b.AsInt() ? 1 : 0);
            }
            const double x = num(a);
            const double y = num(b);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        case 2:
            return a.AsTimestamp() < b.AsTimestamp() ? -1 : (b.AsTimestamp() < a.AsTimestamp() ? 1 : 0);
        case 3:
            return CompareNoCase(a.AsText(), b.AsText());
        default:
            return 0;
    }
}

}  // namespace

void RecordsetState::RequireOpen() const {
    if (!open) {
        Raise(hresult::ObjectClosed, u"Operation is not allowed when the object is closed.", kSource);
    }
}

void RecordsetState::RequireCurrent() const {
    RequireOpen();
    if (eof) {
        Raise(hresult::NoCurrentRecord,
              u"Either BOF or EOF is True, or the current record has been deleted. Requested operation "
              u"requires a "
              u"current record.",
              kSource);
    }
}

RecordsetState::RecordsetState() = default;
RecordsetState::~RecordsetState() = default;

// A generation of 0 means the rows are tied to no session and the test is skipped. Otherwise the
// connection must still be connected and in the same generation: rows made in generation 3 are
// refused once it stands at 4.
void RecordsetState::RequireSession() const {
    if (generation != 0 && (!cs->connected || cs->generation != generation)) {
        Raise(hresult::ObjectClosed, u"Operation is not allowed when the object is closed.", kSource);
    }
}

namespace {

// A call of the state's native cursor: one that throws ends the cursor.
template <class Call>
auto CallCursor(RecordsetState& state, Call call) {
    // The cursor is dereferenced untested: the paths that lead here check it first. After a throw
    // it is gone, so a later move finds the end of the rows and does not step a failed cursor
    // again.
    try {
        return call(*state.cursor);
    } catch (const DbError& e) {
        state.cursor.reset();
        // The driver's records of a failed step; the connection's Errors belong to its own thread's
        // calls, so a reader on another thread leaves them alone.
        if (!state.readerMoves && !e.Errors().empty()) {
            state.cs->errors = e.Errors();
        }
        throw;
    } catch (...) {
        state.cursor.reset();
        throw;
    }
}

}  // namespace

bool RecordsetState::NextFromCursor(std::vector<Value>& row) {
    return CallCursor(*this, [&](NativeCursor& c) { return c.Next(row); });
}

// Returns how many places of `out` were filled, counted from the front; TakeNextRows takes 0 as
// the end of the cursor.
size_t RecordsetState::NextRowsFromCursor(std::span<std::vector<Value>> out) {
    return CallCursor(*this, [&](NativeCursor& c) { return c.NextRows(out); });
}

void RecordsetState::Advance() {
    RequireOpen();
    RequireSession();
    // Rows in memory come before what the cursor or statement still holds, so they must be used up
    // first to keep the order.
    if (!rows.empty()) {
        current = std::move(rows.front());
        rows.pop_front();
        eof = false;
        return;
    }
    if (cursor) {
        bool read = false;
        try {
            read = NextFromCursor(current);
        } catch (...) {
            // The rows end at a step that failed: nothing of the row before stays current.
            current.clear();
            eof = true;
            throw;
        }
        if (read) {
            eof = false;
            return;
        }
        // The makers below set a cursor or a statement but not both, so from here control runs
        // down to the end of the rows.
        cursor.reset();
    }
    if (statement) {
        statement->RequireLive();
        const SQLRETURN rc = SQLFetch(statement->h);
        if (rc != SQL_NO_DATA) {
            statement->Check(rc);
            // `repairs` may be null: for a statement it is made only when the connection's text is
            // narrow.
            ReadRow(*statement, columns, current, repairs.get());
            eof = false;
            return;
        }
        // Every row is read: the statement goes back to the connection at once.
        statement.reset();
    }
    current.clear();
    eof = true;
}

// Appends what the cursor or statement still holds behind the rows already in memory. The current
// row is not among them but stays in `current`, so SetSort puts it back and Open counts it
// separately.
void RecordsetState::Materialise() {
    while (cursor) {
        std::vector<Value> row;
        if (!NextFromCursor(row)) {
            cursor.reset();
            break;
        }
        rows.push_back(std::move(row));
    }
    while (statement) {
        statement->RequireLive();
        const SQLRETURN rc = SQLFetch(statement->h);
        if (rc == SQL_NO_DATA) {
            statement.reset();
            break;
        }
        statement->Check(rc);
        std::vector<Value> row;
        ReadRow(*statement, columns, row, repairs.get());
        rows.push_back(std::move(row));
    }
}

// A linear search without regard to case in which the first match wins: with columns "id", "name",
// "ID" the name "Id" gives 0. No match gives npos, which callers turn into an error or -1.
size_t RecordsetState::FieldIndex(std::u16string_view name) const {
    for (size_t i = 0; i < columns.size(); ++i) {
        if (EqualsNoCase(columns[i].name, name)) {
            return i;
        }
    }
    return std::u16string::npos;
}

namespace {

// Positions a new recordset on its first row.
Recordset Opened(std::unique_ptr<RecordsetState> state) {
    // Must be set before Advance, which refuses a recordset that is not open. Reading the first
    // row here means `eof` is already right for an empty result.
    state->open = true;
    state->Advance();
    return RecordsetAccess::Make(std::move(state));
}

}  // namespace

Recordset MakeRecordset(std::unique_ptr<Statement> st) {
    std::vector<ColumnInfo> columns = DescribeColumns(*st);
    // A statement that yields no columns, such as an update, gives a recordset without state, for
    // which IsOpen is false.
    if (columns.empty()) {
        return Recordset();
    }
    auto state = std::make_unique<RecordsetState>();
    // Taken while `st` still owns the statement; it is moved away below.
    state->cs = st->cs;
    if (state->cs->narrowText) {
        // The layer decodes the texts of a driver with narrow functions.
        state->repairs = std::make_shared<TextRepairs>(columns.size());
    }
    state->columns = std::move(columns);
    state->statement = std::move(st);
    return Opened(std::move(state));
}

namespace {

std::unique_ptr<RecordsetState> RowsState(std::shared_ptr<ConnectionState> cs, std::vector<ColumnInfo> columns,
                                          std::deque<std::vector<Value>> rows, uint64_t generation) {
    auto state = std::make_unique<RecordsetState>();
    state->generation = generation;
    state->cs = std::move(cs);
    state->columns = std::move(columns);
    state->rows = std::move(rows);
    return state;
}

}  // namespace

Recordset MakeRowset(std::shared_ptr<ConnectionState> cs, std::vector<ColumnInfo> columns,
                     std::deque<std::vector<Value>> rows, uint64_t generation) {
    return Opened(RowsState(std::move(cs), std::move(columns), std::move(rows), generation));
}

Recordset MakeRowset(std::shared_ptr<ConnectionState> cs, NativeResult result) {
    if (!result.hasColumns) {
        return Recordset();
    }
    // Read in a statement of its own because `cs` is moved in the call below, where the order in
    // which arguments are evaluated is not fixed.
    const uint64_t generation = cs->generation;
    std::unique_ptr<RecordsetState> state =
        RowsState(std::move(cs), std::move(result.columns), std::move(result.rows), generation);
    // The cursor must be in place before Opened, whose Advance takes the first row from it when no
    // rows are in memory.
    state->cursor = std::move(result.cursor);
    state->repairs = std::move(result.repairs);
    return Opened(std::move(state));
}

}  // namespace detail

using detail::Raise;

// Field

const std::u16string& Field::Name() const {
    // Names, types and sizes come from the column descriptions, so unlike GetValue they need no
    // current row and work at the end of the rows too.
    return state_->columns[index_].name;
}
int32_t Field::Type() const {
    return state_->columns[index_].dbType;
}
int64_t Field::DefinedSize() const {
    return static_cast<int64_t>(state_->columns[index_].size);
}
bool Field::IsLong() const {
    const SQLSMALLINT t = state_->columns[index_].sqlType;
    return t == SQL_LONGVARCHAR || t == SQL_WLONGVARCHAR || t == SQL_LONGVARBINARY;
}
int32_t Field::Precision() const {
    // The same number as DefinedSize: ODBC reports the precision of a numeric column as its column
    // size.
    return static_cast<int32_t>(state_->columns[index_].size);
}
int32_t Field::NumericScale() const {
    return state_->columns[index_].digits;
}

// The reference points into the current row, so it must be copied if it is needed after a move or
// a SetValue.
const Value& Field::GetValue() const {
    state_->RequireCurrent();
    return state_->current[index_];
}

// Discards pieces appended earlier. The new value is visible through GetValue at once, but the
// database sees it only with Update.
void Field::SetValue(const Value& value) {
    state_->RequireCurrent();
    if (!state_->updatable) {
        Raise(hresult::IllegalOperation, u"The recordset cannot be updated: it was opened read-only.",
              u"ADODB.Field");
    }
    detail::PendingField& p = state_->pending[index_];
    p.changed = true;
    p.chunked = false;
    p.chunks.clear();
    p.value = value;
    state_->current[index_] = value;
}

// Collects a long text piece by piece. Unlike SetValue it leaves the current row alone until
// Update has written the joined text.
void Field::AppendChunk(std::u16string_view piece) {
    state_->RequireCurrent();
    if (!state_->updatable) {
        Raise(hresult::IllegalOperation, u"The recordset cannot be updated: it was opened read-only.",
              u"ADODB.Field");
    }
    detail::PendingField& p = state_->pending[index_];
    // The first piece starts a new text and does not extend a value set before: SetValue("a"),
    // then the pieces "b" and "c", writes "bc".
    if (!p.chunked) {
        p.chunks.clear();
    }
    p.changed = true;
    p.chunked = true;
    p.chunks.emplace_back(piece);
}

// Fields

size_t Fields::Count() const {
    state_->RequireOpen();
    return state_->columns.size();
}

Field Fields::operator[](size_t index) const {
    state_->RequireOpen();
    if (index >= state_->columns.size()) {
        detail::NotFound();
    }
    return Field(state_, index);
}

Field Fields::operator[](std::u16string_view name) const {
    state_->RequireOpen();
    const size_t index = state_->FieldIndex(name);
    if (index == std::u16string::npos) {
        detail::NotFound();
    }
    return Field(state_, index);
}

// Lets a caller ask for a column that may be missing: -1 takes the place of the error operator[]
// raises. A closed recordset still raises.
int32_t Fields::IndexOf(std::u16string_view name) const {
    state_->RequireOpen();
    const size_t index = state_->FieldIndex(name);
    return index == std::u16string::npos ? -1 : static_cast<int32_t>(index);
}

// Recordset

Recordset::Recordset() = default;
Recordset::~Recordset() = default;
Recordset::Recordset(Recordset&&) noexcept = default;
Recordset& Recordset::operator=(Recordset&&) noexcept = default;
Recordset::Recordset(std::unique_ptr<detail::RecordsetState> state) : state_(std::move(state)) {}

// A recordset that was closed, moved from or made from a statement without columns has no state
// and counts as closed.
bool Recordset::IsOpen() const {
    return state_ && state_->open;
}

// A copy of the counts, one for each column, or empty when none are kept. Relaxed loads are enough
// because no other data is read on the strength of them.
std::vector<uint64_t> Recordset::RepairedTexts() const {
    std::vector<uint64_t> counts;
    if (state_ && state_->repairs) {
        for (const std::atomic<uint64_t>& count : state_->repairs->perColumn) {
            counts.push_back(count.load(std::memory_order_relaxed));
        }
    }
    return counts;
}

// The rows, cursor and statement go with the state, and so do unwritten changes. Closing twice
// does no harm.
void Recordset::Close() {
    state_.reset();
}

// Gives a recordset without state the same error as a closed one and saves callers from testing
// the pointer themselves.
static detail::RecordsetState& Require(const std::unique_ptr<detail::RecordsetState>& state) {
    if (!state) {
        Raise(hresult::ObjectClosed, u"Operation is not allowed when the object is closed.", detail::kSource);
    }
    state->RequireOpen();
    return *state;
}

bool Recordset::Eof() const {
    return Require(state_).eof;
}

// The span looks into the current row, so it holds only until the recordset moves.
std::span<const Value> Recordset::CurrentRow() const {
    const detail::RecordsetState& s = Require(state_);
    s.RequireCurrent();
    return s.current;
}

// Moves past the current row and fills `rows` from the front, returning how many were filled, 0 at
// the end. Opened has already made the first row current, so a full walk reads CurrentRow before
// its first call. `rows` needs at least one place, since the single-row path writes to its front.
size_t Recordset::TakeNextRows(std::span<std::vector<Value>> rows) {
    detail::RecordsetState& s = Require(state_);
    // At the end RequireCurrent is certain to raise, so a call after the one that returned 0 is an
    // error, as in MoveNext.
    if (s.eof) {
        s.RequireCurrent();
    }
    // The cursor may fill a batch only when no rows wait in memory, or it would overtake them:
    // with two waiting, two calls return 1 each before the first batch.
    if (s.rows.empty() && s.cursor && !s.updatable) {
        s.RequireSession();
        size_t taken = 0;
        try {
            taken = s.NextRowsFromCursor(rows);
        } catch (...) {
            // As Advance ends the rows at a step that failed.
            s.current.clear();
            s.eof = true;
            throw;
        }
        if (taken > 0) {
            // The fields of the current row stay addressable.
            s.current.resize(s.columns.size());
            return taken;
        }
        // With the cursor gone, MoveNext below finds no source left and sets `eof`.
        s.cursor.reset();
    }
    // Rows in memory, a driver's statement, or past the cursor's last row: one move.
    MoveNext();
    if (s.eof) {
        return 0;
    }
    // The swap hands over the row without copying it and leaves the caller's old vector in
    // `current`. Its values mean nothing as a row, but the resize keeps each column's index in
    // range.
    s.current.swap(rows.front());
    s.current.resize(s.columns.size());
    return 1;
}

void Recordset::MoveNext() {
    detail::RecordsetState& s = Require(state_);
    if (s.eof) {
        s.RequireCurrent();
    }
    s.Advance();
    // Changes not written by Update are dropped, so they cannot be carried over to the next row.
    if (s.updatable) {
        s.pending.assign(s.columns.size(), detail::PendingField{});
    }
}

Fields Recordset::GetFields() const {
    return Fields(&Require(state_));
}

// Allows rows in memory or a native cursor to be moved on another thread. The flag makes
// CallCursor keep a failed step's records out of the connection's errors; on false nothing
// changes.
bool Recordset::LetReaderMove() {
    detail::RecordsetState& s = Require(state_);
    // A driver's statement is fetched on the connection's thread only; an updatable recordset
    // writes through the connection.
    if (s.statement || s.updatable) {
        return false;
    }
    s.readerMoves = true;
    return true;
}

void Recordset::RequireSession() const {
    Require(state_).RequireSession();
}

void Recordset::SetCacheSize(int32_t rows) {
    detail::RecordsetState& s = Require(state_);
    if (rows < 1) {
        Raise(hresult::InvalidArgument, u"The cache size must be at least 1.", detail::kSource);
    }
    s.cacheSize = rows;
}

int32_t Recordset::CacheSize() const {
    return Require(state_).cacheSize;
}

// Sorts the current row and those after it; rows already passed are gone. "name desc, city" gives
// two keys, `name` descending and then `city` ascending. The names are resolved before a row is
// touched, so an unknown one leaves the recordset as it was.
void Recordset::SetSort(std::u16string_view sort) {
    detail::RecordsetState& s = Require(state_);
    struct Key {
        size_t column;
        bool descending;
    };
    std::vector<Key> keys;
    // The last item sets `start` one past the size, which ends the loop: "a,b" takes items at 0
    // and 2, then `start` is 4. Empty items are skipped, so an empty sort gives no keys and keeps
    // the order.
    for (size_t start = 0; start <= sort.size();) {
        size_t comma = sort.find(u',', start);
        if (comma == std::u16string_view::npos) {
            comma = sort.size();
        }
        std::u16string item = detail::Trim(sort.substr(start, comma - start));
        start = comma + 1;
        if (item.empty()) {
            continue;
        }
        bool descending = false;
        // Only a last word of ASC or DESC is a direction; any other belongs to the name. "Order
        // Date" stays whole, while "Order Date desc" sorts that column downwards.
        const size_t space = item.find_last_of(u" \t");
        if (space != std::u16string::npos) {
            const std::u16string word = detail::Trim(std::u16string_view(item).substr(space));
            if (detail::EqualsNoCase(word, u"DESC") || detail::EqualsNoCase(word, u"ASC")) {
                descending = detail::EqualsNoCase(word, u"DESC");
                item = detail::Trim(std::u16string_view(item).substr(0, space));
            }
        }
        const size_t column = s.FieldIndex(item);
        if (column == std::u16string::npos) {
            detail::NotFound();
        }
        keys.push_back(Key{column, descending});
    }
    s.Materialise();
    // The current row was already taken out of `rows`, so without this it would be missing from
    // the sorted result.
    if (!s.eof) {
        s.rows.push_front(std::move(s.current));
    }
    std::stable_sort(s.rows.begin(), s.rows.end(),
                     [&](const std::vector<Value>& a, const std::vector<Value>& b) {
                         for (const Key& k : keys) {
                             const int c = detail::CompareValues(a[k.column], b[k.column]);
                             if (c != 0) {
                                 // The first key that differs decides. Descending turns the whole
                                 // order round, so nulls, first when ascending, come last.
                                 return k.descending ? c > 0 : c < 0;
                             }
                         }
                         return false;
                     });
    // Makes the first row in the new order current, or stays at the end if no rows were left.
    s.Advance();
}

Recordset Recordset::Open(const Connection& connection, std::u16string_view sql, LockType lock) {
    if (!connection.state_) {
        Raise(hresult::InvalidConnection,
              u"The connection cannot be used to perform this operation. It is either closed or invalid in "
              u"this context.",
              detail::kSource);
    }
    std::optional<detail::SelectParts> parts;
    // Parsed before anything is executed, so a SELECT that Update could not turn into an UPDATE
    // never reaches the database.
    if (lock == LockType::Optimistic) {
        parts = detail::ParseSingleTableSelect(sql);
        if (!parts) {
            Raise(hresult::IllegalOperation,
                  u"An updatable recordset needs \"select <columns> from <table> [where <condition>]\".",
                  detail::kSource);
        }
    }
    Recordset rs = detail::ExecuteText(connection.state_, sql, nullptr);
    if (!rs.IsOpen() || lock != LockType::Optimistic) {
        return rs;
    }
    detail::RecordsetState& s = *rs.state_;
    // Reading everything now lets the rows be counted and frees the cursor or statement before
    // Update writes on the connection.
    s.Materialise();
    // Opened has moved the first row into `current`, so a result of one row has none in `rows` and
    // counts 0 + 1 = 1.
    s.rowCount = s.rows.size() + (s.eof ? 0 : 1);
    s.updatable = true;
    s.table = parts->table;
    s.condition = parts->condition;
    s.pending.assign(s.columns.size(), detail::PendingField{});
    return rs;
}

// Writes the changed fields with the driver, long texts in the pieces they were appended in.
static void WriteThroughDriver(detail::RecordsetState& s, const std::u16string& sql,
                               const std::vector<size_t>& changed) {
    detail::Statement st(s.cs);
    detail::ApplyTimeout(st);
    st.Check(detail::Prepare(st, sql));
    std::vector<detail::ParameterSlot> slots(changed.size());
    // Sized once and not grown afterwards: ODBC reads a bound length at execution, through the
    // address given at binding.
    std::vector<SQLLEN> atExec(changed.size());
    for (size_t k = 0; k < changed.size(); ++k) {
        detail::PendingField& p = s.pending[changed[k]];
        const SQLUSMALLINT index = static_cast<SQLUSMALLINT>(k + 1);
        if (p.chunked) {
            // Long texts travel in the pieces they were appended in.
            size_t total = 0;
            for (const std::u16string& c : p.chunks) {
                total += c.size();
            }
            // The length is in bytes, two for each UTF-16 unit: pieces of 3 and 4 units give 14.
            atExec[k] = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(total * 2));
            // In place of a buffer the driver gets k + 1 as a token, which SQLParamData hands back
            // to tell which parameter it wants. Adding 1 keeps the first token from being a null
            // pointer.
            st.Check(SQLBindParameter(st.h, index, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR,
                                      std::max<size_t>(total, 1), 0, reinterpret_cast<SQLPOINTER>(k + 1), 0,
                                      &atExec[k]));
        } else {
            slots[k].value = p.value;
            detail::BindParameter(st, index, slots[k]);
        }
    }
    detail::Record(sql);
    SQLRETURN rc = detail::ExecutePrepared(st);
    // Each SQLParamData call names the next parameter that wants data. Once none is left it runs
    // the statement, and its return code is then that of the UPDATE.
    while (rc == SQL_NEED_DATA) {
        SQLPOINTER token = nullptr;
        rc = SQLParamData(st.h, &token);
        if (rc != SQL_NEED_DATA) {
            break;
        }
        const size_t k = reinterpret_cast<size_t>(token) - 1;
        for (const std::u16string& c : s.pending[changed[k]].chunks) {
            if (!c.empty()) {
                st.Check(
                    SQLPutData(st.h, const_cast<char16_t*>(c.data()), static_cast<SQLLEN>(c.size() * 2)));
            }
        }
    }
    // SQL_NO_DATA means the condition matched no row, which is not treated as an error.
    if (rc != SQL_NO_DATA) {
        st.Check(rc);
    }
}

void Recordset::Update() {
    detail::RecordsetState& s = Require(state_);
    if (!s.updatable) {
        Raise(hresult::IllegalOperation, u"The recordset cannot be updated: it was opened read-only.",
              detail::kSource);
    }
    s.RequireCurrent();
    // The UPDATE addresses the rows of the SELECT's condition; with more than one row it would change
    // rows that were not meant.
    if (s.rowCount != 1) {
        Raise(hresult::IllegalOperation, u"Only a recordset of exactly one row can be updated.",
              detail::kSource);
    }
    std::u16string sql = u"update " + s.table + u" set ";
    std::vector<size_t> changed;
    // `changed[k]` is the column behind the k-th question mark. With columns id, name, note and
    // the last two changed, it holds 1 and 2 and the text reads "set name = ?, note = ?".
    for (size_t i = 0; i < s.pending.size(); ++i) {
        if (s.pending[i].changed) {
            sql += (changed.empty() ? u"" : u", ") + s.columns[i].name + u" = ?";
            changed.push_back(i);
        }
    }
    if (changed.empty()) {
        return;
    }
    // The condition is the SELECT's own text. Without one the UPDATE covers the whole table, which
    // the test above allows only if a single row was read.
    if (!s.condition.empty()) {
        sql += u" where " + s.condition;
    }
    if (s.cs->native) {
        std::vector<Value> values;
        for (size_t i : changed) {
            const detail::PendingField& p = s.pending[i];
            // The native path takes a text as one value, so the pieces are joined here and not
            // sent one by one.
            if (p.chunked) {
                std::u16string whole;
                for (const std::u16string& c : p.chunks) {
                    whole += c;
                }
                values.emplace_back(std::move(whole));
            } else {
                values.push_back(p.value);
            }
        }
        detail::Record(sql);
        s.cs->native->Execute(sql, values);
    } else {
        WriteThroughDriver(s, sql, changed);
    }
    // Reached only when the write did not throw, so after a failure the changes are still pending
    // and Update can be called again. Clearing them keeps a second Update from writing the same
    // values twice.
    for (size_t i : changed) {
        detail::PendingField& p = s.pending[i];
        if (p.chunked) {
            std::u16string whole;
            for (const std::u16string& c : p.chunks) {
                whole += c;
            }
            // SetValue had already put its value in the current row; appended text shows there
            // only from now on.
            s.current[i] = Value(std::move(whole));
        }
        p = detail::PendingField{};
    }
}

}  // namespace orvado
