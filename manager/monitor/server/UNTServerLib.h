// The manager's link to the integration server: one ORVServerMain object per main window, made when
// the window starts and kept for the whole run, its process a child of the manager (or, with the
// system parameter SERVERNAME_REMOTE, one started on that host through ssh), and the cache of the
// meta information that the editors ask for.
//
//   TServerManager server(connection, remoteName, BuildInitString(LoginValues()), arguments);
//   if (orvcom::ComPtr<IORVServerMain6> main = server.GetServer()) {
//       server.InitServer();                                   // EORVOLEException, EServerAbortException
//       ... server.FindOrLoadMetaInfo(typeId) ...
//   }
//
// Making it never throws; each failure shows its error box and leaves a manager without server:
// - remote: 0x800706BA (the host cannot be reached, its name not resolved) box 2127 and the
//   remote-name flag cleared; E_ACCESSDENIED (ssh refused the login or the host key) box 2161 with
//   ssh's reason on the next line; any other code the call's error text, else the code;
// - local: an unregistered class is served by the orv-server beside the manager's own program, so a
//   build tree works without -RegServer; any failure box 2129, 2063 and the error text (else the
//   code).
// The manager's switches (UNTInitString.h) are appended to the kept initialisation string, which
// travels only inside Init.
//
// - GetServer gives each use a counted reference of its own, on any thread, none without a server.
// - InitServer calls Init; IsProfileRunning asks the server whether it runs a profile on this
//   repository (waiting up to 10 s for its start), RunsOnThisRepository adds the servers of the
//   user's instance manager on the same repository (UNTRunningServers.h).
// - FindOrLoadMetaInfo asks the server once per component type for the classes and services of the
//   type's model instance (the instance with MODEL 1, else the first by id); a failure shows box
//   2126 with the server's text and gives none, and the next request asks again. ClearMetaInfo
//   forgets them all. None without a server, and none, without a box, for a type without instances.
// - Calls made on the window thread run away from it (UNTServerCall.h), so windows go on painting.
// - The destructor lets go of the server: its process and slaves end.
// Window thread only, but for GetServer.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>

#include "Ado.h"
#include "COEAThreadSafeInterface.h"
#include "ORVServerLib.h"
#include "UNTCompInstanceMetaInfo.h"
#include "UNTServerResult.h"

class TServerManager {
public:
    TServerManager(orvado::Connection repository, const QString& machineName, const QString& initString,
                   const QStringList& managerArguments);
    ~TServerManager();
    TServerManager(const TServerManager&) = delete;
    TServerManager& operator=(const TServerManager&) = delete;

    orvcom::ComPtr<IORVServerMain6> GetServer() const { return holder_.Get<IORVServerMain6>(); }
    bool HasServer() const { return holder_.Holds(); }
    // False only when the remote host could not be reached.
    bool RemoteNameValid() const { return remoteNameValid_; }
    // The kept initialisation string; it holds the password.
    const QString& InitString() const { return initString_; }

    void InitServer();
    int32_t InternalVersion();
    bool IsProfileRunning();
    bool RunsOnThisRepository(const QString& repositoryName);

    TCompInstanceMetaInfo* FindOrLoadMetaInfo(int32_t compTypeId);
    void ClearMetaInfo() { metaInfo_.clear(); }

private:
    void Create(const QString& machineName);

    orvado::Connection repository_;
    QString initString_;
    bool remoteNameValid_ = true;
    TEAThreadSafeInterface holder_;
    std::map<int32_t, std::unique_ptr<TCompInstanceMetaInfo>> metaInfo_;
};

// The model instance of a component type: its instance with MODEL 1, else its first by id; 0 when it
// has none.
int32_t ModelInstanceOf(orvado::Connection& repository, int32_t compTypeId);

// The box of a broken server connection (2187), then the manager's end with exit code 4, without
// any question. Window thread only.
[[noreturn]] void EndOnServerAbort(const EServerAbortException& abort);
