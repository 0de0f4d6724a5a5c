// Statements of the job monitor that run away from the window thread, each on a repository session
// of its own: the record count of the status bar, the grids' counts and the walks that find where deep
// pages start.
//
//   TRecordCounter counter;
//   counter.Start(window, opener, query.CountSql(), {{u"jobactionid", 7}},
//                 [](const TCountEvent& event) { ... event.text ... event.count ... });
//
// - TBackGroundQuery holds one statement with its values and, while it runs, the session it opened
//   (from the RepositoryOpener: the login's connection string and credentials); Cancel ends the
//   running statement from any thread, and a query cancelled before it opened its session never runs.
// - TBackGroundThread runs its work on a thread of its own and hands results to the window thread
//   through Post, which runs them there unless the thread was terminated by then: so a result that a
//   newer one superseded is never shown, however late it arrives. Terminate asks the work to stop
//   (Sleep answers false at once) and cancels the running statement; the destructor terminates and
//   joins.
// - A count (TRecordCounter::Start): the texts 2010 "Waiting..." at once, after 100 ms 2131 "Counting
//   records...", then 2133 "%s transaction(s) found" with the count, or 2089 "Error" when the
//   statement fails. Starting a count terminates the one before; Stop terminates and joins them all
//   (a window that closes). Window thread only.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Ado.h"

struct TLoginValues;

// Opens a repository session for a worker.
using RepositoryOpener = std::function<orvado::Connection()>;
// The login's: its connection string, user and password, copied now.
RepositoryOpener LoginOpener(const TLoginValues& login);

// Named parameters of a statement and their values.
using TStatementValues = std::vector<std::pair<std::u16string, orvado::Value>>;

class TBackGroundQuery {
public:
    TBackGroundQuery(RepositoryOpener opener, std::u16string sql, TStatementValues values);

    const std::u16string& Sql() const { return sql_; }
    // On the worker: opens a session, runs the statement (streamed when `streamed`; values are then
    // not allowed), hands its rows to `read` and closes the session. Throws what the database throws;
    // false when it was cancelled first.
    bool Run(const std::function<void(orvado::Recordset&)>& read, bool streamed = false);
    // Any thread.
    void Cancel();

private:
    RepositoryOpener opener_;
    std::u16string sql_;
    TStatementValues values_;
    std::mutex mutex_;
    orvado::Connection session_;
    bool cancelled_ = false;
};

class TBackGroundThread {
public:
    using Work = std::function<void(TBackGroundThread&)>;

    // Starts the work at once; Post delivers to `receiver`'s thread.
    TBackGroundThread(QObject* receiver, std::unique_ptr<TBackGroundQuery> query, Work work);
    ~TBackGroundThread();
    TBackGroundThread(const TBackGroundThread&) = delete;
    TBackGroundThread& operator=(const TBackGroundThread&) = delete;

    TBackGroundQuery& Query() { return *query_; }
    void Terminate();
    bool Terminated() const { return terminated_->load(); }
    bool Finished() const { return finished_.load(); }
    // Waits, or answers false as soon as the thread is terminated.
    bool Sleep(std::chrono::milliseconds time);
    // Runs `call` on the receiver's thread unless the thread is terminated by then.
    void Post(std::function<void()> call);

private:
    QObject* receiver_;
    std::unique_ptr<TBackGroundQuery> query_;
    std::shared_ptr<std::atomic<bool>> terminated_;
    std::atomic<bool> finished_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

// What a count tells: a text for the status bar and, at its end, the count.
struct TCountEvent {
    QString text;
    std::optional<int64_t> count;
    bool failed = false;
};

class TRecordCounter {
public:
    using Listener = std::function<void(const TCountEvent&)>;

    TRecordCounter() = default;
    ~TRecordCounter() { Stop(); }
    TRecordCounter(const TRecordCounter&) = delete;
    TRecordCounter& operator=(const TRecordCounter&) = delete;

    // `listener` hears "Waiting..." before Start returns, then the thread's texts on the receiver's
    // thread. `delay` is the pause before the statement (the status bar's 100 ms).
    void Start(QObject* receiver, RepositoryOpener opener, std::u16string sql, TStatementValues values,
               Listener listener, std::chrono::milliseconds delay = std::chrono::milliseconds(100));
    // Terminates the current count; its texts are never heard.
    void Cancel();
    // Cancel, and joins every thread this counter started.
    void Stop();
    bool Running() const { return current_ != nullptr && !current_->Finished(); }

private:
    void Reap();

    std::unique_ptr<TBackGroundThread> current_;
    std::vector<std::unique_ptr<TBackGroundThread>> ending_;
};

// The number a COUNT(*) answers, whatever type the driver gives it.
int64_t CountOf(const orvado::Value& value);

// The status bar's text of a count: 2133 with the number.
QString RecordCountText(int64_t count);
