/*
 * Turns caught exceptions into statuses and keeps one process-wide record of a communication
 * failure. ORVExceptionHandler gives a type tag and an untyped pointer to StatusOf and adds the
 * result to the caller's status unless it is OK. Constructing an ORVCommFailureException from a
 * status offers it to the shared record, which the static methods read and clear.
 */
#include "status/ORVExceptions.h"

#include <atomic>
#include <exception>
#include <mutex>

#include "KXException.h"
#include "util/ORVTexts.h"

namespace {

KXString Text(const std::u16string& text) {
    return KXString(text);
}

ORVStatus ComErrorStatus(const char* file, uint32_t line, const orvcom::ComError& error, const KXString& stack) {
    ORVStatus status = ORVFatalAt(file, line, 3016);
    status.SetContext(u"Value", ORVData(ORVFormatErrorCode(error.Error())));
    if (error.HasErrorInfo()) {
        status.SetContext(u"Description", ORVData(Text(error.Description())));
        status.SetContext(u"Source", ORVData(Text(error.Source())));
    }
    status.SetContext(u"Message", ORVData(Text(error.ErrorMessage())));
    status.SetContext(u"Stack", ORVData(stack));
    return status;
}

// The pointer must have been converted to void from the very type that the tag names: the casts
// below check nothing and adjust no address.
ORVStatus StatusOf(const char* file, uint32_t line, ORV::ExceptionType type, const void* exception) {
    if (!exception) {
        return ORVFatalAt(file, line, 3007);
    }
    switch (type) {
    case ORV::StatusException: {
        ORVStatus thrown = *static_cast<const ORVStatus*>(exception);
        // A thrown status made up only of unwanted numbers comes back as OK, and
        // ORVExceptionHandler then adds nothing.
        return RemoveUnwantedStatus(thrown);
    }
    case ORV::CoreException:
        return ORVCoreExceptionStatus(file, line, *static_cast<const KXException*>(exception));
    case ORV::StdException: {
        ORVStatus status = ORVFatalAt(file, line, ORVStatusNumber::Win32Error);
        KXString detail;
        detail.SetFromUTF8(static_cast<const std::exception*>(exception)->what());
        status.SetContext(u"Detail", ORVData(detail));
        return status;
    }
    case ORV::ComError:
        return ComErrorStatus(file, line, *static_cast<const orvcom::ComError*>(exception), u"(Unknown)");
    case ORV::ComErrorWithStack: {
        const auto* error = static_cast<const ORVCOMExceptionWithStack*>(exception);
        return ComErrorStatus(file, line, error->Err(), error->Stack());
    }
    default:
        return ORVFatalAt(file, line, 3007);
    }
}

struct RecordedFailure {
    std::mutex lock;
    ORVCommFailureException failure;
    // False while nothing was recorded since the last clear: the transfer asks before every object,
    // nearly always with nothing recorded, and then takes no lock.
    std::atomic<bool> held{false};
};

RecordedFailure& TheRecordedFailure() {
    // Never destroyed: a failure may be recorded while the process exits.
    static RecordedFailure* recorded = new RecordedFailure;
    return *recorded;
}

}  // namespace

void ORVExceptionHandler(const char* file, uint32_t line, ORV::ExceptionType type, const void* exception,
                         ORVStatus& out) {
    const ORVStatus status = StatusOf(file, line, type, exception);
    if (!status.IsOk()) {
        out.Add(status);
    }
}

ORVCommFailureException::ORVCommFailureException(ORVAdapter* adapter, ORVConnection* connection,
                                                 const ORVStatus& status)
    : adapter_(adapter), connection_(connection), status_(status) {
    RecordedFailure& recorded = TheRecordedFailure();
    std::lock_guard<std::mutex> guard(recorded.lock);
    // The first failure wins: while the recorded status is an error, later ones leave it alone
    // until it is cleared.
    if (!recorded.failure.status_.IsError()) {
        recorded.failure = *this;
        recorded.held.store(true, std::memory_order_release);
    }
}

ORVCommFailureException ORVCommFailureException::GetGlbCommFailureException() {
    RecordedFailure& recorded = TheRecordedFailure();
    // Seeing true does not promise a failure, since a clear may come before the lock is taken; the
    // copy is then an empty one.
    if (!recorded.held.load(std::memory_order_acquire)) {
        return ORVCommFailureException();
    }
    std::lock_guard<std::mutex> guard(recorded.lock);
    return recorded.failure;
}

void ORVCommFailureException::ClearGlbCommFailureException() {
    RecordedFailure& recorded = TheRecordedFailure();
    // Declared before the guard, so it is destroyed after the unlock and the old failure is
    // released outside the lock.
    ORVCommFailureException cleared;
    std::lock_guard<std::mutex> guard(recorded.lock);
    std::swap(recorded.failure, cleared);
    // Relaxed order is enough: a reader that still sees true takes the lock and copies the emptied
    // failure.
    recorded.held.store(false, std::memory_order_relaxed);
}

bool ORVCOMExceptionWithStack::dumpStack_ = false;

ORVCOMExceptionWithStack::ORVCOMExceptionWithStack(const orvcom::ComError& error) : error_(error) {
    // The stack text is gathered only while dumpStack_ is set; otherwise a fixed note takes its
    // place.
    if (!dumpStack_) {
        stack_ = u"(COM_STACK disabled)";
        return;
    }
    stack_ = ORVCurrentStackText();
}

ORVStackSwitch ORVActivateStack;

ORVStackSwitch& ORVStackSwitch::operator=(bool on) noexcept {
    // The setting lives in KXException, so separate ORVStackSwitch objects read and change the
    // same one.
    KXException::SetStackRecording(on);
    return *this;
}

ORVStackSwitch::operator bool() const noexcept {
    return KXException::StackRecording();
}
