/*
 * Starts the integration server in the constructor, keeps it in holder_ and wraps the calls made
 * on it. The later calls share one pattern: take a reference through GetServer, give up quietly
 * without one, then clear the error information, call and check the result inside one
 * CallAwayFromWindow. The initialisation string is put together in the constructor but reaches the
 * server only through InitServer. Meta information is looked for in metaInfo_ first; on a miss the
 * repository supplies the instance id and the server the data.
 */
#include "UNTServerLib.h"

#include <unistd.h>

#include <QCoreApplication>

#include <cstdio>
#include <mutex>

#include "Dataset.h"
#include "ORVServerMetaInfo.h"
#include "RpcActivation.h"
#include "UNTInitString.h"
#include "UNTLanguage.h"
#include "UNTRunningServers.h"
#include "UNTServerCall.h"
#include "UserPrompt.h"

namespace {

// String resources.
constexpr int32_t kFollowingError = 2063;
constexpr int32_t kRetrieveFailed = 2126;
constexpr int32_t kInvalidRemoteName = 2127;
constexpr int32_t kCannotCreate = 2129;
constexpr int32_t kRemoteAccessDenied = 2161;

const QString kCrLf = QStringLiteral("\r\n");

// What a creation failure says: the call's error text, else the code.
QString FailureText(HRESULT hr, const QString& description) {
    return description.isEmpty() ? HResultText(hr) : description;
}

}  // namespace

TServerManager::TServerManager(orvado::Connection repository, const QString& machineName, const QString& initString,
                               const QStringList& managerArguments)
    : repository_(std::move(repository)) {
    try {
        // Only a local failure throws out of Create. A remote one has shown its box and returns
        // normally, so the initialisation string is then still set although holder_ is empty.
        Create(machineName);
        initString_ = initString + ManagerSwitches(managerArguments);
    } catch (const std::exception& e) {
        holder_.Release();
        initString_.clear();
        UserPrompt::error(GetLanguageString(kCannotCreate) + kCrLf + GetLanguageString(kFollowingError) + kCrLf +
                          QString::fromUtf8(e.what()));
    }
}

TServerManager::~TServerManager() {
    ClearMetaInfo();
    holder_.Release();
}

void TServerManager::Create(const QString& machineName) {
    remoteNameValid_ = true;
    // The activator is installed once per process, however many managers are made, and before the
    // first creation that may need it.
    static std::once_flag activator;
    std::call_once(activator, [] { orvrpc::InstallActivator(); });

    // Without a registration the server is the one beside this program, so a build works as it is.
    orvrpc::ClassRegistration beside;
    // Without an executable file there, beside stays empty and names no program to fall back on.
    if (const std::string program = orvrpc::ProgramBeside("orv-server"); access(program.c_str(), X_OK) == 0) {
        beside.localServer = {program};
    }
    const std::u16string host = machineName.toStdU16String();
    orvcom::ComPtr<IUnknown> server;
    HRESULT hr = S_OK;
    QString description;
    // Error information belongs to a thread, so clearing, creating and reading it must stay
    // together in this lambda, which may run on a worker. Capturing locals by reference works
    // because CallAwayFromWindow returns only after the call has ended.
    CallAwayFromWindow([&] {
        ClearServerErrorInfo();
        hr = orvrpc::CreateRegisteredOr(CLSID_ORVServerMain, beside, host, IORVServerMain::iid, server.PutVoid());
        description = TakeErrorDescription();
    });
    if (SUCCEEDED(hr) && server) {
        holder_.Hold(server);
        return;
    }
    // An empty host means a local server: the constructor catches this and shows the box. Remote
    // failures get their own boxes below and are not thrown, so the user sees one box either way.
    if (host.empty()) {
        throw std::runtime_error(FailureText(hr, description).toStdString());
    }
    if (hr == E_ACCESSDENIED) {
        UserPrompt::error(GetLanguageString(kRemoteAccessDenied) + (description.isEmpty() ? QString() : kCrLf + description));
    } else if (hr == kRpcServerUnavailable) {
        remoteNameValid_ = false;
        UserPrompt::error(GetLanguageString(kInvalidRemoteName));
    } else {
        UserPrompt::error(FailureText(hr, description));
    }
}

void TServerManager::InitServer() {
    // A reference of its own, held until the function returns, so the object outlives the call
    // even if holder_ lets go meanwhile.
    const orvcom::ComPtr<IORVServerMain6> main = GetServer();
    if (!main) {
        return;
    }
    const orvcom::Bstr line = ServerText(initString_);
    CallAwayFromWindow([&] {
        ClearServerErrorInfo();
        CheckServerResult(main->Init(line.Get()), main.Get(), IORVServerMain::iid);
    });
}

// Gives 0 without a server; a failed call throws from CheckServerResult instead.
int32_t TServerManager::InternalVersion() {
    const orvcom::ComPtr<IORVServerMain6> main = GetServer();
    int32_t version = 0;
    if (main) {
        CallAwayFromWindow([&] {
            ClearServerErrorInfo();
            CheckServerResult(main->GetInternalVersion(&version), main.Get(), IORVServerMain::iid);
        });
    }
    return version;
}

bool TServerManager::IsProfileRunning() {
    const orvcom::ComPtr<IORVServerMain6> main = GetServer();
    VARIANT_BOOL running = VARIANT_FALSE;
    if (main) {
        CallAwayFromWindow([&] {
            ClearServerErrorInfo();
            CheckServerResult(main->IsAProfileRunningOnThisDB(&running), main.Get(), IORVServerMain::iid);
        });
    }
    return running != VARIANT_FALSE;
}

bool TServerManager::RunsOnThisRepository(const QString& repositoryName) {
    // The own server is asked first, so a profile found there spares the question to the instance
    // manager.
    if (IsProfileRunning()) {
        return true;
    }
    bool elsewhere = false;
    CallAwayFromWindow([&] { elsewhere = RunsElsewhere(repositoryName); });
    return elsewhere;
}

// One pass in id order finds both candidates. With the rows (7, null), (9, 1) and (12, 0), 7 is
// remembered as the first and 9 is returned at once; were 9 not marked, the loop would end and
// give 7. Callers read 0 as "no instance".
int32_t ModelInstanceOf(orvado::Connection& repository, int32_t compTypeId) {
    Dataset instances(repository);
    instances.setSql(u"SELECT COMPINSTANCEID, MODEL FROM ORV_COMPINSTANCE WHERE COMPTYPEID = :COMPTYPEID "
                     u"ORDER BY COMPINSTANCEID");
    instances.setParam(u"COMPTYPEID", compTypeId);
    instances.open();
    int32_t instance = 0;
    for (instances.first(); !instances.eof(); instances.next()) {
        if (instance == 0) {
            instance = static_cast<int32_t>(instances.field(u"COMPINSTANCEID").asInteger());
        }
        if (!instances.field(u"MODEL").isNull() && instances.field(u"MODEL").asInteger() == 1) {
            return static_cast<int32_t>(instances.field(u"COMPINSTANCEID").asInteger());
        }
    }
    return instance;
}

// The pointer belongs to metaInfo_ and stays valid while other types are loaded, since each entry
// is allocated on its own. ClearMetaInfo and the destructor make it dangle.
TCompInstanceMetaInfo* TServerManager::FindOrLoadMetaInfo(int32_t compTypeId) {
    if (const auto found = metaInfo_.find(compTypeId); found != metaInfo_.end()) {
        return found->second.get();
    }
    const orvcom::ComPtr<IORVServerMain6> main = GetServer();
    if (!main) {
        return nullptr;
    }
    const int32_t instance = ModelInstanceOf(repository_, compTypeId);
    if (instance == 0) {
        return nullptr;  // no instance to ask the adapter through
    }
    ORVMetaInfo info;
    try {
        CallAwayFromWindow([&] {
            orvcom::Variant wire;
            ClearServerErrorInfo();
            CheckServerResult(main->GetMetaInformation(instance, &wire), main.Get(), IORVServerMain::iid);
            // An answer that cannot be unpacked is thrown as a server error, so it ends in the
            // same box as a failed call, with the text 0x80070057.
            if (FAILED(ORVMetaInfoFromVariant(wire, info))) {
                throw EORVOLEException(HResultText(E_INVALIDARG));
            }
        });
    } catch (const EORVOLEException& e) {
        UserPrompt::error(GetLanguageString(kRetrieveFailed) + kCrLf + e.Message());
        return nullptr;
    }
    auto entry = std::make_unique<TCompInstanceMetaInfo>(compTypeId, instance, std::move(info));
    TCompInstanceMetaInfo* kept = entry.get();
    metaInfo_.emplace(compTypeId, std::move(entry));
    return kept;
}

void EndOnServerAbort(const EServerAbortException& abort) {
    UserPrompt::error(abort.Message());
    // _exit runs no destructors or exit handlers and flushes no stdio buffers, so they are flushed
    // by hand first.
    std::fflush(nullptr);
    // At once: the server is gone, and nothing of the manager may wait for it any more.
    _exit(4);
}
