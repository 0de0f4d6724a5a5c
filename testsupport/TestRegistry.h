// Writes into the registry store of a test run (the store the process's environment names), for
// tests that register classes or settings the way an installation would. Compiled into each test
// program that links the platform's registry.
#pragma once

#include <set>
#include <string>

namespace orvtest {

// Sets the text value `name` (nullptr: the key's default value) of the current user's key `key`,
// creating the key; a failure fails the calling test.
void SetRegistryText(const std::u16string& key, const char16_t* name, const std::string& text);

// Every key and value below Software\Classes of the current user's keys, one line each: "key" or
// "key | value name = text" (the default value's name is empty), the root as "\".
std::set<std::string> ClassesTree();

// The registry store of this test program's run: a temporary folder "<prefix>-<pid>-..." holding the
// machine keys (ORV_ETC=<folder>/etc) and the user keys (XDG_CONFIG_HOME=<folder>/config), named in
// the environment at the first call, so that the processes the tests start use it too. The process
// itself moves to it before the first test (the platform library reads the store while it loads),
// and the folder is removed when the process ends. Call it from a namespace-scope initialiser, before any
// test environment that writes to the store.
const std::string& RunRegistryFolder(const char* prefix);

}  // namespace orvtest
