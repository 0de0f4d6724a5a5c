// The server program's entry: start modes and exit codes, the version records, the error log, the
// Pause, Debug and VERBOSE switches, and the closing countdown on a terminal.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "ChildScenario.h"
#include "ORVServer/ORVServerEntry.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerProcess.h"
#include "output/ORVOutStream.h"
#include "status/ORVExceptions.h"

namespace {

using servertest::FileText;
using servertest::Input;
using servertest::ServerProcess;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string Text(int32_t number) {
    return ORVServerText(number).AsUTF8();
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// What the children register goes into a registry store of the test's own, never the user's.
class OwnRegistryStore {
public:
    explicit OwnRegistryStore(servertest::ProgramFolder& folder) {
        for (auto& [name, saved, sub] : variables_) {
            if (const char* value = std::getenv(name)) {
                saved = value;
            }
            setenv(name, folder.WritableFolder(sub, std::nullopt).c_str(), 1);
        }
    }
    ~OwnRegistryStore() {
        for (const auto& [name, saved, sub] : variables_) {
            saved ? setenv(name, saved->c_str(), 1) : unsetenv(name);
        }
    }
    OwnRegistryStore(const OwnRegistryStore&) = delete;
    OwnRegistryStore& operator=(const OwnRegistryStore&) = delete;

private:
    struct Variable {
        const char* name;
        std::optional<std::string> saved;
        const char* folder;
    };
    Variable variables_[2] = {{"XDG_CONFIG_HOME", std::nullopt, "config"}, {"ORV_ETC", std::nullopt, "etc"}};
};

class ServerEntry : public ::testing::Test {
protected:
    servertest::ProgramFolder folder;
    OwnRegistryStore store{folder};
};

// -Version lists each component: a line of 31 '-', then its keys in their order.
TEST_F(ServerEntry, VersionListsEveryComponent) {
    ServerProcess server(folder.Server(), {"-Version", "-NoTimeout"}, Input::Null);
    ASSERT_EQ(server.WaitForExit(), 0) << server.err;
    const std::string dashes(31, '-');
    EXPECT_EQ(Count(server.out, dashes + "\n"), 5u) << server.out;
    std::istringstream lines(server.out);
    std::vector<std::string> files;
    std::vector<std::string> keys;
    for (std::string line; std::getline(lines, line);) {
        if (line == dashes) {
            keys.clear();
        } else if (const size_t eq = line.find(" = "); eq != std::string::npos) {
            keys.push_back(line.substr(0, eq));
            if (keys.back() == "FixedFileName") {
                files.push_back(fs::path(line.substr(eq + 3)).filename());
            }
            if (keys.size() == 7) {
                EXPECT_EQ(keys, (std::vector<std::string>{"FixedFileName", "FixedProductVersion",
                                                          "FixedFileVersion", "ProductName", "ORVVersion",
                                                          "BuildUser", "BuildHostName"}));
            }
        }
    }
    EXPECT_EQ(files, (std::vector<std::string>{"libORV23-Server.so", "libORV23-ServerPS.so", "libORV23-Lib.so",
                                               "ORVA10-OleDB.so", "ORVA10-VornIV.so"}));
    EXPECT_NE(server.out.find("ORVVersion = 2.3.0\n"), std::string::npos);
    EXPECT_EQ(server.err, "");
}

// Switches are read without regard to case, after "-" or "/"; a mode that cannot start is reported
// with its code and exits with 4, unregistration exits with 0 whatever happens.
TEST_F(ServerEntry, StartModesAndTheirExitCodes) {
    const std::string noChannel = "orv-server -Embedding: started without a channel to its client\n" +
                                  Text(5108) + "0x80080005 (-2146959355) The server failed to start\n";
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    } cases[] = {
        {{"-UnregServer"}, 0, ""},
        {{"/unregserver", "-Version"}, 0, ""},
        {{"-UnregServer", "-RegServer"}, 0, ""},
        {{"/REGSERVER", "/Embedding"}, 4, noChannel},
        {{"-Embedding"}, 4, noChannel},
    };
    for (const auto& c : cases) {
        ServerProcess server(folder.Server(), c.args, Input::Null);
        EXPECT_EQ(server.WaitForExit(), c.exitCode) << ::testing::PrintToString(c.args);
        EXPECT_EQ(server.err, c.err) << ::testing::PrintToString(c.args);
        EXPECT_EQ(server.out, "") << ::testing::PrintToString(c.args);
    }
}

// The error log lies beside the program, or in the state folder when the program's folder cannot be
// written; it holds the core's dated records, none of the output.
TEST_F(ServerEntry, ErrorLogBesideTheProgramOrInTheStateFolder) {
    {
        ServerProcess server(folder.Server(), {"-Embedding"}, Input::Null);
        ASSERT_EQ(server.WaitForExit(), 4);
    }
    const std::string log = FileText(folder.Bin() + "/ORVSERVER-2.3.0-ERROR.TXT");
    EXPECT_NE(log.find("** PROCESS STARTUP **"), std::string::npos) << log;
    EXPECT_EQ(log.find("0x80080005"), std::string::npos) << log;

    const std::optional<uid_t> user = servertest::OtherUser();
    const std::string state = folder.WritableFolder("state", user);
    const std::string program = folder.Server();
    folder.ProtectBin();
    ServerProcess server(program, {"-UnregServer"}, Input::Null, {"XDG_STATE_HOME=" + state}, user);
    ASSERT_EQ(server.WaitForExit(), 0) << server.err;
    EXPECT_NE(FileText(state + "/orv23/ORVSERVER-2.3.0-ERROR.TXT").find("** PROCESS STARTUP **"),
              std::string::npos);
    struct stat made {};
    ASSERT_EQ(stat((state + "/orv23").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0700u);
}

// Without a terminal Pause stops the process, which goes on when it is continued.
TEST_F(ServerEntry, PauseWithoutATerminalStopsUntilContinued) {
    ServerProcess server(folder.Server(), {"-Pause", "-UnregServer"}, Input::Pipe);
    ASSERT_TRUE(server.WaitUntilStopped()) << server.err;
    EXPECT_NE(server.err.find("process " + std::to_string(server.Pid())), std::string::npos) << server.err;
    server.Continue();
    EXPECT_EQ(server.WaitForExit(), 0);
}

ORV_CHILD_SCENARIO(entry_switches) {
    const KXString line(
        KXString(u"orv-server ") +
        KXString(std::u16string(
            std::getenv("ENTRY_SWITCHES"),
            std::getenv("ENTRY_SWITCHES") + std::char_traits<char>::length(std::getenv("ENTRY_SWITCHES")))));
    const int exitCode = ORVServer_WinMain(line.c_str());
    std::printf("exit=%d\nstack=%d\nverbose=%d\n", exitCode, static_cast<bool>(ORVActivateStack) ? 1 : 0,
                static_cast<int>(ORVCurrentVerboseMode));
    return 0;
}

// Debug and NoDebug switch the stack capture, NoDebug winning; VERBOSE sets the verbosity, 1 by default.
TEST_F(ServerEntry, SwitchesSetTheProcessState) {
    const struct {
        const char* switches;
        const char* stack;
        const char* verbose;
    } cases[] = {
        {"-UnregServer", "1", "1"},
        {"-NoDebug -UnregServer", "0", "1"},
        {"-Debug -NoDebug -UnregServer", "0", "1"},
        {"/NoDebug /debug -UnregServer", "0", "1"},
        {"-Debug -VERBOSE:2 -UnregServer", "1", "2"},
        {"-verbose=0 -UnregServer", "1", "0"},
    };
    for (const auto& c : cases) {
        const orvtest::ChildResult result = orvtest::RunChild(
            folder.Tests(), {},
            {"ORV_CHILD_SCENARIO=entry_switches", std::string("ENTRY_SWITCHES=") + c.switches});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const auto values = result.Values();
        EXPECT_EQ(values.at("exit"), "0") << c.switches;
        EXPECT_EQ(values.at("stack"), c.stack) << c.switches;
        EXPECT_EQ(values.at("verbose"), c.verbose) << c.switches;
    }
}

// ---- The closing countdown -----------------------------------------------------------------------

class Countdown : public ServerEntry {
protected:
    // The line with the seconds left, as it overwrites itself.
    static std::string Line(int seconds) { return Text(5119) + ": " + std::to_string(seconds) + " sec   \r"; }

    static bool Restored(const ServerProcess& server) {
        const unsigned flags = server.TerminalLocalFlags();
        return (flags & ICANON) && (flags & ECHO);
    }
};

// On a terminal the line counts down; a blank ends it long before the 30 seconds.
TEST_F(Countdown, CountsDownUntilABlank) {
    ServerProcess server(folder.Server(), {"-Version"}, Input::Terminal);
    ASSERT_TRUE(server.WaitForOutput(Line(30))) << server.out;
    ASSERT_TRUE(server.WaitForOutput(Line(29))) << server.out;
    server.Write(" ");
    EXPECT_EQ(server.WaitForExit(10s), 0) << server.out;
    EXPECT_EQ(server.out.find(Line(20)), std::string::npos);
    EXPECT_TRUE(Restored(server));
}

// 's' (either case) stops the count and waits for Enter.
TEST_F(Countdown, WaitsForEnterAfterS) {
    for (const char* key : {"s", "S"}) {
        ServerProcess server(folder.Server(), {"-Version"}, Input::Terminal);
        ASSERT_TRUE(server.WaitForOutput(Line(30))) << server.out;
        server.Write(key);
        ASSERT_TRUE(server.WaitForOutput(Text(5120))) << server.out;
        EXPECT_EQ(server.WaitForExit(200ms), std::nullopt);
        server.Write("\n");
        EXPECT_EQ(server.WaitForExit(10s), 0) << server.out;
        EXPECT_TRUE(Restored(server));
    }
}

// NoTimeout skips the count, and so does an input that is not a terminal.
TEST_F(Countdown, NeverWithNoTimeoutOrWithoutATerminal) {
    {
        ServerProcess server(folder.Server(), {"-Version", "/notimeout"}, Input::Terminal);
        EXPECT_EQ(server.WaitForExit(10s), 0);
        EXPECT_NE(server.out.find("ORVVersion"), std::string::npos);
        EXPECT_EQ(server.out.find(Text(5119)), std::string::npos) << server.out;
    }
    {
        ServerProcess server(folder.Server(), {"-Version"}, Input::Pipe);
        EXPECT_EQ(server.WaitForExit(10s), 0);
        EXPECT_EQ(server.out.find(Text(5119)), std::string::npos) << server.out;
    }
    {
        // A failed start opens the console, and on a terminal the count follows.
        ServerProcess server(folder.Server(), {"-Embedding"}, Input::Terminal);
        ASSERT_TRUE(server.WaitForOutput(Line(30))) << server.out;
        server.Write(" ");
        EXPECT_EQ(server.WaitForExit(10s), 4);
    }
}

// A signal that ends the process during the count leaves the terminal as it found it.
TEST_F(Countdown, RestoresTheTerminalWhenTheProcessIsEnded) {
    ServerProcess server(folder.Server(), {"-Version"}, Input::Terminal);
    ASSERT_TRUE(server.WaitForOutput(Line(30))) << server.out;
    EXPECT_FALSE(Restored(server));
    kill(server.Pid(), SIGTERM);
    EXPECT_EQ(server.WaitForExit(10s), 128 + SIGTERM);
    EXPECT_TRUE(Restored(server));
}

// After a command-line run its main object is gone: a signal during the count has the effect it has
// without the console's signal thread, and the terminal is restored.
TEST_F(Countdown, ASignalAfterTheRunEndsTheProcess) {
    ServerProcess server(folder.Server(), {}, Input::Terminal);
    ASSERT_TRUE(server.WaitForOutput(Line(30))) << server.out;
    kill(server.Pid(), SIGTERM);
    EXPECT_EQ(server.WaitForExit(10s), 128 + SIGTERM);
    EXPECT_TRUE(Restored(server));
}

}  // namespace
