// What the program's command line asks for.
//
//   const ORVManagerCommand command = ORVManagerCommand::Parse({"/KillServer:\"DB 1\""});
//   // command.mode == ORVManagerMode::KillServer, command.serverName == u"DB 1"
//
// - The words are joined with blanks into one line, which is searched from its first character:
//   at each position "RegServer", "UnregServer", "ListRunningServers", "KillServer:" and "?" are
//   tried in this order, after a "-" or "/", as prefixes and without regard to case; a "?" needs
//   no mark. The first position where one matches decides; none anywhere means Serve.
// - The name after "KillServer:": when it begins with a double quote, what follows up to the next
//   double quote (none: an empty name); otherwise the rest of its word. A word is what the caller's
//   shell made of it, so the blanks of a quoted shell word belong to the name, while an unquoted
//   blank ends it. Names have no length limit.
#pragma once

#include <string>
#include <vector>

enum class ORVManagerMode { Serve, RegServer, UnregServer, ListRunningServers, KillServer, Usage };

struct ORVManagerCommand {
    ORVManagerMode mode = ORVManagerMode::Serve;
    std::u16string serverName;  // for KillServer

    static ORVManagerCommand Parse(const std::vector<std::string>& words);
};
