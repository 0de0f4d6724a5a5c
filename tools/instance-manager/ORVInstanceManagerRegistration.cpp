/*
 * Writes and removes the class, ProgID and version-independent ProgID keys through which COM finds
 * the manager's program. Both functions are chains in which a registry step runs only if the one
 * before it succeeded, so the returned HRESULT belongs to the first step that failed. Nothing is
 * rolled back: after a failure midway, the keys already written or removed stay that way.
 */
#include "ORVInstanceManagerRegistration.h"

#include "ComRegistration.h"
#include "ORVSvrMgrLib.h"

HRESULT ORVRegisterServerManager(const std::string& program, std::string* problem) {
    std::u16string server;
    // Done before the store is touched, so a path that cannot be quoted leaves an existing
    // registration as it was.
    if (!orvcom::QuoteProgram(program, &server)) {
        *problem = "the program's path cannot be registered: " + program;
        return E_INVALIDARG;
    }
    const std::u16string description = kORVServerManagerDescription;
    const std::u16string progId = kORVServerManagerProgId;
    const std::u16string independent = kORVServerManagerIndependentProgId;
    const std::u16string clsid = orvcom::GuidToString(CLSID_ORVServerManager);
    const std::u16string classKey = u"CLSID\\" + clsid;
    // The class key is written anew, so nothing of an earlier registration survives in it.
    HRESULT hr = orvcom::RemoveClassesKey(classKey, problem);
    // A null name stands for the key's default value; nullopt makes the key without any value, as
    // for Programmable.
    const orvcom::ClassesValue values[] = {
        {progId, nullptr, description},
        {progId + u"\\CLSID", nullptr, clsid},
        {independent, nullptr, description},
        {independent + u"\\CLSID", nullptr, clsid},
        {independent + u"\\CurVer", nullptr, progId},
        {classKey, nullptr, description},
        {classKey, u"AppID", orvcom::GuidToString(APPID_ORVSvrMgr)},
        {classKey, u"Instancing", u"PerUser"},
        {classKey + u"\\ProgID", nullptr, progId},
        {classKey + u"\\VersionIndependentProgID", nullptr, independent},
        {classKey + u"\\Programmable", nullptr, std::nullopt},
        {classKey + u"\\LocalServer32", nullptr, server},
    };
    if (SUCCEEDED(hr)) {
        hr = orvcom::WriteClassesValues(values, problem);
    }
    return hr;
}

HRESULT ORVUnregisterServerManager(std::string* problem) {
    // The class key goes last, so a failure at either ProgID leaves the class itself registered.
    HRESULT hr = orvcom::RemoveClassesKey(kORVServerManagerProgId, problem);
    if (SUCCEEDED(hr)) {
        hr = orvcom::RemoveClassesKey(kORVServerManagerIndependentProgId, problem);
    }
    if (SUCCEEDED(hr)) {
        hr = orvcom::RemoveClassesKey(u"CLSID\\" + orvcom::GuidToString(CLSID_ORVServerManager), problem);
    }
    return hr;
}
