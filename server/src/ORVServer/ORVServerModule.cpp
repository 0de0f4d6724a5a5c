#include "ORVServer/ORVServerModule.h"

#include "ComObject.h"
#include "ServerMain/ORVServerMain.h"

namespace {

// The command-line run: an in-process main object runs the profile of the line and is released once
// its run is reported; its destruction waits for the output writer to drain.
HRESULT RunCommandLine(const KXCommandLine& commandLine, int32_t* exitCode) {
    glbComServerMode = false;
    // Before the main starts its threads, so that they all leave the console's signals to its thread.
    BlockConsoleSignals();
    orvcom::Object<ORVServerMain>* main = nullptr;
    if (FAILED(orvcom::CreateObject(&main)) || !main) {
        return E_OUTOFMEMORY;
    }
    const orvcom::ComPtr<IUnknown> hold(static_cast<IConnectionPointContainer*>(main));
    if (commandLine.ArgPresent(u"Pause")) {
        // Started to be looked at in a debugger: nothing runs.
        return S_OK;
    }
    int32_t code = 0;
    main->RunFromCommandLine(commandLine, code);
    if (exitCode) {
        *exitCode = code;
    }
    return S_OK;
}

}  // namespace

HRESULT RunServer(ServerStartMode mode, const void*, const KXCommandLine& commandLine, int32_t* exitCode) {
    if (mode == CommandLine) {
        return RunCommandLine(commandLine, exitCode);
    }
    return E_NOTIMPL;
}
