// The command-line scan: every position, the five switches in their order, prefixes, no case, and
// the kill name's quotes and ends.
#include <gtest/gtest.h>

#include "ComObject.h"
#include "ORVInstanceManagerCommandLine.h"

namespace {

using Mode = ORVManagerMode;

struct Case {
    std::vector<std::string> words;
    Mode mode;
    std::string name;  // for KillServer
};

TEST(InstanceManagerCommandLine, SwitchesAndNames) {
    const std::string longName(2000, 'x');
    const Case cases[] = {
        // Nothing that matches: the program serves, also under the switch COM starts it with.
        {{}, Mode::Serve, ""},
        {{"-Embedding"}, Mode::Serve, ""},
        {{"RegServer"}, Mode::Serve, ""},
        // Either mark, any case, as a prefix.
        {{"/RegServer"}, Mode::RegServer, ""},
        {{"/regserver"}, Mode::RegServer, ""},
        {{"/RegServerX"}, Mode::RegServer, ""},
        {{"-UNREGSERVER"}, Mode::UnregServer, ""},
        {{"/ListRunningServers"}, Mode::ListRunningServers, ""},
        {{"-listrunningserversnow"}, Mode::ListRunningServers, ""},
        {{"/?"}, Mode::Usage, ""},
        {{"-?"}, Mode::Usage, ""},
        // "?" needs no mark.
        {{"?"}, Mode::Usage, ""},
        {{"help", "me?"}, Mode::Usage, ""},
        {{"RegServer?", "/RegServer"}, Mode::Usage, ""},
        // The first position decides, wherever it is, and inside a word too.
        {{"word", "/ListRunningServers", "/RegServer"}, Mode::ListRunningServers, ""},
        {{"x/?", "/RegServer"}, Mode::Usage, ""},
        {{"a-RegServer"}, Mode::RegServer, ""},
        // "KillServer" wants its colon.
        {{"/KillServer"}, Mode::Serve, ""},
        {{"/KillServer", "/?"}, Mode::Usage, ""},
        // Kill names: quoted up to the next quote, else the rest of the word.
        {{"/KillServer:\"db1\""}, Mode::KillServer, "db1"},
        {{"/KillServer:\"who?\""}, Mode::KillServer, "who?"},
        {{"/killserver:\"DB 1\"", "rest"}, Mode::KillServer, "DB 1"},
        {{"/KillServer:\"db", "1\""}, Mode::KillServer, "db 1"},
        {{"/KillServer:\"open"}, Mode::KillServer, ""},
        {{"/KillServer:db", "1"}, Mode::KillServer, "db"},
        {{"/KillServer:repo.db"}, Mode::KillServer, "repo.db"},
        {{"/KillServer:"}, Mode::KillServer, ""},
        {{"/KillServer:/my dir/r.db"}, Mode::KillServer, "/my dir/r.db"},  // one word from the shell
        {{"/KillServer:" + longName}, Mode::KillServer, longName},         // no length limit
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& w : c.words)
            line += "[" + w + "]";
        const ORVManagerCommand command = ORVManagerCommand::Parse(c.words);
        EXPECT_EQ(command.mode, c.mode) << line;
        EXPECT_EQ(orvcom::ToUtf8(command.serverName), c.name) << line;
    }
}

}  // namespace
