// The slave class registered as an installation would register it, in a registry store of the test
// run: "orv-server -slave" of the build tree.
#pragma once

#include <string>

namespace servertest {

// The registry store of the test run, with CLSID_ORVServerSlave registered; made once per process.
// Children (a main of a child scenario, orv-server) read the same store.
void RegisterSlaveClass();
// The remoting setting RemoteCommand of that store (empty: the default command).
void SetRemoteCommand(const std::string& command);

}  // namespace servertest
