// What the rooms below the main ask of the main process's main object: its clients' output, the job
// rows of the run and of an output id, and the abort of every slave. ORVServerMain implements it; the
// output writer, the user-exit cache and the slaves' callbacks hold it, so that none of them needs
// the main's own header. Each member takes the main's locks as the main's header states them.
#pragma once

#include <cstdint>

#include "ComBase.h"
#include "status/ORVStatus.h"

class ORVLogJob;
class ORVLogJobAction;
struct ExecutionAction;

class ORVMainRun {
public:
    // ---- The clients
    // OnOutput to every sink of the clients, outside any lock; a failing sink stops none.
    virtual HRESULT FireOnOutput(int32_t id, int32_t error, BSTR text) = 0;

    // ---- Job rows
    // Key -1 makes the server's own job when it is missing.
    virtual ORVLogJob* FindLogJob(int32_t profileKey) = 0;
    virtual ORVLogJobAction* FindLogJobAction(int32_t outputId) = 0;
    // Prints the header of the record's execution (verbose mode) and opens its job action.
    virtual void OpenJobAction(int32_t outputId, const ExecutionAction& record, int32_t index) = 0;
    // kind 0 ended, 1 fatal turned into an error, 2 error, 3 fatal; waits for the action's rows first.
    virtual void EndLogJobAction(int32_t outputId, int32_t kind) = 0;
    // Raises the job action of the output id to 4 (category 0), then aborts every running slave.
    virtual void MarkJobActionFatal(int32_t outputId) = 0;
    // A write of the run log failed: FatalLogFailure (ORVLogObject.h) for this main.
    [[noreturn]] virtual void FailRunLog(const ORVStatus& status) = 0;

    // ---- The abort
    // Sets the abort flag and aborts every slave in use, with no lock held; never fails.
    virtual void AbortAllSlaves() = 0;

protected:
    ~ORVMainRun() = default;
};
