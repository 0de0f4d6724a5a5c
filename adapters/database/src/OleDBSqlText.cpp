/*
 * Writes the SQL text and the bound values that carry data to the database, following the provider
 * kind and dialect held in an OleDBSqlForm. Dates pass through a conversion from instants to local
 * wall time, with a cache per thread. A value can go out as a literal inside the text or as a
 * bound view; statement texts keep both possibilities open by storing the values beside a text
 * with markers. Save statements reuse shapes from a small cache and keep their converted dates.
 * The remaining functions build select, count, delete and lock texts.
 */
#include "OleDBSqlText.h"

#include <array>
#include <charconv>

#include "WinTime.h"

namespace orvoledb {

namespace {

using orvado::DialectKind;
using orvwin::FloorDiv;

constexpr int64_t kSecondsPerDay = 86400;

// Counts the wall time as plain seconds with no zone applied; TimestampOfWall is the reverse.
int64_t WallSeconds(const orvado::Timestamp& local) {
    return orvwin::DaysFromCivil(local.year, local.month, local.day) * kSecondsPerDay + local.hour * 3600 +
           local.minute * 60 + local.second;
}

// The length of the steps of time in which the zone's offset cannot change: its changes and its
// offsets fall on whole hours, or on whole minutes; 0 when they fall on neither.
int64_t OffsetStepSeconds(const KXTimeZone& zone) {
    const TIME_ZONE_INFORMATION& info = zone.GetTimeZoneInfo();
    // A month of 0 in either date means that the zone has no change to daylight time.
    if (!zone.GetDstObserved() || info.StandardDate.wMonth == 0 || info.DaylightDate.wMonth == 0) {
        return 3600;  // one offset at every instant
    }
    const auto aligned = [&](int64_t step) {
        for (const SYSTEMTIME& change : {info.StandardDate, info.DaylightDate}) {
            // The time of day of the change in seconds: a change at 02:00 gives 7200, which
            // divides by 3600 and by 60.
            const int64_t at = (change.wHour * 60 + change.wMinute) * 60 + change.wSecond;
            if (change.wMilliseconds != 0 || at % step != 0) {
                return false;
            }
        }
        // Biases are in minutes. A bias of 210 is 12600 seconds, which leaves 1800 on division by
        // 3600 but nothing by 60, so such a zone gets steps of one minute.
        return (int64_t{info.Bias} + info.StandardBias) * 60 % step == 0 &&
               (int64_t{info.Bias} + info.DaylightBias) * 60 % step == 0;
    };
    // The longest step that fits is taken, because longer steps mean fewer conversions by the
    // zone.
    return aligned(3600) ? 3600 : aligned(60) ? 60 : 0;
}

// The shift from an instant to its local wall time, per step of time, as the zone gave it; each
// thread has its own. Two ways per slot, the last found first: steps met in turn seldom share both.
class WallShifts {
public:
    std::optional<int64_t> Find(int64_t step) noexcept {
        Slot& slot = slots_[SlotOf(step)];
        if (slot[0].step == step) {
            return slot[0].shift;
        }
        if (slot[1].step == step) {
            // Moves the hit to the front, so that Keep pushes out the entry that was used less
            // recently.
            std::swap(slot[0], slot[1]);
            return slot[0].shift;
        }
        return std::nullopt;
    }
    // Call it after Find has missed, or the same step would fill both ways of the slot.
    void Keep(int64_t step, int64_t shift) noexcept {
        Slot& slot = slots_[SlotOf(step)];
        slot[1] = slot[0];
        slot[0] = Entry{step, shift};
    }

private:
    struct Entry {
        // Marks an unused entry. Real steps are seconds divided by 60 or 3600 and cannot reach
        // this value.
        int64_t step = INT64_MIN;
        int64_t shift = 0;
    };
    using Slot = std::array<Entry, 2>;
    static size_t SlotOf(int64_t step) noexcept {
        // The shift leaves the top 11 bits of the product, a number from 0 to 2047, so 53 and the
        // 2048 slots below must change together.
        return static_cast<size_t>((static_cast<uint64_t>(step) * 0x9E3779B97F4A7C15ULL) >> 53);
    }
    std::array<Slot, 2048> slots_{};
};

std::optional<orvado::Timestamp> TimestampOfWall(int64_t wall) {
    // Rounding down keeps times before the epoch right: wall -1 gives day -1 and second 86399,
    // which is 23:59:59, where plain division would give day 0 and second -1.
    const int64_t days = FloorDiv(wall, kSecondsPerDay);
    const int64_t second = wall - days * kSecondsPerDay;
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    orvwin::CivilFromDays(days, year, month, day);
    // Dates outside the years 1 to 9999 are given up here, so callers treat them as having no
    // local time.
    if (year < 1 || year > 9999) {
        return std::nullopt;
    }
    orvado::Timestamp t;
    t.year = static_cast<int32_t>(year);
    t.month = month;
    t.day = day;
    t.hour = static_cast<uint32_t>(second / 3600);
    t.minute = static_cast<uint32_t>(second / 60 % 60);
    t.second = static_cast<uint32_t>(second % 60);
    return t;
}

std::u16string FloatText(double value) {
    // The shortest text that reads back as the same double takes at most 24 characters, so 32 are
    // enough. It does not depend on the locale, so the decimal sign stays a point.
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::u16string(buffer, end) : std::u16string();
}

std::u16string Joined(const std::vector<std::u16string>& names) {
    std::u16string joined;
    for (const std::u16string& name : names) {
        if (!joined.empty()) {
            joined += u", ";
        }
        joined += name;
    }
    return joined;
}

std::u16string Text(const ORVData& value) {
    return std::u16string(value.AsCharP(u""));
}

// The zone's own conversion, which every cached shift comes from.
std::optional<orvado::Timestamp> ConvertedLocalTimestamp(const KXDateTime& value) {
    tm local{};
    if (!value.ConvertToTzSpecificLocalTime(KXDateTime::localTimeZone, local)) {
        return std::nullopt;
    }
    orvado::Timestamp t;
    t.year = local.tm_year + 1900;
    t.month = static_cast<uint32_t>(local.tm_mon + 1);
    t.day = static_cast<uint32_t>(local.tm_mday);
    t.hour = static_cast<uint32_t>(local.tm_hour);
    t.minute = static_cast<uint32_t>(local.tm_min);
    t.second = static_cast<uint32_t>(local.tm_sec);
    // Checks the result once more, since the fields were copied from tm without a range check.
    if (!t.IsValid()) {
        return std::nullopt;
    }
    return t;
}

}  // namespace

std::optional<orvado::Timestamp> OleDBLocalTimestamp(const KXDateTime& value) {
    if (!value.IsValid()) {
        return std::nullopt;
    }
    // The zone's conversion is costly, and a transfer meets many dates in the same hour or minute.
    static const int64_t stepSeconds = OffsetStepSeconds(KXDateTime::localTimeZone);
    // The zone's rules are read once per process. When no step fits them, a shift could go stale
    // within a step, so the cache is bypassed.
    if (stepSeconds == 0) {
        return ConvertedLocalTimestamp(value);
    }
    thread_local WallShifts shifts;
    const int64_t instant = value.GetTime_t();
    // With steps of 3600, instant 7325 falls in step 2. If the shift kept for it is 3600, the wall
    // time is 10925, which reads 03:02:05.
    const int64_t step = FloorDiv(instant, stepSeconds);
    if (const std::optional<int64_t> shift = shifts.Find(step)) {
        return TimestampOfWall(instant + *shift);
    }
    const std::optional<orvado::Timestamp> local = ConvertedLocalTimestamp(value);
    // A failed conversion is not kept, so the zone is asked again the next time.
    if (local) {
        shifts.Keep(step, WallSeconds(*local) - instant);
    }
    return local;
}

std::optional<orvado::Timestamp> OleDBLocalTimestamp(const ORVData& value) {
    // A value that already holds wall clock time must not pass through the zone, which would shift
    // it a second time.
    if (value.GetInternal().IsWallClock()) {
        return TimestampOfWall(value.LocalWallClockSeconds());
    }
    return OleDBLocalTimestamp(value.AsDateTime());
}

std::optional<ORVData> OleDBDateTimeOf(const orvado::Timestamp& local) {
    if (!local.IsValid()) {
        return std::nullopt;
    }
    ORVData value = ORVData::FromLocalWallClock(WallSeconds(local));
    // A wall time may be well formed and still have no valid date behind it; such a value is
    // refused here and not at its first use.
    if (!value.AsDateTime().IsValid()) {
        return std::nullopt;
    }
    return value;
}

namespace {

// Keeps the number of shapes a class's cache looks through small.
constexpr size_t kKeptShapes = 64;

}  // namespace

// The provider kind is asked first and the dialect only for the rest. Nothing is returned when the
// dialect has no literal here or the date has no local time.
std::optional<std::u16string> OleDBDateLiteral(const OleDBSqlForm& form, const ORVData& value) {
    switch (form.kind) {
        case OleDBProviderKind::Oracle:
            return u"to_date('" + Text(value) + u"','YYYY/MM/DD HH24:MI:SS')";
        case OleDBProviderKind::SqlServer:
            return u"CONVERT(datetime, '" + Text(value) + u"', 120)";
        default:
            break;
    }
    if (form.dialect != DialectKind::SQLite && form.dialect != DialectKind::PostgreSQL) {
        return std::nullopt;
    }
    const std::optional<orvado::Timestamp> local = OleDBLocalTimestamp(value);
    if (!local) {
        return std::nullopt;
    }
    return orvado::Dialect(form.dialect).DateTimeLiteral(*local);
}

// Dates are the one type that can come back without a literal; the other branches return a text.
std::optional<std::u16string> OleDBLiteral(const OleDBSqlForm& form, const ORVData& value) {
    switch (value.GetType()) {
        case ORV::Null:
            return u"Null";
        case ORV::DateTime:
            return OleDBDateLiteral(form, value);
        case ORV::String:
            // Whole, a NUL included: a database refuses it rather than have it cut.
            return OleDBEnclosed(value.TextView(), u'\'', u'\'');
        case ORV::Float:
            return FloatText(value.AsFloat());
        case ORV::Boolean:
            // PostgreSQL does not take a number for a boolean column, so the words are written.
            if (form.dialect == DialectKind::PostgreSQL) {
                return value.AsBoolean() ? u"true" : u"false";
            }
            return Text(value);
        default:
            return Text(value);
    }
}

// Answers whether OleDBDateLiteral would succeed without building the text, so the conditions of
// the two must change together.
bool OleDBHasDateLiteral(const OleDBSqlForm& form, const std::optional<orvado::Timestamp>& local) {
    if (form.kind == OleDBProviderKind::Oracle || form.kind == OleDBProviderKind::SqlServer) {
        return true;
    }
    return (form.dialect == DialectKind::SQLite || form.dialect == DialectKind::PostgreSQL) &&
           local.has_value();
}

bool OleDBHasLiteral(const OleDBSqlForm& form, const ORVData& value) {
    return value.GetType() != ORV::DateTime || OleDBHasDateLiteral(form, OleDBLocalTimestamp(value));
}

// On SQLite the view points into scratch, so scratch must outlive the view and must not be reused
// while the view is needed. SQLite has no date type, hence the text.
orvado::ValueView OleDBBoundDate(const OleDBSqlForm& form, const std::optional<orvado::Timestamp>& local,
                                 std::u16string& scratch) {
    if (!local) {
        return orvado::ValueView::Null();
    }
    if (form.dialect != DialectKind::SQLite) {
        return orvado::ValueView(*local);
    }
    scratch = local->ToText();
    return orvado::ValueView(scratch);
}

// The view may refer to the value itself or to scratch, depending on the type, so both must stay
// alive and unchanged while it is used.
orvado::ValueView OleDBBoundView(const OleDBSqlForm& form, const ORVData& value, std::u16string& scratch) {
    switch (value.GetType()) {
        case ORV::Null:
            return orvado::ValueView::Null();
        case ORV::DateTime:
            return OleDBBoundDate(form, OleDBLocalTimestamp(value), scratch);
        case ORV::String:
            // With its length: the layer refuses a NUL rather than have it cut.
            return orvado::ValueView(value.TextView());
        case ORV::Float:
            return orvado::ValueView(value.AsFloat());
        case ORV::Boolean:
            return orvado::ValueView(value.AsBoolean());
        case ORV::Integer:
            return orvado::ValueView(value.AsInteger64());
        case ORV::Duration:
            return orvado::ValueView(value.AsInteger());
        default:
            // The conversion's text lives in a buffer that later conversions reuse.
            scratch = value.AsCharP(u"");
            return orvado::ValueView(scratch);
    }
}

orvado::Value OleDBBoundValue(const OleDBSqlForm& form, const ORVData& value) {
    // This buffer ends with the call, so nothing but the Value built from it may be returned.
    std::u16string scratch;
    return orvado::Value(OleDBBoundView(form, value, scratch));
}

void OleDBStatementShape::Reserve(size_t values, size_t characters) {
    valueAt_.reserve(values);
    boundText_.reserve(characters);
}

// Replaces the markers by literals. With a=? and b=? the markers stand at 2 and 10, so the values
// 5 and 7 give a=5 and b=7.
std::u16string OleDBStatementShape::Text(const OleDBSqlForm& form, const std::vector<ORVData>& values) const {
    std::u16string text;
    // Allows 16 characters per value, a rough guess that saves reallocations; longer literals
    // still fit.
    text.reserve(boundText_.size() + 16 * valueAt_.size());
    size_t from = 0;
    for (size_t k = 0; k < valueAt_.size() && k < values.size(); ++k) {
        text.append(boundText_, from, valueAt_[k] - from);
        // A value without a literal leaves a gap where its marker stood. OleDBStatementText
        // records this case in lacksDateLiteral_.
        if (const std::optional<std::u16string> written = OleDBLiteral(form, values[k])) {
            text += *written;
        }
        // Steps over the marker, which is one character long.
        from = valueAt_[k] + 1;
    }
    text.append(boundText_, from);
    return text;
}

void OleDBStatementText::Reserve(size_t values, size_t characters) {
    values_.reserve(values);
    shape_.Reserve(values, characters);
}

void OleDBStatementText::Add(std::u16string_view sql) {
    shape_.Add(sql);
    // The finished text is cached by Text, so a change to the statement has to discard it.
    text_.reset();
}

void OleDBStatementText::AddValue(const OleDBSqlForm& form, const ORVData& value) {
    // One form serves the whole statement: the last one given is used for all values, so callers
    // should pass the same form throughout.
    form_ = form;
    // Nulls are bound too, so that rows differing only in which values are null share one statement
    // (and, on PostgreSQL, one COPY).
    shape_.AddValue();
    values_.push_back(value);
    // Once set it stays set, because a single date without a literal spoils the text form of the
    // whole statement.
    lacksDateLiteral_ = lacksDateLiteral_ || !OleDBHasLiteral(form, value);
    text_.reset();
}

std::vector<orvado::Value> OleDBStatementText::Values() const {
    std::vector<orvado::Value> bound;
    // When values are not bound the list is empty, and Text carries them as literals.
    if (bindsValues_) {
        for (const ORVData& value : values_) {
            bound.push_back(OleDBBoundValue(form_, value));
        }
    }
    return bound;
}

const std::u16string& OleDBStatementText::Text() const {
    // Built on the first request and kept; the returned reference holds until the statement is
    // next changed.
    if (!text_) {
        text_ = shape_.Text(form_, values_);
    }
    return *text_;
}

std::shared_ptr<const OleDBSaveShape> OleDBSaveShapes::Find(bool update, const ORVBitSet& attributes,
                                                            const std::vector<uint32_t>& longs,
                                                            const std::vector<bool>& nulls) {
    for (size_t k = 0; k < shapes_.size(); ++k) {
        if (shapes_[k]->Matches(update, attributes, longs, nulls)) {
            if (k > 0) {
                // A hit is swapped to the front, so a run of saves with the same shape finds it at
                // the first comparison. The order changes, so a lookup is not a plain read.
                std::swap(shapes_[k], shapes_[0]);
            }
            return shapes_[0];
        }
    }
    return nullptr;
}

void OleDBSaveStatement::Add(const OleDBSqlForm& form, ORVData&& value, bool& lacksDateLiteral) {
    if (value.GetType() == ORV::DateTime) {
        const std::optional<orvado::Timestamp> local = OleDBLocalTimestamp(value);
        lacksDateLiteral = lacksDateLiteral || !OleDBHasDateLiteral(form, local);
        // The column number is the size before the push below, so the date must be recorded first.
        const LocalDate date{values.size(), local};
        // The first kDatesInPlace dates need no allocation; further ones go to the vector.
        if (dateCount_ < kDatesInPlace) {
            dates_[dateCount_++] = date;
        } else {
            moreDates_.push_back(date);
        }
    }
    values.push_back(std::move(value));
}

// Dates come from the local times that Add converted, so the zone is not asked again. The shape
// must be set before this is called.
orvado::ValueView OleDBSaveStatement::At(size_t column, std::u16string& scratch) const {
    for (size_t d = 0; d < dateCount_; ++d) {
        if (dates_[d].column == column) {
            return OleDBBoundDate(shape->form, dates_[d].local, scratch);
        }
    }
    for (const LocalDate& date : moreDates_) {
        if (date.column == column) {
            return OleDBBoundDate(shape->form, date.local, scratch);
        }
    }
    return OleDBBoundView(shape->form, values[column], scratch);
}

// Meant for two passes: the first brings in the value objects, 64 bytes at a time, and the second
// reads those objects to fetch what they refer to.
void OleDBSaveStatement::Prefetch(bool texts) const noexcept {
    if (!texts) {
        const char* const begin = reinterpret_cast<const char*>(values.data());
        const char* const end = reinterpret_cast<const char*>(values.data() + values.size());
        for (const char* line = begin; line < end; line += 64) {
            __builtin_prefetch(line);
        }
        return;
    }
    for (const ORVData& value : values) {
        value.GetInternal().PrefetchPolicy();
    }
}

void OleDBSaveShapes::Add(std::shared_ptr<const OleDBSaveShape> shape) {
    // The last shape is dropped when the list is full. Since Find swaps instead of shifting, that
    // is not strictly the one used longest ago.
    if (shapes_.size() >= kKeptShapes) {
        shapes_.pop_back();
    }
    shapes_.insert(shapes_.begin(), std::move(shape));
}

void OleDBStatementText::AddKeyCondition(const OleDBSqlForm& form, const std::vector<std::u16string>& names,
                                         const std::vector<ORVData>& values) {
    // The pieces arrive in statement order, and text and values go through Add and AddValue, so
    // the markers and the stored values stay in step.
    OleDBEachKeyConditionPiece(
        names.size(), [&](size_t i) -> std::u16string_view { return names[i]; }, values,
        [&](std::u16string_view sql) { Add(sql); }, [&](const ORVData& value) { AddValue(form, value); });
}

std::u16string OleDBName(const OleDBSqlForm& form, std::u16string_view name) {
    if (form.quote == 0) {
        return std::u16string(name);
    }
    std::u16string quoted(1, form.quote);
    quoted.reserve(name.size() + 2);
    for (const char16_t c : name) {
        quoted += c;
        // A quote inside the name is doubled: with a double quote as the sign, a"b becomes "a""b".
        if (c == form.quote) {
            quoted += c;
        }
    }
    quoted += form.quote;
    return quoted;
}

std::u16string OleDBTableName(const OleDBSqlForm& form, std::u16string_view table) {
    // Brackets take precedence over the form's quote sign.
    return form.bracketTableNames ? u"[" + std::u16string(table) + u"]" : OleDBName(form, table);
}

std::u16string OleDBSelectText(const OleDBSqlForm& form, std::u16string_view table,
                               const std::vector<std::u16string>& columns, std::u16string_view condition,
                               std::u16string_view order, bool lock) {
    // Column names, condition and order are inserted as given, so the caller must have quoted them
    // already.
    std::u16string text = u"select " + Joined(columns) + u" from " + OleDBTableName(form, table);
    // SQL Server takes the lock as a hint directly behind the table name, so it must be written
    // before the where clause.
    if (lock && form.kind == OleDBProviderKind::SqlServer) {
        text += u" WITH (UPDLOCK) ";
    }
    if (!condition.empty()) {
        text += u" where ";
        text += condition;
    }
    if (!order.empty()) {
        text += u" order by ";
        text += order;
    }
    // SQLite needs no clause: its transactions hold the write lock from their begin.
    const bool lockAfter = form.kind == OleDBProviderKind::Oracle ||
                           (form.kind == OleDBProviderKind::Other && form.dialect == DialectKind::PostgreSQL);
    // Oracle and PostgreSQL expect this clause at the very end, after any order by.
    if (lock && lockAfter) {
        text += u" for update ";
    }
    return text;
}

std::u16string OleDBCountText(const OleDBSqlForm& form, std::u16string_view table,
                              std::u16string_view condition) {
    std::u16string text = u"select count(*) from " + OleDBTableName(form, table);
    if (!condition.empty()) {
        text += u" where ";
        text += condition;
    }
    return text;
}

std::u16string OleDBDeleteText(const OleDBSqlForm& form, std::u16string_view table,
                               std::u16string_view condition) {
    // SQLite and PostgreSQL require the word from, while it is optional on Oracle and SQL Server.
    const bool needsFrom = form.kind == OleDBProviderKind::Other &&
                           (form.dialect == DialectKind::SQLite || form.dialect == DialectKind::PostgreSQL);
    std::u16string text = (needsFrom ? u"delete from " : u"delete ") + OleDBName(form, table);
    if (!condition.empty()) {
        text += u" where ";
        text += condition;
    }
    return text;
}

std::optional<std::u16string> OleDBLockText(const OleDBSqlForm& form, std::u16string_view table,
                                            std::u16string_view condition) {
    // The table goes in as given, unlike in the select, count and delete texts, so the caller
    // supplies it in its final form.
    const std::u16string select = u"SELECT * FROM " + std::u16string(table);
    const std::u16string where = condition.empty() ? std::u16string() : u"WHERE " + std::u16string(condition);
    switch (form.kind) {
        case OleDBProviderKind::Oracle:
            // NOWAIT makes Oracle report an error at once when another session holds a row,
            // instead of waiting for it.
            return select + u" " + where + u" FOR UPDATE NOWAIT";
        case OleDBProviderKind::SqlServer:
            return select + u" WITH (UPDLOCK) " + where;
        default:
            // Other kinds have no lock statement here, and the caller must handle the empty
            // result.
            return std::nullopt;
    }
}

}  // namespace orvoledb
