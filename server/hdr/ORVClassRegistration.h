// The registration of classes in the user keys of the registry store, under Software\Classes, for
// the programs that serve them (orv-server -RegServer, orv-instance-manager /RegServer).
//
//   std::u16string server;
//   ORVQuoteProgram("/opt/orv/bin/orv-server", &server);
//   HRESULT hr = ORVRemoveClassesKey(u"CLSID\\{...}", &problem);          // written anew
//   const ORVClassesValue values[] = {{u"CLSID\\{...}", nullptr, u"Its Class"}, ...};
//   if (SUCCEEDED(hr)) hr = ORVWriteClassesValues(values, &problem);
//
// Keys are relative to Software\Classes. A failure answers the registry's code as an HRESULT, with
// `problem` naming the key and what the store said.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "ComBase.h"

#define ORV_CLASS_REGISTRATION_API __attribute__((visibility("default")))

struct ORVClassesValue {
    std::u16string key;
    const char16_t* name = nullptr;      // null: the key's default value
    std::optional<std::u16string> text;  // none: the key alone
};

// Makes each key when missing and sets its value, in order; stops at the first failure.
ORV_CLASS_REGISTRATION_API HRESULT ORVWriteClassesValues(std::span<const ORVClassesValue> values,
                                                         std::string* problem);
// Removes a key with everything below it; an absent key is no failure.
ORV_CLASS_REGISTRATION_API HRESULT ORVRemoveClassesKey(const std::u16string& key, std::string* problem);
// The program as the activator splits a registered command line into words: quoted when it holds a
// blank. False for a path no quoting can carry (empty, or holding both kinds of quotes).
ORV_CLASS_REGISTRATION_API bool ORVQuoteProgram(const std::string& program, std::u16string* out);
