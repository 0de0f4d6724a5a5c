/*
 * Turns the words of a command line into one mode and, for KillServer:, a server name. Parse joins
 * the words with blanks and scans the line from the left, and the first switch of the table found
 * after a '-' or '/' decides the result. The ends of the words are kept so that an unquoted name
 * can be cut where its word ended.
 */
#include "ORVInstanceManagerCommandLine.h"

#include "ComObject.h"

namespace {

struct Switch {
    std::u16string_view name;
    ORVManagerMode mode;
};

constexpr Switch kSwitches[] = {
    {u"RegServer", ORVManagerMode::RegServer},
    {u"UnregServer", ORVManagerMode::UnregServer},
    {u"ListRunningServers", ORVManagerMode::ListRunningServers},
    {u"KillServer:", ORVManagerMode::KillServer},
    {u"?", ORVManagerMode::Usage},
};

char16_t Upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Only a prefix is compared, so text after a switch name does not stop it from matching.
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (Upper(text[i]) != Upper(prefix[i]))
            return false;
    }
    return true;
}

}  // namespace

ORVManagerCommand ORVManagerCommand::Parse(const std::vector<std::string>& words) {
    std::u16string line;
    std::vector<size_t> wordEnds;  // where each word ends in the line
    for (const std::string& word : words) {
        if (!line.empty())
            line += u' ';
        line += orvcom::FromUtf8(word);
        wordEnds.push_back(line.size());
    }
    ORVManagerCommand command;
    for (size_t at = 0; at < line.size(); ++at) {
        // A bare '?' asks for usage, but only when no switch was recognised before it, since a
        // match returns at once.
        if (line[at] == u'?') {
            command.mode = ORVManagerMode::Usage;
            return command;
        }
        if (line[at] != u'-' && line[at] != u'/')
            continue;
        const std::u16string_view rest = std::u16string_view(line).substr(at + 1);
        for (const Switch& s : kSwitches) {
            if (!StartsWithNoCase(rest, s.name))
                continue;
            command.mode = s.mode;
            if (s.mode == ORVManagerMode::KillServer) {
                // For "-KillServer:Foo", at is 0 and the name has 11 characters, so start is 12,
                // just past the colon.
                const size_t start = at + 1 + s.name.size();
                if (start < line.size() && line[start] == u'"') {
                    const size_t close = line.find(u'"', start + 1);
                    if (close != std::u16string::npos)
                        command.serverName = line.substr(start + 1, close - start - 1);
                } else {
                    size_t end = line.size();
                    for (size_t wordEnd : wordEnds) {
                        // A name with blanks inside one word stays whole. Equality matters for an
                        // empty name: "-KillServer:" ends at 12, its own start, so the next word
                        // is not taken.
                        if (wordEnd >= start) {
                            end = wordEnd;
                            break;
                        }
                    }
                    command.serverName = line.substr(start, end - start);
                }
            }
            return command;
        }
    }
    return command;
}
