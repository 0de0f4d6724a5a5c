// A failure of the data-access layer as a status for the server's logs and screens.
//
// - Error 3016 (library catalogue). Each record of the driver becomes a nested Error 3059 with the
//   context "ErrorMessage" (the text of the failure's number), "Error" (the record's number, "0x%x"),
//   "Description", "NativeError" (Integer), "Source", "SQLState" and "Stack". Without records the
//   3016 itself carries "Error", "Description", "ErrorMessage", "Source" and "Stack".
// - "Stack" is the stack of the thread that translates, when stacks are asked for
//   (ORVCOMExceptionWithStack::dumpStack_).
// - Never throws. The layer keeps passwords out of its texts; the translation adds none.
// - An error that says the connection is lost, on `lostOn`, is recorded as the communication failure
//   of that connection (ORVCommFailureException), which stops a transfer.
#pragma once

#include <cstdint>

#include "Ado.h"
#include "status/ORVStatus.h"

class ORVConnection;

namespace orvoledb {

ORVStatus OleDBTranslateError(const orvado::DbError& error, const char* file, uint32_t line,
                              ORVConnection* lostOn = nullptr) noexcept;

}  // namespace orvoledb
