#include "ORVManagerDialect.h"

#include "AdoConnection.h"

namespace {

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
    return u"datetime('now','localtime')";
}

std::u16string ORVManagerDialect::DateTimeLiteral(const orvado::Timestamp& t) const {
    orvado::Timestamp whole = t;
    whole.fraction = 0;
    const orvado::Dialect layer(DataLayerKind(kind_));
    return layer.DateTimeLiteral(whole).value_or(u"'" + whole.ToText() + u"'");
}

std::u16string ORVManagerDialect::LockingRead(std::u16string_view columns, std::u16string_view table,
                                              std::u16string_view condition) const {
    const std::u16string select = u"SELECT " + std::u16string(columns) + u" FROM " + std::u16string(table);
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
    return {u"DELETE FROM ORV_TRANSACTION", u"DELETE FROM ORV_JOBACTION", u"DELETE FROM ORV_JOB"};
}
