// Ending running statements: Cancel from another thread and the watchdog of the command time-out.
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

#include "AdoInternal.h"
#include "AdoNative.h"

namespace orvado {

namespace detail {

namespace {

using Clock = std::chrono::steady_clock;

// The driver's own time-out comes first and reports itself; the watchdog is for calls it cannot end.
constexpr auto kGrace = std::chrono::seconds(2);

void CancelRunning(ConnectionState& cs) {
    std::lock_guard<std::mutex> lock(cs.runningMutex);
    if (cs.running != nullptr) {
        SQLCancel(cs.running);
    }
}

// One thread for the process, started at the first watched call with a time-out.
class Watchdog {
public:
    struct Watch {
        ConnectionState* cs;
        bool fired = false;
        std::multimap<Clock::time_point, Watch*>::iterator entry;
    };

    static Watchdog& Instance() {
        static Watchdog watchdog;
        return watchdog;
    }

    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void Arm(Watch* watch, Clock::time_point deadline) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { Run(); });
        }
        watch->entry = watches_.emplace(deadline, watch);
        // Statements follow each other fast: the thread is woken only when it would sleep too long.
        if (deadline < wakeAt_) {
            wakeAt_ = deadline;
            wake_.notify_all();
        }
    }

    // Once disarmed, the watch is never touched again; answers whether it fired.
    bool Disarm(Watch* watch) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!watch->fired) {
            watches_.erase(watch->entry);
        }
        return watch->fired;
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            const auto now = Clock::now();
            if (!watches_.empty() && watches_.begin()->first <= now) {
                // Under the lock: the call cannot end and free its watch meanwhile.
                Watch* watch = watches_.begin()->second;
                watches_.erase(watches_.begin());
                watch->fired = true;
                CancelRunning(*watch->cs);
                continue;
            }
            // Idle for a second with nothing to watch, the thread sleeps until the next watch.
            wakeAt_ = watches_.empty() ? (idle_ ? Clock::time_point::max() : now + std::chrono::seconds(1))
                                       : watches_.begin()->first;
            idle_ = watches_.empty();
            if (wakeAt_ == Clock::time_point::max()) {
                wake_.wait(lock);
            } else {
                wake_.wait_until(lock, Clock::time_point(wakeAt_));
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<Clock::time_point, Watch*> watches_;
    Clock::time_point wakeAt_ = Clock::time_point::max();
    bool idle_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace

SQLRETURN Watched(Statement& st, const std::function<SQLRETURN()>& call) {
    ConnectionState& cs = *st.cs;
    {
        std::lock_guard<std::mutex> lock(cs.runningMutex);
        cs.running = st.h;
    }
    struct Running {
        ConnectionState& cs;
        ~Running() {
            std::lock_guard<std::mutex> lock(cs.runningMutex);
            cs.running = nullptr;
        }
    } running{cs};
    Watchdog::Watch watch{&cs, false, {}};
    const bool armed = cs.commandTimeout > 0;
    if (armed) {
        Watchdog::Instance().Arm(&watch, Clock::now() + std::chrono::seconds(cs.commandTimeout) + kGrace);
    }
    SQLRETURN rc = SQL_ERROR;
    try {
        rc = call();
    } catch (...) {
        if (armed) {
            Watchdog::Instance().Disarm(&watch);
        }
        throw;
    }
    if (armed && Watchdog::Instance().Disarm(&watch) && rc == SQL_ERROR) {
        std::vector<ErrorRecord> records = CollectDiagnostics(SQL_HANDLE_STMT, st.h, cs);
        cs.errors = records;
        throw DbError(hresult::Timeout, u"Query timeout expired", cs.source, std::move(records));
    }
    return rc;
}

}  // namespace detail

void Connection::Cancel() {
    state_->cancelRequested.store(true);
    if (state_->native) {
        state_->native->Cancel();
        return;
    }
    detail::CancelRunning(*state_);
}

}  // namespace orvado
