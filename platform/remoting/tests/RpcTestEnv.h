// What the remoting tests share: a registry store, a runtime folder and the classes registered in
// it, all in a temporary folder of the test run, made before anything reads the environment.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "RpcTestInterfaces.h"

namespace rpctest {

// The temporary folder of this test run.
const std::string& RunFolder();

// Writes the registration of `clsid`: LocalServer32 = `localServer`, InprocServer32 = `library`
// (each when not empty), Instancing = `instancing` (when not empty).
void RegisterClass(REFCLSID clsid, const std::string& localServer, const std::string& library = {},
                   const std::string& instancing = {});
// A setting of the remoting layer in the user keys (REG_SZ or REG_DWORD).
void SetSetting(const char16_t* name, const std::string& text);
void SetSetting(const char16_t* name, uint32_t value);
void DeleteSetting(const char16_t* name);

// True as soon as the condition holds; false when it still does not after about 20 seconds.
template <class F>
bool Eventually(F condition) {
    for (int i = 0; i < 20000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// A callback of the client: Ping answers n + 1 and counts.
class TestCallback : public orvcom::ObjectRoot, public IRpcTestCallback {
public:
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IRpcTestCallback>(this, riid, ppv);
    }
    HRESULT Ping(int32_t n, int32_t* result) override {
        pings.fetch_add(1);
        *result = n + 1;
        return S_OK;
    }
    HRESULT Block() override { return S_OK; }
    HRESULT Note(int32_t) override { return S_OK; }
    std::atomic<int> pings{0};
};

// A new test service in a process of its own, started through its registration.
orvcom::ComPtr<IRpcTestService> StartService();

}  // namespace rpctest
