// The records of the server's configuration other than profiles and actions, and the process-wide
// type tables.
//
//   const ServerCfg::TypeEntry& transfer = ServerCfg::CfgRecordById(ServerCfg::TransferTypeTable, 2);
//   OutStream << transfer.typeDescription;      // throws 5039 for a number the table lacks
//
// - Records are counted: holders keep KXSmartPtr references and a record is deleted with its last
//   reference. The configuration's primary maps hold one reference each; every link between records
//   and every secondary index is a plain pointer, valid while the configuration lives.
// - Names compare without regard to case (ORVNoCase), the library's rule, in every string-keyed map.
// - The type tables belong to the process: a load refills them (emptied first), and no reader may run
//   while a load does.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "KXString.h"
#include "ORVServerExport.h"
#include "data/ORVCollection.h"
#include "data/ORVData.h"
#include "model/ORVConnection.h"
#include "status/ORVStatus.h"
#include "util/ORVNoCase.h"

namespace ServerCfg {

class Cfg;
struct ClassCouple;
struct CompInstance;
struct CompInstCouple;

// The reference count of a record; the last Release deletes it as a T.
template <class T>
class Counted {
public:
    Counted() = default;
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    void AddRef() const noexcept { ++references_; }
    void Release() const noexcept {
        if (--references_ == 0) {
            delete static_cast<const T*>(this);
        }
    }

protected:
    ~Counted() = default;

private:
    KXSafeCounter references_;
};

// ---- Type tables ---------------------------------------------------------------------------------

// The ten type tables by index; each is the repository class of the same name.
enum TypeTable : int32_t {
    ActionTypeTable = 0,
    DeleteTypeTable = 1,
    TransferTypeTable = 2,
    MatchTypeTable = 3,
    LogLevelTypeTable = 4,
    EditModeTypeTable = 5,
    RunTypeTable = 6,
    ScriptTypeTable = 7,
    SysParamTypeTable = 8,
    ExecFlowTypeTable = 9,
};
inline constexpr int32_t kTypeTableCount = 10;

struct TypeEntry {
    KXString typeName;
    KXString typeDescription;
};

// The entry of the number; a number outside the table's range throws a fatal status 5039 (the
// table's class name, the number). Numbers inside the range that the repository skipped have empty
// texts.
ORV_SERVER_API const TypeEntry& CfgRecordById(int32_t table, int32_t number);
// The same, but the number's own text in place of an entry the table lacks: for listings, which
// show what they can.
ORV_SERVER_API KXString TypeNameText(int32_t table, int32_t number);
ORV_SERVER_API KXString TypeDescriptionText(int32_t table, int32_t number);

// ---- Records --------------------------------------------------------------------------------------

// Kinds of script (type table 7).
enum ScriptKind : int32_t {
    SpecificScript = 0,
    ClassScript = 1,
    ServiceScript = 2,
    MappingScript = 3,
    GlobalScript = 4,
    ConnectionScript = 5,
};

// An ORV_Script row.
struct ORV_SERVER_API Script : Counted<Script> {
    int32_t id = 0;  // 0 in a script the import makes
    KXString name;
    int32_t scriptType = 0;
    KXString text;
    bool textReadOnly = false;  // the text is kept in script files, which an import may rewrite
};

// An ORV_SysParam row.
struct ORV_SERVER_API SysParam : Counted<SysParam> {
    int32_t id = 0;
    int32_t paramNumber = 0;  // type table 8, whose name is the parameter's
    ORVData value;
};

// An ORV_Properties row: a property of the record `recordId` of the class `tableName`; the empty
// name with id 0 holds the user properties of the installation.
struct ORV_SERVER_API PropertyRow : Counted<PropertyRow> {
    int32_t id = 0;
    KXString tableName;
    int32_t recordId = 0;
    KXString name;
    ORVData value;
    // Shown masked in the listing: PASSWORD is 1, or the value was sealed.
    bool secret = false;
    // Why a sealed value could not be opened; empty when it was, or was never sealed.
    KXString unopened;
};

// An ORV_CompType row: one kind of adapter.
struct ORV_SERVER_API CompType : Counted<CompType> {
    int32_t id = 0;
    KXString name;
    KXString adapterName;
    Script* connectionScript = nullptr;
    std::map<KXString, Script*, ORVNoCase> classScripts;
    std::map<KXString, Script*, ORVNoCase> serviceScripts;
    std::vector<CompInstance*> instances;  // in load order

    // False, and the map unchanged, for a name it holds already.
    bool AddClassScript(const KXString& className, Script* script);
    bool AddServiceScript(const KXString& serviceName, Script* script);
};

// An ORV_CompTypeCouple row.
struct ORV_SERVER_API CompTypeCouple : Counted<CompTypeCouple> {
    int32_t id = 0;
    CompType* type1 = nullptr;
    CompType* type2 = nullptr;
    // "<source class>-<destination class>-1" (forward) or "-0".
    std::map<KXString, ClassCouple*, ORVNoCase> classCouples;
    std::vector<CompInstCouple*> instanceCouples;  // in load order

    // A key held already takes the new couple.
    void AddClassCouple(ClassCouple* couple);
    ClassCouple* FindClassCouple(const KXString& sourceClass, const KXString& destinationClass,
                                 bool forward) const;
    static KXString ClassCoupleKey(const KXString& sourceClass, const KXString& destinationClass,
                                   bool forward);
};

// The connection exit an instance runs before its connection opens (OnBeforeOpenConnection, with the
// instance's name and the connect parameters it may change): the user-exit cache implements it. The
// result is what the exit reported, OK when the type has none.
class ConnectionExit {
public:
    virtual ORVStatus BeforeOpenConnection(const CompInstance& instance,
                                           const KXSmartPtr<ORVPropertyCollection>& properties) = 0;

protected:
    ~ConnectionExit() = default;
};

// An ORV_CompInstance row: one configured system of a component type. Made, it joins its type's
// instances.
struct ORV_SERVER_API CompInstance : Counted<CompInstance> {
    CompInstance(int32_t id, const KXString& name, CompType* type, const KXString& server);

    int32_t id = 0;
    KXString name;
    KXString server;
    CompType* compType = nullptr;
    // The ORV_ConnectParam rows: string values, flags 3 (and Secure for a value that was sealed), no
    // caption.
    ORVPropertyCollection connectParams;
    // The connect parameters whose sealed values could not be opened, with the reason.
    std::vector<std::pair<KXString, KXString>> unopened;
    // Null while closed.
    KXSmartPtr<ORVConnection> connection;

    // "<type>.<instance>": the name its connection opens under.
    KXString ConnectionName() const;

    // Opens the connection "<type>.<instance>" through the type's adapter with the connect
    // parameters, then sets the schema type (the type's name) and the ORV_Properties of the type and
    // of the instance as connection properties. An open connection is kept (OK, nothing else
    // happens); one that is no longer valid is closed and opened anew. With a cache, the type's
    // connection exit (OnBeforeOpenConnection, with the instance's name and the connect parameters it
    // may change) runs before the open, which goes ahead whatever it reports. The result holds the library's accumulated adapter error
    // (not taken out) and, when the type's adapter does not exist, fatal 5022; the connection stays
    // null on every failure, so a later call tries again.
    // A sealed value of its connect parameters, or of the properties of its type or of itself, that
    // could not be opened fails the open before anything else: fatal 5283 naming the property and
    // "<type>.<instance>", also added to the library's accumulated adapter error.
    // `exitStatus`, when given, also receives what the connection exit reported: a caller that drops
    // the open's status (the library keeps its own failures) still sees the exit's.
    ORVStatus OpenConnection(Cfg& configuration, ConnectionExit* cache, ORVStatus* exitStatus = nullptr);
    // Fatal 5283 for the first sealed value that keeps the connection from opening, else OK.
    ORVStatus UnopenedSealedValue(const Cfg& configuration) const;
    // OK when closed already.
    ORVStatus CloseConnection();
};

// An ORV_CompInstCouple row. Made, it joins its type couple's instance couples.
struct ORV_SERVER_API CompInstCouple : Counted<CompInstCouple> {
    CompInstCouple(int32_t id, CompTypeCouple* typeCouple, CompInstance* instance1, CompInstance* instance2);

    int32_t id = 0;
    CompTypeCouple* typeCouple = nullptr;
    CompInstance* instance1 = nullptr;
    CompInstance* instance2 = nullptr;
};

// An ORV_FieldCouple row, held by value in its class couple.
struct FieldCouple {
    KXString sourceField;
    KXString destinationField;
    int32_t editMode = 0;     // bits 1, 2, 4, 8, 16 of type table 5
    bool expression = false;  // the source is an expression
};

// An ORV_ClassCouple row: which class of one component type maps to which of the other. Made, it
// registers itself in its type couple under its key.
struct ORV_SERVER_API ClassCouple : Counted<ClassCouple> {
    ClassCouple(int32_t id, CompTypeCouple* typeCouple, const KXString& name, const KXString& sourceClass,
                const KXString& destinationClass, bool direction, int32_t readBatchSize,
                int32_t writeBatchSize, const KXString& filterSrc, bool filterExpSrc,
                const KXString& filterDst, bool filterExpDst, Script* script);

    int32_t id = 0;
    CompTypeCouple* typeCouple = nullptr;
    // (type1, type2) of the type couple when `direction` is set, else (type2, type1).
    CompType* sourceType = nullptr;
    CompType* destinationType = nullptr;
    KXString name;
    KXString sourceClass;
    KXString destinationClass;
    KXString filterSrc;
    KXString filterDst;
    std::vector<FieldCouple> fieldCouples;  // in load order
    // Never negative; 0 leaves the engine its default.
    int32_t readBatchSize = 0;
    int32_t writeBatchSize = 0;
    Script* script = nullptr;  // the mapping script, or none
    bool filterExpSrc = false;
    bool filterExpDst = false;
    bool direction = false;  // from type1 to type2
};

}  // namespace ServerCfg
