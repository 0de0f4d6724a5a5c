/*
 * Builds the SQL for the job log's three grids (jobs, job actions, transactions), reads name lists
 * and deletes rows. Each grid's query consists of a base select, a filter clause and an order. The
 * view flags choose the bases, and these decide which table aliases (j, a, t) a clause or an order
 * may name. So SetView sets the bases first, then BuildFilterClause rebuilds the clauses and ends
 * with ApplySorts. Mask, names, date and sorts stay in members, so a condition or sort left out of
 * one view can return in another.
 */
#include "DMMain.h"

#include <string>

#include "AdoValue.h"
#include "RepositoryTransaction.h"
#include "SqlStatement.h"

namespace {

const std::u16string kJobBase = u"select j.* from orv_job_view j";
const std::u16string kLinkedActionBase = u"select a.* from orv_jobaction_view a where a.jobid = :jobid";
const std::u16string kJoinedActionBase =
    u"select j.jobid, j.profilename, j.jobexecstatus, a.* from orv_jobaction_view a, orv_job_view j "
    u"where j.jobid = a.jobid";
// Every transaction keeps its row when its type has none: the type's description joins from outside,
// in one language.
const std::u16string kTypeJoin =
    u" left outer join orv_transactype tt on tt.typenumber = t.transactype and tt.typelanguage = 'ENU'";
// Built from kTypeJoin at start-up, so that constant has to stay above those that use it. In each
// of these selects orv_transaction stands directly before the join, because the join's condition
// names t.
const std::u16string kActionLinkedTxBase =
    u"select tt.typedescription, t.* from orv_transaction t" + kTypeJoin + u" where t.jobactionid = :jobactionid";
const std::u16string kJobLinkedTxBase =
    u"select tt.typedescription, a.compinstsrcname, a.compinstdstname,        a.classsrcname, a.classdstname, "
    u"a.actiontype, t.* from orv_transaction t" +
    kTypeJoin + u", orv_jobaction_view a where jobid = :jobid And t.jobactionid = a.jobactionid";
const std::u16string kJoinedTxBase =
    u"select tt.typedescription, j.jobid, j.profilename, j.jobexecstatus, a.compinstsrcname, a.compinstdstname,  "
    u"      a.classsrcname, a.classdstname, a.actiontype, t.* from orv_job_view j, orv_jobaction_view a, "
    u"orv_transaction t" +
    kTypeJoin + u" where t.jobactionid = a.jobactionid And a.jobid = j.jobid";

constexpr std::array<int32_t, 5> kNameBits{kFilterProfile, kFilterSourceComponent, kFilterSourceClass,
                                           kFilterTargetComponent, kFilterTargetClass};

// Gives the slot of a bit's text in names_, or one past the last slot for a bit that carries no
// name; callers check the index before using it.
size_t NameIndex(int32_t bit) {
    for (size_t i = 0; i < kNameBits.size(); ++i) {
        if (kNameBits[i] == bit) {
            return i;
        }
    }
    return kNameBits.size();
}

std::u16string Number(int64_t value) { return orvado::FromUtf8(std::to_string(value)); }

bool StartsWithoutCase(std::u16string_view text, std::u16string_view word) {
    return text.size() >= word.size() && SameWithoutCase(text.substr(0, word.size()), word);
}

std::u16string WithoutLeading(std::u16string text, std::u16string_view word) {
    if (StartsWithoutCase(text, word)) {
        text.erase(0, word.size());
    }
    return text;
}

// The terms of the chosen bits: the first bit's alone, each later one behind "OR (".
std::u16string Terms(int32_t mask, std::initializer_list<std::pair<int32_t, int>> bits, std::u16string_view column,
                     std::u16string_view comparison) {
    std::u16string terms;
    bool first = true;
    for (const auto& [bit, value] : bits) {
        if ((mask & bit) != 0) {
            terms += (first ? u"(" : u"OR (") + std::u16string(column) + std::u16string(comparison) + Number(value) +
                     u")";
        }
        // Cleared after the first pair whether its bit was chosen or not, so warnings alone give
        // "OR (t.JOBSTATUS = 2)"; the callers cut that leading "OR".
        first = false;
    }
    return terms;
}

// The statuses of one table, restricted by the chosen categories.
std::u16string StatusPart(int32_t mask, std::u16string_view table, std::u16string_view comparison) {
    const std::u16string column = std::u16string(table) + u".JOBSTATUS";
    std::u16string part = Terms(mask,
                                {{kFilterDone, 0},
                                 {kFilterInformation, 1},
                                 {kFilterWarning, 2},
                                 {kFilterError, 3},
                                 {kFilterFatalError, 4}},
                                column, comparison);
    // The statuses are bracketed before a category follows, since AND binds tighter than OR.
    // Errors with the functional category give "( (t.JOBSTATUS = 3))AND (t.ERRORCATEGORY = 0)" for
    // table t and " = ".
    if ((mask & (kFilterFunctional | kFilterTechnical)) != 0) {
        part = WithoutLeading(std::move(part), u"or");
        if (!part.empty()) {
            part = u"(" + part + u")";
        }
        const std::u16string category = u"AND (" + std::u16string(table) + u".ERRORCATEGORY = ";
        if ((mask & kFilterFunctional) != 0) {
            part += category + u"0)";
        }
        if ((mask & kFilterTechnical) != 0) {
            part += category + u"1)";
        }
    }
    // Without a category the text can still start with "OR", and with a category but no status it
    // starts with "AND"; either would break the clause it is put into.
    return WithoutLeading(WithoutLeading(std::move(part), u"or"), u"and");
}

// Joins the non-empty conditions: A and B give "( (A)and (B))". With none it returns an empty
// string rather than an empty pair of brackets.
std::u16string Combined(std::initializer_list<const std::u16string*> parts) {
    std::u16string clause;
    for (const std::u16string* part : parts) {
        if (!part->empty()) {
            clause += u"and (" + *part + u")";
        }
    }
    if (clause.empty()) {
        return clause;
    }
    return u"(" + WithoutLeading(std::move(clause), u"and") + u")";
}

bool IsJobLevel(std::u16string_view column) {
    return SameWithoutCase(column, u"J.JOBID") || SameWithoutCase(column, u"JOBID") ||
           SameWithoutCase(column, u"PROFILENAME") || SameWithoutCase(column, u"JOBEXECSTATUS");
}

bool IsActionLevel(std::u16string_view column) {
    for (std::u16string_view name :
         {u"COMPINSTSRCNAME", u"COMPINSTDSTNAME", u"CLASSSRCNAME", u"CLASSDSTNAME", u"ACTIONTYPE"}) {
        if (SameWithoutCase(column, name)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Doubles each quote inside the text, so that a'b becomes 'a''b' and the literal does not end
// early.
std::u16string SqlLiteral(std::u16string_view text) {
    std::u16string literal = u"'";
    for (char16_t c : text) {
        literal += c;
        if (c == u'\'') {
            literal += c;
        }
    }
    return literal + u"'";
}

TMainDM::TMainDM(ProviderKind kind)
    : dialect_(kind),
      queries_{TJobLogQuery(JobLogGrid::Job, dialect_), TJobLogQuery(JobLogGrid::JobAction, dialect_),
               TJobLogQuery(JobLogGrid::Transaction, dialect_)} {
    SetView(3);
}

// Only stores the name; it reaches the queries with the next BuildFilterClause or SetView. A bit
// without a slot is ignored.
void TMainDM::SetFilterName(int32_t bit, std::u16string name) {
    const size_t index = NameIndex(bit);
    if (index < names_.size()) {
        names_[index] = std::move(name);
    }
}

const std::u16string& TMainDM::FilterName(int32_t bit) const {
    static const std::u16string none;
    const size_t index = NameIndex(bit);
    return index < names_.size() ? names_[index] : none;
}

void TMainDM::SetView(int32_t flags) {
    view_ = flags & (kViewJobs | kViewJobActions);
    SetBases();
    BuildFilterClause(mask_);
}

// A grid is linked to the nearest shown grid above it. With both shown, actions take :jobid and
// transactions :jobactionid; with only jobs shown, transactions take :jobid. A grid with no shown
// parent reads a joined select over all jobs.
void TMainDM::SetBases() {
    queries_[Index(JobLogGrid::Job)].SetBase(kJobBase, {}, view_);
    if (JobsShown()) {
        queries_[Index(JobLogGrid::JobAction)].SetBase(kLinkedActionBase, u"jobid", view_);
    } else {
        queries_[Index(JobLogGrid::JobAction)].SetBase(kJoinedActionBase, {}, view_);
    }
    TJobLogQuery& transactions = queries_[Index(JobLogGrid::Transaction)];
    if (JobActionsShown()) {
        transactions.SetBase(kActionLinkedTxBase, u"jobactionid", view_);
    } else if (JobsShown()) {
        transactions.SetBase(kJobLinkedTxBase, u"jobid", view_);
    } else {
        transactions.SetBase(kJoinedTxBase, {}, view_);
    }
}

void TMainDM::BuildFilterClause(int32_t mask) {
    mask_ = mask;
    // The numbers are the column's values, not list positions: inserts and deletes give
    // "(t.TRANSACTYPE = 1)OR (t.TRANSACTYPE = 0)".
    const std::u16string types = WithoutLeading(
        Terms(mask, {{kFilterInsert, 1}, {kFilterUpdate, 2}, {kFilterDelete, 0}, {kFilterUnknown, 3}},
              u"t.TRANSACTYPE", u" = "),
        u"or");
    // A transaction has to match a chosen status exactly, while jobs and actions also match higher
    // ones: warnings select transactions of status 2, but jobs of status 2 and up.
    const std::u16string txStatuses = StatusPart(mask, u"t", u" = ");
    const std::u16string jobStatuses = StatusPart(mask, u"j", u" >= ");
    const std::u16string actionStatuses = StatusPart(mask, u"a", u" >= ");

    std::u16string txDate, jobDate, actionDate;
    if ((mask & kFilterDate) != 0) {
        const TFilterDate& d = filterDate_;
        // When the dialect gives no date condition the part stays empty, and Combined leaves it
        // out.
        txDate = dialect_.DateOnOrAfter(u"t.TRANSDATE", d.year, d.month, d.day).value_or(u"");
        jobDate = dialect_.DateOnOrAfter(u"j.JOBSTART", d.year, d.month, d.day).value_or(u"");
        actionDate = dialect_.DateOnOrAfter(u"a.JOBACTIONSTART", d.year, d.month, d.day).value_or(u"");
    }
    // An empty name sets no condition, even when its bit is chosen.
    auto name = [&](int32_t bit, std::u16string_view column) {
        const std::u16string& value = FilterName(bit);
        return (mask & bit) != 0 && !value.empty() ? std::u16string(column) + u" = " + SqlLiteral(value)
                                                   : std::u16string();
    };
    const std::u16string profile = name(kFilterProfile, u"j.PROFILENAME");
    const std::u16string sourceComponent = name(kFilterSourceComponent, u"a.COMPINSTSRCNAME");
    const std::u16string sourceClass = name(kFilterSourceClass, u"a.CLASSSRCNAME");
    const std::u16string targetComponent = name(kFilterTargetComponent, u"a.COMPINSTDSTNAME");
    const std::u16string targetClass = name(kFilterTargetClass, u"a.CLASSDSTNAME");

    queries_[Index(JobLogGrid::Job)].SetClause(Combined({&jobStatuses, &jobDate, &profile}));
    // The linked select has no j, so the profile condition can go only into the joined one; with
    // jobs shown it already restricts the job grid.
    if (JobsShown()) {
        queries_[Index(JobLogGrid::JobAction)].SetClause(Combined(
            {&actionStatuses, &actionDate, &sourceComponent, &sourceClass, &targetComponent, &targetClass}));
    } else {
        queries_[Index(JobLogGrid::JobAction)].SetClause(Combined(
            {&actionStatuses, &actionDate, &profile, &sourceComponent, &sourceClass, &targetComponent, &targetClass}));
    }
    TJobLogQuery& transactions = queries_[Index(JobLogGrid::Transaction)];
    // This select knows only t and tt, so conditions on components and classes are left to the
    // action grid, to which it is linked.
    if (JobActionsShown()) {
        transactions.SetClause(Combined({&types, &txStatuses, &txDate}));
    } else if (JobsShown()) {
        transactions.SetClause(Combined(
            {&types, &txStatuses, &txDate, &sourceComponent, &sourceClass, &targetComponent, &targetClass}));
    } else {
        transactions.SetClause(Combined({&types, &txStatuses, &txDate, &profile, &sourceComponent, &sourceClass,
                                         &targetComponent, &targetClass}));
    }
    ApplySorts();
}

// Names the table for fields that several joined tables have, as a bare JOBSTATUS could mean that
// of a or j. The J prefix needs a select with j; ApplySorts leaves job sorts out elsewhere.
std::u16string TMainDM::SortColumn(JobLogGrid grid, std::u16string_view field) {
    if (grid == JobLogGrid::JobAction && SameWithoutCase(field, u"JOBID")) {
        return u"J.JOBID";
    }
    if (grid == JobLogGrid::JobAction && SameWithoutCase(field, u"JOBSTATUS")) {
        return u"A.JOBSTATUS";
    }
    if (grid == JobLogGrid::Transaction && SameWithoutCase(field, u"JOBSTATUS")) {
        return u"T.JOBSTATUS";
    }
    if (grid == JobLogGrid::Transaction && SameWithoutCase(field, u"JOBID")) {
        return u"J.JOBID";
    }
    return std::u16string(field);
}

void TMainDM::ApplySort(JobLogGrid grid, const TGridSort& sort) {
    TJobLogQuery& query = queries_[Index(grid)];
    const std::u16string column = SortColumn(grid, sort.Field);
    if (sort.Field.empty() || sort.Order == 0) {
        query.SetOrder({}, {}, false);
    } else if (sort.Order == 2) {
        query.SetOrder(u" order by " + column + u" desc", column, true);
    } else {
        query.SetOrder(u" order by " + column + u" asc", column, false);
    }
}

// With toggle, repeated calls on one field go from 1 (ascending) to 2 (descending) to 0 (none) and
// back to 1, and another field starts at 1. Without it the stored sort is applied again and field
// is not used.
int32_t TMainDM::SetSort(JobLogGrid grid, std::u16string_view field, bool toggle) {
    TGridSort& sort = sorts_[Index(grid)];
    if (!toggle) {
        ApplySort(grid, sort);
        return sort.Order;
    }
    TJobLogQuery& query = queries_[Index(grid)];
    const std::u16string column = SortColumn(grid, field);
    if (!SameWithoutCase(field, sort.Field)) {
        sort = TGridSort{std::u16string(field), 1};
        query.SetOrder(u" order by " + column, column, false);
    } else if (sort.Order == 0) {
        sort.Order = 1;
        query.SetOrder(u" order by " + column + u" asc", column, false);
    } else if (sort.Order == 1) {
        sort.Order = 2;
        query.SetOrder(u" order by " + column + u" desc", column, true);
    } else {
        sort.Order = 0;
        query.SetOrder({}, {}, false);
    }
    return sort.Order;
}

// An order outside 0 to 2 counts as none. All sorts are applied again, so that the view decides
// whether this one takes effect.
void TMainDM::RestoreSort(JobLogGrid grid, TGridSort sort) {
    if (sort.Order < 0 || sort.Order > 2) {
        sort.Order = 0;
    }
    sorts_[Index(grid)] = std::move(sort);
    ApplySorts();
}

// Passes an empty sort where the stored one does not fit the view. sorts_ itself is left alone, so
// the sort comes back once the view allows it.
void TMainDM::ApplySorts() {
    const TGridSort none;
    const TGridSort& jobs = sorts_[Index(JobLogGrid::Job)];
    ApplySort(JobLogGrid::Job, JobsShown() ? jobs : none);

    const TGridSort& actions = sorts_[Index(JobLogGrid::JobAction)];
    const bool actionApplies = JobActionsShown() && (!IsJobLevel(actions.Field) || !JobsShown());
    ApplySort(JobLogGrid::JobAction, actionApplies ? actions : none);

    const TGridSort& transactions = sorts_[Index(JobLogGrid::Transaction)];
    bool txApplies = true;
    if (IsJobLevel(transactions.Field)) {
        // Only the joined select, used when both upper grids are hidden, has j.
        txApplies = !JobsShown() && !JobActionsShown();
    } else if (IsActionLevel(transactions.Field)) {
        txApplies = !JobActionsShown();
    }
    ApplySort(JobLogGrid::Transaction, txApplies ? transactions : none);
}

std::u16string TMainDM::ProfileListSql() {
    return u"select '' name from orv_profile union select name from orv_profile order by name";
}

// The column goes into the SQL as it stands, so it must be the bare name of a column of
// orv_jobaction.
std::u16string TMainDM::ActionNameListSql(std::u16string_view column) {
    const std::u16string name(column);
    return u"select '' " + name + u" from orv_jobaction union select distinct " + name + u" from orv_jobaction order by " +
           name;
}

std::vector<std::u16string> TMainDM::ReadList(orvado::Connection connection, const std::u16string& sql) {
    std::vector<std::u16string> names;
    orvado::Recordset rows = connection.Execute(sql);
    for (; !rows.Eof(); rows.MoveNext()) {
        const orvado::Value value = rows[0].GetValue();
        // A null counts as the empty name, since some databases return '' as null.
        names.push_back(value.IsNull() || value.IsEmpty() ? std::u16string() : value.ToText());
    }
    // The list always opens with its empty entry, also over an empty table.
    if (names.empty() || !names.front().empty()) {
        names.insert(names.begin(), std::u16string());
    }
    return names;
}

// The order matters: a job's transactions are found through orv_jobaction, so they go before its
// actions, and the job goes last.
std::vector<std::u16string> TMainDM::DeleteStatements(JobLogGrid grid, int64_t id) {
    const std::u16string key = Number(id);
    switch (grid) {
        case JobLogGrid::Job:
            return {u"delete from orv_transaction where jobactionid in (select jobactionid from orv_jobaction where "
                    u"jobid = " + key + u")",
                    u"delete from orv_jobaction where jobid = " + key, u"delete from orv_job where jobid = " + key};
        case JobLogGrid::JobAction:
            return {u"delete from orv_transaction where jobactionid = " + key,
                    u"delete from orv_jobaction where jobactionid = " + key};
        case JobLogGrid::Transaction:
            break;
    }
    return {u"delete from orv_transaction where transactionid = " + key};
}

// The statements form one transaction: commit comes after the last of them, and an exception from
// any of them skips it.
void TMainDM::DeleteRow(orvado::Connection connection, JobLogGrid grid, int64_t id) {
    RepositoryTransaction deleting(connection);
    for (const std::u16string& sql : DeleteStatements(grid, id)) {
        SqlStatement(connection, sql).execute();
    }
    deleting.commit();
}
