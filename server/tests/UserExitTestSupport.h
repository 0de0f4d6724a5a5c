// What the user-exit tests share: an owner that records stop requests and names the action's
// natives, an object whose every member runs a callback (a script calling into the library), and
// status entries written out for comparison.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Com.h"
#include "ServerUserExit/ORVServerUserExit.h"

namespace servertest {

class TestOwner : public ORVUserExitOwner {
public:
    const ServerCfg::Cfg* GetConfiguration() const override { return configuration; }
    void RequestAbort() override { ++abortRequests; }
    ORVAdapter* GetSourceAdapter() const override { return sourceAdapter; }
    ORVConnection* GetSourceConnection() const override { return sourceConnection; }
    ORVAdapter* GetDestinationAdapter() const override { return destinationAdapter; }
    ORVConnection* GetDestinationConnection() const override { return destinationConnection; }

    const ServerCfg::Cfg* configuration = nullptr;
    int abortRequests = 0;
    ORVAdapter* sourceAdapter = nullptr;
    ORVConnection* sourceConnection = nullptr;
    ORVAdapter* destinationAdapter = nullptr;
    ORVConnection* destinationConnection = nullptr;
};

// Any member, called with any arguments, runs the callback and answers Empty.
class CallbackObject : public orvcom::ObjectRoot, public IDispatch {
public:
    explicit CallbackObject(std::function<void()> callback) : callback_(std::move(callback)) {}
    static orvcom::ComPtr<IDispatch> Make(std::function<void()> callback);

    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IDispatch>(this, riid, ppv);
    }
    HRESULT GetTypeInfoCount(uint32_t* n) override;
    HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, const OLECHAR* const*, uint32_t count, LCID, DISPID* ids) override;
    HRESULT Invoke(DISPID, REFIID, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, uint32_t*) override;

    int calls = 0;

private:
    std::function<void()> callback_;
};

// One line per entry, the technical markers left out: "<severity>:<number>:<text>" with the
// severities O, W, E, F.
std::vector<std::string> Entries(const ORVStatus& status);
// The text of a message of the server's catalogue.
std::string ServerMessage(int32_t number);
// A library entry as Entries shows it: the Warning 3110 or an Error.
std::string Lib(int32_t number);
// The Fatal entry of a return value the hook refuses, as the entries show it.
std::string Refused(const std::string& previous, const std::string& module, const std::string& procedure);

}  // namespace servertest
