/*
 * Holds the repository's configuration as data sets and carries out what is done to them: listing,
 * checking, saving, deleting and copying objects. One table, filled by the constructor, says for
 * each editable data set which table, key, required fields and name query belong to it; lookup,
 * checks and writes all read that table. A save refuses without full rights, checks each open
 * edit, then posts them in one transaction and puts the edits back if the database refuses.
 * Deletion works from a fixed plan per kind of object: queries that find users of the object
 * first, then the dependent rows, the object's own row last. The object also observes its data
 * sets and reports through a callback when an edit begins or ends, except while it opens them
 * itself. Lists must be opened before a new object can be inserted.
 */
#include "DMConfig.h"

#include <optional>

#include "DLGDetailError.h"
#include "DatasetError.h"
#include "FieldValue.h"
#include "RepositoryTransaction.h"
#include "SqlStatement.h"
#include "UNTErrorText.h"
#include "UNTLanguage.h"
#include "UserPrompt.h"

namespace {

// Numbers of texts looked up through GetLanguageString and FormatLanguageString. Those ending in
// Label are put into the message about a missing field or a used name, those ending in Title head
// the list of rows that keep an object from being deleted.
constexpr int32_t kNewObjectText = 2026;
constexpr int32_t kFieldRequired = 2030;
constexpr int32_t kNameUsed = 2033;
constexpr int32_t kCoupleExists = 2019;
constexpr int32_t kModifiedByOther = 2143;
constexpr int32_t kRestartNeeded = 2037;
constexpr int32_t kInstanceIsModel = 2035;
constexpr int32_t kObjectUsed = 2027;
constexpr int32_t kCopyName = 2165;
constexpr int32_t kNeedsFullRights = 2193;
constexpr int32_t kNameLabel = 2017;
constexpr int32_t kAdapterNameLabel = 2018;
constexpr int32_t kType1Label = 2137;
constexpr int32_t kType2Label = 2138;
constexpr int32_t kTypeCouplesTitle = 2049;
constexpr int32_t kProfilesTitle = 2050;
constexpr int32_t kGroupsTitle = 2051;
constexpr int32_t kInstanceCouplesTitle = 2154;
constexpr int32_t kServicesTitle = 2155;
constexpr int32_t kScriptActionsTitle = 2156;
constexpr int32_t kTransfersTitle = 2157;

// Widths in UTF-16 units to which NewName cuts the name of a copy.
constexpr size_t kProfileNameWidth = 64;
constexpr size_t kScriptNameWidth = 250;
// "type1 - type2": two names of 64 and the joint.
constexpr int32_t kCoupleNameWidth = 131;

// Saving the system parameter with this TYPENAME makes Check announce that a restart is needed;
// the save goes on regardless.
constexpr char16_t kServerNameRemote[] = u"SERVERNAME_REMOTE";

// A name free among profiles and groups together.
std::u16string ProfileOrGroupNamed(const ORVManagerDialect& dialect) {
    // The query gives a row when the name is taken, so no row means free. The caller binds one
    // value for both halves, which works because both use the same condition.
    return u"SELECT 1 FROM ORV_PROFILE WHERE " + dialect.SameName() + u" UNION ALL SELECT 1 FROM ORV_PROFGROUP WHERE " +
           dialect.SameName();
}

// Null and empty values both become an empty string, so names can be joined or shown without a
// test at each place.
std::u16string Text(const orvado::Value& value) {
    return value.IsNull() || value.IsEmpty() ? std::u16string() : value.ToText();
}

// An id counts as unset when it is null, empty, zero or negative. That covers the -1 which
// NewObject gives a new couple.
bool IsUnset(const orvado::Value& value) {
    if (value.IsNull() || value.IsEmpty()) {
        return true;
    }
    // Coerced first, so that the comparison does not depend on the type in which the id arrives.
    const orvado::Value number = Coerced(FieldDef{u"", FieldType::Integer, 0}, value);
    return number.AsInt() <= 0;
}

// The own id for "another row" conditions: 0, which no row has, for a row not yet written.
orvado::Value OwnId(const orvado::Value& id) {
    // A null must not reach the query: in SQL "COMPTYPEID <> NULL" is not true for any row, and a
    // name already taken would look free.
    return IsUnset(id) ? orvado::Value(int64_t{0}) : id;
}

// Cut to `width` UTF-16 units, never inside a surrogate pair.
std::u16string CutTo(std::u16string text, size_t width) {
    if (text.size() > width) {
        size_t end = width;
        // With a width of 64, a high surrogate in unit 63 would lose its partner, so the cut moves
        // to 63 units and drops the whole pair.
        if (end > 0 && text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF) {
            --end;
        }
        text.resize(end);
    }
    return text;
}

// Qt boxes and lists take QString, while the database side works with std::u16string.
QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

// A check of DeleteObject: rows that still use the object, listed by these fields under the title.
struct UseCheck {
    // Takes the object's id as its one parameter and gives one row per user of the object; a
    // single row is enough to refuse the deletion.
    const char16_t* sql;
    // Columns of the query, in the order in which they are joined into one line of the list.
    std::vector<std::u16string> fields;
    int32_t title;
};

// What DeleteObject does for one kind: the checks, then the cascade and the own row (the last
// statement), every statement with the object's id as :ID.
struct DeletePlan {
    // Run in order until one finds rows, so the user sees the result of that check and not of
    // those after it. An empty list means the object can go without question.
    std::vector<UseCheck> checks;
    // Order matters: a statement that finds its rows through a subquery on another table has to
    // run before the rows of that table are deleted.
    std::vector<const char16_t*> deletes;
};

// Ids of the rows a deleted object owns, as subqueries.
#define ORV_INSTANCES_OF_TYPE u"(SELECT COMPINSTANCEID FROM ORV_COMPINSTANCE WHERE COMPTYPEID = :ID)"
// These are string literals, joined with their neighbours when compiled, so each use needs its own
// blanks around it. They are undefined again after PlanOf.
#define ORV_CLASSES_OF_COUPLE u"(SELECT CLASSCOUPLEID FROM ORV_CLASSCOUPLE WHERE COMPTYPECOUPLEID = :ID)"
#define ORV_INSTANCE_COUPLES_OF_COUPLE u"(SELECT COMPINSTCOUPLEID FROM ORV_COMPINSTCOUPLE WHERE COMPTYPECOUPLEID = :ID)"
#define ORV_ACTIONS_OF_PROFILE u"(SELECT ACTIONID FROM ORV_ACTION WHERE PROFILEID = :ID)"
// Ends before the WHERE, which each use adds. The alias U stands for the profile's assignments and
// P for the profile whose name is listed.
#define ORV_PROFILES_USING u"SELECT DISTINCT P.NAME FROM ORV_COMPINSTPROF U JOIN ORV_PROFILE P ON P.PROFILEID = U.PROFILEID "

// The plans are built at the first call and live until the program ends, so the returned pointer
// stays valid. A kind without a plan gives null, which DeleteObject answers with false.
const DeletePlan* PlanOf(int kind) {
    // A type takes its instances, their parameters and properties, and its own scripts with it,
    // but not while a couple, profile, service or script action names it. Parameters and
    // properties are found through the instances and go before them; scripts are found through
    // ORV_SCRIPTCOMPTYPE and go before its rows. Tables with two type columns get one check for
    // each column.
    static const DeletePlan compType{
        {{u"SELECT T1.NAME AS NAME1, T2.NAME AS NAME2 FROM ORV_COMPTYPECOUPLE C LEFT JOIN ORV_COMPTYPE T1 ON "
          u"T1.COMPTYPEID = C.COMPTYPE1ID LEFT JOIN ORV_COMPTYPE T2 ON T2.COMPTYPEID = C.COMPTYPE2ID "
          u"WHERE C.COMPTYPE1ID = :ID",
          {u"NAME1", u"NAME2"}, kTypeCouplesTitle},
         {u"SELECT T1.NAME AS NAME1, T2.NAME AS NAME2 FROM ORV_COMPTYPECOUPLE C LEFT JOIN ORV_COMPTYPE T1 ON "
          u"T1.COMPTYPEID = C.COMPTYPE1ID LEFT JOIN ORV_COMPTYPE T2 ON T2.COMPTYPEID = C.COMPTYPE2ID "
          u"WHERE C.COMPTYPE2ID = :ID",
          {u"NAME1", u"NAME2"}, kTypeCouplesTitle},
         {ORV_PROFILES_USING u"WHERE U.COMPINSTANCEID IN " ORV_INSTANCES_OF_TYPE u" ORDER BY P.NAME", {u"NAME"},
          kProfilesTitle},
         {u"SELECT P.NAME AS PROFILENAME, S.NAME AS SERVICENAME FROM ORV_SERVICE S JOIN ORV_ACTION A ON "
          u"A.ACTIONID = S.SERVICEID JOIN ORV_PROFILE P ON P.PROFILEID = A.PROFILEID WHERE S.COMPTYPEID = :ID "
          u"ORDER BY P.NAME, S.NAME",
          {u"PROFILENAME", u"SERVICENAME"}, kServicesTitle},
         {u"SELECT P.NAME AS PROFILENAME, S.NAME AS SERVICENAME FROM ORV_SERVICE S JOIN ORV_ACTION A ON "
          u"A.ACTIONID = S.SERVICEID JOIN ORV_PROFILE P ON P.PROFILEID = A.PROFILEID WHERE S.COMPTYPEDEPID = :ID "
          u"ORDER BY P.NAME, S.NAME",
          {u"PROFILENAME", u"SERVICENAME"}, kServicesTitle},
         {u"SELECT P.NAME AS PROFILENAME, SC.NAME AS SCRIPTNAME FROM ORV_SCRIPTACTION S JOIN ORV_ACTION A ON "
          u"A.ACTIONID = S.SCRIPTACTIONID JOIN ORV_PROFILE P ON P.PROFILEID = A.PROFILEID LEFT JOIN ORV_SCRIPT SC "
          u"ON SC.SCRIPTID = S.SCRIPTID WHERE S.COMPTYPEDEP1ID = :ID ORDER BY P.NAME, SC.NAME",
          {u"PROFILENAME", u"SCRIPTNAME"}, kScriptActionsTitle},
         {u"SELECT P.NAME AS PROFILENAME, SC.NAME AS SCRIPTNAME FROM ORV_SCRIPTACTION S JOIN ORV_ACTION A ON "
          u"A.ACTIONID = S.SCRIPTACTIONID JOIN ORV_PROFILE P ON P.PROFILEID = A.PROFILEID LEFT JOIN ORV_SCRIPT SC "
          u"ON SC.SCRIPTID = S.SCRIPTID WHERE S.COMPTYPEDEP2ID = :ID ORDER BY P.NAME, SC.NAME",
          {u"PROFILENAME", u"SCRIPTNAME"}, kScriptActionsTitle}},
        {u"DELETE FROM ORV_CONNECTPARAM WHERE COMPINSTANCEID IN " ORV_INSTANCES_OF_TYPE,
         u"DELETE FROM ORV_PROPERTIES WHERE TABLENAME = 'ORV_COMPINSTANCE' AND RECORDID IN " ORV_INSTANCES_OF_TYPE,
         u"DELETE FROM ORV_COMPINSTANCE WHERE COMPTYPEID = :ID",
         u"DELETE FROM ORV_SCRIPT WHERE SCRIPTID IN (SELECT SCRIPTID FROM ORV_SCRIPTCOMPTYPE WHERE COMPTYPEID = :ID "
         u"AND SCRIPTID IS NOT NULL)",
         u"DELETE FROM ORV_SCRIPTCOMPTYPE WHERE COMPTYPEID = :ID",
         u"DELETE FROM ORV_PROPERTIES WHERE TABLENAME = 'ORV_COMPTYPE' AND RECORDID = :ID",
         u"DELETE FROM ORV_COMPTYPE WHERE COMPTYPEID = :ID"}};
    // An instance may stand on either side of a couple, hence two checks that differ only in the
    // last column. Its connection parameters and properties are removed before the row itself.
    static const DeletePlan compInstance{
        {{u"SELECT I1.NAME AS NAME1, I2.NAME AS NAME2 FROM ORV_COMPINSTCOUPLE C LEFT JOIN ORV_COMPINSTANCE I1 ON "
          u"I1.COMPINSTANCEID = C.COMPINSTANCE1ID LEFT JOIN ORV_COMPINSTANCE I2 ON I2.COMPINSTANCEID = "
          u"C.COMPINSTANCE2ID WHERE C.COMPINSTANCE1ID = :ID",
          {u"NAME1", u"NAME2"}, kInstanceCouplesTitle},
         {u"SELECT I1.NAME AS NAME1, I2.NAME AS NAME2 FROM ORV_COMPINSTCOUPLE C LEFT JOIN ORV_COMPINSTANCE I1 ON "
          u"I1.COMPINSTANCEID = C.COMPINSTANCE1ID LEFT JOIN ORV_COMPINSTANCE I2 ON I2.COMPINSTANCEID = "
          u"C.COMPINSTANCE2ID WHERE C.COMPINSTANCE2ID = :ID",
          {u"NAME1", u"NAME2"}, kInstanceCouplesTitle},
         {ORV_PROFILES_USING u"WHERE U.COMPINSTANCEID = :ID ORDER BY P.NAME", {u"NAME"}, kProfilesTitle}},
        {u"DELETE FROM ORV_CONNECTPARAM WHERE COMPINSTANCEID = :ID",
         u"DELETE FROM ORV_PROPERTIES WHERE TABLENAME = 'ORV_COMPINSTANCE' AND RECORDID = :ID",
         u"DELETE FROM ORV_COMPINSTANCE WHERE COMPINSTANCEID = :ID"}};
    // Instance couples and class couples belong to the type couple and go with it, unless a
    // profile uses one of the former or a data transfer one of the latter. Everything that hangs
    // on a class couple, its script included, is found through ORV_CLASSCOUPLE and so is deleted
    // before that table's rows.
    static const DeletePlan compTypeCouple{
        {{ORV_PROFILES_USING u"WHERE U.COMPINSTCOUPLEID IN " ORV_INSTANCE_COUPLES_OF_COUPLE u" ORDER BY P.NAME",
          {u"NAME"}, kProfilesTitle},
         {u"SELECT P.NAME, C.CLASSSRCNAME, C.CLASSDSTNAME FROM ORV_DATATRANSFER D JOIN ORV_CLASSCOUPLE C ON "
          u"C.CLASSCOUPLEID = D.CLASSCOUPLEID JOIN ORV_ACTION A ON A.ACTIONID = D.DATATRANSFERID JOIN ORV_PROFILE P "
          u"ON P.PROFILEID = A.PROFILEID WHERE C.COMPTYPECOUPLEID = :ID ORDER BY P.NAME, C.CLASSSRCNAME",
          {u"NAME", u"CLASSSRCNAME", u"CLASSDSTNAME"}, kTransfersTitle}},
        {u"DELETE FROM ORV_CLASSCOMPINST WHERE CLASSCOUPLEID IN " ORV_CLASSES_OF_COUPLE,
         u"DELETE FROM ORV_PROPERTIES WHERE TABLENAME = 'ORV_COMPINSTCOUPLE' AND RECORDID IN "
             ORV_INSTANCE_COUPLES_OF_COUPLE,
         u"DELETE FROM ORV_COMPINSTCOUPLE WHERE COMPTYPECOUPLEID = :ID",
         u"DELETE FROM ORV_FIELDCOUPLE WHERE CLASSCOUPLEID IN " ORV_CLASSES_OF_COUPLE,
         u"DELETE FROM ORV_DEFERREDACTION WHERE CLASSCOUPLEID IN " ORV_CLASSES_OF_COUPLE,
         u"DELETE FROM ORV_SCRIPT WHERE SCRIPTID IN (SELECT SCRIPTID FROM ORV_CLASSCOUPLE WHERE COMPTYPECOUPLEID = "
         u":ID AND SCRIPTID IS NOT NULL)",
         u"DELETE FROM ORV_CLASSCOUPLE WHERE COMPTYPECOUPLEID = :ID",
         u"DELETE FROM ORV_PROPERTIES WHERE TABLENAME = 'ORV_COMPTYPECOUPLE' AND RECORDID = :ID",
         u"DELETE FROM ORV_COMPTYPECOUPLE WHERE COMPTYPECOUPLEID = :ID"}};
    // SERVICEID, SCRIPTACTIONID and DATATRANSFERID hold the ACTIONID of their action. The detail
    // rows can be found only while the actions still exist, so ORV_ACTION is emptied after them.
    // Membership in a group refuses the deletion.
    static const DeletePlan profile{
        {{u"SELECT DISTINCT G.NAME FROM ORV_PROFGROUPMEMBR M JOIN ORV_PROFGROUP G ON G.PROFGROUPID = M.PROFGROUPID "
          u"WHERE M.MEMBRPROFILEID = :ID ORDER BY G.NAME",
          {u"NAME"}, kGroupsTitle}},
        {u"DELETE FROM ORV_SERVICEPARAM WHERE SERVICEID IN " ORV_ACTIONS_OF_PROFILE,
         u"DELETE FROM ORV_SERVICE WHERE SERVICEID IN " ORV_ACTIONS_OF_PROFILE,
         u"DELETE FROM ORV_SCRIPTACTION WHERE SCRIPTACTIONID IN " ORV_ACTIONS_OF_PROFILE,
         u"DELETE FROM ORV_DATATRANSFER WHERE DATATRANSFERID IN " ORV_ACTIONS_OF_PROFILE,
         u"DELETE FROM ORV_ACTION WHERE PROFILEID = :ID", u"DELETE FROM ORV_COMPINSTPROF WHERE PROFILEID = :ID",
         u"DELETE FROM ORV_PROFILE WHERE PROFILEID = :ID"}};
    // A group that another names as its member is refused as a profile is: the server would meet a
    // member that is gone.
    static const DeletePlan profileGroup{
        {{u"SELECT DISTINCT G.NAME FROM ORV_PROFGROUPMEMBR M JOIN ORV_PROFGROUP G ON G.PROFGROUPID = M.PROFGROUPID "
          u"WHERE M.MEMBRPROFGROUPID = :ID ORDER BY G.NAME",
          {u"NAME"}, kGroupsTitle}},
        {u"DELETE FROM ORV_PROFGROUPMEMBR WHERE PROFGROUPID = :ID", u"DELETE FROM ORV_PROFGROUP WHERE PROFGROUPID = :ID"}};
    // No checks: nothing is looked up before a user parameter is deleted, and its one row is all
    // there is to remove.
    static const DeletePlan userParameter{{}, {u"DELETE FROM ORV_PROPERTIES WHERE PROPERTIESID = :ID"}};
    // Serves global and specific scripts alike, as both are rows of ORV_SCRIPT. A script that an
    // action runs is refused, with the profiles of those actions listed.
    static const DeletePlan script{
        {{u"SELECT DISTINCT P.NAME FROM ORV_SCRIPTACTION S JOIN ORV_ACTION A ON A.ACTIONID = S.SCRIPTACTIONID "
          u"JOIN ORV_PROFILE P ON P.PROFILEID = A.PROFILEID WHERE S.SCRIPTID = :ID ORDER BY P.NAME",
          {u"NAME"}, kProfilesTitle}},
        {u"DELETE FROM ORV_SCRIPT WHERE SCRIPTID = :ID"}};
    switch (kind) {
        case TConfigDM::kCompType:
            return &compType;
        case TConfigDM::kCompInstance:
            return &compInstance;
        case TConfigDM::kCompTypeCouple:
            return &compTypeCouple;
        case TConfigDM::kProfile:
            return &profile;
        case TConfigDM::kProfileGroup:
            return &profileGroup;
        case TConfigDM::kUserParameter:
            return &userParameter;
        case TConfigDM::kGlobalScript:
        case TConfigDM::kSpecificScript:
            return &script;
        default:
            return nullptr;
    }
}

#undef ORV_INSTANCES_OF_TYPE
#undef ORV_CLASSES_OF_COUPLE
#undef ORV_INSTANCE_COUPLES_OF_COUPLE
#undef ORV_ACTIONS_OF_PROFILE
#undef ORV_PROFILES_USING

}  // namespace

// How the module saves one of its data sets: the table and key, the required fields with their
// labels, and the query (:NAME, :ID) that finds another row of the same name.
struct TConfigDM::Editable {
    // Points to a member of the same TConfigDM, so an entry is valid only as long as that object.
    Dataset* dataset;
    // One of the kind constants of TConfigDM; DatasetOfKind finds the entry by it.
    int kind;
    std::u16string table;
    std::u16string key;
    // Field and number of its label, checked in this order; the first one missing ends the check.
    std::vector<std::pair<std::u16string, int32_t>> required;
    // Empty for type couples, which have no stored name: Check compares their two types instead.
    std::u16string nameTaken;
};

// Only prepares the data sets; their queries run in Open and OpenInstances.
TConfigDM::TConfigDM(orvado::Connection connection, ProviderKind kind, TSequenceDM& sequence, int32_t accessLevel)
    : QRYCompType(connection),
      QRYCompInst(connection),
      QRYCompTypeCouple(connection),
      QRYProfile(connection),
      QRYProfileGroup(connection),
      QRYProperties(connection),
      QRYScriptGlobal(connection),
      QRYScriptSpecific(connection),
      QRYSysParam(connection),
      QRYAllProperties(connection),
      QRYCompInstCouple(connection),
      QRYAllPropCompInstCouple(connection),
      DSCompType(QRYCompType),
      DSCompInstance(QRYCompInst),
      DSCompTypeCouple(QRYCompTypeCouple),
      DSProfile(QRYProfile),
      DSProfileGroup(QRYProfileGroup),
      DSProperties(QRYProperties),
      DSScriptGlobal(QRYScriptGlobal),
      DSScriptSpecific(QRYScriptSpecific),
      DSSysParam(QRYSysParam),
      DSAllProperties(QRYAllProperties),
      DSCompInstCouple(QRYCompInstCouple),
      DSAllPropCompInstCouple(QRYAllPropCompInstCouple),
      connection_(connection),
      dialect_(kind),
      sequence_(sequence),
      accessLevel_(accessLevel) {
    QRYCompType.setSql(dialect_.ConfigCompTypes());
    QRYCompInst.setSql(dialect_.ConfigCompInstances());
    QRYCompTypeCouple.setSql(dialect_.ConfigCompTypeCouples());
    // A couple has no name of its own, so one is calculated from its two types, for example "Stock
    // - Sales". Being calculated, it is left out of the values Save holds for a second try.
    QRYCompTypeCouple.declareCalculatedField(FieldDef{u"NAME", FieldType::Text, kCoupleNameWidth});
    QRYCompTypeCouple.onCalcFields = [](CalcRow& row) {
        row.set(u"NAME", Text(row.value(u"COMPTYPENAME1")) + u" - " + Text(row.value(u"COMPTYPENAME2")));
    };
    QRYProfile.setSql(dialect_.ConfigProfiles());
    QRYProfileGroup.setSql(dialect_.ConfigProfileGroups());
    QRYProperties.setSql(dialect_.ConfigUserParameters());
    // The argument is the SCRIPTTYPE: 4 for global scripts, 0 for specific ones. NewObject and the
    // two name queries below use the same numbers and have to change together with these.
    QRYScriptGlobal.setSql(dialect_.ConfigScripts(4));
    QRYScriptSpecific.setSql(dialect_.ConfigScripts(0));
    QRYSysParam.setSql(dialect_.ConfigSystemParameters());
    QRYAllProperties.setSql(dialect_.ConfigAllProperties());
    QRYCompInstCouple.setSql(dialect_.ConfigCompInstCouples());
    QRYAllPropCompInstCouple.setSql(dialect_.ConfigCouplePropertiesQuery());

    const std::vector<std::pair<std::u16string, int32_t>> name{{u"NAME", kNameLabel}};
    // Brings in the name before the :ID that each query adds. Check binds its values by position
    // as name, then id, so this order has to stay.
    const std::u16string named = u" WHERE " + dialect_.SameName() + u" AND ";
    // One entry for each data set that Write stamps and numbers. For profiles and groups the
    // second half of the name query has no own id to leave out, because it searches the other
    // table.
    editables_ = {
        {&QRYCompType, kCompType, u"ORV_COMPTYPE", u"COMPTYPEID", {{u"NAME", kNameLabel}, {u"ADAPTERNAME", kAdapterNameLabel}},
         u"SELECT 1 FROM ORV_COMPTYPE" + named + u"COMPTYPEID <> :ID"},
        {&QRYCompInst, kCompInstance, u"ORV_COMPINSTANCE", u"COMPINSTANCEID", name,
         u"SELECT 1 FROM ORV_COMPINSTANCE" + named + u"COMPINSTANCEID <> :ID"},
        {&QRYCompTypeCouple, kCompTypeCouple, u"ORV_COMPTYPECOUPLE", u"COMPTYPECOUPLEID",
         {{u"COMPTYPE1ID", kType1Label}, {u"COMPTYPE2ID", kType2Label}}, u""},
        // The server finds profiles and groups by name without regard to case, in one name space.
        {&QRYProfile, kProfile, u"ORV_PROFILE", u"PROFILEID", name,
         u"SELECT 1 FROM ORV_PROFILE" + named + u"PROFILEID <> :ID UNION ALL SELECT 1 FROM ORV_PROFGROUP "
         u"WHERE " + dialect_.SameName()},
        {&QRYProfileGroup, kProfileGroup, u"ORV_PROFGROUP", u"PROFGROUPID", name,
         u"SELECT 1 FROM ORV_PROFGROUP" + named + u"PROFGROUPID <> :ID UNION ALL SELECT 1 FROM ORV_PROFILE "
         u"WHERE " + dialect_.SameName()},
        // A user parameter's name differs from that of every property row, owned or global.
        {&QRYProperties, kUserParameter, u"ORV_PROPERTIES", u"PROPERTIESID", name,
         u"SELECT 1 FROM ORV_PROPERTIES" + named + u"PROPERTIESID <> :ID"},
        {&QRYScriptGlobal, kGlobalScript, u"ORV_SCRIPT", u"SCRIPTID", name,
         u"SELECT 1 FROM ORV_SCRIPT" + named + u"SCRIPTTYPE = 4 AND SCRIPTID <> :ID"},
        {&QRYScriptSpecific, kSpecificScript, u"ORV_SCRIPT", u"SCRIPTID", name,
         u"SELECT 1 FROM ORV_SCRIPT" + named + u"SCRIPTTYPE = 0 AND SCRIPTID <> :ID"},
    };

    // Write gives every saved row a new MODIFICATIONDATE. Using the date as read as the condition
    // of an update lets a row saved by someone else in the meantime be noticed, which Save
    // receives as RowChanged.
    for (const Editable& e : editables_) {
        e.dataset->setUpdateTable(e.table);
        e.dataset->setKeyFields({e.key});
        e.dataset->setOptimisticFields({u"MODIFICATIONDATE"});
        e.dataset->addObserver(this);
    }
    // System parameters are not among the editables: they get no new ids and no date, and no name
    // check. They are observed all the same, so that an edit reaches the commands.
    QRYSysParam.setUpdateTable(u"ORV_SYSPARAM");
    QRYSysParam.setKeyFields({u"SYSPARAMID"});
    QRYSysParam.addObserver(this);
    // The list of owned properties shows secret values masked: it is never written back (the property
    // frame writes its own rows and tells the window of its edits itself).
}

// Stops the notifications before the members are destroyed, so that a data set closing then cannot
// call into an object that is half gone.
TConfigDM::~TConfigDM() {
    for (const Editable& e : editables_) {
        e.dataset->removeObserver(this);
    }
    QRYSysParam.removeObserver(this);
}


// Compares addresses, so the argument has to be the member itself. Null means a data set that the
// table does not describe, such as the system parameters.
const TConfigDM::Editable* TConfigDM::EditableOf(const Dataset& dataset) const {
    for (const Editable& e : editables_) {
        if (e.dataset == &dataset) {
            return &e;
        }
    }
    return nullptr;
}

// Reads the lists again from the database; closing first lets it be called repeatedly. The
// instances are not opened here, because their query needs a type: OpenInstances does that. If one
// query fails, the lists after it are left as they were and the exception goes to the caller.
void TConfigDM::Open() {
    // Mutes datasetStateChanged, since closing and opening change states without the user having
    // edited anything.
    loading_ = true;
    try {
        for (Dataset* d : {&QRYCompType, &QRYCompTypeCouple, &QRYProfile, &QRYProfileGroup, &QRYProperties,
                           &QRYScriptGlobal, &QRYScriptSpecific, &QRYSysParam, &QRYAllProperties,
                           &QRYCompInstCouple}) {
            d->close();
            d->open();
        }
    } catch (...) {
        // Without this a failed query would leave the flag set, and later edits would go
        // unreported.
        loading_ = false;
        throw;
    }
    loading_ = false;
}

// Lists the instances of one type. NewObject takes the type of a new instance from the current row
// of QRYCompType and not from this parameter, so the caller has to keep the two in step.
void TConfigDM::OpenInstances(int64_t compTypeId) {
    loading_ = true;
    QRYCompInst.close();
    QRYCompInst.setParam(u"COMPTYPEID", compTypeId);
    try {
        QRYCompInst.open();
    } catch (...) {
        loading_ = false;
        throw;
    }
    loading_ = false;
}

// Both script kinds fall to the default, and so does a kind that is not known; the caller must
// pass a valid one.
const char16_t* TConfigDM::KeyFieldOfKind(int kind) {
    switch (kind) {
        case kCompType:
            return u"COMPTYPEID";
        case kCompInstance:
            return u"COMPINSTANCEID";
        case kCompTypeCouple:
            return u"COMPTYPECOUPLEID";
        case kProfile:
            return u"PROFILEID";
        case kProfileGroup:
            return u"PROFGROUPID";
        case kUserParameter:
            return u"PROPERTIESID";
        default:
            return u"SCRIPTID";
    }
}

// Null for a kind that has no editable data set; NewObject and DeleteObject both test for it.
Dataset* TConfigDM::DatasetOfKind(int kind) {
    for (const Editable& e : editables_) {
        if (e.kind == kind) {
            return e.dataset;
        }
    }
    return nullptr;
}

// Inserts a row with starting values into the open list. Nothing is stored yet: the key stays
// unset until Write draws an id during Save. False means that the kind has no data set or its list
// is not open.
bool TConfigDM::NewObject(int kind) {
    Dataset* dataset = DatasetOfKind(kind);
    if (dataset == nullptr || !dataset->isOpen()) {
        return false;
    }
    dataset->insert();
    if (kind == kCompTypeCouple) {
        // Counts as unset, so Write replaces it with a real id. The two types are left for the
        // user, and Check demands both. NAME is calculated here and cannot be filled, hence the
        // early return.
        dataset->field(u"COMPTYPECOUPLEID").setValue(int64_t{-1});
        return true;
    }
    // The same text for each new object, so it may already be taken; that comes to light in Check
    // when the object is saved.
    dataset->field(u"NAME").setValue(GetLanguageString(kNewObjectText).toStdU16String());
    switch (kind) {
        case kCompInstance:
            dataset->field(u"MODEL").setValue(int64_t{0});
            // A parameter in the query means that the list is limited to one type. The new row
            // then gets that type's id, or 0 when no type is listed.
            if (!dataset->paramNames().empty()) {
                // The instance belongs to the type whose instances are listed.
                const int64_t type = QRYCompType.isOpen() && !QRYCompType.isEmpty()
                                         ? QRYCompType.field(u"COMPTYPEID").asInteger()
                                         : 0;
                dataset->field(u"COMPTYPEID").setValue(type);
            }
            break;
        case kProfile:
            dataset->field(u"LOGLEVELTYPE").setValue(int64_t{2});
            dataset->field(u"OPTIMIZEPROCESS").setValue(int64_t{0});
            break;
        case kProfileGroup:
            dataset->field(u"EXECFLOWTYPE").setValue(int64_t{1});
            break;
        case kGlobalScript:
        case kSpecificScript:
            dataset->field(u"TEXTREADONLY").setValue(int64_t{0});
            // Has to match the condition of the list the row was inserted into, or the script
            // would turn up in the other list, or in neither, after the next reading.
            dataset->field(u"SCRIPTTYPE").setValue(int64_t{kind == kGlobalScript ? 4 : 0});
            break;
        default:
            break;
    }
    return true;
}

// True means refused, with the box already shown, so callers just return. Save, DeleteObject and
// the three Duplicate methods ask this before they touch the database.
bool TConfigDM::RefuseWrite() {
    if (WritesAllowed()) {
        return false;
    }
    UserPrompt::error(GetLanguageString(kNeedsFullRights));
    return true;
}

// Gives the first column of the first row, or null when there is no row. A stored null looks the
// same, which is why queries that test for existence select the constant 1.
orvado::Value TConfigDM::Scalar(const std::u16string& sql, const std::vector<orvado::Value>& params) {
    SqlStatement statement(connection_, sql);
    const auto& names = statement.paramNames();
    // Values go to names by position: a query that mentions :ID, :T1 and :T2 in this order takes
    // {ownId, t1, t2}. A name used again later needs no second value.
    for (size_t i = 0; i < names.size() && i < params.size(); ++i) {
        statement.setParam(names[i], params[i]);
    }
    orvado::Recordset rows = statement.open();
    return rows.Eof() ? orvado::Value::Null() : rows[0].GetValue();
}

// Binds by position as Scalar does. In "SELECT :NEW, :NAME, ... :NOW ... :ID" the values must come
// as new id, name, time, old id; whoever moves a parameter in the text has to move its value too.
// It opens no transaction of its own, so statements that belong together need one around them.
int64_t TConfigDM::ExecuteRepositorySQL(const std::u16string& sql, const std::vector<orvado::Value>& params) {
    SqlStatement statement(connection_, sql);
    const auto& names = statement.paramNames();
    for (size_t i = 0; i < names.size() && i < params.size(); ++i) {
        statement.setParam(names[i], params[i]);
    }
    return statement.execute();
}

// The database's clock is used and not the computer's, so that dates written from different
// workstations can be compared. If no time comes back it throws, which ends a save before the row
// is posted.
orvado::Timestamp TConfigDM::GetServerTime() {
    const orvado::Value now =
        Coerced(FieldDef{u"SYSDATE", FieldType::DateTime, 0}, Scalar(dialect_.ServerTimeQuery()));
    if (now.IsNull()) {
        throw DatasetError(DatasetError::Kind::BadValue, u"SYSDATE", u"The database gave no time.");
    }
    return now.AsTimestamp();
}

// Builds the name as the calculated NAME field does, for a couple whose types are known only by
// id; the joint must stay the same in both. A type that is not found leaves its side empty.
QString TConfigDM::GetTypeCoupleName(int64_t compType1Id, int64_t compType2Id) {
    const std::u16string sql = dialect_.ConfigCompTypeName();
    return Q(Text(Scalar(sql, {compType1Id})) + u" - " + Text(Scalar(sql, {compType2Id})));
}

// Null, empty and text of length zero count as missing. Text made of blanks and the number 0 pass.
bool TConfigDM::CheckRequired(Dataset& dataset, const std::u16string& field, const QString& label) {
    const orvado::Value& value = dataset.value(field);
    if (!value.IsNull() && !value.IsEmpty() && !(value.Kind() == orvado::ValueKind::Text && value.AsText().empty())) {
        return true;
    }
    UserPrompt::information(FormatLanguageString(kFieldRequired, {label}));
    return false;
}

// True means taken. With silent set, the caller gets the answer without a box.
bool TConfigDM::NameExists(const std::u16string& sql, const std::vector<orvado::Value>& params, bool silent,
                           const QString& label) {
    if (Scalar(sql, params).IsNull()) {
        return false;
    }
    if (!silent) {
        UserPrompt::error(FormatLanguageString(kNameUsed, {label}));
    }
    return true;
}

// Returns one line per row found. A row whose names are null still gives a line of blanks, so the
// list is empty only when nothing uses the object.
QStringList TConfigDM::UsersOf(const std::u16string& sql, const std::vector<orvado::Value>& params,
                             const std::vector<std::u16string>& fields) {
    SqlStatement statement(connection_, sql);
    const auto& names = statement.paramNames();
    for (size_t i = 0; i < names.size() && i < params.size(); ++i) {
        statement.setParam(names[i], params[i]);
    }
    QStringList lines;
    for (orvado::Recordset rows = statement.open(); !rows.Eof(); rows.MoveNext()) {
        QString line;
        for (const std::u16string& field : fields) {
            line += Q(Text(rows[field].GetValue())) + QStringLiteral("   ");
        }
        lines << line;
    }
    return lines;
}

// Runs modally and returns when the user closes it, so it should not be called while a transaction
// is open.
void TConfigDM::ShowObjectUsed(const QString& title, const QStringList& lines) {
    TDetailErrorDLG dialog;
    dialog.SetMessage(FormatLanguageString(kObjectUsed, {title}));
    dialog.SetDetails(lines);
    UserPrompt::runModal(dialog);
}

// True means free to go. It shows its box at once, whereas DeleteObject calls UsersOf and
// ShowObjectUsed separately to put the box after its transaction.
bool TConfigDM::CheckObjectNotUsed(const std::u16string& sql, const std::vector<orvado::Value>& params,
                                   const std::vector<std::u16string>& fields, const QString& title) {
    const QStringList lines = UsersOf(sql, params, fields);
    if (lines.isEmpty()) {
        return true;
    }
    ShowObjectUsed(title, lines);
    return false;
}

// Decides whether one edit may be written and tells the user why not. On false, failedField names
// the field at fault, which Save passes on in its result.
bool TConfigDM::Check(Dataset& dataset, std::u16string& failedField) {
    if (&dataset == &QRYSysParam) {
        // Just a notice, shown before the row is written; a system parameter passes in any case.
        if (Text(dataset.value(u"TYPENAME")) == kServerNameRemote) {
            UserPrompt::information(GetLanguageString(kRestartNeeded));
        }
        return true;
    }
    const Editable* e = EditableOf(dataset);
    if (e == nullptr) {
        return true;
    }
    // Stops at the first missing field, so the user gets one box at a time.
    for (const auto& [field, label] : e->required) {
        if (!CheckRequired(dataset, field, GetLanguageString(label))) {
            failedField = field;
            return false;
        }
    }
    const orvado::Value ownId = OwnId(dataset.value(e->key));
    if (e->kind == kCompTypeCouple) {
        const orvado::Value t1 = dataset.value(u"COMPTYPE1ID");
        const orvado::Value t2 = dataset.value(u"COMPTYPE2ID");
        // A couple has no direction: if types 3 and 7 are coupled, 7 with 3 is refused as well.
        // The row's own id is left out, so that a couple can be saved again unchanged.
        const bool taken = !Scalar(u"SELECT 1 FROM ORV_COMPTYPECOUPLE WHERE COMPTYPECOUPLEID <> :ID AND "
                                   u"((COMPTYPE1ID = :T1 AND COMPTYPE2ID = :T2) OR (COMPTYPE1ID = :T2 AND "
                                   u"COMPTYPE2ID = :T1))",
                                   {ownId, t1, t2})
                                .IsNull();
        if (taken) {
            UserPrompt::information(GetLanguageString(kCoupleExists));
            // Either type could be at fault; the first one is named.
            failedField = u"COMPTYPE1ID";
            return false;
        }
        return true;
    }
    // A row's name as read was checked when it was written (a clash written since is its writer's to
    // answer); only a new row's or a changed name can clash, and the check reads the whole table.
    if (dataset.state() == DatasetState::Edit && !dataset.isModified(dataset.fieldIndex(u"NAME"))) {
        return true;
    }
    if (NameExists(e->nameTaken, {dataset.value(u"NAME"), ownId}, false, GetLanguageString(kNameLabel))) {
        failedField = u"NAME";
        return false;
    }
    return true;
}

// Posts one data set's edit. Save calls it inside a transaction, after Check has passed for all
// edits.
void TConfigDM::Write(Dataset& dataset) {
    const Editable* e = EditableOf(dataset);
    if (e != nullptr) {
        // A key that is already set is kept. The id is drawn only now, so a new object that is
        // cancelled uses none up.
        if (dataset.state() == DatasetState::Insert && IsUnset(dataset.value(e->key))) {
            dataset.field(e->key).setValue(sequence_.NextId(e->table));
        }
        // Set at every save, even if nothing else changed, because the next writer's update is
        // checked against it. System parameters skip this and are only posted.
        dataset.field(u"MODIFICATIONDATE").setValue(GetServerTime());
    }
    dataset.post();
}

// Writes the open edits of the given data sets together or not at all. Refused leaves them open
// with the failing data set and field named, Unwritten means that the database refused and the
// edits are open again, and Failed that they are given up and the stored rows shown.
TConfigDM::SaveResult TConfigDM::Save(const std::vector<Dataset*>& datasets, const std::function<void()>& alsoWrite) {
    std::vector<Dataset*> edited;
    for (Dataset* d : datasets) {
        if (d->state() == DatasetState::Edit || d->state() == DatasetState::Insert) {
            edited.push_back(d);
        }
    }
    // The same result as after a completed save. alsoWrite is not called in this case, so work
    // handed over in it depends on at least one open edit.
    if (edited.empty()) {
        return {};
    }
    if (RefuseWrite()) {
        return {SaveOutcome::Refused, edited.front(), u""};
    }
    // All checks come before the first write and outside the transaction, since they may open
    // boxes. A refusal here leaves each edit as the user typed it.
    for (Dataset* d : edited) {
        std::u16string field;
        if (!Check(*d, field)) {
            return {SaveOutcome::Refused, d, field};
        }
    }
    // What each edit holds, to be put back when the database refuses the write.
    struct HeldEdit {
        Dataset* dataset;
        DatasetState state;
        Bookmark place;
        // Field index and the value typed into it.
        std::vector<std::pair<int, orvado::Value>> values;
    };
    std::vector<HeldEdit> held;
    for (Dataset* d : edited) {
        // A new row has no place to return to, so only changed rows get a bookmark.
        HeldEdit edit{d, d->state(), d->state() == DatasetState::Edit ? d->bookmark() : Bookmark(), {}};
        for (int field = 0; field < d->fieldCount(); ++field) {
            // A new row needs all its values back, a changed one just those the user changed: the
            // other fields then show what the database holds. Calculated fields are skipped, as
            // they are worked out again.
            if (!d->isCalculated(field) && (edit.state == DatasetState::Insert || d->isModified(field))) {
                edit.values.emplace_back(field, d->value(field));
            }
        }
        held.push_back(std::move(edit));
    }
    bool changedByOther = false;
    try {
        // Ends without a commit when something throws. The boxes in the handlers below open after
        // that, so no lock is held while the user reads.
        RepositoryTransaction save(connection_);
        // Posted in the caller's order, so a row that others refer to has to be listed before
        // them.
        for (Dataset* d : edited) {
            Write(*d);
        }
        // Runs after the posts, when new rows have their ids, and inside the transaction, so that
        // its writes stand or fall with the edits.
        if (alsoWrite) {
            alsoWrite();
        }
        save.commit();
        return {};
    } catch (const DatasetError& e) {
        // Tells the two outcomes apart: a row changed by someone else is lost to this user's edit,
        // while any other refusal may succeed on another try.
        changedByOther = e.kind() == DatasetError::Kind::RowChanged;
        if (changedByOther) {
            UserPrompt::information(GetLanguageString(kModifiedByOther));
        } else {
            UserPrompt::error(ReportedErrorText(e));
        }
    } catch (const orvado::DbError& e) {
        UserPrompt::error(ReportedErrorText(e));
    }
    // Rolled back: rows posted before the failure are read again as stored.
    for (Dataset* d : datasets) {
        if (d->state() == DatasetState::Edit || d->state() == DatasetState::Insert) {
            d->cancel();
        }
    }
    // Covers all data sets passed in and not just the edited ones, as the others may show rows
    // that depend on them.
    for (Dataset* d : datasets) {
        if (d->isOpen()) {
            d->refresh();
        }
    }
    // Another user's row is shown as they left it; a refusal keeps every edit for another try.
    bool kept = !changedByOther;
    // Opens each edit again on the fresh rows. The values were taken before Write ran, so a new
    // row comes back without an id and draws another at the next try.
    for (HeldEdit& edit : held) {
        if (!kept) {
            break;
        }
        if (edit.state == DatasetState::Insert) {
            edit.dataset->insert();
        } else if (edit.dataset->gotoBookmark(edit.place)) {
            edit.dataset->edit();
        } else {
            // The row is no longer in the list, so this edit has nothing to return to, and the
            // whole set is given up.
            kept = false;
            break;
        }
        for (auto& [field, value] : edit.values) {
            edit.dataset->setValue(field, std::move(value));
        }
    }
    if (kept) {
        return {SaveOutcome::Unwritten, nullptr, u""};
    }
    // Edits put back before the missing row was met are cancelled too, so that the user is not
    // left with half of them.
    for (Dataset* d : datasets) {
        if (d->state() == DatasetState::Edit || d->state() == DatasetState::Insert) {
            d->cancel();
        }
    }
    return {SaveOutcome::Failed, nullptr, u""};
}

// True only when the deletion has been committed. An unknown kind, missing rights, an object in
// use and a database error all give false, the last three with a box.
bool TConfigDM::DeleteObject(int kind, int64_t id) {
    const DeletePlan* plan = PlanOf(kind);
    if (plan == nullptr || RefuseWrite()) {
        return false;
    }
    // The checks run inside the transaction that deletes, so that nothing starts using the object
    // in between; the boxes wait until it has ended, holding no lock while the user reads.
    QString usedTitle;
    QStringList users;
    bool model = false;
    try {
        RepositoryTransaction remove(connection_);
        // The first check that finds rows ends the loop; its lines and title are kept for the box
        // below.
        for (const UseCheck& check : plan->checks) {
            users = UsersOf(check.sql, {id}, check.fields);
            if (!users.isEmpty()) {
                usedTitle = GetLanguageString(check.title);
                break;
            }
        }
        // If the object is in use, the block is left without a commit and nothing has been
        // deleted.
        if (users.isEmpty()) {
            // Read before the deletes, because the row is gone afterwards.
            if (kind == kCompInstance) {
                const orvado::Value flag =
                    Scalar(u"SELECT MODEL FROM ORV_COMPINSTANCE WHERE COMPINSTANCEID = :ID", {id});
                model = !flag.IsNull() && Coerced(FieldDef{u"MODEL", FieldType::Integer, 0}, flag).AsInt() != 0;
            }
            // In the plan's order, each statement with the same id; an error in one of them undoes
            // those before it.
            for (const char16_t* sql : plan->deletes) {
                ExecuteRepositorySQL(sql, {id});
            }
            remove.commit();
        }
    } catch (const std::exception& e) {
        UserPrompt::error(ReportedErrorText(e));
        return false;
    }
    if (!users.isEmpty()) {
        ShowObjectUsed(usedTitle, users);
        return false;
    }
    // Shown after the commit: a model instance can be deleted, and the user is told of it.
    if (model) {
        UserPrompt::warning(GetLanguageString(kInstanceIsModel));
    }
    // A list with an edit open is not refreshed, since reading it again would disturb that edit.
    if (Dataset* list = DatasetOfKind(kind); list != nullptr && list->isOpen() && list->state() == DatasetState::Browse) {
        list->refresh();
    }
    return true;
}

// Tries names until the query finds none. The number is empty at first, then "2 ", "3 " and so on,
// with its own blank so that the first name has no gap. The cut is made before the query, so the
// name tested is the one that will be stored.
std::u16string TConfigDM::NewName(const std::u16string& source, std::u16string_view unusedSql, size_t width) {
    for (int n = 1;; ++n) {
        const QString number = n == 1 ? QString() : QString::number(n) + QLatin1Char(' ');
        const std::u16string name = CutTo(FormatLanguageString(kCopyName, {number, Q(source)}).toStdU16String(), width);
        if (Scalar(std::u16string(unusedSql), {name}).IsNull()) {
            return name;
        }
    }
}

// Copies a profile with its assignments and actions and returns the new id, or 0 when the user may
// not write. An exception goes to the caller, and the unfinished copy is undone with the
// transaction. Instances, scripts and class couples are referred to, not copied.
int32_t TConfigDM::DuplicateProfile(int64_t id) {
    if (RefuseWrite()) {
        return 0;
    }
    RepositoryTransaction copy(connection_);
    const std::u16string name =
        NewName(Text(Scalar(u"SELECT NAME FROM ORV_PROFILE WHERE PROFILEID = :ID", {id})), ProfileOrGroupNamed(dialect_),
                kProfileNameWidth);
    const int32_t profile = sequence_.NextId(u"ORV_PROFILE");
    // Only the id, the name and the date differ from the source row.
    ExecuteRepositorySQL(u"INSERT INTO ORV_PROFILE (PROFILEID, NAME, NOTE, OPTIMIZEPROCESS, ERRTEMPLATE, LOGLEVELTYPE, "
                         u"GLOBALCOMMIT, MODIFICATIONDATE) SELECT :NEW, :NAME, NOTE, OPTIMIZEPROCESS, ERRTEMPLATE, "
                         u"LOGLEVELTYPE, GLOBALCOMMIT, :NOW FROM ORV_PROFILE WHERE PROFILEID = :ID",
                         {profile, name, GetServerTime(), id});
    ExecuteRepositorySQL(u"INSERT INTO ORV_COMPINSTPROF (PROFILEID, COMPINSTCOUPLEID, COMPINSTANCEID, RANK) "
                         u"SELECT :NEW, COMPINSTCOUPLEID, COMPINSTANCEID, RANK FROM ORV_COMPINSTPROF WHERE PROFILEID = :ID",
                         {profile, id});
    // The actions are read into memory first, and the block ends the reading before the inserts
    // use the same connection.
    std::vector<std::pair<int64_t, int64_t>> actions;  // id, type
    {
        SqlStatement read(connection_, u"SELECT ACTIONID, ACTIONTYPE FROM ORV_ACTION WHERE PROFILEID = :ID ORDER BY RANK, ACTIONID");
        read.setParam(u"ID", id);
        for (orvado::Recordset rows = read.open(); !rows.Eof(); rows.MoveNext()) {
            // An action without a type gets 0, which no case below matches, so its row is copied
            // without details.
            actions.emplace_back(rows[0].GetValue().AsInt(),
                                 rows[1].GetValue().IsNull() ? 0 : rows[1].GetValue().AsInt());
        }
    }
    for (const auto& [action, type] : actions) {
        // Serves as the key of the action and of its detail row, as the detail tables share the
        // ACTIONID.
        const int32_t copied = sequence_.NextId(u"ORV_ACTION");
        ExecuteRepositorySQL(u"INSERT INTO ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONENABLE, ACTIONTYPE, DEFAULTVALUE) "
                             u"SELECT :NEW, :PROFILE, RANK, ACTIONENABLE, ACTIONTYPE, DEFAULTVALUE FROM ORV_ACTION "
                             u"WHERE ACTIONID = :ID",
                             {copied, profile, action});
        // The type says which table holds the details: 1 a script action, 2 a service with its
        // parameters, 3 a data transfer. A new type needs a case here and its tables in the
        // profile's delete plan.
        switch (type) {
            case 1:
                ExecuteRepositorySQL(u"INSERT INTO ORV_SCRIPTACTION (SCRIPTACTIONID, COMPTYPEDEP1ID, COMPTYPEDEP2ID, "
                                     u"SCRIPTID, RUNTYPE) SELECT :NEW, COMPTYPEDEP1ID, COMPTYPEDEP2ID, SCRIPTID, RUNTYPE "
                                     u"FROM ORV_SCRIPTACTION WHERE SCRIPTACTIONID = :ID",
                                     {copied, action});
                break;
            case 2:
                // The service row comes before its parameters, which refer to it by SERVICEID.
                ExecuteRepositorySQL(u"INSERT INTO ORV_SERVICE (SERVICEID, COMPTYPEID, COMPTYPEDEPID, NAME, RUNTYPE) "
                                     u"SELECT :NEW, COMPTYPEID, COMPTYPEDEPID, NAME, RUNTYPE FROM ORV_SERVICE "
                                     u"WHERE SERVICEID = :ID",
                                     {copied, action});
                ExecuteRepositorySQL(u"INSERT INTO ORV_SERVICEPARAM (SERVICEID, NAME, VALUE) SELECT :NEW, NAME, VALUE "
                                     u"FROM ORV_SERVICEPARAM WHERE SERVICEID = :ID",
                                     {copied, action});
                break;
            case 3:
                ExecuteRepositorySQL(u"INSERT INTO ORV_DATATRANSFER (DATATRANSFERID, CLASSCOUPLEID, DELETETYPE, "
                                     u"TRANSFERTYPE, MATCHTYPE) SELECT :NEW, CLASSCOUPLEID, DELETETYPE, TRANSFERTYPE, "
                                     u"MATCHTYPE FROM ORV_DATATRANSFER WHERE DATATRANSFERID = :ID",
                                     {copied, action});
                break;
            default:
                break;
        }
    }
    copy.commit();
    return profile;
}

// Copies the group and its list of members; the members themselves stay shared by both groups.
// Returns 0 when writing is refused, like DuplicateProfile, and takes its name from the same name
// space.
int32_t TConfigDM::DuplicateProfileGroup(int64_t id) {
    if (RefuseWrite()) {
        return 0;
    }
    RepositoryTransaction copy(connection_);
    const std::u16string name =
        NewName(Text(Scalar(u"SELECT NAME FROM ORV_PROFGROUP WHERE PROFGROUPID = :ID", {id})), ProfileOrGroupNamed(dialect_),
                kProfileNameWidth);
    const int32_t group = sequence_.NextId(u"ORV_PROFGROUP");
    ExecuteRepositorySQL(u"INSERT INTO ORV_PROFGROUP (PROFGROUPID, NAME, NOTE, EXECFLOWTYPE, GLOBALCOMMIT, "
                         u"MODIFICATIONDATE) SELECT :NEW, :NAME, NOTE, EXECFLOWTYPE, GLOBALCOMMIT, :NOW "
                         u"FROM ORV_PROFGROUP WHERE PROFGROUPID = :ID",
                         {group, name, GetServerTime(), id});
    // A member id of 0 or below becomes null in the copy, because a CASE without ELSE gives null.
    // A row with profile 12 and group 0 is copied as profile 12 and no group.
    ExecuteRepositorySQL(u"INSERT INTO ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) "
                         u"SELECT :NEW, CASE WHEN MEMBRPROFGROUPID > 0 THEN MEMBRPROFGROUPID END, "
                         u"CASE WHEN MEMBRPROFILEID > 0 THEN MEMBRPROFILEID END, RANK FROM ORV_PROFGROUPMEMBR "
                         u"WHERE PROFGROUPID = :ID",
                         {group, id});
    copy.commit();
    return group;
}

// The name has to be free among scripts of every type, which is stricter than Check, where only
// scripts of the same SCRIPTTYPE clash. Type, language and the read-only mark are taken over, so
// the copy appears in the list of its source.
int32_t TConfigDM::DuplicateScript(int64_t id) {
    if (RefuseWrite()) {
        return 0;
    }
    RepositoryTransaction copy(connection_);
    const std::u16string name = NewName(Text(Scalar(u"SELECT NAME FROM ORV_SCRIPT WHERE SCRIPTID = :ID", {id})),
                                        u"SELECT 1 FROM ORV_SCRIPT WHERE " + dialect_.SameName(), kScriptNameWidth);
    const int32_t script = sequence_.NextId(u"ORV_SCRIPT");
    ExecuteRepositorySQL(u"INSERT INTO ORV_SCRIPT (SCRIPTID, SCRIPTLANGUAGEID, NAME, NOTE, TEXT, TEXTREADONLY, "
                         u"SCRIPTTYPE, MODIFICATIONDATE) SELECT :NEW, SCRIPTLANGUAGEID, :NAME, NOTE, TEXT, TEXTREADONLY, "
                         u"SCRIPTTYPE, :NOW FROM ORV_SCRIPT WHERE SCRIPTID = :ID",
                         {script, name, GetServerTime(), id});
    copy.commit();
    return script;
}

// Called by the observed data sets. Edit and Insert report unsaved changes, Browse reports none,
// and any other state is passed over.
void TConfigDM::datasetStateChanged(Dataset& dataset) {
    if (loading_) {
        return;
    }
    const DatasetState state = dataset.state();
    if (state == DatasetState::Edit || state == DatasetState::Insert) {
        // Cleared first, so that a new row or a system parameter does not keep the date of an
        // earlier edit.
        remembered_ = orvado::Value::Null();
        if (const Editable* e = EditableOf(dataset); e != nullptr && state == DatasetState::Edit) {
            // The date is asked from the database and not taken from the row, which may have been
            // read long before; it is the one stored when the edit begins.
            remembered_ = Scalar(u"SELECT MODIFICATIONDATE FROM " + e->table + u" WHERE " + e->key + u" = :ID",
                                 {dataset.value(e->key)});
        }
        // The callback may be unset, as when no window has been connected.
        if (UpdateToolState) {
            UpdateToolState(true);
        }
    } else if (state == DatasetState::Browse) {
        remembered_ = orvado::Value::Null();
        if (UpdateToolState) {
            UpdateToolState(false);
        }
    }
}
