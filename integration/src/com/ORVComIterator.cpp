/*
 * Exposes a native ORVIterator to COM callers in two shapes: a standard IEnumVARIANT and an
 * automation object that steps, rewinds and fetches rows in bulk. The automation object first owns
 * the native iterator, then passes it by move to a single enumerator when stepping or enumeration
 * is first asked for, so both advance one shared position. Single objects go out wrapped as
 * IDispatch, while the bulk fetch copies rows directly into a two-dimensional SAFEARRAY. The two
 * helper classes release half-built output on an exit that does not explicitly keep it.
 */
#include "com/ORVComIterator.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "com/ORVComDataObject.h"
#include "com/ORVComUtil.h"
#include "engine/ORVAdapter.h"
#include "model/ORVClass.h"

using orvcom::ComPtr;
using orvcom::QueryInterfaces;
using orvcom::Via;

namespace {

// Rows set aside at first, and added each time they are used up.
constexpr int32_t kRowStep = 1024;

// An array until it is handed over: unlocked and destroyed on every other way out.
class PendingArray {
public:
    explicit PendingArray(SAFEARRAY* array) noexcept : array_(array) {}
    PendingArray(const PendingArray&) = delete;
    PendingArray& operator=(const PendingArray&) = delete;
    // The unlock has to come first, because SafeArrayDestroy refuses an array that is still
    // locked.
    ~PendingArray() {
        if (locked_)
            SafeArrayUnlock(array_);
        if (array_)
            SafeArrayDestroy(array_);
    }
    SAFEARRAY* Get() const noexcept { return array_; }
    // Only a lock that succeeded is recorded, so the destructor never undoes one that was not
    // taken.
    HRESULT Lock() {
        const HRESULT hr = SafeArrayLock(array_);
        locked_ = SUCCEEDED(hr);
        return hr;
    }
    // The flag drops before the call, so the destructor does not unlock a second time even if this
    // unlock fails.
    HRESULT Unlock() {
        locked_ = false;
        return SafeArrayUnlock(array_);
    }
    // The row dimension, unlocked.
    HRESULT Rows(int32_t rows) {
        // SafeArrayRedim can change only the last dimension, which is why FetchArray makes rows
        // the second bound; it fails on a locked array.
        const SAFEARRAYBOUND bound{static_cast<uint32_t>(rows), 0};
        return SafeArrayRedim(array_, &bound);
    }
    SAFEARRAY* Release() noexcept { return std::exchange(array_, nullptr); }

private:
    SAFEARRAY* array_;
    bool locked_ = false;
};

// The VARIANTs a failed enumerator step filled are emptied again.
class PendingElements {
public:
    // filled is held by reference, so the destructor sees the count reached at the moment of the
    // exit. The counter must therefore be declared before this object.
    PendingElements(VARIANT* elements, const uint32_t& filled) noexcept
        : elements_(elements), filled_(filled) {}
    PendingElements(const PendingElements&) = delete;
    PendingElements& operator=(const PendingElements&) = delete;
    ~PendingElements() {
        if (!kept_) {
            for (uint32_t i = 0; i < filled_; ++i)
                VariantClear(&elements_[i]);
        }
    }
    void Keep() noexcept { kept_ = true; }

private:
    VARIANT* elements_;
    const uint32_t& filled_;
    bool kept_ = false;
};

}  // namespace

// ---- Enumerator ----------------------------------------------------------------------------------

CComEnumOnORVIterator::CComEnumOnORVIterator() = default;
CComEnumOnORVIterator::~CComEnumOnORVIterator() = default;

// Takes the native iterator out of the caller's variable by move, leaving that variable without a
// usable position. The class name is read after the move, from the iterator now held here.
HRESULT CComEnumOnORVIterator::Init(const _Context& context) {
    if (!context.iterator)
        return E_INVALIDARG;
    iterator_ = std::move(*context.iterator);
    owner_ = ComPtr<IORVClass>(context.owner);
    if (const ORVClass* iterated = iterator_.GetClassP())
        ownerName_ = iterated->GetName();
    return S_OK;
}

HRESULT CComEnumOnORVIterator::InternalQueryInterface(REFIID riid, void** ppv) {
    return QueryInterfaces<IEnumVARIANT, ISupportErrorInfo>(this, riid, ppv);
}

// Fills up to count elements and answers S_FALSE when it delivers fewer. With count 5 and three
// objects left, three elements are set, fetched becomes 3 and the last two stay VT_EMPTY. A real
// iteration error instead empties what was filled and returns E_FAIL.
HRESULT CComEnumOnORVIterator::Next(uint32_t count, VARIANT* elements, uint32_t* fetched) {
    if (count > 0 && !elements)
        return E_POINTER;
    // VariantInit overwrites without releasing, so elements must not hold values the caller still
    // needs freed.
    for (uint32_t i = 0; i < count; ++i)
        VariantInit(&elements[i]);
    return Guard([&] {
        uint32_t filled = 0;
        PendingElements pending(elements, filled);
        while (filled < count) {
            const ORVStatus step = iterator_.GetNext();
            if (step.IsError()) {
                if (step.Is(ORVStatusNumber::EndOfIteration))
                    break;
                ORVAdapter::gAddError(step);
                ReportStatusError(step);
                return E_FAIL;
            }
            const ORVObject object = iterator_.GetObject();
            ComPtr<IDispatch> classObject;
            if (!object.IsValid() ||
                FAILED(CORVCOMObject::ClassObjectOf(object, owner_.Get(), ownerName_, classObject))) {
                ReportError(3021);
                return E_FAIL;
            }
            IDispatch* made = nullptr;
            if (FAILED(CORVCOMObject::New(object, classObject.Get(), &made)))
                break;
            // The element now owns the reference in made; VariantClear in PendingElements releases
            // it if a later step fails.
            elements[filled].vt = VT_DISPATCH;
            elements[filled].pdispVal = made;
            ++filled;
        }
        pending.Keep();
        if (fetched)
            *fetched = filled;
        return filled < count ? S_FALSE : S_OK;
    });
}

// Advances without wrapping the objects passed over. Running out before count steps gives S_FALSE,
// and a count of 0 gives S_OK without moving.
HRESULT CComEnumOnORVIterator::Skip(uint32_t count) {
    return Guard([&] {
        for (uint32_t skipped = 0; skipped < count; ++skipped) {
            const ORVStatus step = iterator_.GetNext();
            if (step.IsError())
                return step.Is(ORVStatusNumber::EndOfIteration) ? S_FALSE : ReportStatusError(step);
        }
        return S_OK;
    });
}

HRESULT CComEnumOnORVIterator::Reset() {
    return Guard([&] {
        const ORVStatus status = iterator_.Reset();
        return status.IsError() ? ReportStatusError(status) : S_OK;
    });
}

HRESULT CComEnumOnORVIterator::Clone(IEnumVARIANT** clone) {
    if (clone)
        *clone = nullptr;
    return E_NOTIMPL;
}

// ---- Iterator ------------------------------------------------------------------------------------

CORVCOMIterator::CORVCOMIterator() = default;
CORVCOMIterator::~CORVCOMIterator() = default;

HRESULT CORVCOMIterator::Init(const _Context& context) {
    if (!context.iterator)
        return E_INVALIDARG;
    InitParent(context.parent, context.refType);
    iterator_ = std::move(*context.iterator);
    // The result is ignored on purpose of the flow: a parent that does not offer IORVClass leaves
    // the iterator usable, only without an owner to pass on.
    if (context.parent)
        context.parent->QueryInterface(IORVClass::iid, owner_.PutVoid());
    return S_OK;
}

HRESULT CORVCOMIterator::InternalQueryInterface(REFIID riid, void** ppv) {
    return QueryInterfaces<IORVIterator, Via<IDispatch, IORVIterator>, ISupportErrorInfo>(this, riid, ppv);
}

// Makes the enumerator once and reuses it afterwards. Its Init moves iterator_ away, so after the
// first success the live position is in the enumerator and iterator_ here must not be stepped
// directly.
HRESULT CORVCOMIterator::Enumerator() {
    if (enumeration_)
        return S_OK;
    CComEnumOnORVIterator::Factory::Object* made = nullptr;
    const HRESULT hr =
        CComEnumOnORVIterator::Factory::CreateInstance({&iterator_, owner_.Get()}, enumeration_.Put(), &made);
    if (SUCCEEDED(hr))
        enumerator_ = made;
    return hr;
}

// Each call returns the same enumerator with a reference of its own, so a new enumeration
// continues from the current position unless Reset is called first.
HRESULT CORVCOMIterator::get__NewEnum(IUnknown** enumerator) {
    if (!enumerator)
        return E_POINTER;
    *enumerator = nullptr;
    return Guard([&] {
        const HRESULT hr = Enumerator();
        if (FAILED(hr))
            return hr;
        *enumerator = ComPtr<IEnumVARIANT>(enumeration_).Detach();
        return S_OK;
    });
}

// Steps by asking the enumerator for one element and keeps it in current_ for get_CurrentObject.
// The end of the iteration is a success with more set to false; only real errors come back as
// failures.
HRESULT CORVCOMIterator::Next(VARIANT_BOOL* more) {
    if (!more)
        return E_POINTER;
    *more = VARIANT_FALSE;
    return Guard([&] {
        HRESULT hr = Enumerator();
        if (FAILED(hr))
            return hr;
        currentValid_ = false;
        // The enumerator's Next initialises the element without freeing it, so the previous object
        // has to be released here or its reference would leak.
        current_.Clear();
        hr = enumeration_->Next(1, &current_, nullptr);
        if (hr == S_OK) {
            currentValid_ = true;
            *more = VARIANT_TRUE;
        } else if (hr != S_FALSE) {
            return hr;
        }
        return S_OK;
    });
}

HRESULT CORVCOMIterator::get_CurrentObject(IDispatch** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    return Guard([&] {
        if (!currentValid_ || current_.vt != VT_DISPATCH)
            return ReportError(3021);
        *object = ComPtr<IDispatch>(current_.pdispVal).Detach();
        return S_OK;
    });
}

HRESULT CORVCOMIterator::Reset() {
    return Guard([&] {
        const ORVStatus status = GetORVIterator().Reset();
        return status.IsError() ? ReportStatusError(status) : S_OK;
    });
}

// Reads up to rows objects, or all that remain for -1, into an array indexed by attribute and then
// row. Stopping at the limit does not step past it, so a following call continues with the next
// object.
HRESULT CORVCOMIterator::FetchArray(int32_t rows, VARIANT, VARIANT* values) {
    if (!values)
        return E_POINTER;
    VariantInit(values);
    if (rows < -1)
        return E_INVALIDARG;
    return Guard([&] {
        ORVIterator& native = GetORVIterator();
        const ORVClass* iterated = native.GetClassP();
        const uint32_t columns = iterated ? iterated->GetNbAttribute() : 0;
        const int32_t limit = rows == -1 ? std::numeric_limits<int32_t>::max() : rows;
        int32_t allocated = std::min(limit, kRowStep);
        const SAFEARRAYBOUND bounds[2] = {{columns, 0}, {static_cast<uint32_t>(allocated), 0}};
        PendingArray array(SafeArrayCreate(VT_VARIANT, 2, bounds));
        if (!array.Get())
            return E_FAIL;
        HRESULT hr = array.Lock();
        if (FAILED(hr))
            return hr;
        int32_t read = 0;
        ORVStatus ended;
        bool unreadable = false;
        while (read < limit) {
            const ORVStatus step = native.GetNext();
            if (step.IsError()) {
                ended = step;
                break;
            }
            const ORVObject object = native.GetObject();
            if (!object.IsValid()) {
                unreadable = true;
                break;
            }
            // Growth waits until another object has been read, so a result of exactly 1024 rows is
            // never enlarged.
            if (read == allocated) {
                // Comparing with limit - kRowStep avoids overflowing int32_t when the limit is its
                // maximum. For 2500 rows the sizes are 1024, 2048 and then 2500.
                allocated = allocated > limit - kRowStep ? limit : allocated + kRowStep;
                if (FAILED(hr = array.Unlock()) || FAILED(hr = array.Rows(allocated)) ||
                    FAILED(hr = array.Lock()))
                    return hr;
            }
            if (!CORVCOMUtil::ORVObject2SafeArray(array.Get(), read, object)) {
                unreadable = true;
                break;
            }
            ++read;
        }
        // The spare rows are cut off, including a row whose copy failed, since read counts only
        // complete ones. Three objects in a first block of 1024 leave three rows.
        if (FAILED(hr = array.Unlock()) || (read < allocated && FAILED(hr = array.Rows(read))))
            return hr;
        values->vt = VT_ARRAY | VT_VARIANT;
        // Ownership passes to the caller before the errors below are reported, so a failure after
        // some rows still delivers those rows.
        values->parray = array.Release();
        if (unreadable)
            return ReportError(3021);
        if (ended.IsError() && !ended.Is(ORVStatusNumber::EndOfIteration)) {
            ORVAdapter::gAddError(ended);
            return ReportStatusError(ended);
        }
        return S_OK;
    });
}
