/*
 * Looks up a library message by number, or returns a fixed notice without a catalogue.
 */
#include "message/ORVLibMessage.h"

#include "engine/ORVAdapter.h"

KXString ORVLibMessageText(int32_t number, KXFormatArgs args) {
    const auto catalogue = ORVAdapter::GetMessageFile();
    if (!catalogue) {
        return KXString(u"[Unable to locate 'ORVLibMsgFile.XXX.LAN']");
    }
    return catalogue->FetchMessage(number, args);
}
