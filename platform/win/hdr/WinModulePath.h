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

}  // namespace orvwin
