// Starting a slave process for the main: one process per creation, here or on the host an instance
// names.
//
//   orvcom::ComPtr<IORVServerSlave5> slave;
//   HRESULT hr = CreateSlaveProcess(u"", slave.Put());            // this machine
//   hr = CreateSlaveProcess(u"db7.example.com", slave.Put());     // through the RemoteCommand setting
//
// The class's registration (LocalServer32 "<bin>/orv-server -slave") is used when the registry store
// has one, through COM-lite's activator; without one the main starts its own program with "-slave",
// so that a build tree runs unregistered. A host that is no host name gives E_INVALIDARG, one that
// cannot be reached 0x800706BA, a refused login E_ACCESSDENIED; a slave that does not greet within
// the remoting ActivationTimeout, CO_E_SERVER_EXEC_FAILURE. On a failure `reason`, when given, gets
// what the activation said (ssh's words on another host) and no error information is left pending.
#pragma once

#include <string>
#include <string_view>

#include "KXString.h"
#include "ORVServerExport.h"
#include "ORVServerLib.h"

ORV_SERVER_API HRESULT CreateSlaveProcess(std::u16string_view host, IORVServerSlave5** slave,
                                          std::u16string* reason = nullptr);

// This computer's name, read as ISO-8859-1: an instance's host of this name is this computer.
ORV_SERVER_API KXString LocalHostName();
