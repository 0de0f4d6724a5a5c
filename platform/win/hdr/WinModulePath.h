// Where the running program and its loaded libraries lie: the stand-in for GetModuleFileName.
#pragma once

#include <string>

namespace orvwin {

// Absolute path of the running program's file.
std::string ExecutablePath();

// Absolute path of the file (program or shared library) whose code or data holds `address`, or an
// empty string when no loaded file holds it.
std::string ModulePathOf(const void* address);

// The folder part of a path, without the trailing separator ("/" stays "/").
std::string DirectoryOf(const std::string& path);

// The address of `name` in the library that `handle` (from dlopen) names, when that library defines
// it itself; null when it does not, even where a library it depends on does (dlsym would answer
// that one: an adapter that links the integration library would seem to have its entry points).
void* OwnSymbol(void* handle, const char* name);

}  // namespace orvwin
