#include "ORVServer/ORVServerMessage.h"

#include "ORVServer/ORVServerEntry.h"
#include "engine/ORVAdapter.h"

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
