// orv-regsvr [-u] LIBRARY: registers the classes that a library serves in the user's registry store,
// by calling its DllRegisterServer (with -u, DllUnregisterServer, which removes them). Registering
// the library loader registers the integration library's classes with the loader as their server.
//
// - LIBRARY is a file path (a relative one from the working folder); it is loaded by its full path.
// - Exit status 0 when the call succeeds; otherwise 4, with the reason on standard error: the
//   library's error information when it set some, else the text of its result.
#include <dlfcn.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "ComError.h"
#include "ComObject.h"
#include "WinModulePath.h"

namespace {

constexpr int kFailed = 4;

void Usage(std::FILE* out) {
    std::fputs(
        "Usage: orv-regsvr [-u] LIBRARY\n"
        "Calls DllRegisterServer of LIBRARY (with -u, DllUnregisterServer), which registers the\n"
        "classes it serves in the user's registry store (or removes them). Exit status 0 on\n"
        "success, else 4.\n",
        out);
}

int Fail(const std::string& text) {
    std::fprintf(stderr, "orv-regsvr: %s\n", text.c_str());
    return kFailed;
}

// The error information the call left, else the text of its result.
std::string Reason(HRESULT hr) {
    orvcom::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) == S_OK && info) {
        orvcom::Bstr description;
        if (SUCCEEDED(info->GetDescription(description.Put())) && description.Length() > 0) {
            return description.Utf8();
        }
    }
    return orvcom::ToUtf8(orvcom::ComError(hr).ErrorMessage());
}

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false;
    const char* library = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            Usage(stdout);
            return 0;
        }
        if (argument == "-u" && !library) {
            unregister = true;
        } else if (!library && !argument.empty() && argument[0] != '-') {
            library = argv[i];
        } else {
            Usage(stderr);
            return kFailed;
        }
    }
    if (!library) {
        Usage(stderr);
        return kFailed;
    }
    const std::unique_ptr<char, decltype(&free)> path(realpath(library, nullptr), &free);
    if (!path) {
        return Fail(std::string(library) + ": " + std::strerror(errno));
    }
    void* handle = dlopen(path.get(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        return Fail(reason ? reason : std::string(path.get()) + " does not load");
    }
    const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto entry = reinterpret_cast<HRESULT (*)()>(orvwin::OwnSymbol(handle, entryName));
    if (!entry) {
        return Fail(std::string(path.get()) + " has no entry point " + entryName);
    }
    SetErrorInfo(0, nullptr);
    const HRESULT hr = entry();
    if (FAILED(hr)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(hr));
        return Fail(std::string(entryName) + " of " + path.get() + " failed (" + code + "): " + Reason(hr));
    }
    return 0;
}
