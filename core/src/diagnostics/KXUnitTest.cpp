/*
 * Runs test cases from a console menu or the command line and reports failures, leaks and timings.
 * Scopes form a stack through stackP and parent_: the constructor pushes, the destructor settles
 * the timing, adds its failures to the parent and pops, so scopes must end in reverse order of
 * their start. The runner is itself a scope; it lists numbered cases, reads a choice and executes
 * it inside a catch that turns exceptions into counted failures. Timed scopes with a tolerance
 * keep a baseline file, which the first run creates and later runs compare against and adjust.
 */
#include "KXUnitTest.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "KMMemoryPool.h"
#include "KXCommandLine.h"
#include "KXException.h"
#include "KXFile.h"
#include "KXLockedCOUT.h"
#include "KXMessageSource.h"
#include "KXPath.h"
#include "KXTextInternal.h"

// The innermost open scope, null when none is open; the outer ones hang behind it through parent_.
KXTestScope* KXTestScope::stackP = nullptr;
bool KXTestScope::checkLeaks_ = true;
bool KXTestScope::logOnSuccess_ = true;
// The KXUnitTest constructor switches this on for an unattended run. It is static, so the setting
// outlives that runner.
bool KXUnitTest::assertOnError_ = false;
bool KXUnitTest::bInteractive = true;

namespace {

// WaitUserInput returns this for input that names no case. It differs from 0, which leaves the
// menu, and from kAll, so the menu loop answers with its invalid number message and asks again.
constexpr uint32_t kNoNumber = 0x7FFFFFFF;
// Tested before the case numbers in the menu loop, so 99 means the whole list however long the
// list is.
constexpr uint32_t kAll = 99;
// In milliseconds. In a shorter run a little jitter is already a large percentage. A first run of
// 10 ms therefore stores 64, and a later run of 64 ms or less is not compared.
constexpr int64_t kMinimumBaseline = 64;
constexpr int32_t kBenchmarkError = 16;

KXString FromNarrow(const std::string& text) {
    KXStringWriter units(text.size());
    KXText::DecodeMixed(text.data(), text.size(), [&](char32_t c) { units.PutCodePoint(c); });
    return units.Finish();
}

// After the last '/' or '\'.
KXString FileNamePart(const KXString& path) {
    // ".\src\KXCOREUnitTest" becomes "KXCOREUnitTest"; a path without a separator comes back
    // whole.
    const uint32_t slash = path.FindLastOf(u"/\\");
    return slash == KXString::npos ? path : path.SubStr(slash + 1);
}

// Joins the non-empty parts with blanks.
KXString Expression(const KXString& left, const KXString& op, const KXString& right) {
    // "a", "==" and "b" give "a == b". With op and right null the left text stays as it is, which
    // is how OnAssert gets its plain message through.
    KXString text = left;
    for (const KXString* part : {&op, &right}) {
        if (!part->IsNull()) {
            text += u' ';
            text += *part;
        }
    }
    return text;
}

int64_t UsedPoolMemory() {
    return static_cast<int64_t>(KMMemoryPool::GetUsedMemory());
}

// The keyboard while a menu number is typed: a terminal without echo and line editing, or whatever
// else standard input is, read as it comes. An interrupt becomes the application's exit request.
class Keyboard {
public:
    Keyboard() {
        // tcgetattr fails when standard input is a pipe or a file. terminal_ then stays false, and
        // neither the constructor nor the destructor touches terminal settings.
        terminal_ = tcgetattr(STDIN_FILENO, &saved_) == 0;
        if (terminal_) {
            termios raw = saved_;
            // ISIG is left as found, so Ctrl-C can still raise SIGINT while echo and line editing
            // are off.
            raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
            // With these two values a read returns as soon as one byte is there and has no time
            // limit of its own; the limit comes from poll in Next.
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        }
        // The flags stay zero. A signal during the wait makes poll fail with EINTR, Next reports
        // kNothing, and WaitUserInput sees the exit request on its next round.
        struct sigaction interrupt {};
        interrupt.sa_handler = [](int) { KXApplication::glbExitRequested_ = true; };
        sigemptyset(&interrupt.sa_mask);
        sigaction(SIGINT, &interrupt, &savedInterrupt_);
    }
    // Puts back the former signal handler and terminal settings, so the changes last for one
    // prompt and a test case does not run under them.
    ~Keyboard() {
        sigaction(SIGINT, &savedInterrupt_, nullptr);
        if (terminal_) {
            tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
        }
    }
    // A copy would restore the saved state a second time, perhaps over settings made in between.
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    static constexpr int kNothing = -1;
    static constexpr int kEnd = -2;

    // The next byte, kNothing after a while without one, kEnd at the end of the input.
    int Next() {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        // Waits at most 100 ms, so the caller gets to check for an exit request even when no key
        // is pressed.
        const int ready = poll(&input, 1, 100);
        if (ready <= 0) {
            // A timeout or a signal means nothing yet. Other poll errors count as the end of
            // input, or the caller's loop would spin on them.
            return ready < 0 && errno != EINTR ? kEnd : kNothing;
        }
        // Unsigned, so that a byte cannot be mistaken for a negative result: 0xFF in a signed char
        // would be -1, which is kNothing.
        unsigned char c;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0) {
            return errno == EINTR || errno == EAGAIN ? kNothing : kEnd;
        }
        return n == 0 ? kEnd : c;
    }

private:
    bool terminal_ = false;
    termios saved_{};
    struct sigaction savedInterrupt_ {};
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Test cases

KXTestCase::KXTestCase(const char* name) : name_(name ? name : "") {}

KXTestCase::~KXTestCase() = default;

// Runs the sub-cases in list order; a case without any does nothing. An exception from one
// sub-case leaves the loop, so the later ones are skipped and KXUnitTest::Execute counts one
// failure for the group.
void KXTestCase::Execute() const {
    for (const KXSmartPtr<KXTestCase>& subCase : subCases_) {
        subCase->Execute();
    }
}

void KXFnTestCase::Execute() const {
    if (function_) {
        function_();
    }
}

// ---------------------------------------------------------------------------------------------
// Scopes

KXTestScope::KXTestScope(const char* name, bool timed, bool isATest)
    : name_(FromNarrow(name ? name : "")),
      depth_(stackP ? stackP->depth_ + 1 : 1),
      isATest_(isATest),
      parent_(stackP),
      stopWatch_(timed),
      timed_(timed) {
    // The initialisers read stackP while it still names the parent, so this assignment must follow
    // them. The outermost scope gets depth 1 and prints without indent; a scope inside it gets
    // depth 2 and one blank.
    stackP = this;
    if (isATest_) {
        std::wostream& out = GetCout();
        out << u'\n';
        Indent(out, depth_ - 1);
        out << u"Beginning menu: \"" << name_ << u"\":" << std::endl;
    }
}

KXTestScope::~KXTestScope() {
    // A destructor is noexcept by default, so an exception that escaped from the output or file
    // code would end the program.
    try {
        std::wostream& out = GetCout();
        if (isATest_) {
            Indent(out, depth_ - 1);
            out << u"End of menu:    \"" << name_ << u'"';
        }
        if (timed_) {
            // Called for scopes that are not tests too: nothing is printed for them, but the
            // milliseconds are needed for the baseline check. The prefix opens a bracket that is
            // closed below.
            const int64_t milliseconds = PrintElapsedTime(u" (Duration: ", false);
            if (isATest_) {
                out << u")." << std::endl;
            }
            // A tolerance of -1 means that no baseline is kept. Otherwise the first run creates
            // the file and later runs are held against it.
            if (tolerance_ != -1) {
                const KXString path = KXPath(GetDataDir(), PerfFileName()).GetCompletePath();
                if (KXFile::Exists(path)) {
                    if (milliseconds > kMinimumBaseline) {
                        CheckPerfStats(path, milliseconds);
                    }
                } else {
                    // Stored as four bytes, lowest first, whatever the machine's byte order: 1000
                    // ms is 0x3E8 and becomes E8 03 00 00. CheckPerfStats reads the same layout.
                    const int32_t baseline = static_cast<int32_t>(std::max(milliseconds, kMinimumBaseline));
                    const uint8_t bytes[4] = {
                        static_cast<uint8_t>(baseline), static_cast<uint8_t>(baseline >> 8),
                        static_cast<uint8_t>(baseline >> 16), static_cast<uint8_t>(baseline >> 24)};
                    KXFile file;
                    const bool written = file.Open(path, KXFile::GENERIC_WRITE, 0, KXFile::CREATE_NEW,
                                                   KXFile::FILE_ATTRIBUTE_NORMAL) &&
                                         file.Write(bytes, 4) == 4;
                    if (!written && GlbGetTraceLevel() >= 1) {
                        GetCout() << u"*** ERROR WHEN CREATING/READING " << path << u": "
                                  << std::strerror(errno) << std::endl;
                    }
                }
            }
        } else if (isATest_) {
            out << u'.' << std::endl;
        }
    } catch (...) {
        // The end of a scope never throws.
    }
    // Outside the try block, so the count is passed on and the stack popped even when reporting
    // failed. The parent learns of these failures when the child ends, including a benchmark
    // failure found just above.
    if (parent_) {
        parent_->failures_ += failures_;
    }
    stackP = parent_;
}

void KXTestScope::Indent(std::wostream& out, uint32_t depth) const {
    for (uint32_t i = 0; i < depth; ++i) {
        out << u' ';
    }
}

void KXTestScope::StartTimer() {
    // Makes the destructor report a duration even if the scope was created untimed.
    timed_ = true;
    stopWatch_.Start();
}

std::wostream& KXTestScope::GetCout(int indent, uint32_t level) const {
    std::wostream& out = GlbGetCout(level);
    // An indent of 1 lines the text up with the scope's own heading, 2 puts it one blank deeper,
    // and other values add nothing.
    if (indent == 1) {
        Indent(out, depth_ - 1);
    } else if (indent == 2) {
        Indent(out, depth_);
    }
    return out;
}

KXString KXTestScope::GetDataDir() {
    // Without an application object the current directory serves instead.
    const KXApplication* app = KXApplication::GetApp();
    return app ? app->GetTmpDirectory() : KXString(u".");
}

KXString KXTestScope::PerfFileName() const {
    KXString name = name_;
    // The name loses its outer quotes and blanks, then the remaining special characters become
    // underscores: "Sort: big" gives Sort__big.PRF. Scopes whose names map to the same text share
    // one baseline.
    name.LTrim(u" \"").RTrim(u" \"");
    for (uint32_t i = 0; i < name.Length(); ++i) {
        const char16_t c = name[i];
        if (c == u'"' || c == u' ' || c == u'<' || c == u'>' || c == u':') {
            name.Set(i, u'_');
        }
    }
    return name + u".PRF";
}

// Call it with false before the work and with true after it. A difference in pool usage prints a
// warning but does not count as a failure.
void KXTestScope::CheckpointMem(bool end) {
    if (!checkLeaks_) {
        return;
    }
    if (!end) {
        leakCheckpoint_ = UsedPoolMemory();
        return;
    }
    // Zero stands for no checkpoint: none was taken, or AddControlledLeaks(0) cancelled it.
    if (leakCheckpoint_ == 0) {
        return;
    }
    const int64_t used = UsedPoolMemory();
    if (used != leakCheckpoint_) {
        GetCout(1) << u"**** WARNING: POTENTIAL MEMORY LEAKS IN TEST \"" << name_ << u"\"." << std::endl;
        GetCout(1) << u"**** " << static_cast<uint32_t>(used - leakCheckpoint_) << u" Bytes leaked."
                   << std::endl;
        GetCout(1) << u"**** Note: This might be due to static variables that might have been" << std::endl;
        GetCout(1) << u"****       allocated during the test. If it is, then ignore this warning."
                   << std::endl;
    }
}

// Shifts the checkpoint by memory that is meant to stay allocated. With a checkpoint of 1000 and
// 200 declared bytes, a final usage of 1200 gives no warning. Passing 0 drops the check, and
// without a checkpoint there is nothing to shift.
void KXTestScope::AddControlledLeaks(int32_t bytes) {
    if (bytes == 0) {
        leakCheckpoint_ = 0;
    } else if (leakCheckpoint_ != 0) {
        leakCheckpoint_ += bytes;
    }
}

void KXTestScope::LogError(const KXString& left, const KXString& right, const KXString& op,
                           const KXString& leftValues, const KXString& rightValues,
                           const KXString& sourceFile, int line, const KXString& message) {
    std::wostream& out = GetCout();
    const KXString expression = Expression(left, op, right);
    // A null left text means that there is no expression to show, as when an error object is
    // reported; the lines about it are then left out.
    if (!left.IsNull()) {
        Indent(out, depth_);
        out << expression << u"... *FAILED*" << std::endl;
    }
    out << u" *************** ERROR INFO: **************************************************" << std::endl;
    out << u" Source File: " << FileNamePart(sourceFile) << std::endl;
    out << u" Source line: " << line << std::endl;
    if (!left.IsNull()) {
        out << u" Expression that failed: " << expression << std::endl;
    }
    if (!message.IsNull()) {
        out << u' ' << message << std::endl;
    }
    // One resolved value is enough to print both lines, so a value that is empty shows up as such
    // beside the other.
    if (!leftValues.IsNull() || !rightValues.IsNull()) {
        out << u" Variables resolved: " << std::endl;
        out << u"   " << left << u" = " << leftValues << std::endl;
        out << u"   " << right << u" = " << rightValues << std::endl;
    }
    out << u" ******************************************************************************" << std::endl;
    ++failures_;
}

void KXTestScope::LogError(const KXSmartPtrToConst<KXErrorI>& error, const KXString& sourceFile, int line) {
    KXString message;
    if (error) {
        error->AsString(message, KXFormatContext(u"", u"", nullptr));
    }
    if (message.IsNull()) {
        message = u"<Unknown KXError }";
    }
    // The expression and value texts are null on purpose: the shared report then shows just the
    // source position and the message, and counts the failure.
    LogError(KXString(), KXString(), KXString(), KXString(), KXString(), sourceFile, line, message);
}

void KXTestScope::LogSuccess(const KXString& text) {
    if (logOnSuccess_) {
        // Successes go out at level 2, failures at the default level, so an ordinary run shows
        // mainly what went wrong.
        std::wostream& out = GetCout(0, 2);
        Indent(out, depth_);
        out << text << u"... Succeeded." << std::endl;
    }
}

void KXTestScope::LogSuccess(const KXString& left, const KXString& right, const KXString& op) {
    LogSuccess(Expression(left, op, right));
}

// Returns the CPU time in milliseconds, not the real time, so waiting does not count against a
// baseline. Only a test scope prints; the others just get the number.
int64_t KXTestScope::PrintElapsedTime(const KXString& prefix, bool lineEnd) {
    const double cpuSeconds = stopWatch_.ElapsedCPU();
    const int64_t milliseconds = stopWatch_.ElapsedCPUClock();
    if (!isATest_) {
        return milliseconds;
    }
    std::wostream& out = GetCout();
    // Times differ from run to run, so they are replaced by a fixed text to keep the outputs of
    // two runs comparable.
    if (KXUnitTest::IsInDiffMode()) {
        out << prefix << u"CPU/Real: (*hidden with /Automatic or /ExecuteAll*)";
    } else {
        KXString seconds;
        seconds.Format(u"%.3f", cpuSeconds);
        out << prefix << u"CPU/Real: " << seconds << u'/'
            << KXPrintDuration(stopWatch_.ElapsedReal()).c_str();
    }
    if (lineEnd) {
        out << std::endl;
    }
    return milliseconds;
}

// Compares a run with the stored baseline. Beyond the tolerance it logs an error and leaves the
// file alone; within it the baseline moves halfway towards the new time. A file that cannot be
// opened for writing or holds fewer than four bytes ends the check without a failure.
void KXTestScope::CheckPerfStats(const KXString& path, int64_t milliseconds) {
    KXFile file;
    if (!file.Open(path, KXFile::GENERIC_READ | KXFile::GENERIC_WRITE, 0, KXFile::OPEN_EXISTING,
                   KXFile::FILE_ATTRIBUTE_NORMAL) ||
        file.IsReadOnly()) {
        if (GlbGetTraceLevel() >= 1) {
            GetCout() << u"*** ERROR WHEN ACCESSING " << path << std::endl;
        }
        return;
    }
    if (milliseconds <= 0) {
        return;
    }
    uint8_t bytes[4] = {};
    if (file.Read(bytes, 4) != 4) {
        if (GlbGetTraceLevel() >= 1) {
            GetCout() << u"*** ERROR WHEN ACCESSING " << path << std::endl;
        }
        return;
    }
    // The top byte is widened to unsigned before its shift, since shifting it as an int could
    // reach the sign bit.
    const int64_t baseline =
        static_cast<int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t{bytes[3]} << 24);
    const int64_t larger = std::max(baseline, milliseconds);
    const int64_t smaller = std::min(baseline, milliseconds);
    // Percent of the larger time, so the order of the two does not matter: 1000 and 1250 give 250
    // * 100 / 1250 = 20. A run that is much faster than the baseline therefore fails as well.
    const int64_t difference = larger > 0 ? (larger - smaller) * 100 / larger : 0;
    if (difference > tolerance_) {
        KXErrorWithArgs* error = new KXErrorWithArgs(glbKXCOREMsgSourceP, kBenchmarkError, KXErrorI::Error);
        const KXErrorID report(error);
        error->AddParam(name_);
        error->AddParam(int{tolerance_});
        error->AddParam(static_cast<double>(baseline) * 0.001);
        error->AddParam(static_cast<double>(milliseconds) * 0.001);
        error->AddParam(static_cast<int>(difference));
        LogError(report.operator->(), u".\\src\\KXCOREUnitTest", 583);
    } else if (difference > 0) {
        // With a baseline of 1000, a run of 1250 and a tolerance of 25, the 20 percent pass and
        // 1125 is stored. The baseline thus follows slow drift.
        const int32_t mean = static_cast<int32_t>((baseline + milliseconds) / 2);
        const uint8_t updated[4] = {static_cast<uint8_t>(mean), static_cast<uint8_t>(mean >> 8),
                                    static_cast<uint8_t>(mean >> 16), static_cast<uint8_t>(mean >> 24)};
        // Reading moved the position past the four bytes; without the seek the new value would be
        // appended after the old one.
        file.Seek(KXFile::kBegin, 0);
        file.Write(updated, 4);
    }
}

void KXTestScope::OnAssert(const char16_t* sourceFile, int line, const char16_t* message) {
    // Reporting can itself run into an assertion. The flag cuts that recursion off, and the nested
    // assertion goes unreported.
    if (inAssert_) {
        return;
    }
    inAssert_ = true;
    // The assertion's message takes the place of the left expression, so it appears as the
    // expression that failed.
    LogError(message ? message : u"", KXString(), KXString(), KXString(), KXString(),
             sourceFile ? sourceFile : u"", line, u"Unhandled ASSERT:");
    inAssert_ = false;
}

// ---------------------------------------------------------------------------------------------
// The runner

KXUnitTest::KXUnitTest(const char* name, bool isATest) : KXTestScope(name, false, isATest) {
    // An unattended run must not stop at an assertion's question: its failures go to the scope.
    if (!assertOnError_) {
        // IsInteractive looks at the command line through the application object. Create that
        // object before the runner, or the run counts as interactive whatever its arguments say.
        assertOnError_ = !IsInteractive();
    }
}

// Runs before the base destructor, so the error count appears ahead of the closing menu line and
// before the failures move on to a parent scope.
KXUnitTest::~KXUnitTest() {
    std::wostream& console = KXConsoleOut();
    if (GetFailureCount() != 0) {
        KXString text;
        console << text.Format(u"*** %d ERRORS ***", GetFailureCount());
    }
    console << std::endl;
}

KXSmartPtr<KXTestCase> KXUnitTest::GetTestCase(uint32_t number) const {
    // Numbers start at 1, as the menu shows them. Others, 0 included, give a null pointer, which
    // Execute ignores.
    return number >= 1 && number <= cases_.size() ? cases_[number - 1] : KXSmartPtr<KXTestCase>();
}

KXSmartPtr<KXTestCase> KXUnitTest::GetLastTestCase() const {
    return cases_.empty() ? KXSmartPtr<KXTestCase>() : cases_.back();
}

void KXUnitTest::Execute(const KXSmartPtr<KXTestCase>& testCase) {
    if (!testCase) {
        return;
    }
    // Counted before the run, so a case that throws is included.
    ++executed_;
    try {
        testCase->Execute();
    } catch (const KXException& exception) {
        KXString text;
        KXConsoleOut() << text.Format(u"*** CATCH !! %.200s\n", exception.What()) << std::flush;
        CountFailure();
    } catch (...) {
        CountFailure();
    }
}

void KXUnitTest::Execute() {
    // A copy: a case may add further cases.
    const CaseList cases = cases_;
    // Cases added during the run are not in the copy and wait for the next call.
    for (const KXSmartPtr<KXTestCase>& testCase : cases) {
        Execute(testCase);
    }
}

void KXUnitTest::DisplayMenu(const CaseList& cases, const KXSmartPtr<KXTestCase>& parent) const {
    const KXString name = parent ? FromNarrow(parent->GetTestCaseName()) : GetName();
    KXString title = u"******   ";
    // A blank follows each character to spread the title, and the stars take their length from the
    // result: "AB" gives 9 + 4 + 8 = 21 of them.
    for (uint32_t i = 0; i < name.Length(); ++i) {
        title += name[i];
        title += u' ';
    }
    title += u"  ******";
    const KXString stars(u'*', title.Length());
    std::wostream& console = KXConsoleOut();
    console << u'\n' << stars << u'\n' << title << u'\n' << stars << u'\n';
    KXString line;
    for (uint32_t i = 0; i < cases.size(); ++i) {
        console << line.Format(u"    %3u%c %s\n", i + 1, cases[i]->HasSubTestCases() ? u'+' : u'-',
                               FromNarrow(cases[i]->GetTestCaseName()));
    }
    if (IsATest()) {
        console << u"     99- *ALL*\n";
    }
    console << std::flush;
}

// Loops over one menu until 0 is chosen. A group opens its own menu through recursion, where 0
// leads back to this one. The command line can supply the first choice; the later ones come from
// the keyboard.
void KXUnitTest::DisplayMenuAndExecuteUserChoice(const CaseList& cases,
                                                 const KXSmartPtr<KXTestCase>& parent) {
    DisplayMenu(cases, parent);
    const KXCommandLine* commandLine = GetCmdLine();
    uint32_t choice = commandLine && commandLine->ArgPresent(u"execute")
                          ? static_cast<uint32_t>(commandLine->GetArg(u"execute", int32_t{0}))
                          : WaitUserInput();
    while (choice != 0) {
        if (choice == kAll) {
            // In a group's menu 99 runs the group itself, which executes its sub-cases; at the top
            // there is no parent and the runner's full list is run.
            if (parent) {
                Execute(parent);
            } else {
                Execute();
            }
        } else if (choice >= 1 && choice <= cases.size()) {
            // Holds its own pointer, because cases is a reference and a running case may add to
            // the list, which can move the elements.
            const KXSmartPtr<KXTestCase> chosen = cases[choice - 1];
            if (chosen->HasSubTestCases()) {
                DisplayMenuAndExecuteUserChoice(chosen->GetSubTestCases(), chosen);
            } else {
                Execute(chosen);
            }
        } else {
            KXConsoleOut() << "Invalid menu number. Please try again.\n" << std::flush;
        }
        DisplayMenu(cases, nullptr);
        choice = WaitUserInput();
    }
}

// Returns the typed number, 0 on an exit request or at the end of input with nothing typed, and
// kNoNumber for an empty or too large entry. The terminal is back to normal when it returns.
uint32_t KXUnitTest::WaitUserInput() {
    // The terminal's echo goes off before the prompt shows, or a key typed at once would be echoed.
    Keyboard keyboard;
    std::wostream& console = KXConsoleOut();
    console << u"\n  Enter # (0-Quit/Return): " << std::flush;
    // A line end of two characters ends one input, not two.
    static bool afterReturn = false;
    std::string digits;
    for (;;) {
        if (KXApplication::IsExitRequested()) {
            console << std::endl;
            return 0;
        }
        const int c = keyboard.Next();
        if (c == Keyboard::kNothing) {
            continue;
        }
        if (c == Keyboard::kEnd) {
            console << std::endl;
            // Digits typed just before the end still count as a number; the next call then finds
            // the end with nothing typed and returns 0.
            if (digits.empty()) {
                return 0;
            }
            break;
        }
        // The mark covers just the byte right after a carriage return, so it is taken and cleared
        // before this byte is examined.
        const bool wasAfterReturn = afterReturn;
        afterReturn = false;
        if (c >= '0' && c <= '9') {
            // Ten digits fit easily into 64 bits, so the conversion below cannot overflow. Further
            // digits are neither stored nor shown.
            if (digits.size() < 10) {
                digits += static_cast<char>(c);
                console << static_cast<char>(c) << std::flush;
            }
        } else if (c == '\b' || c == 0x7F) {
            if (!digits.empty()) {
                digits.pop_back();
                // Echo is off, so the erasing is done by hand: step back, overwrite with a blank,
                // step back again.
                console << "\b \b" << std::flush;
            }
        } else if (c == 0x1B) {
            for (; !digits.empty(); digits.pop_back()) {
                console << "\b \b";
            }
            console << std::flush;
        } else if (c == '\r' || c == '\n') {
            // For "3\r\n" the \r ends the first input and the \n reaches the next call, where the
            // static mark is still set. Without this test it would count as an empty entry.
            if (c == '\n' && wasAfterReturn && digits.empty()) {
                continue;
            }
            afterReturn = c == '\r';
            console << std::endl;
            break;
        }
    }
    if (digits.empty()) {
        return kNoNumber;
    }
    const uint64_t number = std::stoull(digits);
    // 5000000000 would wrap to 705032704 if simply cut to 32 bits, so larger values are turned
    // into kNoNumber first.
    return number <= 0xFFFFFFFFu ? static_cast<uint32_t>(number) : kNoNumber;
}

KXUsageInfo KXUnitTest::GetUsageInfo() {
    KXUsageInfo info;
    info.SetGeneralInfo(u"Tests specific:");
    info.AddCmdLineArgDesc(u"DataDir:{directory}",
                           u"The directory were test temporary files can be created/retrieved.", false);
    info.AddCmdLineArgDesc(u"Execute:{testno}", u"Automatically executes the test number specified.", false);
    info.AddCmdLineArgDesc(u"ExecuteAll", u"Automatically executes all tests sequentially.", false);
    info.AddCmdLineArgDesc(u"trace:{tracelevel}",
                           u"Set to 2 if you want better execution traces. (default: 1).", false);
    info.AddCmdLineArgDesc(
        u"Automatic",
        u"Will not hang if a test fails; it will only report it. Also, performance time will not "
        u"be shown in the output file (includes /ExecuteAll)",
        false);
    return info;
}

// Null without an application object; callers have to test for that.
const KXCommandLine* KXUnitTest::GetCmdLine() {
    const KXApplication* app = KXApplication::GetApp();
    return app ? &app->GetCmdLine() : nullptr;
}

bool KXUnitTest::IsInteractive() {
    if (!bInteractive) {
        return false;
    }
    const KXCommandLine* commandLine = GetCmdLine();
    return !commandLine || !(commandLine->ArgPresent(u"ExecuteAll") || commandLine->ArgPresent(u"Automatic"));
}

// Only /Automatic switches this on. /ExecuteAll alone makes the run unattended but leaves the
// times visible.
bool KXUnitTest::IsInDiffMode() {
    const KXCommandLine* commandLine = GetCmdLine();
    return commandLine && commandLine->ArgPresent(u"Automatic");
}
