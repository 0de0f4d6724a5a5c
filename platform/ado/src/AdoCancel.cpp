// Ending running statements: Cancel from another thread and the watchdog of the command time-out.
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

#include "AdoInternal.h"
#include "AdoPgSession.h"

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
        watches_.emplace(deadline, watch);
        wake_.notify_all();
    }

    // Once disarmed, the watch is never touched again; answers whether it fired.
    bool Disarm(Watch* watch) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = watches_.begin(); it != watches_.end(); ++it) {
            if (it->second == watch) {
                watches_.erase(it);
                break;
            }
        }
        return watch->fired;
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            if (watches_.empty()) {
                wake_.wait(lock);
                continue;
            }
            const auto first = watches_.begin();
            const Clock::time_point deadline = first->first;  // the entry may go while waiting
            if (Clock::now() < deadline) {
                wake_.wait_until(lock, deadline);
                continue;
            }
            // Under the lock: the call cannot end and free its watch meanwhile.
            Watch* watch = first->second;
            watches_.erase(first);
            watch->fired = true;
            CancelRunning(*watch->cs);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<Clock::time_point, Watch*> watches_;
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
    Watchdog::Watch watch{&cs};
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
