/*
 * Holds the server's single message catalogue, switches its language together with the adapter
 * library's, and prints statuses.
 */
#include "ORVServer/ORVServerMessage.h"

#include "ORVServer/ORVServerEntry.h"
#include "engine/ORVAdapter.h"
#include "output/ORVOutStream.h"

ORVMessage& ORVServerMessageFile() {
    // Never destroyed: exit-time output may still fetch texts.
    static ORVMessage& catalogue = *new ORVMessage(KXString(), u"ORVServerMsgFile", u"ENU");
    return catalogue;
}

void InitServerMessageFile(const KXString& language) {
    ORVServerMessageFile().SetLanguage(language);
    if (const std::shared_ptr<ORVMessage> library = ORVAdapter::GetMessageFile()) {
        library->SetLanguage(language);
    }
}

void PrintUnlessRecorded(ORVStatus& status) {
    RemoveUnwantedStatus(status);
    // A status that is 5162 is not printed; the number is deleted from the caller's own object
    // instead.
    if (status.Is(5162)) {
        status.DeleteNumber(5162);
    } else {
        ORVStreamStatus(status);
    }
}
