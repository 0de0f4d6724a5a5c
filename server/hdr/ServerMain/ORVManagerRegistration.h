// The main's part that registers a run with the user's instance manager, when one can be reached, for
// as long as it lives; a failure leaves the run unregistered. The manager is shown the main itself.
// Its references to the main travel on a channel of the registration's own, closed when the run
// ends: whatever the manager still holds is let go then, on the thread that ends the run, and no
// release of it can arrive later, when the process may be ending. It takes no lock.
//
//   const ORVManagerRegistration registration(*this);   // around one run
#pragma once

#include <memory>

#include "ComObject.h"
#include "ORVServerExport.h"
#include "ORVServerLib.h"
#include "ORVSvrMgrLib.h"

namespace orvrpc {
class Channel;
}

class ORV_SERVER_API ORVManagerRegistration {
public:
    explicit ORVManagerRegistration(IORVServerInstance* instance);
    ~ORVManagerRegistration();
    ORVManagerRegistration(const ORVManagerRegistration&) = delete;
    ORVManagerRegistration& operator=(const ORVManagerRegistration&) = delete;

private:
    void End();

    orvcom::ComPtr<IUnknown> instance_;
    orvcom::ComPtr<IORVServerManager> manager_;
    std::shared_ptr<orvrpc::Channel> channel_;
};
