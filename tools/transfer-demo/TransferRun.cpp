#include "TransferRun.h"

#include <sys/resource.h>

#include <chrono>

#include "data/ORVCollection.h"
#include "data/ORVProperty.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVMatch.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"
#include "status/ORVExceptions.h"

namespace orvdemo {

namespace {

constexpr char16_t kAdapter[] = u"OLEDB";
constexpr char16_t kSourceName[] = u"DemoSource";
constexpr char16_t kTargetName[] = u"DemoTarget";

ORVConnection* Open(const KXString& name, const Endpoint& endpoint) {
    KXSmartPtr<ORVPropertyCollection> given = new ORVPropertyCollection;
    const uint32_t readWrite = ORVProperty::Read | ORVProperty::Write;
    given->Add(ORVProperty(u"Provider", ORVData(KXString(u"Other")), readWrite));
    given->Add(ORVProperty(u"ConnectionString", ORVData(KXString(endpoint.connectionString)), readWrite));
    if (!endpoint.user.empty()) {
        given->Add(ORVProperty(u"User", ORVData(KXString(endpoint.user)), readWrite));
        given->Add(
            ORVProperty(u"Password", ORVData(KXString(endpoint.password)), readWrite | ORVProperty::Secure));
    }
    return ORVAdapter::gOpen(kAdapter, name, *given);
}

// What the server does after each save: the target is referenced, so that deleting unreferenced
// targets keeps it, and remembered in the source row's CRC record.
class ReferenceSaved : public ORVAlgorithmUE {
public:
    void OnAfterSave(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject&, ORVObject& target) override {
        if (!status.IsError()) {
            algorithm.AddObjectToReferencedList(target);
        }
    }
};

// The pair's match by auto-match, which feeds the target's key from the same-named source columns.
// False when it resolves no key to find the targets by.
bool MatchWithKey(ORVClass& source, ORVClass& target) {
    return ORVMatchContainer::gMatchClass(&source, &target, true)->GetKeyIndex() >= 0;
}

// RUSAGE_SELF for the whole process, RUSAGE_THREAD for the calling thread.
double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Adds the transfer's result records so far to the counts.
void CountRecords(ORVAlgorithm& algorithm, RunCounts& counts) {
    for (const auto& [pair, record] : algorithm.GetObjectsStatus().Get()) {
        if (!record.source.IsValid() && !record.target.IsValid()) {
            continue;  // a marker of the transfer, not an object
        }
        if (record.status.IsError()) {
            ++counts.failed;
            if (counts.failures.size() < RunCounts::kFailuresKept) {
                counts.failures.push_back(record.status);
            }
        } else if (record.action == ORV::Insert) {
            ++counts.inserted;
        } else if (record.action == ORV::Update) {
            ++counts.updated;
        }
    }
}

void Count(ORVAlgorithm& algorithm, ORVAlgorithm::DataTransferMode mode, RunCounts& counts) {
    counts.read = algorithm.GetNbRead();
    if (mode == ORVAlgorithm::CrcSkip && algorithm.GetNbRead() > algorithm.GetObjectProcessed()) {
        counts.unchanged = algorithm.GetNbRead() - algorithm.GetObjectProcessed();
    }
    CountRecords(algorithm, counts);
}

// What the server does at the end of each of the target's transactions: the results of its objects are
// counted (the server logs them) and let go, so that a run holds about a write batch of them whatever
// its size. A failed batch that the engine replays object by object keeps them until the replay.
class CountAtTransactionEnd : public ORVConnectionUE {
public:
    CountAtTransactionEnd(ORVAlgorithm& algorithm, RunCounts& counts) : algorithm_(algorithm), counts_(counts) {}
    void OnAfterEndTransaction(ORVStatus& status, ORVTransaction*, bool) override {
        if (status.IsError() && !status.IsFatal() && !algorithm_.GetReplayingOneByOne() &&
            algorithm_.GetWriteBatchSize() != 1) {
            return;
        }
        CountRecords(algorithm_, counts_);
        algorithm_.GetObjectsStatus().Clear();
    }

private:
    ORVAlgorithm& algorithm_;
    RunCounts& counts_;
};

}  // namespace

TableTransfer::TableTransfer(const Endpoint& source, const Endpoint& target, const KXString& table,
                             const KXString& crcFile)
    : crcFile_(crcFile) {
    ORVAdapter::gGetError(true);
    if (!ORVAdapter::gGetInstance(kAdapter)) {
        status_.Add(ORVAdapter::gGetError(true));
        return;
    }
    ORVConnection* from = Open(kSourceName, source);
    ORVConnection* to = from ? Open(kTargetName, target) : nullptr;
    if (to) {
        source_ = from->GetClassP(table);
        target_ = source_ ? to->GetClassP(table) : nullptr;
    }
    status_.Add(ORVAdapter::gGetError(true));
    if (!source_ || !target_) {
        // A table the connection does not have: the class cannot be read.
        ORVStatus missing = ORVErrorFromMessage(3054);
        missing.SetContext(u"Class", ORVData(table));
        status_.Add(missing);
        return;
    }
    if (!MatchWithKey(*source_, *target_)) {
        status_.Add(ORVAdapter::gGetError(true));
        status_.Add(ORVErrorFromMessage(3060));
        return;
    }
    status_.Add(ORVAdapter::gGetError(true));
}

TableTransfer::~TableTransfer() {
    if (source_ && target_) {
        ORVMatchContainer::gUnmatchClass(source_, target_);
    }
    ORVAdapter::gClose(kAdapter, kSourceName);
    ORVAdapter::gClose(kAdapter, kTargetName);
    ORVAdapter::gGetError(true);
}

RunCounts TableTransfer::Run(ORVAlgorithm::DataTransferMode mode, ORVAlgorithm::TargetMatchMode matchMode,
                             uint32_t writeBatchSize) {
    RunCounts counts;
    if (!IsReady()) {
        counts.status = status_;
        return counts;
    }
    using Clock = std::chrono::steady_clock;
    Clock::time_point releaseStart;
    {
        // Every run reads from the first row: a counter left by an earlier run would skip as many rows.
        uint32_t resume = 0;
        ORVAlgorithm algorithm(kBatchSize, writeBatchSize, resume);
        algorithm.SetDataTransferMode(mode);
        algorithm.SetTargetMatchMode(matchMode);
        algorithm.crcFilePath = crcFile_;
        ReferenceSaved hooks;
        algorithm.UE().Advise(&hooks);
        CountAtTransactionEnd counting(algorithm, counts);
        ORVConnection& written = *target_->GetConnectionP();
        written.UE().Advise(&counting);
        bool deltaFlushed = false;
        const Clock::time_point start = Clock::now();
        const double cpuStart = CpuSeconds(RUSAGE_SELF);
        const double threadCpuStart = CpuSeconds(RUSAGE_THREAD);
        try {
            counts.status = algorithm.DataTransfer(*source_, *target_, nullptr, deltaFlushed);
        } catch (const ORVCommFailureException& lost) {
            // A connection was lost: the run stops with its cause; a new transfer reconnects.
            counts.status = lost.GetStatus();
            counts.status.Add(ORVFatalAt(__FILE__, __LINE__, ORVStatusNumber::StopTransfer));
            ORVCommFailureException::ClearGlbCommFailureException();
        }
        counts.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        counts.cpuSeconds = CpuSeconds(RUSAGE_SELF) - cpuStart;
        counts.threadCpuSeconds = CpuSeconds(RUSAGE_THREAD) - threadCpuStart;
        algorithm.UE().UnAdvise(&hooks);
        written.UE().UnAdvise(&counting);
        Count(algorithm, mode, counts);
        releaseStart = Clock::now();
    }
    counts.releaseSeconds = std::chrono::duration<double>(Clock::now() - releaseStart).count();
    return counts;
}

std::string StatusText(const ORVStatus& status) {
    std::string text = ORVStatusText(status).AsUTF8();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

std::string ModeName(ORVAlgorithm::DataTransferMode mode) {
    switch (mode) {
        case ORVAlgorithm::FullTransfer:
            return "full transfer (data transfer mode 0)";
        case ORVAlgorithm::NetChange:
            return "net change from the change log (data transfer mode 1)";
        case ORVAlgorithm::DeferredActions:
            return "deferred actions (data transfer mode 2)";
        case ORVAlgorithm::CrcSkip:
            return "changed rows only, through the CRC file (data transfer mode 3)";
    }
    return "data transfer mode " + std::to_string(static_cast<int>(mode));
}

std::string MatchModeName(ORVAlgorithm::TargetMatchMode mode) {
    switch (mode) {
        case ORVAlgorithm::NoMatch:
            return "every row a new target (target match mode 0)";
        case ORVAlgorithm::ManualMatch:
            return "targets assigned by a hook (target match mode 1)";
        case ORVAlgorithm::KeyMatch:
            return "targets found by key (target match mode 2)";
        case ORVAlgorithm::PreloadedKeyMatch:
            return "targets found by key among all targets read first (target match mode 3)";
    }
    return "target match mode " + std::to_string(static_cast<int>(mode));
}

}  // namespace orvdemo
