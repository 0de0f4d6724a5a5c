/*
 * Lends out additional sessions beside a connection, so that reads can run on sessions of their
 * own. Take reuses an idle session or opens a twin, and the reader's destructor brings it back.
 * The pool's lists and flags are guarded by one mutex, and each reader shares ownership of the
 * pool, so a late return still finds it.
 */
#include "OleDBReaders.h"

#include <cstdint>
#include <utility>

namespace orvoledb {

// What the readers of a connection share; outlives the connection while a reader is held.
class OleDBReaderPool {
public:
    std::unique_ptr<OleDBReader> Take(const std::shared_ptr<OleDBReaderPool>& self,
                                      const orvado::Connection& database,
                                      const std::vector<std::u16string>& settings) {
        orvado::Connection session;
        uint64_t id = 0;
        {
            const std::lock_guard lock(mutex_);
            // New sessions are opened just when none is idle, so held and idle ones together stay
            // within kMaxReaders.
            if (closed_ || givenUp_ || out_.size() >= OleDBReaders::kMaxReaders) {
                return nullptr;
            }
            if (!idle_.empty()) {
                session = std::move(idle_.back());
                idle_.pop_back();
            }
            id = ++lastId_;
            // Reserves the place before the lock is released, so that concurrent calls count this
            // reader while its session is still opening.
            out_.emplace_back(id, orvado::Connection());
        }
        if (!session.IsOpen()) {
            try {
                session = database.OpenTwin();
                // The settings run on a new twin only; a reused session keeps those it was opened
                // with.
                for (const std::u16string& setting : settings) {
                    session.Execute(setting);
                }
            } catch (const orvado::DbError&) {
                const std::lock_guard lock(mutex_);
                // Nothing resets this flag: after one failure, in opening or in a setting, later
                // calls return null.
                givenUp_ = true;
                Forget(id);
                return nullptr;
            }
        }
        {
            // Held here too, so that Close ends the reads under way.
            const std::lock_guard lock(mutex_);
            for (auto& [held, handle] : out_) {
                if (held == id) {
                    handle = session;
                }
            }
            // Close may have run during the opening, when it found just the placeholder, so the
            // session is ended here.
            if (closed_) {
                session.Close();
            }
        }
        return std::make_unique<OleDBReader>(self, std::move(session), id);
    }

    void Return(orvado::Connection session, uint64_t id, bool reusable) noexcept {
        const std::lock_guard lock(mutex_);
        Forget(id);
        if (reusable && !closed_ && session.IsOpen()) {
            idle_.push_back(std::move(session));
            return;
        }
        session.Close();
    }

    void Close() noexcept {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        for (orvado::Connection& session : idle_) {
            session.Close();
        }
        idle_.clear();
        // The entries stay listed until their readers return and Forget removes them.
        for (auto& [id, session] : out_) {
            session.Close();
        }
    }

private:
    void Forget(uint64_t id) noexcept {
        std::erase_if(out_, [id](const auto& held) { return held.first == id; });
    }

    std::mutex mutex_;
    std::vector<orvado::Connection> idle_;
    std::vector<std::pair<uint64_t, orvado::Connection>> out_;  // the readers held, by their number
    uint64_t lastId_ = 0;
    bool closed_ = false;
    bool givenUp_ = false;
};

OleDBReader::OleDBReader(std::shared_ptr<OleDBReaderPool> pool, orvado::Connection session, uint64_t id)
    : pool_(std::move(pool)), session_(std::move(session)), id_(id) {}

OleDBReader::~OleDBReader() {
    // A reader dropped before finished_ is set has its session closed instead of kept for reuse.
    pool_->Return(std::move(session_), id_, finished_);
}

OleDBReaders::OleDBReaders() : pool_(std::make_shared<OleDBReaderPool>()) {}

OleDBReaders::~OleDBReaders() {
    Close();
}

std::unique_ptr<OleDBReader> OleDBReaders::Take(const orvado::Connection& database,
                                                const std::vector<std::u16string>& settings) {
    return pool_->Take(pool_, database, settings);
}

void OleDBReaders::Close() noexcept {
    pool_->Close();
}

}  // namespace orvoledb
