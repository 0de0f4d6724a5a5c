// The instance manager and a real orv-server: a server held in its run (the test locks its
// repository's ORV_JOB) is listed under its repository's name, is stopped by that name, ends its run
// aborted, and leaves the list, also where nobody registered the manager.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "Eventually.h"
#include "InstanceManagerTestEnv.h"
#include "MainRunFixture.h"
#include "ServerProcess.h"

namespace {

using namespace std::chrono_literals;

std::string Attribute(const std::string& text, const std::string& key) {
    const size_t at = text.find(key + "=");
    if (at == std::string::npos) {
        return std::string();
    }
    const size_t start = at + key.size() + 1;
    return text.substr(start, text.find(';', start) - start);
}

bool Listed(const std::string& name) {
    const std::vector<std::string> names = imtest::ListedServers();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Registered again however the test ends.
struct RegisteredAgain {
    ~RegisteredAgain() { EXPECT_EQ(imtest::RunManager({"/RegServer"}).exitCode, 0); }
};

// With the manager registered, and without a registration, where the server starts the
// orv-instance-manager beside its own program and the listing reaches it beside its own.
TEST(ServerRun, AHeldRunIsListedAndStoppedByName) {
    const RegisteredAgain registeredAgain;
    for (const bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "registered" : "unregistered");
        ASSERT_TRUE(imtest::WaitForNoManager());
        ASSERT_EQ(imtest::RunManager({registered ? "/RegServer" : "/UnregServer"}).exitCode, 0);
        servertest::Repository repository(adotest::Db::Postgres, servertest::RunRows());
        std::vector<std::string> args = servertest::ConnectArguments(repository, false);
        std::string password;
        std::string name;
        for (const auto& [property, value] : repository.ConnectProperties()) {
            if (property == u"Password") {
                password = orvado::ToUtf8(value);
            } else if (property == u"ConnectionString") {
                name = Attribute(orvado::ToUtf8(value), "Database");
            }
        }
        ASSERT_FALSE(name.empty());
        args.insert(args.end(), {"/PROFILE:Daily", "/NoTimeout"});

        servertest::ProgramFolder folder;
        const std::string beside = folder.Copy(ORV_INSTANCE_MANAGER_PROGRAM, "orv-instance-manager");
        repository.LockTable(u"ORV_JOB");
        servertest::ServerProcess server(folder.Server(), args, servertest::Input::Null,
                                         {"ORV_REPOSITORY_PASSWORD=" + password});
        // The server's run starts the manager (a listing would start one itself).
        const auto deadline = std::chrono::steady_clock::now() + servertest::ServerProcess::kPatience;
        pid_t manager = 0;
        while ((manager = imtest::ManagerPid()) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_NE(manager, 0) << server.out << server.err;
        EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(manager) + "/exe"),
                  registered ? std::string(ORV_INSTANCE_MANAGER_PROGRAM) : beside);
        while (!Listed(name) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(Listed(name)) << server.out << server.err;
        const orvtest::ChildResult killed = imtest::RunManager({"/KillServer:" + name});
        EXPECT_EQ(killed.exitCode, 0) << killed.err;
        repository.Unlock();
        EXPECT_EQ(server.WaitForExit(), 3) << server.out << server.err;
        EXPECT_EQ(repository.Rows(u"select JOBEXECSTATUS from ORV_JOB where PROFILENAME = 'Daily'"),
                  std::vector<std::string>{"1"});
        EXPECT_FALSE(Listed(name));
        // The copy goes with the folder only once the manager it runs has ended.
        EXPECT_TRUE(imtest::WaitForNoManager());
    }
}

}  // namespace
