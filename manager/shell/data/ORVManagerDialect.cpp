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

namespace {

std::u16string Digits(int value, int width) {
    std::u16string text;
    for (int i = 0; i < width || value > 0; ++i) {
        text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    }
    return text;
}

}  // namespace

std::optional<std::u16string> ORVManagerDialect::DateOnOrAfter(std::u16string_view column, int year, int month,
                                                               int day) const {
    const std::u16string head = u" " + std::u16string(column) + u" >= ";
    const std::u16string us = Digits(month, 2) + u"-" + Digits(day, 2) + u"-" + Digits(year, 4);
    switch (kind_) {
        case ProviderKind::SqlServer:
            return head + u"CONVERT(DATETIME, '" + us + u"', 101)";
        case ProviderKind::Oracle:
        case ProviderKind::PostgreSQL:
            return head + u"TO_DATE('" + us + u"', 'MM-DD-YYYY')";
        case ProviderKind::SQLite:
            return head + u"'" + Digits(year, 4) + u"-" + Digits(month, 2) + u"-" + Digits(day, 2) + u" 00:00:00'";
        case ProviderKind::Unknown:
            break;
    }
    return std::nullopt;
}

std::u16string ORVManagerDialect::FirstRows(std::u16string_view query, int rows) const {
    const std::u16string count = Digits(rows, 1);
    switch (kind_) {
        case ProviderKind::SqlServer:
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
        return descending ? u" nulls last" : u" nulls first";
    }
    return {};
}

bool ORVManagerDialect::ComparesRowValues() const {
    return kind_ == ProviderKind::PostgreSQL || kind_ == ProviderKind::SQLite;
}
