/*
 * Runs the slave's end of a main and slave server pair over COM. An Init call binds the main's
 * callback, restarts the output writer and can replay a serialized configuration; later calls open
 * and close that configuration's connections. These calls hold callLock_, gather what goes wrong
 * in a local status and finish in CheckStatus, which delivers the output and pings the main.
 * Stream text passes through OnStreamOutput into output_'s queue. The abort flag has its own lock,
 * so an abort can be requested while a call is running.
 */
#include "ServerSlave/ORVServerSlave.h"

#include <atomic>
#include <cstring>

#include "ComError.h"
#include "KXBinaryStream.h"
#include "KXFactory.h"
#include "KXLockedCOUT.h"
#include "KXStringStream.h"
#include "ORVServer/ORVByteArray.h"
#include "ORVServer/ORVServerEntry.h"
#include "ORVServer/ORVServerGuarded.h"
#include "ORVServer/ORVServerMessage.h"
#include "RpcChannel.h"
#include "ServerCache/UserExitCache.h"
#include "ServerCallBack/ORVServerCallBack.h"
#include "engine/ORVAdapter.h"
#include "status/ORVExceptions.h"
#include "util/ORVMonitoring.h"

namespace {

using Guard = std::lock_guard<KXCriticalSection>;

// The slave constructed last wins; it is null before the first one and after that one is
// destroyed.
std::atomic<ORVServerSlave*> glbCurrentSlave{nullptr};

}  // namespace

ORVServerSlave::ORVServerSlave()
    : config_(std::make_unique<ServerCfg::Cfg>()), abort_(std::make_shared<SlaveAbortState>()), output_(*this) {
    ORVMonitoring::Start();
    orvcom::Object<ORVAbortObject>* made = nullptr;
    if (SUCCEEDED(orvcom::CreateObject(&made, abort_))) {
        made->QueryInterface(IORVAbortObject::iid, abortObject_.PutVoid());
    }
    outHandler_ = std::make_unique<ORVOutStreamT<ORVServerSlave>>(OutStream, *this);
    errHandler_ = std::make_unique<ORVOutStreamT<ORVServerSlave>>(ErrStream, *this);
    wrnHandler_ = std::make_unique<ORVOutStreamT<ORVServerSlave>>(WrnStream, *this);
    // Published last, so whoever gets the slave from GetCurrentSlave finds its stream handlers
    // already built.
    glbCurrentSlave = this;
}

ORVServerSlave::~ORVServerSlave() {
    // Clears the global only if it still points here: if slave B was constructed after A,
    // destroying A leaves B current.
    ORVServerSlave* self = this;
    glbCurrentSlave.compare_exchange_strong(self, nullptr);
    abortObject_ = nullptr;
    // scriptHost_ was obtained from userExitCache_, so it is let go before the cache; LoadImage
    // keeps the same order.
    scriptHost_ = nullptr;
    userExitCache_.reset();
    ORVMonitoring::Terminate();
    ORVAdapter::gCloseAll(KXString());
    OutStream.flush();
    // What the streams still hold goes to the main before the writer stops.
    wrnHandler_.reset();
    errHandler_.reset();
    outHandler_.reset();
    output_.Stop();
    mainCallbackCookie_.Revoke();
}

// The constructor cannot return a result, so a failure to create the abort object shows as an
// empty abortObject_ and is reported here.
HRESULT ORVServerSlave::FinalConstruct() {
    return abortObject_ ? S_OK : E_OUTOFMEMORY;
}

HRESULT ORVServerSlave::InternalQueryInterface(REFIID riid, void** ppv) {
    return orvcom::QueryInterfaces<IORVServerSlave5, orvcom::Via<IORVServerSlave4, IORVServerSlave5>,
                                   orvcom::Via<IORVServerSlave3, IORVServerSlave5>,
                                   orvcom::Via<IORVServerSlave2, IORVServerSlave5>,
                                   orvcom::Via<IORVServerSlave, IORVServerSlave5>, ISupportErrorInfo>(this, riid, ppv);
}

HRESULT ORVServerSlave::InterfaceSupportsErrorInfo(REFIID riid) {
    // S_FALSE is a success code too, so a caller has to compare with S_OK. An interface added to
    // InternalQueryInterface needs its entry here as well.
    for (const IID& iid : {IORVServerSlave::iid, IORVServerSlave2::iid, IORVServerSlave3::iid, IORVServerSlave4::iid,
                           IORVServerSlave5::iid}) {
        if (riid == iid) {
            return S_OK;
        }
    }
    return S_FALSE;
}

// Hands out a plain pointer without a reference: it does not keep the slave alive, and it can be
// null.
ORVServerSlave* ORVServerSlave::GetCurrentSlave() noexcept {
    return glbCurrentSlave.load();
}

// ---- The older entries ------------------------------------------------------------------------------

HRESULT ORVServerSlave::Init(int32_t Id, IORVServerSlaveCallback* CallBack, int32_t Size, VARIANT ConfigBuffer,
                             BSTR Language, int32_t Verbose, VARIANT_BOOL Console, VARIANT_BOOL Debug) {
    // Init3 refuses a null pRetVal, and this entry has no such parameter, so a local pointer takes
    // the abort object and releases it on return.
    orvcom::ComPtr<IORVAbortObject> abort;
    return Init2(Id, CallBack, Size, ConfigBuffer, Language, Verbose, Console, Debug, abort.Put());
}

HRESULT ORVServerSlave::Init2(int32_t Id, IORVServerSlaveCallback* CallBack, int32_t Size, VARIANT ConfigBuffer,
                              BSTR Language, int32_t Verbose, VARIANT_BOOL Console, VARIANT_BOOL Debug,
                              IORVAbortObject** pRetVal) {
    return Init3(Id, nullptr, CallBack, Size, ConfigBuffer, Language, Verbose, Console, VARIANT_FALSE, Debug, pRetVal);
}

HRESULT ORVServerSlave::SetAbort() {
    // Does not take callLock_, which a running call holds to its end; waiting for it would deliver
    // the abort too late.
    RequestAbort();
    return S_OK;
}

// ---- Init3 ------------------------------------------------------------------------------------------

HRESULT ORVServerSlave::Init3(int32_t Id, BSTR ServerSlaveName, IORVServerSlaveCallback* CallBack, int32_t Size,
                              VARIANT ConfigBuffer, BSTR Language, int32_t Verbose, VARIANT_BOOL Console,
                              VARIANT_BOOL ConsoleToFile, VARIANT_BOOL Debug, IORVAbortObject** pRetVal) {
    // Only ever switched on: a later Init with Debug false leaves it set.
    if (Debug != VARIANT_FALSE) {
        ORVActivateStack = true;
    }
    if (!CallBack) {
        return E_INVALIDARG;
    }
    if (!pRetVal) {
        return E_POINTER;
    }
    *pRetVal = nullptr;
    // Held until CheckStatus has finished, so an Init cannot swap the configuration under a
    // connection being opened or closed.
    const Guard call(callLock_);
    const std::u16string_view name = orvcom::BstrView(ServerSlaveName);
    return Init3Locked(Id, name, CallBack, Size, ConfigBuffer, orvcom::BstrView(Language), Verbose,
                       Console != VARIANT_FALSE, ConsoleToFile != VARIANT_FALSE, Debug != VARIANT_FALSE, pRetVal);
}

HRESULT ORVServerSlave::Init3Locked(int32_t Id, std::u16string_view name, IORVServerSlaveCallback* CallBack,
                                    int32_t Size, const VARIANT& ConfigBuffer, std::u16string_view language,
                                    int32_t Verbose, bool Console, bool ConsoleToFile, bool, IORVAbortObject** pRetVal) {
    orvcom::ComPtr<IORVServerSlaveCallback2> callback;
    // A main without IORVServerSlaveCallback2 is turned away before any state changes, and without
    // CheckStatus.
    const HRESULT asked = CallBack->QueryInterface(IORVServerSlaveCallback2::iid, callback.PutVoid());
    if (FAILED(asked)) {
        return asked;
    }
    ORVStatus status;
    ORVServerGuarded(__FILE__, __LINE__, status, [&] {
        // Init may come again, so the writer is stopped and started afresh once the new callback
        // is attached.
        mainCallbackCookie_.Attach(callback.Get());
        output_.Stop();
        output_.Start();
        slaveId_ = Id;
        ORVCurrentVerboseMode = Verbose;
        {
            // A new Init drops an abort requested earlier.
            const Guard hold(abort_->lock);
            abort_->abortFlag = false;
        }
        // With a Size of zero or less the configuration, log and language stay as they are;
        // callback, id, verbosity and abort flag are still renewed.
        if (Size > 0) {
            // One BSTR carries two values around an embedded NUL: "s1\0logs" gives file name "s1"
            // and folder "logs". Without a NUL, find returns npos, the whole text is the file name
            // and the folder is empty.
            const size_t nul = name.find(u'\0');
            const std::u16string_view fileName = name.substr(0, nul);
            const std::u16string_view folder = nul == std::u16string_view::npos ? std::u16string_view() : name.substr(nul + 1);
            if (ConsoleToFile) {
                OpenConsoleLog(KXString(std::u16string(fileName)), KXString(std::u16string(folder)));
            }
            // The forwarding thread writes the console: an action never waits for it.
            if (Console && !StdConsole.IsOpen()) {
                output_.EchoOnConsole(true);
                InstallSlaveConsoleHandler();
            }
            if (ConsoleToFile || Console) {
                PrintBanner();
            }
            const size_t split = language.find(u'\0');
            InitServerMessageFile(KXString(std::u16string(language.substr(0, split))));
            SetExtraSwitches(KXString(std::u16string(
                split == std::u16string_view::npos ? std::u16string_view() : language.substr(split + 1))));

            std::span<const uint8_t> image;
            // The buffer may be longer than Size, and just the first Size bytes are read; a
            // shorter one is rejected before LoadImage could read past its end.
            if (!ORVByteArrayOf(ConfigBuffer, image) || image.size() < static_cast<size_t>(Size)) {
                throw orvcom::ComError(E_INVALIDARG);
            }
            LoadImage(image.data(), Size, status);
            if (!status.IsOk()) {
                return;
            }
        }
        // LoadImage resets the cache, so a new one is built for each new configuration; without an
        // image the existing one stays.
        if (!userExitCache_) {
            userExitCache_ = std::make_unique<UserExitCache>(*this, *config_, &AdviseServerCallBacks);
        }
        status.Add(userExitCache_->CreateUserExit(false));
        scriptHost_ = userExitCache_->GetUserExit().GetPtr();
    });
    // The caller gets a reference of its own. After a failure *pRetVal remains null, as Init3 set
    // it.
    if (status.IsOk() && abortObject_) {
        *pRetVal = abortObject_.Get();
        (*pRetVal)->AddRef();
    }
    return CheckStatus(status);
}

// Replays the image into a separate Cfg and swaps it in only on success, so a bad image leaves the
// old configuration, its cache and its connections in place.
void ORVServerSlave::LoadImage(const uint8_t* bytes, int32_t size, ORVStatus& status) {
    auto replayed = std::make_unique<ServerCfg::Cfg>();
    KXMemoryBuffer copy(bytes, static_cast<uint32_t>(size));
    KXBinaryStream reader(copy);
    replayed->stream = &reader;
    if (ORVCurrentVerboseMode != 2) {
        OutStream.Pause();
    }
    status = replayed->LoadConfiguration();
    // The reader lives on this stack frame while the configuration outlives it, so the pointer
    // must not stay behind.
    replayed->stream = nullptr;
    if (ORVCurrentVerboseMode != 2) {
        OutStream.UnPause();
    }
    if (!status.IsOk()) {
        return;
    }
    // The cache reads the configuration it was made for.
    scriptHost_ = nullptr;
    userExitCache_.reset();
    // Closed while the old configuration still exists; the assignment to config_ below destroys
    // it.
    for (const auto& [id, instance] : config_->compInstances) {
        instance->CloseConnection();
    }
    config_ = std::move(replayed);
    // A missing COM_STACK leaves dumpStack_ as it was, whereas a missing ENABLE_NETCHANGE_CRC
    // switches crcEnabled_ off.
    if (const ServerCfg::SysParam* stacks = FindSystemParameter(*config_, u"COM_STACK")) {
        ORVCOMExceptionWithStack::dumpStack_ = SystemParameterFlag(stacks->value);
    }
    const ServerCfg::SysParam* crc = FindSystemParameter(*config_, u"ENABLE_NETCHANGE_CRC");
    crcEnabled_ = crc && SystemParameterFlag(crc->value);
    if (ORVCurrentVerboseMode == 2) {
        KXStringStream listing;
        config_->Print(listing);
        OutStream << listing.GetStr() << std::endl;
    }
}

// ---- Connections ------------------------------------------------------------------------------------

HRESULT ORVServerSlave::OpenConnection(int32_t CompInstId) {
    const Guard call(callLock_);
    ORVStatus status;
    ORVServerGuarded(__FILE__, __LINE__, status, [&] {
        currentInstance_ = config_->GetCompInstanceP(CompInstId);
        if (currentInstance_) {
            status = currentInstance_->OpenConnection(*config_, userExitCache_.get());
        } else {
            status = ORVServerStatus(ORV::Error, 5096, __FILE__, __LINE__, KXString().Format(u"%d", CompInstId));
        }
    });
    // Cleared outside the guarded block, so it is reset after a failed open too.
    currentInstance_ = nullptr;
    return CheckStatus(status);
}

HRESULT ORVServerSlave::CloseConnection(int32_t CompInstId) {
    const Guard call(callLock_);
    ORVStatus status;
    ORVServerGuarded(__FILE__, __LINE__, status, [&] {
        const auto found = config_->compInstances.find(CompInstId);
        // An id that is not found counts as success here, whereas OpenConnection reports error
        // 5096.
        if (found != config_->compInstances.end()) {
            currentInstance_ = found->second.GetPtr();
            status = currentInstance_->CloseConnection();
        }
    });
    currentInstance_ = nullptr;
    return CheckStatus(status);
}

// ---- The end of every call ----------------------------------------------------------------------------

HRESULT ORVServerSlave::CheckStatus(ORVStatus& status) {
    KXBaseFactory::CompressAllFactories();
    const orvcom::ComPtr<IORVServerSlaveCallback2> callback = GetMainCallback();
    if (!callback) {
        // No main bound yet: nobody to tell.
        return E_UNEXPECTED;
    }
    // Worked out before the pending error is taken and before RemoveUnwantedStatus edits the
    // status, so a fatal entry still counts.
    const bool fatal = status.IsFatal() || (ORVAdapter::gHasError() && ORVAdapter::gGetError(false).IsFatal());
    status.Add(ORVAdapter::gGetError(true));
    if (!status.IsOk()) {
        RemoveUnwantedStatus(status);
        ORVStreamStatus(status);
    }
    // Every line and row of the call is in the main's queues before the call returns: the rows are
    // one-way calls, which the flush waits for. The console stream keeps what a script printed last
    // until it holds a full buffer: delivered now, it is not held past the call, behind the main's
    // own lines or the next call's.
    OutStream.flush();
    output_.WaitUntilDrained();
    if (const std::shared_ptr<orvrpc::Channel> channel = orvrpc::ChannelOf(callback.Get())) {
        channel->Flush();
    }
    // A failed ping ends the process. A success code other than S_OK, such as S_FALSE, requests an
    // abort, as does a fatal status after S_OK. The status itself reaches the main as stream text;
    // the result returned is the ping's.
    const HRESULT pinged = callback->Ping();
    if (FAILED(pinged)) {
        if (GlbGetTraceLevel() >= 1) {
            const KXLockedCOUT console;
            KXLockedCOUT::GetCout(1)
                << u"Error communicating with ORVServerMain.  Process is aborted in ORVServerSlave::CheckStatus()."
                << std::endl;
        }
        // _exit runs no destructors or exit handlers, so the console must be flushed by hand.
        KXConsoleOut().flush();
        _exit(4);
    }
    if (pinged != S_OK || fatal) {
        AbortAndNotifyMain();
    }
    return pinged;
}

// ---- Abort --------------------------------------------------------------------------------------------

void ORVServerSlave::RequestAbort() {
    const Guard hold(abort_->lock);
    abort_->abortFlag = true;
}

bool ORVServerSlave::IsAbortRequested() const {
    const Guard hold(abort_->lock);
    return abort_->abortFlag;
}

void ORVServerSlave::AbortAndNotifyMain() {
    // The flag is set first, so the abort holds even with no main bound. Its lock is released
    // again before the call out to the main.
    RequestAbort();
    if (const orvcom::ComPtr<IORVServerSlaveCallback2> callback = GetMainCallback()) {
        callback->SetAbort(slaveId_);
    }
}

// ---- Output -------------------------------------------------------------------------------------------

void ORVServerSlave::OnStreamOutput(ORVOutStream& stream, const char16_t* text) {
    const int32_t type = &stream == &ErrStream ? 2 : &stream == &WrnStream ? 1 : 0;
    // Pending normal text is queued ahead of a warning or error to keep the order. OutStream's own
    // output is left out, since flushing it from here would lead back into this method.
    if (type != 0) {
        OutStream.flush();
    }
    if (!text || !*text) {
        return;
    }
    const int32_t id = slaveId_;
    // A nonzero result from the queue is treated as a reason to abort the slave and tell the main.
    if (output_.QueueOutput(currentProfileId_, id, id, type, stream.GetTechnicalFlag(), text) != 0) {
        AbortAndNotifyMain();
    }
}

// The row goes through output_ like the text does, so the drain in CheckStatus covers it.
void ORVServerSlave::LogTransaction(bool commit, time_t dateTime, int32_t trnType, int32_t status,
                                    const KXString& note, const KXString& source, const KXString& target) {
    output_.QueueTransactionLog(slaveId_, commit, dateTime, trnType, status, note.c_str(), source.c_str(),
                                target.c_str());
}
