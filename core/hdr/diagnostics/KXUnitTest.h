// The console unit-test framework that programs built on the core library offer: test cases in a
// tree, numbered console menus to run them (99 runs all), and scopes that print their start and
// end, time the code inside, log failed and succeeded checks, warn about memory not given back and
// compare durations with a baseline kept in a ".PRF" file.
//
// Menu choices come from the keyboard: on a terminal without echo, or line by line from a pipe or
// a file, so that a run can be driven through standard input; the end of the input quits. The
// application's options: Execute:{testno}, ExecuteAll, Automatic, trace:{tracelevel},
// DataDir:{directory}.
//
// Single-threaded: the scope stack and the switches belong to the thread that runs the tests.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "KXApplication.h"
#include "KXDateTime.h"
#include "KXError.h"
#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "KXString.h"

class KXCommandLine;

class KXTestCase : public KXCountedImpl<KXRefCountI> {
public:
    explicit KXTestCase(const char* name);
    // The copy shares the sub-cases.
    KXTestCase(const KXTestCase& other) = default;
    ~KXTestCase() override;

    void SetTestCaseName(const char* name) { name_ = name ? name : ""; }
    const std::string& GetTestCaseName() const noexcept { return name_; }
    void AddSubTestCase(const KXSmartPtr<KXTestCase>& testCase) { subCases_.push_back(testCase); }
    const std::vector<KXSmartPtr<KXTestCase>>& GetSubTestCases() const noexcept { return subCases_; }
    bool HasSubTestCases() const noexcept { return !subCases_.empty(); }
    uint32_t NbRef() const noexcept { return CurrentCount(); }

    // Runs the sub-cases in order.
    virtual void Execute() const;

private:
    std::string name_;
    std::vector<KXSmartPtr<KXTestCase>> subCases_;
};

// A case that calls a function.
class KXFnTestCase : public KXTestCase {
public:
    using Function = void (*)();
    KXFnTestCase(const char* name, Function function) : KXTestCase(name), function_(function) {}
    void Execute() const override;

private:
    Function function_;
};

class KXTestScope {
public:
    // A test prints its beginning and its end.
    explicit KXTestScope(const char* name, bool timed = false, bool isATest = true);
    // Prints the end and the duration, checks the baseline and hands the failures to the parent.
    virtual ~KXTestScope();
    KXTestScope(const KXTestScope&) = delete;
    KXTestScope& operator=(const KXTestScope&) = delete;

    const KXString& GetName() const noexcept { return name_; }
    void SetName(const char16_t* name) { name_ = name ? name : u""; }
    bool IsATest() const noexcept { return isATest_; }
    int32_t GetFailureCount() const noexcept { return failures_; }
    bool IsOK() const noexcept { return failures_ == 0; }
    // Restarts both clocks.
    void StartTimer();
    // In percent; -1 checks no baseline.
    void SetPerfTolerance(int16_t percent) noexcept { tolerance_ = percent; }
    static void CheckLeaks(bool on) noexcept { checkLeaks_ = on; }
    static void SetLogOnSuccess(bool on) noexcept { logOnSuccess_ = on; }

    // The application's output at that level, after one blank per depth of the parent (indent 1) or
    // of this scope (indent 2).
    std::wostream& GetCout(int indent = 0, uint32_t level = 1) const;
    // The application's folder for diagnostics, "." without an application.
    static KXString GetDataDir();

    // false: remembers the pools' memory in use; true: warns when it changed since.
    void CheckpointMem(bool end);
    // Memory the test may keep; 0 turns the check off.
    void AddControlledLeaks(int32_t bytes);
    void DisableLeakCheck() { AddControlledLeaks(0); }

    // A failed check: the expressions with their operator, the values they had, where, and a message.
    void LogError(const KXString& left, const KXString& right, const KXString& op, const KXString& leftValues,
                  const KXString& rightValues, const KXString& sourceFile, int line, const KXString& message);
    // A failed operation: the error's text is the message.
    void LogError(const KXSmartPtrToConst<KXErrorI>& error, const KXString& sourceFile, int line);
    // Shown at trace level 2, when successes are logged.
    void LogSuccess(const KXString& text);
    void LogSuccess(const KXString& left, const KXString& right, const KXString& op);
    // Prints the times (unless this is no test) and returns the processor milliseconds so far.
    int64_t PrintElapsedTime(const KXString& prefix, bool lineEnd);

    // A failed assertion reported while this scope is the innermost one.
    virtual void OnAssert(const char16_t* sourceFile, int line, const char16_t* message);

    // The innermost open scope; null while no test runs.
    static KXTestScope* stackP;

protected:
    void CountFailure() noexcept { ++failures_; }
    void CheckPerfStats(const KXString& path, int64_t milliseconds);
    // The baseline file of this scope in the data folder.
    KXString PerfFileName() const;

    static bool checkLeaks_;
    static bool logOnSuccess_;

private:
    void Indent(std::wostream& out, uint32_t depth) const;

    int32_t failures_ = 0;
    KXString name_;
    uint32_t depth_;
    bool isATest_;
    KXTestScope* parent_;
    bool inAssert_ = false;
    KXStopWatch stopWatch_;
    bool timed_;
    int16_t tolerance_ = -1;
    int64_t leakCheckpoint_ = 0;
};

class KXUnitTest : public KXTestScope {
public:
    using CaseList = std::vector<KXSmartPtr<KXTestCase>>;

    explicit KXUnitTest(const char* name, bool isATest = true);
    ~KXUnitTest() override;

    void Add(const KXSmartPtr<KXTestCase>& testCase) { cases_.push_back(testCase); }
    // How many cases were executed.
    uint32_t GetTestCaseCount() const noexcept { return executed_; }
    // By 1-based number; null for a number that names no case.
    KXSmartPtr<KXTestCase> GetTestCase(uint32_t number) const;
    KXSmartPtr<KXTestCase> GetLastTestCase() const;
    const CaseList& GetTestCases() const noexcept { return cases_; }

    // Runs the case, counting what it throws as a failure.
    void Execute(const KXSmartPtr<KXTestCase>& testCase);
    void Execute();

    void DisplayMenu(const CaseList& cases, const KXSmartPtr<KXTestCase>& parent) const;
    // Shows the menu and runs the choices until 0; the first choice is the application's "execute"
    // option when it has one.
    void DisplayMenuAndExecuteUserChoice(const CaseList& cases, const KXSmartPtr<KXTestCase>& parent);
    void DisplayMenuAndExecuteUserChoice() { DisplayMenuAndExecuteUserChoice(cases_, nullptr); }
    // A menu number from the keyboard; 0 at the end of the input or on an exit request, 0x7FFFFFFF
    // when no digit was typed.
    static uint32_t WaitUserInput();

    static KXUsageInfo GetUsageInfo();
    static const KXCommandLine* GetCmdLine();
    static bool IsInteractive();
    // Automatic is on the command line.
    static bool IsInDiffMode();
    static void SetInteractiveMode(bool on) noexcept { bInteractive = on; }
    static void SetAssertOnError(bool on) noexcept { assertOnError_ = on; }
    static bool GetAssertOnError() noexcept { return assertOnError_; }

private:
    static bool assertOnError_;
    static bool bInteractive;

    uint32_t executed_ = 0;
    CaseList cases_;
};
