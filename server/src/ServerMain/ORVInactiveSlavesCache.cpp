/*
 * Holds idle slaves, each with its host and the instance ids it has open, so that a later request
 * for that host can reuse one instead of starting afresh. PutSlave stores or merges an entry and
 * TakeSlave hands the best match out of the list. A thread started by the constructor wakes about
 * once a second, counts the timeout down while nothing is busy, and at zero closes what is stored.
 * One lock guards the entries, the countdown, the busy count and the stop flag; slaves are closed
 * from a list swapped out beforehand, so their calls run outside that lock.
 */
#include "ServerMain/ORVInactiveSlavesCache.h"

#include <algorithm>
#include <chrono>

InactiveSlavesCache::InactiveSlavesCache() {
    // The creator's own reference is counted here, so the object lives until that reference is
    // given back through Release.
    ++references_;
    thread_ = std::thread([this] { IdleThread(); });
}

InactiveSlavesCache::~InactiveSlavesCache() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    stopChanged_.notify_all();
    // The thread closes what is left before it ends.
    thread_.join();
}

int32_t InactiveSlavesCache::Release() {
    // The decision to delete rests on the result of this very decrement, not on a second read of
    // the counter.
    const auto left = static_cast<int32_t>(--references_);
    if (left == 0) {
        delete this;
    }
    return left;
}

void InactiveSlavesCache::SetTimeout(int32_t seconds) {
    const std::lock_guard<std::mutex> hold(lock_);
    countdown_ = seconds;
}

int32_t InactiveSlavesCache::GetTimeout() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return countdown_;
}

void InactiveSlavesCache::AddBusy() {
    const std::lock_guard<std::mutex> hold(lock_);
    ++busy_;
}

void InactiveSlavesCache::RemoveBusy() {
    const std::lock_guard<std::mutex> hold(lock_);
    --busy_;
}

orvcom::ComPtr<IORVServerSlave> InactiveSlavesCache::TakeSlave(const KXIPAddress& host,
                                                               const std::vector<int32_t>& needed,
                                                               std::vector<int32_t>& alreadyOpen) {
    const std::lock_guard<std::mutex> hold(lock_);
    size_t best = entries_.size();
    size_t bestCount = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        if (!(entry.host == host)) {
            continue;
        }
        size_t count = 0;
        // Counts how many ids from the front of needed are open, stopping at the first gap. With
        // needed 5, 7, 9 and an entry holding 5 and 9 the count is 1, because 7 is missing.
        while (count < needed.size() && std::find(entry.openInstances.begin(), entry.openInstances.end(),
                                                  needed[count]) != entry.openInstances.end()) {
            ++count;
        }
        // An entry that lacks the first needed id has count 0, which neither beats bestCount nor
        // ties with a chosen entry, so it is passed over. An empty needed list therefore finds
        // nothing.
        if (count > bestCount) {
            best = i;
            bestCount = count;
        } else if (count == bestCount && best != entries_.size() &&
                   entry.openInstances.size() < entries_[best].openInstances.size()) {
            // On a tie the slave with fewer open instances wins, which leaves the better equipped
            // one for other requests.
            best = i;
        }
    }
    if (best == entries_.size()) {
        return nullptr;
    }
    Entry taken = std::move(entries_[best]);
    entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(best));
    for (int32_t id : taken.openInstances) {
        if (std::find(alreadyOpen.begin(), alreadyOpen.end(), id) == alreadyOpen.end()) {
            alreadyOpen.push_back(id);
        }
    }
    return std::move(taken.slave);
}

void InactiveSlavesCache::PutSlave(IORVServerSlave* slave, const KXIPAddress& host, const std::vector<int32_t>& open) {
    if (!slave) {
        return;
    }
    const std::lock_guard<std::mutex> hold(lock_);
    for (Entry& entry : entries_) {
        // The same slave on the same host keeps one entry and gains only the ids it lacks; under
        // another host it gets an entry of its own.
        if (entry.slave.Get() == slave && entry.host == host) {
            for (int32_t id : open) {
                if (std::find(entry.openInstances.begin(), entry.openInstances.end(), id) == entry.openInstances.end()) {
                    entry.openInstances.push_back(id);
                }
            }
            return;
        }
    }
    Entry entry{orvcom::ComPtr<IORVServerSlave>(slave), host, {}};
    for (int32_t id : open) {
        if (std::find(entry.openInstances.begin(), entry.openInstances.end(), id) == entry.openInstances.end()) {
            entry.openInstances.push_back(id);
        }
    }
    entries_.push_back(std::move(entry));
}

void InactiveSlavesCache::Close(std::vector<Entry>& entries) {
    while (!entries.empty()) {
        Entry& entry = entries.back();
        for (int32_t id : entry.openInstances) {
            try {
                entry.slave->CloseConnection(id);
            } catch (...) {
                // A slave that cannot close is released all the same.
            }
        }
        // Drops the entry, and with it the slave reference, only after its connections were closed
        // through it.
        entries.pop_back();
    }
}

void InactiveSlavesCache::ReleaseAll() {
    std::vector<Entry> taken;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        taken.swap(entries_);
    }
    Close(taken);
}

std::vector<InactiveSlavesCache::Entry> InactiveSlavesCache::Entries() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return entries_;
}

void InactiveSlavesCache::IdleThread() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        // The wait gives up the lock while it sleeps. The predicate keeps a spurious wake-up from
        // shortening the second, and a stop set beforehand ends the wait at once.
        stopChanged_.wait_for(hold, std::chrono::seconds(1), [&] { return stop_; });
        std::vector<Entry> taken;
        if (busy_ == 0 || stop_) {
            if (countdown_ > 0 && !stop_) {
                --countdown_;
            }
            // With a countdown of 2, the first idle tick leaves 1 and the second reaches 0 and
            // empties the list. The countdown then stays at 0, so slaves put back later go at the
            // next idle tick until SetTimeout raises it. A negative countdown never reaches 0, so
            // entries stay until the stop.
            if (countdown_ == 0 || stop_) {
                taken.swap(entries_);
            }
        }
        // Copied while the lock is held, because the flag is needed after the unlock below.
        const bool stopping = stop_;
        hold.unlock();
        Close(taken);
        if (stopping) {
            return;
        }
        hold.lock();
    }
}
