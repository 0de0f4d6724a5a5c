/*
 * Gives an action's record a slave process to run in, and keeps slaves for later calls. Acquire
 * looks among the slaves the call already has, then in the idle cache, and starts a new process
 * last. Slaves are keyed by host, so the records of one machine share a slave within a call. The
 * callback from CreateCallback goes to each slave when it is initialised, so the call must hold it
 * before the first Acquire. EndCall returns the slaves to the cache or closes their connections,
 * and empties the call.
 */
#include "ServerMain/ORVSlavePool.h"

#include <atomic>
#include <fstream>
#include <string>

#include "KXBinaryStream.h"
#include "KXCommandLine.h"
#include "ORVServer/ORVByteArray.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerMain/ORVExecutionAction.h"
#include "ServerMain/ORVLoadedConfiguration.h"
#include "ServerMain/ORVSlaveActivation.h"
#include "ServerSlaveCallback/ORVServerSlaveCallback.h"
#include "message/ORVMessage.h"
#include "output/ORVOutStream.h"
#include "status/ORVExceptions.h"
#include "util/ORVNoCase.h"

namespace {

using ServerCfg::CompInstance;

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
        // Skips the unit behind the number, so that the next read starts at the next key.
        info.ignore(64, '\n');
    }
    // The division rounds down, so the load rounds up: with 1000 in total and 49 available, 4900 /
    // 1000 is 4 and the load 96.
    return total == 0 || available > total ? 0 : static_cast<int32_t>(100 - available * 100 / total);
}

// "<type>.<instance>", the output id without an execution instance, and the host when remote.
KXString SlaveDisplayName(const CompInstance* execution, int32_t outputId, bool remote) {
    KXString name;
    if (execution) {
        name = (execution->compType ? execution->compType->name : KXString()) + u"." + execution->name;
    } else {
        name.Format(u"%d", outputId);
    }
    // A remote host implies an execution instance, because Acquire takes the host name from it.
    // The pointer is therefore not asked again here.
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
    // The load is added from 96 percent on; 95 does not count yet.
    if (load > 95) {
        status.SetContext(ORVServerText(5226), ORVData(KXString().Format(u"%d %%", load)));
    }
    return status;
}

}  // namespace

// One lock for the whole process, made at the first call. Acquire holds it while it reads the
// configuration's image and passes it to a new slave.
ORVOrderedLock& SlaveInitLock() {
    static ORVOrderedLock lock{ORVLockPlace::SlaveInit, "SlaveInitLock"};
    return lock;
}

// ---- RunningSlaveEntry ------------------------------------------------------------------------------

RunningSlaveEntry::RunningSlaveEntry(int32_t outputId, ORVSlaveOwner& owner, IUnknown* slave,
                                     IORVAbortObject* abortObject)
    : outputId_(outputId), owner_(owner), slave_(slave), abortObject_(abortObject) {
    // The registration lasts as long as the entry. The call's slave map holds the entry, so
    // clearing the map also unregisters the slave.
    owner_.RegisterRunningSlave(slave, abortObject);
}

RunningSlaveEntry::~RunningSlaveEntry() {
    owner_.UnregisterRunningSlave(slave_.Get());
}

// ---- Hosts ------------------------------------------------------------------------------------------

ORVSlavePool::Host ORVSlavePool::Host::Of(const KXString& hostName, bool remote) {
    // A name is resolved only for a remote host. The address is the key, so two names of one
    // machine share a slave.
    Host host{remote ? KXIPAddress(hostName) : KXIPAddress::MyAddress(), KXString()};
    if (!remote && !host.address.Defined()) {
        // A machine whose own name does not resolve still keeps its idle slaves.
        host.address = KXIPAddress(0x7F000001u);
    }
    if (!host.address.Defined()) {
        // Kept only without an address, so that two hosts that do not resolve remain two keys.
        host.unresolvedName = hostName;
    }
    return host;
}

// Orders by address first. Resolved hosts have an empty name, so equal addresses make equal keys.
// Unresolved ones differ by name without regard to case: "alpha" and "ALPHA" share an entry.
bool ORVSlavePool::Host::operator<(const Host& other) const {
    if (!(address == other.address)) {
        return address < other.address;
    }
    return ORVNoCase()(unresolvedName, other.unresolvedName);
}

// ---- The pool ---------------------------------------------------------------------------------------

ORVSlavePool::ORVSlavePool(ORVSlaveOwner& owner, ORVMainRun& run, ORVServerOutput& output,
                           ORVLoadedConfiguration& loaded)
    : owner_(owner), run_(run), output_(output), loaded_(loaded), idle_(new InactiveSlavesCache) {}

orvcom::ComPtr<ORVServerSlaveCallback> ORVSlavePool::CreateCallback(ORVStatus& status) {
    // Shared by all pools of the process and counted atomically, so two callbacks made at the same
    // time get connections of different names.
    static std::atomic<int32_t> glbSlaveConnections{0};
    ORVPropertyCollection properties;
    ORVAdapter* adapter = loaded_.Adapter(properties);
    if (!adapter) {
        status.Add(ORVServerStatus(ORV::Fatal, 5088, __FILE__, __LINE__));
        return nullptr;
    }
    const KXString name = KXString().Format(u"ORVSlaveConnection_%d", ++glbSlaveConnections);
    KXSmartPtr<ORVConnection> connection = adapter->Open(name, properties);
    if (!connection) {
        status.Add(ORVAdapter::gGetError(true));
        return nullptr;
    }
    orvcom::Object<ORVServerSlaveCallback>* made = nullptr;
    if (FAILED(orvcom::CreateObject(&made))) {
        // No callback has taken the connection over yet, so it must be closed here.
        connection->Close();
        status.Add(ORVServerStatus(ORV::Fatal, 5090, __FILE__, __LINE__));
        return nullptr;
    }
    orvcom::ComPtr<ORVServerSlaveCallback> callback(made);
    callback->Initialise(output_, run_, loaded_.Config(), connection);
    return callback;
}

// The returned pointer is borrowed: the call's entry holds the reference until EndCall. If no
// slave could be had, the last attempt throws and an earlier one returns null. That null is stored
// as well and would be found again, so the call must be ended before the same host is tried anew.
IORVServerSlave5* ORVSlavePool::Acquire(const ExecutionAction& record, Call& call, Host& host,
                                        int32_t& outputId, bool lastAttempt) {
    const CompInstance* execution = record.executionInstance;
    const KXString hostName = execution ? execution->server : KXString();
    // This computer's name stands for this computer, as no name does.
    const bool remote = !hostName.IsNull() && !ORVNoCaseEqual(hostName, LocalHostName());
    host = Host::Of(hostName, remote);
    // The first record on a host gives the slave its output id and display name; later records on
    // that host take over the id.
    const auto found = call.slaves.find(host);
    if (found != call.slaves.end()) {
        outputId = found->second.outputId;
        return found->second.slave.Get();
    }

    outputId = owner_.NewThreadId();
    const KXString displayName = SlaveDisplayName(execution, outputId, remote);
    owner_.SetThreadDisplayName(outputId, displayName);

    std::u16string slaveName;
    std::u16string language;
    InitTexts(displayName, slaveName, language);
    const orvcom::Bstr nameText{std::u16string_view(slaveName)};
    const orvcom::Bstr languageText{std::u16string_view(language)};
    orvcom::ComPtr<IORVAbortObject> abort;
    // Binds a slave to this call, for an idle one and a new one alike. Init3 also fills abort,
    // which the running entry below registers with the owner.
    const auto init = [&](IORVServerSlave5* slave, int32_t size, const unsigned char* bytes) {
        const orvcom::Variant image = ORVNewByteArray(bytes, size, size);
        return slave->Init3(outputId, nameText.Get(), call.callback.Get(), size, image, languageText.Get(),
                            ORVCurrentVerboseMode, StdConsole.IsOpen() ? VARIANT_TRUE : VARIANT_FALSE,
                            StdConsoleToFile.IsOpen() ? VARIANT_TRUE : VARIANT_FALSE,
                            ORVActivateStack ? VARIANT_TRUE : VARIANT_FALSE, abort.Put());
    };

    orvcom::ComPtr<IORVServerSlave5> slave;
    HRESULT hr = E_FAIL;
    if (host.address.Defined()) {
        const orvcom::ComPtr<IORVServerSlave> idle =
            idle_->TakeSlave(host.address, call.planInstances, call.toClose);
        // An idle slave without this interface leaves slave empty, so a new process is started
        // below.
        if (idle && SUCCEEDED(idle->QueryInterface(IORVServerSlave5::iid, slave.PutVoid())) && slave) {
            // It keeps the configuration it has.
            hr = init(slave.Get(), 0, nullptr);
        }
    }
    std::u16string reason;
    if (!slave) {
        hr = CreateSlaveProcess(
            remote ? std::u16string_view(hostName.c_str(), hostName.Length()) : std::u16string_view(),
            slave.Put(), &reason);
        if (SUCCEEDED(hr) && slave) {
            const ORVOrderedGuard slaveInit(SlaveInitLock());
            const ServerCfg::Cfg* config = loaded_.Config();
            const KXBinaryStream* image = config ? config->stream : nullptr;
            hr = init(slave.Get(), image ? static_cast<int32_t>(image->Size()) : 0,
                      image ? static_cast<const unsigned char*>(image->GetBuffer()) : nullptr);
        } else if (SUCCEEDED(hr)) {
            // Success without a slave counts as a failure, so that hr alone decides below.
            hr = E_FAIL;
        }
    }
    if (FAILED(hr) && lastAttempt) {
        // Thrown before the entry is made, so the call keeps nothing for this host.
        throw SlaveStartFailure(hostName, hr, reason);
    }
    Call::Slave& entry = call.slaves[host];
    entry.outputId = outputId;
    entry.slave = slave;
    if (slave) {
        entry.running = new RunningSlaveEntry(outputId, owner_, slave.Get(), abort.Get());
    }
    return entry.slave.Get();
}

// Either text can carry a second part behind a null character: a slave "T.I" with a console file
// becomes "T.I", null, file name, and the language becomes "ENU", null, "/NoTimeout". The language
// ends with the null even without a switch. The strings must therefore be passed on with their
// length, as Acquire does.
void ORVSlavePool::InitTexts(const KXString& displayName, std::u16string& slaveName,
                             std::u16string& language) {
    const ORVSlaveOwner::StartLine line = owner_.SlaveStartLine();
    slaveName.assign(displayName.c_str(), displayName.Length());
    if (!line.consoleFile.IsNull()) {
        slaveName += u'\0';
        slaveName.append(line.consoleFile.c_str(), line.consoleFile.Length());
    }
    const std::shared_ptr<ORVMessage> messages = ORVAdapter::GetMessageFile();
    // Without a message file the slave is told ENU.
    const KXString code = messages ? messages->GetLanguage() : KXString(u"ENU");
    language.assign(code.c_str(), code.Length());
    language += u'\0';
    if (line.noTimeout) {
        language += u"/NoTimeout";
    }
}

void ORVSlavePool::EndCall(Call& call, bool cache) {
    for (auto& [host, entry] : call.slaves) {
        // An attempt that found no slave left an empty entry.
        if (!entry.slave) {
            continue;
        }
        // A host without an address cannot be a key of the cache, so its slave is let go even when
        // caching is wanted.
        if (cache && host.address.Defined()) {
            idle_->PutSlave(entry.slave.Get(), host.address, call.toClose);
            continue;
        }
        for (const int32_t instance : call.toClose) {
            entry.slave->CloseConnection(instance);
        }
    }
    // Drops the references and, with the running entries, the registrations at the owner. Until
    // here the pointers from Acquire may be used.
    call.slaves.clear();
}
