// The walk of a plan in slave processes: one slave per host for the whole call, the attempts and
// replays of each record with the two property buffers both ways, and at the end the slaves handed
// to the idle-slave cache or closed.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "ComObject.h"
#include "KXBinaryStream.h"
#include "KXCommandLine.h"
#include "ORVServer/ORVByteArray.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerConfig/ORVDeltaProperties.h"
#include "ServerConfig/ORVIdAllocation.h"
#include "ServerConfig/ORVPropertyBuffer.h"
#include "ServerMain/ORVServerMain.h"
#include "ServerMain/ORVSlaveActivation.h"
#include "ServerSlaveCallback/ORVServerSlaveCallback.h"
#include "message/ORVMessage.h"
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

// The share of the machine's memory in use, in percent; 0 when it cannot be told.
int32_t MemoryLoad() {
    std::ifstream info("/proc/meminfo");
    uint64_t total = 0;
    uint64_t available = 0;
    std::string key;
    uint64_t value = 0;
    while (info >> key >> value) {
        if (key == "MemTotal:") {
            total = value;
        } else if (key == "MemAvailable:") {
            available = value;
        }
        info.ignore(64, '\n');
    }
    return total == 0 || available > total ? 0 : static_cast<int32_t>(100 - available * 100 / total);
}

// A VT_ARRAY | VT_UI1 of `capacity` bytes holding the first `size`.
orvcom::Variant ByteArray(const unsigned char* bytes, int32_t size, int32_t capacity) {
    orvcom::Variant buffer;
    buffer.vt = VT_ARRAY | VT_UI1;
    buffer.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(capacity));
    if (buffer.parray && size > 0) {
        void* data = nullptr;
        SafeArrayAccessData(buffer.parray, &data);
        std::memcpy(data, bytes, static_cast<size_t>(size));
        SafeArrayUnaccessData(buffer.parray);
    }
    return buffer;
}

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

// "<type>.<instance>", the output id without an execution instance, and the host when remote.
KXString SlaveDisplayName(const CompInstance* execution, int32_t outputId, bool remote) {
    KXString name;
    if (execution) {
        name = (execution->compType ? execution->compType->name : KXString()) + u"." + execution->name;
    } else {
        name.Format(u"%d", outputId);
    }
    if (remote) {
        name += u" (" + execution->server + u")";
    }
    return name;
}

// No slave could be started or bound on the host (none: this computer): fatal 5106 or 5107 with the
// code, why the host could not be used (in ssh's words where it was ssh), and the memory load when
// the machine is nearly out of memory.
ORVStatus SlaveStartFailure(const KXString& hostName, HRESULT hr, const std::u16string& reason) {
    ORVStatus status = hostName.IsNull() ? ORVServerStatus(ORV::Fatal, 5106, __FILE__, __LINE__)
                                         : ORVServerStatus(ORV::Fatal, 5107, __FILE__, __LINE__, hostName);
    status.SetContext(ORVServerText(5108), ORVData(KXString().Format(u"0x%08X", static_cast<uint32_t>(hr))));
    if (!reason.empty()) {
        status.SetContext(ORVServerText(5265), ORVData(KXString(reason.c_str())));
    }
    const int32_t load = MemoryLoad();
    if (load > 95) {
        status.SetContext(ORVServerText(5226), ORVData(KXString().Format(u"%d %%", load)));
    }
    return status;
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

// The host a slave runs on: its address, and its name when the name does not resolve here, so that
// two such hosts never share one slave.
struct ORVServerMain::SlaveHost {
    KXIPAddress address;
    KXString unresolvedName;

    // The host of that name, this computer for none.
    static SlaveHost Of(const KXString& hostName, bool remote) {
        SlaveHost host{remote ? KXIPAddress(hostName) : KXIPAddress::MyAddress(), KXString()};
        if (!remote && !host.address.Defined()) {
            // A machine whose own name does not resolve still keeps its idle slaves.
            host.address = KXIPAddress(0x7F000001u);
        }
        if (!host.address.Defined()) {
            host.unresolvedName = hostName;
        }
        return host;
    }

    bool operator<(const SlaveHost& other) const {
        if (!(address == other.address)) {
            return address < other.address;
        }
        return ORVNoCase()(unresolvedName, other.unresolvedName);
    }
};

struct ORVServerMain::SlaveCall {
    struct Slave {
        int32_t outputId = -1;
        orvcom::ComPtr<IORVServerSlave5> slave;
        // Registers the slave's abort object with the main while the slave serves the call.
        KXSmartPtr<RunningSlaveEntry> running;
    };
    orvcom::ComPtr<ORVServerSlaveCallback> callback;
    std::map<SlaveHost, Slave> slaves;
    std::vector<int32_t> planInstances;
    std::vector<int32_t> toClose;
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
    SlaveHost host;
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
    call.callback = CreateSlaveCallback(opened);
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
    EndSlaveCall(call, !IsAbortRequested() && inactiveSlaves_->GetTimeout() != 0);
    call.callback->Close();
}

void ORVServerMain::RunWithReplays(const ExecutionAction& record, int32_t index,
                                   const ORVReplaySettings& replays, SlaveCall& call) {
    Attempt attempt;
    while (attempt.number <= replays.maxNumber && !IsAbortRequested()) {
        IORVServerSlave5* slave =
            AcquireSlave(record, call, attempt.host, attempt.outputId, attempt.number >= replays.maxNumber);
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

void ORVServerMain::EndSlaveCall(SlaveCall& call, bool cache) {
    for (auto& [host, entry] : call.slaves) {
        if (!entry.slave) {
            continue;
        }
        if (cache && host.address.Defined()) {
            inactiveSlaves_->PutSlave(entry.slave.Get(), host.address, call.toClose);
            continue;
        }
        for (const int32_t instance : call.toClose) {
            entry.slave->CloseConnection(instance);
        }
    }
    call.slaves.clear();
}

IORVServerSlave5* ORVServerMain::AcquireSlave(const ExecutionAction& record, SlaveCall& call, SlaveHost& host,
                                              int32_t& outputId, bool lastAttempt) {
    const CompInstance* execution = record.executionInstance;
    const KXString hostName = execution ? execution->server : KXString();
    // This computer's name stands for this computer, as no name does.
    const bool remote = !hostName.IsNull() && !ORVNoCaseEqual(hostName, LocalHostName());
    host = SlaveHost::Of(hostName, remote);
    const auto found = call.slaves.find(host);
    if (found != call.slaves.end()) {
        outputId = found->second.outputId;
        return found->second.slave.Get();
    }

    outputId = NewThreadId();
    const KXString displayName = SlaveDisplayName(execution, outputId, remote);
    SetThreadDisplayName(outputId, displayName);

    std::u16string slaveName;
    std::u16string language;
    SlaveInitTexts(displayName, slaveName, language);
    const orvcom::Bstr nameText{std::u16string_view(slaveName)};
    const orvcom::Bstr languageText{std::u16string_view(language)};
    orvcom::ComPtr<IORVAbortObject> abort;
    const auto init = [&](IORVServerSlave5* slave, int32_t size, const unsigned char* bytes) {
        const orvcom::Variant image = ByteArray(bytes, size, size);
        return slave->Init3(outputId, nameText.Get(), call.callback.Get(), size, image, languageText.Get(),
                            ORVCurrentVerboseMode, StdConsole.IsOpen() ? VARIANT_TRUE : VARIANT_FALSE,
                            StdConsoleToFile.IsOpen() ? VARIANT_TRUE : VARIANT_FALSE,
                            ORVActivateStack ? VARIANT_TRUE : VARIANT_FALSE, abort.Put());
    };

    orvcom::ComPtr<IORVServerSlave5> slave;
    HRESULT hr = E_FAIL;
    if (host.address.Defined()) {
        const orvcom::ComPtr<IORVServerSlave> idle =
            inactiveSlaves_->TakeSlave(host.address, call.planInstances, call.toClose);
        if (idle && SUCCEEDED(idle->QueryInterface(IORVServerSlave5::iid, slave.PutVoid())) && slave) {
            // It keeps the configuration it has.
            hr = init(slave.Get(), 0, nullptr);
        }
    }
    std::u16string reason;
    if (!slave) {
        hr = CreateSlaveProcess(remote ? std::u16string_view(hostName.c_str(), hostName.Length()) : std::u16string_view(),
                                slave.Put(), &reason);
        if (SUCCEEDED(hr) && slave) {
            const Guard slaveInit(SlaveInitLock());
            const KXBinaryStream* image = GetConfig() ? GetConfig()->stream : nullptr;
            hr = init(slave.Get(), image ? static_cast<int32_t>(image->Size()) : 0,
                      image ? static_cast<const unsigned char*>(image->GetBuffer()) : nullptr);
        } else if (SUCCEEDED(hr)) {
            hr = E_FAIL;
        }
    }
    if (FAILED(hr) && lastAttempt) {
        throw SlaveStartFailure(hostName, hr, reason);
    }
    SlaveCall::Slave& entry = call.slaves[host];
    entry.outputId = outputId;
    entry.slave = slave;
    if (slave) {
        entry.running = new RunningSlaveEntry(outputId, *this, slave.Get(), abort.Get());
    }
    return entry.slave.Get();
}

void ORVServerMain::SlaveInitTexts(const KXString& displayName, std::u16string& slaveName,
                                   std::u16string& language) {
    slaveName.assign(displayName.c_str(), displayName.Length());
    const Guard state(ServerLock());
    if (!consoleFileName_.IsNull()) {
        slaveName += u'\0';
        slaveName.append(consoleFileName_.c_str(), consoleFileName_.Length());
    }
    const std::shared_ptr<ORVMessage> messages = ORVAdapter::GetMessageFile();
    const KXString code = messages ? messages->GetLanguage() : KXString(u"ENU");
    language.assign(code.c_str(), code.Length());
    language += u'\0';
    // The slave needs only this switch of the main's line, which may hold the repository's password.
    if (!initString_.IsNull() && KXCommandLine(initString_, u"-/", u":=", false).ArgPresent(u"NoTimeout")) {
        language += u"/NoTimeout";
    }
}

void ORVServerMain::ReleaseSlaveBeforeReplay(const SlaveHost& host, SlaveCall& call) {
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
    buffers.delta = ByteArray(deltaBytes, buffers.deltaSize, kPropertyBufferSize);
    buffers.user = ByteArray(userBytes, buffers.userSize, kPropertyBufferSize);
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
