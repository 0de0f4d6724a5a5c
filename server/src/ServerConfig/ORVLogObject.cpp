#include "ServerConfig/ORVLogObject.h"

#include <unistd.h>

#include "KXLockedCOUT.h"
#include "ServerMain/ORVServerMain.h"
#include "output/ORVOutStream.h"

ORVLogObject::~ORVLogObject() = default;

void FatalLogFailure(ORVServerMain* main, const ORVStatus& status) {
    OutStream << status << std::endl;
    const KXString text = ORVStatusText(status);
    if (GlbGetTraceLevel() >= 1) {
        const KXLockedCOUT console;
        KXLockedCOUT::GetCout(1) << text << std::endl;
    }
    if (main) {
        const orvcom::Bstr line(std::u16string_view(text.c_str(), text.Length()));
        main->FireOnOutput(0, 2, line.Get());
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
