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

// `commandLine` and `exitCode` are read in the command-line mode only.
ORV_SERVER_API HRESULT RunServer(ServerStartMode mode, const void* module, const KXCommandLine& commandLine,
                                 int32_t* exitCode);
