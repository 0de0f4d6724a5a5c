/*
 * Draws row ids and raises numbered parameters by one pattern: read the counter, write the value
 * plus one on condition that the row still holds what was read, and take any count of changed rows
 * other than one as a lost race. DrawOnce and RaiseOnce make a single attempt; NextId and
 * IncrementSchemaParam bind the read's parameter, run each attempt in a RepositoryTransaction and
 * repeat it after a pause. EnsureSchemaParams creates the rows that IncrementSchemaParam needs and
 * takes their ids from NextId.
 */
#include "DMSequence.h"

#include <QStringList>

#include <chrono>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "DatasetError.h"
#include "FieldValue.h"
#include "RepositoryTransaction.h"
#include "UNTLanguage.h"

namespace {

// String resources: the warning "Some parameters are missing.", and the texts of the errors.
constexpr int32_t kParametersMissing = 2039;
constexpr int32_t kNotAValue = 2196;
constexpr int32_t kCounterContended = 2197;
constexpr int32_t kIdsUsedUp = 2198;
constexpr size_t kTableNameSize = 25;

QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

std::u16string Text(int32_t id, const QStringList& arguments) {
    return FormatLanguageString(id, arguments).toStdU16String();
}

// A change counter by its name, another parameter by its number.
std::u16string ParameterName(int32_t number) {
    if (number == TSequenceDM::kSchemaVersion) {
        return u"SCHEMA_VERSION";
    }
    if (number == TSequenceDM::kSchemaMetaVersion) {
        return u"SCHEMA_METAVERSION";
    }
    return orvado::FromUtf8(std::to_string(number));
}

// Changes a to z only and leaves other characters alone, whatever the locale, so orv_user and
// ORV_USER draw from one counter row.
std::u16string UpperAscii(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
    }
    return out;
}

// A pause before the next attempt, random so that two losers do not meet again, and growing.
void PauseAfterLosing(int attempt) {
    thread_local std::minstd_rand random{std::random_device{}()};
    // Doubles with each attempt up to a cap: at most 2 ms after the first, 32 ms after the fifth
    // and 40 ms from the sixth on.
    const int longest = std::min(1 << attempt, 40);
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<int>(0, longest * 1000)(random)));
}

bool HasRow(SqlStatement& statement) {
    return !statement.open().Eof();
}

// The integer a counter holds, or nullopt.
std::optional<int64_t> IntegerText(const orvado::Value& value) {
    // A null and a value that is no integer both end as nullopt, which the callers turn into a
    // BadValue error naming the counter.
    try {
        const orvado::Value number = Coerced(FieldDef{u"", FieldType::Integer, 0}, value);
        return number.IsNull() ? std::nullopt : std::optional<int64_t>(number.AsInt());
    } catch (const DatasetError&) {
        return std::nullopt;
    }
}

}  // namespace

// The dialect supplies all the SQL; its statements must use the parameter names T, OLD, NEW, ID, N
// and NAME under which the methods below fill them.
TSequenceDM::TSequenceDM(orvado::Connection connection, const ORVManagerDialect& dialect, Warning warning)
    : connection_(connection),
      warning_(std::move(warning)),
      sequenceRead_(connection, dialect.SequenceRead()),
      sequenceAdvance_(connection, dialect.SequenceAdvance()),
      sequenceCreate_(connection, dialect.SequenceCreate()),
      parameterRead_(connection, dialect.SystemParameterRead()),
      parameterAdvance_(connection, dialect.SystemParameterAdvance()),
      counterCreate_(connection, dialect.SchemaCounterCreate()),
      counterTypeRead_(connection, dialect.SchemaCounterTypeRead()),
      counterTypeCreate_(connection, dialect.SchemaCounterTypeCreate()) {}

// Expects T of sequenceRead_ to be set already. With 41 held it writes 42 on condition that 41 is
// still there, and returns 42; if another writer was first, no row changes and the result is
// nullopt.
std::optional<int32_t> TSequenceDM::DrawOnce(const std::u16string& name) {
    orvado::Recordset rs = sequenceRead_.open();
    if (rs.Eof()) {
        rs.Close();
        try {
            sequenceCreate_.setParam(u"T", name);
            sequenceCreate_.execute();
            return 1;
        } catch (const orvado::DbError& e) {
            // Another writer inserted the row after the read; the next attempt finds it and
            // advances it.
            if (!IsDuplicateKey(e)) {
                throw;
            }
            return std::nullopt;
        }
    }
    const orvado::Value held(rs[u"CURVAL"].GetValue());
    rs.Close();
    const std::optional<int64_t> current = IntegerText(held);
    if (!current) {
        throw DatasetError(DatasetError::Kind::BadValue, name, Text(kNotAValue, {Q(held.ToText()), Q(name)}));
    }
    // Tested before the addition: 2147483646 still yields 2147483647, the last id, and the next
    // draw throws.
    if (*current >= std::numeric_limits<int32_t>::max()) {
        throw DatasetError(DatasetError::Kind::Exhausted, name,
                           Text(kIdsUsedUp, {Q(name), QString::number(*current)}));
    }
    sequenceAdvance_.setParam(u"T", name);
    sequenceAdvance_.setParam(u"OLD", *current);
    sequenceAdvance_.setParam(u"NEW", *current + 1);
    if (sequenceAdvance_.execute() != 1) {
        return std::nullopt;
    }
    return static_cast<int32_t>(*current + 1);
}

int32_t TSequenceDM::NextId(std::u16string_view tableName) {
    const std::u16string name = UpperAscii(tableName);
    if (name.empty() || name.size() > kTableNameSize) {
        // TABLENAME holds 25 characters.
        throw DatasetError(DatasetError::Kind::BadValue, name, Text(kNotAValue, {Q(name), "TABLENAME"}));
    }
    // Bound once, since the name stays the same over all attempts.
    sequenceRead_.setParam(u"T", name);
    for (int attempt = 1;; ++attempt) {
        std::optional<int32_t> id;
        {
            // The read locks the counter row to the end of the transaction (the caller's, when one
            // runs), so that managers drawing at once wait for each other rather than lose.
            RepositoryTransaction draw(connection_);
            // A lost attempt is committed too, as it drew no id; an exception skips the commit.
            id = DrawOnce(name);
            draw.commit();
        }
        if (id) {
            return *id;
        }
        if (attempt >= kAttempts) {
            throw DatasetError(DatasetError::Kind::Contended, name,
                               Text(kCounterContended, {Q(name), QString::number(kAttempts)}));
        }
        // Outside the block above, so an attempt's own transaction has ended before the wait.
        PauseAfterLosing(attempt);
    }
}

void TSequenceDM::EnsureSchemaParams() {
    for (const int32_t number : {kSchemaVersion, kSchemaMetaVersion}) {
        // These bindings also serve the checks in the handler below.
        parameterRead_.setParam(u"N", number);
        counterTypeRead_.setParam(u"N", number);
        const bool parameterMissing = !HasRow(parameterRead_);
        const bool typeMissing = !HasRow(counterTypeRead_);
        if (!parameterMissing && !typeMissing) {
            continue;
        }
        // The ids first: a counter row drawn for nothing is harmless, and the transaction then only writes.
        const int32_t parameterId = parameterMissing ? NextId(u"M_SYSPARAM") : 0;
        const int32_t typeId = typeMissing ? NextId(u"M_SYSPARAMTYPE") : 0;
        // Unwinding destroys the transaction object before the handler runs, so the handler's
        // reads come after it. A duplicate key is accepted only when both rows are there by then.
        try {
            RepositoryTransaction made(connection_);
            if (parameterMissing) {
                counterCreate_.setParam(u"ID", parameterId);
                counterCreate_.setParam(u"N", number);
                counterCreate_.execute();
            }
            if (typeMissing) {
                counterTypeCreate_.setParam(u"ID", typeId);
                counterTypeCreate_.setParam(u"N", number);
                counterTypeCreate_.setParam(u"NAME", ParameterName(number));
                counterTypeCreate_.execute();
            }
            made.commit();
        } catch (const orvado::DbError& e) {
            // Another manager starting at the same time made them first.
            if (!IsDuplicateKey(e) || !HasRow(parameterRead_) || !HasRow(counterTypeRead_)) {
                throw;
            }
        }
    }
}

TSequenceDM::Raised TSequenceDM::RaiseOnce(int32_t number) {
    orvado::Recordset rs = parameterRead_.open();
    if (rs.Eof()) {
        return Raised::Missing;
    }
    const orvado::Value held(rs[0].GetValue());
    rs.Close();
    const std::optional<int64_t> current = IntegerText(held);
    if (!current) {
        throw DatasetError(DatasetError::Kind::BadValue, ParameterName(number),
                           Text(kNotAValue, {Q(held.ToText()), Q(ParameterName(number))}));
    }
    // The value as read, not its parsed number, so that the condition compares with exactly what
    // the row held. NEW is passed as text: a counter at 7 gets "8".
    parameterAdvance_.setParam(u"OLD", held);
    parameterAdvance_.setParam(u"NEW", orvado::FromUtf8(std::to_string(*current + 1)));
    parameterAdvance_.setParam(u"N", number);
    return parameterAdvance_.execute() == 1 ? Raised::Done : Raised::Lost;
}

void TSequenceDM::IncrementSchemaParam(int32_t number) {
    parameterRead_.setParam(u"N", number);
    for (int attempt = 1;; ++attempt) {
        Raised outcome = Raised::Lost;
        {
            RepositoryTransaction raise(connection_);
            outcome = RaiseOnce(number);
            raise.commit();
        }
        if (outcome == Raised::Done) {
            return;
        }
        if (outcome == Raised::Missing) {
            // After the transaction: no lock is held while the user reads.
            warning_(kParametersMissing);
            return;
        }
        // The last lost attempt throws without a further pause.
        if (attempt >= kAttempts) {
            throw DatasetError(DatasetError::Kind::Contended, ParameterName(number),
                               Text(kCounterContended, {Q(ParameterName(number)), QString::number(kAttempts)}));
        }
        PauseAfterLosing(attempt);
    }
}
