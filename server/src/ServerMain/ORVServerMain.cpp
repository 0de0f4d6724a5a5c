// The main object's construction, its configuration, output and events, output ids, abort state and
// running slaves.
#include "ServerMain/ORVServerMain.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ComError.h"
#include "KXException.h"
#include "ORVServer/ORVServerEntry.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerCache/UserExitCache.h"
#include "ServerConfig/ORVIdAllocation.h"
#include "ServerConfig/ORVLogObject.h"
#include "ServerConfig/ORVRunLog.h"
#include "util/ORVNoCase.h"

namespace {

using Guard = ORVOrderedGuard;

// Carries no reference. It is read under ServerMainUseLock(), which the destructor also takes to
// clear it, so the main cannot vanish while someone uses it.
std::atomic<ORVServerMain*> glbServerMain{nullptr};

// The count of living Alive objects; gone is signalled when it falls to zero.
struct MainObjects {
    std::mutex lock;
    std::condition_variable gone;
    int32_t count = 0;
};
MainObjects& TheMainObjects() {
    static MainObjects objects;
    return objects;
}

// Held by a thread that uses the main without a reference, and by the destructor as it unpublishes.
std::mutex& ServerMainUseLock() {
    static std::mutex lock;
    return lock;
}

// What the rooms below hand to the process's main: a failed run-log write and a console signal.
void TellClients(ORVServerMain& main, const KXString& text) {
    const orvcom::Bstr line(std::u16string_view(text.c_str(), text.Length()));
    // Goes straight to the sinks instead of through the output queue. The 2 is also the type
    // OnStreamOutput() gives to the error stream.
    main.FireOnOutput(0, 2, line.Get());
}

// Answers false when no main is published, in which case nothing was aborted.
bool AbortFromConsole() {
    return ORVServerMain::UseServerMain([](ORVServerMain& main) {
        main.NoteConsoleAbort();
        main.AbortAllSlaves();
    });
}

}  // namespace

ORVServerMain::ORVServerMain()
    : events_(AddConnectionPoint(IORVServerMainEvents::iid), AddConnectionPoint(IORVServerMainEvents2::iid)),
      output_(*this),
      jobs_(*this, output_, runState_),
      slaves_(*this, *this, output_, loaded_) {
    // From here on text written to the three streams can arrive in OnStreamOutput(), which queues
    // it in output_, so the handlers are created in the body, after the members exist.
    outHandler_ = std::make_unique<ORVOutStreamT<ORVServerMain>>(OutStream, *this);
    errHandler_ = std::make_unique<ORVOutStreamT<ORVServerMain>>(ErrStream, *this);
    wrnHandler_ = std::make_unique<ORVOutStreamT<ORVServerMain>>(WrnStream, *this);
    TellMainClientsOfFailure(&TellClients);
    SetConsoleAbort(&AbortFromConsole);
    // Published last, so that UseServerMain() cannot hand a half-built main to another thread.
    glbServerMain = this;
}

// Takes the parts down in order of dependence: the load thread, the published pointer, idle
// slaves, the server's job, configuration, repository, stream handlers and finally the output
// writer. Moving a step up can remove something that a step after it still uses.
ORVServerMain::~ORVServerMain() {
    // The load reads the object to its end.
    std::thread load;
    {
        const std::lock_guard<std::mutex> hold(configLoadLock_);
        // Moved out under the lock but joined without it: BackgroundConfigLoad() needs the same
        // lock to report its end, so joining while holding it would deadlock.
        load = std::move(configLoadThread_);
    }
    if (load.joinable()) {
        load.join();
    }
    {
        const std::lock_guard<std::mutex> unpublish(ServerMainUseLock());
        ORVServerMain* self = this;
        // Cleared only if it still points to this object; a main constructed later has replaced it
        // and stays published.
        glbServerMain.compare_exchange_strong(self, nullptr);
    }
    // Idle slaves end while the repository and the writer they came from still stand.
    slaves_.IdleSlaves().ReleaseAll();
    OutStream << u"\n" << ORVServerText(5010) << u"..." << std::endl << ORVServerText(5009) << std::endl;
    WrnStream.flush();
    ErrStream.flush();
    // The server's own job ends as a run does, once its rows are out.
    ORVStatus ended;
    EndLogJob(-1, 2, ended);
    // Closes the run log, whose last flush still needs the connection, so it comes before
    // CloseRepository().
    UnloadConfiguration();
    loaded_.CloseRepository();
    // Each delivers what its stream holds while the writer still runs.
    wrnHandler_.reset();
    errHandler_.reset();
    outHandler_.reset();
    output_.Stop();
}

// Each instance counts itself in here and out in its destructor, which lets WaitUntilNoneLeft()
// see when the last one is gone.
ORVServerMain::Alive::Alive() {
    MainObjects& objects = TheMainObjects();
    const std::lock_guard<std::mutex> hold(objects.lock);
    objects.count++;
}

ORVServerMain::Alive::~Alive() {
    MainObjects& objects = TheMainObjects();
    const std::lock_guard<std::mutex> hold(objects.lock);
    if (--objects.count == 0) {
        objects.gone.notify_all();
    }
}

void ORVServerMain::WaitUntilNoneLeft() {
    MainObjects& objects = TheMainObjects();
    std::unique_lock<std::mutex> hold(objects.lock);
    // The condition is tested before waiting, so this returns at once when the count is already
    // zero, also when nothing was ever counted.
    objects.gone.wait(hold, [&] { return objects.count == 0; });
}

// The lock is held for the whole callback, which makes the destructor wait until the use is over.
// The callback must therefore neither destroy the main nor call UseServerMain() again, since a
// std::mutex cannot be locked twice by one thread.
bool ORVServerMain::UseServerMain(void (*use)(ORVServerMain&)) {
    const std::lock_guard<std::mutex> inUse(ServerMainUseLock());
    ORVServerMain* main = glbServerMain;
    if (!main) {
        return false;
    }
    use(*main);
    return true;
}

// ---- Configuration ----------------------------------------------------------------------------------

ORVStatus ORVServerMain::AdoptConfiguration(const KXSmartPtr<ORVConnection>& connection,
                                            std::unique_ptr<ServerCfg::Cfg> config) {
    // The old configuration goes before the new one is checked, so a failure below leaves the main
    // with none loaded.
    UnloadConfiguration();
    // The blocks of another repository, or of one changed since, are not this one's.
    ForgetReservedIds();
    KXSmartPtr<ORVService> service;
    if (connection) {
        const Guard repository(RepositoryLock());
        service = connection->vCreateServiceInstance(u"UPDATE_ORV_USER_PARAM");
    }
    // Reached without a service in two cases, a null connection or a service that could not be
    // created; both are answered with 5220 and the adapter's pending error.
    if (!service) {
        ORVStatus status = ORVServerStatus(ORV::Error, 5220, __FILE__, __LINE__, u"UPDATE_ORV_USER_PARAM");
        status.Add(ORVAdapter::gGetError(true));
        return status;
    }
    loaded_.Adopt(connection, service, std::move(config));
    // Comes last because the run log writes over this connection, and opening it may at once
    // continue the server's job that Close() remembered.
    jobs_.Open(connection.GetPtr());
    return ORVStatus();
}

// The order matters: queued output is written first because the writer needs the job rows, then
// the jobs and their log are closed, and the configuration is let go last.
void ORVServerMain::UnloadConfiguration() {
    output_.WaitUntilDrained();
    jobs_.Close();
    loaded_.Unload();
}

void ORVServerMain::SetRepositoryAdapter(ORVAdapter* adapter, const ORVPropertyCollection& connectProperties) {
    loaded_.SetAdapter(adapter, connectProperties);
}

void ORVServerMain::SetUserId(const KXString& userId) {
    jobs_.SetUserId(userId);
}

// ---- Output and events ------------------------------------------------------------------------------

void ORVServerMain::OnStreamOutput(ORVOutStream& stream, const char16_t* text) {
    // Types are 2 for the error stream, 1 for warnings and 0 for normal text.
    const int32_t type = &stream == &ErrStream ? 2 : &stream == &WrnStream ? 1 : 0;
    if (type != 0) {
        // Normal text written before comes out first.
        OutStream.flush();
    }
    // Tested after the flush, so even an empty write to the error or warning stream pushes the
    // waiting normal text out.
    if (!text || !*text) {
        return;
    }
    output_.QueueOutput(-1, -1, 0, type, stream.GetTechnicalFlag(), text);
}

HRESULT ORVServerMain::FireOnOutput(int32_t id, int32_t error, BSTR text) {
    // What the sinks answer does not matter.
    events_.FireOutput(id, error, text);
    return S_OK;
}

HRESULT ORVServerMain::FireOnAsyncExecTerminated(VARIANT_BOOL aborted, int32_t errorLevel, BSTR errorText) {
    events_.FireAsyncExecTerminated(aborted, errorLevel, errorText);
    return S_OK;
}

// ---- Output ids -------------------------------------------------------------------------------------

int32_t ORVServerMain::NewThreadId() {
    return outputIds_.NewId();
}

void ORVServerMain::SetThreadDisplayName(int32_t id, const KXString& name) {
    outputIds_.SetName(id, name);
}

KXString ORVServerMain::GetThreadDisplayName(int32_t id) {
    return outputIds_.Name(id);
}

void ORVServerMain::ResetThreadNames() {
    outputIds_.Reset(ORVServerText(5098));
}

// ---- Abort state and running slaves -----------------------------------------------------------------

void ORVServerMain::SetAbortRequested(bool requested) {
    runAbort_.SetRequested(requested);
}

bool ORVServerMain::SleepUnlessAborted(int32_t seconds) {
    return runAbort_.SleepUnlessAborted(seconds);
}

bool ORVServerMain::IsAbortRequested() const noexcept {
    return runAbort_.IsRequested();
}

void ORVServerMain::RegisterRunningSlave(IUnknown* slave, IORVAbortObject* abortObject) {
    runAbort_.Register(slave, abortObject);
}

void ORVServerMain::UnregisterRunningSlave(IUnknown* slave) {
    runAbort_.Unregister(slave);
}

void ORVServerMain::AbortAllSlaves() {
    runAbort_.AbortAll(loaded_.ForceStopDelay());
}

// Does not return. The slaves are told to stop before the throw, so they are already ending while
// the caller unwinds.
void ORVServerMain::Fail(const ORVStatus& status) {
    AbortAllSlaves();
    throw status;
}

// Turns a caught exception into entries of status and aborts the slaves. The kind must match the
// real type behind the pointer, because the cast below is unchecked; a null pointer is accepted
// and skips the error file.
void ORVServerMain::HandleServerException(const char* file, uint32_t line, ORV::ExceptionType kind,
                                          const void* exception, ORVStatus& status) {
    ORVExceptionHandler(file, line, kind, exception, status);
    if (kind == ORV::CoreException && exception) {
        static_cast<const KXException*>(exception)->LogInErrorFile(KXException::LogAlways);
    }
    AbortAllSlaves();
}

// True means the run is being aborted and the caller should stop, false that the call succeeded; a
// failed call does not return but throws. Success is S_OK alone, so S_FALSE counts as a failure
// too. The abort is tested first, which keeps errors provoked by an abort from being reported as
// failures of their own.
bool ORVServerMain::CheckSlaveCallResult(HRESULT hr, IUnknown* slave, const IID& iid) {
    if (IsAbortRequested()) {
        return true;
    }
    if (hr == S_OK) {
        return false;
    }
    // The thread's error object could stem from some earlier call, so its text is used only when
    // the slave confirms that it sets error information for this interface.
    orvcom::ComPtr<ISupportErrorInfo> support;
    if (slave && SUCCEEDED(slave->QueryInterface(ISupportErrorInfo::iid, support.PutVoid())) && support &&
        support->InterfaceSupportsErrorInfo(iid) == S_OK) {
        orvcom::ComPtr<IErrorInfo> info;
        if (GetErrorInfo(0, info.Put()) == S_OK && info) {
            orvcom::Bstr description;
            info->GetDescription(description.Put());
            const std::u16string_view text = description.View();
            KXString message(std::u16string(text.empty() ? std::u16string() : std::u16string(text) + u"\n"));
            Fail(ORVErrorCondition(ORV::Fatal, ORVStatusNumber::FreeText, __FILE__, __LINE__, message));
        }
    }
    ORVStatus status = ORVServerStatus(ORV::Error, 5090, __FILE__, __LINE__);
    try {
        // Thrown and caught on the spot, so that a bare HRESULT passes through the same handling
        // as a COM exception: its entry joins 5090 in the status and the slaves are aborted.
        throw orvcom::ComError(hr);
    } catch (const orvcom::ComError& error) {
        HandleServerException(__FILE__, __LINE__, ORV::ComError, &error, status);
    }
    throw status;
}
