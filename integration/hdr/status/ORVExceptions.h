// Caught exceptions as statuses, and the exceptions the library defines.
//
//   try { ... }
//   catch (ORVCommFailureException&) { throw; }            // passes on unhandled
//   catch (ORVStatus& e) { ORVExceptionHandler(__FILE__, __LINE__, ORV::StatusException, &e, status); }
//   catch (KXException& e) { ORVExceptionHandler(__FILE__, __LINE__, ORV::CoreException, &e, status); }
//   catch (std::exception& e) { ORVExceptionHandler(__FILE__, __LINE__, ORV::StdException, &e, status); }
//   catch (ORVCOMExceptionWithStack& e) { ... ORV::ComErrorWithStack ... }
//   catch (orvcom::ComError& e) { ... ORV::ComError ... }
//   catch (...) { ORVExceptionHandler(__FILE__, __LINE__, ORV::OtherException, nullptr, status); }
//
// ORVExceptionHandler adds to `out` (when not OK), each with the given file and line, Fatal:
// - a thrown status: itself, without the hook protocol's members (RemoveUnwantedStatus);
// - a core exception: 3091 with "Detail" (its message) and "Stack" (its recorded stack);
// - a standard exception: 3091 with "Detail" (what(), read as UTF-8);
// - a COM error: 3016 with "Value" ("0x%08X (%d)"), "Description" and "Source" (when it carries
//   error info), "Message" (the code's text) and "Stack" ("(Unknown)", or the stack of an
//   ORVCOMExceptionWithStack);
// - any other kind, or a null exception: 3007 without context.
#pragma once

#include <cstdint>

#include "ComError.h"
#include "KXString.h"
#include "ORVLibExport.h"
#include "status/ORVStatus.h"

class ORVAdapter;
class ORVConnection;

namespace ORV {
enum ExceptionType : int32_t {
    StatusException = 0,
    CoreException = 1,
    StdException = 3,
    OtherException = 5,
    ComError = 6,
    ComErrorWithStack = 7,
};
}  // namespace ORV

ORV_LIB_API void ORVExceptionHandler(const char* file, uint32_t line, ORV::ExceptionType type,
                                     const void* exception, ORVStatus& out);

// The connection to a system was lost. The first failure since the last clear is recorded for the
// embedding program (which fires ORVAdapterUE::OnCommFailure with it); reading and recording are
// locked, so threads may fail at once.
class ORV_LIB_API ORVCommFailureException {
public:
    ORVCommFailureException() = default;
    // Records the failure unless an error is recorded already.
    ORVCommFailureException(ORVAdapter* adapter, ORVConnection* connection, const ORVStatus& status);

    ORVAdapter* GetAdapterP() const noexcept { return adapter_; }
    ORVConnection* GetConnectionP() const noexcept { return connection_; }
    const ORVStatus& GetStatus() const noexcept { return status_; }

    // A copy of the recorded failure; empty (no adapter, no connection, OK) when none is.
    static ORVCommFailureException GetGlbCommFailureException();
    static void ClearGlbCommFailureException();

private:
    ORVAdapter* adapter_ = nullptr;
    ORVConnection* connection_ = nullptr;
    ORVStatus status_;
};

// A COM error with the stack of the thread that caught it, when the embedding program asks for
// stacks (dumpStack_); else the stack reads "(COM_STACK disabled)".
class ORV_LIB_API ORVCOMExceptionWithStack {
public:
    explicit ORVCOMExceptionWithStack(const orvcom::ComError& error);

    const orvcom::ComError& Err() const noexcept { return error_; }
    const KXString& Stack() const noexcept { return stack_; }

    static bool dumpStack_;

private:
    orvcom::ComError error_;
    KXString stack_;
};

// The process-wide stack-capture switch (the server's Debug and NoDebug, handed on to its slaves):
// it reads and sets the core exceptions' stack recording, which is on at start.
//
//   ORVActivateStack = false;          // exceptions built from now on keep no stack
//   bool capturing = ORVActivateStack;
class ORV_LIB_API ORVStackSwitch {
public:
    ORVStackSwitch& operator=(bool on) noexcept;
    operator bool() const noexcept;
};

ORV_LIB_API extern ORVStackSwitch ORVActivateStack;
