/*
 * Turns a search request into one SQL statement and walks its rows from hit to hit. kFields gives
 * each field its grid and column, and TableOf gives the table under the alias those columns use,
 * so the two must agree. BuildFindStatement keeps the pattern apart from the SQL; Start binds it
 * and opens the result, and Next goes on from where the last call stopped. The caller's locator
 * decides whether a row counts as a hit.
 */
#include "UNTFind.h"

#include <algorithm>
#include <array>

#include "SqlStatement.h"
#include "UNTJobLogTexts.h"

namespace {

struct FieldInfo {
    JobLogGrid grid;
    const char16_t* column;
    const char* caption;
};

// The enum value is the index, so the rows must keep TFindField's order: kFindClassSourceName is 3
// and finds "a.classsrcname". A field added to the enum without a row here would get a null column
// and caption.
constexpr std::array<FieldInfo, kFindFieldCount> kFields{{
    {JobLogGrid::Job, u"j.profilename", "Profile Name"},
    {JobLogGrid::JobAction, u"a.compinstsrcname", "Component Instance Source Name"},
    {JobLogGrid::JobAction, u"a.compinstdstname", "Component Instance Destination Name"},
    {JobLogGrid::JobAction, u"a.classsrcname", "Class Source Name"},
    {JobLogGrid::JobAction, u"a.classdstname", "Class Destination Name"},
    {JobLogGrid::Transaction, u"t.source", "Source Object"},
    {JobLogGrid::Transaction, u"t.target", "Target Object"},
}};

struct GridTable {
    const char16_t* select;
    const char16_t* table;
    const char16_t* key;
};

GridTable TableOf(JobLogGrid grid) {
    switch (grid) {
        case JobLogGrid::Job:
            return {u"j.*", u"ORV_JOB j", u"JOBID"};
        case JobLogGrid::JobAction:
            return {u"a.*", u"ORV_JOBACTION a", u"JOBACTIONID"};
        // Shares the return after the switch, so the function yields a value on every path.
        case JobLogGrid::Transaction:
            break;
    }
    return {u"t.*", u"ORV_TRANSACTION t", u"TRANSACTIONID"};
}

}  // namespace

// These three index the table without a range check, so kFindFieldCount itself must not be passed.
JobLogGrid FindFieldGrid(TFindField field) { return kFields[field].grid; }
std::u16string FindFieldColumn(TFindField field) { return kFields[field].column; }
const char* FindFieldCaption(TFindField field) { return kFields[field].caption; }

// For example, "a%b*_" becomes "a*b[*]?". A "]" needs no brackets, because every "[" is enclosed
// and a lone "]" is literal.
std::u16string LikeToGlob(std::u16string_view like) {
    std::u16string glob;
    for (char16_t c : like) {
        switch (c) {
            case u'%':
                glob += u'*';
                break;
            case u'_':
                glob += u'?';
                break;
            case u'*':
            case u'?':
            case u'[':
                glob += u'[';
                glob += c;
                glob += u']';
                break;
            default:
                glob += c;
        }
    }
    return glob;
}

std::optional<TFindStatement> BuildFindStatement(const ORVManagerDialect& dialect, const TFindRequest& request) {
    const std::u16string parameter = u":" + std::u16string(kFindTextParameter);
    const bool glob = request.caseSensitive && dialect.Kind() == ProviderKind::SQLite;
    const std::u16string noEscape = dialect.Kind() == ProviderKind::PostgreSQL ? u" escape ''" : u"";
    std::u16string conditions;
    // Walks the enum rather than request.fields, so the order is fixed and a field listed twice
    // adds one condition.
    for (int f = 0; f < kFindFieldCount; ++f) {
        const auto field = static_cast<TFindField>(f);
        if (FindFieldGrid(field) != request.grid ||
            std::find(request.fields.begin(), request.fields.end(), field) == request.fields.end()) {
            continue;
        }
        const std::u16string column = FindFieldColumn(field);
        std::u16string condition;
        if (glob) {
            condition = column + u" glob " + parameter;
        } else if (request.caseSensitive) {
            condition = column + u" like " + parameter + noEscape;
        } else {
            condition = u"upper(" + column + u") like upper(" + parameter + u")" + noEscape;
        }
        conditions += (conditions.empty() ? u"" : u" or ") + condition;
    }
    if (conditions.empty()) {
        return std::nullopt;
    }
    // Appended after the empty test, which it would otherwise defeat. The sort field goes into the
    // SQL as text, so it must be a column name of this grid's table.
    if (!request.sort.Field.empty()) {
        const char16_t* direction = request.sort.Order == 1 ? u"ASC" : request.sort.Order == 2 ? u"DESC" : u"";
        conditions += u" order by " + request.sort.Field + u" " + direction;
    }
    const GridTable table = TableOf(request.grid);
    // "abc" becomes "%abc%", or "*abc*" in GLOB's form. With wholeWords it stays "abc" and has to
    // match the entire column value.
    const std::u16string like = request.wholeWords ? request.text : u"%" + request.text + u"%";
    return TFindStatement{u"select " + std::u16string(table.select) + u" from " + table.table + u" where " + conditions,
                          glob ? LikeToGlob(like) : like, request.grid};
}

TFindSearch::TFindSearch(orvado::Connection connection, Locator locator)
    : connection_(std::move(connection)), locator_(std::move(locator)) {}

TFindSearch::~TFindSearch() { Drop(); }

void TFindSearch::Drop() {
    // The result goes before the statement it was opened from.
    result_.reset();
    statement_.reset();
}

// The new statement and result stay in locals until the open has succeeded. If it throws, the
// search is left empty and Next returns false.
void TFindSearch::Start(const TFindStatement& statement) {
    Drop();
    auto prepared = std::make_unique<SqlStatement>(connection_, statement.sql);
    prepared->setParam(kFindTextParameter, statement.pattern);
    auto result = std::make_unique<orvado::Recordset>(prepared->open());
    grid_ = statement.grid;
    statement_ = std::move(prepared);
    result_ = std::move(result);
}

bool TFindSearch::Next() {
    if (!result_) {
        return false;
    }
    const std::u16string key = TableOf(grid_).key;
    while (!result_->Eof()) {
        const std::optional<int64_t> id = CodeOf((*result_)[key].GetValue());
        // Moves on before asking the locator, so the next call starts after this hit. A row
        // without a usable key is passed over.
        result_->MoveNext();
        if (id && locator_(grid_, *id)) {
            return true;
        }
    }
    return false;
}
