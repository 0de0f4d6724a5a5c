// The exceptions of the core library. Besides its message, an exception keeps the call stack of the
// thread that built it, so that a report of an unexpected failure shows where it happened. The
// environment switch KX_DISABLE_STACK, read once per process, turns the stacks off; so does
// SetStackRecording(false) until it is turned on again.
//
// A message may carry a report in front of the message proper, separated by the marker "###***###":
// what and What give the message proper, LogInErrorFile writes the report.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "KXDateTime.h"
#include "KXDateTimeEx.h"
#include "KXDuration.h"
#include "KXSmartPtr.h"
#include "KXString.h"

class KXMessageSource;
class KXStackDump;

class KXException : public std::exception {
public:
    enum LogOpt { LogOnce = 0, LogAlways = 1 };

    // Records the calling thread's stack unless `noStack` is true, KX_DISABLE_STACK is set or stack
    // recording is off.
    explicit KXException(const KXString& message, bool noStack = false);
    KXException(const KXException& other);
    KXException& operator=(const KXException& other);
    ~KXException() override;

    // The stack text, empty when none was asked for.
    const KXString& Stack() const noexcept { return stack_; }
    // The message proper in UTF-8; valid until the next call on this object.
    const char* what() const noexcept override;
    virtual const char16_t* What() const;
    // Writes the exception to the application's console at trace level 1 or more: the report in
    // front of the marker, or else a report of its own with date, thread, message and stack.
    // LogOnce writes only the first time; LogAlways writes again.
    virtual void LogInErrorFile(LogOpt option = LogOnce) const;

    // The process-wide switch of stack recording, on at start; exceptions built while it is off keep
    // no stack.
    static void SetStackRecording(bool on) noexcept;
    static bool StackRecording() noexcept;

protected:
    // The exception of a captured fault: the message is the dump's printed record, the marker and the
    // exception's name.
    explicit KXException(KXStackDump& dump);
    void SetMessage(const KXString& message) { message_ = message; }

private:
    // Where the message proper begins.
    uint32_t MessageStart() const noexcept;

    KXString stack_;
    KXString message_;
    mutable std::string narrow_;
    mutable bool logged_ = false;
};

// A date-time that an operation cannot take or produce.
class KXDateException : public KXException {
public:
    // The message is the date-time in the default form and the local zone.
    explicit KXDateException(const KXDateTime& dateTime);
    // The date-time is KXDateTime::minimum.
    explicit KXDateException(const KXString& message);
    const KXDateTime& dateTime() const noexcept { return dateTime_; }

private:
    KXDateTime dateTime_;
};

// An extended date-time that an operation cannot take or produce.
class KXDateExceptionEx : public KXException {
public:
    // The message is the date-time in the default form of its parts, in UTC.
    explicit KXDateExceptionEx(const KXDateTimeEx& dateTime);
    // The date-time is the null one.
    explicit KXDateExceptionEx(const KXString& message);
    const KXDateTimeEx& dateTime() const noexcept { return dateTime_; }

private:
    KXDateTimeEx dateTime_;
};

// A duration that an operation cannot take or produce.
class KXDurationExceptionEx : public KXException {
public:
    // The message is the duration in its long form ("3 days").
    explicit KXDurationExceptionEx(const KXDurationEx& duration);
    // The duration is the invalid one.
    explicit KXDurationExceptionEx(const KXString& message);
    const KXDurationEx& GetDuration() const noexcept { return duration_; }

private:
    KXDurationEx duration_;
};

// A fault of the processor or the system, from a capture of it; logged at once unless the capture
// repeats the one before.
class KXSignalException : public KXException {
public:
    explicit KXSignalException(KXStackDump& dump);
    // The Windows exception code of the fault (0xC0000005 for an access violation).
    uint32_t GetSeHNumber() const noexcept { return number_; }

private:
    uint32_t number_;
};

// A failed system call: the message is the system's text for the error. Codes are errno values.
class KXWindowsLastErrorException : public KXException {
public:
    // The thread's errno, read before anything else.
    KXWindowsLastErrorException();
    // For calls that return their error (the pthread functions).
    explicit KXWindowsLastErrorException(int32_t code);
    int32_t GetErrorCode() const noexcept { return code_; }

private:
    int32_t code_;
};

// An exception whose message is text `id` of a message source, in the source's default language.
class KXMsgException : public KXException {
public:
    KXMsgException(int32_t id, const KXSmartPtrToConst<KXMessageSource>& source);
};
