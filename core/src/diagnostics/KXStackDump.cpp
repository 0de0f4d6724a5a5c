/*
 * Captures thread stacks, turns the addresses into text and builds the records for the error log
 * and for streams. One shared engine holds the state: a KXStackDump locks it for its whole
 * lifetime, fills in the request, runs BuildStackDump and then reads the results through its
 * getters. Capturing comes first, and the stack text is made when StackText is first asked for.
 * Each capture is reduced to an identity number, and one equal to the number before it counts as
 * repeated, which keeps it out of the error log and may spare making the text again.
 */
#include "KXStackDump.h"

#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ostream>
#include <span>
#include <string_view>

#include "KXDiagnosticsInternal.h"
#include "KXStringStream.h"
#include "WinStackWalk.h"

namespace KXDebug {
void (*dumpStackToStreamFnP)(std::wostream&) = nullptr;
}  // namespace KXDebug

namespace {

struct ExceptionNameEntry {
    uint32_t code;
    const char* name;
};

constexpr ExceptionNameEntry kExceptionNames[] = {
    {0x00000000, "KX_STATUS WAIT 0"},
    {0x00000080, "ABANDONED WAIT 0"},
    {0x000000C0, "USER APC"},
    {0x00000102, "TIMEOUT"},
    {0x00000103, "PENDING"},
    {0x40000005, "SEGMENT NOTIFICATION"},
    {0x80000001, "GUARD PAGE VIOLATION"},
    {0x80000002, "DATATYPE MISALIGNMENT"},
    {0x80000003, "BREAKPOINT"},
    {0x80000004, "SINGLE STEP"},
    {0xC0000005, "ACCESS VIOLATION"},
    {0xC0000006, "IN PAGE ERROR"},
    {0xC0000017, "NO MEMORY"},
    {0xC000001D, "ILLEGAL INSTRUCTION"},
    {0xC0000025, "NONCONTINUABLE EXCEPTION"},
    {0xC0000026, "INVALID DISPOSITION"},
    {0xC000008C, "ARRAY BOUNDS EXCEEDED"},
    {0xC000008D, "FLOAT DENORMAL OPERAND"},
    {0xC000008E, "FLOAT DIVIDE BY ZERO"},
    {0xC000008F, "FLOAT INEXACT RESULT"},
    {0xC0000090, "FLOAT INVALID OPERATION"},
    {0xC0000091, "FLOAT OVERFLOW"},
    {0xC0000092, "FLOAT STACK CHECK"},
    {0xC0000093, "FLOAT UNDERFLOW"},
    {0xC0000094, "INTEGER DIVIDE BY ZERO"},
    {0xC0000095, "INTEGER OVERFLOW"},
    {0xC0000096, "PRIVILEGED INSTRUCTION"},
    {0xC00000FD, "STACK OVERFLOW"},
    {0xC000013A, "CONTROL C EXIT"},
};

// A frame whose line holds one of these belongs to the capturing machinery.
constexpr std::string_view kHiddenFrames[] = {
    "ZwGetContextThread",
    "NtGetContextThread",
    "NtImpersonateThread",
    "BaseProcessStart",
    "GetProcessPriorityBoost",
    "KXStackDump::KXStackDump",
    "KXStackDumpEngine::BuildStackDump",
    "GetCurrentStack",
    "KXLogStackAndInfo",
    "KXReportError",
    "KXException::KXException",
    "KXDateException::KXDateException",
    "KXDateExceptionEx::KXDateExceptionEx",
    "KXDurationExceptionEx::KXDurationExceptionEx",
    "KXSignalException::KXSignalException",
    "KXWindowsLastErrorException::KXWindowsLastErrorException",
};

// A record whose stack runs through these is unwinding after a failure, so it is no mere event.
constexpr std::string_view kUnwindingFrames[] = {
    "abort", "Unwind", "__CxxFrameHandler", "_CxxThrowException", "__cxa_throw", "__gxx_personality"};

// Beyond this size the text is cut before a further line: its first kHead bytes, the dots, its last
// kTail bytes.
constexpr size_t kCutAbove = 32513;
// 16379 + 5 + 16129 = 32513, so a text that has been cut is exactly at the limit, and the next
// line is added without another cut.
constexpr size_t kHead = 16379;
constexpr size_t kTail = 16129;
constexpr std::string_view kDots = "\n...\n";
static_assert(kHead + kDots.size() + kTail == kCutAbove);

// A module name is shown in parentheses, and 250 + 2 makes the longest one as long as the longest
// function name.
constexpr size_t kMaxFunction = 252;
constexpr size_t kMaxModule = 250;

// Looks for the parts anywhere in the text, so a longer name that merely contains one of them
// matches too.
bool HasAny(std::string_view text, std::span<const std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(),
                       [&](std::string_view part) { return text.find(part) != std::string_view::npos; });
}

// The file name after the last '/' or '\', at most 63 characters, into `to`.
void CopyFileName(char (&to)[64], std::string_view path) {
    // Both separators count, whatever the platform: "C:\src\a.cpp" and "/src/a.cpp" both give
    // "a.cpp". A path without one is kept whole.
    const size_t slash = path.find_last_of("/\\");
    if (slash != std::string_view::npos) {
        path.remove_prefix(slash + 1);
    }
    const size_t n = std::min(path.size(), sizeof to - 1);
    std::memcpy(to, path.data(), n);
    to[n] = 0;
}

// Takes the best name there is: the function, else the module, else a fixed text. The line gets no
// newline here, so that AppendFrames can test it and take it back.
void AppendFrameLine(std::string& text, const orvwin::FrameSymbol& symbol) {
    text += '\t';
    if (!symbol.function.empty()) {
        text += symbol.function.substr(0, kMaxFunction);
    } else if (symbol.HasModule()) {
        text += '(';
        text += symbol.moduleName.substr(0, kMaxModule);
        text += ')';
    } else {
        text += "<No symbol>";
    }
}

bool IsHidden(std::string_view line) {
    return HasAny(line, kHiddenFrames);
}

// Written straight into the text: exceptions build these lines on every throw.
void AppendFrames(std::string& text, const uintptr_t* frames, size_t count) {
    const std::vector<orvwin::FrameSymbol> symbols =
        orvwin::StackSymbolizer::Process().Symbolize(frames, count);
    // A guess of 48 bytes a line, up to kTextSize: 20 frames added to an empty text ask for 960
    // bytes.
    text.reserve(std::min(text.size() + symbols.size() * 48, KXStackDumpEngine::kTextSize));
    for (const orvwin::FrameSymbol& symbol : symbols) {
        if (text.size() > kCutAbove) {
            // Drops the middle and keeps both ends. With 32600 bytes, 32600 - 16379 - 16129 = 92
            // bytes give way to the 5 of the dots, which leaves 32513. The size test above keeps
            // the subtraction from wrapping.
            text.replace(kHead, text.size() - kHead - kTail, kDots);
        }
        // Taken after the cut, which moves the end of the text; it marks where the new line
        // begins, for the test and for undoing it.
        const size_t start = text.size();
        AppendFrameLine(text, symbol);
        if (IsHidden(std::string_view(text).substr(start))) {
            text.resize(start);
        } else {
            text += '\n';
        }
    }
}

// The first frame that a stack text shows: where the capture was asked for, or the fault.
orvwin::FrameSymbol FirstShownFrame(const uintptr_t* frames, size_t count) {
    // Resolves one address at a time and stops at the first that is not hidden. It tests the same
    // line that AppendFrames would write, so both agree on which frames are shown. With no such
    // frame the result is an empty symbol, which the caller recognises by its empty source file.
    for (size_t i = 0; i < count; ++i) {
        const orvwin::FrameSymbol symbol = orvwin::SymbolizeAddress(frames[i]);
        std::string line;
        AppendFrameLine(line, symbol);
        if (!IsHidden(line)) {
            return symbol;
        }
    }
    return {};
}

// The thread, the code and the captured addresses, as one number: two captures are the same place
// when their numbers are equal. 0 is kept for "no capture yet".
uint64_t Identity(pid_t thread, uint32_t code, const uintptr_t* frames, size_t count) {
    uint64_t hash = 0xCBF29CE484222325u;
    // Every step works on the result of the one before, so the order of the frames counts as well
    // as their values.
    const auto mix = [&](uint64_t value) {
        hash ^= value;
        hash *= 0x100000001B3u;
    };
    mix(static_cast<uint64_t>(thread));
    mix(code);
    mix(count);
    for (size_t i = 0; i < count; ++i) {
        mix(frames[i]);
    }
    return hash ? hash : 1;
}

// Whether a frame lies in a function that kUnwindingFrames names. Those are the runtime's own (the C
// library's abort, the unwinder, the C++ throw and personality routines) and all exported, so the
// dynamic symbols answer without reading any module's symbol tables or debug information.
bool RunsThroughUnwinding(const uintptr_t* frames, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        Dl_info info{};
        // dladdr can find the module and still have no symbol for the address, so the name is
        // tested for null too.
        if (dladdr(reinterpret_cast<void*>(frames[i]), &info) != 0 && info.dli_sname &&
            HasAny(info.dli_sname, kUnwindingFrames)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Works in the caller's buffer, without allocating or throwing, and adds no newline.
void KXFormatCTime(time_t when, char (&out)[32]) noexcept {
    // Three letters a name, so the index times 3 is the offset: weekday 3 starts at 9, which is
    // "Wed".
    static constexpr char kDays[] = "SunMonTueWedThuFriSat";
    static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    tm local{};
    localtime_r(&when, &local);
    const auto copy3 = [](char* to, const char* from) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
    };
    const auto two = [](char* to, int value) {
        to[0] = static_cast<char>('0' + value / 10 % 10);
        to[1] = static_cast<char>('0' + value % 10);
    };
    // "Www Mmm dd hh:mm:ss yyyy"
    copy3(out, kDays + 3 * (local.tm_wday % 7));
    out[3] = ' ';
    copy3(out + 4, kMonths + 3 * (local.tm_mon % 12));
    out[7] = ' ';
    two(out + 8, local.tm_mday);
    out[10] = ' ';
    two(out + 11, local.tm_hour);
    out[13] = ':';
    two(out + 14, local.tm_min);
    out[16] = ':';
    two(out + 17, local.tm_sec);
    out[19] = ' ';
    // The year as it is, however many digits it has.
    char digits[16];
    long year = local.tm_year + 1900L;
    const bool negative = year < 0;
    size_t n = 0;
    do {
        // The remainder of a negative year is zero or negative, so the sign is turned on each
        // digit. Digits come out last first, 2024 as 4, 2, 0, 2, and are copied backwards below.
        digits[n++] = static_cast<char>('0' + (negative ? -(year % 10) : year % 10));
        year /= 10;
    } while (year != 0 && n < sizeof digits);
    size_t at = 20;
    if (negative) {
        out[at++] = '-';
    }
    // Stops one short of the end to leave room for the terminator. Even a sign and ten digits fit:
    // 20 + 11 = 31, the last index.
    while (n > 0 && at < sizeof out - 1) {
        out[at++] = digits[--n];
    }
    out[at] = 0;
}

// Matches the exact code. The names are string literals, so the engine can keep the pointer.
const char* KXExceptionName(uint32_t code) noexcept {
    for (const ExceptionNameEntry& entry : kExceptionNames) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    return "<Undefined exception>";
}

KXStackDumpEngine::KXStackDumpEngine() {
    // Room made once, so that the text can grow to kTextSize without further allocation.
    stackText_.reserve(kTextSize);
}

KXStackDumpEngine::~KXStackDumpEngine() {
    if (errorLog_) {
        std::fclose(errorLog_);
    }
}

KXStackDumpEngine& KXStackDumpEngine::Instance() {
    // Never destroyed: exceptions may be built while the process ends.
    static KXStackDumpEngine* engine = new KXStackDumpEngine;
    return *engine;
}

// Takes no lock: the frames and the text are local, and the one engine field it writes is atomic.
// It still replaces the last identity, so a KXStackDump that follows is compared with this
// capture. Kept out of line so that it has a frame of its own, whose name contains the hidden
// "KXStackDumpEngine::BuildStackDump".
__attribute__((noinline)) std::string KXStackDumpEngine::BuildStackDumpSilently() {
    uintptr_t frames[kMaxFrames];
    const size_t count = orvwin::CaptureStack(frames, kMaxFrames);
    Instance().lastIdentity_.store(Identity(gettid(), 0, frames, count), std::memory_order_relaxed);
    std::string text;
    AppendFrames(text, frames, count);
    return text;
}

// Needs lock_ held and the request fields set, as the KXStackDump constructor does. The steps
// depend on each other: the frames must be there before the identity, and the identity before the
// repeat test and the reuse of the text.
__attribute__((noinline)) void KXStackDumpEngine::BuildStackDump() {
    repeated_ = false;
    name_ = KXExceptionName(code_);
    const pid_t self = gettid();
    // A caller that gives no number to show gets that of the thread asked for, or else its own.
    if (threadId_ == 0) {
        threadId_ = thread_ ? thread_ : self;
    }

    size_t count = 0;
    unavailable_.clear();
    // A signal context takes precedence over the thread. Otherwise the calling thread walks its
    // own stack, and another thread is given two seconds to deliver its own.
    if (context_) {
        orvwin::PrepareStackWalk();
        count = orvwin::CaptureStackFromSignal(context_, frames_, kMaxFrames);
    } else if (thread_ == 0 || thread_ == self) {
        count = orvwin::CaptureStack(frames_, kMaxFrames);
    } else {
        const orvwin::ThreadStackResult result =
            orvwin::CaptureThreadStack(thread_, frames_, kMaxFrames, count, std::chrono::seconds(2));
        if (result != orvwin::ThreadStackResult::Captured) {
            // Whatever the failed capture left in count is dropped, so that no frames of it enter
            // the identity or the text.
            count = 0;
            unavailable_ = std::string("<Stack trace not available (") +
                           orvwin::DescribeThreadStackResult(result) + ")>\n";
        }
    }
    frameCount_ = count;

    identity_ = Identity(threadId_, code_, frames_, count);
    // Compares with the previous capture and replaces it in one atomic step, because
    // BuildStackDumpSilently writes the same field without the lock. Just the one before counts:
    // places A, B, A give no repeat.
    repeated_ = lastIdentity_.exchange(identity_, std::memory_order_relaxed) == identity_;
    // Only an event's record asks, at most once a capture.
    unwinding_ = hasMessage_ && message_.starts_with("** ") && RunsThroughUnwinding(frames_, count);
    // A file named by the caller stands. Otherwise the file and line come from the first shown
    // frame, if it has a source file.
    if (!sourceFile_[0]) {
        const orvwin::FrameSymbol fault = FirstShownFrame(frames_, count);
        if (!fault.sourceFile.empty()) {
            CopyFileName(sourceFile_, fault.sourceFile);
            sourceLine_ = static_cast<int>(fault.line);
        }
    }
    // A repeated place keeps its text, unless a capture without the lock came between.
    textMade_ = repeated_ && textIdentity_ == identity_;
}

// Looking up symbols is left until somebody wants the text, and done at most once a capture. Call
// it with the engine locked; the reference is to the engine's own string, which a later capture
// may rewrite.
const std::string& KXStackDumpEngine::StackText() {
    if (!textMade_) {
        textMade_ = true;
        textIdentity_ = identity_;
        stackText_.clear();
        stackText_ += unavailable_;
        AppendFrames(stackText_, frames_, frameCount_);
    }
    return stackText_;
}

// The mark "** " alone is not enough: a marked message raised while the stack is unwinding is
// treated as an error and gets its full record.
bool KXStackDumpEngine::IsEvent() const {
    return hasMessage_ && message_.starts_with("** ") && !unwinding_;
}

// An event gets the date, any exception code and the message; other records go on with the source
// position, the thread and the stack. The printed form adds the notice for the user, except for
// events.
std::string KXStackDumpEngine::FormatRecord(bool printed) {
    const bool event = IsEvent();
    std::string record = "\n";
    if (printed && !event) {
        record +=
            "The application encountered an unexpected situation. Please contact technical support "
            "for assistance.\n";
    }
    char now[32];
    KXFormatCTime(time(nullptr), now);
    record += std::string("DATE:      ") + now + "\n";
    if (code_ != 0) {
        char code[16];
        // Capitals without leading zeros: 0xC0000005 gives "ACCESS VIOLATION (0xC0000005)", and
        // 0x80 would show as "(0x80)".
        std::snprintf(code, sizeof code, "%X", code_);
        record += std::string("EXCEPTION: ") + name_ + " (0x" + code + ")\n";
    }
    if (hasMessage_) {
        record += (event ? "EVENT:     " : "ERROR:     ") + message_ + "\n";
    }
    // Returns before StackText, so an event does not pay for looking up symbols.
    if (event) {
        return record;
    }
    if (sourceFile_[0]) {
        record +=
            std::string("FILE:      ") + sourceFile_ + "\nLINE:      " + std::to_string(sourceLine_) + "\n";
    }
    record += "THREAD:    " + std::to_string(threadId_) + "\n";
    record += "STACK:\n";
    record += StackText();
    return record;
}

// The lock taken here is held until the destructor, since the getters read the engine's fields. It
// is recursive, so a thread may build a second dump while it has one, but both then show the later
// capture.
KXStackDump::KXStackDump(pid_t thread, pid_t threadId, void* context, uint32_t exceptionCode,
                         const char* sourceFile, int sourceLine, const char* message)
    : engine_(KXStackDumpEngine::Instance()) {
    engine_.lock_.lock();
    try {
        engine_.code_ = exceptionCode;
        engine_.thread_ = thread;
        engine_.threadId_ = threadId;
        engine_.context_ = context;
        engine_.sourceFile_[0] = 0;
        if (sourceFile) {
            CopyFileName(engine_.sourceFile_, sourceFile);
        }
        engine_.sourceLine_ = sourceLine;
        engine_.hasMessage_ = message != nullptr;
        engine_.message_ = message ? message : "";
        engine_.BuildStackDump();
        // A record is written for a dump that names a thread, even the caller's own, and not for
        // one that passes 0. Flushed at once, so that it is out of the process's buffer if the
        // process dies next.
        if (thread != 0 && engine_.errorLog_ && !engine_.repeated_) {
            const std::string record = engine_.FormatRecord(false);
            std::fwrite(record.data(), 1, record.size(), engine_.errorLog_);
            std::fflush(engine_.errorLog_);
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the lock has to be released here.
        engine_.lock_.unlock();
        throw;
    }
}

KXStackDump::~KXStackDump() {
    engine_.lock_.unlock();
}

bool KXStackDump::IsRepeated() const {
    return engine_.repeated_;
}

// The reference is good while this dump lives; copy the text to keep it longer.
const std::string& KXStackDump::GetStackText() const {
    return engine_.StackText();
}

uint32_t KXStackDump::GetExceptionCode() const {
    return engine_.code_;
}

const char* KXStackDump::GetExceptionName() const {
    return engine_.name_;
}

const char* KXStackDump::GetSourceFile() const {
    return engine_.sourceFile_;
}

int KXStackDump::GetSourceLine() const {
    return engine_.sourceLine_;
}

void KXStackDump::Print(std::wostream& stream) const {
    stream << engine_.FormatRecord(true) << std::flush;
}

void WriteToErrorLog(const char* text) {
    KXStackDumpEngine& engine = KXStackDumpEngine::Instance();
    // The lock that dumps hold, so this text cannot land inside a record that another thread is
    // writing.
    const std::lock_guard<std::recursive_mutex> lock(engine.lock_);
    if (engine.errorLog_ && text) {
        std::fputs(text, engine.errorLog_);
        std::fflush(engine.errorLog_);
    }
}

void GetCurrentStack(std::vector<KXStackSymbolInfo>& records) {
    std::string text;
    {
        // The inner block ends the dump and releases the engine before the text is taken apart,
        // which is why the text is copied.
        const pid_t self = gettid();
        const KXStackDump dump(self, self);
        text = dump.GetStackText();
    }
    size_t start = 0;
    // Adds one record a line, after those already in the vector. For "\tmain\n", end is 5 and from
    // is 1, so 4 characters are copied and the next line starts at 6.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        // Without the line's tab.
        const size_t from = std::min(start + 1, end);
        // Bounds the copy to 254 characters, with the terminator after them.
        const size_t n = std::min<size_t>(end - from, 254);
        KXStackSymbolInfo& record = records.emplace_back();
        std::memcpy(record.text, text.data() + from, n);
        record.text[n] = 0;
        start = end + 1;
    }
}

void KXDumpStackToStream(std::wostream& stream, const std::vector<KXStackSymbolInfo>& records,
                         const char16_t*, bool, bool, const std::vector<std::string>&) {
    for (const KXStackSymbolInfo& record : records) {
        // Puts back the tab that GetCurrentStack took off.
        stream << L'\t' << record.text << std::endl;
    }
}
