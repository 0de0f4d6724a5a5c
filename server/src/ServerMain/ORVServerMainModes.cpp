// The start modes that make the process's main object: the local server of one main object and the
// in-process command-line run. They join RunServer (ORVServerModule.h) when the library loads.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ComClassRegistry.h"
#include "ComObject.h"
#include "KXLockedCOUT.h"
#include "ORVServer/ORVServerModule.h"
#include "ORVServer/ORVSingleObjectFactory.h"
#include "RpcServe.h"
#include "ServerMain/ORVServerMain.h"
#include "output/ORVOutStream.h"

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
    orvcom::ComPtr<IUnknown> hold(static_cast<IConnectionPointContainer*>(main));
    // Started to be looked at in a debugger: nothing runs.
    if (!commandLine.ArgPresent(u"Pause")) {
        int32_t code = 0;
        main->RunFromCommandLine(commandLine, code);
        if (exitCode) {
            *exitCode = code;
        }
    }
    hold.Reset();
    // A call still being answered may hold the last reference: the process ends after it.
    ORVServerMain::WaitUntilNoneLeft();
    return S_OK;
}

// The words the program was started with, as activation gave them.
std::vector<std::string> ProgramArguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    size_t start = 0;
    for (size_t end = all.find('\0'); end != std::string::npos; end = all.find('\0', start)) {
        words.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// Serves the main's class on the channel activation gave the process, until the client released
// the object or went away; a run then in progress ends and writes its rows first.
HRESULT RunEmbedded() {
    glbComServerMode = true;
    signal(SIGPIPE, SIG_IGN);
    // Before the channel's threads start: a console opened by Init later must receive them all.
    BlockConsoleSignals();
    std::vector<std::string> words = ProgramArguments();
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    if (!orvrpc::IsServerCommandLine(argc, argv.data())) {
        std::fprintf(stderr, "orv-server -Embedding: started without a channel to its client\n");
        return CO_E_SERVER_EXEC_FAILURE;
    }
    orvcom::ComPtr<IClassFactory> factory;
    // Each creation starts a process of its own: a second one on this channel is refused as a used
    // single-use class object would be.
    HRESULT hr = orvcom::CreateInstance<ORVSingleObjectFactory<ORVServerMain, CO_E_SERVER_EXEC_FAILURE>>(
        factory.Put());
    uint32_t cookie = 0;
    if (SUCCEEDED(hr)) {
        hr = CoRegisterClassObject(CLSID_ORVServerMain, factory.Get(), CLSCTX_LOCAL_SERVER,
                                   REGCLS_MULTIPLEUSE, &cookie);
    }
    if (FAILED(hr)) {
        return hr;
    }
    orvrpc::ServeOptions options;
    options.endWhenUnused = true;
    const int rc = orvrpc::Serve(argc, argv.data(), options);
    {
        const ORVOrderedGuard state(ServerLock());
        CoRevokeClassObject(cookie);
    }
    ORVServerMain::WaitUntilNoneLeft();
    std::fflush(nullptr);
    KXConsoleOut().flush();
    // The channel's threads may still be winding down; nothing is left to tidy.
    _exit(rc == 0 ? 0 : 4);
}

// Before any entry runs: the library's statics are made before its host's main.
const bool glbModesJoined = [] {
    SetMainStartModes(MainStartModes{&RunEmbedded, &RunCommandLine});
    return true;
}();

}  // namespace
