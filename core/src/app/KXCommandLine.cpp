/*
 * Turns a command line, given as one text or as a ready argument vector, into a program name and a
 * list of classified arguments, and turns that list back into text. Both Init methods end in
 * ParseCommandLine, which rebuilds the list from argv_; lookups, changes and GetCompleteCmdLine
 * then work on parsed_ alone, so later additions never reach argv_ or rawArguments_. The vector is
 * either borrowed from the caller or owned, as ownsValues_ records. Splitting, quote removal and
 * Quoted follow one quoting scheme and must change together.
 */
#include "KXCommandLine.h"

#include <memory>
#include <utility>

namespace {

// Quoted searches for the same two characters; were the sets to differ, a word could be written
// without the quotes that Init needs to keep it whole.
bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// True for empty text too, which is what Init cuts out between two adjacent blanks.
bool HoldsOnlyBlanks(const KXString& text) {
    for (uint32_t i = 0; i < text.Length(); ++i) {
        if (!IsBlank(text[i])) {
            return false;
        }
    }
    return true;
}

bool Contains(const KXString& set, char16_t c) {
    return c != 0 && set.Find(c) != KXString::npos;
}

// A word written so that splitting and quote removal give it back: each double quote doubled, and the
// whole in double quotes when it holds a blank (never only quotes then, whose doubled run the outer
// quotes would lengthen).
KXString Quoted(const KXString& text) {
    // The text a "b becomes "a ""b", while a"b, having no blank, becomes just a""b.
    const bool blank = text.FindFirstOf(u" \t") != KXString::npos;
    if (!blank && text.Find(u'"') == KXString::npos) {
        return text;
    }
    KXString quoted;
    if (blank) {
        quoted += u'"';
    }
    for (uint32_t i = 0; i < text.Length(); ++i) {
        if (text[i] == u'"') {
            quoted += u'"';
        }
        quoted += text[i];
    }
    if (blank) {
        quoted += u'"';
    }
    return quoted;
}

// A fresh NUL-terminated copy.
char16_t* CopyOf(const char16_t* text) {
    // Null is treated as empty text, so the result is still an array that the caller must release
    // with delete[].
    const size_t n = text ? std::char_traits<char16_t>::length(text) : 0;
    auto* copy = new char16_t[n + 1];
    std::char_traits<char16_t>::copy(copy, text ? text : u"", n);
    copy[n] = 0;
    return copy;
}

}  // namespace

KXCommandLine::KXCommandLine(const KXString& argDelimiters, const KXString& valueDelimiters,
                             bool caseSensitive)
    : argDelimiters_(argDelimiters), valueDelimiters_(valueDelimiters), caseSensitive_(caseSensitive) {}

// The vector is borrowed: it must outlive this object and its copies, or last until another Init
// or an assignment replaces it.
KXCommandLine::KXCommandLine(uint32_t argc, const char16_t* const* argv, const KXString& argDelimiters,
                             const KXString& valueDelimiters, bool caseSensitive)
    : KXCommandLine(argDelimiters, valueDelimiters, caseSensitive) {
    Init(argc, argv);
}

// Since the delegated constructor has finished before Init runs, an exception thrown there still
// calls the destructor, which frees the vector if it is already owned.
KXCommandLine::KXCommandLine(const KXString& commandLine, const KXString& argDelimiters,
                             const KXString& valueDelimiters, bool caseSensitive)
    : KXCommandLine(argDelimiters, valueDelimiters, caseSensitive) {
    Init(commandLine);
}

KXCommandLine::KXCommandLine(const KXCommandLine& other)
    : rawArguments_(other.rawArguments_),
      appName_(other.appName_),
      argDelimiters_(other.argDelimiters_),
      valueDelimiters_(other.valueDelimiters_),
      caseSensitive_(other.caseSensitive_),
      parsed_(other.parsed_) {
    CopyValues(other);
}

KXCommandLine& KXCommandLine::operator=(const KXCommandLine& other) {
    // On self-assignment FreeValues would throw away the very vector that is to be copied.
    if (this != &other) {
        FreeValues();
        CopyValues(other);
        rawArguments_ = other.rawArguments_;
        appName_ = other.appName_;
        argDelimiters_ = other.argDelimiters_;
        valueDelimiters_ = other.valueDelimiters_;
        caseSensitive_ = other.caseSensitive_;
        parsed_ = other.parsed_;
    }
    return *this;
}

KXCommandLine::~KXCommandLine() {
    FreeValues();
}

// Only an owned vector is deleted, strings first and then the array. Either way the object ends up
// with no vector, which is the state CopyValues expects.
void KXCommandLine::FreeValues() noexcept {
    if (ownsValues_ && argv_) {
        for (uint32_t i = 0; i < argc_; ++i) {
            delete[] argv_[i];
        }
        delete[] argv_;
    }
    argv_ = nullptr;
    argc_ = 0;
    ownsValues_ = false;
}

// A vector the other one owns is copied, so that each is freed once; a caller's vector is shared.
void KXCommandLine::CopyValues(const KXCommandLine& other) {
    // ownsValues_ is left alone here, so it must already be false; operator= ensures that by
    // calling FreeValues first.
    if (!other.ownsValues_) {
        argc_ = other.argc_;
        argv_ = other.argv_;
        return;
    }
    auto values = std::make_unique<const char16_t*[]>(other.argc_ + 1);
    uint32_t made = 0;
    // The smart pointer releases only the array, not the strings in it, so those made before a
    // failure are deleted by hand.
    try {
        for (; made < other.argc_; ++made) {
            values[made] = CopyOf(other.argv_[made]);
        }
    } catch (...) {
        for (uint32_t i = 0; i < made; ++i) {
            delete[] values[i];
        }
        throw;
    }
    values[made] = nullptr;
    argc_ = other.argc_;
    argv_ = values.release();
    ownsValues_ = true;
}

void KXCommandLine::Init(uint32_t argc, const char16_t* const* argv) {
    FreeValues();
    argc_ = argc;
    argv_ = argv;
    ownsValues_ = false;
    ParseCommandLine();
}

// Splits at blanks outside quotes, strips the quotes from each word and stores the words as an
// owned vector, the first being the program name.
void KXCommandLine::Init(const KXString& commandLine) {
    FreeValues();
    std::vector<KXString> tokens;
    const auto collect = [&](KXString token) {
        // Quotes go before the test for an option, so "-v" in quotes counts as an option just as
        // the bare word does.
        RemoveQuotes(token);
        if (tokens.empty() && Contains(argDelimiters_, token[0])) {
            // A first word that is an option leaves the program name empty, unless it is a path.
            const bool slash = token[0] == u'/' || token[0] == u'\\';
            const uint32_t value = token.FindFirstOf(valueDelimiters_, 1);
            const uint32_t further = token.FindFirstOf(u"/\\", 1);
            // With / among the argument delimiters and : as value delimiter, /usr/bin/tool is
            // taken as the program name, whereas /v and /out:/tmp are options and get an empty
            // name put before them.
            if (!(slash && value == KXString::npos && further != KXString::npos)) {
                tokens.emplace_back();
            }
        }
        tokens.push_back(token);
    };

    // The added blank ends the last word, so the loop needs no separate step after it: for "app x"
    // the blank at index 5 closes the word that starts at 4.
    const KXString text = commandLine + u" ";
    const uint32_t n = text.Length();
    bool inQuotes = false;
    uint32_t start = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const char16_t c = text[i];
        if (c == u'"') {
            if (!inQuotes) {
                inQuotes = true;
            } else if (i + 1 < n && text[i + 1] == u'"') {
                // A doubled quote inside quotes stands for a literal one; stepping over its second
                // half keeps the quoted stretch open.
                ++i;
            } else {
                inQuotes = false;
            }
        } else if (IsBlank(c) && !inQuotes) {
            const KXString token = text.SubStr(start, i - start);
            start = i + 1;
            if (!HoldsOnlyBlanks(token)) {
                collect(token);
            }
        }
    }
    // An empty line still yields one entry, an empty program name, so argc_ is at least 1 after
    // this method.
    if (tokens.empty()) {
        tokens.emplace_back();
    }

    auto values = std::make_unique<const char16_t*[]>(tokens.size() + 1);
    uint32_t made = 0;
    try {
        for (; made < tokens.size(); ++made) {
            values[made] = CopyOf(tokens[made].c_str());
        }
    } catch (...) {
        for (uint32_t i = 0; i < made; ++i) {
            delete[] values[i];
        }
        throw;
    }
    // The extra slot holds a closing null pointer, as in the argv of main, and is not counted in
    // argc_.
    values[made] = nullptr;
    argc_ = made;
    argv_ = values.release();
    ownsValues_ = true;
    ParseCommandLine();
}

// Starts from empty lists, so arguments added by AddArg or altered by SetArg are lost on a new
// Init. Entry 0 is the program name and is never classified.
void KXCommandLine::ParseCommandLine() {
    rawArguments_.clear();
    parsed_.clear();
    appName_ = argc_ > 0 && argv_ ? KXString(argv_[0]) : KXString();
    for (uint32_t i = 1; i < argc_; ++i) {
        rawArguments_.emplace_back(argv_[i]);
        parsed_.push_back(ParseArgument(rawArguments_.back()));
    }
}

// With - as argument and : as value delimiter, -size:10 has its delimiter at 5, giving the name
// size and the value 10; -v is a switch, and a word without a leading argument delimiter is
// non-standard.
KXCommandLineArgument KXCommandLine::ParseArgument(const KXString& text) const {
    if (text.IsNull()) {
        return {};
    }
    if (!Contains(argDelimiters_, text[0])) {
        return {text, KXString(), ArgNonStandard};
    }
    const uint32_t value = text.FindFirstOf(valueDelimiters_, 1);
    if (text[0] == u'/') {
        const uint32_t slash = text.Find(u'/', 1);
        // A second slash before any value delimiter marks a path: /usr/bin is non-standard, but in
        // /out:/tmp the delimiter at 4 precedes the slash at 5, so it remains an option.
        if (slash != KXString::npos && slash < value) {
            return {text, KXString(), ArgNonStandard};
        }
    }
    if (value != KXString::npos) {
        return {text.SubStr(1, value - 1), text.SubStr(value + 1), ArgWithValue};
    }
    return {text.SubStr(1), KXString(), ArgSwitch};
}

// Single quotes of a pair vanish and doubled ones shrink to one: "say ""hi""" becomes say "hi".
// The last quote has no successor and is dropped.
void KXCommandLine::RemoveQuotes(KXString& text) {
    if (text.Find(u'"') == KXString::npos) {
        return;
    }
    KXString result;
    const uint32_t n = text.Length();
    for (uint32_t i = 0; i < n; ++i) {
        if (text[i] != u'"') {
            result += text[i];
        } else if (i + 1 < n && text[i + 1] == u'"') {
            result += u'"';
            ++i;
        }
    }
    text = result;
}

// The first match wins, so a repeated option hides its later occurrences. The pointer leads into
// parsed_ and must not be kept across an Init, which clears that list.
const KXCommandLineArgument* KXCommandLine::GetCommandLineArgumentP(const KXString& name) const {
    if (caseSensitive_) {
        for (const KXCommandLineArgument& argument : parsed_) {
            if (argument.GetArgument() == name) {
                return &argument;
            }
        }
        return nullptr;
    }
    KXString upperName = name;
    upperName.Upper();
    for (const KXCommandLineArgument& argument : parsed_) {
        // Upper changes the string it is called on, so a copy is converted and the stored name
        // keeps its case.
        KXString upper = argument.GetArgument();
        if (upper.Upper() == upperName) {
            return &argument;
        }
    }
    return nullptr;
}

KXCommandLineArgument* KXCommandLine::GetCommandLineArgumentP(const KXString& name) {
    // as_const selects the const overload; without it this method would call itself forever.
    // Casting const away is allowed because this object is not const here.
    return const_cast<KXCommandLineArgument*>(std::as_const(*this).GetCommandLineArgumentP(name));
}

KXCommandLineArgument KXCommandLine::GetCommandLineArgument(const KXString& name) const {
    const KXCommandLineArgument* found = GetCommandLineArgumentP(name);
    return found ? *found : KXCommandLineArgument();
}

bool KXCommandLine::ArgPresent(const KXString& name) const {
    return GetCommandLineArgumentP(name) != nullptr;
}

// The default serves only when the name is absent; a switch that is present has its own value
// converted instead.
int32_t KXCommandLine::GetArg(const KXString& name, int32_t defaultValue) const {
    const KXCommandLineArgument* found = GetCommandLineArgumentP(name);
    return found ? found->GetValueAsInt() : defaultValue;
}

KXString KXCommandLine::GetArg(const KXString& name, const KXString& defaultValue) const {
    const KXCommandLineArgument* found = GetCommandLineArgumentP(name);
    return found ? found->GetValueAsString() : defaultValue;
}

double KXCommandLine::GetArg(const KXString& name, double defaultValue) const {
    const KXCommandLineArgument* found = GetCommandLineArgumentP(name);
    return found ? found->GetValueAsDouble() : defaultValue;
}

// Only an argument that already has a value is changed. An unknown name, a switch or a plain
// argument is silently left as it is.
void KXCommandLine::SetArg(const KXString& name, int32_t value) {
    KXCommandLineArgument* found = GetCommandLineArgumentP(name);
    if (found && found->GetArgType() == ArgWithValue) {
        found->SetValue(int(value));
    }
}

void KXCommandLine::SetArg(const KXString& name, const KXString& value) {
    KXCommandLineArgument* found = GetCommandLineArgumentP(name);
    if (found && found->GetArgType() == ArgWithValue) {
        found->SetValue(value);
    }
}

void KXCommandLine::SetArg(const KXString& name, double value) {
    KXCommandLineArgument* found = GetCommandLineArgumentP(name);
    if (found && found->GetArgType() == ArgWithValue) {
        found->SetValue(value);
    }
}

// Refuses a name already present, compared by the same case rule as lookups. Names come without
// their delimiter, which GetCompleteCmdLine puts in front.
bool KXCommandLine::Append(const KXString& name, const KXString& value, ArgumentType type) {
    if (GetCommandLineArgumentP(name)) {
        return false;
    }
    parsed_.emplace_back(name, value, type);
    return true;
}

bool KXCommandLine::AddArg(const KXString& name, bool plain) {
    return Append(name, KXString(), plain ? ArgNonStandard : ArgSwitch);
}

bool KXCommandLine::AddArg(const KXString& name, int32_t value) {
    return Append(name, KXString().Format(u"%d", value), ArgWithValue);
}

bool KXCommandLine::AddArg(const KXString& name, const KXString& value) {
    return Append(name, value, ArgWithValue);
}

bool KXCommandLine::AddArg(const KXString& name, double value) {
    return Append(name, KXString().Format(u"%g", value), ArgWithValue);
}

KXString KXCommandLine::GetFileName(uint32_t index) const {
    for (const KXCommandLineArgument& argument : parsed_) {
        // The index counts down only on non-standard arguments, as the type is tested first: with
        // a.txt -v b.txt, index 1 skips a.txt and returns b.txt. Past the last one the result is
        // an empty string.
        if (argument.GetArgType() == ArgNonStandard && index-- == 0) {
            return argument.GetArgument();
        }
    }
    return {};
}

std::vector<KXString> KXCommandLine::GetNonStandardArguments() const {
    std::vector<KXString> arguments;
    for (const KXCommandLineArgument& argument : parsed_) {
        if (argument.GetArgType() != ArgSwitch && argument.GetArgType() != ArgWithValue) {
            arguments.push_back(argument.GetArgument());
        }
    }
    return arguments;
}

// Checks options only. Names are added to what invalid already holds and the returned count covers
// them all, so pass an empty vector to count this call alone.
uint32_t KXCommandLine::GetInvalidArguments(const std::vector<KXString>& valid,
                                            std::vector<KXString>& invalid) const {
    for (const KXCommandLineArgument& argument : parsed_) {
        if (argument.GetArgType() != ArgSwitch && argument.GetArgType() != ArgWithValue) {
            continue;
        }
        bool known = false;
        for (const KXString& name : valid) {
            if (caseSensitive_ ? argument.GetArgument() == name
                               : argument.GetArgument().IsEqual(name, KXString::kIgnoreCase)) {
                known = true;
                break;
            }
        }
        if (!known) {
            invalid.push_back(argument.GetArgument());
        }
    }
    return static_cast<uint32_t>(invalid.size());
}

// Meant for one word at a time: a whole line passed here would read back as a single word.
KXString KXCommandLine::Quote(const KXString& word) {
    return Quoted(word);
}

KXString KXCommandLine::GetCompleteCmdLine() const {
    KXString line = Quoted(appName_);
    const char16_t delimiter = argDelimiters_[0];
    // An option whose name holds a slash would read back as a path after a "/" (and, as the first
    // word, after a "\"): such names take another delimiter of the set when there is one.
    char16_t pathSafeDelimiter = delimiter;
    // With the delimiters / and -, a switch named a/b is written -a/b, because /a/b would be
    // parsed as a path.
    if (delimiter == u'/' || delimiter == u'\\') {
        const uint32_t other = argDelimiters_.FindFirstNotOf(u"/\\");
        if (other != KXString::npos) {
            pathSafeDelimiter = argDelimiters_[other];
        }
    }
    const char16_t valueDelimiter = valueDelimiters_[0];
    for (const KXCommandLineArgument& argument : parsed_) {
        // An empty program name adds nothing, so the line then starts directly with the first
        // argument, without a leading blank.
        if (!line.IsNull()) {
            line += u' ';
        }
        const KXString& name = argument.GetArgument();
        if (argument.GetArgType() == ArgNonStandard) {
            line += Quoted(name);
            continue;
        }
        const char16_t option = name.FindFirstOf(u"/\\") != KXString::npos ? pathSafeDelimiter : delimiter;
        if (option) {
            line += option;
        }
        // Name and value are quoted separately, leaving the delimiters outside: -t:"a b" stays one
        // word when split, since a quote may open in mid-word.
        line += Quoted(name);
        if (argument.GetArgType() == ArgWithValue) {
            if (valueDelimiter) {
                line += valueDelimiter;
            }
            line += Quoted(argument.GetValueAsString());
        }
    }
    return line;
}
