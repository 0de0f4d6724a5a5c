/*
 * Builds the SQL text the manager sends, choosing by the provider kind where the databases differ
 * and giving one text for all elsewhere. Nothing is executed here: the methods return text, or a
 * list of texts to run in order, and leave the :NAME parameters for the caller to bind. The
 * locking reads share LockingRead, and the date filter and the purge share DayLiteral, so both
 * treat a day alike. The only state is the kind.
 */
#include "ORVManagerDialect.h"

#include "AdoConnection.h"

namespace {

// Matched name by name, since the numbers of ProviderKind are stored values and a cast would rely
// on the data layer numbering its kinds alike. Without a default label a compiler can warn about a
// kind left out.
orvado::DialectKind DataLayerKind(ProviderKind kind) {
    switch (kind) {
        case ProviderKind::SqlServer:
            return orvado::DialectKind::SqlServer;
        case ProviderKind::Oracle:
            return orvado::DialectKind::Oracle;
        case ProviderKind::PostgreSQL:
            return orvado::DialectKind::PostgreSQL;
        case ProviderKind::SQLite:
            return orvado::DialectKind::SQLite;
        case ProviderKind::Unknown:
            break;
    }
    return orvado::DialectKind::Other;
}

}  // namespace

std::u16string ORVManagerDialect::TextJoin() const { return kind_ == ProviderKind::SqlServer ? u"+" : u"||"; }

std::u16string ORVManagerDialect::ServerClock() const {
    switch (kind_) {
        case ProviderKind::SqlServer:
            return u"getdate()";
        case ProviderKind::Oracle:
            return u"sysdate";
        case ProviderKind::PostgreSQL:
            return u"LOCALTIMESTAMP(0)";
        case ProviderKind::SQLite:
        case ProviderKind::Unknown:
            break;
    }
    // Unknown shares the SQLite form. SQLite's 'now' is UTC, so 'localtime' is needed for a local
    // time like the other clocks give; the result is text without a fraction, such as 2024-03-05
    // 14:07:09.
    return u"datetime('now','localtime')";
}

std::u16string ORVManagerDialect::SameName() const {
    // SQLite's upper() and its NOCASE collation fold the same letters (ASCII); the collation spares a
    // copy of every row's name, which the save's name check over a large table spent most time on.
    return kind_ == ProviderKind::SQLite ? u"NAME = :NAME COLLATE NOCASE" : u"upper(NAME) = upper(:NAME)";
}

std::u16string ORVManagerDialect::DateTimeLiteral(const orvado::Timestamp& t) const {
    // Stored date-times have whole seconds: with a fraction left in, a row stored in that same
    // second would compare as earlier. Where the data layer has no literal for the kind, the
    // quoted text is used.
    orvado::Timestamp whole = t;
    whole.fraction = 0;
    const orvado::Dialect layer(DataLayerKind(kind_));
    return layer.DateTimeLiteral(whole).value_or(u"'" + whole.ToText() + u"'");
}

std::u16string ORVManagerDialect::LockingRead(std::u16string_view columns, std::u16string_view table,
                                              std::u16string_view condition) const {
    const std::u16string select = u"SELECT " + std::u16string(columns) + u" FROM " + std::u16string(table);
    // SQL Server takes its lock as a hint between the table and WHERE, Oracle and PostgreSQL as a
    // clause at the very end. The lock ends with the transaction, so the read and the advance
    // after it belong in one.
    switch (kind_) {
        case ProviderKind::SqlServer:
            return select + u" WITH (UPDLOCK, ROWLOCK) WHERE " + std::u16string(condition);
        case ProviderKind::Oracle:
        case ProviderKind::PostgreSQL:
            return select + u" WHERE " + std::u16string(condition) + u" FOR UPDATE";
        case ProviderKind::SQLite:
        case ProviderKind::Unknown:
            break;
    }
    return select + u" WHERE " + std::u16string(condition);
}

std::u16string ORVManagerDialect::SequenceRead() const {
    return LockingRead(u"TABLENAME, CURVAL", u"ORV_SEQUENCE", u"TABLENAME = :T");
}

std::u16string ORVManagerDialect::SystemParameterRead() const {
    return LockingRead(u"PARAMVALUE", u"ORV_SYSPARAM", u"PARAMNUMBER = :N");
}

// The statements below are alike in every dialect: standard SQL with parameters.

std::u16string ORVManagerDialect::SequenceAdvance() const {
    // The test of :OLD guards the step even where the read took no lock: if 41 was read and
    // another session has stored 42 since, no row matches and the changed count is 0.
    return u"UPDATE ORV_SEQUENCE SET CURVAL = :NEW WHERE TABLENAME = :T AND CURVAL = :OLD";
}

std::u16string ORVManagerDialect::SequenceCreate() const {
    return u"INSERT INTO ORV_SEQUENCE (TABLENAME, CURVAL) VALUES (:T, 1)";
}

std::u16string ORVManagerDialect::SystemParameterAdvance() const {
    return u"UPDATE ORV_SYSPARAM SET PARAMVALUE = :NEW WHERE PARAMNUMBER = :N AND PARAMVALUE = :OLD";
}

std::u16string ORVManagerDialect::SchemaCounterCreate() const {
    return u"INSERT INTO ORV_SYSPARAM (SYSPARAMID, PARAMGROUP, PARAMTYPE, PARAMNUMBER, PARAMVALUE) "
           u"VALUES (:ID, 1, 1, :N, '0')";
}

std::u16string ORVManagerDialect::SchemaCounterTypeRead() const {
    return u"SELECT SYSPARAMTYPEID FROM ORV_SYSPARAMTYPE WHERE TYPENUMBER = :N AND TYPELANGUAGE = 'ENU'";
}

std::u16string ORVManagerDialect::SchemaCounterTypeCreate() const {
    return u"INSERT INTO ORV_SYSPARAMTYPE (SYSPARAMTYPEID, TYPENUMBER, TYPENAME, TYPELANGUAGE) "
           u"VALUES (:ID, :N, :NAME, 'ENU')";
}

std::u16string ORVManagerDialect::SystemParameterQuery() const {
    return u"SELECT * FROM ORV_SYSPARAM WHERE PARAMNUMBER = :PARAMNUMBER";
}

std::u16string ORVManagerDialect::ExecutionTreeQuery() const {
    // The null tests make a member row count as a group or as a profile, not both. Profile 7 with
    // rank 2 in group 5 gives (5, group name, 7, profile name, 2, 2) and, from the third branch,
    // (-1, '', 7, profile name, 2, -1). Plain union drops equal rows, so a member entered twice
    // with the same rank shows once. The order goes by column position, as the branches name their
    // columns differently.
    return u"select 1.0 * g.PROFGROUPID as profgroupid, g.NAME as groupname, 1.0 * mg.PROFGROUPID as id, "
           u"mg.NAME as name, 1.0 as membrtype, 1.0 * m.RANK as rank "
           u"from ORV_PROFGROUP g, ORV_PROFGROUP mg, ORV_PROFGROUPMEMBR m "
           u"where m.PROFGROUPID = g.PROFGROUPID and m.MEMBRPROFILEID is null and m.MEMBRPROFGROUPID = mg.PROFGROUPID "
           u"union "
           u"select 1.0 * g.PROFGROUPID, g.NAME, 1.0 * p.PROFILEID, p.NAME, 2.0, 1.0 * m.RANK "
           u"from ORV_PROFGROUP g, ORV_PROFILE p, ORV_PROFGROUPMEMBR m "
           u"where m.PROFGROUPID = g.PROFGROUPID and m.MEMBRPROFGROUPID is null and m.MEMBRPROFILEID = p.PROFILEID "
           u"union "
           u"select -1.0, '', 1.0 * p.PROFILEID, p.NAME, 2.0, -1.0 from ORV_PROFILE p "
           u"order by 2, 6, 5, 4";
}

std::vector<std::u16string> ORVManagerDialect::PurgeAllJobsStatements() const {
    return {u"delete from orv_transaction", u"delete from orv_jobaction", u"delete from orv_job"};
}

std::u16string ORVManagerDialect::ConfigCompTypes() const { return u"SELECT * FROM ORV_COMPTYPE ORDER BY NAME"; }

std::u16string ORVManagerDialect::ConfigCompInstances() const {
    // The inner join leaves out an instance whose type row is missing. COMPTYPENAME needs its
    // alias because I.* already brings a NAME.
    return u"SELECT I.*, T.ADAPTERNAME, T.NAME AS COMPTYPENAME FROM ORV_COMPINSTANCE I "
           u"JOIN ORV_COMPTYPE T ON T.COMPTYPEID = I.COMPTYPEID WHERE I.COMPTYPEID = :COMPTYPEID ORDER BY I.NAME";
}

std::u16string ORVManagerDialect::ConfigCompTypeCouples() const {
    return u"SELECT C.*, T1.NAME AS COMPTYPENAME1, T2.NAME AS COMPTYPENAME2 FROM ORV_COMPTYPECOUPLE C "
           u"LEFT JOIN ORV_COMPTYPE T1 ON T1.COMPTYPEID = C.COMPTYPE1ID "
           u"LEFT JOIN ORV_COMPTYPE T2 ON T2.COMPTYPEID = C.COMPTYPE2ID ORDER BY T1.NAME, T2.NAME";
}

std::u16string ORVManagerDialect::ConfigProfiles() const { return u"SELECT * FROM ORV_PROFILE ORDER BY NAME"; }

std::u16string ORVManagerDialect::ConfigProfileGroups() const { return u"SELECT * FROM ORV_PROFGROUP ORDER BY NAME"; }

std::u16string ORVManagerDialect::ConfigUserParameters() const {
    return u"SELECT * FROM ORV_PROPERTIES WHERE TABLENAME IS NULL ORDER BY NAME";
}

std::u16string ORVManagerDialect::ConfigScripts(int32_t scriptType) const {
    return u"SELECT * FROM ORV_SCRIPT WHERE SCRIPTTYPE = " + orvado::FromUtf8(std::to_string(scriptType)) +
           u" ORDER BY NAME";
}

std::u16string ORVManagerDialect::ConfigSystemParameters() const {
    // The language test stands in the join, not in WHERE, so that a parameter without an 'ENU'
    // type row stays in the list. IS NULL serves the same rows: NOT IN on a null name is not true,
    // and WHERE would drop them.
    return u"SELECT P.*, T.TYPENAME, T.TYPEDESCRIPTION FROM ORV_SYSPARAM P "
           u"LEFT JOIN ORV_SYSPARAMTYPE T ON T.TYPENUMBER = P.PARAMNUMBER AND T.TYPELANGUAGE = 'ENU' "
           u"WHERE T.TYPENAME IS NULL OR T.TYPENAME NOT IN ('SCHEMA_VERSION', 'SCHEMA_METAVERSION') "
           u"ORDER BY P.PARAMNUMBER";
}

std::u16string ORVManagerDialect::ConfigAllProperties() const {
    // The database itself puts the mask in. The columns are named one by one because a star would
    // bring the stored VALUE along.
    return u"SELECT PROPERTIESID, TABLENAME, RECORDID, NAME, CASE WHEN PASSWORD = 1 THEN '********' ELSE VALUE END "
           u"AS VALUE, DESCRIPTION, PASSWORD, MODIFICATIONDATE FROM ORV_PROPERTIES WHERE TABLENAME IS NOT NULL "
           u"ORDER BY TABLENAME, NAME";
}

std::u16string ORVManagerDialect::ConfigCompInstCouples() const {
    return u"SELECT C.*, I1.NAME AS NAME1, I2.NAME AS NAME2 FROM ORV_COMPINSTCOUPLE C "
           u"LEFT JOIN ORV_COMPINSTANCE I1 ON I1.COMPINSTANCEID = C.COMPINSTANCE1ID "
           u"LEFT JOIN ORV_COMPINSTANCE I2 ON I2.COMPINSTANCEID = C.COMPINSTANCE2ID ORDER BY I1.NAME, I2.NAME";
}

std::u16string ORVManagerDialect::ConfigCouplePropertiesQuery() const {
    const std::u16string join = TextJoin();
    const std::u16string columns = u"P.PROPERTIESID, P.TABLENAME, P.RECORDID, P.NAME, P.VALUE, P.DESCRIPTION, "
                                   u"P.PASSWORD, P.MODIFICATIONDATE, ";
    const std::u16string couple = u" FROM ORV_COMPINSTCOUPLE C JOIN ORV_COMPINSTANCE I1 ON I1.COMPINSTANCEID = "
                                  u"C.COMPINSTANCE1ID JOIN ORV_COMPINSTANCE I2 ON I2.COMPINSTANCEID = C.COMPINSTANCE2ID ";
    // One branch of the union: the couple and its instances are the same in each, and `owner`
    // picks whose properties are read. Every branch repeats :ID, which SqlStatement treats as one
    // parameter with several places.
    const auto part = [&](std::u16string_view typeName, std::u16string_view typeNumber, std::u16string_view owner) {
        return u"SELECT " + columns + std::u16string(typeName) + u" AS TYPENAME, " + std::u16string(typeNumber) +
               u" AS TYPENUMBER" + couple + u"JOIN ORV_PROPERTIES P ON " + std::u16string(owner) +
               u" WHERE C.COMPINSTCOUPLEID = :ID";
    };
    const std::u16string pair = u"I1.NAME " + join + u" ' - ' " + join + u" I2.NAME";
    // TYPENUMBER is 1 or 2 for the type of the first or second instance and 0 for the other
    // owners. Since union all keeps duplicates, a type shared by both instances lists its
    // properties twice, once under each instance's name. The order is by TABLENAME descending
    // (position 2), TYPENAME (9) and NAME (4), which puts the type tables before the instance
    // tables.
    return part(pair, u"0", u"P.TABLENAME = 'ORV_COMPTYPECOUPLE' AND P.RECORDID = C.COMPTYPECOUPLEID") +
           u" UNION ALL " + part(pair, u"0", u"P.TABLENAME = 'ORV_COMPINSTCOUPLE' AND P.RECORDID = C.COMPINSTCOUPLEID") +
           u" UNION ALL " + part(u"I1.NAME", u"1", u"P.TABLENAME = 'ORV_COMPTYPE' AND P.RECORDID = I1.COMPTYPEID") +
           u" UNION ALL " + part(u"I2.NAME", u"2", u"P.TABLENAME = 'ORV_COMPTYPE' AND P.RECORDID = I2.COMPTYPEID") +
           u" UNION ALL " + part(u"I1.NAME", u"0", u"P.TABLENAME = 'ORV_COMPINSTANCE' AND P.RECORDID = I1.COMPINSTANCEID") +
           u" UNION ALL " + part(u"I2.NAME", u"0", u"P.TABLENAME = 'ORV_COMPINSTANCE' AND P.RECORDID = I2.COMPINSTANCEID") +
           u" ORDER BY 2 DESC, 9, 4";
}

std::u16string ORVManagerDialect::ConfigCompTypeName() const {
    return u"SELECT NAME FROM ORV_COMPTYPE WHERE COMPTYPEID = :COMPTYPEID";
}

std::u16string ORVManagerDialect::ServerTimeQuery() const {
    // Oracle reads its clock from dual: a configuration table gives no row while it is empty.
    return u"SELECT " + ServerClock() + u" AS SYSDATE" + (kind_ == ProviderKind::Oracle ? u" FROM dual" : u"");
}

namespace {

// Takes digits from the right and fills with zeros up to `width`, without cutting longer numbers:
// (5, 2) gives 05, (123, 2) gives 123, (0, 1) gives 0. The value must not be negative.
std::u16string Digits(int value, int width) {
    std::u16string text;
    for (int i = 0; i < width || value > 0; ++i) {
        text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    }
    return text;
}

}  // namespace

std::optional<std::u16string> ORVManagerDialect::DayLiteral(int year, int month, int day) const {
    const std::u16string us = Digits(month, 2) + u"-" + Digits(day, 2) + u"-" + Digits(year, 4);
    // For 5 March 2024 `us` is 03-05-2024. SQLite compares its form as text, so year first and
    // fixed widths matter: 2024-03-05 sorts before 2024-10-01, while 2024-3-5 would sort after it.
    switch (kind_) {
        case ProviderKind::SqlServer:
            return u"CONVERT(DATETIME, '" + us + u"', 101)";
        case ProviderKind::Oracle:
        case ProviderKind::PostgreSQL:
            return u"TO_DATE('" + us + u"', 'MM-DD-YYYY')";
        case ProviderKind::SQLite:
            return u"'" + Digits(year, 4) + u"-" + Digits(month, 2) + u"-" + Digits(day, 2) + u" 00:00:00'";
        case ProviderKind::Unknown:
            break;
    }
    return std::nullopt;
}

std::optional<std::u16string> ORVManagerDialect::DateOnOrAfter(std::u16string_view column, int year, int month,
                                                               int day) const {
    const std::optional<std::u16string> literal = DayLiteral(year, month, day);
    if (!literal) {
        return std::nullopt;
    }
    return u" " + std::u16string(column) + u" >= " + *literal;
}

std::vector<std::u16string> ORVManagerDialect::PurgeBeforeDateStatements(int year, int month, int day) const {
    const std::optional<std::u16string> literal = DayLiteral(year, month, day);
    if (!literal) {
        // Without a day literal there is no statement at all, rather than a delete without its
        // condition.
        return {};
    }
    const std::u16string condition = u"(jobend < " + *literal + u")";
    const std::u16string jobs = u"select jobid from orv_job where " + condition;
    // orv_job goes last because the other two statements find their rows through it; with the jobs
    // gone their subqueries would be empty and the children would stay. A job that ended exactly
    // at midnight of the day is kept.
    return {u"delete from orv_transaction where jobactionid in (select jobactionid from orv_jobaction where jobid in (" +
                jobs + u"))",
            u"delete from orv_jobaction where jobid in (" + jobs + u")",
            u"delete from orv_job          where " + condition + u" "};
}

std::u16string ORVManagerDialect::FirstRows(std::u16string_view query, int rows) const {
    const std::u16string count = Digits(rows, 1);
    switch (kind_) {
        case ProviderKind::SqlServer:
            // The leading "select " is cut off by its length alone and written anew with the
            // count: "select NAME from T" with 50 rows becomes "select top 50 NAME from T".
            return u"select top " + count + u" " + std::u16string(query.substr(std::u16string_view(u"select ").size()));
        case ProviderKind::Oracle:
            return std::u16string(query) + u" fetch first " + count + u" rows only";
        case ProviderKind::PostgreSQL:
        case ProviderKind::SQLite:
        case ProviderKind::Unknown:
            break;
    }
    return std::u16string(query) + u" limit " + count;
}

std::u16string ORVManagerDialect::NullsAsLowest(bool descending) const {
    if (kind_ == ProviderKind::Oracle || kind_ == ProviderKind::PostgreSQL) {
        // Oracle and PostgreSQL rank nulls above every value by default, so both directions need
        // the clause. It belongs after asc or desc.
        return descending ? u" nulls last" : u" nulls first";
    }
    return {};
}

bool ORVManagerDialect::ComparesRowValues() const {
    // Where this is false the comparison has to be spelled out: (a, b) > (1, 2) becomes a > 1 or
    // (a = 1 and b > 2).
    return kind_ == ProviderKind::PostgreSQL || kind_ == ProviderKind::SQLite;
}
