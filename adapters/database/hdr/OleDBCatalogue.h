// The message catalogue of a plug-in built on this code (messages 6001 and 6002), by its name: the
// database adapter's "ORVAOleDBMsgFile" unless another is named, in the language of the library's
// catalogue, found where the library finds its own.
//
// - Held while at least one holder of its name lives: the first OleDBCatalogueHold opens it, the last
//   one's end closes it. Each name is held on its own, so two plug-ins' adapters in one process keep
//   their own texts.
// - OleDBMessageText answers the text of a number; without a holder it reads a catalogue opened for
//   the call.
#pragma once

#include <cstdint>

#include "KXString.h"
#include "status/ORVStatus.h"

namespace orvoledb {

inline constexpr char16_t kOleDBCatalogue[] = u"ORVAOleDBMsgFile";

class OleDBCatalogueHold {
public:
    explicit OleDBCatalogueHold(const char16_t* catalogue = kOleDBCatalogue);
    ~OleDBCatalogueHold();
    OleDBCatalogueHold(const OleDBCatalogueHold&) = delete;
    OleDBCatalogueHold& operator=(const OleDBCatalogueHold&) = delete;

private:
    const char16_t* catalogue_;
};

// Whether the catalogue is held now.
bool OleDBCatalogueIsOpen(const char16_t* catalogue = kOleDBCatalogue);

KXString OleDBMessageText(int32_t number, const char16_t* catalogue = kOleDBCatalogue);

// A free-text error (number -1) whose text is the adapter message.
ORVStatus OleDBMessageError(const char* file, uint32_t line, int32_t number,
                            const char16_t* catalogue = kOleDBCatalogue);

namespace OleDBMessage {
inline constexpr int32_t OldDataAccess = 6001;
inline constexpr int32_t UnknownProvider = 6002;
}  // namespace OleDBMessage

}  // namespace orvoledb
