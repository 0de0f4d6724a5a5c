#include "OleDBIterator.h"

#include <cmath>
#include <limits>
#include <span>

#include "OleDBError.h"
#include "OleDBModel.h"
#include "OleDBObject.h"
#include "OleDBSqlText.h"
#include "output/ORVOutStream.h"

namespace orvoledb {

namespace {

constexpr int32_t kObjectFailed = 3049;
constexpr char16_t kSource[] = u"ORVA10-OleDB";

// The cause of a field that cannot become its attribute's value, as the layer words its own.
orvado::DbError Unconvertible(const orvado::Value& field, const KXString& attribute, const char16_t* type) {
    return orvado::DbError(orvado::hresult::CantConvertValue,
                           u"The value " + field.ToText() + u" of the field " +
                               static_cast<std::u16string>(attribute) + u" cannot become " + type + u".",
                           kSource);
}

bool WholeInt32(double d, int32_t& out) {
    const double rounded = std::nearbyint(d);
    if (!std::isfinite(rounded) || rounded < std::numeric_limits<int32_t>::min() ||
        rounded > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    out = static_cast<int32_t>(rounded);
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

// False when the field has no value of the type.
bool Convert(const orvado::Value& field, ORV::DataType type, bool oracle, ORVData& out) {
    using orvado::ValueKind;
    if (field.IsNull() || field.IsEmpty()) {
        out = oracle && type == ORV::String ? ORVData(u"") : ORVData(0, ORV::Null);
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
            int32_t n = 0;
            if (field.Kind() == ValueKind::Int) {
                const int64_t i = field.AsInt();
                if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max()) {
                    return false;
                }
                n = static_cast<int32_t>(i);
            } else if (field.Kind() == ValueKind::Bool) {
                n = field.AsBool() ? 1 : 0;
            } else if (field.Kind() != ValueKind::Double || !WholeInt32(field.AsDouble(), n)) {
                return false;
            }
            out = ORVData(static_cast<int64_t>(n), type);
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
            return false;
        case ORV::DateTime: {
            if (field.Kind() != ValueKind::Timestamp) {
                return false;
            }
            const std::optional<KXDateTime> value = OleDBDateTimeOf(field.AsTimestamp());
            if (!value) {
                ErrStream << u"Invalid date field !" << std::endl;
                return false;
            }
            out = ORVData(*value);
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

OleDBIterator::OleDBIterator(OleDBClass& owner, const KXString& condition, const KXString& orderBy,
                             uint32_t maximum, bool lock)
    : ORVInternalIterator(owner),
      condition_(condition),
      orderBy_(orderBy),
      cacheSize_(maximum == 0 ? 1 : static_cast<int32_t>(std::min<uint32_t>(maximum, INT32_MAX))),
      lock_(lock),
      values_(owner.GetNbAttribute()) {}

OleDBIterator::OleDBIterator(OleDBClass& owner, std::u16string select, uint32_t maximum)
    : OleDBIterator(owner, KXString(), KXString(), maximum, false) {
    select_ = std::move(select);
}

OleDBIterator::OleDBIterator(OleDBClass& owner, const std::vector<std::vector<orvado::Value>>& rows)
    : OleDBIterator(owner, KXString(), KXString(), 1, false) {
    given_ = &rows;
}

OleDBIterator::~OleDBIterator() = default;

OleDBClass& OleDBIterator::Owner() const {
    return static_cast<OleDBClass&>(GetClass());
}

ORVStatus OleDBIterator::vGetNext() {
    OleDBClass& owner = Owner();
    current_ = ORVObject();
    rowRead_ = false;
    objectMade_ = false;
    if (given_) {
        if (nextGiven_ == given_->size()) {
            return ORVErrorAt(__FILE__, __LINE__, ORVStatusNumber::EndOfIteration);
        }
        ++nextGiven_;
        return ReadRow();
    }
    try {
        if (!open_) {
            const std::u16string select =
                select_.empty() ? owner.SelectText(condition_, orderBy_, lock_) : select_;
            rows_ = orderBy_.IsNull() && !lock_ && owner.IsKeyCondition(condition_)
                        ? owner.Connection().ExecuteLookUp(
                              select, owner.RowKey(static_cast<std::u16string>(condition_)))
                        : owner.Connection().Execute(select);
            rows_.SetCacheSize(cacheSize_);
            open_ = true;
        } else {
            rows_.MoveNext();
        }
        if (rows_.Eof()) {
            open_ = false;
            rows_.Close();
            return ORVErrorAt(__FILE__, __LINE__, ORVStatusNumber::EndOfIteration);
        }
    } catch (const orvado::DbError& e) {
        return OleDBTranslateError(e, __FILE__, __LINE__);
    }
    return ReadRow();
}

ORVStatus OleDBIterator::ReadRow() {
    OleDBClass& owner = Owner();
    const bool oracle = owner.Connection().Kind() == OleDBProviderKind::Oracle;
    std::span<const orvado::Value> row;
    for (uint32_t i = 0; i < owner.GetNbAttribute(); ++i) {
        const ORVAttribute& attribute = owner.GetAttribute(i);
        const ORV::DataType type = attribute.GetType();
        if (type == ORV::ORVVector) {
            values_[i] = ORVData();
            continue;
        }
        try {
            if (row.empty()) {
                row = given_ ? std::span<const orvado::Value>((*given_)[nextGiven_ - 1]) : rows_.CurrentRow();
            }
            // A field past the row's columns fails as the layer reports a missing field.
            const orvado::Value& field = i < row.size() ? row[i] : rows_[i].GetValue();
            if (!Convert(field, type, oracle, values_[i])) {
                const char16_t* typeName = ORVDatatype(type).GetName();
                throw Unconvertible(field, attribute.GetName(), typeName);
            }
        } catch (const orvado::DbError& e) {
            ORVStatus failed = ORVErrorAt(__FILE__, __LINE__, kObjectFailed);
            failed.Add(OleDBTranslateError(e, __FILE__, __LINE__));
            return failed;
        }
    }
    rowRead_ = true;
    return ORVStatus();
}

ORVObject OleDBIterator::vGetObject() {
    if (rowRead_ && !objectMade_) {
        // The row's values go to its object; the next row refills them.
        current_ = (new OleDBObject(Owner(), std::move(values_)))->NewObject();
        objectMade_ = true;
    }
    return current_;
}

ORVData OleDBIterator::vGetData(uint32_t index) {
    const ORVObject current = vGetObject();
    return current.IsValid() ? current.GetData(index) : ORVData();
}

ORVStatus OleDBIterator::vReset() {
    open_ = false;
    rowRead_ = false;
    objectMade_ = false;
    current_ = ORVObject();
    rows_.Close();
    return ORVStatus();
}

}  // namespace orvoledb
