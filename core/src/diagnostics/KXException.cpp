/*
 * Implements the exception base class and its kinds for dates, durations, signals, system errors
 * and message ids. A KXException records the stack when it is constructed, unless the caller or a
 * switch prevents it, and can write itself to the error stream. One made from a stack dump keeps
 * the printed record and the message in one string with a marker between them: what and What show
 * the part after the marker, LogInErrorFile the part before it.
 */
#include "KXException.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "KXError.h"
#include "KXLockedCOUT.h"
#include "KXMessageSource.h"
#include "KXStackDump.h"
#include "KXStringStream.h"

namespace {

constexpr char16_t kMarker[] = u"###***###";
// Must equal the number of characters in kMarker, as MessageStart skips that many.
constexpr uint32_t kMarkerLength = 9;

bool StackDisabled() {
    // Read once, so setting the variable after the first use has no effect.
    static const bool disabled = std::getenv("KX_DISABLE_STACK") != nullptr;
    return disabled;
}

std::atomic<bool> glbStackRecording{true};

KXString FromUTF8(const std::string& text) {
    KXString result;
    result.SetFromUTF8(text);
    return result;
}

}  // namespace

void KXException::SetStackRecording(bool on) noexcept {
    glbStackRecording.store(on, std::memory_order_relaxed);
}

bool KXException::StackRecording() noexcept {
    return glbStackRecording.load(std::memory_order_relaxed);
}

// With noStack or recording switched off the stack text stays empty. The environment variable
// leaves a note in its place instead, so a reader of the log sees why there is no stack.
KXException::KXException(const KXString& message, bool noStack) : message_(message) {
    if (noStack || !StackRecording()) {
        return;
    }
    if (StackDisabled()) {
        stack_ = u"(Stack disabled - KX_DISABLE_STACK is defined)";
    } else {
        stack_.SetFromUTF8(KXStackDumpEngine::BuildStackDumpSilently());
    }
}

KXException::KXException(KXStackDump& dump)
    : stack_(FromUTF8(dump.GetStackText())), message_(FromUTF8(dump.GetExceptionName())) {
    KXStringStream record;
    dump.Print(record);
    // Until here message_ holds only the exception name. With record R and name N it becomes
    // R###***###N.
    message_ = record.GetStr() + kMarker + message_;
}

// narrow_ is left out, as what rebuilds it on each call.
KXException::KXException(const KXException& other)
    : std::exception(other), stack_(other.stack_), message_(other.message_), logged_(other.logged_) {}

KXException& KXException::operator=(const KXException& other) {
    if (this != &other) {
        std::exception::operator=(other);
        stack_ = other.stack_;
        message_ = other.message_;
        // Built from the old message. Clearing it ends the life of a pointer that what returned
        // before.
        narrow_.clear();
        logged_ = other.logged_;
    }
    return *this;
}

KXException::~KXException() = default;

// With the marker at position 120 the message starts at 129; without a marker the whole string is
// the message.
uint32_t KXException::MessageStart() const noexcept {
    const uint32_t marker = message_.Find(kMarker);
    return marker == KXString::npos ? 0 : marker + kMarkerLength;
}

// The conversion can throw, which this function may not, hence the fixed text. The pointer refers
// to narrow_ and is good only until the next call on the same object.
const char* KXException::what() const noexcept {
    try {
        narrow_ = message_.SubStr(MessageStart()).AsUTF8();
    } catch (...) {
        return "KXException";
    }
    return narrow_.c_str();
}

const char16_t* KXException::What() const {
    return message_.c_str() + MessageStart();
}

// The exception counts as logged even when the trace level suppresses the output, so a later call
// writes it only with LogAlways.
void KXException::LogInErrorFile(LogOpt option) const {
    if (logged_ && option != LogAlways) {
        return;
    }
    logged_ = true;
    if (GlbGetTraceLevel() < 1) {
        return;
    }
    const uint32_t marker = message_.Find(kMarker);
    KXLockedCOUT console;
    std::wostream& out = KXLockedCOUT::GetCout(1);
    if (marker == KXString::npos) {
        out << "The application encountered an unexpected situation. Please contact technical support for "
               "assistance.\n"
            << "DATE:      " << KXDateTime::GetCurrentDateTime() << '\n'
            << "THREAD:    " << gettid() << '\n'
            << "EXCEPTION: " << message_ << '\n'
            << "STACK:\n"
            << stack_ << '\n';
    } else {
        // The record in front of the marker was printed by the dump, so no heading or stack is
        // added.
        out << message_.SubStr(0, marker);
    }
    out.flush();
}

KXDateException::KXDateException(const KXDateTime& dateTime)
    : KXException(dateTime.AsString(KXDateTime::localTimeZone)), dateTime_(dateTime) {}

// There is no date to report, so the minimum serves as a filler.
KXDateException::KXDateException(const KXString& message)
    : KXException(message), dateTime_(KXDateTime::minimum) {}

KXDateExceptionEx::KXDateExceptionEx(const KXDateTimeEx& dateTime)
    : KXException(dateTime.AsString(KXTimeZone::GetUTCTimeZone())), dateTime_(dateTime) {}

KXDateExceptionEx::KXDateExceptionEx(const KXString& message)
    : KXException(message), dateTime_(KXDateTimeEx::null) {}

KXDurationExceptionEx::KXDurationExceptionEx(const KXDurationEx& duration)
    : KXException(duration.AsString(true)), duration_(duration) {}

KXDurationExceptionEx::KXDurationExceptionEx(const KXString& message)
    : KXException(message), duration_(KXDurationEx::invalid_) {}

KXSignalException::KXSignalException(KXStackDump& dump)
    : KXException(dump), number_(dump.GetExceptionCode()) {
    // A signal is logged as soon as the exception is made, whether or not it is caught later; a
    // repeated dump is not logged again.
    if (!dump.IsRepeated()) {
        LogInErrorFile(LogAlways);
    }
}

// Reads errno before the base class is constructed, as taking the stack there could change it.
KXWindowsLastErrorException::KXWindowsLastErrorException() : KXWindowsLastErrorException(errno) {}

KXWindowsLastErrorException::KXWindowsLastErrorException(int32_t code)
    : KXException(KXString()), code_(code) {
    SetMessage(KXErrorID(new KXWinLastError(code)).AsString());
}

// A null source leaves the message empty.
KXMsgException::KXMsgException(int32_t id, const KXSmartPtrToConst<KXMessageSource>& source)
    : KXException(KXString()) {
    if (!source.IsNull()) {
        KXString message;
        source->GetText(message, id, KXFormatContext());
        SetMessage(message);
    }
}
