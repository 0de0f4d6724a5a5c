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

}  // namespace orvtest
