#include "ServerConfig/ORVLogObject.h"

#include <unistd.h>

#include <atomic>

#include "KXLockedCOUT.h"
#include "output/ORVOutStream.h"

ORVLogObject::~ORVLogObject() = default;

namespace {
std::atomic<MainFailureTeller> glbMainFailureTeller{nullptr};
}

void TellMainClientsOfFailure(MainFailureTeller teller) {
    glbMainFailureTeller = teller;
}

void FatalLogFailure(ORVServerMain* main, const ORVStatus& status) {
    OutStream << status << std::endl;
    const KXString text = ORVStatusText(status);
    if (GlbGetTraceLevel() >= 1) {
        const KXLockedCOUT console;
        KXLockedCOUT::GetCout(1) << text << std::endl;
    }
    if (const MainFailureTeller tell = glbMainFailureTeller.load(); main && tell) {
        tell(*main, text);
    }
    KXConsoleOut().flush();
    KXConsoleErr().flush();
    if (std::wostream* file = StdConsoleToFile.RealStream()) {
        file->flush();
    }
    // The error log writes unbuffered: it holds what was written. Nothing else may run: other
    // threads hold the server's locks, and exit handlers would wait for them.
    _exit(4);
}
