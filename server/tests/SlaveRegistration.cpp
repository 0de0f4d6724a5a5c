/*
 * Gives the test program a registry store in a temporary folder and registers the slave class
 * there, so that activating the class starts the built server program. Environment variables lead
 * child processes to the same store.
 */
#include "SlaveRegistration.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>

#include "ComBase.h"
#include "ORVServerLib.h"
#include "OwnedTempFolder.h"
#include "RpcActivation.h"
#include "TestRegistry.h"
#include "WinRegistry.h"

namespace servertest {

namespace {

// The registry store's folder, removed when the test program ends.
class StoreFolder {
public:
    StoreFolder() : path_(orvtest::MakeTempFolder("orv-slave-store")) {}
    ~StoreFolder() {
        if (!path_.empty()) {
            // The error code overload reports a failed removal without throwing, which a
            // destructor must not do.
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

// A failed ASSERT returns before `done` is set, so the next call tries again.
void RegisterSlaveClass() {
    static StoreFolder store;
    static bool done = false;
    if (done) {
        return;
    }
    ASSERT_FALSE(store.Path().empty());
    // Writing to a slave that has died then fails with an error instead of ending the test
    // program.
    signal(SIGPIPE, SIG_IGN);
    for (const char* sub : {"/etc", "/config/orv23"}) {
        std::filesystem::create_directories(store.Path() + sub);
    }
    // Children (a main of a child scenario) read the same store.
    setenv("ORV_ETC", (store.Path() + "/etc").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (store.Path() + "/config").c_str(), 1);
    // Must come before the key is written, so that it lands in this store.
    orvwin::RegSetStoreFolders(store.Path() + "/etc", store.Path() + "/config/orv23");
    orvtest::SetRegistryText(u"Software\\Classes\\CLSID\\" + orvcom::GuidToString(CLSID_ORVServerSlave) + u"\\LocalServer32",
            nullptr, std::string(ORV_SERVER_PROGRAM) + " -slave");
    orvrpc::InstallActivator();
    done = true;
}

// Call RegisterSlaveClass first, so that the setting goes to the temporary store.
void SetRemoteCommand(const std::string& command) {
    orvtest::SetRegistryText(u"SOFTWARE\\Vorn\\Flowline\\ORV\\2.3\\Remoting", u"RemoteCommand", command);
}

}  // namespace servertest
