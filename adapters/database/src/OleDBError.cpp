/*
 * Turns an error of the database layer into a status with its details as context. Translate builds
 * the status, with one nested status for each record the error carries, or with the details on the
 * status itself when there are none. OleDBTranslateError wraps it so that no exception escapes,
 * and records a lost connection on the connection it was given.
 */
#include "OleDBError.h"

#include "ComError.h"
#include "message/ORVLibMessage.h"
#include "model/ORVConnection.h"
#include "status/ORVExceptions.h"

namespace orvoledb {

namespace {

KXString Hex(int32_t number) {
    KXString text;
    // The cast prints a negative number as its 32 bits: -2147467259 gives 0x80004005.
    text.Format(u"0x%x", static_cast<uint32_t>(number));
    return text;
}

ORVData Text(const std::u16string& text) {
    return ORVData(KXString(text));
}

ORVStatus Translate(const orvado::DbError& error, const char* file, uint32_t line) {
    // Made for its message and stack texts, not thrown; all nested statuses below share them.
    const ORVCOMExceptionWithStack caught(orvcom::ComError(error.Number(), error.Description(), error.Source()));
    const ORVData errorMessage = Text(caught.Err().ErrorMessage());
    const ORVData stack(caught.Stack());

    ORVStatus status = ORVErrorAt(file, line, 3016);
    if (error.Errors().empty()) {
        status.SetContext(u"Error", ORVData(Hex(error.Number())));
        status.SetContext(u"Description", Text(error.Description()));
        status.SetContext(u"ErrorMessage", errorMessage);
        status.SetContext(u"Source", Text(error.Source()));
        status.SetContext(u"Stack", stack);
        return status;
    }
    for (const orvado::ErrorRecord& record : error.Errors()) {
        ORVStatus nested = ORVErrorConditionFuncTech(false, ORV::Error, 3059, file, line,
                                                     ORVLibMessageText(3059, KXFormatArgs()));
        nested.SetContext(u"ErrorMessage", errorMessage);
        // Number, description and source come from the record here, not from the error as a whole.
        nested.SetContext(u"Error", ORVData(Hex(record.number)));
        nested.SetContext(u"Description", Text(record.description));
        nested.SetContext(u"NativeError", ORVData(static_cast<int>(record.nativeError)));
        nested.SetContext(u"Source", Text(record.source));
        nested.SetContext(u"SQLState", Text(record.sqlState));
        nested.SetContext(u"Stack", stack);
        status.Add(nested);
    }
    return status;
}

}  // namespace

ORVStatus OleDBTranslateError(const orvado::DbError& error, const char* file, uint32_t line,
                              ORVConnection* lostOn) noexcept {
    // Declared outside the try so that the handler can still replace it.
    ORVStatus status;
    try {
        status = Translate(error, file, line);
    } catch (...) {
        // Out of memory while building the texts: the bare number still tells what failed.
        status = ORVStatus(ORV::Error, 3016);
    }
    // With a null lostOn the loss is not recorded, and the caller gets the status alone.
    if (lostOn && error.LostConnection()) {
        try {
            // Recorded for the transfer and the embedding program, which stop on it.
            ORVCommFailureException(&lostOn->GetAdapter(), lostOn, status);
        } catch (...) {
            // Out of memory: the status still says it.
        }
    }
    return status;
}

}  // namespace orvoledb
