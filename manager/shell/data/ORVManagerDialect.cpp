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
