/*
 * Builds exceptions whose message may carry a printed dump record in front of the readable text,
 * with a marker between the two. The constructor that takes a stack dump puts the record there;
 * what() and What() skip past it. LogInErrorFile prints the record alone when there is one, and
 * otherwise a report with date, thread, message and stack.
 */
#include "KXException.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "KXError.h"
#include "KXLockedCOUT.h"
#include "KXMessageSource.h"
#include "KXStackDump.h"
#include "KXStringStream.h"

namespace {

constexpr char16_t kMarker[] = u"###***###";
// The length of kMarker without its terminating null. MessageStart adds it to the marker's
// position, so the two constants must change together.
constexpr uint32_t kMarkerLength = 9;

bool StackDisabled() {
    // Read once, at the first call, so later changes to the environment have no effect. Presence
    // alone counts: an empty value disables the stack too.
    static const bool disabled = std::getenv("KX_DISABLE_STACK") != nullptr;
    return disabled;
}

// The current local time in the default date-time format, as the date-time type prints it.
std::string NowText() {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char text[80];
    // tm_year counts from 1900 and tm_mon from 0, so 99 and 0 print as 1999/01.
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

KXString FromUTF8(const std::string& text) {
    KXString result;
    result.SetFromUTF8(text);
    return result;
}

}  // namespace

KXException::KXException(const KXString& message, bool noStack) : message_(message) {
    if (noStack) {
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
    // message_ holds the bare exception name until here and then becomes record, marker, name.
    message_ = record.GetStr() + kMarker + message_;
}

KXException::KXException(const KXException& other)
    : std::exception(other), stack_(other.stack_), message_(other.message_), logged_(other.logged_) {}

KXException& KXException::operator=(const KXException& other) {
    if (this != &other) {
        std::exception::operator=(other);
        stack_ = other.stack_;
        message_ = other.message_;
        // narrow_ only backs the pointer that what() returned, and the next call rebuilds it.
        // Pointers obtained before the assignment must not be used after it.
        narrow_.clear();
        logged_ = other.logged_;
    }
    return *this;
}

KXException::~KXException() = default;

// With a record of 20 characters the marker is found at 20 and the text starts at 29. Without a
// marker the whole message is the text.
uint32_t KXException::MessageStart() const noexcept {
    const uint32_t marker = message_.Find(kMarker);
    return marker == KXString::npos ? 0 : marker + kMarkerLength;
}

const char* KXException::what() const noexcept {
    try {
        narrow_ = message_.SubStr(MessageStart()).AsUTF8();
    } catch (...) {
        // The conversion allocates and may throw, which must not leave a noexcept function.
        return "KXException";
    }
    return narrow_.c_str();
}

const char16_t* KXException::What() const {
    return message_.c_str() + MessageStart();
}

void KXException::LogInErrorFile(LogOpt option) const {
    if (logged_ && option != LogAlways) {
        return;
    }
    // Set before the trace level is tested, so an exception that was kept silent also counts as
    // logged. Copies take the flag along and do not repeat the report.
    logged_ = true;
    if (GlbGetTraceLevel() < 1) {
        return;
    }
    const uint32_t marker = message_.Find(kMarker);
    // Held until the function returns, which keeps the lines of one report together when several
    // threads write.
    KXLockedCOUT console;
    std::wostream& out = KXLockedCOUT::GetCout(1);
    if (marker == KXString::npos) {
        out << "The application encountered an unexpected situation. Please contact technical support for "
               "assistance.\n"
            << "DATE:      " << NowText() << '\n'
            << "THREAD:    " << gettid() << '\n'
            << "EXCEPTION: " << message_ << '\n'
            << "STACK:\n"
            << stack_ << '\n';
    } else {
        out << message_.SubStr(0, marker);
    }
    out.flush();
}

KXSignalException::KXSignalException(KXStackDump& dump)
    : KXException(dump), number_(dump.GetExceptionCode()) {
    if (!dump.IsRepeated()) {
        LogInErrorFile(LogAlways);
    }
}

KXWindowsLastErrorException::KXWindowsLastErrorException() : KXWindowsLastErrorException(errno) {}

KXWindowsLastErrorException::KXWindowsLastErrorException(int32_t code)
    : KXException(KXString()), code_(code) {
    SetMessage(KXErrorID(new KXWinLastError(code)).AsString());
}

KXMsgException::KXMsgException(int32_t id, const KXSmartPtrToConst<KXMessageSource>& source)
    : KXException(KXString()) {
    if (!source.IsNull()) {
        KXString message;
        source->GetText(message, id, KXFormatContext());
        SetMessage(message);
    }
}
