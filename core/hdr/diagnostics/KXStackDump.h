// Call stacks as text: one line per frame (a tab and the function's name, or the module's name in
// parentheses, or "<No symbol>"), with the exception that stopped the thread and the source place of
// the fault. The process-wide engine keeps the last capture for records of the error log; the
// capture object KXStackDump holds the engine's lock while its caller reads and prints the capture.
//
// A stack text holds at most 1,000 frames and stays below 32,768 bytes: a longer one keeps its first
// and its last part with a line of three dots between them. Frames of the capturing machinery and of
// the exception constructors are left out, so that a text begins where the capture was asked for.
// Texts are UTF-8.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

// The name of a Windows exception code ("ACCESS VIOLATION" for 0xC0000005), as the EXCEPTION line of
// a record shows it; "<Undefined exception>" for a code not in the table, "KX_STATUS WAIT 0" for 0.
const char* KXExceptionName(uint32_t code) noexcept;

class KXStackDumpEngine {
public:
    static constexpr size_t kMaxFrames = 1000;
    static constexpr size_t kTextSize = 32768;

    KXStackDumpEngine(const KXStackDumpEngine&) = delete;
    KXStackDumpEngine& operator=(const KXStackDumpEngine&) = delete;

    static KXStackDumpEngine& Instance();

    // The calling thread's stack as text, without the engine's lock, so that threads that build
    // exceptions at once do not wait for one another. It counts as the engine's last capture for
    // the repeated-capture test.
    static std::string BuildStackDumpSilently();

private:
    friend class KXStackDump;
    friend class KXErrorLog;
    friend void WriteToErrorLog(const char* text);

    KXStackDumpEngine();
    ~KXStackDumpEngine();

    // Captures the addresses under the lock into the current capture; their text is made when it is
    // first asked for (StackText), so that a record that shows no stack costs no symbols.
    void BuildStackDump();
    // The current capture's text, made now when it was not yet.
    const std::string& StackText();
    // The record of the current capture; a printed one also tells the reader what happened.
    std::string FormatRecord(bool printed);
    bool IsEvent() const;

    std::recursive_mutex lock_;
    // Opened by the diagnostics; while it is closed no record is written.
    FILE* errorLog_ = nullptr;
    std::string stackText_;
    bool repeated_ = false;
    // Which capture came last, and which one stackText_ shows: the thread, the code and the hash of
    // the captured addresses.
    std::atomic<uint64_t> lastIdentity_{0};
    uint64_t textIdentity_ = 0;
    uint64_t identity_ = 0;  // of the current capture
    bool textMade_ = false;  // stackText_ shows the current capture
    // Whether a frame of the current capture lies in the runtime's unwinder or in abort (asked for
    // captures with an event's message only).
    bool unwinding_ = false;
    size_t frameCount_ = 0;
    std::string unavailable_;  // why another thread's stack could not be taken

    uint32_t code_ = 0;
    const char* name_ = "";
    pid_t thread_ = 0;
    pid_t threadId_ = 0;
    void* context_ = nullptr;
    char sourceFile_[64] = {};
    int sourceLine_ = 0;
    std::string message_;
    bool hasMessage_ = false;
    uintptr_t frames_[kMaxFrames];
};

class KXStackDump {
public:
    // Takes the engine's lock and keeps it until destruction, then captures. `thread` names the
    // thread whose stack is taken and asks for an error-log record of it; 0 captures the calling
    // thread without a record. `threadId` is the thread shown in the record (the capturing thread
    // when 0). `context` is the ucontext_t that a signal handler received, or null for the thread's
    // own stack. The source file is kept after its last '/' or '\', at most 63 characters.
    explicit KXStackDump(pid_t thread = 0, pid_t threadId = 0, void* context = nullptr,
                         uint32_t exceptionCode = 0, const char* sourceFile = nullptr, int sourceLine = 0,
                         const char* message = nullptr);
    ~KXStackDump();
    KXStackDump(const KXStackDump&) = delete;
    KXStackDump& operator=(const KXStackDump&) = delete;

    // True when the capture showed the same thread, code and stack as the capture before.
    bool IsRepeated() const;
    const std::string& GetStackText() const;
    uint32_t GetExceptionCode() const;
    const char* GetExceptionName() const;
    const char* GetSourceFile() const;
    int GetSourceLine() const;
    // Prints the capture as an error-log record and flushes the stream.
    void Print(std::wostream& stream) const;

private:
    KXStackDumpEngine& engine_;
};

// One frame of a stack as a record: the frame's text without its tab, at most 254 bytes. The other
// members are not filled.
struct KXStackSymbolInfo {
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;
    int32_t reserved3 = 0;
    char reserved[124] = {};
    char text[256] = {};
};

// Writes the text unchanged to the error log when it is open; nothing otherwise.
void WriteToErrorLog(const char* text);

// Appends the calling thread's frames (an error-log record of them is written when the log is open).
void GetCurrentStack(std::vector<KXStackSymbolInfo>& records);

// The symbols that callers pass to KXDumpStackToStream; it stays empty.
extern std::vector<std::string> gblDefaultSymbolsToHideV;

// Writes each record on a line of its own after a tab. The last four arguments are accepted for the
// callers' sake and not looked at.
void KXDumpStackToStream(std::wostream& stream, const std::vector<KXStackSymbolInfo>& records,
                         const char16_t* separator = nullptr, bool option1 = false, bool option2 = false,
                         const std::vector<std::string>& symbolsToHide = gblDefaultSymbolsToHideV);

namespace KXDebug {
// A stack printer that a program may install; the library leaves it null.
extern void (*dumpStackToStreamFnP)(std::wostream& stream);
}  // namespace KXDebug
