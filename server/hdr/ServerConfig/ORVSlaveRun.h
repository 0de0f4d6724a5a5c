// What the rooms below the slave ask of a slave process's slave: the run it is in (profile, action,
// instance couple, algorithm, batch sizes), its abort and its main. ORVServerSlave implements it;
// the output writer, the user exits, their cache and the library's callbacks hold it, so that none of
// them needs the slave's own header. Called on the slave's threads while the slave lives.
#pragma once

#include <cstdint>
#include <ctime>

#include "ComObject.h"
#include "KXString.h"
#include "ORVServerLib.h"

class ORVAlgorithm;

namespace ServerCfg {
class Action;
class Cfg;
class ProfileAction;
struct CompInstance;
struct CompInstCouple;
}  // namespace ServerCfg

class ORVSlaveRun {
public:
    // ---- The run in progress: none outside an action.
    virtual ServerCfg::Cfg& GetConfig() noexcept = 0;
    virtual ServerCfg::ProfileAction* GetCurrentProfile() const noexcept = 0;
    virtual ServerCfg::Action* GetCurrentAction() const noexcept = 0;
    // The running action's instance couple, as the Application object shows it.
    virtual ServerCfg::CompInstCouple* GetCurrentInstanceCouple() const noexcept = 0;
    // The instance of a running script or service action.
    virtual ServerCfg::CompInstance* GetCurrentInstance() const noexcept = 0;
    virtual ORVAlgorithm* GetCurrentAlgorithm() const noexcept = 0;
    virtual int32_t GetReadBatchSize() const = 0;
    virtual int32_t GetWriteBatchSize() const = 0;
    // Counts an object's result unless the algorithm replays a failed batch one object at a time.
    virtual void CountObjectStatus(int32_t row, int32_t column) = 0;
    // Queues a transaction row for the main with the slave's id.
    virtual void LogTransaction(bool commit, time_t dateTime, int32_t trnType, int32_t status,
                                const KXString& note, const KXString& source, const KXString& target) = 0;

    // ---- The abort and the main
    virtual bool IsAbortRequested() const = 0;
    // Raises the abort flag and tells the main (its SetAbort with the slave's id).
    virtual void AbortAndNotifyMain() = 0;
    // None until Init3 bound a main.
    virtual orvcom::ComPtr<IORVServerSlaveCallback2> GetMainCallback() const = 0;

protected:
    ~ORVSlaveRun() = default;
};
