/*
 * Writes and removes the registry entries through which COM starts this program for the main and
 * slave classes. Both directions work from the table kServedClasses and the list kAppIdPrograms,
 * so a class or program added there is registered and removed alike. Registering first removes the
 * old keys and then writes all values in one call.
 */
#include "ORVServerRegistration.h"

#include <unistd.h>

#include <vector>

#include "ComRegistration.h"
#include "ORVServerLib.h"
#include "ORVSvrMgrLib.h"

namespace {

constexpr const char16_t* kAppIdName = u"Vorn ORV Server";
// The programs that run under the application id: this one and the instance manager.
constexpr const char16_t* kAppIdPrograms[] = {u"orv-server", u"orv-instance-manager"};

std::string ThisProgram() {
    std::vector<char> path(4096);
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    // readlink adds no terminating zero, so the text is cut by the returned length. A failure
    // gives an empty path, which is then put to QuoteProgram like any other.
    return length > 0 ? std::string(path.data(), static_cast<size_t>(length)) : std::string();
}

struct ServedClass {
    CLSID clsid;
    const char16_t* progId;
    const char16_t* independentProgId;
    const char16_t* description;
    // Appended directly to the quoted program, so a role that is not empty must begin with a
    // blank.
    const char16_t* role;  // after the program on its command line
};

const ServedClass kServedClasses[] = {
    {CLSID_ORVServerMain, kORVServerMainProgId, kORVServerMainIndependentProgId, kORVServerMainDescription,
     u""},
    {CLSID_ORVServerSlave, kORVServerSlaveProgId, kORVServerSlaveIndependentProgId,
     kORVServerSlaveDescription, u" -slave"},
};

std::u16string ClassKey(const ServedClass& served) {
    return u"CLSID\\" + orvcom::GuidToString(served.clsid);
}

// Nine keys: three for each of the two classes, one for the application id and one for each of the
// two programs. Subkeys such as "\\CLSID" are not listed, as they go with their parent. A new
// top-level key in RegisterServerClasses has to be added here too, or it would outlive the
// removal.
std::vector<std::u16string> RegisteredKeys() {
    std::vector<std::u16string> keys;
    for (const ServedClass& served : kServedClasses) {
        keys.push_back(served.progId);
        keys.push_back(served.independentProgId);
        keys.push_back(ClassKey(served));
    }
    keys.push_back(u"AppID\\" + orvcom::GuidToString(APPID_ORVSvrMgr));
    for (const char16_t* program : kAppIdPrograms) {
        keys.push_back(std::u16string(u"AppID\\") + program);
    }
    return keys;
}

HRESULT RemoveAll(std::string* problem) {
    for (const std::u16string& key : RegisteredKeys()) {
        // Stops at the first failure; the keys before it are already gone by then.
        if (const HRESULT hr = orvcom::RemoveClassesKey(key, problem); FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

}  // namespace

// The problem pointer must not be null, since a path that cannot be quoted is reported through it
// directly.
HRESULT RegisterServerClasses(std::string* problem) {
    const std::string program = ThisProgram();
    std::u16string server;
    // Checked before RemoveAll, so that a path that cannot be registered leaves the existing
    // registration as it was.
    if (!orvcom::QuoteProgram(program, &server)) {
        *problem = "the program's path cannot be registered: " + program;
        return E_INVALIDARG;
    }
    // Written anew, so nothing of an earlier registration survives.
    if (const HRESULT hr = RemoveAll(problem); FAILED(hr)) {
        return hr;
    }
    const std::u16string appId = orvcom::GuidToString(APPID_ORVSvrMgr);
    std::vector<orvcom::ClassesValue> values;
    for (const ServedClass& served : kServedClasses) {
        const std::u16string clsid = orvcom::GuidToString(served.clsid);
        const std::u16string key = ClassKey(served);
        // Ten values for each class, so with the three written after the loop there are 23. An
        // entry with nullptr in second place sets the key's default value. The ProgIDs lead to the
        // class id, and the class id leads back to them and to the command line that starts the
        // server.
        values.insert(values.end(),
                      {
                          {served.progId, nullptr, served.description},
                          {std::u16string(served.progId) + u"\\CLSID", nullptr, clsid},
                          {served.independentProgId, nullptr, served.description},
                          {std::u16string(served.independentProgId) + u"\\CLSID", nullptr, clsid},
                          {std::u16string(served.independentProgId) + u"\\CurVer", nullptr, served.progId},
                          {key, nullptr, served.description},
                          {key, u"AppID", appId},
                          {key + u"\\ProgID", nullptr, served.progId},
                          {key + u"\\VersionIndependentProgID", nullptr, served.independentProgId},
                          {key + u"\\LocalServer32", nullptr, server + served.role},
                      });
    }
    values.push_back({u"AppID\\" + appId, nullptr, kAppIdName});
    // Links each program's name to the shared application id, so that both programs find the same
    // settings.
    for (const char16_t* name : kAppIdPrograms) {
        values.push_back({std::u16string(u"AppID\\") + name, u"AppID", appId});
    }
    return orvcom::WriteClassesValues(values, problem);
}

HRESULT UnregisterServerClasses(std::string* problem) {
    return RemoveAll(problem);
}
