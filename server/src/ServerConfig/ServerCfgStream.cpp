/*
 * Turns configuration rows into a typed binary stream and reads them back, so that a configuration
 * image can stand in for the repository rows. TransferConfigRow is the entry: it passes one row to
 * Record, which packs the table number and column values into RowBytes and puts them in the stream
 * at once, or to Replay, which fills the same columns from the stream. A row carries neither
 * column names nor a column count, so both sides must use the same columns in the same order.
 * ConfigTables describes the tables, and ConfigTableOrder gives the sequence of their numbers.
 */
#include "ServerConfig/ServerCfgStream.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "status/ORVStatus.h"

namespace ServerCfg {

namespace {

constexpr char16_t kTypeTableOrder[] = u"TYPENUMBER";

// A whole number of 32 bits keeps the integer form that every reader knows.
bool FitsIn32Bits(int64_t value) {
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

// Decides whether a float can travel as an integer: 3.0 can, while 7.5, 3e9, NaN and infinity
// cannot and go as text. The range test also keeps the later conversion to 32 bits from
// overflowing.
bool IsWholeInteger(double value) {
    return std::isfinite(value) && value == std::trunc(value) &&
           value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

// The shortest text that reads back as the same number ("7.5", not the fixed "7.500000").
KXString FloatText(double value) {
    // The shortest form of a double takes at most 24 characters, so the conversion result needs no
    // error check. No terminator is written, hence the string is built from the two pointers.
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return KXString(std::u16string(digits, end));
}

// The bytes of one row, put into the stream at once: a row is many small values, each a call of the
// buffer otherwise.
class RowBytes {
public:
    void Tagged(KXBinaryStream::DataType tag, int32_t value) {
        const int32_t pair[2] = {tag, value};
        Append(pair, sizeof pair);
    }
    void Type(int32_t type) { Tagged(KXBinaryStream::TypeInt, type); }
    // Writes the column type, then a tag with the length in UTF-16 units, then the characters
    // without a terminator: "abc" takes 8 + 8 + 6 bytes. The tag alone tells a secret from plain
    // text.
    void Text(const char16_t* text, bool secret) {
        const uint32_t length = static_cast<uint32_t>(std::char_traits<char16_t>::length(text));
        Type(ORV::String);
        Tagged(secret ? KXBinaryStream::TypeKXString : KXBinaryStream::TypeWString,
               static_cast<int32_t>(length));
        Append(text, length * sizeof(char16_t));
    }
    void WriteTo(KXBinaryStream& stream) {
        stream.SafePut(bytes_.data(), static_cast<uint32_t>(used_));
        used_ = 0;
    }

private:
    // A row's values are a dozen small pieces: each a copy into room grown seldom, not a vector insert.
    void Append(const void* data, size_t count) {
        if (used_ + count > bytes_.size()) {
            // Doubling keeps regrowth rare, and the second operand covers an empty buffer: the
            // first 8-byte pair gives 264 bytes. The vector's size is the room available; used_ is
            // what has been filled.
            bytes_.resize(std::max(2 * bytes_.size(), used_ + count + 256));
        }
        std::memcpy(bytes_.data() + used_, data, count);
        used_ += count;
    }
    std::vector<char> bytes_;
    size_t used_ = 0;
};

void Record(KXBinaryStream& stream, int32_t table, const std::vector<ConfigColumn>& row) {
    // RowBytes writes the type tags itself, so the row's layout only suits a stream whose reader
    // expects tags.
    if (!stream.IsTyped()) {
        throw KXBinaryStream::Exception(u"A configuration image is a typed stream");
    }
    // One buffer per thread keeps its room from row to row and needs no lock.
    thread_local RowBytes bytes;
    bytes.Type(table);
    for (const ConfigColumn& column : row) {
        const ORVData& value = column.GetData();
        const ORV::DataType type = value.GetType();
        // Tested before the type, so a secret number is written as text too and comes back as a
        // string. A null secret falls through to the null branch.
        if (column.IsSecret() && !value.IsNull()) {
            bytes.Text(value.AsString(u"").c_str(), true);
        } else if (type == ORV::Integer && !FitsIn32Bits(value.AsInteger64())) {
            // A slave would read the clamped value as the configured one.
            KXString text;
            text.Format(u"The configuration image carries 32-bit integers; the value %s does not fit.",
                        value.AsString(u""));
            throw KXException(text);
        } else if (type == ORV::Integer || (type == ORV::Float && IsWholeInteger(value.AsFloat()))) {
            // A whole float keeps its Float type but carries an integer value; Replay reads both
            // types the same way.
            bytes.Type(type);
            bytes.Tagged(KXBinaryStream::TypeLong, value.AsInteger(-1));
        } else if (type == ORV::String) {
            bytes.Text(value.AsCharP(u""), false);
        } else if (type == ORV::Float) {
            bytes.Text(FloatText(value.AsFloat()).c_str(), false);
        } else if (type == ORV::Null || type == ORV::Undefined) {
            // Undefined is stored as Null, so Replay sets the column to null instead of leaving
            // its old value.
            bytes.Type(ORV::Null);
        } else {
            bytes.Text(value.AsString(u"").c_str(), false);
        }
    }
    bytes.WriteTo(stream);
}

bool Replay(KXBinaryStream& stream, int32_t table, std::vector<ConfigColumn>& row) {
    if (stream.EndOfFile()) {
        return false;
    }
    const uint32_t start = stream.TellG();
    int32_t index = -1;
    KXBinaryStream_Get(stream, index);
    if (stream.EndOfFile() || index != table) {
        // The row belongs to another table, so its number is put back for the next call, which may
        // ask for that table.
        stream.SeekG(static_cast<int32_t>(start), KXBinaryStreamBuf::FromBegin);
        return false;
    }
    for (ConfigColumn& column : row) {
        int32_t type = ORV::Undefined;
        KXBinaryStream_Get(stream, type);
        switch (type) {
            case ORV::Integer:
            case ORV::Float: {
                int32_t value = 0;
                KXBinaryStream_Get(stream, value, KXBinaryStream::TypeLong);
                column.SetData(ORVData(value));
                column.SetSecret(false);
                break;
            }
            case ORV::String: {
                // The tag is read ahead only to learn whether the text is secret; the position is
                // then restored because the text read below needs the tag again.
                const uint32_t at = stream.TellG();
                const KXBinaryStream::DataType tag = stream.GetType(KXBinaryStream::TypeWString);
                stream.SeekG(static_cast<int32_t>(at), KXBinaryStreamBuf::FromBegin);
                KXString text;
                KXBinaryStream_Get(stream, text);
                column.SetData(ORVData(text));
                column.SetSecret(tag == KXBinaryStream::TypeKXString);
                break;
            }
            case ORV::Null:
                column.SetData(ORVData(0, ORV::Null));
                column.SetSecret(false);
                break;
            default:
                // Nothing follows the type: the column keeps its value.
                break;
        }
    }
    return true;
}

}  // namespace

const std::vector<ConfigTable>& ConfigTables() {
    static const std::vector<ConfigTable> tables = [] {
#define ORV_CFG_COLUMN_NAME(name, column) column,
        std::vector<ConfigTable> list;
        const std::vector<const char16_t*> typeColumns = {ORV_CFG_TYPE_COLUMNS(ORV_CFG_COLUMN_NAME)};
        for (const char16_t* name :
             {u"ORV_ActionType", u"ORV_DeleteType", u"ORV_TransferType", u"ORV_MatchType",
              u"ORV_LogLevelType", u"ORV_EditModeType", u"ORV_RunType", u"ORV_ScriptType",
              u"ORV_SysParamType", u"ORV_ExecFlowType"}) {
            // The size before the push is the table number, so these lists get 0 to 9 and their
            // order in the initializer is part of the stream format.
            list.push_back({static_cast<int32_t>(list.size()), name, kTypeTableOrder, typeColumns});
        }
#define ORV_CFG_TABLE(name, index, className, order, COLUMNS) \
    list.push_back({index, className, order, {COLUMNS(ORV_CFG_COLUMN_NAME)}});
        ORV_CFG_ROW_TABLES(ORV_CFG_TABLE)
#undef ORV_CFG_TABLE
#undef ORV_CFG_COLUMN_NAME
        return list;
    }();
    return tables;
}

// Holds each number from 0 to 29 once, but not in ascending order: 29 comes before 20, and 23
// after 27. Replay looks only at the next row, so reading tables in another order than they were
// recorded would find no rows for them.
const std::vector<int32_t>& ConfigTableOrder() {
    static const std::vector<int32_t> order = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                               15, 16, 17, 18, 19, 29, 20, 21, 22, 24, 25, 26, 27, 23, 28};
    return order;
}

ConfigColumn::ConfigColumn(ORVClass* repositoryClass, ORVIterator* rows, const KXString& column)
    : value_(0, ORV::Null) {
    if (!repositoryClass) {
        return;
    }
    position_ = repositoryClass->GetAttributeOrder(column);
    // An unknown attribute is reported here, with class and column named, before Fetch could use a
    // negative position.
    if (position_ < 0) {
        ORVStatus missing = ORVErrorAt(__FILE__, __LINE__, 3071);
        missing.SetContext(u"Class", ORVData(repositoryClass->GetName()));
        missing.SetContext(u"Attribute", ORVData(column));
        throw missing;
    }
    rows_ = rows;
}

void ConfigColumn::Fetch() {
    if (rows_) {
        value_ = rows_->GetData(static_cast<uint32_t>(position_));
    }
}

// Returns false only in replay, when the next row is not of this table or the stream has ended;
// that ends a loop over the table's rows. Without a stream the row stays as it is and the result
// is true.
bool TransferConfigRow(int32_t table, KXBinaryStream* stream, std::vector<ConfigColumn>& row, bool record) {
    if (!stream) {
        return true;
    }
    if (record) {
        Record(*stream, table, row);
        return true;
    }
    return Replay(*stream, table, row);
}

}  // namespace ServerCfg
