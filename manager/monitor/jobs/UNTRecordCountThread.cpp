/*
 * Runs a database statement on a worker thread with a session of its own and brings the outcome
 * back to the receiver's thread as queued calls. A counter starts a thread, the thread owns a
 * query, and the query owns the session while its statement runs. Cancellation goes down the same
 * path: a shared flag mutes whatever is still to be delivered, then the query cancels its open
 * session. Two mutexes take part: the query's guards its session and cancelled flag, the thread's
 * guards its sleep.
 */
#include "UNTRecordCountThread.h"

#include <QMetaObject>

#include "SqlStatement.h"
#include "UNTLanguage.h"
#include "UNTLoginValues.h"

namespace {

constexpr int32_t kWaiting = 2010;
constexpr int32_t kCountingRecords = 2131;
constexpr int32_t kTransactionsFound = 2133;
constexpr int32_t kError = 2089;

}  // namespace

int64_t CountOf(const orvado::Value& value) {
    switch (value.Kind()) {
        case orvado::ValueKind::Int:
            return value.AsInt();
        case orvado::ValueKind::Double:
            return static_cast<int64_t>(value.AsDouble());
        case orvado::ValueKind::Text:
            // Text that does not start with a number makes stoll throw; in a count that exception
            // becomes the error text.
            return std::stoll(orvado::ToUtf8(value.AsText()));
        default:
            break;
    }
    // Any other kind counts as 0.
    return 0;
}

RepositoryOpener LoginOpener(const TLoginValues& login) {
    return [connectionString = login.ConnectionString.toStdU16String(), user = login.UserId.toStdU16String(),
            password = login.Password.toStdU16String()] {
        orvado::Connection session;
        session.SetCommandTimeout(0);
        session.Open(connectionString, user, password);
        return session;
    };
}

TBackGroundQuery::TBackGroundQuery(RepositoryOpener opener, std::u16string sql, TStatementValues values)
    : opener_(std::move(opener)), sql_(std::move(sql)), values_(std::move(values)) {}

bool TBackGroundQuery::Run(const std::function<void(orvado::Recordset&)>& read, bool streamed) {
    {
        // A query cancelled early is spared the cost of opening a session.
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            return false;
        }
    }
    orvado::Connection session = opener_();
    // Set here as well, since the opener can be any function and not only LoginOpener's.
    session.SetCommandTimeout(0);
    {
        // Cancel may have come while the opener was at work, when session_ was not open yet and
        // only the flag could be set. Checking the flag and storing the session under one lock
        // leaves no gap: either this sees the flag or Cancel sees the session.
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            session.Close();
            return false;
        }
        session_ = session;
    }
    // Declared before the recordset and the statement, so it is destroyed after them, also when
    // one of them throws. It empties session_ under the lock, so a late Cancel finds nothing open.
    struct Closing {
        TBackGroundQuery& query;
        orvado::Connection& session;
        ~Closing() {
            std::lock_guard lock(query.mutex_);
            query.session_ = orvado::Connection();
            session.Close();
        }
    } closing{*this, session};
    if (streamed) {
        orvado::Recordset rows = session.ExecuteStreamed(sql_);
        read(rows);
    } else {
        SqlStatement statement(session, sql_);
        for (const auto& [name, value] : values_) {
            statement.setParam(name, value);
        }
        orvado::Recordset rows = statement.open();
        read(rows);
    }
    // This lock is released before the destructor of `closing` runs, which locks the same
    // non-recursive mutex; declared the other way round, the two would deadlock.
    std::lock_guard lock(mutex_);
    return !cancelled_;
}

void TBackGroundQuery::Cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (session_.IsOpen()) {
        session_.Cancel();
    }
}

TBackGroundThread::TBackGroundThread(QObject* receiver, std::unique_ptr<TBackGroundQuery> query, Work work)
    : receiver_(receiver), query_(std::move(query)), terminated_(std::make_shared<std::atomic<bool>>(false)) {
    // Started in the body, when the other members are already built, because the work uses them at
    // once.
    thread_ = std::thread([this, work = std::move(work)] {
        try {
            work(*this);
        } catch (...) {
            // The work reports its own failures; nothing may leave the thread.
        }
        finished_.store(true);
    });
}

TBackGroundThread::~TBackGroundThread() {
    Terminate();
    // Blocks until the work returns; the members it uses are destroyed only after that.
    thread_.join();
}

void TBackGroundThread::Terminate() {
    {
        // Setting the flag under the mutex keeps the wake-up from falling between Sleep's test of
        // the flag and its wait, where it would be lost.
        std::lock_guard lock(mutex_);
        terminated_->store(true);
    }
    wake_.notify_all();
    // Comes after the flag, so an error that the cancelled statement raises and the work posts is
    // dropped on delivery.
    query_->Cancel();
}

bool TBackGroundThread::Sleep(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, time, [this] { return terminated_->load(); });
}

void TBackGroundThread::Post(std::function<void()> call) {
    // The receiver outlives the thread (its owner joins it first), and the flag outlives both.
    QMetaObject::invokeMethod(
        receiver_,
        [terminated = terminated_, call = std::move(call)] {
            // Tested at delivery, not when posted, so a call already queued is dropped too.
            if (!terminated->load()) {
                call();
            }
        },
        Qt::QueuedConnection);
}

void TRecordCounter::Start(QObject* receiver, RepositoryOpener opener, std::u16string sql, TStatementValues values,
                           Listener listener, std::chrono::milliseconds delay) {
    Cancel();
    listener(TCountEvent{GetLanguageString(kWaiting), std::nullopt, false});
    auto query = std::make_unique<TBackGroundQuery>(std::move(opener), std::move(sql), std::move(values));
    current_ = std::make_unique<TBackGroundThread>(
        receiver, std::move(query), [listener = std::move(listener), delay](TBackGroundThread& thread) {
            if (!thread.Sleep(delay)) {
                return;
            }
            thread.Post([listener] { listener(TCountEvent{GetLanguageString(kCountingRecords), std::nullopt, false}); });
            int64_t count = 0;
            try {
                // False means cancelled: nothing is posted, as nobody waits for this count any
                // more.
                if (!thread.Query().Run([&](orvado::Recordset& rows) {
                        count = rows.Eof() ? 0 : CountOf(rows[0].GetValue());
                    })) {
                    return;
                }
            } catch (const std::exception&) {
                thread.Post([listener] { listener(TCountEvent{GetLanguageString(kError), std::nullopt, true}); });
                return;
            }
            thread.Post([listener, count] { listener(TCountEvent{RecordCountText(count), count, false}); });
        });
}

void TRecordCounter::Cancel() {
    if (current_) {
        current_->Terminate();
        // Kept rather than destroyed, since destroying it would join and hold up the caller until
        // the statement ends.
        ending_.push_back(std::move(current_));
    }
    Reap();
}

void TRecordCounter::Stop() {
    Cancel();
    ending_.clear();
}

void TRecordCounter::Reap() {
    // Erasing joins, but only threads whose work is over, so the wait is short.
    std::erase_if(ending_, [](const std::unique_ptr<TBackGroundThread>& thread) { return thread->Finished(); });
}

QString RecordCountText(int64_t count) {
    return FormatLanguageString(kTransactionsFound, {QString::number(count)});
}
