// What every row of the run log and every id reserve answers: the repository connection it writes to,
// and the main object to tell when that write fails; and the one way a failed run-log write ends.
#pragma once

#include "KXString.h"
#include "ORVServerExport.h"
#include "model/ORVConnection.h"
#include "status/ORVStatus.h"

class ORVServerMain;

class ORV_SERVER_API ORVLogObject {
public:
    ORVLogObject() = default;
    ORVLogObject(const ORVLogObject&) = delete;
    ORVLogObject& operator=(const ORVLogObject&) = delete;
    virtual ~ORVLogObject();

    virtual ORVConnection* GetConnection() const = 0;
    // None for a reserve outside the main process (the script import).
    virtual ORVServerMain* GetMain() const = 0;
};

// A write of the run log or of an id reserve failed: nothing of the run can be recorded any more.
// Writes the status on OutStream and (trace level 1 and above) on the console, tells the main's
// clients (TellMainClientsOfFailure) when there is a main, flushes the console, its log file and the error
// log, and ends the process at once with exit code 4: no destructor or exit handler runs, since other
// threads still hold the server's locks.
[[noreturn]] ORV_SERVER_API void FatalLogFailure(ORVServerMain* main, const ORVStatus& status);

// How FatalLogFailure tells a main's clients the failure's text: the main's room sets it before it
// makes a main object (FireOnOutput(0, 2, text)); unset, nobody is told.
using MainFailureTeller = void (*)(ORVServerMain& main, const KXString& text);
ORV_SERVER_API void TellMainClientsOfFailure(MainFailureTeller teller);
