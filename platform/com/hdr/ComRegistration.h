// The registration of classes in the user keys of the registry store, under Software\Classes, for
// the programs and libraries that serve them (orv-server -RegServer, orv-instance-manager
// /RegServer, the DllRegisterServer of the integration library and of the date converter).
//
//   std::u16string server;
//   orvcom::QuoteProgram("/opt/orv/bin/orv-server", &server);
//   HRESULT hr = orvcom::RemoveClassesKey(u"CLSID\\{...}", &problem);          // written anew
//   const orvcom::ClassesValue values[] = {{u"CLSID\\{...}", nullptr, u"Its Class"}, ...};
//   if (SUCCEEDED(hr)) hr = orvcom::WriteClassesValues(values, &problem);
//
// Keys are relative to Software\Classes. A failure answers the registry's code as an HRESULT, with
// `problem` naming the key and what the store said.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "ComBase.h"

namespace orvcom {

struct ClassesValue {
    std::u16string key;
    const char16_t* name = nullptr;      // null: the key's default value
    std::optional<std::u16string> text;  // none: the key alone
};

// Makes each key when missing and sets its value, in order; stops at the first failure.
HRESULT WriteClassesValues(std::span<const ClassesValue> values, std::string* problem);
// Removes a key with everything below it; an absent key is no failure.
HRESULT RemoveClassesKey(const std::u16string& key, std::string* problem);
// The program as the activator splits a registered command line into words: quoted when it holds a
// blank. False for a path no quoting can carry (empty, or holding both kinds of quotes).
bool QuoteProgram(const std::string& program, std::u16string* out);

}  // namespace orvcom
