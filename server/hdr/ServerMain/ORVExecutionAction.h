// One planned execution of one action of a profile run: what it runs and on which instances.
#pragma once

#include "KXSmartPtr.h"
#include "ServerConfig/ServerCfgProfile.h"
#include "ServerConfig/ServerCfgRecords.h"

struct ExecutionAction {
    // None for a record that only names its instance.
    KXSmartPtr<ServerCfg::Action> action;
    ServerCfg::CompInstCouple* instanceCouple = nullptr;
    ServerCfg::CompInstance* instance = nullptr;
    // The host of the slave (its `server`) and the part of a parallel plan.
    ServerCfg::CompInstance* executionInstance = nullptr;
};
