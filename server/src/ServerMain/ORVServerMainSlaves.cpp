// The main's forwards to its slave pool, and what it tells the pool of its own state.
#include "KXCommandLine.h"
#include "ServerMain/ORVServerMain.h"
#include "ServerSlaveCallback/ORVServerSlaveCallback.h"

orvcom::ComPtr<ORVServerSlaveCallback> ORVServerMain::CreateSlaveCallback(ORVStatus& status) {
    return slaves_.CreateCallback(status);
}

ORVSlaveOwner::StartLine ORVServerMain::SlaveStartLine() {
    const ORVOrderedGuard state(ServerLock());
    StartLine line;
    line.consoleFile = consoleFileName_;
    // The slave needs only this switch of the main's line, which may hold the repository's password.
    line.noTimeout =
        !initString_.IsNull() && KXCommandLine(initString_, u"-/", u":=", false).ArgPresent(u"NoTimeout");
    return line;
}
