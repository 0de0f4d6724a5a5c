#include "AdoValue.h"

#include <sql.h>
#include <sqlext.h>

#include <cmath>
#include <cstdio>

#include "AdoError.h"

namespace orvado {

namespace {

bool IsLeapYear(int32_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

[[noreturn]] void Mismatch(const char16_t* wanted) {
    throw DbError(hresult::TypeMismatch, std::u16string(u"The value is not ") + wanted + u".",
                  u"orvado.Value");
}

}  // namespace

bool Timestamp::IsValid() const {
    static constexpr uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) {
        return false;
    }
    const uint32_t days = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
    return day <= days && hour < 24 && minute < 60 && second < 60 && fraction < 1000000000u;
}

std::u16string Timestamp::ToText() const {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", static_cast<int>(year), month,
                          day, hour, minute, second);
    if (fraction != 0) {
        // Milliseconds where they say everything, else the digits the fraction needs.
        if (fraction % 1000000 == 0) {
            n += std::snprintf(buf + n, sizeof buf - n, ".%03u", fraction / 1000000);
        } else if (fraction % 1000 == 0) {
            n += std::snprintf(buf + n, sizeof buf - n, ".%06u", fraction / 1000);
        } else {
            n += std::snprintf(buf + n, sizeof buf - n, ".%09u", fraction);
        }
    }
    return std::u16string(buf, buf + n);
}

bool Value::AsBool() const {
    if (kind_ != ValueKind::Bool) {
        Mismatch(u"a boolean");
    }
    return n_.b;
}

int64_t Value::AsInt() const {
    if (kind_ != ValueKind::Int) {
        Mismatch(u"an integer");
    }
    return n_.i;
}

double Value::AsDouble() const {
    if (kind_ != ValueKind::Double) {
        Mismatch(u"a double");
    }
    return n_.d;
}

const Timestamp& Value::AsTimestamp() const {
    if (kind_ != ValueKind::Timestamp) {
        Mismatch(u"a timestamp");
    }
    return t_;
}

const std::u16string& Value::AsText() const {
    if (kind_ != ValueKind::Text) {
        Mismatch(u"a text");
    }
    return *text_;
}

bool Value::operator==(const Value& other) const {
    if (kind_ != other.kind_) {
        return false;
    }
    switch (kind_) {
        case ValueKind::Empty:
        case ValueKind::Null:
            return true;
        case ValueKind::Bool:
            return n_.b == other.n_.b;
        case ValueKind::Int:
            return n_.i == other.n_.i;
        case ValueKind::Double:
            return n_.d == other.n_.d;
        case ValueKind::Timestamp:
            return t_ == other.t_;
        case ValueKind::Text:
            return *text_ == *other.text_;
    }
    return false;
}

std::u16string Value::ToText() const {
    switch (Kind()) {
        case ValueKind::Empty:
            return u"Empty";
        case ValueKind::Null:
            return u"Null";
        case ValueKind::Bool:
            return AsBool() ? u"true" : u"false";
        case ValueKind::Int: {
            const std::string s = std::to_string(AsInt());
            return std::u16string(s.begin(), s.end());
        }
        case ValueKind::Double: {
            char buf[40];
            const int n = std::snprintf(buf, sizeof buf, "%.17g", AsDouble());
            return std::u16string(buf, buf + n);
        }
        case ValueKind::Timestamp:
            return AsTimestamp().ToText();
        case ValueKind::Text:
            return AsText();
    }
    return {};
}

int32_t DbTypeFromSqlType(int32_t sqlType, bool isUnsigned) {
    switch (sqlType) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_LONGVARCHAR:
            return dbtype::Str;
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR:
            return dbtype::WStr;
        case SQL_DECIMAL:
            return dbtype::Decimal;
        case SQL_NUMERIC:
            return dbtype::Numeric;
        case SQL_SMALLINT:
            return isUnsigned ? dbtype::UI2 : dbtype::I2;
        case SQL_INTEGER:
            return isUnsigned ? dbtype::UI4 : dbtype::I4;
        case SQL_REAL:
            return dbtype::R4;
        case SQL_FLOAT:
        case SQL_DOUBLE:
            return dbtype::R8;
        case SQL_BIT:
            return dbtype::Bool;
        case SQL_TINYINT:
            return isUnsigned ? dbtype::UI1 : dbtype::I1;
        case SQL_BIGINT:
            return isUnsigned ? dbtype::UI8 : dbtype::I8;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            return dbtype::Bytes;
        case SQL_TYPE_DATE:
        case SQL_DATE:
            return dbtype::DbDate;
        case SQL_TYPE_TIME:
        case SQL_TIME:
            return dbtype::DbTime;
        case SQL_TYPE_TIMESTAMP:
        case SQL_TIMESTAMP:
            return dbtype::DbTimestamp;
        case SQL_GUID:
            return dbtype::Guid;
        default:
            return dbtype::Unknown;
    }
}

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        uint32_t c = 0xFFFD;
        size_t len = 1;
        auto cont = [&](size_t k) {
            return i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        };
        auto bits = [&](size_t k) {
            return static_cast<uint32_t>(static_cast<unsigned char>(text[i + k]) & 0x3F);
        };
        if (b0 < 0x80) {
            c = b0;
        } else if (b0 >= 0xC2 && b0 < 0xE0 && cont(1)) {
            c = ((b0 & 0x1F) << 6) | bits(1);
            len = 2;
        } else if (b0 >= 0xE0 && b0 < 0xF0 && cont(1) && cont(2)) {
            c = ((b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
            len = 3;
            if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) {
                c = 0xFFFD;
            }
        } else if (b0 >= 0xF0 && b0 < 0xF5 && cont(1) && cont(2) && cont(3)) {
            c = ((b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
            len = 4;
            if (c < 0x10000 || c > 0x10FFFF) {
                c = 0xFFFD;
            }
        }
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += len;
    }
    return out;
}

}  // namespace orvado
