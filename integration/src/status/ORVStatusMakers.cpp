/*
 * Builds status values for error conditions. The makers for numbered conditions go through one
 * helper, which cuts the text, puts it into an error record and, when asked, appends a marker
 * status. The makers for errno and for a caught exception start instead from a fatal status at the
 * given file and line and attach their details to it as named context values.
 */
#include <cerrno>

#include "KXException.h"
#include "message/ORVLibMessage.h"
#include "status/ORVStatus.h"
#include "status/ORVStatusRecords.h"
#include "util/ORVTexts.h"

using ORVStatusRecords::ErrorStatus;

namespace {

// The makers' texts hold at most 4,096 characters with the terminator.
constexpr uint32_t kMaxText = 4095;

KXString Cut(KXString text) {
    // A text of exactly 4,095 characters stays whole; one of 5,000 loses its last 905.
    if (text.Length() > kMaxText) {
        text.Remove(kMaxText, KXString::npos);
    }
    return text;
}

ORVStatus Make(bool technical, ORV::StatusType severity, int32_t number, const char* file, uint32_t line,
               const KXString& text) {
    ORVStatus status(new ErrorStatus(severity, number, file, line, Cut(text)));
    if (technical) {
        // The marker goes in after the error and with severity OK, so it does not outrank the
        // error when the first member of the highest severity speaks for a list.
        status.Add(ORVStatus(ORV::OK, ORVStatusNumber::TechnicalMarker));
    }
    return status;
}

}  // namespace

ORVStatus ORVErrorCondition(ORV::StatusType severity, int32_t number, const char* file, uint32_t line,
                            const KXString& text) {
    return Make(true, severity, number, file, line, text);
}

ORVStatus ORVErrorConditionFuncTech(bool technical, ORV::StatusType severity, int32_t number, const char* file,
                                    uint32_t line, const KXString& text) {
    return Make(technical, severity, number, file, line, text);
}

ORVStatus ORVErrorConditionFormat(ORV::StatusType severity, int32_t number, const char* file, uint32_t line,
                                  const char16_t* format, KXFormatArgs args) {
    KXString text(format);
    // A format without a percent sign is taken as it stands, and the arguments are then not used.
    if (text.Find(u'%') != KXString::npos) {
        text.Format(format, args);
    }
    return Make(true, severity, number, file, line, text);
}

ORVStatus ORVCatalogueStatus(ORV::StatusType severity, int32_t number, const char* file, uint32_t line,
                             KXFormatArgs args) {
    return Make(true, severity, number, file, line, ORVLibMessageText(number, args));
}

ORVStatus ORVAddStack(ORVStatus status) {
    status.SetContext(u"Stack", ORVData(ORVCurrentStackText()));
    return status;
}

ORVStatus ORVGetLastError(const char* file, uint32_t line) {
    // Saved before anything else runs, since a later library call may overwrite errno.
    const int32_t code = errno;
    if (code == 0) {
        return ORVStatus();
    }
    ORVStatus status = ORVFatalAt(file, line, ORVStatusNumber::Win32Error);
    status.SetContext(u"Error", ORVData(ORVFormatErrorCode(code)));
    status.SetContext(u"Message", ORVData(ORVWin32ErrorText(code)));
    return status;
}

ORVStatus ORVCoreExceptionStatus(const char* file, uint32_t line, const KXException& exception) {
    ORVStatus status = ORVFatalAt(file, line, ORVStatusNumber::Win32Error);
    status.SetContext(u"Detail", ORVData(exception.What()));
    // This is the stack the exception carries, not the one of the place that converts it.
    status.SetContext(u"Stack", ORVData(exception.Stack()));
    return status;
}
