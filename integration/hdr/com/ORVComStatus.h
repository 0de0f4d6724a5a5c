// An ORVStatus for scripts: a status collection (IORVStatus, the Status of a connection), its
// sub-statuses (IORVStatusObject, each a collection of its own sub-statuses) and the named values
// of each (IORVContextDict). Made by the library only.
//
//   orvcom::ComPtr<IORVStatus> status;
//   CORVCOMStatus::Factory::Object* object = nullptr;
//   CORVCOMStatus::Factory::CreateInstance({ORVStatus(), connection}, status.Put(), &object);
//   object->SetStatus(connection.Open(...));         // a single status becomes a list of one
//
// - Count is the number of sub-statuses of a list (0 for a single status); Item(i), counted from 1,
//   answers the same wrapper each time until the status changes (3081 outside 1..Count); For Each
//   walks them. Number, Description, Source (the status's file) and Severity (Fatal 3, Error 2,
//   Warning 1, else 0) describe a status; Context its named values.
// - Every wrapper holds its parent (RefType 1) while a client holds it. When the owner sets a new
//   status the sub-status wrappers are let go; one a client still holds keeps its old status and
//   its parent.
// - The context answers Item by position (1 or less: the first, in name order; 3081 beyond the
//   last) or by exact name (3032 when absent), Name by position, Exists by name; a value with no
//   VARIANT form answers 0xA0400BF6 without error information. Other index types: E_INVALIDARG.
#pragma once

#include <vector>

#include "com/ORVComObject.h"
#include "com/ORVComUtil.h"

ORV_LIB_API inline constexpr ORVComErrorSource kStatusErrors{&IORVStatus::iid, u"Status object"};
ORV_LIB_API inline constexpr ORVComErrorSource kStatusObjectErrors{&IORVStatusObject::iid,
                                                                   u"StatusObject object"};
ORV_LIB_API inline constexpr ORVComErrorSource kContextDictErrors{&IORVContextDict::iid,
                                                                  u"ContextDictionary object"};

class CORVCOMStatusObject;

// What a status collection and a status object share: the status and its sub-status wrappers.
template <class Itf, const ORVComErrorSource& Errors>
class ORV_LIB_API CStatusObjectCollectionImpl : public CORVCComObjectRootEx,
                                                public orvcom::DispatchImpl<Itf>,
                                                public CORVCOMReporting<Errors> {
public:
    struct _Context {
        ORVStatus status;
        IDispatch* parent = nullptr;  // held while a client holds the wrapper (RefType 1)
    };

    HRESULT Init(const _Context& context) {
        InitParent(context.parent, 1);
        ChangeStatus(context.status);
        return S_OK;
    }

    // Replaces the status; the sub-status wrappers made so far are let go.
    void ChangeStatus(const ORVStatus& status);
    const ORVStatus& GetStatus() const noexcept { return status_; }

    HRESULT get_Item(int32_t index, IORVStatusObject** item) override;
    HRESULT get_Count(int32_t* count) override;
    HRESULT get__NewEnum(IUnknown** enumerator) override;
    HRESULT get_Parent(IDispatch** parent) override { return GetParentTo(parent); }

protected:
    ~CStatusObjectCollectionImpl() override { ChangeStatus(ORVStatus()); }

    int32_t SubCount() const {
        return status_.IsContainer(false) ? static_cast<int32_t>(status_.GetNbStatus()) : 0;
    }
    static StatusSeverityTypeEnum SeverityOf(const ORVStatus& status);

private:
    struct Slot {
        orvcom::ComPtr<IORVStatusObject> wrapper;
        CORVCOMStatusObject* object = nullptr;
    };
    // The wrapper of sub-status `position` (from 0), made on first use.
    HRESULT Wrapper(int32_t position, IORVStatusObject** out);

    ORVStatus status_;
    std::vector<Slot> slots_;
};

class ORV_LIB_API CORVCOMStatusObject
    : public CStatusObjectCollectionImpl<IORVStatusObject, kStatusObjectErrors> {
public:
    using Factory = CORVCOMFactory<_Context, CORVCOMStatusObject, IORVStatusObject>;

    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    HRESULT get_Number(int32_t* number) override;
    HRESULT get_Description(BSTR* description) override;
    HRESULT get_Source(BSTR* source) override;
    HRESULT get_Severity(StatusSeverityTypeEnum* severity) override;
    HRESULT get_Context(IORVContextDict** context) override;

    ~CORVCOMStatusObject() override;

private:
    orvcom::ComPtr<IORVContextDict> context_;
};

class ORV_LIB_API CORVCOMStatus : public CStatusObjectCollectionImpl<IORVStatus, kStatusErrors>,
                                  public IORVStatusPrivate {
public:
    using Factory = CORVCOMFactory<_Context, CORVCOMStatus, IORVStatus>;

    // A single status is shown as a list of one.
    HRESULT Init(const _Context& context);
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    void SetStatus(const ORVStatus& status);

    HRESULT Clear() override;
    HRESULT get_Severity(StatusSeverityTypeEnum* severity) override;
    HRESULT GetORVStatus(ORVStatus* status) override;

    ~CORVCOMStatus() override;
};

class ORV_LIB_API CORVCOMContextDict : public CORVCComObjectRootEx,
                                       public orvcom::DispatchImpl<IORVContextDict>,
                                       public CORVCOMReporting<kContextDictErrors> {
public:
    struct _Context {
        const ORVStatus::ContextMap* context = nullptr;  // the parent status object's
        IDispatch* parent = nullptr;                     // RefType 1
    };
    using Factory = CORVCOMFactory<_Context, CORVCOMContextDict, IORVContextDict>;

    HRESULT Init(const _Context& context);
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    HRESULT get_Item(VARIANT index, VARIANT* value) override;
    HRESULT get_Count(int32_t* count) override;
    HRESULT get_Name(int32_t index, BSTR* name) override;
    HRESULT Exists(BSTR name, VARIANT_BOOL* exists) override;
    HRESULT get_Parent(IDispatch** parent) override { return GetParentTo(parent); }

    ~CORVCOMContextDict() override;

private:
    // The entry at a position counted from 1 (1 or less: the first), or the end.
    ORVStatus::ContextMap::const_iterator At(int32_t index) const;

    const ORVStatus::ContextMap* context_ = nullptr;
};

// ---- The collection's members --------------------------------------------------------------------

template <class Itf, const ORVComErrorSource& Errors>
void CStatusObjectCollectionImpl<Itf, Errors>::ChangeStatus(const ORVStatus& status) {
    std::vector<Slot> released;
    released.swap(slots_);
    status_ = status;
    slots_.resize(static_cast<size_t>(SubCount()));
    for (Slot& slot : released) {
        if (slot.object)
            slot.object->ParentLetGo();
    }
}

template <class Itf, const ORVComErrorSource& Errors>
StatusSeverityTypeEnum CStatusObjectCollectionImpl<Itf, Errors>::SeverityOf(const ORVStatus& status) {
    switch (status.GetSeverity()) {
        case ORV::Fatal:
            return cFatal;
        case ORV::Error:
            return cError;
        case ORV::Warning:
            return cWarning;
        default:
            return cOk;
    }
}

template <class Itf, const ORVComErrorSource& Errors>
HRESULT CStatusObjectCollectionImpl<Itf, Errors>::Wrapper(int32_t position, IORVStatusObject** out) {
    Slot& slot = slots_[static_cast<size_t>(position)];
    if (!slot.wrapper) {
        CORVCOMStatusObject::Factory::Object* made = nullptr;
        orvcom::ComPtr<IORVStatusObject> wrapper;
        const HRESULT hr = CORVCOMStatusObject::Factory::CreateInstance(
            {status_.Get(position), static_cast<IDispatch*>(static_cast<Itf*>(this))}, wrapper.Put(), &made);
        if (FAILED(hr))
            return hr;
        slot.wrapper = std::move(wrapper);
        slot.object = made;
    }
    *out = orvcom::ComPtr<IORVStatusObject>(slot.wrapper).Detach();
    return S_OK;
}

template <class Itf, const ORVComErrorSource& Errors>
HRESULT CStatusObjectCollectionImpl<Itf, Errors>::get_Item(int32_t index, IORVStatusObject** item) {
    if (!item)
        return E_POINTER;
    *item = nullptr;
    return this->Guard([&] {
        if (index < 1 || index > static_cast<int32_t>(slots_.size()))
            return this->ReportError(3081);
        return Wrapper(index - 1, item);
    });
}

template <class Itf, const ORVComErrorSource& Errors>
HRESULT CStatusObjectCollectionImpl<Itf, Errors>::get_Count(int32_t* count) {
    if (!count)
        return E_POINTER;
    *count = static_cast<int32_t>(slots_.size());
    return S_OK;
}

template <class Itf, const ORVComErrorSource& Errors>
HRESULT CStatusObjectCollectionImpl<Itf, Errors>::get__NewEnum(IUnknown** enumerator) {
    if (!enumerator)
        return E_POINTER;
    *enumerator = nullptr;
    return this->Guard([&] {
        std::vector<orvcom::Variant> items(slots_.size());
        for (size_t i = 0; i < slots_.size(); ++i) {
            IORVStatusObject* wrapper = nullptr;
            const HRESULT hr = Wrapper(static_cast<int32_t>(i), &wrapper);
            if (FAILED(hr))
                return hr;
            items[i].vt = VT_DISPATCH;
            items[i].pdispVal = wrapper;
        }
        return ORVComNewEnum(items, enumerator);
    });
}

extern template class CStatusObjectCollectionImpl<IORVStatusObject, kStatusObjectErrors>;
extern template class CStatusObjectCollectionImpl<IORVStatus, kStatusErrors>;
