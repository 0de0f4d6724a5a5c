#include "message/ORVLibMessage.h"

KXString ORVLibMessageText(int32_t, KXFormatArgs) {
    // No catalogue is opened yet: every number answers what a missing catalogue file gives.
    return KXString(u"[Unable to locate 'ORVLibMsgFile.XXX.LAN']");
}
