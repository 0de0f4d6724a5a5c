// The walk of a plan in slave processes: one slave per host for the whole call (ORVSlavePool.h), the
// attempts and replays of each record with the two property buffers both ways, and at the end the
// slaves handed to the idle-slave cache or closed.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "ComObject.h"
#include "KXBinaryStream.h"
#include "ORVServer/ORVByteArray.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerConfig/ORVDeltaProperties.h"
#include "ServerConfig/ORVIdAllocation.h"
#include "ServerConfig/ORVPropertyBuffer.h"
#include "ServerMain/ORVServerMain.h"
#include "ServerSlaveCallback/ORVServerSlaveCallback.h"
#include "output/ORVOutStream.h"
#include "status/ORVExceptions.h"

namespace {

using Guard = ORVOrderedGuard;
using namespace ServerCfg;

// ORVMTMaxInitialDelay, read when the library loads: many servers started at once spread their
// first actions over that many seconds.
const int32_t glbMaxInitialDelay = [] {
    const char* text = std::getenv("ORVMTMaxInitialDelay");
    return text ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : 0;
}();

// The first `size` bytes a slave handed back; false when its array does not hold them.
bool TakeBytes(const VARIANT& buffer, int32_t size, std::vector<unsigned char>& bytes) {
    bytes.clear();
    if (size <= 0) {
        return size == 0;
    }
    std::span<const uint8_t> array;
    if (!ORVByteArrayOf(buffer, array) || static_cast<size_t>(size) > array.size()) {
        return false;
    }
    bytes.assign(array.begin(), array.begin() + size);
    return true;
}

// A collection encoded for its buffer; one that does not fit is refused whole (5229), never cut.
int32_t EncodeInto(const ORVPropertyCollection& collection, unsigned char* buffer) {
    KXBinaryStream encoding(true);
    WritePropertyCollection(collection, encoding);
    int32_t size = 0;
    const ORVStatus fits = CopyToPropertyBuffer(encoding, buffer, kPropertyBufferSize, size);
    if (fits.IsError()) {
        throw fits;
    }
    return size;
}

// The ids of the instances the plan's records touch (a record's instance, else its couple's two), in
// the order first met.
std::vector<int32_t> PlanInstances(const ExecutionActionVWithRefCount& plan) {
    std::vector<int32_t> ids;
    for (const ExecutionAction& record : plan.records) {
        std::vector<const CompInstance*> touched;
        if (record.instance) {
            touched = {record.instance};
        } else if (record.instanceCouple) {
            touched = {record.instanceCouple->instance1, record.instanceCouple->instance2};
        }
        for (const CompInstance* instance : touched) {
            if (instance && std::find(ids.begin(), ids.end(), instance->id) == ids.end()) {
                ids.push_back(instance->id);
            }
        }
    }
    return ids;
}

}  // namespace

// The slaves of one execution call (ORVSlavePool.h), with what the walk keeps of its own.
struct ORVServerMain::SlaveCall : ORVSlavePool::Call {
    // The output id whose job action an attempt runs in now; -1 between attempts.
    int32_t openJobAction = -1;
};

struct ORVServerMain::Attempt {
    // 64 bits: one past the largest replay count must not wrap.
    int64_t number = 0;
    ORVCommFailureEnum replay = ORV_NOCOMMFAILURE;
    orvcom::Bstr parameter;
    int32_t skipFirstN = 0;
    int32_t outputId = -1;
    ORVSlavePool::Host host;
};

void ORVServerMain::ExecuteActionsWithReplay(ExecutionActionVWithRefCount& plan) {
    std::vector<bool> posted(plan.records.size(), false);
    const auto post = [&](size_t from) {
        for (size_t i = from; i < plan.records.size(); ++i) {
            if (!posted[i]) {
                posted[i] = true;
                plan.records[i].doneEvent->Post();
            }
        }
    };
    SlaveCall call;
    ORVStatus opened;
    call.callback = slaves_.CreateCallback(opened);
    if (!call.callback) {
        post(0);
        Fail(opened);
    }
    call.planInstances = PlanInstances(plan);
    call.toClose = call.planInstances;

    const ORVReplaySettings replays = ReplaySettings();
    size_t i = 0;
    try {
        for (; i < plan.records.size() && !IsAbortRequested(); ++i) {
            const ExecutionAction& record = plan.records[i];
            for (const KXSmartPtr<ORVDoneEvent>& wait : record.waits) {
                wait->Wait();
            }
            if (IsAbortRequested()) {
                break;
            }
            RunWithReplays(record, static_cast<int32_t>(i), replays, call);
            posted[i] = true;
            record.doneEvent->Post();
            OutStream.flush();
            ErrStream.flush();
        }
    } catch (...) {
        post(i);
        if (call.openJobAction != -1) {
            EndLogJobAction(call.openJobAction, 3);
            MarkJobActionFatal(call.openJobAction);
        } else {
            AbortAllSlaves();
        }
        // Neither cached nor closed: the run is over for them. The callback is closed all the same:
        // the slaves' channels may let go of it late, on their own threads, even while the process
        // ends, and its repository connection must not go then.
        call.slaves.clear();
        call.callback->Close();
        throw;
    }
    post(0);
    slaves_.EndCall(call, !IsAbortRequested() && slaves_.IdleSlaves().GetTimeout() != 0);
    call.callback->Close();
}

void ORVServerMain::RunWithReplays(const ExecutionAction& record, int32_t index,
                                   const ORVReplaySettings& replays, SlaveCall& call) {
    Attempt attempt;
    while (attempt.number <= replays.maxNumber && !IsAbortRequested()) {
        IORVServerSlave5* slave = slaves_.Acquire(record, call, attempt.host, attempt.outputId,
                                                  attempt.number >= replays.maxNumber);
        if (!slave) {
            attempt.number++;
        } else {
            call.callback->ResetJobActionFlags(attempt.outputId, &record, index);
            OpenJobAction(attempt.outputId, record, index);
            if (!record.action || !record.action->enabled) {
                attempt.number = int64_t{replays.maxNumber} + 1;
            } else {
                call.openJobAction = attempt.outputId;
                RunAttempt(record, slave, call, attempt);
                call.openJobAction = -1;
            }
        }
        if (attempt.number <= replays.maxNumber) {
            ReleaseSlaveBeforeReplay(attempt.host, call);
            if (!replays.skipFirstN) {
                attempt.skipFirstN = 0;
            }
        }
    }
}

void ORVServerMain::ReleaseSlaveBeforeReplay(const ORVSlavePool::Host& host, SlaveCall& call) {
    call.slaves.erase(host);
    OutStream << ORVServerText(5219) << u"\n" << std::endl;
    SleepUnlessAborted(ReplaySettings().delaySeconds);
}

// The two property buffers of one ExecuteAction4: the net-change values of the record's class couple
// and the user properties, as the slave is handed them and hands them back.
struct ORVServerMain::AttemptBuffers {
    const ClassCouple* classCouple = nullptr;
    int32_t deltaSize = 0;
    orvcom::Variant delta;
    int32_t userSize = 0;
    orvcom::Variant user;
};

void ORVServerMain::RunAttempt(const ExecutionAction& record, IORVServerSlave5* slave, SlaveCall& call,
                               Attempt& attempt) {
    const int64_t maxNumber = ReplaySettings().maxNumber;
    if (glbMaxInitialDelay > 0) {
        std::mt19937 random(static_cast<uint32_t>(std::time(nullptr)) + static_cast<uint32_t>(attempt.outputId));
        SleepUnlessAborted(static_cast<int32_t>(random() % static_cast<uint32_t>(glbMaxInitialDelay)));
    }
    AttemptBuffers buffers;
    FillAttemptBuffers(record, call, buffers);
    const HRESULT hr = CallExecuteAction(record, slave, attempt, buffers);
    const bool failed = FAILED(hr);
    const bool last = CountAttempt(hr, slave, call, attempt, maxNumber);
    if (!failed && !IsAbortRequested()) {
        TakeAttemptBuffers(record, call, buffers);
    }
    EndLogJobAction(attempt.outputId, last ? 0 : failed ? 2 : 1);
}

void ORVServerMain::FillAttemptBuffers(const ExecutionAction& record, SlaveCall& call,
                                       AttemptBuffers& buffers) {
    const Action& action = *record.action;
    unsigned char deltaBytes[kPropertyBufferSize];
    if (action.GetType() == Action::DataTransferType) {
        buffers.classCouple = static_cast<const DataTfrAction&>(action).classCouple;
        ORVPropertyCollection values;
        const ORVStatus loaded = LoadDeltaProperties(call.callback->SlaveConnection(), buffers.classCouple,
                                                     record.instanceCouple, values);
        if (loaded.IsError()) {
            throw loaded;
        }
        buffers.deltaSize = EncodeInto(values, deltaBytes);
    }
    unsigned char userBytes[kPropertyBufferSize];
    {
        const Guard repository(RepositoryLock());
        buffers.userSize = EncodeInto(loaded_.UserProperties(), userBytes);
    }
    buffers.delta = ORVNewByteArray(deltaBytes, buffers.deltaSize, kPropertyBufferSize);
    buffers.user = ORVNewByteArray(userBytes, buffers.userSize, kPropertyBufferSize);
}

HRESULT ORVServerMain::CallExecuteAction(const ExecutionAction& record, IORVServerSlave5* slave,
                                         Attempt& attempt, AttemptBuffers& buffers) {
    KXString argument;
    {
        const Guard state(ServerLock());
        argument = runArgument_;
    }
    const orvcom::Bstr argumentText{std::u16string_view(argument.c_str(), argument.Length())};
    const Action& action = *record.action;
    BSTR parameter = attempt.parameter.Detach();
    const HRESULT hr = slave->ExecuteAction4(
        action.profile ? action.profile->id : 0, static_cast<uint32_t>(action.position),
        record.instanceCouple ? record.instanceCouple->id : 0, record.instance ? record.instance->id : 0,
        argumentText.Get(), static_cast<int32_t>(attempt.number), &attempt.replay, &parameter,
        &attempt.skipFirstN, kPropertyBufferSize, &buffers.deltaSize, &buffers.delta, kPropertyBufferSize,
        &buffers.userSize, &buffers.user);
    attempt.parameter = orvcom::Bstr::Adopt(parameter);
    return hr;
}

bool ORVServerMain::CountAttempt(HRESULT hr, IORVServerSlave5* slave, SlaveCall& call, Attempt& attempt,
                                 int64_t maxNumber) {
    if (attempt.replay == ORV_COMMFAILURE_REPLAY || FAILED(hr)) {
        attempt.number++;
    } else if (!IsAbortRequested() &&
               (call.callback->SlaveAbortRequested() || call.callback->FatalTransactionLogged())) {
        attempt.number++;
    } else {
        attempt.number = maxNumber + 1;
    }
    const bool last = attempt.number > maxNumber;
    if (last) {
        if (call.callback->SlaveAbortRequested()) {
            output_.ReportFatal(attempt.outputId);
        }
        CheckSlaveCallResult(hr, slave, IORVServerSlave5::iid);
    }
    return last;
}

void ORVServerMain::TakeAttemptBuffers(const ExecutionAction& record, SlaveCall& call,
                                       AttemptBuffers& buffers) {
    std::vector<unsigned char> bytes;
    if (!TakeBytes(buffers.delta, buffers.deltaSize, bytes) || buffers.deltaSize > kPropertyBufferSize) {
        throw ORVServerStatus(ORV::Error, 5229, __FILE__, __LINE__, buffers.deltaSize, kPropertyBufferSize);
    }
    if (!bytes.empty() && buffers.classCouple) {
        KXMemoryBuffer memory(bytes.data(), static_cast<uint32_t>(bytes.size()));
        KXBinaryStream reader(memory);
        ORVPropertyCollection values;
        ReadPropertyCollection(reader, values);
        const ORVStatus saved = SaveDeltaProperties(call.callback->SlaveConnection(), buffers.classCouple,
                                                    record.instanceCouple, values);
        if (saved.IsError()) {
            throw saved;
        }
    }
    if (!TakeBytes(buffers.user, buffers.userSize, bytes) || buffers.userSize > kPropertyBufferSize) {
        throw ORVServerStatus(ORV::Error, 5229, __FILE__, __LINE__, buffers.userSize, kPropertyBufferSize);
    }
    if (!bytes.empty()) {
        KXMemoryBuffer memory(bytes.data(), static_cast<uint32_t>(bytes.size()));
        KXBinaryStream reader(memory);
        // Its warnings are printed by it.
        ReadPropertyDelta(reader, loaded_.UserProperties(), loaded_.UserParamService().GetPtr());
    }
}
