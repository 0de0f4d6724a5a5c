// The configuration image: every repository row the main process's loader reads, recorded in one
// typed binary stream (KXBinaryStream.h), from which a slave's loader rebuilds the same configuration.
//
// Byte by byte, every integer 32-bit little-endian, no header, no count, no end marker:
// - a row: tag 2, the table index (ConfigTables, 0-29), then one entry per column of the table;
// - an entry: tag 2, the value's data type, then by type: Integer 2 (and a Float 3 that is a whole
//   number of 32 bits): tag 6 and the number; String 6: tag 11, the count of UTF-16 units and the
//   units; Null 13: nothing;
// - any other value (a Float with a fraction, a Boolean, a date) is recorded as the String of its text,
//   an Undefined one as Null, so that a slave holds what the main read;
// - a secret value (an ORV_Properties row whose PASSWORD is 1, a column outside the row list, and
//   every value the main opened from its sealed form) is recorded as a String with tag 13 in place
//   of 11, which every reader accepts, so that a slave's
//   listing masks it too.
// Rows come in the order the loader reads the tables: 0-9, 10, 11-18, 19, 29, 20, 21, 22, 24, 25, 26,
// 27, 23, 28; within a table in the repository's order.
//
// Replay reads the next row into the columns when it belongs to the table asked for; a row of another
// table is left for that table. Reading checks every tag and length: a wrong tag throws "Wrong type",
// a cut value "KXBinaryStream Get EOF" (KXException).
#pragma once

#include <cstdint>
#include <vector>

#include "KXBinaryStream.h"
#include "KXString.h"
#include "ORVServerExport.h"
#include "data/ORVData.h"
#include "model/ORVClass.h"
#include "model/ORVObject.h"

namespace ServerCfg {

// The repository tables the configuration reads, by index: the row tags of the image.
enum ConfigTableIndex : int32_t {
    ScriptTable = 10,
    CompTypeTable = 11,
    ScriptCompTypeTable = 12,
    CompTypeCoupleTable = 13,
    CompInstanceTable = 14,
    ConnectParamTable = 15,
    CompInstCoupleTable = 16,
    ClassCoupleTable = 17,
    FieldCoupleTable = 18,
    SysParamTable = 19,
    ProfileTable = 20,
    ProfGroupTable = 21,
    ProfGroupMembrTable = 22,
    ActionTable = 23,
    DataTransferTable = 24,
    ScriptActionTable = 25,
    ServiceTable = 26,
    ServiceParamTable = 27,
    CompInstProfTable = 28,
    PropertiesTable = 29,
};
inline constexpr int32_t kConfigTableCount = 30;

struct ConfigTable {
    int32_t index;
    const char16_t* className;             // as the repository adapter is asked for it
    const char16_t* order;                 // empty: the repository's order
    std::vector<const char16_t*> columns;  // the row list, in the image's order
};

// Indexed by the table index; type tables 0-9 (ServerCfgRecords.h) are read in the server's language.
ORV_SERVER_API const std::vector<ConfigTable>& ConfigTables();
// The table indexes in the order the loader reads them.
ORV_SERVER_API const std::vector<int32_t>& ConfigTableOrder();

// One column of the row being read: the attribute of the current repository object in the main, a
// value of its own in a slave.
class ORV_SERVER_API ConfigColumn {
public:
    // With a class: the attribute's position, found by name; a class without it throws error 3071
    // with the contexts "Class" and "Attribute". Without one: a value of its own, null at first.
    ConfigColumn(ORVClass* repositoryClass, ORVObject* current, const KXString& column);

    // The object's attribute as Fetch last read it, or the value of its own.
    const ORVData& GetData() const { return value_; }
    // Reads the current object's attribute: once a row, however often the row's readers ask.
    void Fetch();
    // Sets the object's attribute too (its status is not wanted).
    void SetData(const ORVData& value);
    // The column's value alone: the repository's object keeps what it read.
    void Keep(const ORVData& value) { value_ = value; }
    int32_t AsInteger() const { return GetData().AsInteger(0); }
    KXString AsString() const { return GetData().AsString(u""); }
    void SetInteger(int32_t value) { SetData(ORVData(value)); }
    bool IsSecret() const noexcept { return secret_; }
    void SetSecret(bool secret) noexcept { secret_ = secret; }

private:
    ORVObject* current_ = nullptr;
    int32_t position_ = -1;
    ORVData value_;
    bool secret_ = false;
};

// The row step of every table. record: writes the current row, true. Otherwise reads the next row
// into the columns and answers true, or false when the stream is at its end or the next row is
// another table's (left where it is). Without a stream: true, nothing happens.
ORV_SERVER_API bool TransferConfigRow(int32_t table, KXBinaryStream* stream, std::vector<ConfigColumn>& row,
                                      bool record);

}  // namespace ServerCfg
