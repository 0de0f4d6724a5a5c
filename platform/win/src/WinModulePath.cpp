/*
 * Finds the files that the program, a loaded address or a symbol come from, and cuts paths down to
 * folders; failed lookups give an empty string or null.
 */
#include "WinModulePath.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

namespace orvwin {

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink adds no terminating zero and cuts long targets, so a result that fills the buffer
    // may be incomplete and counts as a failure.
    return n > 0 && static_cast<size_t>(n) < sizeof buffer ? std::string(buffer, static_cast<size_t>(n))
                                                           : std::string();
}

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) {
        return {};
    }
    // The program itself may be reported by the name it was started with.
    std::unique_ptr<char, decltype(&free)> resolved(realpath(info.dli_fname, nullptr), &free);
    return resolved ? std::string(resolved.get()) : std::string(info.dli_fname);
}

void* OwnSymbol(void* handle, const char* name) {
    void* address = handle ? dlsym(handle, name) : nullptr;
    link_map* library = nullptr;
    link_map* definer = nullptr;
    Dl_info info{};
    // dlsym also searches the library's dependencies; the symbol counts only when the object
    // holding its address is the library of the handle.
    if (!address || dlinfo(handle, RTLD_DI_LINKMAP, &library) != 0 ||
        !dladdr1(address, &info, reinterpret_cast<void**>(&definer), RTLD_DL_LINKMAP)) {
        return nullptr;
    }
    return definer == library ? address : nullptr;
}

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace orvwin
