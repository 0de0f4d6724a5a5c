// The PostgreSQL driver's process-wide log switches, kept off.
//
// The driver reads "CommLog" and "Debug" of its own section of odbcinst.ini ("PostgreSQL Unicode",
// "PostgreSQL ANSI") when it is loaded, and uses them whenever none of its connections is open:
// the disconnect of the last one writes a line into /tmp/psqlodbc_<program>_<user><pid>.log,
// readable by all, whatever that connection's own CommLog=0 said (measured with psqlODBC 13).
// Debian's odbcinst.ini turns CommLog on. The driver asks through the installer library's
// SQLGetPrivateProfileString, which the dynamic linker lets this library's definition answer: it
// answers "0" for those two switches and passes every other question to the installer library. A
// connection string that names them still turns the logs on for its connection.
#include <dlfcn.h>
#include <odbcinst.h>
#include <strings.h>

#include <algorithm>
#include <cstring>

namespace {

using ProfileReader = int (*)(LPCSTR, LPCSTR, LPCSTR, LPSTR, int, LPCSTR);

ProfileReader InstallerReader() {
    static ProfileReader reader = [] {
        void* library = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_LOCAL);
        return library ? reinterpret_cast<ProfileReader>(dlsym(library, "SQLGetPrivateProfileString"))
                       : nullptr;
    }();
    return reader;
}

bool IsDriverLogSwitch(LPCSTR section, LPCSTR entry, LPCSTR file) {
    return section && entry && file && strncasecmp(section, "PostgreSQL", 10) == 0 &&
           strcasecmp(file, "odbcinst.ini") == 0 &&
           (strcasecmp(entry, "CommLog") == 0 || strcasecmp(entry, "Debug") == 0);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int INSTAPI SQLGetPrivateProfileString(
    LPCSTR section, LPCSTR entry, LPCSTR fallback, LPSTR answer, int answerSize, LPCSTR file) {
    if (IsDriverLogSwitch(section, entry, file) && answer && answerSize >= 2) {
        std::memcpy(answer, "0", 2);
        return 1;
    }
    if (const ProfileReader reader = InstallerReader()) {
        return reader(section, entry, fallback, answer, answerSize, file);
    }
    // No installer library: nothing is configured.
    if (!answer || answerSize <= 0) {
        return 0;
    }
    const size_t length = fallback ? std::min(std::strlen(fallback), static_cast<size_t>(answerSize - 1)) : 0;
    std::memcpy(answer, fallback ? fallback : "", length);
    answer[length] = '\0';
    return static_cast<int>(length);
}
