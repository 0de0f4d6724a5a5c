// The adapter's own message catalogue "ORVAOleDBMsgFile" (messages 6001 and 6002), in the language of
// the library's catalogue, found where the library finds its own.
//
// - Held while at least one holder lives: the first OleDBCatalogueHold opens it, the last one's end
//   closes it. Adapters are made and dropped one at a time; holders are not locked.
// - OleDBMessageText answers the text of a number; without a holder it reads a catalogue opened for
//   the call.
#pragma once

#include <cstdint>

#include "KXString.h"
#include "status/ORVStatus.h"

namespace orvoledb {

class OleDBCatalogueHold {
public:
    OleDBCatalogueHold();
    ~OleDBCatalogueHold();
    OleDBCatalogueHold(const OleDBCatalogueHold&) = delete;
    OleDBCatalogueHold& operator=(const OleDBCatalogueHold&) = delete;
};

// Whether the catalogue is held now.
bool OleDBCatalogueIsOpen();

KXString OleDBMessageText(int32_t number);

// A free-text error (number -1) whose text is the adapter message.
ORVStatus OleDBMessageError(const char* file, uint32_t line, int32_t number);

namespace OleDBMessage {
inline constexpr int32_t OldDataAccess = 6001;
inline constexpr int32_t UnknownProvider = 6002;
}  // namespace OleDBMessage

}  // namespace orvoledb
