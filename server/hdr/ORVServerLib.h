// The identifiers of the server's type library ORVSERVERLib and its classes, kept in
// libORV23-ServerPS so that the server's processes and their clients share one copy of them.
//
//   if (clsid == CLSID_ORVServerSlave) { ... }
//
// All share the suffix -A733-11D2-AD73-0008C7E0E2C0.
#pragma once

#include "ComBase.h"

#define ORV_SERVER_PS_API __attribute__((visibility("default")))

// {C42196C0-...}
extern "C" ORV_SERVER_PS_API const GUID LIBID_ORVSERVERLib;
// {C42196C3-...}: the main process, which runs profiles.
extern "C" ORV_SERVER_PS_API const CLSID CLSID_ORVServerMain;
// {C42196D2-...}: a slave process, which runs one action at a time.
extern "C" ORV_SERVER_PS_API const CLSID CLSID_ORVServerSlave;
