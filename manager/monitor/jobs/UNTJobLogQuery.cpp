/*
 * Builds the SQL text of a job log grid and runs none of it. SetBase and SetOrder supply the
 * parts, Filtered joins the base statement with the filter clause and an optional condition, and
 * the page, count, walk and single-row statements start from its result. Paging works by position:
 * AnchorCondition selects the rows on one side of a known row, and RowOrder sorts them by the sort
 * column and then the key. Those two must agree on direction and on nulls being lowest, or pages
 * would overlap or leave gaps.
 */
#include "UNTJobLogQuery.h"

#include <algorithm>
#include <array>
#include <string>

#include "AdoValue.h"

namespace {

// Folds only A to Z, so other letters must match exactly and the result doesn't depend on a
// locale.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool OneOf(std::u16string_view column, std::initializer_list<std::u16string_view> names) {
    return std::any_of(names.begin(), names.end(), [&](std::u16string_view name) { return SameWithoutCase(column, name); });
}

// What follows the first FROM.
std::u16string AfterFirstFrom(std::u16string_view text) {
    // Takes the first match even inside a longer word, so the select list must not contain these
    // letters. The text after it keeps its leading space, which lets callers put "FROM" directly
    // in front.
    const size_t from = FindWithoutCase(text, u"FROM");
    return from == std::u16string_view::npos ? std::u16string(text) : std::u16string(text.substr(from + 4));
}

const std::u16string kSort = std::u16string(u":") + kPageSortParameter;
const std::u16string kKey = std::u16string(u":") + kPageKeyParameter;

}  // namespace

bool SameWithoutCase(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
               return Lower(x) == Lower(y);
           });
}

size_t FindWithoutCase(std::u16string_view text, std::u16string_view word) {
    if (word.size() > text.size()) {
        return std::u16string_view::npos;
    }
    for (size_t at = 0; at + word.size() <= text.size(); ++at) {
        if (SameWithoutCase(text.substr(at, word.size()), word)) {
            return at;
        }
    }
    return std::u16string_view::npos;
}

TJobLogQuery::TJobLogQuery(JobLogGrid grid, const ORVManagerDialect& dialect) : grid_(grid), dialect_(dialect) {
    // Indexed by the value of the grid, so the order must follow JobLogGrid: Job, JobAction,
    // Transaction.
    static const std::array<const char16_t*, 3> keys{u"JOBID", u"JOBACTIONID", u"TRANSACTIONID"};
    keyField_ = keys[static_cast<size_t>(grid)];
}

void TJobLogQuery::SetBase(std::u16string base, std::u16string masterParameter, int view) {
    base_ = std::move(base);
    masterParameter_ = std::move(masterParameter);
    view_ = view;
}

void TJobLogQuery::SetOrder(std::u16string text, std::u16string column, bool descending) {
    order_ = std::move(text);
    // Without an order text the column and direction are dropped too, so pages fall back to the
    // key alone.
    orderColumn_ = order_.empty() ? std::u16string() : std::move(column);
    descending_ = !orderColumn_.empty() && descending;
}

std::u16string TJobLogQuery::SortField() const {
    const size_t dot = orderColumn_.find(u'.');
    return dot == std::u16string::npos ? orderColumn_ : orderColumn_.substr(dot + 1);
}

// Picks the table alias from the grid and the view, since the view decides which tables supply a
// column. In the transaction grid JOBID becomes j.JOBID in view 0 but t.JOBID in view 1. A column
// that already has a dot is kept as it is.
std::u16string TJobLogQuery::Qualified(std::u16string_view column) const {
    if (column.find(u'.') != std::u16string_view::npos) {
        return std::u16string(column);
    }
    const bool jobColumn = OneOf(column, {u"JOBID", u"PROFILENAME", u"JOBEXECSTATUS"});
    const bool actionColumn =
        OneOf(column, {u"COMPINSTSRCNAME", u"COMPINSTDSTNAME", u"CLASSSRCNAME", u"CLASSDSTNAME", u"ACTIONTYPE"});
    std::u16string table;
    switch (grid_) {
        case JobLogGrid::Job:
            table = u"j";
            break;
        case JobLogGrid::JobAction:
            table = jobColumn && view_ == 2 ? u"j" : u"a";
            break;
        case JobLogGrid::Transaction:
            if (OneOf(column, {u"TYPEDESCRIPTION"})) {
                table = u"tt";
            } else if (jobColumn && view_ == 0) {
                table = u"j";
            } else if (actionColumn && (view_ == 0 || view_ == 1)) {
                table = u"a";
            } else {
                table = u"t";
            }
            break;
    }
    return table + u"." + std::u16string(column);
}

std::u16string TJobLogQuery::Filtered(std::u16string_view condition, std::u16string_view base) const {
    std::u16string sql = base.empty() ? base_ : std::u16string(base);
    // The search is case-sensitive: a base with a condition must spell "where" in lower case, or a
    // second one is added.
    const bool baseWhere = sql.find(u"where") != std::u16string::npos;
    if (!clause_.empty()) {
        sql += (baseWhere ? u" And " : u" where ") + clause_;
    }
    if (!condition.empty()) {
        // The parentheses are needed because anchor conditions contain "or", which would otherwise
        // escape the base's and the clause's restrictions.
        sql += (baseWhere || !clause_.empty() ? u" and (" : u" where (") + std::u16string(condition) + u")";
    }
    return sql;
}

std::u16string TJobLogQuery::Sql() const { return Filtered({}) + order_; }

std::u16string TJobLogQuery::CountSql() const { return u"SELECT COUNT(*) FROM" + AfterFirstFrom(Filtered({})); }

// The key breaks ties between equal sort values, giving each row one definite place. Reversing
// flips both columns, so the result is the exact mirror of the forward order.
std::u16string TJobLogQuery::RowOrder(bool reverse) const {
    const std::u16string key = Qualified(keyField_);
    const bool keyDescending = KeyDescending() != reverse;
    std::u16string order;
    if (!orderColumn_.empty()) {
        const bool descending = descending_ != reverse;
        order = Qualified(orderColumn_) + (descending ? u" desc" : u" asc") + dialect_.NullsAsLowest(descending) + u", ";
    }
    return order + key + (keyDescending ? u" desc" : u" asc");
}

// Without a sort column the order is by descending key, so "after" key 50 means key < 50. With
// one, the key runs in the same direction as the sort column. The null case needs its own
// condition because an SQL comparison with null is never true; the sort parameter then doesn't
// appear in the text.
std::u16string TJobLogQuery::AnchorCondition(bool after, bool anchorSortIsNull, bool inclusive) const {
    const std::u16string key = Qualified(keyField_);
    // In the order of ascending values, "after" a row in a descending order is "below" it.
    const bool greater = after != (orderColumn_.empty() ? true : descending_);
    const std::u16string strict = greater ? u" > " : u" < ";
    // Inclusive loosens only the key comparison, which adds the anchor row itself and no other row
    // of equal sort value.
    const std::u16string compare = inclusive ? (greater ? u" >= " : u" <= ") : strict;
    if (orderColumn_.empty()) {
        return key + compare + kKey;
    }
    const std::u16string sort = Qualified(orderColumn_);
    if (anchorSortIsNull) {
        // Nulls are lowest: above a null come the later nulls and every value, below it the earlier nulls.
        return greater ? u"(" + sort + u" is null and " + key + compare + kKey + u") or " + sort + u" is not null"
                       : sort + u" is null and " + key + compare + kKey;
    }
    std::u16string condition =
        dialect_.ComparesRowValues()
            ? u"(" + sort + u", " + key + u")" + compare + u"(" + kSort + u", " + kKey + u")"
            : sort + strict + kSort + u" or " + sort + u" = " + kSort + u" and " + key + compare + kKey;
    // Nulls sort below every value but fail the comparisons above, so they are added here;
    // otherwise a descending grid would end before its null rows.
    if (!greater) {
        condition += u" or " + sort + u" is null";
    }
    return condition;
}

// Last and Before sort in reverse so that the row limit keeps the rows nearest the end or the
// anchor. With keys 9 to 1 descending, two rows before 5 are read as 6, 7; the forward order would
// give 9, 8. The reader of these rows has to turn them round.
std::u16string TJobLogQuery::PageSql(PageRead read, bool anchorSortIsNull, int rows) const {
    switch (read) {
        case PageRead::First:
            return dialect_.FirstRows(Filtered({}) + u" order by " + RowOrder(false), rows);
        case PageRead::Last:
            return dialect_.FirstRows(Filtered({}) + u" order by " + RowOrder(true), rows);
        case PageRead::After:
            return dialect_.FirstRows(Filtered(AnchorCondition(true, anchorSortIsNull)) + u" order by " + RowOrder(false),
                                      rows);
        case PageRead::From:
            return dialect_.FirstRows(
                Filtered(AnchorCondition(true, anchorSortIsNull, true)) + u" order by " + RowOrder(false), rows);
        case PageRead::Before:
            break;
    }
    return dialect_.FirstRows(Filtered(AnchorCondition(false, anchorSortIsNull)) + u" order by " + RowOrder(true), rows);
}

// The anchor itself is excluded, so the count equals its zero-based row number: 2500 rows before
// it place it at row 2500.
std::u16string TJobLogQuery::CountBeforeSql(bool anchorSortIsNull) const {
    return u"SELECT COUNT(*) FROM" + AfterFirstFrom(Filtered(AnchorCondition(false, anchorSortIsNull)));
}

// Selects the sort column, if there is one, and then the key, in page order. The master's number
// is written into the text in place of the first occurrence of its parameter, so that occurrence
// needs no binding.
std::u16string TJobLogQuery::WalkSql(int64_t master) const {
    const std::u16string columns =
        (orderColumn_.empty() ? std::u16string() : Qualified(orderColumn_) + u", ") + Qualified(keyField_);
    std::u16string base = base_;
    if (!masterParameter_.empty()) {
        const std::u16string parameter = u":" + masterParameter_;
        const size_t at = base.find(parameter);
        if (at != std::u16string::npos) {
            base.replace(at, parameter.size(), orvado::FromUtf8(std::to_string(master)));
        }
    }
    return u"select " + columns + u" from" + AfterFirstFrom(Filtered({}, base)) + u" order by " + RowOrder(false);
}

// Keeps the base and the filter clause, so a row that exists but is filtered out isn't found.
std::u16string TJobLogQuery::RowSql() const { return Filtered(Qualified(keyField_) + u" = " + kKey); }
