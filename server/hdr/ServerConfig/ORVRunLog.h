// The run log: the rows the main process writes into the repository for every run, as a tree of row
// objects that each hold one repository row (an ORVObject of "ORV_Job", "ORV_JobAction" or
// "ORV_Transaction") and write it through the data model.
//
//   ORVLogJobList log(repository, &main);                    // per loaded configuration
//   ORVLogJob* job = new ORVLogJob(log, -1, nullptr);        // a new row; the list owns it
//   ORVLogJobAction* action = new ORVLogJobAction(*job);     // owned by the job
//   auto* row = new ORVLogTransaction(*action, true);        // queued on the action until its flush
//   row->SetStatus(3, 1);                                    // raises the action and the job
//   action->Flush();                                         // the action's row, then its queue
//
// - Ids come from ORVIdAllocation.h when a row object is made; nothing is written before a save or a
//   flush. A job made with an id reopens that row (a new row with a new id when there is none).
// - Statuses only rise: RaiseStatus (status, category) writes each of JobStatus and ErrorCategory
//   when the stored value is 0 or below, or lower than the new one; a job action then raises its job,
//   a job its parent job. A transaction's SetStatus -1 is a plain record: JobStatus 1, nothing raised.
//   DowngradeFatalStatus turns a 4 into a 3 upwards.
// - A save writes under the row's lock and RepositoryLock; a failing save is FatalLogFailure
//   (ORVLogObject.h). Column writes of constructors and RaiseStatus that fail are printed on
//   OutStream; the setters throw the failing status.
// - A job action's flush writes its row when it changed, then its queued transactions in their order,
//   and deletes them; a transaction whose note begins with the summary marker is not written but
//   becomes the action's summary transaction. Each written transaction counts in the action's
//   counters [ErrorCategory][JobStatus]. A job's flush writes its row, then flushes each job action.
//   Warning 3064 (nothing to save) is dropped from flush results; what remains is printed.
// - MergeSummaryTransaction, at the end of an action: the slave's summary note (below) gives the
//   counters it still lacks, and the summary row (made when the slave sent none: type 3, now,
//   status -1) is written with the report of messages 5128-5133 in front of what is left of its note.
// - Locks: each row object has its row lock; a flush holds the parent's while it flushes the children;
//   raising goes upwards with the child's lock released first. Id reserves are taken before row locks.
//
// Summary note: "##_Summary_Transaction_##", '\n', "$$$Normals$" n "$", "$$$WarningsF$" n "$",
// "$$$WarningsT$" n "$", then free text. The counts are found by the '$' characters and the labels'
// lengths (11, 13, 13), not by their texts, and read as decimal digits; what the merge removes runs
// from the first '$' to the '$' that closes the third count, so a '$' in the free text stays. A note
// that ends inside the format is read no further than its end: the counts read so far are used and
// the format is removed to the end.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "KXDateTime.h"
#include "KXLock.h"
#include "KXString.h"
#include "ORVServerExport.h"
#include "ServerConfig/ORVLogObject.h"
#include "data/ORVData.h"
#include "model/ORVClass.h"
#include "model/ORVObject.h"
#include "status/ORVStatus.h"

class ORVLogJob;
class ORVLogJobAction;
class ORVLogTransaction;

// The columns the run log reads and writes, by the repository's names (compared without regard to
// case).
enum class ORVLogColumn : uint32_t {
    JobStatus,
    ErrorCategory,
    Note,
    JobID,
    JobStart,
    JobEnd,
    ProfileName,
    UserId,
    JobExecStatus,
    JobActionID,
    Name,
    ActionType,
    CompInstSrcName,
    CompInstDstName,
    ClassSrcName,
    ClassDstName,
    JobActionStart,
    JobActionEnd,
    TransactionID,
    TransDate,
    TransacType,
    Source,
    Target,
    Count
};

// One repository class of the run log with the positions of its columns (-1 for a column it lacks).
struct ORVLogTable {
    const char16_t* name = u"";
    ORVClass* cls = nullptr;
    std::array<int32_t, static_cast<size_t>(ORVLogColumn::Count)> columns{};
};

// Marks the note of the summary that a slave reports at the end of an action.
inline constexpr char16_t kSummaryMarker[] = u"##_Summary_Transaction_##";

// The jobs of one loaded configuration, on its repository connection.
class ORV_SERVER_API ORVLogJobList {
public:
    // Looks the three classes up under RepositoryLock; a repository without one of them writes nothing
    // of that kind (its saves fail with 3005).
    ORVLogJobList(ORVConnection* connection, ORVServerMain* main);
    // FlushAll, then deletes the jobs, the last first.
    ~ORVLogJobList();
    ORVLogJobList(const ORVLogJobList&) = delete;
    ORVLogJobList& operator=(const ORVLogJobList&) = delete;

    // Takes the job (its constructor calls it).
    void Add(ORVLogJob* job);
    // Flushes every job in order, stopping after the first failing one; prints the status when not OK.
    ORVStatus FlushAll();
    bool IsFlushed() const;

    ORVConnection* GetConnection() const noexcept { return connection_; }
    ORVServerMain* GetMain() const noexcept { return main_; }
    const ORVLogTable& JobTable() const noexcept { return job_; }
    const ORVLogTable& JobActionTable() const noexcept { return jobAction_; }
    const ORVLogTable& TransactionTable() const noexcept { return transaction_; }

private:
    mutable KXCriticalSection lock_;
    ORVConnection* connection_;
    ORVServerMain* main_;
    std::vector<std::unique_ptr<ORVLogJob>> jobs_;
    bool flushed_ = false;
    ORVLogTable job_;
    ORVLogTable jobAction_;
    ORVLogTable transaction_;
};

// What the three rows share: the row lock, the row and its columns.
class ORV_SERVER_API ORVLogRow : public ORVLogObject {
public:
    int32_t GetJobStatus() const;
    int32_t GetErrorCategory() const;
    KXString GetNote() const;
    void SetNote(const KXString& note);
    // The note followed by the text, as one step of the row.
    void AppendNote(const KXString& text);

    // A column of the row; a column the table lacks reads Undefined and throws 3071 when written.
    ORVData GetColumn(ORVLogColumn column) const;
    // Throws the status of a write that fails.
    void SetColumn(ORVLogColumn column, const ORVData& value);

    // Whether the row changed since it was last written.
    bool IsModified() const;
    KXCriticalSection& RowLock() const noexcept { return rowLock_; }

protected:
    ORVLogRow() = default;
    // The row: a new object of the table, made under RepositoryLock.
    ORVStatus MakeRow(const ORVLogTable& table);
    // Under RepositoryLock; FatalLogFailure on an error. Called under the row lock.
    ORVStatus SaveRow();
    // The rise on this row alone; failures printed.
    void RaiseOwnStatus(int32_t status, int32_t category);
    // Writes a column, printing (not throwing) a failure.
    void WriteOrPrint(ORVLogColumn column, const ORVData& value);
    // Whether the own status was 4 and became 3.
    bool DowngradeOwnFatalStatus();

    mutable KXCriticalSection rowLock_;
    const ORVLogTable* table_ = nullptr;
    ORVObject row_;
};

class ORV_SERVER_API ORVLogJob : public ORVLogRow {
public:
    // jobId -1: a new row with the next job id. Another id reopens that row, or makes a new one with
    // the next id when it is not found. Joins the list, which owns it.
    ORVLogJob(ORVLogJobList& list, int32_t jobId, ORVLogJob* parent);
    ~ORVLogJob() override;

    ORVConnection* GetConnection() const override { return list_.GetConnection(); }
    ORVServerMain* GetMain() const override { return list_.GetMain(); }

    int32_t GetJobId() const;
    ORVLogJob* GetParent() const noexcept { return parent_; }
    ORVLogJobList& GetList() const noexcept { return list_; }

    void RaiseStatus(int32_t status, int32_t category);
    void DowngradeFatalStatus();
    // Takes the job action (its constructor calls it).
    void AddJobAction(ORVLogJobAction* jobAction);
    ORVStatus Save();
    ORVStatus Flush();

private:
    ORVLogJobList& list_;
    ORVLogJob* parent_;
    std::vector<std::unique_ptr<ORVLogJobAction>> jobActions_;
};

class ORV_SERVER_API ORVLogJobAction : public ORVLogRow {
public:
    // A new row with the next job-action id and the job's JobID, status (0, 0); owned by the job.
    explicit ORVLogJobAction(ORVLogJob& job);
    ~ORVLogJobAction() override;

    ORVConnection* GetConnection() const override { return job_.GetConnection(); }
    ORVServerMain* GetMain() const override { return job_.GetMain(); }

    int32_t GetJobActionId() const;
    int32_t GetJobId() const;
    ORVLogJob& GetJob() const noexcept { return job_; }

    void RaiseStatus(int32_t status, int32_t category);
    void DowngradeFatalStatus();
    // Takes the transaction into the queue (the constructor of one that joins it calls it).
    void AddTransaction(ORVLogTransaction* transaction);
    // The row, only when it changed.
    ORVStatus Save();
    // With `report` false the status is not printed: for a caller that holds RepositoryLock, which
    // prints it once the lock is released.
    ORVStatus Flush(bool report = true);
    void MergeSummaryTransaction();

    // Counters [ErrorCategory][JobStatus] of the transactions written.
    int32_t Counter(int32_t category, int32_t status) const;
    ORVLogTransaction* GetSummaryTransaction() const;
    size_t QueuedTransactions() const;

private:
    friend class ORVLogTransaction;
    // Under the row lock.
    void Count(int32_t category, int32_t status);
    void TakeAsSummary(ORVLogTransaction* transaction);

    ORVLogJob& job_;
    std::vector<std::unique_ptr<ORVLogTransaction>> queue_;
    std::unique_ptr<ORVLogTransaction> summary_;
    int32_t counters_[2][5] = {};
};

class ORV_SERVER_API ORVLogTransaction : public ORVLogRow {
public:
    // A new row with the next transaction id and the action's JobActionID; `joinQueue` hands it to the
    // action's queue, which then owns it.
    ORVLogTransaction(ORVLogJobAction& jobAction, bool joinQueue);
    ~ORVLogTransaction() override;

    ORVConnection* GetConnection() const override { return jobAction_.GetConnection(); }
    ORVServerMain* GetMain() const override { return jobAction_.GetMain(); }
    ORVLogJobAction& GetJobAction() const noexcept { return jobAction_; }

    void SetTransDate(const KXDateTime& date);
    void SetTransacType(int32_t type);
    void SetSource(const KXString& source);
    void SetTarget(const KXString& target);
    // -1: a plain record, written as 1 and not passed on; else raised here and on the job action.
    void SetStatus(int32_t status, int32_t category);
    void RaiseStatus(int32_t status, int32_t category);
    // A summary note becomes the action's summary transaction instead of being written; any other
    // row is counted on the action and written. Called under the action's row lock.
    ORVStatus Save();

private:
    ORVLogJobAction& jobAction_;
};

// The counts of a summary note: normal, functional warnings, technical warnings (-1 for a count the
// note lacks), and where the format ends (the first character after it, or the note's length).
struct ORVSummaryCounts {
    int32_t counts[3] = {-1, -1, -1};
    size_t formatBegin = 0;  // the first '$'; the note's length without one
    size_t formatEnd = 0;
};
// `note` without the marker.
ORV_SERVER_API ORVSummaryCounts ReadSummaryCounts(const KXString& note);
