// ORVServerOutput: the output writer between the producers of output lines and transaction records
// (the streams' handlers, the slaves' callbacks, scripts) and their slow consumers. Producers append
// to a queue and return; each queue has a thread of its own at the lowest priority.
//
//   ORVServerOutput output(main);                       // started: both threads run
//   output.QueueOutput(-1, -1, 0, 1, false, u"Disk almost full");
//   output.QueueTransactionLog(3, true, time(nullptr), 1, (1 << 24) | 2, u"Inserted", u"A", u"B");
//   output.WaitUntilDrained();                          // both queues handled
//   output.Stop();                                      // drains, then ends the threads
//
// In the main process:
// - The output thread fires OnOutput (tab id, type, text) to the main's clients, in queue order.
//   QueueOutput of a warning (type 1) or an error (any type but 0 and 1) with text also appends the
//   text to the note of the job action registered under the job-action id, raising it to 2 or 3
//   (category 1 when technical); without one, to the note of the job registered under the job id
//   (-1: the server's own job, made when missing), which is raised the same way and written at once.
// - The transaction thread takes what is queued, up to 10,000 records at a time: it makes their
//   ORVLogTransaction rows first (drawing their ids from blocks reserved for the group at once, see
//   ReserveTransactionIds), then takes the job actions' row locks in
//   address order and RepositoryLock, flushes each job action once in one repository transaction
//   "LogTransactions" (its row if changed, then its rows in order) and commits. A failing write or
//   commit is FatalLogFailure. A record's status is -1 (a plain record: JobStatus 1, category 1,
//   the action not raised) or JobStatus in the low 24 bits and ErrorCategory in the high 8; commit
//   false puts message 5104 in front of the note.
// - A record whose output id has no job action when it is queued cannot be written: the writer
//   counts them and, each time its queue is empty, reports each output id's count once as warning
//   5230.
// - Producers after Stop are refused: QueueOutput answers 1 and queues nothing, a transaction record
//   is dropped. Start (again) clears the refusal.
// - WaitUntilDrained returns once everything queued before the call was handled (records also
//   written); WaitForTransactionsOf (a job id, or a job action) once none of the job's (the job
//   action's) records is queued or being written; HasPendingTransactions asks it without waiting.
// - An exception while a record or line is handled is reported on the error stream and aborts every
//   running slave; the thread goes on with the next item.
//
// In a slave process the two threads forward lines and records to the main's callback, in queue
// order (a record is one-way); the queues keep no notes and no job actions. The lines waiting in
// the queue go in one OutputLines call (up to kGroupBytes of them), to a main that has it; else
// one Output call each. The forwarding thread lets lines gather for up to kLinger before it sends
// fewer than kGroupSize, unless WaitUntilDrained or Stop waits for them. With EchoOnConsole the
// same thread first writes each group on the slave's console (its standard output, warnings and
// errors on standard error), in runs of one write each, so that the action never waits for the
// console. A forward that fails,
// or a line the main refuses because its own writer stops, ends the slave with exit code 4: it has
// lost its main.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "KXDateTime.h"
#include "KXLock.h"
#include "KXSmartPtr.h"
#include "KXString.h"
#include "KXThread.h"
#include "ORVServerExport.h"
#include "ORVServerLib.h"
#include "status/ORVStatus.h"

class ORVLogJobAction;
class ORVMainRun;
class ORVSlaveRun;

class ORV_SERVER_API ORVServerOutput {
public:
    // The most records the transaction thread writes in one repository transaction.
    static constexpr size_t kGroupSize = 10000;
    // The most bytes of lines that a slave sends its main in one call.
    static constexpr size_t kGroupBytes = size_t{256} << 10;
    // How long a slave's lines may wait for more before they go to the main.
    static constexpr std::chrono::milliseconds kLinger{10};
    enum class LinesQueued { All, Refused, Malformed };

    explicit ORVServerOutput(ORVMainRun& main);
    explicit ORVServerOutput(ORVSlaveRun& slave);
    // Stops (draining what is queued).
    ~ORVServerOutput();
    ORVServerOutput(const ORVServerOutput&) = delete;
    ORVServerOutput& operator=(const ORVServerOutput&) = delete;

    // Starts the threads that do not run and accepts producers again.
    void Start();
    // Refuses producers, lets both threads drain their queues and end, and waits for them.
    void Stop();

    // 0 when queued, 1 when refused.
    int32_t QueueOutput(int32_t jobId, int32_t jobActionId, int32_t tabId, int32_t type, bool technical,
                        const char16_t* text);
    void QueueTransactionLog(int32_t id, bool commit, time_t dateTime, int32_t transacType, int32_t status,
                             const char16_t* note, const char16_t* source, const char16_t* target);
    // QueueOutput for each line of an OutputLines array of a slave (IORVServerSlaveCallback3), in
    // order; Refused when one was, Malformed (nothing queued) for an array not of whole lines.
    LinesQueued QueueOutputLines(const VARIANT& lines);

    // A slave's lines also go on its console, written by the forwarding thread.
    void EchoOnConsole(bool on) { consoleEcho_ = on; }

    void WaitUntilDrained();
    bool HasPendingTransactions(int32_t jobId);
    void WaitForTransactionsOf(int32_t jobId);
    void WaitForTransactionsOf(const ORVLogJobAction& jobAction);

    // Raises the job action of the output id to status 4 (category 0) and aborts every running slave.
    void ReportFatal(int32_t outputId);

private:
    struct OutputRecord {
        int32_t jobId;
        int32_t jobActionId;
        int32_t tabId;
        int32_t type;
        bool technical;
        KXString text;
    };
    struct TransactionRecord {
        ORVLogJobAction* jobAction;  // null when the output id had none, and in a slave
        int32_t outputId;
        int32_t jobId;  // the job action's job, -1 without one
        bool commit;
        KXDateTime transDate;
        time_t dateTime;
        int32_t transacType;
        int32_t status;
        KXString note;
        KXString source;
        KXString target;
    };
    // A queue with its monitor, the wake-up of its thread and its drained state.
    template <class Item>
    struct Channel {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable drainedChanged;
        std::deque<Item> items;
        bool drained = false;
        int32_t drainWaiters = 0;  // in WaitUntilDrained: what is queued goes at once
        bool running = false;  // under stateLock_
        KXSmartPtr<KXThread> thread;
    };

    // The loop both threads run (named `name`): take what is queued (at most `most`), hand it over, until the queue
    // is empty and a stop was asked. `idle` says whether there is a report to make before the queue
    // counts as drained.
    // Fewer than `most` queued items wait up to `linger` for more.
    template <class Item, class Handle, class Idle>
    void Drain(Channel<Item>& channel, const char* name, size_t most, Handle&& handle, Idle&& idle,
               std::chrono::milliseconds linger = std::chrono::milliseconds(0));
    void OutputEventThread();
    void TransactionLogWriterThread();
    void OutputForwardThread();
    void TransactionForwardThread();
    void StartOutputThread();
    void StartTransactionThread();
    // The main's callback for a forwarding thread, fetched on first use.
    void TakeMainCallback(orvcom::ComPtr<IORVServerSlaveCallback>& callback);
    // Sends the lines to the main in OutputLines calls of at most kGroupBytes (one line may be more).
    static void ForwardLines(IORVServerSlaveCallback3& callback, const std::vector<OutputRecord>& group,
                             std::vector<unsigned char>& packed);
    static void WriteOnConsole(const std::vector<OutputRecord>& group);
    // A forward to the main failed: the slave process has lost its main.
    [[noreturn]] static void LostMain(const ORVStatus& status);
    void WriteTransactions(std::vector<TransactionRecord>& group);
    // The steps of WriteTransactions: ids for the group's rows in one reservation, the rows added to
    // their job actions (the job actions in the order first met), and their flush in one transaction.
    void ReserveTransactionIdsFor(const std::vector<TransactionRecord>& group);
    std::vector<ORVLogJobAction*> AddTransactionRows(const std::vector<TransactionRecord>& group);
    void FlushJobActions(const std::vector<ORVLogJobAction*>& actions);
    // Warning 5230 per output id whose records no job action took; whether there was any.
    bool ReportUnlogged();
    // What a producer or a thread does with an exception: print it, abort the run.
    void Report(const ORVStatus& status);
    template <class Queue>
    void StartThread(Queue& channel, void (ORVServerOutput::*body)(), const char16_t* name);

    // Exactly one is set: it chooses the process variant.
    ORVMainRun* main_ = nullptr;
    ORVSlaveRun* slave_ = nullptr;
    KXCriticalSection stateLock_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> consoleEcho_{false};
    Channel<OutputRecord> output_;
    Channel<TransactionRecord> transactions_;
    // Records of each job queued or being written, and the change of these counts.
    std::mutex pendingLock_;
    std::condition_variable pendingChanged_;
    std::map<int32_t, int32_t> pendingByJob_;
    std::map<const ORVLogJobAction*, int32_t> pendingByAction_;
    // Records that no job action could take, by output id, since the last report. Writer thread only.
    std::map<int32_t, int32_t> unlogged_;
};
