#include "OleDBLookUpSession.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "OleDBModel.h"

namespace orvoledb {

class OleDBLookUpWorker {
public:
    OleDBLookUpWorker() = default;
    ~OleDBLookUpWorker() { Close(); }
    OleDBLookUpWorker(const OleDBLookUpWorker&) = delete;
    OleDBLookUpWorker& operator=(const OleDBLookUpWorker&) = delete;

    // Opens the session on the first call; false once it is given up. The caller's thread.
    bool Ready(const orvado::Connection& database);
    void Attach(OleDBLookUpTicket& ticket);
    void Detach(OleDBLookUpTicket& ticket) noexcept;
    const OleDBLookUpTicket::Rows* Wait(OleDBLookUpTicket& ticket, size_t index);
    void Close() noexcept;

private:
    struct Job {
        OleDBLookUpTicket* ticket;
        size_t index;
    };

    bool Open(const orvado::Connection& database);
    void CloseSession() noexcept;
    void Run() noexcept;
    // The SELECT's rows. The thread.
    OleDBLookUpTicket::Rows Read(const OleDBLookUpSelect& select);
    // Ends the thread, which has nothing left to run.
    void Stop(std::unique_lock<std::mutex>& lock) noexcept;
    // Cancels the SELECT running, if any, and waits for its end.
    void CancelRunning(std::unique_lock<std::mutex>& lock) noexcept;
    void FailQueued() noexcept;

    std::mutex mutex_;
    std::condition_variable wake_;  // work for the thread, or its end
    std::condition_variable done_;  // a SELECT ended
    std::deque<Job> queue_;
    // What tickets let go left, freed by the thread when it has no SELECT to run.
    std::vector<OleDBLookUpTicket::Litter> litter_;
    const OleDBLookUpTicket* running_ = nullptr;
    bool stopping_ = false;
    bool givenUp_ = false;
    size_t tickets_ = 0;
    // Used by the thread while a SELECT runs; opened and closed by the caller's thread while none does.
    orvado::Connection session_;
    bool opened_ = false;
    // A few per class and key, for the session's life.
    OleDBPreparedSelects prepared_;
    std::thread thread_;
};

bool OleDBLookUpWorker::Ready(const orvado::Connection& database) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (givenUp_) {
        // Nothing runs on a session given up.
        CloseSession();
        return false;
    }
    if (!opened_ && !Open(database)) {
        givenUp_ = true;
        CloseSession();
        return false;
    }
    return true;
}

void OleDBLookUpWorker::CloseSession() noexcept {
    // Closed first, the session frees its prepared statements with itself, without a round trip each.
    session_.Close();
    opened_ = false;
    prepared_.Clear();
}

bool OleDBLookUpWorker::Open(const orvado::Connection& database) {
    if (database.GetDialect().Kind() != orvado::DialectKind::PostgreSQL) {
        return false;
    }
    try {
        session_ = database.OpenTwin();
        opened_ = true;
        // Literals as the connection's own session reads them. A lock that the connection's own
        // transaction holds, or waits behind, would stop a look-up that the transfer waits for: it
        // fails soon instead, and the connection's own session runs it. A prepared look-up's plan is
        // kept: made while the target was empty (as when a transfer fills it), a plan that may scan the
        // table would go on scanning it whole once it has grown.
        orvado::Recordset settings = session_.Execute(
            u"select current_setting('transaction_isolation'), set_config('standard_conforming_strings', "
            u"'on', false), set_config('lock_timeout', '100', false), set_config('enable_seqscan', 'off', "
            u"false)");
        // Under another isolation the two sessions could see different rows committed meanwhile.
        return !settings.Eof() && settings[0].GetValue().ToText() == u"read committed";
    } catch (const orvado::DbError&) {
        return false;
    }
}

void OleDBLookUpWorker::Attach(OleDBLookUpTicket& ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++tickets_;
    if (givenUp_) {
        for (OleDBLookUpTicket::Select& select : ticket.selects_) {
            select.done = true;
        }
        return;
    }
    for (size_t i = 0; i < ticket.selects_.size(); ++i) {
        queue_.push_back(Job{&ticket, i});
    }
    if (!thread_.joinable() && !queue_.empty()) {
        stopping_ = false;
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            givenUp_ = true;
            FailQueued();
            return;
        }
    }
    wake_.notify_one();
}

void OleDBLookUpWorker::FailQueued() noexcept {
    for (const Job& job : queue_) {
        job.ticket->selects_[job.index].done = true;
    }
    queue_.clear();
    done_.notify_all();
}

void OleDBLookUpWorker::CancelRunning(std::unique_lock<std::mutex>& lock) noexcept {
    if (running_ == nullptr) {
        return;
    }
    try {
        session_.Cancel();
    } catch (...) {
        // Nothing runs any more.
    }
    done_.wait(lock, [&] { return running_ == nullptr; });
}

void OleDBLookUpWorker::Stop(std::unique_lock<std::mutex>& lock) noexcept {
    if (!thread_.joinable()) {
        return;
    }
    stopping_ = true;
    wake_.notify_all();
    std::thread thread = std::move(thread_);
    lock.unlock();
    thread.join();
    lock.lock();
    litter_.clear();
}

void OleDBLookUpWorker::Detach(OleDBLookUpTicket& ticket) noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    std::erase_if(queue_, [&](const Job& job) { return job.ticket == &ticket; });
    // A look-up takes a few milliseconds, a cancel a connection of its own: it ends by itself.
    done_.wait(lock, [&] { return running_ != &ticket; });
    if (--tickets_ == 0) {
        Stop(lock);
    } else if (thread_.joinable()) {
        try {
            litter_.push_back({std::move(ticket.selects_), std::move(ticket.leftovers_)});
            wake_.notify_one();
        } catch (const std::bad_alloc&) {
            // Freed here, with the ticket.
        }
    }
}

const OleDBLookUpTicket::Rows* OleDBLookUpWorker::Wait(OleDBLookUpTicket& ticket, size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    const OleDBLookUpTicket::Select& select = ticket.selects_.at(index);
    done_.wait(lock, [&] { return select.done; });
    return select.good ? &select.rows : nullptr;
}

void OleDBLookUpWorker::Close() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    givenUp_ = true;
    FailQueued();
    CancelRunning(lock);
    Stop(lock);
    CloseSession();
}

void OleDBLookUpWorker::Run() noexcept {
    pthread_setname_np(pthread_self(), "orv-look-up");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty() || !litter_.empty(); });
        if (stopping_) {
            return;
        }
        if (queue_.empty()) {
            std::vector<OleDBLookUpTicket::Litter> litter = std::move(litter_);
            litter_.clear();
            lock.unlock();
            litter.clear();
            lock.lock();
            continue;
        }
        const Job job = queue_.front();
        queue_.pop_front();
        OleDBLookUpTicket::Select& select = job.ticket->selects_[job.index];
        running_ = job.ticket;
        lock.unlock();

        OleDBLookUpTicket::Rows rows;
        bool good = false;
        try {
            rows = Read(select.text());
            good = true;
        } catch (...) {
            rows.clear();
        }

        lock.lock();
        select.rows = std::move(rows);
        select.good = good;
        select.done = true;
        running_ = nullptr;
        if (!good) {
            // A SELECT that the connection's own session runs well: the look-up session failed. (A
            // cancel comes only from Close, which gave the session up already.)
            givenUp_ = true;
            FailQueued();
        }
        done_.notify_all();
    }
}

OleDBLookUpTicket::Rows OleDBLookUpWorker::Read(const OleDBLookUpSelect& select) {
    OleDBLookUpTicket::Rows rows;
    if (select.text.empty()) {
        return rows;
    }
    for (orvado::Recordset rs = prepared_.Execute(session_, select); rs.IsOpen() && !rs.Eof(); rs.MoveNext()) {
        const std::span<const orvado::Value> row = rs.CurrentRow();
        rows.emplace_back(row.begin(), row.end());
    }
    return rows;
}

orvado::Recordset OleDBPreparedSelects::Execute(orvado::Connection& session, const OleDBLookUpSelect& select) {
    if (select.parameters.empty()) {
        return session.Execute(select.text);
    }
    auto found = prepared_.find(select.text);
    if (found == prepared_.end()) {
        found = prepared_.emplace(select.text, orvado::Command(session, select.text)).first;
    }
    orvado::Command& command = found->second;
    for (size_t i = 0; i < select.parameters.size(); ++i) {
        command.SetParameter(i, select.parameters[i]);
    }
    return command.Execute();
}

// ---- Tickets and the connection's look-ups ---------------------------------------------------------

OleDBLookUpTicket::OleDBLookUpTicket(std::shared_ptr<OleDBLookUpWorker> worker, std::vector<Maker> selects)
    : worker_(std::move(worker)) {
    selects_.reserve(selects.size());
    for (Maker& text : selects) {
        selects_.push_back(Select{std::move(text), {}, false, false});
    }
    worker_->Attach(*this);
}

OleDBLookUpTicket::~OleDBLookUpTicket() {
    worker_->Detach(*this);
}

const OleDBLookUpTicket::Rows* OleDBLookUpTicket::Wait(size_t index) {
    return worker_->Wait(*this, index);
}

OleDBLookUps::OleDBLookUps() : worker_(std::make_shared<OleDBLookUpWorker>()) {}

OleDBLookUps::~OleDBLookUps() {
    Close();
}

std::shared_ptr<OleDBLookUpTicket> OleDBLookUps::Submit(const orvado::Connection& database,
                                                        std::vector<OleDBLookUpTicket::Maker> selects) {
    if (!worker_->Ready(database)) {
        return nullptr;
    }
    return std::make_shared<OleDBLookUpTicket>(worker_, std::move(selects));
}

void OleDBLookUps::Close() noexcept {
    worker_->Close();
}

std::shared_ptr<OleDBLookUpTicket> OleDBConnection::SubmitLookUps(
    std::vector<OleDBLookUpTicket::Maker> selects) {
    return open_ ? lookUps_.Submit(database_, std::move(selects)) : nullptr;
}

}  // namespace orvoledb
