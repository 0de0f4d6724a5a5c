#include "ServerConfig/ORVIdAllocation.h"

#include <algorithm>
#include <climits>
#include <deque>
#include <mutex>

#include "ORVServer/ORVServerMessage.h"
#include "engine/ORVAdapter.h"
#include "model/ORVClass.h"
#include "model/ORVTransaction.h"
#include "output/ORVOutStream.h"

namespace {

// One table's ids of this process, handed out in order: the ranges (last, limit] reserved and not yet
// used up. A range follows the one before it unless another process reserved in between.
class IdReserve {
public:
    IdReserve(const char16_t* key, int32_t blockSize) : key_(key), blockSize_(blockSize) {}

    int32_t Next(const ORVLogObject& receiver) {
        const std::lock_guard<KXCriticalSection> hold(lock_);
        while (!ranges_.empty() && ranges_.front().last >= ranges_.front().limit) {
            ranges_.pop_front();
        }
        if (ranges_.empty()) {
            Reserve(receiver, blockSize_);
        }
        return ++ranges_.front().last;
    }
    // The blocks that `count` more ids lack, in one reservation.
    void Ensure(const ORVLogObject& receiver, int32_t count) {
        const std::lock_guard<KXCriticalSection> hold(lock_);
        int64_t available = 0;
        for (const Range& range : ranges_) {
            available += range.limit - range.last;
        }
        if (count <= available) {
            return;
        }
        const int64_t blocks = (count - available + blockSize_ - 1) / blockSize_;
        // Beyond 32 bits the reservation itself refuses the count.
        Reserve(receiver, static_cast<int32_t>(std::min<int64_t>(blocks * blockSize_, INT32_MAX)));
    }
    void Forget() {
        const std::lock_guard<KXCriticalSection> hold(lock_);
        ranges_.clear();
    }

private:
    struct Range {
        int32_t last;
        int32_t limit;
    };

    void Reserve(const ORVLogObject& receiver, int32_t count) {
        const int32_t before = ReserveIdChunk(receiver, key_, count);
        if (!ranges_.empty() && ranges_.back().limit == before) {
            ranges_.back().limit += count;
        } else {
            ranges_.push_back(Range{before, before + count});
        }
    }

    KXCriticalSection lock_;
    const KXString key_;
    const int32_t blockSize_;
    std::deque<Range> ranges_;
};

IdReserve& JobIds() {
    static IdReserve reserve(u"ORV_JOB", 1);
    return reserve;
}
IdReserve& JobActionIds() {
    static IdReserve reserve(u"ORV_JOBACTION", 5);
    return reserve;
}
IdReserve& TransactionIds() {
    static IdReserve reserve(u"ORV_TRANSACTION", 100);
    return reserve;
}

}  // namespace

ORVOrderedLock& RepositoryLock() {
    static ORVOrderedLock lock{ORVLockPlace::Repository, "RepositoryLock"};
    return lock;
}

int32_t ReserveIdChunk(const ORVLogObject& receiver, const KXString& key, int32_t count) {
    ORVStatus status;
    int32_t before = 0;
    {
        const ORVOrderedGuard repository(RepositoryLock());
        ORVConnection* connection = receiver.GetConnection();
        ORVClass* sequence = connection ? connection->GetClassP(u"ORV_SEQUENCE") : nullptr;
        if (!sequence) {
            // Ids counted from 1 in every process would collide with every other process's.
            status = ORVServerStatus(ORV::Fatal, 5232, __FILE__, __LINE__);
        } else {
            ORVTransaction transaction(u"ReserveIDChunk", connection, ORV::Commit, &status);
            if (!transaction.IsActive()) {
                status.Add(ORVAdapter::gGetError(true));
                if (!status.IsError()) {
                    status.Add(ORVServerStatus(ORV::Fatal, 5232, __FILE__, __LINE__));
                }
            } else {
                // The sequence is read by position: TABLENAME, then CURVAL.
                ORVObject row = sequence->GetObject(0, ORVData(key), true, 3);
                if (!row.IsValid()) {
                    row = sequence->NewObject();
                    row.SetData(0u, ORVData(key));
                    row.SetData(1u, ORVData(0));
                }
                // Ids are 32 bits wide: past that they would wrap onto ids handed out before.
                const double stored = row.GetData(1u).AsFloat(0);
                if (stored < 0 || stored + count > INT32_MAX) {
                    status.Add(ORVErrorText(__FILE__, __LINE__, u"The sequence %s has no room for %d more ids of 32 bits.",
                                            key, count));
                } else {
                    before = static_cast<int32_t>(stored);
                    status.Add(row.SetData(1u, ORVData(before + count)));
                }
                if (!status.IsError()) {
                    status.Add(row.Save());
                }
                if (!status.IsError()) {
                    status.Add(transaction.Commit());
                }
                // Left active after an error, the transaction rolls back when it ends here.
                transaction.SetDefaultAction(ORV::Rollback);
            }
        }
    }
    // Outside the lock: the report reaches clients and the console.
    if (status.IsError()) {
        FatalLogFailure(receiver.GetMain(), status);
    }
    if (!status.IsOk()) {
        OutStream << status << std::flush;
    }
    return before;
}

int32_t NextJobId(const ORVLogObject& receiver) {
    return JobIds().Next(receiver);
}
int32_t NextJobActionId(const ORVLogObject& receiver) {
    return JobActionIds().Next(receiver);
}
int32_t NextTransactionId(const ORVLogObject& receiver) {
    return TransactionIds().Next(receiver);
}
void ReserveTransactionIds(const ORVLogObject& receiver, int32_t count) {
    TransactionIds().Ensure(receiver, count);
}

void ForgetReservedIds() {
    JobIds().Forget();
    JobActionIds().Forget();
    TransactionIds().Forget();
}

ServerCfg::Cfg::ReserveId::ReserveId(ORVConnection* connection, int32_t count) : connection_(connection) {
    if (count > 0) {
        lastId_ = ReserveIdChunk(*this, u"ORV_SCRIPT", count);
    }
}
