#include "OleDBIterator.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <typeinfo>

#include "OleDBError.h"
#include "OleDBModel.h"
#include "OleDBObject.h"
#include "OleDBSqlText.h"
#include "model/ORVVector.h"
#include "output/ORVOutStream.h"

namespace orvoledb {

namespace {

constexpr int32_t kObjectFailed = 3049;
// The cause of a field that cannot become its attribute's value, as the layer words its own.
orvado::DbError Unconvertible(const char16_t* source, const orvado::Value& field, const KXString& attribute,
                              const char16_t* type) {
    return orvado::DbError(orvado::hresult::CantConvertValue,
                           u"The value " + field.ToText() + u" of the field " +
                               static_cast<std::u16string>(attribute) + u" cannot become " + type + u".",
                           source);
}

// A double that is a whole number within 64 bits (2^63 itself is beyond them).
bool WholeInteger(double d, int64_t& out) {
    const double rounded = std::nearbyint(d);
    if (!std::isfinite(rounded) || rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) {
        return false;
    }
    out = static_cast<int64_t>(rounded);
    return true;
}

std::u16string FieldText(const orvado::Value& field) {
    if (field.Kind() == orvado::ValueKind::Double) {
        return std::u16string(ORVData(field.AsDouble()).AsCharP(u""));
    }
    return field.ToText();
}

ORVData TextData(const std::u16string& text) {
    return ORVData(text.data(), static_cast<uint32_t>(text.size()), ORV::Duplicate);
}

// A number sent as its text, as ODBC drivers send DECIMAL and NUMERIC values (the SQLite driver
// does): the whole text, in the C locale's form, or nothing.
template <class Number>
std::optional<Number> NumberOfText(const orvado::Value& field) {
    if (field.Kind() != orvado::ValueKind::Text) {
        return std::nullopt;
    }
    const std::u16string& text = field.AsText();
    char narrow[64];
    if (text.empty() || text.size() >= sizeof narrow) {
        return std::nullopt;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] > 0x7F) {
            return std::nullopt;
        }
        narrow[i] = static_cast<char>(text[i]);
    }
    Number number{};
    const auto [end, error] = std::from_chars(narrow, narrow + text.size(), number);
    if (error != std::errc() || end != narrow + text.size()) {
        return std::nullopt;
    }
    return number;
}

// False when the field has no value of the type; `invalidDate` tells that the cause is a date the data
// model cannot hold.
bool Convert(const orvado::Value& field, ORV::DataType type, bool nullTextsEmpty, ORVData& out, bool& invalidDate) {
    using orvado::ValueKind;
    if (field.IsNull() || field.IsEmpty()) {
        out = nullTextsEmpty && type == ORV::String ? ORVData(u"") : ORVData(0, ORV::Null);
        return true;
    }
    switch (type) {
        case ORV::Boolean:
            if (field.Kind() == ValueKind::Bool) {
                out = ORVData(field.AsBool());
                return true;
            }
            if (field.Kind() == ValueKind::Int) {
                out = ORVData(field.AsInt() != 0);
                return true;
            }
            return false;
        case ORV::Integer:
        case ORV::Duration: {
            // An Integer holds 64 bits, a Duration 32.
            const int64_t low = type == ORV::Integer ? std::numeric_limits<int64_t>::min() : INT32_MIN;
            const int64_t high = type == ORV::Integer ? std::numeric_limits<int64_t>::max() : INT32_MAX;
            int64_t n = 0;
            if (field.Kind() == ValueKind::Int) {
                n = field.AsInt();
            } else if (field.Kind() == ValueKind::Bool) {
                n = field.AsBool() ? 1 : 0;
            } else if (const std::optional<int64_t> whole = NumberOfText<int64_t>(field)) {
                n = *whole;
            } else if (const std::optional<double> written = NumberOfText<double>(field)) {
                if (!WholeInteger(*written, n)) {
                    return false;
                }
            } else if (field.Kind() != ValueKind::Double || !WholeInteger(field.AsDouble(), n)) {
                return false;
            }
            if (n < low || n > high) {
                return false;
            }
            out = ORVData(n, type);
            return true;
        }
        case ORV::Float:
            if (field.Kind() == ValueKind::Double) {
                out = ORVData(field.AsDouble());
                return true;
            }
            if (field.Kind() == ValueKind::Int) {
                out = ORVData(static_cast<double>(field.AsInt()));
                return true;
            }
            if (const std::optional<double> written = NumberOfText<double>(field)) {
                out = ORVData(*written);
                return true;
            }
            return false;
        case ORV::DateTime: {
            if (field.Kind() != ValueKind::Timestamp) {
                return false;
            }
            std::optional<ORVData> value = OleDBDateTimeOf(field.AsTimestamp());
            if (!value) {
                invalidDate = true;
                return false;
            }
            out = std::move(*value);
            return true;
        }
        case ORV::String:
            out = field.Kind() == ValueKind::Text ? TextData(field.AsText()) : TextData(FieldText(field));
            return true;
        default:
            out = ORVData();
            return true;
    }
}

}  // namespace

// What one step of a walk found, made on whichever thread moved the recordset and taken on the
// caller's: the statuses, their texts and the messages are made as the step is taken.
struct OleDBStep {
    enum class Kind {
        Row,         // the row's object
        FailedRow,   // a field that cannot become its attribute's value: 3049 and the cause
        RowThrew,    // anything else that escaped the making of the row's object
        End,         // past the last row
        FailedMove,  // the layer's failure to move
        MoveThrew,   // anything else that escaped the move
    };
    // Why a step failed; kept apart, so that the steps of the many rows that do not fail stay small.
    struct Failure {
        std::optional<orvado::DbError> cause;
        std::exception_ptr thrown;
    };

    Kind kind = Kind::Row;
    // "Invalid date field !" goes to the error stream as the failed row is taken.
    bool invalidDate = false;
    ORVObject object;
    std::unique_ptr<Failure> failure;

    void Fail(Kind why, const orvado::DbError& cause) {
        kind = why;
        failure = std::make_unique<Failure>();
        failure->cause = cause;
    }
    void Fail(Kind why, std::exception_ptr thrown) {
        kind = why;
        failure = std::make_unique<Failure>();
        failure->thrown = std::move(thrown);
    }

    // After it nothing more is read ahead.
    bool EndsWalk() const noexcept {
        return kind == Kind::End || kind == Kind::FailedMove || kind == Kind::MoveThrew;
    }
};

namespace {

// Rows taken on the caller's thread before the walk is read ahead: a look-up by key, which reads a
// row or two, never pays for threads.
constexpr uint32_t kRowsBeforeReadAhead = 64;
// Rows read, made into objects and handed over at a time.
constexpr size_t kPieceSize = 256;
// Threads that make objects of the rows the reading thread took: making them (values, objects and
// their CRCs) costs more than reading, so two keep pace with it.
constexpr size_t kBuilders = 2;

// Pieces read ahead at most. A caller that takes its rows in batches of the cache size (a transfer's
// read batch) and then works through them needs the next batch read meanwhile: two batches ahead,
// within bounds that keep memory small.
size_t PiecesAhead(int32_t cacheSize) {
    const size_t rows = std::clamp<size_t>(2 * static_cast<size_t>(cacheSize), 4 * kPieceSize, 16384);
    return (rows + kPieceSize - 1) / kPieceSize;
}

}  // namespace

// Reads a walk ahead of its caller: one thread moves the recordset and takes its rows, a few more make
// their values and objects, and the caller takes the steps in the order of the rows. The threads end
// after the step that ends the walk, or at once when this is destroyed.
class OleDBReadAhead {
public:
    explicit OleDBReadAhead(OleDBIterator& walk)
        : walk_(walk),
          attributes_(walk.Owner().GetNbAttribute()),
          piecesAhead_(PiecesAhead(walk.cacheSize_)),
          keepCrcs_(walk.Owner().ObjectCrcsWanted()) {
        // The reader last: a thread that cannot start leaves the recordset untouched (std::system_error).
        try {
            for (std::thread& builder : builders_) {
                builder = std::thread([this] { Run<&OleDBReadAhead::BuildPieces>("orv-read-build"); });
            }
            reader_ = std::thread([this] { Run<&OleDBReadAhead::ReadPieces>("orv-read-ahead"); });
        } catch (...) {
            Stop();
            throw;
        }
    }
    ~OleDBReadAhead() { Stop(); }
    OleDBReadAhead(const OleDBReadAhead&) = delete;
    OleDBReadAhead& operator=(const OleDBReadAhead&) = delete;

    // The next step; waits while it is not made yet. The last piece ends with a step that ends the
    // walk, so there is one; a thread that failed for want of memory ends the walk with its exception.
    OleDBStep Next() {
        if (at_ == taking_.size()) {
            {
                std::unique_lock lock(mutex_);
                built_.wait(lock, [this] { return made_.contains(next_) || abandoned_; });
                if (!made_.contains(next_)) {
                    OleDBStep failed;
                    failed.Fail(OleDBStep::Kind::MoveThrew, abandoned_);
                    return failed;
                }
                auto made = made_.find(next_);
                taking_ = std::move(made->second);
                made_.erase(made);
                ++next_;
                --inFlight_;
            }
            at_ = 0;
            room_.notify_one();
        }
        return std::move(taking_[at_++]);
    }

private:
    // Rows as the reader took them, then the step that ends the walk, if one does.
    struct Rows {
        uint64_t sequence = 0;
        std::vector<std::vector<orvado::Value>> rows;
        size_t count = 0;
        std::optional<OleDBStep> last;
    };

    bool Stopped() const noexcept { return stop_.load(std::memory_order_relaxed); }

    void Stop() noexcept {
        {
            const std::lock_guard lock(mutex_);
            stop_.store(true, std::memory_order_relaxed);
        }
        room_.notify_one();
        rowsRead_.notify_all();
        if (reader_.joinable()) {
            reader_.join();
        }
        for (std::thread& builder : builders_) {
            if (builder.joinable()) {
                builder.join();
            }
        }
    }

    // What escaped a thread outside the moves and rows (memory for its pieces): every thread stops and
    // the caller gets it at its next step that is not made.
    void Abandon(std::exception_ptr failure) noexcept {
        {
            const std::lock_guard lock(mutex_);
            if (!abandoned_) {
                abandoned_ = std::move(failure);
            }
            stop_.store(true, std::memory_order_relaxed);
        }
        room_.notify_one();
        rowsRead_.notify_all();
        built_.notify_one();
    }

    // A worker's body; whatever it throws abandons the walk.
    template <void (OleDBReadAhead::*Body)()>
    void Run(const char* name) noexcept {
        pthread_setname_np(pthread_self(), name);
        try {
            (this->*Body)();
        } catch (...) {
            Abandon(std::current_exception());
        }
    }

    void ReadPieces() {
        orvado::Recordset& recordset = walk_.rows_;
        for (uint64_t sequence = 0;; ++sequence) {
            std::unique_ptr<Rows> piece;
            {
                std::unique_lock lock(mutex_);
                room_.wait(lock, [this] { return Stopped() || inFlight_ < piecesAhead_; });
                if (Stopped()) {
                    return;
                }
                ++inFlight_;
                if (!spare_.empty()) {
                    piece = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            if (!piece) {
                piece = std::make_unique<Rows>();
                piece->rows.resize(kPieceSize);
            }
            piece->sequence = sequence;
            piece->count = 0;
            piece->last.reset();
            while (piece->count < kPieceSize && !piece->last && !Stopped()) {
                try {
                    const size_t taken = recordset.TakeNextRows(std::span(piece->rows).subspan(piece->count));
                    if (taken == 0) {
                        piece->last.emplace().kind = OleDBStep::Kind::End;
                    }
                    piece->count += taken;
                } catch (const orvado::DbError& e) {
                    piece->last.emplace().Fail(OleDBStep::Kind::FailedMove, e);
                } catch (...) {
                    piece->last.emplace().Fail(OleDBStep::Kind::MoveThrew, std::current_exception());
                }
            }
            const bool ends = piece->last.has_value();
            {
                const std::lock_guard lock(mutex_);
                toBuild_.push_back(std::move(piece));
                readingEnded_ = ends;
            }
            if (ends) {
                // Builders waiting for rows learn that none follow.
                rowsRead_.notify_all();
                return;
            }
            rowsRead_.notify_one();
        }
    }

    void BuildPieces() {
        std::vector<ORVData> values(attributes_);
        for (;;) {
            std::unique_ptr<Rows> piece;
            {
                std::unique_lock lock(mutex_);
                rowsRead_.wait(lock, [this] { return Stopped() || !toBuild_.empty() || readingEnded_; });
                if (Stopped() || toBuild_.empty()) {
                    return;
                }
                piece = std::move(toBuild_.front());
                toBuild_.pop_front();
            }
            std::vector<OleDBStep> steps;
            steps.reserve(piece->count + 1);
            for (size_t r = 0; r < piece->count && !Stopped(); ++r) {
                OleDBStep& step = steps.emplace_back();
                try {
                    step = walk_.ReadRow(piece->rows[r], values, nullptr);
                    if (step.kind == OleDBStep::Kind::Row) {
                        step.object = walk_.MakeObject(values, piece->rows[r], keepCrcs_);
                    }
                } catch (...) {
                    step.Fail(OleDBStep::Kind::RowThrew, std::current_exception());
                }
            }
            if (piece->last) {
                steps.push_back(std::move(*piece->last));
            }
            {
                const std::lock_guard lock(mutex_);
                made_.emplace(piece->sequence, std::move(steps));
                spare_.push_back(std::move(piece));
            }
            built_.notify_one();
        }
    }

    OleDBIterator& walk_;
    const size_t attributes_;
    const size_t piecesAhead_;
    // Computed by the builders while the objects' reader will ask for them.
    const bool keepCrcs_;
    std::mutex mutex_;
    std::condition_variable room_;      // the reader may take another piece of rows, or is to stop
    std::condition_variable rowsRead_;  // rows wait for a builder, none will follow, or stop
    std::condition_variable built_;     // a piece of steps is made
    std::atomic<bool> stop_{false};
    std::exception_ptr abandoned_;
    size_t inFlight_ = 0;  // pieces being read, waiting or made, not yet taken
    bool readingEnded_ = false;
    std::deque<std::unique_ptr<Rows>> toBuild_;
    std::vector<std::unique_ptr<Rows>> spare_;  // pieces made, their rows' room kept for the reader
    std::map<uint64_t, std::vector<OleDBStep>> made_;
    uint64_t next_ = 0;
    // The caller's own: the steps it takes from, and how far.
    std::vector<OleDBStep> taking_;
    size_t at_ = 0;
    std::thread reader_;
    std::array<std::thread, kBuilders> builders_;
};

OleDBIterator::OleDBIterator(OleDBClass& owner, const KXString& condition, const KXString& orderBy,
                             uint32_t maximum, bool lock)
    : ORVInternalIterator(owner),
      condition_(condition),
      orderBy_(orderBy),
      cacheSize_(maximum == 0 ? 1 : static_cast<int32_t>(std::min<uint32_t>(maximum, INT32_MAX))),
      lock_(lock),
      source_(owner.Connection().Rules().source),
      values_(owner.GetNbAttribute()) {}

OleDBIterator::OleDBIterator(OleDBClass& owner, OleDBLookUpSelect select, uint32_t maximum, OleDBSelectWalk walk)
    : OleDBIterator(owner, KXString(), KXString(), maximum, false) {
    select_ = std::move(select);
    selectWalk_ = walk;
}

OleDBIterator::OleDBIterator(OleDBClass& owner, std::u16string select, uint32_t maximum, OleDBSelectWalk walk)
    : OleDBIterator(owner, OleDBLookUpSelect{std::move(select), {}}, maximum, walk) {}

OleDBIterator::OleDBIterator(OleDBClass& owner, const std::vector<std::vector<orvado::Value>>& rows)
    : OleDBIterator(owner, KXString(), KXString(), 1, false) {
    given_ = &rows;
}

OleDBIterator::~OleDBIterator() {
    // The worker moves the recordset: it ends before anything else goes.
    ahead_.reset();
    ReportRepairedTexts();
}

void OleDBIterator::ReportRepairedTexts() noexcept {
    try {
        const std::vector<uint64_t> counts = rows_.RepairedTexts();
        const OleDBClass& owner = Owner();
        for (uint32_t i = 0; i < counts.size() && i < owner.GetNbAttribute(); ++i) {
            if (counts[i] != 0) {
                KXString line;
                line.Format(u"%s.%s: %s text(s) held bytes that are not UTF-8, read with U+FFFD in their place.",
                            owner.GetName(), owner.GetAttribute(i).GetName(),
                            KXString(orvado::FromUtf8(std::to_string(counts[i]))));
                WrnStream << line << std::endl;
            }
        }
    } catch (...) {
        // Out of memory for the lines: the texts were read all the same.
    }
}

OleDBClass& OleDBIterator::Owner() const {
    return static_cast<OleDBClass&>(GetClass());
}

ORVStatus OleDBIterator::vGetNext() {
    current_ = ORVObject();
    rowValuesHeld_ = false;
    if (given_) {
        if (nextGiven_ == given_->size()) {
            return ORVErrorAt(__FILE__, __LINE__, ORVStatusNumber::EndOfIteration);
        }
        // The unopened recordset answers a field past a row's end as a missing field.
        const std::vector<orvado::Value>& row = (*given_)[nextGiven_++];
        OleDBStep step = ReadRow(row, values_, &rows_);
        return TakeRowValues(step, row);
    }
    try {
        if (ahead_) {
            // A move would fail here once the connection closed, whatever was read ahead.
            rows_.RequireSession();
            OleDBStep step = ahead_->Next();
            if (step.EndsWalk()) {
                ahead_.reset();
            }
            return Take(step);
        }
        OleDBClass& owner = Owner();
        if (!open_) {
            if (!select_.text.empty() && selectWalk_.streamed) {
                rows_ = owner.Connection().ExecuteRead(select_.text, reader_);
            } else if (!select_.text.empty()) {
                // A SELECT of key lists reads a few hundred rows.
                rows_ = owner.Connection().ExecuteLookUps(select_);
            } else if (const std::u16string select = owner.SelectText(condition_, orderBy_, lock_);
                       orderBy_.IsNull() && !lock_ && owner.IsKeyCondition(condition_)) {
                rows_ = owner.Connection().ExecuteLookUp(select,
                                                         owner.RowKey(static_cast<std::u16string>(condition_)));
            } else if (lock_) {
                // The rows' locks belong to the connection's own transaction.
                rows_ = owner.Connection().Execute(select);
            } else {
                rows_ = owner.Connection().ExecuteRead(select, reader_);
            }
            rows_.SetCacheSize(cacheSize_);
            nullTextsEmpty_ = owner.Connection().Kind() == OleDBProviderKind::Oracle &&
                      owner.Connection().Rules().emptyOracleNullTexts;
            open_ = true;
            rowsTaken_ = 0;
        } else {
            rows_.MoveNext();
        }
        if (rows_.Eof()) {
            OleDBStep end;
            end.kind = OleDBStep::Kind::End;
            return Take(end);
        }
        OleDBStep step = ReadRow(rows_.CurrentRow(), values_, &rows_);
        // Builders read the rows without the recordset: each must hold a field for every column.
        // They are there to make objects: a caller that reads values alone reads on here.
        if (++rowsTaken_ == kRowsBeforeReadAhead && objectsTaken_ && selectWalk_.readAhead &&
            rows_.GetFields().Count() >= owner.ColumnNames().size() && rows_.LetReaderMove()) {
            // The reader moves the recordset from here on: this row's object is made while its fields
            // stand.
            if (step.kind == OleDBStep::Kind::Row) {
                step.object = MakeObject(values_, rows_.CurrentRow(), false);
            }
            try {
                ahead_ = std::make_unique<OleDBReadAhead>(*this);
            } catch (const std::system_error&) {
                // No thread to be had: the walk goes on here.
            }
            return Take(step);
        }
        return TakeRowValues(step, rows_.CurrentRow());
    } catch (const orvado::DbError& e) {
        ahead_.reset();
        return OleDBTranslateError(e, __FILE__, __LINE__, Owner().GetConnectionP());
    }
}

OleDBStep OleDBIterator::ReadRow(std::span<const orvado::Value> row, std::vector<ORVData>& values,
                                 const orvado::Recordset* fields) const {
    OleDBClass& owner = Owner();
    OleDBStep step;
    // A vector attribute added since the walk began.
    if (values.size() < owner.GetNbAttribute()) {
        values.resize(owner.GetNbAttribute());
    }
    for (uint32_t i = 0; i < owner.GetNbAttribute(); ++i) {
        const ORVAttribute& attribute = owner.GetAttribute(i);
        const ORV::DataType type = attribute.GetType();
        if (type == ORV::ORVVector) {
            values[i] = ORVData(new ORVVector, ORV::TakeOwnership);
            continue;
        }
        try {
            // A field past the row's columns fails as the layer reports a missing field.
            const orvado::Value& field = i < row.size() ? row[i] : (*fields)[i].GetValue();
            if (!Convert(field, type, nullTextsEmpty_, values[i], step.invalidDate)) {
                const char16_t* typeName = ORVDatatype(type).GetName();
                throw Unconvertible(source_, field, attribute.GetName(), typeName);
            }
        } catch (const orvado::DbError& e) {
            step.Fail(OleDBStep::Kind::FailedRow, e);
            return step;
        }
    }
    return step;
}

ORVObject OleDBIterator::MakeObject(std::vector<ORVData>& values, std::span<const orvado::Value> fields,
                                    bool keepCrc) const {
    // The row's values go to its object; the next row refills them.
    OleDBObject* object = Owner().NewRowObject(std::move(values));
    ORVObject handle = object->NewObject();
    if (keepCrc) {
        object->KeepObjectCrc();
    }
    return vObjectOfRow(std::move(handle), fields);
}

ORVObject OleDBIterator::vObjectOfRow(ORVObject row, std::span<const orvado::Value>) const {
    return row;
}

ORVStatus OleDBIterator::Take(OleDBStep& step) {
    switch (step.kind) {
        case OleDBStep::Kind::Row:
            current_ = std::move(step.object);
            return ORVStatus();
        case OleDBStep::Kind::FailedRow: {
            if (step.invalidDate) {
                ErrStream << u"Invalid date field !" << std::endl;
            }
            ORVStatus failed = ORVErrorAt(__FILE__, __LINE__, kObjectFailed);
            failed.Add(OleDBTranslateError(*step.failure->cause, __FILE__, __LINE__, Owner().GetConnectionP()));
            return failed;
        }
        case OleDBStep::Kind::End:
            open_ = false;
            ReportRepairedTexts();
            rows_.Close();
            if (reader_) {
                reader_->Finished();
                reader_.reset();
            }
            return ORVErrorAt(__FILE__, __LINE__, ORVStatusNumber::EndOfIteration);
        case OleDBStep::Kind::FailedMove:
            return OleDBTranslateError(*step.failure->cause, __FILE__, __LINE__, Owner().GetConnectionP());
        case OleDBStep::Kind::RowThrew:
        case OleDBStep::Kind::MoveThrew:
            std::rethrow_exception(step.failure->thrown);
    }
    return ORVStatus();
}

ORVStatus OleDBIterator::TakeRowValues(OleDBStep& step, std::span<const orvado::Value> fields) {
    if (step.kind != OleDBStep::Kind::Row) {
        return Take(step);
    }
    rowValuesHeld_ = true;
    rowFields_ = fields;
    return ORVStatus();
}

bool OleDBIterator::ValuesAnswerForObjects() const noexcept {
    return typeid(*this) == typeid(OleDBIterator);
}

ORVObject OleDBIterator::vGetObject() {
    objectsTaken_ = true;
    if (rowValuesHeld_) {
        rowValuesHeld_ = false;
        current_ = MakeObject(values_, rowFields_, false);
    }
    return current_;
}

ORVData OleDBIterator::vGetData(uint32_t index) {
    if (rowValuesHeld_ && index < values_.size() && ValuesAnswerForObjects()) {
        // What the row's object would answer: a value of its attribute's type as it is, a Null as Null.
        const ORVData& value = values_[index];
        if (value.GetType() == ORV::Null) {
            return ORVData(0, ORV::Null);
        }
        if (value.GetType() == Owner().GetAttribute(index).GetType()) {
            return value;
        }
    }
    const ORVObject object = vGetObject();
    return object.IsValid() ? object.GetData(index) : ORVData();
}

ORVStatus OleDBIterator::vReset() {
    ahead_.reset();
    open_ = false;
    current_ = ORVObject();
    rowValuesHeld_ = false;
    ReportRepairedTexts();
    // Rows not read to their end: the reader's session goes with its statement.
    reader_.reset();
    rows_.Close();
    return ORVStatus();
}

}  // namespace orvoledb
