// The server's COM module: registration, the class objects of its local server and the in-process
// command-line run, each a start mode of RunServer.
//
// A mode that fails answers its HRESULT, which the entry reports (ORVServerEntry.h).
#pragma once

#include <cstdint>

#include "ComBase.h"
#include "KXCommandLine.h"
#include "ORVServer/ORVServerEntry.h"
#include "ORVServerExport.h"

// The modes that make the process's main object, which the main's room provides
// (ORVServerMainModes.cpp sets them as the library loads); a mode without one fails with E_UNEXPECTED.
struct MainStartModes {
    HRESULT (*embedding)() = nullptr;
    HRESULT (*commandLine)(const KXCommandLine& commandLine, int32_t* exitCode) = nullptr;
};
ORV_SERVER_API void SetMainStartModes(const MainStartModes& modes);

// `commandLine` and `exitCode` are read in the command-line mode only.
ORV_SERVER_API HRESULT RunServer(ServerStartMode mode, const void* module, const KXCommandLine& commandLine,
                                 int32_t* exitCode);
