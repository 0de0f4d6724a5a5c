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

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KXBinaryStream.h"
#include "KXString.h"
#include "ORVServerExport.h"
#include "data/ORVData.h"
#include "model/ORVClass.h"
#include "model/ORVIterator.h"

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

// The columns each table's row list selects, in the image's order, as C(name, column): the one
// list that both makes the table's ConfigTable and names its columns for the loaders
// (ScriptColumn::Name, ...), so that a column is read by its name, never by its position.
// clang-format off
#define ORV_CFG_TYPE_COLUMNS(C) \
    C(Number, u"TypeNumber") \
    C(Name, u"TypeName") \
    C(Description, u"TypeDescription")
#define ORV_CFG_SCRIPT_COLUMNS(C) \
    C(Id, u"SCRIPTID") \
    C(Name, u"Name") \
    C(ScriptType, u"ScriptType") \
    C(TextReadOnly, u"TextReadOnly") \
    C(Text, u"Text")
#define ORV_CFG_COMPTYPE_COLUMNS(C) \
    C(Id, u"COMPTYPEID") \
    C(Name, u"Name") \
    C(AdapterName, u"AdapterName")
#define ORV_CFG_SCRIPTCOMPTYPE_COLUMNS(C) \
    C(CompTypeId, u"CompTypeId") \
    C(ScriptId, u"ScriptId") \
    C(Name, u"Name")
#define ORV_CFG_COMPTYPECOUPLE_COLUMNS(C) \
    C(Id, u"COMPTYPECOUPLEID") \
    C(CompType1Id, u"CompType1Id") \
    C(CompType2Id, u"CompType2Id")
#define ORV_CFG_COMPINSTANCE_COLUMNS(C) \
    C(Id, u"COMPINSTANCEID") \
    C(CompTypeId, u"CompTypeId") \
    C(Name, u"Name") \
    C(Server, u"Server")
#define ORV_CFG_CONNECTPARAM_COLUMNS(C) \
    C(CompInstanceId, u"CompInstanceId") \
    C(Name, u"Name") \
    C(Value, u"Value")
#define ORV_CFG_COMPINSTCOUPLE_COLUMNS(C) \
    C(Id, u"COMPINSTCOUPLEID") \
    C(CompInstance1Id, u"CompInstance1Id") \
    C(CompInstance2Id, u"CompInstance2Id") \
    C(CompTypeCoupleId, u"CompTypeCoupleId")
#define ORV_CFG_CLASSCOUPLE_COLUMNS(C) \
    C(Id, u"CLASSCOUPLEID") \
    C(CompTypeCoupleId, u"CompTypeCoupleId") \
    C(ScriptId, u"ScriptId") \
    C(Name, u"Name") \
    C(ClassSrcName, u"ClassSrcName") \
    C(ClassDstName, u"ClassDstName") \
    C(Direction, u"Direction") \
    C(ReadBatchSize, u"ReadBatchSize") \
    C(WriteBatchSize, u"WriteBatchSize") \
    C(FilterSrc, u"FilterSrc") \
    C(FilterDst, u"FilterDst") \
    C(FilterExpSrc, u"FilterExpSrc") \
    C(FilterExpDst, u"FilterExpDst")
#define ORV_CFG_FIELDCOUPLE_COLUMNS(C) \
    C(ClassCoupleId, u"ClassCoupleId") \
    C(FieldSrcName, u"FieldSrcName") \
    C(FieldDstName, u"FieldDstName") \
    C(EditModeType, u"EditModeType") \
    C(ExpressionSrc, u"ExpressionSrc")
#define ORV_CFG_SYSPARAM_COLUMNS(C) \
    C(Id, u"SYSPARAMID") \
    C(ParamNumber, u"PARAMNUMBER") \
    C(ParamValue, u"PARAMVALUE")
#define ORV_CFG_PROFILE_COLUMNS(C) \
    C(Id, u"PROFILEID") \
    C(Name, u"Name") \
    C(OptimizeProcess, u"OptimizeProcess") \
    C(LogLevelType, u"LogLevelType") \
    C(ErrTemplate, u"ErrTemplate")
#define ORV_CFG_PROFGROUP_COLUMNS(C) \
    C(Id, u"PROFGROUPID") \
    C(Name, u"Name") \
    C(ExecFlowType, u"ExecFlowType")
#define ORV_CFG_PROFGROUPMEMBR_COLUMNS(C) \
    C(ProfGroupId, u"ProfGroupId") \
    C(MembrProfGroupId, u"MembrProfGroupId") \
    C(MembrProfileId, u"MembrProfileId")
#define ORV_CFG_ACTION_COLUMNS(C) \
    C(Id, u"ACTIONID") \
    C(ProfileId, u"ProfileId") \
    C(ActionType, u"ActionType") \
    C(ActionEnable, u"ACTIONENABLE")
#define ORV_CFG_DATATRANSFER_COLUMNS(C) \
    C(Id, u"DATATRANSFERID") \
    C(TransferType, u"TransferType") \
    C(DeleteType, u"DeleteType") \
    C(MatchType, u"MatchType") \
    C(ClassCoupleId, u"ClassCoupleId")
#define ORV_CFG_SCRIPTACTION_COLUMNS(C) \
    C(Id, u"SCRIPTACTIONID") \
    C(CompTypeDep1Id, u"CompTypeDep1Id") \
    C(CompTypeDep2Id, u"CompTypeDep2Id") \
    C(RunType, u"RunType") \
    C(ScriptId, u"ScriptId")
#define ORV_CFG_SERVICE_COLUMNS(C) \
    C(Id, u"SERVICEID") \
    C(CompTypeId, u"CompTypeId") \
    C(CompTypeDepId, u"CompTypeDepId") \
    C(RunType, u"RunType") \
    C(Name, u"Name")
#define ORV_CFG_SERVICEPARAM_COLUMNS(C) \
    C(ServiceId, u"ServiceId") \
    C(Name, u"Name") \
    C(Value, u"Value")
#define ORV_CFG_COMPINSTPROF_COLUMNS(C) \
    C(ProfileId, u"ProfileId") \
    C(CompInstCoupleId, u"CompInstCoupleId") \
    C(CompInstanceId, u"CompInstanceId")
#define ORV_CFG_PROPERTIES_COLUMNS(C) \
    C(Id, u"PROPERTIESID") \
    C(TableName, u"tableName") \
    C(RecordId, u"recordId") \
    C(Name, u"name") \
    C(Value, u"value")

// The tables after the type tables, as T(name, index, class, order, columns).
#define ORV_CFG_ROW_TABLES(T) \
    T(Script,          ScriptTable,          u"ORV_Script",          u"",     ORV_CFG_SCRIPT_COLUMNS) \
    T(CompType,        CompTypeTable,        u"ORV_CompType",        u"",     ORV_CFG_COMPTYPE_COLUMNS) \
    T(ScriptCompType,  ScriptCompTypeTable,  u"ORV_ScriptCompType",  u"",     ORV_CFG_SCRIPTCOMPTYPE_COLUMNS) \
    T(CompTypeCouple,  CompTypeCoupleTable,  u"ORV_CompTypeCouple",  u"",     ORV_CFG_COMPTYPECOUPLE_COLUMNS) \
    T(CompInstance,    CompInstanceTable,    u"ORV_CompInstance",    u"",     ORV_CFG_COMPINSTANCE_COLUMNS) \
    T(ConnectParam,    ConnectParamTable,    u"ORV_ConnectParam",    u"",     ORV_CFG_CONNECTPARAM_COLUMNS) \
    T(CompInstCouple,  CompInstCoupleTable,  u"ORV_CompInstCouple",  u"",     ORV_CFG_COMPINSTCOUPLE_COLUMNS) \
    T(ClassCouple,     ClassCoupleTable,     u"ORV_ClassCouple",     u"",     ORV_CFG_CLASSCOUPLE_COLUMNS) \
    T(FieldCouple,     FieldCoupleTable,     u"ORV_FieldCouple",     u"",     ORV_CFG_FIELDCOUPLE_COLUMNS) \
    T(SysParam,        SysParamTable,        u"ORV_SysParam",        u"",     ORV_CFG_SYSPARAM_COLUMNS) \
    T(Profile,         ProfileTable,         u"ORV_Profile",         u"",     ORV_CFG_PROFILE_COLUMNS) \
    T(ProfGroup,       ProfGroupTable,       u"ORV_ProfGroup",       u"",     ORV_CFG_PROFGROUP_COLUMNS) \
    T(ProfGroupMembr,  ProfGroupMembrTable,  u"ORV_ProfGroupMembr",  u"RANK", ORV_CFG_PROFGROUPMEMBR_COLUMNS) \
    T(Action,          ActionTable,          u"ORV_Action",          u"RANK", ORV_CFG_ACTION_COLUMNS) \
    T(DataTransfer,    DataTransferTable,    u"ORV_DataTransfer",    u"",     ORV_CFG_DATATRANSFER_COLUMNS) \
    T(ScriptAction,    ScriptActionTable,    u"ORV_ScriptAction",    u"",     ORV_CFG_SCRIPTACTION_COLUMNS) \
    T(Service,         ServiceTable,         u"ORV_Service",         u"",     ORV_CFG_SERVICE_COLUMNS) \
    T(ServiceParam,    ServiceParamTable,    u"ORV_ServiceParam",    u"",     ORV_CFG_SERVICEPARAM_COLUMNS) \
    T(CompInstProf,    CompInstProfTable,    u"ORV_CompInstProf",    u"RANK", ORV_CFG_COMPINSTPROF_COLUMNS) \
    T(Properties,      PropertiesTable,      u"ORV_Properties",      u"",     ORV_CFG_PROPERTIES_COLUMNS)
// clang-format on

// A column of a table's row list by name: TypeColumn for the type tables, <name>Column for the
// others; ConfigTableOf<Column> is the table its enum names the columns of.
#define ORV_CFG_COLUMN_ENUMERATOR(name, column) name,
enum class TypeColumn : size_t { ORV_CFG_TYPE_COLUMNS(ORV_CFG_COLUMN_ENUMERATOR) };
template <class Column>
struct ConfigTableOf;
#define ORV_CFG_COLUMN_ENUM(name, index, className, order, COLUMNS)       \
    enum class name##Column : size_t{COLUMNS(ORV_CFG_COLUMN_ENUMERATOR)}; \
    template <>                                                           \
    struct ConfigTableOf<name##Column> {                                  \
        static constexpr int32_t value = index;                           \
    };
ORV_CFG_ROW_TABLES(ORV_CFG_COLUMN_ENUM)
#undef ORV_CFG_COLUMN_ENUM
#undef ORV_CFG_COLUMN_ENUMERATOR

// Indexed by the table index; type tables 0-9 (ServerCfgRecords.h) are read in the server's language.
ORV_SERVER_API const std::vector<ConfigTable>& ConfigTables();
// The table indexes in the order the loader reads them.
ORV_SERVER_API const std::vector<int32_t>& ConfigTableOrder();

// One column of the row being read: the attribute of the repository row an iteration stands on in
// the main, a value of its own in a slave.
class ORV_SERVER_API ConfigColumn {
public:
    // With a class: the attribute's position, found by name; a class without it throws error 3071
    // with the contexts "Class" and "Attribute". Without one: a value of its own, null at first.
    ConfigColumn(ORVClass* repositoryClass, ORVIterator* rows, const KXString& column);

    // The row's attribute as Fetch last read it, or the value of its own.
    const ORVData& GetData() const { return value_; }
    // Reads the current row's attribute through the iteration, which need not make the row's
    // object: once a row, however often the row's readers ask.
    void Fetch();
    void SetData(const ORVData& value) { value_ = value; }
    int32_t AsInteger() const { return GetData().AsInteger(0); }
    KXString AsString() const { return GetData().AsString(u""); }
    void SetInteger(int32_t value) { SetData(ORVData(value)); }
    bool IsSecret() const noexcept { return secret_; }
    void SetSecret(bool secret) noexcept { secret_ = secret; }

private:
    ORVIterator* rows_ = nullptr;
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
