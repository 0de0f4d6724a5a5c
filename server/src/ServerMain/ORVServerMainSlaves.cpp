// What the main keeps of its slaves: the callbacks of its execution calls.
#include <atomic>

#include "ServerMain/ORVServerMain.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerSlaveCallback/ORVServerSlaveCallback.h"
#include "com/ORVComInterfaces.h"

orvcom::ComPtr<ORVServerSlaveCallback> ORVServerMain::CreateSlaveCallback(ORVStatus& status) {
    static std::atomic<int32_t> glbSlaveConnections{0};
    ORVPropertyCollection properties;
    ORVAdapter* adapter = loaded_.Adapter(properties);
    if (!adapter) {
        status.Add(ORVServerStatus(ORV::Fatal, 5088, __FILE__, __LINE__));
        return nullptr;
    }
    const KXString name = KXString().Format(u"ORVSlaveConnection_%d", ++glbSlaveConnections);
    KXSmartPtr<ORVConnection> connection = adapter->Open(name, properties);
    if (!connection) {
        status.Add(ORVAdapter::gGetError(true));
        return nullptr;
    }
    orvcom::Object<ORVServerSlaveCallback>* made = nullptr;
    if (FAILED(orvcom::CreateObject(&made))) {
        connection->Close();
        status.Add(ORVServerStatus(ORV::Fatal, 5090, __FILE__, __LINE__));
        return nullptr;
    }
    orvcom::ComPtr<ORVServerSlaveCallback> callback(made);
    callback->Initialise(output_, *this, GetConfig(), connection);
    return callback;
}
