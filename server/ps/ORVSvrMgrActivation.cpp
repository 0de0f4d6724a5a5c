// The user's instance manager, registered or beside this program.
#include <unistd.h>

#include "ORVSvrMgrLib.h"
#include "RpcActivation.h"

HRESULT ORVCreateServerManager(IORVServerManager** manager) {
    orvrpc::ClassRegistration unregistered;
    unregistered.perUser = true;
    // None there: not registered, and nothing is made in the user's runtime folder.
    if (const std::string program = orvrpc::ProgramBeside("orv-instance-manager");
        access(program.c_str(), X_OK) == 0) {
        unregistered.localServer = {program};
    }
    return orvrpc::CreateRegisteredOr(CLSID_ORVServerManager, unregistered, {}, IORVServerManager::iid,
                                      reinterpret_cast<void**>(manager));
}
