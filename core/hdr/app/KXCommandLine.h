// The option syntax of the whole system: the process command line, the server's Init and Execute
// strings and the adapters' connection strings. An option is an argument delimiter ("/" or "-"), a
// name and, after a value delimiter (":" or "="), a value: /Debug, -profile:Daily, /a=b. Anything
// else is a plain argument. A word that starts with "/" and holds a further "/" before any value
// delimiter is a path, a plain argument.
//
// One string is split at blanks and tabs outside double quotes; inside quotes two double quotes stand
// for one. Quotes are then removed from each word.
#pragma once

#include <cstdint>
#include <vector>

#include "KXString.h"

enum ArgumentType : int32_t {
    ArgSwitch = 0,       // an option without a value
    ArgWithValue = 1,    // an option with a value, perhaps empty
    ArgNonStandard = 2,  // a plain argument
    ArgNotPresent = 3,   // nothing: a look-up that failed, an empty argument
};

class KXCommandLineArgument {
public:
    KXCommandLineArgument() = default;
    KXCommandLineArgument(const KXString& argument, const KXString& value, ArgumentType type)
        : type_(type), argument_(argument), value_(value) {}

    // Names only, exactly.
    bool operator<(const KXCommandLineArgument& other) const { return argument_ < other.argument_; }
    bool operator==(const KXCommandLineArgument& other) const { return argument_ == other.argument_; }

    const ArgumentType& GetArgType() const noexcept { return type_; }
    // An option's name without its delimiter, or a plain argument's whole text.
    const KXString& GetArgument() const noexcept { return argument_; }
    const KXString& GetValueAsString() const noexcept { return value_; }
    // The leading decimal number of the value; 0 without one.
    int32_t GetValueAsInt() const { return value_.AsInt(); }
    double GetValueAsDouble() const { return value_.AsDouble(); }
    // The first unit of the value, 0 for an empty value.
    char16_t GetValueAsChar() const { return value_[0]; }

    // None of them changes the type.
    void SetValue(const KXString& value) { value_ = value; }
    void SetValue(int value) { value_.Format(u"%d", value); }
    void SetValue(double value) { value_.Format(u"%g", value); }
    void SetValue(char16_t value) { value_ = value; }

private:
    ArgumentType type_ = ArgNotPresent;
    KXString argument_;
    KXString value_;
};

class KXCommandLine {
public:
    // Over the caller's argument vector (entry 0 the program name, count at least 1), which must live
    // as long as the command line.
    KXCommandLine(uint32_t argc, const char16_t* const* argv, const KXString& argDelimiters = u"/-",
                  const KXString& valueDelimiters = u":", bool caseSensitive = false);
    // Splits the string; a first word that is an option leaves the program name empty.
    explicit KXCommandLine(const KXString& commandLine, const KXString& argDelimiters = u"/-",
                           const KXString& valueDelimiters = u":", bool caseSensitive = false);
    KXCommandLine(const KXCommandLine& other);
    KXCommandLine& operator=(const KXCommandLine& other);
    virtual ~KXCommandLine();

    bool ArgPresent(const KXString& name) const;
    // The default when the name is absent; else the value (empty, or 0, for a switch or a plain
    // argument).
    int32_t GetArg(const KXString& name, int32_t defaultValue) const;
    KXString GetArg(const KXString& name, const KXString& defaultValue) const;
    KXString GetArg(const KXString& name, const char16_t* defaultValue) const {
        return GetArg(name, KXString(defaultValue));
    }
    double GetArg(const KXString& name, double defaultValue) const;
    // Changes the value of an option that has one; anything else is left alone.
    void SetArg(const KXString& name, int32_t value);
    void SetArg(const KXString& name, const KXString& value);
    void SetArg(const KXString& name, double value);
    // Appends an argument when none of that name exists: a plain argument or a switch, or an option
    // with the value. False when the name exists.
    bool AddArg(const KXString& name, bool plain);
    bool AddArg(const KXString& name, int32_t value);
    bool AddArg(const KXString& name, const KXString& value);
    bool AddArg(const KXString& name, const char16_t* value) { return AddArg(name, KXString(value)); }
    bool AddArg(const KXString& name, double value);

    // The index-th plain argument, or empty.
    KXString GetFileName(uint32_t index) const;
    std::vector<KXString> GetNonStandardArguments() const;
    // Appends the names of options not among the valid ones; returns the size of `invalid`.
    uint32_t GetInvalidArguments(const std::vector<KXString>& valid, std::vector<KXString>& invalid) const;
    // The command line rebuilt from the program name and the parsed arguments, quoted so that it
    // splits and parses into the same arguments again.
    KXString GetCompleteCmdLine() const;
    // One word quoted so that splitting gives it back as it is: between quotes when it holds a blank
    // or a tab, every quote inside doubled. An empty word stays empty: no line holds one.
    static KXString Quote(const KXString& word);

    std::vector<KXString> GetRawArgumentListVector() const { return rawArguments_; }
    const std::vector<KXCommandLineArgument>& GetParsedArgumentVector() const noexcept { return parsed_; }
    uint32_t GetArgCount() const noexcept { return argc_; }
    const char16_t* const* GetArgValues() const noexcept { return argv_; }
    const KXString& GetAppName() const noexcept { return appName_; }
    const KXString& GetArgDelimiters() const noexcept { return argDelimiters_; }
    const KXString& GetValueDelimiters() const noexcept { return valueDelimiters_; }
    bool IsCaseSensitive() const noexcept { return caseSensitive_; }
    void SetCaseSensitivity(bool caseSensitive) noexcept { caseSensitive_ = caseSensitive; }

protected:
    KXCommandLine(const KXString& argDelimiters, const KXString& valueDelimiters, bool caseSensitive);

    void Init(uint32_t argc, const char16_t* const* argv);
    void Init(const KXString& commandLine);
    void ParseCommandLine();
    KXCommandLineArgument ParseArgument(const KXString& text) const;
    // Two adjacent double quotes become one; every other double quote goes.
    static void RemoveQuotes(KXString& text);
    KXCommandLineArgument* GetCommandLineArgumentP(const KXString& name);
    const KXCommandLineArgument* GetCommandLineArgumentP(const KXString& name) const;
    KXCommandLineArgument GetCommandLineArgument(const KXString& name) const;
    void SetAppName(const KXString& name) { appName_ = name; }

private:
    void FreeValues() noexcept;
    void CopyValues(const KXCommandLine& other);
    bool Append(const KXString& name, const KXString& value, ArgumentType type);

    uint32_t argc_ = 0;
    const char16_t* const* argv_ = nullptr;
    bool ownsValues_ = false;
    std::vector<KXString> rawArguments_;
    KXString appName_;
    KXString argDelimiters_;
    KXString valueDelimiters_;
    bool caseSensitive_ = false;
    std::vector<KXCommandLineArgument> parsed_;
};
