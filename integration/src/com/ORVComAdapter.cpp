/*
 * Offers the registered adapters to COM clients. The manager takes the list of adapter names once,
 * at construction, and turns a position or a name into a native adapter, which it wraps in an
 * adapter object with the manager as its parent. That object answers for the native adapter's name
 * and access and opens connections, each with the adapter object as its parent. Failures while an
 * adapter is loaded show up in the error status of ORVAdapter: gGetError(true) goes before the
 * native call, and the status from gGetError(false) after it decides the outcome.
 */
#include "com/ORVComAdapter.h"

#include "com/ORVComConnection.h"
#include "com/ORVComUtil.h"
#include "engine/ORVAdapter.h"
#include "util/ORVNoCase.h"

using orvcom::QueryInterfaces;
using orvcom::Via;

// ---- Adapter manager -----------------------------------------------------------------------------

CAdapterManager::CAdapterManager() {
    // A failed discovery leaves the list empty: the manager then offers no adapter.
    ORVAdapter::gGetRegisteredAdapterList(names_);
}

CAdapterManager::~CAdapterManager() = default;

HRESULT CAdapterManager::InternalQueryInterface(REFIID riid, void** ppv) {
    return QueryInterfaces<IAdapterManager, Via<IDispatch, IAdapterManager>, ISupportErrorInfo>(this, riid,
                                                                                                ppv);
}

HRESULT CAdapterManager::Item(int32_t index, BSTR* name) {
    if (!name)
        return E_POINTER;
    *name = nullptr;
    return Guard([&] {
        // Positions count from 1: with two names, 1 and 2 are valid, while 0, -1 and 3 give 3081.
        // The lower test cannot be dropped, since 0 would pass the upper one and the list would
        // then be read at -1.
        if (index < 1 || static_cast<size_t>(index) > names_.size())
            return ReportError(3081);
        *name = ORVComNewBstr(names_[static_cast<size_t>(index - 1)]);
        return S_OK;
    });
}

// Needs a non-null `adapter`. S_OK guarantees a non-null adapter there: a noted error clears the
// pointer even if an instance came back, and a missing instance without an error becomes 3029.
HRESULT CAdapterManager::Load(const KXString& name, ORVAdapter** adapter) {
    ORVAdapter::gGetError(true);
    *adapter = ORVAdapter::gGetInstance(name);
    const ORVStatus failure = ORVAdapter::gGetError(false);
    if (failure.IsError()) {
        *adapter = nullptr;
        return ReportStatusError(failure);
    }
    return *adapter ? S_OK : ReportError(3029);
}

HRESULT CAdapterManager::GetAdapter(VARIANT index, IORVAdapter** adapter) {
    if (!adapter)
        return E_POINTER;
    *adapter = nullptr;
    return Guard([&] {
        ORVAdapter* native = nullptr;
        const VARTYPE type = CORVCOMUtil::VariantGetType(index);
        // The type alone decides how the index is read: the text "1" is looked up as a name, not
        // as a position.
        if (type == VT_I2 || type == VT_I4) {
            orvcom::Variant position;
            if (FAILED(VariantChangeType(&position, &index, 0, VT_I4)))
                return E_INVALIDARG;
            // The unsigned subtraction lets one comparison test both bounds: 1 gives slot 0, while
            // 0 gives 4294967295 and -1 gives 4294967294, which fail the test against the size.
            const uint32_t slot = static_cast<uint32_t>(position.lVal) - 1;
            if (slot >= names_.size())
                return ReportError(3081);
            const HRESULT hr = Load(names_[slot], &native);
            if (FAILED(hr))
                return hr;
        } else if (type == VT_BSTR) {
            orvcom::Variant text;
            if (FAILED(VariantChangeType(&text, &index, 0, VT_BSTR)))
                return E_INVALIDARG;
            KXString name = ORVComText(text.bstrVal);
            // This name is an alias, matched without regard to case, so "q4" works too. It is
            // replaced before the search, so the name it stands for must itself be in the list.
            if (ORVNoCaseEqual(name, u"Q4"))
                name = u"Kellmarsh";
            bool registered = false;
            for (const KXString& candidate : names_) {
                if (ORVNoCaseEqual(candidate, name)) {
                    registered = true;
                    break;
                }
            }
            // Only listed names reach Load. An unknown one gets 3029, the same error as a listed
            // adapter that yields no instance.
            if (!registered)
                return ReportError(3029);
            const HRESULT hr = Load(name, &native);
            if (FAILED(hr))
                return hr;
        } else {
            // Empty, Null, a number with a fraction, an object: never an adapter object without one.
            return E_INVALIDARG;
        }
        return CORVCOMAdapter::Factory::CreateInstance(
            {native, static_cast<IDispatch*>(static_cast<IAdapterManager*>(this)), 0}, adapter);
    });
}

HRESULT CAdapterManager::get_Count(int32_t* count) {
    if (!count)
        return E_POINTER;
    *count = static_cast<int32_t>(names_.size());
    return S_OK;
}

// The manager has no parent: the answer is S_OK with a null pointer, so a caller walking upwards
// must test the pointer as well as the result.
HRESULT CAdapterManager::get_Parent(IDispatch** parent) {
    if (!parent)
        return E_POINTER;
    *parent = nullptr;
    return S_OK;
}

// ---- Adapter -------------------------------------------------------------------------------------

CORVCOMAdapter::CORVCOMAdapter() = default;
CORVCOMAdapter::~CORVCOMAdapter() = default;

HRESULT CORVCOMAdapter::Init(const _Context& context) {
    // Refused here because the getters use adapter_ without testing it.
    if (!context.adapter)
        return E_INVALIDARG;
    InitParent(context.parent, context.refType);
    adapter_ = context.adapter;
    return S_OK;
}

HRESULT CORVCOMAdapter::InternalQueryInterface(REFIID riid, void** ppv) {
    return QueryInterfaces<IORVAdapter, Via<IDispatch, IORVAdapter>, ISupportErrorInfo>(this, riid, ppv);
}

HRESULT CORVCOMAdapter::get_Name(BSTR* name) {
    if (!name)
        return E_POINTER;
    *name = nullptr;
    return Guard([&] {
        *name = ORVComNewBstr(adapter_->GetName());
        return S_OK;
    });
}

HRESULT CORVCOMAdapter::get_Writable(VARIANT_BOOL* writable) {
    if (!writable)
        return E_POINTER;
    return Guard([&] {
        *writable = adapter_->vIsWritable() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

HRESULT CORVCOMAdapter::get_Readable(VARIANT_BOOL* readable) {
    if (!readable)
        return E_POINTER;
    return Guard([&] {
        *readable = adapter_->vIsReadable() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

HRESULT CORVCOMAdapter::NewConnection(IORVConnection** connection) {
    if (!connection)
        return E_POINTER;
    *connection = nullptr;
    return Guard([&] {
        return CORVCOMConnection::Factory::CreateInstance(
            {adapter_.GetPtr(), nullptr, static_cast<IDispatch*>(static_cast<IORVAdapter*>(this)), 0},
            connection);
    });
}
