/*
 * Takes output lines and transaction rows from the threads that produce them and hands them on
 * through two queues, each emptied by a thread of its own. In the main these threads fire the
 * output events and write the rows to the repository; in a slave they forward both to the main's
 * callback. ForwardLines packs lines into the byte layout that QueueOutputLines reads. Producers
 * go on once an item is queued, and whoever needs the result waits for a drained queue or for the
 * pending counts. A queue's monitor is taken before stateLock_ or pendingLock_, not after.
 */
#include "ServerOutput/ORVServerOutput.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include <unistd.h>

#include "ComError.h"
#include "KXCallback.h"
#include "KXException.h"
#include "KXLockedCOUT.h"
#include "ORVServer/ORVByteArray.h"
#include "ORVServer/ORVServerGuarded.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerConfig/ORVIdAllocation.h"
#include "ServerConfig/ORVMainRun.h"
#include "ServerConfig/ORVRunLog.h"
#include "ServerConfig/ORVSlaveRun.h"
#include "engine/ORVAdapter.h"
#include "model/ORVTransaction.h"
#include "output/ORVOutStream.h"
#include "status/ORVExceptions.h"

namespace {

// Removes the key when its count reaches zero, because the waiting methods ask only whether the
// key exists. A count of 2 becomes 1, then the entry goes. An unknown key is ignored.
template <class Map, class Key>
void Decrement(Map& counts, const Key& key) {
    const auto entry = counts.find(key);
    if (entry != counts.end() && --entry->second <= 0) {
        counts.erase(entry);
    }
}

// The numbers of a line in an OutputLines array: job id, job-action id, tab id, type, text length.
constexpr size_t kLineNumbers = 5;
// Five numbers make 20 bytes. The text follows in units of two bytes, so a line "abc" takes 26.
constexpr size_t kLineHeader = kLineNumbers * sizeof(int32_t);

// Writes the lowest byte first on any machine: 0x00010002 becomes 02 00 01 00. NumberAt reads the
// same order, and the unsigned value in between brings negative numbers through unchanged.
void AppendNumber(std::vector<unsigned char>& bytes, int32_t number) {
    const auto value = static_cast<uint32_t>(number);
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<unsigned char>(value >> shift));
    }
}

int32_t NumberAt(const unsigned char* bytes) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return static_cast<int32_t>(value);
}

// Set while a producer reports its own failure: the report is output too, and must not go round again.
thread_local bool glbReportingOutputFailure = false;

}  // namespace

ORVServerOutput::ORVServerOutput(ORVMainRun& main) : main_(&main) {
    Start();
}

ORVServerOutput::ORVServerOutput(ORVSlaveRun& slave) : slave_(&slave) {
    Start();
}

ORVServerOutput::~ORVServerOutput() {
    // Both threads run methods of this object, so they must have ended before its members are
    // destroyed.
    Stop();
}

template <class Queue>
void ORVServerOutput::StartThread(Queue& channel, void (ORVServerOutput::*body)(), const char16_t* name) {
    // Under stateLock_.
    if (channel.running) {
        return;
    }
    // A thread that ended has cleared its flag and touches nothing of ours any more.
    channel.thread = new KXThread(KXSmartPtr<KXCallback>(new KXCallbackMethVoid<ORVServerOutput>(this, body, name)));
    channel.running = true;
    if (channel.thread->Start() != 0) {
        // With the flag cleared, the next queued item tries to start the thread again.
        channel.running = false;
    }
}

// Under stateLock_.
void ORVServerOutput::StartOutputThread() {
    if (main_) {
        StartThread(output_, &ORVServerOutput::OutputEventThread, u"OutputEventThread");
    } else {
        StartThread(output_, &ORVServerOutput::OutputForwardThread, u"OutputForwardThread");
    }
}

// Under stateLock_.
void ORVServerOutput::StartTransactionThread() {
    if (main_) {
        StartThread(transactions_, &ORVServerOutput::TransactionLogWriterThread, u"TransactionLogWriterThread");
    } else {
        StartThread(transactions_, &ORVServerOutput::TransactionForwardThread, u"TransactionForwardThread");
    }
}

void ORVServerOutput::Start() {
    // stopRequested_ is read under either queue's monitor, so it is written with both held.
    // scoped_lock takes the two without a deadlock, whatever order another thread uses.
    std::scoped_lock monitors(output_.mutex, transactions_.mutex);
    const std::lock_guard<KXCriticalSection> state(stateLock_);
    stopRequested_ = false;
    StartOutputThread();
    StartTransactionThread();
}

void ORVServerOutput::Stop() {
    {
        std::scoped_lock monitors(output_.mutex, transactions_.mutex);
        // Only the first Stop starts a missing thread again. A later call just wakes and joins.
        if (!stopRequested_) {
            const std::lock_guard<KXCriticalSection> state(stateLock_);
            // Both must drain what was queued.
            StartOutputThread();
            StartTransactionThread();
        }
        stopRequested_ = true;
        output_.wake.notify_all();
        transactions_.wake.notify_all();
    }
    // Joined with the monitors released, because the threads need them to take the remaining
    // items.
    for (KXThread* thread : {output_.thread.GetPtr(), transactions_.thread.GetPtr()}) {
        if (thread) {
            thread->Join();
        }
    }
}

// The loop of all four threads. It moves up to most items out under the monitor and handles them
// with the monitor released, so producers are not held up by a slow write or call. The queue
// counts as drained only when it is empty, the last group is handled and idle had nothing to
// report. A stop ends the loop at that point and no earlier.
template <class Item, class Handle, class Idle>
void ORVServerOutput::Drain(Channel<Item>& channel, const char* name, size_t most, Handle&& handle, Idle&& idle,
                            std::chrono::milliseconds linger) {
    SetThreadName(0xFFFFFFFF, name);
    KXThread::SetThreadPriority(KXThread::GetCurrentThreadID(), KXThreadPriority::Lowest);
    std::vector<Item> group;
    for (;;) {
        std::unique_lock<std::mutex> lock(channel.mutex);
        if (channel.items.empty()) {
            // Before the queue counts as drained, outside the monitor.
            lock.unlock();
            const bool reported = idle();
            lock.lock();
            // A report is itself a reason to look again, and items may have come while the monitor
            // was released.
            if (reported || !channel.items.empty()) {
                continue;
            }
            channel.drained = true;
            channel.drainedChanged.notify_all();
            if (stopRequested_) {
                break;
            }
            channel.wake.wait(lock, [&] { return !channel.items.empty() || stopRequested_; });
            continue;
        }
        // Gives a group time to fill. A full group, a waiter in WaitUntilDrained or a stop ends
        // the wait early; otherwise what is there after the linger time is taken.
        if (linger.count() > 0 && channel.items.size() < most) {
            channel.wake.wait_for(lock, linger, [&] {
                return channel.items.size() >= most || channel.drainWaiters > 0 || stopRequested_;
            });
        }
        // With most at 100 and 250 items waiting, the rounds take 100, 100 and 50.
        const size_t count = std::min(most, channel.items.size());
        group.assign(std::make_move_iterator(channel.items.begin()),
                     std::make_move_iterator(channel.items.begin() + static_cast<ptrdiff_t>(count)));
        channel.items.erase(channel.items.begin(), channel.items.begin() + static_cast<ptrdiff_t>(count));
        lock.unlock();
        handle(group);
        group.clear();
    }
    // The monitor was released when the loop was left, which keeps the lock order. Once the flag
    // is clear, StartThread may put a new thread into the channel.
    const std::lock_guard<KXCriticalSection> state(stateLock_);
    channel.running = false;
}

void ORVServerOutput::OutputEventThread() {
    Drain(output_, "orv-output", kGroupSize, [this](std::vector<OutputRecord>& group) {
        for (const OutputRecord& record : group) {
            // Guarded record by record, so a failing event does not cost the rest of the group.
            const ORVStatus failed = ORVServerGuarded(__FILE__, __LINE__, [&] {
                const orvcom::Bstr text(std::u16string_view(record.text.c_str(), record.text.Length()));
                main_->FireOnOutput(record.tabId, record.type, text.Get());
            });
            if (!failed.IsOk()) {
                Report(failed);
            }
        }
    }, [] { return false; });
}

void ORVServerOutput::TransactionLogWriterThread() {
    Drain(
        transactions_, "orv-rows", kGroupSize,
        [this](std::vector<TransactionRecord>& group) {
            const ORVStatus failed = ORVServerGuarded(__FILE__, __LINE__, [&] { WriteTransactions(group); });
            if (!failed.IsOk()) {
                Report(failed);
            }
            // Reached after a failed write too, or those who wait for the job would wait for good.
            // Only records with a job action were counted in QueueTransactionLog, so only they are
            // taken off. Since this comes after the write, a waiter that wakes finds the work on
            // its rows finished.
            std::lock_guard<std::mutex> pending(pendingLock_);
            for (const TransactionRecord& record : group) {
                if (record.jobAction) {
                    Decrement(pendingByJob_, record.jobId);
                    Decrement(pendingByAction_, static_cast<const ORVLogJobAction*>(record.jobAction));
                }
            }
            pendingChanged_.notify_all();
        },
        [this] { return ReportUnlogged(); });
}

// A group in which no record has a job action reserves no ids and opens no transaction; its
// records are only counted for ReportUnlogged.
void ORVServerOutput::WriteTransactions(std::vector<TransactionRecord>& group) {
    // The rows first, outside every lock but their own: each draws its id, from blocks reserved for
    // the whole group in one repository transaction.
    ReserveTransactionIdsFor(group);
    const std::vector<ORVLogJobAction*> actions = AddTransactionRows(group);
    // Then each job action's flush, all in one repository transaction.
    if (!actions.empty()) {
        FlushJobActions(actions);
    }
}

void ORVServerOutput::ReserveTransactionIdsFor(const std::vector<TransactionRecord>& group) {
    const auto logged = std::find_if(group.begin(), group.end(), [](const TransactionRecord& record) {
        return record.jobAction != nullptr;
    });
    // One reservation through the first job action serves the whole group: with three logged
    // records among five, three ids are asked for. A failure is reported, and the rows are added
    // all the same.
    if (logged != group.end()) {
        const auto need = std::count_if(logged, group.end(), [](const TransactionRecord& record) {
            return record.jobAction != nullptr;
        });
        const ORVStatus failed = ORVServerGuarded(__FILE__, __LINE__, [&] {
            ReserveTransactionIds(*logged->jobAction, static_cast<int32_t>(need));
        });
        if (!failed.IsOk()) {
            Report(failed);
        }
    }
}

// Returns each job action once, in the order of its first record, for the flush that follows.
std::vector<ORVLogJobAction*> ORVServerOutput::AddTransactionRows(
    const std::vector<TransactionRecord>& group) {
    std::vector<ORVLogJobAction*> actions;
    for (const TransactionRecord& record : group) {
        if (!record.jobAction) {
            // Only the writer thread uses this map, here and in ReportUnlogged, so it needs no
            // lock.
            ++unlogged_[record.outputId];
            continue;
        }
        const ORVStatus failed = ORVServerGuarded(__FILE__, __LINE__, [&] {
            auto* row = new ORVLogTransaction(*record.jobAction, true);  // the job action's from here
            row->SetTransDate(record.transDate);
            row->SetTransacType(record.transacType);
            // Other values hold two numbers: 0x02000005 gives the status 5 from the low 24 bits
            // and 2 from the high byte. A -1 must be caught first, as it would be split into
            // 0xFFFFFF and 255.
            if (record.status == -1) {
                row->SetStatus(-1, 1);
            } else {
                const auto packed = static_cast<uint32_t>(record.status);
                row->SetStatus(static_cast<int32_t>(packed & 0xFFFFFF), static_cast<int32_t>(packed >> 24));
            }
            // A row that was not committed is marked by text 5104 in front of its note.
            row->SetNote(record.commit ? record.note : ORVServerText(5104) + record.note);
            row->SetSource(record.source);
            row->SetTarget(record.target);
        });
        if (!failed.IsOk()) {
            Report(failed);
        }
        if (std::find(actions.begin(), actions.end(), record.jobAction) == actions.end()) {
            actions.push_back(record.jobAction);
        }
    }
    return actions;
}

// Expects at least one job action, as the first one's connection carries the transaction. The row
// locks come first, then the repository lock, and both are released before anything is reported.
void ORVServerOutput::FlushJobActions(const std::vector<ORVLogJobAction*>& actions) {
    std::vector<ORVLogJobAction*> byAddress = actions;
    // Taking several row locks in one fixed order keeps two threads that do so from waiting for
    // each other. std::less orders pointers even where the plain operator gives no guarantee.
    std::sort(byAddress.begin(), byAddress.end(), std::less<ORVLogJobAction*>());
    std::vector<std::unique_lock<KXCriticalSection>> rows;
    rows.reserve(byAddress.size());
    for (ORVLogJobAction* action : byAddress) {
        rows.emplace_back(action->RowLock());
    }
    ORVStatus status;
    {
        const ORVOrderedGuard repository(RepositoryLock());
        ORVTransaction write(u"LogTransactions", actions.front()->GetConnection(), ORV::Rollback, &status);
        if (!write.IsActive()) {
            status.Add(ORVAdapter::gGetError(true));
        } else {
            // Numbered objects: the saves wait in the connection's queue and go as one batch.
            write.IncObjectGroup();
            // The loop goes on after a failed flush, so status collects the errors of all job
            // actions; a single error then keeps the transaction from being committed.
            for (ORVLogJobAction* action : actions) {
                // Printed below, once the locks are released: a warning reaches the row locks.
                status.Add(action->Flush(false));
            }
            if (!status.IsError()) {
                status.Add(write.Commit());
            }
        }
    }
    rows.clear();
    if (status.IsError()) {
        main_->FailRunLog(status);
    }
    // Removed only from what is printed; FailRunLog above has received the full status.
    status.DeleteNumber(3064);
    if (!status.IsOk()) {
        ORVStreamStatus(status);
    }
}

// Prints one warning for each output id with the number of its rows: three rows for 12 and one for
// 15 make two warnings. The swap empties the map first, so each row is told once. The result tells
// Drain to look at the queue again before it counts as drained.
bool ORVServerOutput::ReportUnlogged() {
    std::map<int32_t, int32_t> counts;
    counts.swap(unlogged_);
    for (const auto& [outputId, count] : counts) {
        ORVStreamStatus(ORVServerStatus(ORV::Warning, 5230, __FILE__, __LINE__, count, outputId));
    }
    return !counts.empty();
}

void ORVServerOutput::Report(const ORVStatus& status) {
    // Keeps QueueOutput on this thread from adding the report to the notes of a job, where a
    // second failure would lead back here.
    glbReportingOutputFailure = true;
    ORVStreamStatus(status);
    glbReportingOutputFailure = false;
    if (main_) {
        main_->AbortAllSlaves();
    } else {
        slave_->AbortAndNotifyMain();
    }
}

// Returns 0 when the line is queued and 1 when it is refused after a stop. In the main, warnings
// and errors are also noted on the job action or the job they belong to.
int32_t ORVServerOutput::QueueOutput(int32_t jobId, int32_t jobActionId, int32_t tabId, int32_t type,
                                     bool technical, const char16_t* text) {
    const KXString copy(text);
    {
        const std::lock_guard<std::mutex> lock(output_.mutex);
        // Asked under the monitor, so no line can slip in after the thread has found the queue
        // empty and ended.
        if (stopRequested_) {
            return 1;
        }
        output_.drained = false;
        output_.items.push_back(OutputRecord{jobId, jobActionId, tabId, type, technical, copy});
        // Makes up for a thread that could not be started before.
        if (!output_.running) {
            const std::lock_guard<KXCriticalSection> state(stateLock_);
            StartOutputThread();
        }
        // The thread waits only for a first item or, lingering, for a full group: a wake-up per
        // line would cost the producer a system call each.
        if (output_.items.size() == 1 || output_.items.size() == kGroupSize) {
            output_.wake.notify_one();
        }
    }
    // Warnings and errors go into the notes of what runs. Outside the monitor: the notes wait for
    // the rows' locks, which a failing write holds while it reports on this very queue.
    if (main_ && type != 0 && !copy.IsNull() && !glbReportingOutputFailure) {
        const ORVStatus failed = ORVServerGuarded(__FILE__, __LINE__, [&] {
            // Type 1 becomes status 2, a warning, and other types become 3, an error.
            const int32_t status = type == 1 ? 2 : 3;
            const int32_t category = technical ? 1 : 0;
            // The job is noted only when no job action has the id. It is flushed at once, while a
            // job action is left to a later flush.
            if (ORVLogJobAction* action = main_->FindLogJobAction(jobActionId)) {
                action->AppendNote(copy);
                action->RaiseStatus(status, category);
            } else if (ORVLogJob* job = main_->FindLogJob(jobId)) {
                job->AppendNote(copy);
                job->RaiseStatus(status, category);
                job->Flush();
            }
        });
        if (!failed.IsOk()) {
            Report(failed);
        }
    }
    return 0;
}

// Queues a row for the writer or the forwarder. A slave looks up no job action and just passes the
// id on. In the main, a row whose id finds none is queued too, so that the writer can count and
// report it. After a stop the row is dropped without a word to the caller.
void ORVServerOutput::QueueTransactionLog(int32_t id, bool commit, time_t dateTime, int32_t transacType,
                                          int32_t status, const char16_t* note, const char16_t* source,
                                          const char16_t* target) {
    ORVLogJobAction* action = main_ ? main_->FindLogJobAction(id) : nullptr;
    const int32_t jobId = action ? action->GetJobId() : -1;
    const std::lock_guard<std::mutex> lock(transactions_.mutex);
    if (stopRequested_) {
        return;
    }
    if (action) {
        // Counted while the queue's monitor is held, so the writer cannot take the record and
        // lower the count before it was raised.
        const std::lock_guard<std::mutex> pending(pendingLock_);
        ++pendingByJob_[jobId];
        ++pendingByAction_[action];
    }
    transactions_.drained = false;
    // The time is kept in two forms: KXDateTime for the row in the main, the plain number for the
    // call from a slave.
    transactions_.items.push_back(TransactionRecord{action, id, jobId, commit, KXDateTime(static_cast<int64_t>(dateTime)),
                                                    dateTime, transacType, status, KXString(note), KXString(source),
                                                    KXString(target)});
    if (!transactions_.running) {
        const std::lock_guard<KXCriticalSection> state(stateLock_);
        StartTransactionThread();
    }
    transactions_.wake.notify_one();
}

// Queues the lines a slave packed in ForwardLines. Malformed means that nothing was queued,
// Refused that the output was stopped. An empty array holds no broken line and counts as All.
ORVServerOutput::LinesQueued ORVServerOutput::QueueOutputLines(const VARIANT& lines) {
    std::span<const uint8_t> array;
    if (!ORVByteArrayOf(lines, array)) {
        return LinesQueued::Malformed;
    }
    const size_t size = array.size();
    const unsigned char* bytes = array.data();
    // Whole lines or nothing: the array is read through once before a line is queued.
    bool whole = true;
    for (size_t at = 0; at < size;) {
        // A header that is cut short gives -1 and is treated like a negative length.
        const int32_t length = size - at >= kLineHeader ? NumberAt(bytes + at + 4 * sizeof(int32_t)) : -1;
        // Compares in characters by dividing, since multiplying an untested length could overflow.
        // In 26 bytes, (26 - 20) / 2 leaves 3 characters: a length of 3 passes, 4 does not. The
        // subtraction cannot wrap, because a length of 0 or more means the header fitted.
        if (length < 0 || (size - at - kLineHeader) / sizeof(char16_t) < static_cast<size_t>(length)) {
            whole = false;
            break;
        }
        at += kLineHeader + static_cast<size_t>(length) * sizeof(char16_t);
    }
    LinesQueued answer = whole ? LinesQueued::All : LinesQueued::Malformed;
    std::u16string text;
    // Needs no range checks of its own, as the first pass has followed the same lengths to the end
    // of the array.
    for (size_t at = 0; whole && at < size;) {
        int32_t numbers[kLineNumbers];
        for (size_t i = 0; i < kLineNumbers; ++i) {
            numbers[i] = NumberAt(bytes + at + i * sizeof(int32_t));
        }
        at += kLineHeader;
        text.resize(static_cast<size_t>(numbers[4]));
        std::memcpy(text.data(), bytes + at, text.size() * sizeof(char16_t));
        at += text.size() * sizeof(char16_t);
        // Undoes the packing of the sender: 0x10001 is type 1 with the technical flag set.
        if (QueueOutput(numbers[0], numbers[1], numbers[2], numbers[3] & 0xFFFF, (numbers[3] & 0x10000) != 0,
                        text.c_str()) != 0) {
            answer = LinesQueued::Refused;
        }
    }
    return answer;
}

// Waits for the rows first, because writing them can report warnings or errors, which are output
// again. The output queue is waited for afterwards and so includes those lines.
void ORVServerOutput::WaitUntilDrained() {
    {
        std::unique_lock<std::mutex> lock(transactions_.mutex);
        transactions_.drainedChanged.wait(lock, [&] { return transactions_.drained; });
    }
    std::unique_lock<std::mutex> lock(output_.mutex);
    // Tells a lingering thread to send what it has instead of waiting for a full group. Only the
    // output queue needs this, as no transaction thread lingers.
    ++output_.drainWaiters;
    output_.wake.notify_all();
    output_.drainedChanged.wait(lock, [&] { return output_.drained; });
    --output_.drainWaiters;
}

bool ORVServerOutput::HasPendingTransactions(int32_t jobId) {
    const std::lock_guard<std::mutex> lock(pendingLock_);
    return pendingByJob_.count(jobId) != 0;
}

// Waits until the writer has handled the rows queued for the job, whether or not the write
// succeeded. The writer itself must not call it, as it alone lowers the counts.
void ORVServerOutput::WaitForTransactionsOf(int32_t jobId) {
    std::unique_lock<std::mutex> lock(pendingLock_);
    pendingChanged_.wait(lock, [&] { return pendingByJob_.count(jobId) == 0; });
}

// The job action is told by its address, so it must be the same object that QueueTransactionLog
// found.
void ORVServerOutput::WaitForTransactionsOf(const ORVLogJobAction& jobAction) {
    std::unique_lock<std::mutex> lock(pendingLock_);
    pendingChanged_.wait(lock, [&] { return pendingByAction_.count(&jobAction) == 0; });
}

void ORVServerOutput::ReportFatal(int32_t outputId) {
    // Does nothing in a slave, which has no job actions to mark.
    if (main_) {
        main_->MarkJobActionFatal(outputId);
    }
}

// Ends the slave at once when the main cannot be reached or refuses a call. Items still queued are
// lost, as there is nobody left to take them.
void ORVServerOutput::LostMain(const ORVStatus& status) {
    if (GlbGetTraceLevel() >= 1) {
        const KXLockedCOUT console;
        KXLockedCOUT::GetCout(1) << ORVStatusText(status) << std::endl;
    }
    // _exit does not flush the streams, so it is done here.
    KXConsoleOut().flush();
    // Nothing else may run: the action's thread may hold the locks exit handlers wait for.
    _exit(4);
}

// Fetches the callback at first use and leaves it with the calling thread for later groups. The
// forward threads call this inside their guard, so the exception becomes a status and leads to
// LostMain.
void ORVServerOutput::TakeMainCallback(orvcom::ComPtr<IORVServerSlaveCallback>& callback) {
    if (!callback) {
        callback = slave_->GetMainCallback();
    }
    if (!callback) {
        throw orvcom::ComError(E_UNEXPECTED);  // no Init3 bound a main
    }
}

// Sends the group in as few calls as kGroupBytes allows. The buffer belongs to the caller, so its
// memory is used again for the next group.
void ORVServerOutput::ForwardLines(IORVServerSlaveCallback3& callback, const std::vector<OutputRecord>& group,
                                   std::vector<unsigned char>& packed) {
    for (size_t next = 0; next < group.size();) {
        packed.clear();
        while (next < group.size()) {
            const OutputRecord& record = group[next];
            const size_t need = kLineHeader + record.text.Length() * sizeof(char16_t);
            // The first line goes in whatever its size. A line larger than kGroupBytes is thus
            // sent alone, and the outer loop moves on in each round.
            if (!packed.empty() && packed.size() + need > kGroupBytes) {
                break;
            }
            AppendNumber(packed, record.jobId);
            AppendNumber(packed, record.jobActionId);
            AppendNumber(packed, record.tabId);
            // The type keeps the low 16 bits and the technical flag takes the bit above: a
            // technical line of type 2 is sent as 0x10002.
            AppendNumber(packed, (record.type & 0xFFFF) | (record.technical ? 0x10000 : 0));
            AppendNumber(packed, static_cast<int32_t>(record.text.Length()));
            const auto* text = reinterpret_cast<const unsigned char*>(record.text.c_str());
            packed.insert(packed.end(), text, text + record.text.Length() * sizeof(char16_t));
            ++next;
        }
        orvcom::Variant lines;
        lines.vt = VT_ARRAY | VT_UI1;
        lines.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(packed.size()));
        if (!lines.parray) {
            throw orvcom::ComError(E_OUTOFMEMORY);
        }
        void* data = nullptr;
        SafeArrayAccessData(lines.parray, &data);
        std::memcpy(data, packed.data(), packed.size());
        SafeArrayUnaccessData(lines.parray);
        const HRESULT hr = callback.OutputLines(lines);
        if (hr != S_OK) {
            // S_FALSE too: the main's writer stops, nobody reads this slave any more.
            throw orvcom::ComError(hr == S_FALSE ? E_ABORT : hr);
        }
    }
}

// Joins neighbouring lines of the same kind into one write. Two normal lines, an error and a
// normal line make three writes. Each run is flushed before the stream changes, so the lines of
// both streams appear in their order. The console stays locked for the whole group.
void ORVServerOutput::WriteOnConsole(const std::vector<OutputRecord>& group) {
    const KXLockedCOUT console;
    std::u16string run;
    bool runIsError = false;
    const auto write = [&] {
        if (!run.empty()) {
            std::wostream& to = runIsError ? KXConsoleErr() : KXConsoleOut();
            to << run.c_str();
            to.flush();
            run.clear();
        }
    };
    for (const OutputRecord& record : group) {
        if ((record.type != 0) != runIsError) {
            write();
            runIsError = record.type != 0;
        }
        run.append(record.text.c_str(), record.text.Length());
    }
    write();
}

void ORVServerOutput::OutputForwardThread() {
    orvcom::ComPtr<IORVServerSlaveCallback> callback;
    orvcom::ComPtr<IORVServerSlaveCallback3> grouped;
    bool asked = false;
    std::vector<unsigned char> packed;
    Drain(output_, "orv-forward-out", kGroupSize, [&](std::vector<OutputRecord>& group) {
        // Echoed before the call, so the lines are on the console even if the main turns out to be
        // lost.
        if (consoleEcho_) {
            WriteOnConsole(group);
        }
        const ORVStatus failed = ORVServerGuarded(__FILE__, __LINE__, [&] {
            TakeMainCallback(callback);
            // Asked once for the life of the thread, also when the answer is no; grouped then
            // stays empty and the lines go one by one.
            if (!asked) {
                asked = true;
                callback.As(grouped);  // a main without it takes Output calls
            }
            if (grouped) {
                ForwardLines(*grouped, group, packed);
                return;
            }
            for (const OutputRecord& record : group) {
                const orvcom::Bstr text(std::u16string_view(record.text.c_str(), record.text.Length()));
                const int32_t type = (record.type & 0xFFFF) | (record.technical ? 0x10000 : 0);
                const HRESULT hr =
                    callback->Output(record.jobId, record.jobActionId, record.tabId, type, text.Get());
                if (hr != S_OK) {
                    // S_FALSE too: the main's writer stops, nobody reads this slave any more.
                    throw orvcom::ComError(hr == S_FALSE ? E_ABORT : hr);
                }
            }
        });
        // A line that cannot be delivered ends the process, so no later group is sent with a gap
        // before it.
        if (!failed.IsOk()) {
            LostMain(failed);
        }
    }, [] { return false; }, kLinger);
}

// Forwards each row in a call of its own and without lingering. The main enters it under the
// output id, by which it looks for the job action.
void ORVServerOutput::TransactionForwardThread() {
    orvcom::ComPtr<IORVServerSlaveCallback> callback;
    Drain(transactions_, "orv-forward-row", kGroupSize, [&](std::vector<TransactionRecord>& group) {
        for (const TransactionRecord& record : group) {
            const ORVStatus failed = ORVServerGuarded(__FILE__, __LINE__, [&] {
                TakeMainCallback(callback);
                const auto text = [](const KXString& s) {
                    return orvcom::Bstr(std::u16string_view(s.c_str(), s.Length()));
                };
                const orvcom::Bstr note = text(record.note);
                const orvcom::Bstr source = text(record.source);
                const orvcom::Bstr target = text(record.target);
                const HRESULT hr = callback->LogTransaction(
                    record.outputId, record.commit ? VARIANT_TRUE : VARIANT_FALSE,
                    static_cast<uint32_t>(record.dateTime), record.transacType, record.status, note.Get(),
                    source.Get(), target.Get());
                // Any answer but S_OK counts as a failure, S_FALSE included, and the slave ends in
                // LostMain.
                if (hr != S_OK) {
                    throw orvcom::ComError(hr);
                }
            });
            if (!failed.IsOk()) {
                LostMain(failed);
            }
        }
    }, [] { return false; });
}
