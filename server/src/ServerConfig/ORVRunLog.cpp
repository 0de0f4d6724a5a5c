/*
 * Keeps the log of a run as a tree of database rows: a list owns jobs, a job its actions, an
 * action its queue of transactions. Each object registers itself with its owner while it is
 * constructed, and the owner deletes it. A raised status climbs from a row towards the top job,
 * while a flush goes down from the list, saves the rows and empties the queues. A saved
 * transaction is counted in its action; one whose note starts with the summary marker is set aside
 * instead and later merged with those counts.
 */
#include "ServerConfig/ORVRunLog.h"

#include <algorithm>
#include <mutex>

#include "KXStringStream.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerConfig/ORVIdAllocation.h"
#include "output/ORVOutStream.h"

namespace {

using Guard = std::lock_guard<KXCriticalSection>;

// By ORVLogColumn.
constexpr const char16_t* kColumnNames[] = {
    u"JobStatus",       u"ErrorCategory",   u"Note",           u"JobID",        u"JobStart",
    u"JobEnd",          u"ProfileName",     u"UserId",         u"JobExecStatus", u"JobActionID",
    u"Name",            u"ActionType",      u"CompInstSrcName", u"CompInstDstName", u"ClassSrcName",
    u"ClassDstName",    u"JobActionStart",  u"JobActionEnd",   u"TransactionID", u"TransDate",
    u"TransacType",     u"Source",          u"Target",
};
// Checks the number of names only. Their order must follow ORVLogColumn, because the enum value is
// the index into this array.
static_assert(std::size(kColumnNames) == static_cast<size_t>(ORVLogColumn::Count));

// Less one for the terminating zero.
constexpr size_t kMarkerLength = std::size(kSummaryMarker) - 1;

// Under RepositoryLock: the class makes itself from the catalogue on first use.
ORVLogTable LookUpTable(ORVConnection* connection, const char16_t* className) {
    ORVLogTable table;
    table.name = className;
    // -1 marks a column that the table lacks. If the class is not found, every column keeps it.
    table.columns.fill(-1);
    table.cls = connection ? connection->GetClassP(className) : nullptr;
    if (table.cls) {
        for (size_t i = 0; i < table.columns.size(); ++i) {
            table.columns[i] = table.cls->GetAttributeOrder(kColumnNames[i]);
        }
    }
    return table;
}

bool StartsWithMarker(const KXString& note) {
    // The length is tested first, so the view never reaches past a short note.
    return note.Length() >= kMarkerLength &&
           std::u16string_view(note.c_str(), kMarkerLength) == std::u16string_view(kSummaryMarker, kMarkerLength);
}

}  // namespace

// ---- ORVLogJobList ---------------------------------------------------------------------------------

ORVLogJobList::ORVLogJobList(ORVConnection* connection, ORVServerMain* main) : connection_(connection), main_(main) {
    // Looked up once and kept here, because the rows hold pointers to these tables.
    const ORVOrderedGuard repository(RepositoryLock());
    job_ = LookUpTable(connection, u"ORV_Job");
    jobAction_ = LookUpTable(connection, u"ORV_JobAction");
    transaction_ = LookUpTable(connection, u"ORV_Transaction");
}

ORVLogJobList::~ORVLogJobList() {
    // Flushed before the jobs are deleted, as their destructors save nothing. The jobs then go
    // from newest to oldest, so a job goes before a parent that joined this list earlier.
    FlushAll();
    const Guard hold(lock_);
    while (!jobs_.empty()) {
        jobs_.pop_back();
    }
}

// Takes ownership of the job, which calls this at the end of its own constructor.
void ORVLogJobList::Add(ORVLogJob* job) {
    const Guard hold(lock_);
    jobs_.emplace_back(job);
}

ORVStatus ORVLogJobList::FlushAll() {
    const Guard hold(lock_);
    ORVStatus status;
    for (const std::unique_ptr<ORVLogJob>& job : jobs_) {
        status = job->Flush();
        // An error leaves the jobs after this one unflushed. With no jobs at all the status stays
        // OK and the list counts as flushed.
        if (status.IsError()) {
            break;
        }
    }
    if (status.IsOk()) {
        flushed_ = true;
    } else {
        ORVStreamStatus(status);
    }
    return status;
}

bool ORVLogJobList::IsFlushed() const {
    const Guard hold(lock_);
    return flushed_;
}

// ---- ORVLogRow -------------------------------------------------------------------------------------

ORVStatus ORVLogRow::MakeRow(const ORVLogTable& table) {
    // Set before the checks, since GetColumn and SetColumn go through table_ even when no row
    // could be made.
    table_ = &table;
    const ORVOrderedGuard repository(RepositoryLock());
    if (!table.cls) {
        return ORVErrorAt(__FILE__, __LINE__, 3005, table.name);
    }
    row_ = table.cls->NewObject();
    return row_.IsValid() ? ORVStatus() : ORVAdapter::gGetError(true);
}

ORVData ORVLogRow::GetColumn(ORVLogColumn column) const {
    const Guard hold(rowLock_);
    const int32_t index = table_->columns[static_cast<size_t>(column)];
    // A column the table lacks reads as an empty value, whereas SetColumn throws for it.
    return index < 0 ? ORVData() : row_.GetData(static_cast<uint32_t>(index));
}

void ORVLogRow::SetColumn(ORVLogColumn column, const ORVData& value) {
    const Guard hold(rowLock_);
    const int32_t index = table_->columns[static_cast<size_t>(column)];
    const ORVStatus status = index < 0 ? ORVErrorAt(__FILE__, __LINE__, 3071, kColumnNames[static_cast<size_t>(column)])
                                       : row_.SetData(static_cast<uint32_t>(index), value);
    // A warning is thrown too. The plain setters let it through to their caller.
    if (!status.IsOk()) {
        throw status;
    }
}

// For status and category: a failed write is printed and not thrown, so a status being raised
// still reaches the parents.
void ORVLogRow::WriteOrPrint(ORVLogColumn column, const ORVData& value) {
    try {
        SetColumn(column, value);
    } catch (const ORVStatus& failed) {
        OutStream << failed << std::flush;
    }
}

int32_t ORVLogRow::GetJobStatus() const {
    return GetColumn(ORVLogColumn::JobStatus).AsInteger(0);
}
int32_t ORVLogRow::GetErrorCategory() const {
    return GetColumn(ORVLogColumn::ErrorCategory).AsInteger(0);
}
KXString ORVLogRow::GetNote() const {
    return GetColumn(ORVLogColumn::Note).AsString();
}
void ORVLogRow::SetNote(const KXString& note) {
    SetColumn(ORVLogColumn::Note, ORVData(note));
}
void ORVLogRow::AppendNote(const KXString& text) {
    // Held over both the read and the write, so that two appends at once do not lose a text.
    // GetNote and SetNote lock it again, so the lock has to be re-entrant.
    const Guard hold(rowLock_);
    SetNote(GetNote() + text);
}

bool ORVLogRow::IsModified() const {
    const Guard hold(rowLock_);
    return row_.IsModified();
}

ORVStatus ORVLogRow::SaveRow() {
    ORVStatus status;
    {
        const ORVOrderedGuard repository(RepositoryLock());
        status = row_.Save();
    }
    // FatalLogFailure ends the process, so callers only get back OK or a warning. It is called
    // after the repository lock is released.
    if (status.IsError()) {
        FatalLogFailure(GetMain(), status);
    }
    return status;
}

void ORVLogRow::RaiseOwnStatus(int32_t status, int32_t category) {
    const Guard hold(rowLock_);
    const int32_t storedStatus = GetJobStatus();
    // A stored value above 0 can only grow: 3 stays 3 when 2 arrives, 2 becomes 4 when 4 arrives.
    // Status and category are compared separately, so the pair stored may come from two different
    // calls.
    if (storedStatus <= 0 || storedStatus < status) {
        WriteOrPrint(ORVLogColumn::JobStatus, ORVData(status));
    }
    const int32_t storedCategory = GetErrorCategory();
    if (storedCategory <= 0 || storedCategory < category) {
        WriteOrPrint(ORVLogColumn::ErrorCategory, ORVData(category));
    }
}

bool ORVLogRow::DowngradeOwnFatalStatus() {
    const Guard hold(rowLock_);
    // Only 4 becomes 3, and the category stays. The result tells the caller whether to go on to
    // the parent.
    if (GetJobStatus() != 4) {
        return false;
    }
    WriteOrPrint(ORVLogColumn::JobStatus, ORVData(3));
    return true;
}

// ---- ORVLogJob -------------------------------------------------------------------------------------

ORVLogJob::ORVLogJob(ORVLogJobList& list, int32_t jobId, ORVLogJob* parent) : list_(list), parent_(parent) {
    // Needed here as well as in MakeRow, which does not run when a stored job is found.
    table_ = &list.JobTable();
    ORVStatus status;
    // A jobId of -1 asks for a new job.
    if (jobId != -1 && table_->cls && table_->columns[static_cast<size_t>(ORVLogColumn::JobID)] >= 0) {
        const ORVOrderedGuard repository(RepositoryLock());
        row_ = table_->cls->GetObject(0, ORVData(jobId), false, 3);
    }
    // A job that was asked for but not found becomes a new row under a fresh id, not under the id
    // given.
    if (!row_.IsValid()) {
        const int32_t id = NextJobId(*this);
        status = MakeRow(list.JobTable());
        if (status.IsOk()) {
            status = row_.SetData(static_cast<uint32_t>(table_->columns[static_cast<size_t>(ORVLogColumn::JobID)]),
                                  ORVData(id));
        }
    }
    if (!status.IsOk()) {
        OutStream << status << std::flush;
    }
    // Joins the list even when its row could not be made; that failure has only been printed.
    list.Add(this);
}

ORVLogJob::~ORVLogJob() = default;

int32_t ORVLogJob::GetJobId() const {
    return GetColumn(ORVLogColumn::JobID).AsInteger(-1);
}

void ORVLogJob::RaiseStatus(int32_t status, int32_t category) {
    RaiseOwnStatus(status, category);
    // Each ancestor compares with its own stored values, so one that already holds a higher status
    // keeps it.
    if (parent_) {
        parent_->RaiseStatus(status, category);
    }
}

void ORVLogJob::DowngradeFatalStatus() {
    // The climb ends at the first job whose status is not 4.
    if (DowngradeOwnFatalStatus() && parent_) {
        parent_->DowngradeFatalStatus();
    }
}

void ORVLogJob::AddJobAction(ORVLogJobAction* jobAction) {
    const Guard hold(rowLock_);
    jobActions_.emplace_back(jobAction);
}

ORVStatus ORVLogJob::Save() {
    const Guard hold(rowLock_);
    return SaveRow();
}

ORVStatus ORVLogJob::Flush() {
    const Guard hold(rowLock_);
    ORVStatus status = Save();
    // Child jobs are not visited here: they are entries of the list, which flushes them itself.
    for (const std::unique_ptr<ORVLogJobAction>& jobAction : jobActions_) {
        if (status.IsError()) {
            break;
        }
        status.Add(jobAction->Flush());
    }
    // Removed before the test, so this number alone is neither printed nor returned.
    status.DeleteNumber(3064);
    if (!status.IsOk()) {
        ORVStreamStatus(status);
    }
    return status;
}

// ---- ORVLogJobAction -------------------------------------------------------------------------------

ORVLogJobAction::ORVLogJobAction(ORVLogJob& job) : job_(job) {
    const int32_t id = NextJobActionId(job);
    ORVStatus status = MakeRow(job.GetList().JobActionTable());
    if (status.IsOk()) {
        try {
            SetColumn(ORVLogColumn::JobActionID, ORVData(id));
            SetColumn(ORVLogColumn::JobID, ORVData(job.GetJobId()));
        } catch (const ORVStatus& failed) {
            status = failed;
        }
    }
    if (!status.IsOk()) {
        OutStream << status << std::flush;
    }
    // Puts 0 into the new row where nothing higher is stored. A job that already has a status
    // above 0 is not changed by it.
    RaiseStatus(0, 0);
    job.AddJobAction(this);
}

ORVLogJobAction::~ORVLogJobAction() = default;

int32_t ORVLogJobAction::GetJobActionId() const {
    return GetColumn(ORVLogColumn::JobActionID).AsInteger(-1);
}
int32_t ORVLogJobAction::GetJobId() const {
    return GetColumn(ORVLogColumn::JobID).AsInteger(-1);
}

void ORVLogJobAction::RaiseStatus(int32_t status, int32_t category) {
    RaiseOwnStatus(status, category);
    job_.RaiseStatus(status, category);
}

void ORVLogJobAction::DowngradeFatalStatus() {
    if (DowngradeOwnFatalStatus()) {
        job_.DowngradeFatalStatus();
    }
}

void ORVLogJobAction::AddTransaction(ORVLogTransaction* transaction) {
    const Guard hold(rowLock_);
    // Takes ownership. The queue's order is the order in which Flush saves.
    queue_.emplace_back(transaction);
}

ORVStatus ORVLogJobAction::Save() {
    const Guard hold(rowLock_);
    // An unchanged row is skipped, whereas a job saves its row each time.
    return row_.IsModified() ? SaveRow() : ORVStatus();
}

ORVStatus ORVLogJobAction::Flush(bool report) {
    const Guard hold(rowLock_);
    ORVStatus status = Save();
    // A warning does not stop the flush: the rows of the queue are deleted after it.
    for (std::unique_ptr<ORVLogTransaction>& transaction : queue_) {
        if (status.IsError()) {
            break;
        }
        // Save can move the summary transaction out of the queue through TakeAsSummary. That
        // leaves a null entry and removes none, so this loop's iterators stay valid.
        if (transaction) {
            status.Add(transaction->Save());
        }
    }
    status.DeleteNumber(3064);
    if (report && !status.IsOk()) {
        ORVStreamStatus(status);
    }
    // Deletes the queued transactions. The summary survives, because summary_ owns it by now.
    queue_.clear();
    return status;
}

void ORVLogJobAction::Count(int32_t category, int32_t status) {
    // Keeps the indexes inside the table of counters; a pair outside these ranges is not counted.
    if (category >= 0 && category <= 1 && status >= 0 && status <= 4) {
        ++counters_[category][status];
    }
}

void ORVLogJobAction::TakeAsSummary(ORVLogTransaction* transaction) {
    for (auto entry = queue_.rbegin(); entry != queue_.rend(); ++entry) {
        if (entry->get() == transaction) {
            // Deletes an earlier summary, if there is one. A transaction that is not in the queue
            // is never found, so nothing changes for it.
            summary_ = std::move(*entry);
            return;
        }
    }
}

int32_t ORVLogJobAction::Counter(int32_t category, int32_t status) const {
    const Guard hold(rowLock_);
    // No range test as in Count: category must be 0 or 1 and status 0 to 4.
    return counters_[category][status];
}

ORVLogTransaction* ORVLogJobAction::GetSummaryTransaction() const {
    const Guard hold(rowLock_);
    // The action keeps ownership, and the pointer ends when another summary takes its place.
    return summary_.get();
}

size_t ORVLogJobAction::QueuedTransactions() const {
    const Guard hold(rowLock_);
    // Entries emptied by TakeAsSummary are left out.
    return static_cast<size_t>(std::count_if(queue_.begin(), queue_.end(), [](const auto& t) { return t != nullptr; }));
}

void ORVLogJobAction::MergeSummaryTransaction() {
    // Made before the row lock is taken: an id reserve comes before row locks.
    std::unique_ptr<ORVLogTransaction> made;
    if (!GetSummaryTransaction()) {
        // Kept out of the queue, so it belongs to this function until summary_ takes it. The
        // status -1 set below stores 1 in its own row and leaves the action's status alone.
        made = std::make_unique<ORVLogTransaction>(*this, false);
        made->SetTransDate(KXDateTime::GetCurrentDateTime(false));
        made->SetTransacType(3);
        made->SetStatus(-1, 1);
    }
    const Guard hold(rowLock_);
    // Tested again under the lock, as a summary may have been set in the meantime. In that case
    // the new one is dropped.
    if (!summary_) {
        summary_ = std::move(made);
    }
    KXString note = summary_->GetNote();
    if (StartsWithMarker(note)) {
        note.Remove(0, static_cast<int32_t>(kMarkerLength));
        const ORVSummaryCounts read = ReadSummaryCounts(note);
        // Equal to the length when the note has no '$', and then there are no counts to take over.
        if (read.formatBegin < note.Length()) {
            const auto keep = [](int32_t& counter, int32_t value) {
                // The action's own counts win: a count of 12 in the note replaces 0 but not 5.
                if (counter == 0 && value > 0) {
                    counter = value;
                }
            };
            keep(counters_[0][0], read.counts[0]);
            keep(counters_[0][2], read.counts[1]);
            keep(counters_[1][2], read.counts[2]);
            // Cuts out the block of counts and keeps the text on both sides, which follows the new
            // report.
            note.Remove(static_cast<int32_t>(read.formatBegin),
                        static_cast<int32_t>(read.formatEnd - read.formatBegin));
        }
    }
    KXStringStream report;
    const auto line = [&](int32_t number, const char16_t* tabs, int32_t status, const char16_t* end) {
        report << ORVServerText(number) << tabs << counters_[0][status] << u" F + " << counters_[1][status] << u" T"
               << end;
    };
    report << ORVServerText(5128) << u"\n\t";
    line(5129, u":\t\t", 0, u"\n\t");
    line(5130, u":\t", 1, u"\n\t");
    line(5131, u":\t", 2, u"\n\t");
    line(5132, u":\t\t", 3, u"\n\t");
    line(5133, u":\t", 4, u"\n");
    summary_->SetNote(report.GetStr() + note);
    summary_->Save();
}

// Reads three numbers from the first '$' on. Each follows a label of fixed length and ends with a
// '$', after which the next label starts. With the first '$' at 0 and "25$" behind its 11
// characters, counts[0] is 25, the closing '$' is at 13, the second label starts at 14 and its
// number at 27.
ORVSummaryCounts ReadSummaryCounts(const KXString& note) {
    const std::u16string_view text(note.c_str(), note.Length());
    ORVSummaryCounts read;
    read.formatBegin = std::min(text.find(u'$'), text.size());
    // Stays at the end of the text unless the third number is closed, so an incomplete block
    // reaches to the end of the note.
    read.formatEnd = text.size();
    constexpr size_t kLabelLengths[] = {11, 13, 13};
    size_t label = read.formatBegin;
    for (size_t i = 0; i < 3 && label < text.size(); ++i) {
        size_t at = label + kLabelLengths[i];
        if (at > text.size()) {
            break;
        }
        int64_t value = 0;
        bool digits = false;
        for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
            // Capped at every digit, so a long run of digits cannot overflow even the 64-bit
            // value.
            value = std::min<int64_t>(value * 10 + (text[at] - u'0'), INT32_MAX);
            digits = true;
        }
        // A label without digits leaves its count as it was.
        if (digits) {
            read.counts[i] = static_cast<int32_t>(value);
        }
        const size_t closing = text.find(u'$', at);
        if (closing == std::u16string_view::npos) {
            break;
        }
        label = closing + 1;
        if (i == 2) {
            read.formatEnd = label;
        }
    }
    return read;
}

// ---- ORVLogTransaction -----------------------------------------------------------------------------

ORVLogTransaction::ORVLogTransaction(ORVLogJobAction& jobAction, bool joinQueue) : jobAction_(jobAction) {
    const int32_t id = NextTransactionId(jobAction);
    ORVStatus status = MakeRow(jobAction.GetJob().GetList().TransactionTable());
    if (status.IsOk()) {
        try {
            SetColumn(ORVLogColumn::TransactionID, ORVData(id));
            SetColumn(ORVLogColumn::JobActionID, ORVData(jobAction.GetJobActionId()));
        } catch (const ORVStatus& failed) {
            status = failed;
        }
    }
    if (!status.IsOk()) {
        OutStream << status << std::flush;
    }
    // Hands ownership to the action. Otherwise it stays with the caller.
    if (joinQueue) {
        jobAction.AddTransaction(this);
    }
}

ORVLogTransaction::~ORVLogTransaction() = default;

void ORVLogTransaction::SetTransDate(const KXDateTime& date) {
    SetColumn(ORVLogColumn::TransDate, ORVData(date));
}
void ORVLogTransaction::SetTransacType(int32_t type) {
    SetColumn(ORVLogColumn::TransacType, ORVData(type));
}
void ORVLogTransaction::SetSource(const KXString& source) {
    SetColumn(ORVLogColumn::Source, ORVData(source));
}
void ORVLogTransaction::SetTarget(const KXString& target) {
    SetColumn(ORVLogColumn::Target, ORVData(target));
}

void ORVLogTransaction::RaiseStatus(int32_t status, int32_t category) {
    RaiseOwnStatus(status, category);
}

void ORVLogTransaction::SetStatus(int32_t status, int32_t category) {
    // -1 is stored as 1 in this row only, while other values also climb to the action and its
    // jobs.
    RaiseOwnStatus(status == -1 ? 1 : status, category);
    if (status != -1) {
        jobAction_.RaiseStatus(status, category);
    }
}

ORVStatus ORVLogTransaction::Save() {
    // The action's lock comes first, as Flush already holds it when it calls this; the reverse
    // order could deadlock. It also guards the queue and the counters changed below.
    const Guard action(jobAction_.rowLock_);
    const Guard hold(rowLock_);
    // A marked transaction is neither counted nor written here. It waits in the action for
    // MergeSummaryTransaction.
    if (StartsWithMarker(GetNote())) {
        jobAction_.TakeAsSummary(this);
        return ORVStatus();
    }
    jobAction_.Count(GetErrorCategory(), GetJobStatus());
    return SaveRow();
}
