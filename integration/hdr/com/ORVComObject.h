// The frame every COM object of the library stands on: the object roots, the typed factory, the
// identity cache, error reporting and the guard around each member.
//
//   // A wrapper of a native adapter, reached from the adapter manager:
//   // Exported: a class template over a hidden argument would be hidden too.
//   ORV_LIB_API inline constexpr ORVComErrorSource kAdapterErrors{&IORVAdapter::iid, u"Adapter object"};
//
//   class CORVCOMAdapter : public CORVCComObjectRootEx,
//                          public orvcom::DispatchImpl<IORVAdapter>,
//                          public CORVCOMSupportErrorInfo<IORVAdapter>,
//                          public CORVCOMReporting<kAdapterErrors> {
//   public:
//       struct _Context { ORVAdapter* adapter; IDispatch* parent; int32_t refType; };
//       using Factory = CORVCOMFactory<_Context, CORVCOMAdapter, IORVAdapter>;
//
//       HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
//           return orvcom::QueryInterfaces<IORVAdapter, orvcom::Via<IDispatch, IORVAdapter>,
//                                          ISupportErrorInfo>(this, riid, ppv);
//       }
//       HRESULT Init(const _Context& context) {
//           InitParent(context.parent, context.refType);
//           adapter_ = context.adapter;
//           return S_OK;
//       }
//       HRESULT get_Name(BSTR* name) override {
//           if (!name) return E_POINTER;                    // first, and without error info
//           return Guard([&] {
//               *name = orvcom::Bstr(adapter_->GetName().c_str()).Detach();
//               return S_OK;
//           });
//       }
//       HRESULT get_Parent(IDispatch** parent) override { return GetParentTo(parent); }
//       ...
//   };
//
//   orvcom::ComPtr<IORVAdapter> wrapper;
//   HRESULT hr = CORVCOMAdapter::Factory::CreateInstance({adapter, this, 0}, wrapper.Put());
//
// - Objects live in orvcom::Object<T> (made by the factory or orvcom::CreateInstance), which locks
//   the library's module (ORVComModule, read by DllCanUnloadNow) while the object lives.
// - CORVCComObjectRoot is the root of the objects without a parent (the three creatable classes);
//   CORVCComObjectRootEx adds the parent. With RefType 0 the child holds one reference on its
//   parent from InitParent until its own count reaches 0; with RefType 1 only while its count is 2
//   or more: for a child its parent keeps in a member, so that parent and child never hold each
//   other while nobody else holds the child, and a client holding the child keeps the parent.
//   A parent that drops such a member while a client still holds the child calls ParentLetGo
//   first: the child then keeps the reference it holds, as RefType 0, so Parent never answers a
//   destroyed object. A child that no parent keeps in a member is made with RefType 0.
//   CORVCOMChild holds such a member child and calls ParentLetGo when it lets it go.
// - CORVCOMFactory::CreateInstance creates the object, queries the interface (the first
//   reference: a RefType 1 child starts with count 1 and no reference on its parent), then calls
//   Init with the context; E_OUTOFMEMORY when the object cannot be made, the query's result when it
//   refuses the interface (it is destroyed), Init's failure (it is released).
// - CORVCOMCache maps a native object (by the address of the body its handle points to) to its
//   wrapper and holds one reference on each: one native object, one wrapper.
// - Errors (CORVCOMReporting, over the class's interface id and source text): ReportError(n)
//   answers OrvErrorHr(n) with the catalogue text of n as the thread's error information;
//   ReportStatusError answers OrvErrorHr of the status's number with its text form;
//   ReportStatusSuccess the same with OrvSuccessHr, a success that still carries the text.
// - Guard runs a member's body: ORVCommFailureException gives E_FAIL without error information,
//   std::bad_alloc E_OUTOFMEMORY, any other exception E_FAIL with its text as error information.
//   No exception leaves a member. A null out pointer is tested before it: E_POINTER, no error info.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "ComClassRegistry.h"
#include "ComDispatch.h"
#include "KXString.h"
#include "ORVLibExport.h"
#include "com/ORVComInterfaces.h"
#include "status/ORVExceptions.h"
#include "status/ORVStatus.h"

class ORVObject;

// The library's one module: the lock count of its living objects and held class objects.
ORV_LIB_API orvcom::Module& ORVComModule();

// ---- Object roots --------------------------------------------------------------------------------

class ORV_LIB_API CORVCComObjectRoot : public orvcom::ObjectRoot {
public:
    CORVCComObjectRoot();
    ~CORVCComObjectRoot() override;

    static orvcom::Module& ComModule() { return ORVComModule(); }

    // The object's lock, for members that take long; reference counting does not use it.
    void Lock();
    void Unlock();

private:
    std::recursive_mutex lock_;
};

class ORV_LIB_API CORVCComObjectRootEx : public CORVCComObjectRoot {
public:
    CORVCComObjectRootEx();
    ~CORVCComObjectRootEx() override;

    // RefType 0 takes one reference on the parent at once (the parent must not be null then).
    void InitParent(IDispatch* parent, int32_t refType);
    // The parent that drops this child from its member calls this first (see the header).
    void ParentLetGo();

    uint32_t InternalAddRef() override;
    uint32_t InternalRelease() override;

    // Without a new reference.
    IDispatch* GetParent() const noexcept { return parent_; }
    int32_t GetRefType() const noexcept { return refType_; }
    // The Parent property: E_POINTER for a null out pointer, else the parent with a new reference
    // (null and S_OK without one).
    HRESULT GetParentTo(IDispatch** parent) const;

private:
    IDispatch* parent_ = nullptr;
    int32_t refType_ = 0;
};

// ---- Error reporting -----------------------------------------------------------------------------

// The interface a class reports its errors for, and its source text.
struct ORVComErrorSource {
    const IID* iid;
    const char16_t* source;
};

ORV_LIB_API HRESULT ORVComReportText(const ORVComErrorSource& source, const KXString& text, HRESULT hr);
ORV_LIB_API HRESULT ORVComReportMessage(const ORVComErrorSource& source, int32_t number, KXFormatArgs args);
ORV_LIB_API HRESULT ORVComReportStatus(const ORVComErrorSource& source, const ORVStatus& status,
                                       bool success);
// Inside a catch handler: the exception's text as error information; E_FAIL.
ORV_LIB_API HRESULT ORVComReportException(const ORVComErrorSource& source);

template <const ORVComErrorSource& Source>
class CORVCOMReporting {
public:
    static constexpr const ORVComErrorSource& kErrorSource = Source;

    static HRESULT ReportError(int32_t number) { return ORVComReportMessage(Source, number, KXFormatArgs()); }
    static HRESULT ReportError1(int32_t number, const KXString& argument) {
        const KXFormatArg list[] = {KXFormatArg(argument)};
        return ORVComReportMessage(Source, number, KXFormatArgs(list));
    }
    static HRESULT ReportError(const KXString& text, HRESULT hr) {
        return ORVComReportText(Source, text, hr);
    }
    static HRESULT ReportStatusError(const ORVStatus& status) {
        return ORVComReportStatus(Source, status, false);
    }
    static HRESULT ReportStatusSuccess(const ORVStatus& status) {
        return ORVComReportStatus(Source, status, true);
    }

    template <class Body>
    static HRESULT Guard(Body&& body) noexcept {
        try {
            return body();
        } catch (const ORVCommFailureException&) {
            return E_FAIL;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return ORVComReportException(Source);
        }
    }
};

// ISupportErrorInfo answering S_OK for the listed interfaces.
template <class... Itfs>
class CORVCOMSupportErrorInfo : public ISupportErrorInfo {
public:
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        return ((riid == Itfs::iid) || ...) ? S_OK : S_FALSE;
    }
};

// The text of a BSTR (null is the empty text).
ORV_LIB_API KXString ORVComText(BSTR text);
// A new BSTR of the text (std::bad_alloc when none can be made: Guard answers E_OUTOFMEMORY).
ORV_LIB_API BSTR ORVComNewBstr(const KXString& text);

// An enumerator (For Each) over a snapshot of the values.
ORV_LIB_API HRESULT ORVComNewEnum(const std::vector<orvcom::Variant>& values, IUnknown** enumerator);

// ---- Factory -------------------------------------------------------------------------------------

// Makes a `Class` answering `Itf`, initialised from a `Context` (Class::Init(const Context&)).
template <class Context, class Class, class Itf>
class CORVCOMFactory {
public:
    using Object = orvcom::Object<Class>;
    using Interface = Itf;

    static HRESULT CreateInstance(const Context& context, Itf** out, Object** object = nullptr) {
        if (object)
            *object = nullptr;
        if (!out)
            return E_POINTER;
        *out = nullptr;
        Object* made = nullptr;
        HRESULT hr = orvcom::CreateObject<Class>(&made);
        if (FAILED(hr))
            return hr;
        // A refused interface leaves the count at 0.
        hr = made->QueryInterface(Itf::iid, reinterpret_cast<void**>(out));
        if (FAILED(hr)) {
            made->FinalRelease();
            delete made;
            return hr;
        }
        try {
            hr = made->Init(context);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
        if (FAILED(hr)) {
            (*out)->Release();
            *out = nullptr;
            return hr;
        }
        if (object)
            *object = made;
        return S_OK;
    }
};

// ---- Children kept in a member ------------------------------------------------------------------

// A RefType 1 child that its parent keeps: its interface and its root, so that the parent lets it
// go (ParentLetGo) before it drops the reference.
template <class Itf>
class CORVCOMChild {
public:
    CORVCOMChild() = default;
    CORVCOMChild(const CORVCOMChild&) = delete;
    CORVCOMChild& operator=(const CORVCOMChild&) = delete;
    ~CORVCOMChild() { Reset(); }

    // Takes over the creator's reference.
    void Attach(Itf* child, CORVCComObjectRootEx* root) {
        Reset();
        child_.Attach(child);
        root_ = root;
    }
    void Reset() {
        if (root_)
            std::exchange(root_, nullptr)->ParentLetGo();
        child_.Reset();
    }
    explicit operator bool() const noexcept { return static_cast<bool>(child_); }
    Itf* Get() const noexcept { return child_.Get(); }
    Itf* operator->() const noexcept { return child_.Get(); }
    // A new reference, for a caller's out pointer.
    template <class Out>
    HRESULT CopyTo(Out** out) const {
        *out = orvcom::ComPtr<Itf>(child_).Detach();
        return S_OK;
    }

private:
    orvcom::ComPtr<Itf> child_;
    CORVCComObjectRootEx* root_ = nullptr;
};

// ---- Identity cache ------------------------------------------------------------------------------

// The identity of a native object: the body its handle shares.
ORV_LIB_API uintptr_t CORVCOMIdentity(const ORVObject& object) noexcept;
template <class T>
uintptr_t CORVCOMIdentity(const T* native) noexcept {
    return reinterpret_cast<uintptr_t>(native);
}

// One wrapper per native object, made by `Factory` (answering IDispatch) on first request.
template <class Native, class Factory>
class CORVCOMCache {
public:
    CORVCOMCache() = default;
    CORVCOMCache(const CORVCOMCache&) = delete;
    CORVCOMCache& operator=(const CORVCOMCache&) = delete;

    // S_OK with a new reference, S_FALSE when the native object has no wrapper here.
    HRESULT FindInstance(const Native& native, IDispatch** out) const {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        const auto found = map_.find(CORVCOMIdentity(native));
        if (found == map_.end())
            return S_FALSE;
        *out = orvcom::ComPtr<IDispatch>(found->second).Detach();
        return S_OK;
    }
    void AddCache(const Native& native, IDispatch* wrapper) { map_[CORVCOMIdentity(native)] = wrapper; }
    // S_FALSE when absent.
    HRESULT RemoveFromCache(const Native& native) {
        orvcom::ComPtr<IDispatch> released;  // let go after the entry is gone
        const auto found = map_.find(CORVCOMIdentity(native));
        if (found == map_.end())
            return S_FALSE;
        released = std::move(found->second);
        map_.erase(found);
        return S_OK;
    }
    void ClearCache() {
        std::map<uintptr_t, orvcom::ComPtr<IDispatch>> released;
        released.swap(map_);
    }
    // The cached wrapper, else a new one made from the context and cached.
    template <class Context>
    HRESULT GetInstance(const Context& context, const Native& native, IDispatch** out) {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (FindInstance(native, out) == S_OK)
            return S_OK;
        const HRESULT hr = Factory::CreateInstance(context, out);
        if (SUCCEEDED(hr))
            AddCache(native, *out);
        return hr;
    }
    size_t Size() const noexcept { return map_.size(); }

private:
    std::map<uintptr_t, orvcom::ComPtr<IDispatch>> map_;
};
