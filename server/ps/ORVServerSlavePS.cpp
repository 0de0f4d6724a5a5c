// The descriptions and proxies of the slave object and of the main's callback that slaves call.
#include "ORVServerLib.h"
#include "ORVServerProxy.h"
#include "com/ORVComInterfaces.h"

namespace orvcom {

// Numbers the methods by DISPID and names their parameters by position; the null third argument
// means there is no base description. DISPID 1 is tied to the oneWay lists at the end of the file,
// so renumbering LogTransaction means changing those too.
const DispatchInterface& DispatchTraits<IORVServerSlaveCallback>::Description() {
    using C = IORVServerSlaveCallback;
    // A function-local static is built once, on the first call, and lives until exit, so callers
    // can keep the reference and derived descriptions can point at it.
    static const DispatchInterface d(
        u"IORVServerSlaveCallback", C::iid, nullptr,
        {
            Method<&C::LogTransaction>(1, u"LogTransaction",
                                       {Arg(u"prmId"), Arg(u"prmCommit"), Arg(u"prmDateTime"), Arg(u"prmTrnType"),
                                        Arg(u"prmStatus"), Arg(u"prmNote"), Arg(u"prmSource"), Arg(u"prmTarget")}),
            Method<&C::Output>(2, u"Output",
                               {Arg(u"prmJobId"), Arg(u"prmJobActionId"), Arg(u"prmTabId"), Arg(u"prmType"),
                                Arg(u"prmText")}),
            Method<&C::SetAbort>(3, u"SetAbort", {Arg(u"prmSlaveId")}),
            Method<&C::Ping>(4, u"Ping"),
        });
    return d;
}

// Extends the first description through the third argument, so its DISPIDs go on at 5.
// GetORVDBConnection takes an out pointer but names no argument, because a trailing out pointer
// that serves as the return value is left off the list.
const DispatchInterface& DispatchTraits<IORVServerSlaveCallback2>::Description() {
    using C = IORVServerSlaveCallback2;
    // Asking for the base description here completes it first, whichever interface is used first,
    // so it is also destroyed after this one.
    static const DispatchInterface d(
        u"IORVServerSlaveCallback2", C::iid, &DispatchTraits<IORVServerSlaveCallback>::Description(),
        {
            Method<&C::AddDeferredAction>(5, u"AddDeferredAction",
                                          {Arg(u"prmStatus"), Arg(u"prmNote"), Arg(u"prmCompInstCplId"),
                                           Arg(u"prmClassCplId"), Arg(u"prmCondition"), Arg(u"prmCreateTrans")}),
            Method<&C::GetORVDBConnection>(6, u"GetORVDBConnection"),
            Method<&C::StartANewLogJobAction>(7, u"StartANewLogJobAction", {Arg(u"prmSlaveId")}),
        });
    return d;
}

// Third link of the chain: 1 to 4 come from the first interface, 5 to 7 from the second, and 8 is
// added here. A new method must take a number that none of the bases uses.
const DispatchInterface& DispatchTraits<IORVServerSlaveCallback3>::Description() {
    using C = IORVServerSlaveCallback3;
    static const DispatchInterface d(u"IORVServerSlaveCallback3", C::iid,
                                     &DispatchTraits<IORVServerSlaveCallback2>::Description(),
                                     {
                                         Method<&C::OutputLines>(8, u"OutputLines", {Arg(u"prmLines")}),
                                     });
    return d;
}

// Starts a chain separate from the callback's, so the DISPIDs begin at 1 again: SetAbort is 5 here
// but 3 in the callback, where it also takes a slave id.
const DispatchInterface& DispatchTraits<IORVServerSlave>::Description() {
    using S = IORVServerSlave;
    static const DispatchInterface d(
        u"IORVServerSlave", S::iid, nullptr,
        {
            Method<&S::Init>(1, u"Init",
                             {Arg(u"Id"), Arg(u"CallBack"), Arg(u"Size"), Arg(u"ConfigBuffer"), Arg(u"Language"),
                              Arg(u"Verbose"), Arg(u"Console"), Arg(u"Debug")}),
            Method<&S::OpenConnection>(2, u"OpenConnection", {Arg(u"CompInstId")}),
            Method<&S::CloseConnection>(3, u"CloseConnection", {Arg(u"CompInstId")}),
            Method<&S::ExecuteAction>(4, u"ExecuteAction",
                                      {Arg(u"ProfileActionId"), Arg(u"ActionIndex"), Arg(u"InstCplId"),
                                       Arg(u"InstId")}),
            Method<&S::SetAbort>(5, u"SetAbort"),
        });
    return d;
}

// ExecuteAction2 names all eight of its parameters, the trailing size and buffer pointers
// included, and kNoRetval keeps the last one from being treated as the return value. Init2 names
// eight of nine: the last, the abort object, is its return value.
const DispatchInterface& DispatchTraits<IORVServerSlave2>::Description() {
    using S = IORVServerSlave2;
    static const DispatchInterface d(
        u"IORVServerSlave2", S::iid, &DispatchTraits<IORVServerSlave>::Description(),
        {
            Method<&S::ExecuteAction2>(6, u"ExecuteAction2",
                                       {Arg(u"ProfileActionId"), Arg(u"ActionIndex"), Arg(u"InstCplId"),
                                        Arg(u"InstId"), Arg(u"Arg"), Arg(u"DimBufferDeltaProps"),
                                        Arg(u"SizeDeltaProps"), Arg(u"BufferDeltaProps")},
                                       kNoRetval),
            Method<&S::Init2>(7, u"Init2",
                              {Arg(u"Id"), Arg(u"CallBack"), Arg(u"Size"), Arg(u"ConfigBuffer"), Arg(u"Language"),
                               Arg(u"Verbose"), Arg(u"Console"), Arg(u"Debug")}),
        });
    return d;
}

// Init3 names ten of its eleven parameters, again leaving out the abort object. The names go by
// position, so ServerSlaveName must stay second and ConsoleToFile between Console and Debug, as in
// the proxy's signature.
const DispatchInterface& DispatchTraits<IORVServerSlave3>::Description() {
    using S = IORVServerSlave3;
    static const DispatchInterface d(
        u"IORVServerSlave3", S::iid, &DispatchTraits<IORVServerSlave2>::Description(),
        {
            Method<&S::Init3>(8, u"Init3",
                              {Arg(u"Id"), Arg(u"ServerSlaveName"), Arg(u"CallBack"), Arg(u"Size"),
                               Arg(u"ConfigBuffer"), Arg(u"Language"), Arg(u"Verbose"), Arg(u"Console"),
                               Arg(u"ConsoleToFile"), Arg(u"Debug")}),
        });
    return d;
}

// All twelve parameters of ExecuteAction3 are named, hence kNoRetval: the buffer pointer at the
// end is an ordinary argument.
const DispatchInterface& DispatchTraits<IORVServerSlave4>::Description() {
    using S = IORVServerSlave4;
    static const DispatchInterface d(
        u"IORVServerSlave4", S::iid, &DispatchTraits<IORVServerSlave3>::Description(),
        {
            Method<&S::ExecuteAction3>(9, u"ExecuteAction3",
                                       {Arg(u"ProfileActionId"), Arg(u"ActionIndex"), Arg(u"InstCplId"),
                                        Arg(u"InstId"), Arg(u"Arg"), Arg(u"ReplayNo"), Arg(u"ReplayAction"),
                                        Arg(u"ReplayParam"), Arg(u"ReplaySkipFirstN"), Arg(u"DimBufferDeltaProps"),
                                        Arg(u"SizeDeltaProps"), Arg(u"BufferDeltaProps")},
                                       kNoRetval),
        });
    return d;
}

// Last link of the slave chain, which from its base to here adds 1 to 5, 6 and 7, 8, 9, and 10.
// The fifteen names are the twelve of ExecuteAction3 plus a second group of dim, size and buffer.
const DispatchInterface& DispatchTraits<IORVServerSlave5>::Description() {
    using S = IORVServerSlave5;
    static const DispatchInterface d(
        u"IORVServerSlave5", S::iid, &DispatchTraits<IORVServerSlave4>::Description(),
        {
            Method<&S::ExecuteAction4>(10, u"ExecuteAction4",
                                       {Arg(u"ProfileActionId"), Arg(u"ActionIndex"), Arg(u"InstCplId"),
                                        Arg(u"InstId"), Arg(u"Arg"), Arg(u"ReplayNo"), Arg(u"ReplayAction"),
                                        Arg(u"ReplayParam"), Arg(u"ReplaySkipFirstN"), Arg(u"DimBufferDeltaProps"),
                                        Arg(u"SizeDeltaProps"), Arg(u"BufferDeltaProps"), Arg(u"DimBufferUserProps"),
                                        Arg(u"SizeUserProps"), Arg(u"BufferUserProps")},
                                       kNoRetval),
        });
    return d;
}

}  // namespace orvcom

namespace {


// Written over Itf so that the same bodies serve the first callback interface and the later ones
// that inherit its methods. The member pointer given to Forward picks the method, and the
// arguments must follow in that method's order. The call needs this->template because the base
// class depends on Itf.
template <class Itf>
class CallbackProxyOf : public ORVServerProxy<Itf> {
public:
    using ORVServerProxy<Itf>::ORVServerProxy;
    using C = IORVServerSlaveCallback;
    // Registered as one-way, so the returned HRESULT cannot carry the main's verdict on the row.
    HRESULT LogTransaction(int32_t id, VARIANT_BOOL commit, uint32_t dateTime, int32_t type, int32_t status,
                           BSTR note, BSTR source, BSTR target) override {
        return this->template Forward<&C::LogTransaction>(id, commit, dateTime, type, status, note, source, target);
    }
    // Four int32_t arguments stand side by side, so a swapped pair would still compile and reach
    // the main under the wrong names.
    HRESULT Output(int32_t jobId, int32_t jobActionId, int32_t tabId, int32_t type, BSTR text) override {
        return this->template Forward<&C::Output>(jobId, jobActionId, tabId, type, text);
    }
    HRESULT SetAbort(int32_t slaveId) override { return this->template Forward<&C::SetAbort>(slaveId); }
    HRESULT Ping() override { return this->template Forward<&C::Ping>(); }
};

// Adds the second interface's methods and passes Itf on to CallbackProxyOf, so that one object
// implements the whole inherited interface. The separate name C2 leaves the inherited C naming the
// first interface.
template <class Itf>
class Callback2ProxyOf : public CallbackProxyOf<Itf> {
public:
    using CallbackProxyOf<Itf>::CallbackProxyOf;
    using C2 = IORVServerSlaveCallback2;
    HRESULT AddDeferredAction(ORVUEActionStatusEnum status, BSTR note, int32_t compInstCplId, int32_t classCplId,
                              BSTR condition, VARIANT_BOOL createTrans) override {
        return this->template Forward<&C2::AddDeferredAction>(status, note, compInstCplId, classCplId, condition,
                                                              createTrans);
    }
    // A null connection gets E_POINTER from ORVServerProxy before a message is sent.
    HRESULT GetORVDBConnection(IORVConnection** connection) override {
        return this->template Forward<&C2::GetORVDBConnection>(connection);
    }
    HRESULT StartANewLogJobAction(int32_t slaveId) override {
        return this->template Forward<&C2::StartANewLogJobAction>(slaveId);
    }
};

// The interface is fixed here, so the base no longer depends on a template parameter and Forward
// can be called plainly. To derive a proxy for a further interface, this class would have to
// become a template like the two above it.
class Callback3Proxy final : public Callback2ProxyOf<IORVServerSlaveCallback3> {
public:
    using Callback2ProxyOf::Callback2ProxyOf;
    HRESULT OutputLines(VARIANT lines) override { return Forward<&IORVServerSlaveCallback3::OutputLines>(lines); }
};

// Layered like the callback proxies: each later slave interface gets its own class that adds only
// the new methods and inherits these bodies.
template <class Itf>
class SlaveProxyOf : public ORVServerProxy<Itf> {
public:
    using ORVServerProxy<Itf>::ORVServerProxy;
    using S = IORVServerSlave;
    // The callback runs the other way: it is the interface through which the slave calls the main,
    // served by the callback proxies above.
    HRESULT Init(int32_t id, IORVServerSlaveCallback* callback, int32_t size, VARIANT buffer, BSTR language,
                 int32_t verbose, VARIANT_BOOL console, VARIANT_BOOL debug) override {
        return this->template Forward<&S::Init>(id, callback, size, buffer, language, verbose, console, debug);
    }
    HRESULT OpenConnection(int32_t id) override { return this->template Forward<&S::OpenConnection>(id); }
    HRESULT CloseConnection(int32_t id) override { return this->template Forward<&S::CloseConnection>(id); }
    HRESULT ExecuteAction(int32_t profile, uint32_t index, int32_t couple, int32_t instance) override {
        return this->template Forward<&S::ExecuteAction>(profile, index, couple, instance);
    }
    HRESULT SetAbort() override { return this->template Forward<&S::SetAbort>(); }
};

// S is defined again at each level and hides the base's S. The inherited bodies were written
// against their own S, so they still name the methods of IORVServerSlave while these name those of
// IORVServerSlave2.
template <class Itf>
class Slave2ProxyOf : public SlaveProxyOf<Itf> {
public:
    using SlaveProxyOf<Itf>::SlaveProxyOf;
    using S = IORVServerSlave2;
    HRESULT ExecuteAction2(int32_t profile, uint32_t index, int32_t couple, int32_t instance, BSTR arg, int32_t dim,
                           int32_t* size, VARIANT* buffer) override {
        return this->template Forward<&S::ExecuteAction2>(profile, index, couple, instance, arg, dim, size, buffer);
    }
    // Takes Init's eight arguments and then the out pointer for the abort object, which must not
    // be null.
    HRESULT Init2(int32_t id, IORVServerSlaveCallback* callback, int32_t size, VARIANT buffer, BSTR language,
                  int32_t verbose, VARIANT_BOOL console, VARIANT_BOOL debug, IORVAbortObject** abort) override {
        return this->template Forward<&S::Init2>(id, callback, size, buffer, language, verbose, console, debug,
                                                 abort);
    }
};

template <class Itf>
class Slave3ProxyOf : public Slave2ProxyOf<Itf> {
public:
    using Slave2ProxyOf<Itf>::Slave2ProxyOf;
    using S = IORVServerSlave3;
    // The name goes in second place and consoleToFile before debug, so Init2's argument list
    // cannot simply be extended at the end. Three VARIANT_BOOL values stand in a row, and swapping
    // them would compile.
    HRESULT Init3(int32_t id, BSTR name, IORVServerSlaveCallback* callback, int32_t size, VARIANT buffer,
                  BSTR language, int32_t verbose, VARIANT_BOOL console, VARIANT_BOOL consoleToFile,
                  VARIANT_BOOL debug, IORVAbortObject** abort) override {
        return this->template Forward<&S::Init3>(id, name, callback, size, buffer, language, verbose, console,
                                                 consoleToFile, debug, abort);
    }
};

template <class Itf>
class Slave4ProxyOf : public Slave3ProxyOf<Itf> {
public:
    using Slave3ProxyOf<Itf>::Slave3ProxyOf;
    using S = IORVServerSlave4;
    // The replay arguments sit between arg and the buffer group, so dim, size and buffer move from
    // places 6 to 8 in ExecuteAction2 to places 10 to 12 here.
    HRESULT ExecuteAction3(int32_t profile, uint32_t index, int32_t couple, int32_t instance, BSTR arg,
                           int32_t replayNo, ORVCommFailureEnum* replayAction, BSTR* replayParam, int32_t* skip,
                           int32_t dim, int32_t* size, VARIANT* buffer) override {
        return this->template Forward<&S::ExecuteAction3>(profile, index, couple, instance, arg, replayNo,
                                                          replayAction, replayParam, skip, dim, size, buffer);
    }
};

class Slave5Proxy final : public Slave4ProxyOf<IORVServerSlave5> {
public:
    using Slave4ProxyOf::Slave4ProxyOf;
    using S = IORVServerSlave5;
    // The delta and user groups have the same three types, so exchanging them would compile and
    // send one set of properties as the other; keep the order of the names in the description.
    HRESULT ExecuteAction4(int32_t profile, uint32_t index, int32_t couple, int32_t instance, BSTR arg,
                           int32_t replayNo, ORVCommFailureEnum* replayAction, BSTR* replayParam, int32_t* skip,
                           int32_t dimDelta, int32_t* sizeDelta, VARIANT* delta, int32_t dimUser, int32_t* sizeUser,
                           VARIANT* user) override {
        return Forward<&S::ExecuteAction4>(profile, index, couple, instance, arg, replayNo, replayAction,
                                           replayParam, skip, dimDelta, sizeDelta, delta, dimUser, sizeUser, user);
    }
};

using CallbackProxy = CallbackProxyOf<IORVServerSlaveCallback>;
using Callback2Proxy = Callback2ProxyOf<IORVServerSlaveCallback2>;
using SlaveProxy = SlaveProxyOf<IORVServerSlave>;
using Slave2Proxy = Slave2ProxyOf<IORVServerSlave2>;
using Slave3Proxy = Slave3ProxyOf<IORVServerSlave3>;
using Slave4Proxy = Slave4ProxyOf<IORVServerSlave4>;

}  // namespace

// LogTransaction (DISPID 1) is one-way: a slave never waits for the main to queue a row; Flush
// tells it when every row sent is queued.
ORV_RPC_INTERFACE(IORVServerSlaveCallback, CallbackProxy, {.oneWay = {1}});
// The options are given per interface. LogTransaction is inherited with its DISPID unchanged, so
// the same 1 marks it one-way here and for the third interface, and a slave behaves alike
// whichever of them it holds.
ORV_RPC_INTERFACE(IORVServerSlaveCallback2, Callback2Proxy, {.oneWay = {1}});
ORV_RPC_INTERFACE(IORVServerSlaveCallback3, Callback3Proxy, {.oneWay = {1}});
// No one-way methods are listed for the slave interfaces: the main needs the HRESULT of calls such
// as ExecuteAction, and several of them bring back out values, which a one-way call could not.
ORV_RPC_INTERFACE(IORVServerSlave, SlaveProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVServerSlave2, Slave2Proxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVServerSlave3, Slave3Proxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVServerSlave4, Slave4Proxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVServerSlave5, Slave5Proxy, orvrpc::InterfaceOptions{});
