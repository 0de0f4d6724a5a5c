// The shared test environment (RpcTestEnv.h). Named *_test.cpp so that the test program picks it up.
#include "RpcTestEnv.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "OwnedTempFolder.h"
#include "RpcActivation.h"
#include "TestRegistry.h"
#include "WinRegistry.h"

// Prepares the process that runs the remoting tests. A temporary folder takes the place of the
// user's configuration, and the test classes and settings are written to the registry once the
// environment variables point there. The environment object is added during static initialisation,
// so gtest runs its SetUp before the first test and its TearDown after the last. Between the two,
// tests start the service and change or delete settings through the helpers in rpctest.
RPC_TEST_REGISTER_INTERFACES();

namespace rpctest {

namespace {

void MakeSubfolders(const std::string& folder) {
    std::filesystem::create_directories(folder + "/etc");
    std::filesystem::create_directories(folder + "/config");
    std::filesystem::create_directories(folder + "/run");
    // chmod sets the mode whatever the umask is; XDG_RUNTIME_DIR must be open to its owner alone.
    chmod((folder + "/run").c_str(), 0700);
}

std::string MakeRunFolder() {
    const std::string folder = orvtest::MakeTempFolder("orv-rpc-test");
    // With an empty folder name the paths below would become /etc, /config and /run of the machine
    // itself.
    if (folder.empty())
        std::abort();
    std::filesystem::create_directories(folder + "/etc");
    std::filesystem::create_directories(folder + "/config");
    std::filesystem::create_directories(folder + "/run");
    chmod((folder + "/run").c_str(), 0700);
    setenv("ORV_ETC", (folder + "/etc").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (folder + "/run").c_str(), 1);
    return folder;
}

// Made before the first test touches the registry store, which reads the environment once per
// process; kept (emptied and made again) across repeated runs.
const std::string& Folder() {
    static const std::string folder = MakeRunFolder();
    return folder;
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        // Some tests kill the process at the other end; a write to its closed pipe or socket must
        // fail with EPIPE instead of ending the test program.
        signal(SIGPIPE, SIG_IGN);
        // Folder() sets the variables on its first call, so this comes before anything that uses
        // the registry. In a repeated run it makes again what TearDown removed.
        MakeSubfolders(Folder());
        orvrpc::InstallActivator();
        RegisterClass(CLSID_RpcTestService, RPC_TEST_SERVER);
        RegisterClass(CLSID_RpcTestShared, RPC_TEST_SERVER, {}, "PerUser");
        // Only a library is registered, so a separate process for this class needs the Surrogate
        // setting below.
        RegisterClass(CLSID_RpcTestLibrary, {}, RPC_TEST_LIBRARY);
        SetSetting(u"Surrogate", RPC_SURROGATE);
    }
    void TearDown() override { std::filesystem::remove_all(Folder()); }
};
const auto* const glbEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

constexpr const char16_t* kSettings = u"SOFTWARE\\Vorn\\Flowline\\ORV\\2.3\\Remoting";

}  // namespace

const std::string& RunFolder() {
    return Folder();
}

// An empty text writes nothing, and it does not remove a value set earlier.
void RegisterClass(REFCLSID clsid, const std::string& localServer, const std::string& library,
                   const std::string& instancing) {
    const std::u16string key = u"Software\\Classes\\CLSID\\" + orvcom::GuidToString(clsid);
    if (!localServer.empty())
        orvtest::SetRegistryText(key + u"\\LocalServer32", nullptr, localServer);
    if (!library.empty())
        orvtest::SetRegistryText(key + u"\\InprocServer32", nullptr, library);
    if (!instancing.empty())
        orvtest::SetRegistryText(key, u"Instancing", instancing);
}

void SetSetting(const char16_t* name, const std::string& text) {
    orvtest::SetRegistryText(kSettings, name, text);
}

void SetSetting(const char16_t* name, uint32_t value) {
    using namespace orvwin;
    HKEY k;
    // ASSERT_EQ leaves only this function; the calling test goes on.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSettings, 0, KEY_ALL_ACCESS, &k, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, name, REG_DWORD, reinterpret_cast<const uint8_t*>(&value), 4), ERROR_SUCCESS);
    RegCloseKey(k);
}

// A missing key or value is no error, so a fixture can call this even if its test set nothing.
void DeleteSetting(const char16_t* name) {
    using namespace orvwin;
    HKEY k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettings, 0, KEY_ALL_ACCESS, &k) == ERROR_SUCCESS) {
        RegDeleteValueW(k, name);
        RegCloseKey(k);
    }
}

orvcom::ComPtr<IRpcTestService> StartService() {
    // EXPECT is used because ASSERT cannot return from a function with a result; callers check the
    // pointer themselves.
    orvcom::ComPtr<IRpcTestService> service;
    EXPECT_EQ(CoCreateInstance(CLSID_RpcTestService, nullptr, CLSCTX_LOCAL_SERVER, IRpcTestService::iid,
                               service.PutVoid()),
              S_OK);
    return service;
}

}  // namespace rpctest
