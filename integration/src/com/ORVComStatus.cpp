/*
 * Presents an engine status to COM clients as a collection, as single status objects and as a
 * dictionary of named context values. New content enters the collection through SetStatus, which
 * gives ChangeStatus a container even for a single status; Clear replaces it with an empty one.
 * The getters read whatever GetStatus currently returns. The dictionary is created when a status
 * object's context is first requested, and reads that status's map in place.
 */
#include "com/ORVComStatus.h"

using orvcom::QueryInterfaces;
using orvcom::Via;

template class CStatusObjectCollectionImpl<IORVStatusObject, kStatusObjectErrors>;
template class CStatusObjectCollectionImpl<IORVStatus, kStatusErrors>;

// ---- Status object -------------------------------------------------------------------------------

CORVCOMStatusObject::~CORVCOMStatusObject() = default;

HRESULT CORVCOMStatusObject::InternalQueryInterface(REFIID riid, void** ppv) {
    return QueryInterfaces<IORVStatusObject, Via<IDispatch, IORVStatusObject>>(this, riid, ppv);
}

HRESULT CORVCOMStatusObject::get_Number(int32_t* number) {
    // GetVal is consulted only for a status that is not empty; an empty one reads as number 0.
    if (!number)
        return E_POINTER;
    *number = GetStatus().IsEmpty() ? 0 : GetStatus().GetVal();
    return S_OK;
}

HRESULT CORVCOMStatusObject::get_Description(BSTR* description) {
    if (!description)
        return E_POINTER;
    *description = nullptr;
    return Guard([&] {
        *description = ORVComNewBstr(GetStatus().GetMsg());
        return S_OK;
    });
}

HRESULT CORVCOMStatusObject::get_Source(BSTR* source) {
    if (!source)
        return E_POINTER;
    *source = nullptr;
    return Guard([&] {
        *source = ORVComNewBstr(GetStatus().GetFile());
        return S_OK;
    });
}

HRESULT CORVCOMStatusObject::get_Severity(StatusSeverityTypeEnum* severity) {
    if (!severity)
        return E_POINTER;
    *severity = SeverityOf(GetStatus());
    return S_OK;
}

HRESULT CORVCOMStatusObject::get_Context(IORVContextDict** context) {
    if (!context)
        return E_POINTER;
    *context = nullptr;
    return Guard([&] {
        // The dictionary is built on the first request and kept, so repeated calls return the same
        // object. The temporary ComPtr below takes a reference of its own and gives it to the
        // caller, while context_ keeps the member's.
        if (!context_) {
            const HRESULT hr = CORVCOMContextDict::Factory::CreateInstance(
                {&GetStatus().GetContext(), static_cast<IDispatch*>(static_cast<IORVStatusObject*>(this))},
                context_.Put());
            if (FAILED(hr))
                return hr;
        }
        *context = orvcom::ComPtr<IORVContextDict>(context_).Detach();
        return S_OK;
    });
}

// ---- Status collection ---------------------------------------------------------------------------

CORVCOMStatus::~CORVCOMStatus() = default;

HRESULT CORVCOMStatus::Init(const _Context& context) {
    InitParent(context.parent, 1);
    SetStatus(context.status);
    return S_OK;
}

HRESULT CORVCOMStatus::InternalQueryInterface(REFIID riid, void** ppv) {
    return QueryInterfaces<IORVStatusPrivate, IORVStatus, Via<IDispatch, IORVStatus>>(this, riid, ppv);
}

void CORVCOMStatus::SetStatus(const ORVStatus& status) {
    // A container is taken as it is, because wrapping it again would nest the list inside another
    // and hide its entries one level down.
    if (status.IsContainer(false)) {
        ChangeStatus(status);
        return;
    }
    // A single status becomes a list of one, so clients can walk the collection the same way in
    // both cases.
    ORVStatus list;
    list.Add(status);
    ChangeStatus(list);
}

HRESULT CORVCOMStatus::Clear() {
    return Guard([&] {
        // Goes straight to ChangeStatus, since SetStatus would put a non-container status into a
        // list as an entry.
        ChangeStatus(ORVStatus());
        return S_OK;
    });
}

HRESULT CORVCOMStatus::get_Severity(StatusSeverityTypeEnum* severity) {
    if (!severity)
        return E_POINTER;
    *severity = SeverityOf(GetStatus());
    return S_OK;
}

// Hands over the C++ status itself, so the caller must be native code built with the same
// ORVStatus definition.
HRESULT CORVCOMStatus::GetORVStatus(ORVStatus* status) {
    if (!status)
        return E_POINTER;
    *status = GetStatus();
    return S_OK;
}

// ---- Context dictionary --------------------------------------------------------------------------

CORVCOMContextDict::~CORVCOMContextDict() = default;

HRESULT CORVCOMContextDict::Init(const _Context& context) {
    InitParent(context.parent, 1);
    // Only the address of the map is kept, so the status that owns the map must outlive this
    // dictionary's use of it.
    context_ = context.context;
    return context_ ? S_OK : E_INVALIDARG;
}

HRESULT CORVCOMContextDict::InternalQueryInterface(REFIID riid, void** ppv) {
    return QueryInterfaces<IORVContextDict, Via<IDispatch, IORVContextDict>>(this, riid, ppv);
}

// Positions count from 1 in the map's own order: with three entries, At(3) steps twice to the last
// and At(4) reaches end(), which callers must test for. An index of 1 or less takes no step. Each
// call walks from the start, so reading all entries by position takes quadratic time.
ORVStatus::ContextMap::const_iterator CORVCOMContextDict::At(int32_t index) const {
    auto entry = context_->begin();
    for (int32_t i = 1; i < index && entry != context_->end(); ++i)
        ++entry;
    return entry;
}

HRESULT CORVCOMContextDict::get_Item(VARIANT index, VARIANT* value) {
    if (!value)
        return E_POINTER;
    VariantInit(value);
    return Guard([&] {
        ORVStatus::ContextMap::const_iterator entry;
        const VARTYPE type = CORVCOMUtil::VariantGetType(index);
        if (type == VT_I2 || type == VT_I4) {
            // Coerced to VT_I4 even when the index is already an integer, because a VT_I2 keeps
            // its number in another member than the lVal read below.
            orvcom::Variant position;
            if (FAILED(VariantChangeType(&position, &index, VARIANT_NOVALUEPROP, VT_I4)))
                return E_INVALIDARG;
            entry = At(position.lVal);
            if (entry == context_->end())
                return ReportError(3081);
        } else if (type == VT_BSTR) {
            orvcom::Variant name;
            if (FAILED(VariantChangeType(&name, &index, VARIANT_NOVALUEPROP, VT_BSTR)))
                return E_INVALIDARG;
            // Lookup by name fails with 3032, the number put_Value of a parameter uses for a
            // missing name, while a position past the end gives 3081.
            entry = context_->find(ORVComText(name.bstrVal));
            if (entry == context_->end())
                return ReportError(3032);
        } else {
            // Other index types, such as a double or an empty variant, are refused rather than
            // coerced.
            return E_INVALIDARG;
        }
        // Converted in a local first, so a failed conversion leaves the caller's variant Empty;
        // Detach then passes ownership of the contents to the caller.
        orvcom::Variant converted;
        if (!CORVCOMUtil::ORVData2VARIANT(converted, entry->second))
            return orvcom::OrvErrorHr(3062);
        *value = converted.Detach();
        return S_OK;
    });
}

HRESULT CORVCOMContextDict::get_Count(int32_t* count) {
    if (!count)
        return E_POINTER;
    *count = static_cast<int32_t>(context_->size());
    return S_OK;
}

HRESULT CORVCOMContextDict::get_Name(int32_t index, BSTR* name) {
    if (!name)
        return E_POINTER;
    *name = nullptr;
    return Guard([&] {
        // Uses the same positions as get_Item, so name and value of one index belong together as
        // long as the map does not change.
        const auto entry = At(index);
        if (entry == context_->end())
            return ReportError(3081);
        *name = ORVComNewBstr(entry->first);
        return S_OK;
    });
}

HRESULT CORVCOMContextDict::Exists(BSTR name, VARIANT_BOOL* exists) {
    if (!exists)
        return E_POINTER;
    return Guard([&] {
        // Tests for the key alone, so an entry whose value get_Item could not convert still counts
        // as existing.
        const bool found = context_->count(ORVComText(name)) != 0;
        *exists = found ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}
