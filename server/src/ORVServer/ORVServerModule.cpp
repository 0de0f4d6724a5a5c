// The start modes of RunServer: registration (0, 1) here, the local server of one main object (2)
// and the in-process command-line run (3) as the main's room provides them.
#include "ORVServer/ORVServerModule.h"

#include <cstdio>
#include <string>

#include "ORVServerRegistration.h"

namespace {

MainStartModes& TheMainStartModes() {
    static MainStartModes modes;
    return modes;
}

HRESULT Register(bool registering) {
    std::string problem;
    const HRESULT hr = registering ? RegisterServerClasses(&problem) : UnregisterServerClasses(&problem);
    if (FAILED(hr) && !problem.empty()) {
        std::fprintf(stderr, "orv-server: %s\n", problem.c_str());
    }
    return hr;
}

}  // namespace

void SetMainStartModes(const MainStartModes& modes) {
    TheMainStartModes() = modes;
}

HRESULT RunServer(ServerStartMode mode, const void*, const KXCommandLine& commandLine, int32_t* exitCode) {
    const MainStartModes& modes = TheMainStartModes();
    switch (mode) {
        case RegisterServer:
            return Register(true);
        case UnregisterServer:
            return Register(false);
        case Embedding:
            return modes.embedding ? modes.embedding() : E_UNEXPECTED;
        case CommandLine:
            return modes.commandLine ? modes.commandLine(commandLine, exitCode) : E_UNEXPECTED;
    }
    return E_INVALIDARG;
}
