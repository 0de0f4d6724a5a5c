/*
 * Implements the service that the remoting tests call, and the class objects through which it is
 * activated, both in a server program and in the library. All service objects of a process share
 * one State under one mutex, so a client sees the same notes, counters and kept object whichever
 * instance it calls. Blocking calls wait on the condition variable, which frees the mutex, so that
 * other threads can still serve Entered or PeerPid meanwhile. A serving program hands over its
 * channel with SetServedChannel if ExportCount is to give a number.
 */
#include "RpcTestObjects.h"

#include "RpcActivation.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <vector>

RPC_TEST_REGISTER_INTERFACES();

namespace {

// Guarded by mutex throughout, except that ExportCount reads channel without it. The two counters
// only grow during the life of the process.
struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int32_t arrived = 0;
    int32_t entered = 0;
    int32_t peerPid = 0;
    std::vector<int32_t> notes;
    orvcom::ComPtr<IUnknown> kept;
    orvcom::ComPtr<IRpcTestService> child;
    orvcom::ComPtr<IRpcTestService> peer;
    // Weak, so that the test state does not keep a connection alive after its owner has let go of
    // it.
    std::weak_ptr<orvrpc::Channel> channel;
};

State& Shared() {
    static State* state = new State;  // outlives detached threads at exit
    return *state;
}

// Counts the call as entered, then waits for the end of the process.
HRESULT EnterAndBlock() {
    State& s = Shared();
    std::unique_lock lock(s.mutex);
    ++s.entered;
    s.changed.notify_all();
    // The predicate is never true, so neither a notify for a barrier nor a spurious wakeup ends
    // the wait.
    s.changed.wait(lock, [] { return false; });
    return S_OK;
}

// Error information belongs to the calling thread, so this is called as the last step before the
// method returns; hr comes back unchanged for use in a return statement.
HRESULT Error(HRESULT hr, const char16_t* text) {
    orvcom::ComPtr<ICreateErrorInfo> create;
    CreateErrorInfo(create.Put());
    create->SetSource(u"RpcTestService");
    create->SetDescription(text);
    orvcom::ComPtr<IErrorInfo> info;
    create.As(info);
    SetErrorInfo(0, info.Get());
    return hr;
}

class TestCallback : public orvcom::ObjectRoot, public IRpcTestCallback {
public:
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IRpcTestCallback>(this, riid, ppv);
    }
    HRESULT Ping(int32_t n, int32_t* result) override {
        *result = n + 1;
        return S_OK;
    }
    // Counts in the process that owns the callback: under Relay that is the middle process, not
    // the peer that calls.
    HRESULT Block() override { return EnterAndBlock(); }
    HRESULT Note(int32_t) override { return S_OK; }
};

class TestService : public orvcom::ObjectRoot,
                    public orvcom::DispatchImpl<IRpcTestService>,
                    public ISupportErrorInfo {
public:
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IRpcTestService, orvcom::Via<IDispatch, IRpcTestService>, ISupportErrorInfo>(
            this, riid, ppv);
    }
    // Tells a caller that the error information set by a failed call belongs to this interface.
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == IRpcTestService::iid ? S_OK : S_FALSE;
    }

    HRESULT Echo(VARIANT value, VARIANT* result) override { return VariantCopy(result, &value); }

    HRESULT Fill(BSTR* text, int32_t* number, VARIANT* any) override {
        // A copy, because the next line frees the string it is read from.
        std::u16string t(orvcom::BstrView(*text));
        SysFreeString(*text);
        *text = SysAllocStringLen((t + u"!").data(), static_cast<uint32_t>(t.size() + 1));
        *number += 1;
        // Releases what the caller passed in before the fields are overwritten.
        VariantClear(any);
        any->vt = VT_R8;
        any->dblVal = 2.5;
        return S_OK;
    }

    HRESULT Fail(BSTR description, int32_t code) override {
        return Error(static_cast<HRESULT>(code), std::u16string(orvcom::BstrView(description)).c_str());
    }

    // With count 3, the first two calls wait; the third raises arrived to 3 and wakes them, and
    // all three report 3. Since arrived is not set back, a later call with count 3 in the same
    // process returns at once and reports 4.
    HRESULT Barrier(int32_t count, int32_t* inside) override {
        State& s = Shared();
        std::unique_lock lock(s.mutex);
        ++s.arrived;
        s.changed.notify_all();
        if (!s.changed.wait_for(lock, std::chrono::seconds(60), [&] { return s.arrived >= count; }))
            return Error(E_FAIL, u"the barrier was not reached");
        *inside = s.arrived;
        return S_OK;
    }

    HRESULT Twice(int32_t n, int32_t* result) override {
        *result = 2 * n;
        return S_OK;
    }

    HRESULT CallBack(IRpcTestCallback* callback, int32_t n, int32_t* result) override {
        return callback ? callback->Ping(n, result) : E_POINTER;
    }

    HRESULT Child(IRpcTestService** child) override {
        State& s = Shared();
        std::lock_guard lock(s.mutex);
        // Made under the lock, so that two first calls at the same time get the same child.
        if (!s.child) {
            HRESULT hr = orvcom::CreateInstance<TestService>(s.child.Put());
            if (FAILED(hr))
                return hr;
        }
        *child = s.child.Get();
        (*child)->AddRef();
        return S_OK;
    }

    HRESULT Keep(IUnknown* object) override {
        State& s = Shared();
        std::lock_guard lock(s.mutex);
        s.kept = object;
        return S_OK;
    }

    HRESULT Kept(IUnknown** object) override {
        State& s = Shared();
        std::lock_guard lock(s.mutex);
        *object = s.kept.Get();
        // With nothing kept the answer is null and still S_OK; otherwise the caller gets a
        // reference of its own.
        if (*object)
            (*object)->AddRef();
        return S_OK;
    }

    HRESULT Drop() override {
        orvcom::ComPtr<IUnknown> kept, child;
        State& s = Shared();
        std::lock_guard lock(s.mutex);
        // The local was declared before the lock and so is destroyed after it: the object is
        // released with the mutex free, as its release may run code outside this class.
        kept = std::move(s.kept);
        s.kept.Reset();
        s.child.Reset();
        return S_OK;
    }

    HRESULT ExportCount(int32_t* count) override {
        // The shared pointer keeps the channel alive during the count; without a channel the
        // answer is -1, which no real count can be.
        auto channel = Shared().channel.lock();
        *count = channel ? static_cast<int32_t>(channel->ExportCount()) : -1;
        return S_OK;
    }

    HRESULT Pid(int32_t* pid) override {
        *pid = getpid();
        return S_OK;
    }

    HRESULT Note(int32_t sequence) override {
        State& s = Shared();
        std::lock_guard lock(s.mutex);
        s.notes.push_back(sequence);
        return S_OK;
    }

    HRESULT Notes(VARIANT* sequences) override {
        State& s = Shared();
        std::lock_guard lock(s.mutex);
        // Notes 7 and 8 become elements 0 and 1, in order of arrival; no notes give an array of no
        // elements. The lock keeps the size and the contents in step.
        SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 0, static_cast<uint32_t>(s.notes.size()));
        for (int32_t i = 0; i < static_cast<int32_t>(s.notes.size()); ++i)
            SafeArrayPutElement(psa, &i, &s.notes[i]);
        VariantClear(sequences);
        sequences->vt = VT_ARRAY | VT_I4;
        // The VARIANT owns the array from here on, and clearing it frees the array.
        sequences->parray = psa;
        return S_OK;
    }

    // Without a callback the wait is in this process and is counted here; with one, it is wherever
    // the callback lives.
    HRESULT BlockIn(IRpcTestCallback* callback) override {
        return callback ? callback->Block() : EnterAndBlock();
    }

    // Makes this process the middle of a chain: it starts a peer and blocks in it, while the peer
    // blocks in a callback served here.
    HRESULT Relay(int32_t* peerPid) override {
        // A process of its own: CoCreateInstance would find this process's own class object.
        orvcom::ComPtr<IRpcTestService> peer;
        HRESULT hr = orvrpc::ActivateRemote(*orvrpc::SystemStarter(), CLSID_RpcTestService, u"",
                                            IRpcTestService::iid, peer.PutVoid());
        if (FAILED(hr))
            return hr;
        int32_t pid = 0;
        hr = peer->Pid(&pid);
        if (FAILED(hr))
            return hr;
        *peerPid = pid;
        orvcom::ComPtr<IRpcTestCallback> callback;
        hr = orvcom::CreateInstance<TestCallback>(callback.Put());
        if (FAILED(hr))
            return hr;
        {
            // The pid is published before the call that does not return, or PeerPid would stay 0.
            // The block ends first because the callback's Block and PeerPid take the same mutex
            // while BlockIn is pending.
            State& s = Shared();
            std::lock_guard lock(s.mutex);
            s.peerPid = pid;
            // Kept in the shared state, so the peer stays referenced as long as this process
            // lives.
            s.peer = peer;
            s.changed.notify_all();
        }
        return peer->BlockIn(callback.Get());  // the peer calls back into Block, which never returns
    }

    HRESULT PeerPid(int32_t* pid) override {
        State& s = Shared();
        std::lock_guard lock(s.mutex);
        *pid = s.peerPid;
        return S_OK;
    }

    HRESULT Entered(int32_t* count) override {
        State& s = Shared();
        std::lock_guard lock(s.mutex);
        *count = s.entered;
        return S_OK;
    }

    HRESULT Print(BSTR line) override {
        std::printf("%s\n", orvcom::ToUtf8(orvcom::BstrView(line)).c_str());
        // Output to a pipe is buffered; the flush makes the line readable before the caller gets
        // its answer.
        std::fflush(stdout);
        return S_OK;
    }
};

}  // namespace

void SetServedChannel(const std::shared_ptr<orvrpc::Channel>& channel) {
    State& s = Shared();
    std::lock_guard lock(s.mutex);
    s.channel = channel;
}

// The three class ids lead to the same implementation and differ only in how they are registered
// and started. The library's entry point and the registration below both come through here.
HRESULT GetTestClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (clsid != CLSID_RpcTestService && clsid != CLSID_RpcTestShared && clsid != CLSID_RpcTestLibrary)
        return CLASS_E_CLASSNOTAVAILABLE;
    return orvcom::GetClassFactory<TestService>(riid, ppv);
}

HRESULT RegisterTestClassObjects() {
    // CLSID_RpcTestLibrary is left out because it is served through the library's
    // DllGetClassObject.
    for (const CLSID& clsid : {CLSID_RpcTestService, CLSID_RpcTestShared}) {
        orvcom::ComPtr<IUnknown> factory;
        HRESULT hr = GetTestClassObject(clsid, IID_IUnknown, factory.PutVoid());
        uint32_t cookie = 0;
        // REGCLS_MULTIPLEUSE lets one registration serve any number of activations.
        if (SUCCEEDED(hr))
            hr = CoRegisterClassObject(clsid, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}
