// The registration of the instance manager in the user's registry store (Software\Classes):
//
//   ORVServer.ORVServerManager.1          "ORVServerManager Class", CLSID
//   ORVServer.ORVServerManager            "ORVServerManager Class", CLSID, CurVer
//   CLSID\{C42196B4-...}                  "ORVServerManager Class", AppID, Instancing "PerUser",
//                                         ProgID, VersionIndependentProgID, Programmable,
//                                         LocalServer32 = the program (quoted when it holds a blank)
//
// "PerUser" makes the activator reach one manager per user through the user's rendezvous socket,
// starting it when none runs. Each call returns S_OK, or the failure with `problem` saying what
// failed.
#pragma once

#include <string>

#include "ComBase.h"

HRESULT ORVRegisterServerManager(const std::string& program, std::string* problem);
// Removes what ORVRegisterServerManager wrote; keys already absent are no failure.
HRESULT ORVUnregisterServerManager(std::string* problem);
