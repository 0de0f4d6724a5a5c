// ORVService: an instance of a service a connection's system offers besides reading and writing
// objects (a stored procedure, a job), made by the connection's vCreateServiceInstance.
//
//   KXSmartPtr<ORVService> job = connection->vCreateServiceInstance(u"Recalculate");
//   job->Parameters().SetValue(...);
//   job->vStart(true);                                   // may return while it still runs
//   while (job->GetState() == ORV::ServiceRunning) poll(job->GetStatus());
//
// - The plug-in publishes the state and its last status (SetState, SetStatus). Running registers the
//   instance with its connection, any other state unregisters it; closing the connection stops the
//   running ones once.
// - State and status are read and written under a lock of the instance, so a plug-in thread may set
//   them while callers poll.
#pragma once

#include <cstdint>
#include <mutex>

#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "KXString.h"
#include "ORVLibExport.h"
#include "data/ORVCollection.h"
#include "status/ORVStatus.h"

class ORVConnection;

namespace ORV {
enum ServiceState : int32_t { ServiceNotStarted = 0, ServiceRunning = 1, ServiceCompleted = 2, ServiceKilled = 3 };
}  // namespace ORV

class ORV_LIB_API ORVService {
public:
    ORVService& operator=(const ORVService&) = delete;

    virtual ORVStatus vStart(bool asynchronous) = 0;
    virtual ORVStatus vStop() = 0;
    virtual ~ORVService();

    KXString GetName() const { return name_; }
    KXSmartPtr<ORVConnection> GetConnection() const { return connection_; }
    ORVParameterCollection& Parameters() noexcept { return parameters_; }
    ORV::ServiceState GetState() const;
    ORVStatus GetStatus() const;

    uint32_t AddRef() const noexcept { return ++references_; }
    uint32_t Release() const;
    uint32_t NbRef() const noexcept { return references_; }

protected:
    ORVService(const KXString& name, ORVConnection* connection);
    // The reference, name, parameters, state and status; the count starts at 0.
    ORVService(const ORVService& other);
    void SetStatus(const ORVStatus& status);
    void SetState(ORV::ServiceState state);

private:
    KXSmartPtr<ORVConnection> connection_;
    KXString name_;
    ORVParameterCollection parameters_;
    mutable std::mutex lock_;
    ORV::ServiceState state_ = ORV::ServiceNotStarted;
    ORVStatus status_;
    KXSafeCounter references_;
};
