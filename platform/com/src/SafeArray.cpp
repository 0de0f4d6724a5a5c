/*
 * Creates, resizes, copies and indexes multidimensional arrays of variant-compatible elements. The
 * header and its bounds share one allocation, the zeroed element data has another, and the bounds
 * are stored in reverse order, last dimension first. Element access goes through IndexOf and
 * ElementAt, while releases go through the shared release queue in ValueRelease. A lock count
 * makes resizing and destroying refuse while a caller holds a lock on the array.
 */
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "ComObject.h"
#include "ValueRelease.h"

// Zero means the type is not one of these plain fixed-size values. VT_DECIMAL also gets zero here
// and is sized by ElementSize instead.
size_t orvcom::ScalarSize(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR:
            return 4;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_CY:
        case VT_DATE:
            return 8;
        default:
            return 0;
    }
}

namespace {

// Arrays larger than this are refused rather than attempted.
constexpr size_t kMaxBytes = size_t{1} << 40;

// Zero marks a type that cannot be an array element; SafeArrayCreate relies on that to refuse it.
size_t ElementSize(VARTYPE vt) {
    if (const size_t n = orvcom::ScalarSize(vt))
        return n;
    switch (vt) {
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_UNKNOWN:
            return sizeof(void*);
        case VT_VARIANT:
            return sizeof(VARIANT);
        case VT_DECIMAL:
            return sizeof(DECIMAL);
        default:
            return 0;
    }
}

uint16_t Features(VARTYPE vt) {
    switch (vt) {
        case VT_BSTR:
            return FADF_HAVEVARTYPE | FADF_BSTR;
        case VT_DISPATCH:
            return FADF_HAVEVARTYPE | FADF_DISPATCH;
        case VT_UNKNOWN:
            return FADF_HAVEVARTYPE | FADF_UNKNOWN;
        case VT_VARIANT:
            return FADF_HAVEVARTYPE | FADF_VARIANT;
        default:
            return FADF_HAVEVARTYPE;
    }
}

// One empty dimension makes the whole product zero.
size_t ElementCount(const SAFEARRAY* psa) {
    size_t n = 1;
    for (uint32_t i = 0; i < psa->cDims; ++i)
        n *= psa->rgsabound[i].cElements;
    return n;
}

char* ElementAt(const SAFEARRAY* psa, size_t index) {
    return static_cast<char*>(psa->pvData) + index * psa->cbElements;
}

// Elements of other types are plain bytes: copied as one block, nothing to free.
bool OwnsResources(VARTYPE vt) {
    return vt == VT_BSTR || vt == VT_DISPATCH || vt == VT_UNKNOWN || vt == VT_VARIANT;
}

// Copies one element into zeroed storage.
HRESULT CopyElement(VARTYPE vt, void* dst, const void* src) {
    switch (vt) {
        case VT_BSTR: {
            const BSTR s = *static_cast<const BSTR*>(src);
            BSTR copy = orvcom::CopyBstr(s);
            if (s && !copy)
                return E_OUTOFMEMORY;
            *static_cast<BSTR*>(dst) = copy;
            return S_OK;
        }
        case VT_DISPATCH:
        case VT_UNKNOWN: {
            IUnknown* unk = *static_cast<IUnknown* const*>(src);
            if (unk)
                unk->AddRef();
            *static_cast<IUnknown**>(dst) = unk;
            return S_OK;
        }
        case VT_VARIANT:
            // VariantCopy releases the destination's old value, so the destination must be a valid
            // empty variant before the call.
            VariantInit(static_cast<VARIANT*>(dst));
            return VariantCopy(static_cast<VARIANT*>(dst), static_cast<const VARIANT*>(src));
        default:
            std::memcpy(dst, src, ElementSize(vt));
            return S_OK;
    }
}

// Turns the caller's indices, first dimension first, into a flat element number in which the first
// index varies fastest. For a 3 by 4 array with lower bounds 0, the indices {2, 1} give 2 + 1 * 3
// = 5. The result is written only on success.
HRESULT IndexOf(const SAFEARRAY* psa, const int32_t* rgIndices, size_t& index) {
    if (!psa || !rgIndices)
        return E_INVALIDARG;
    size_t offset = 0;
    size_t stride = 1;
    for (uint32_t d = 0; d < psa->cDims; ++d) {
        const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - 1 - d];
        // Widened to 64 bits because the difference may not fit in 32: index 2147483647 with lower
        // bound -1 gives 2147483648.
        const int64_t i = static_cast<int64_t>(rgIndices[d]) - b.lLbound;
        if (i < 0 || i >= b.cElements)
            return DISP_E_BADINDEX;
        offset += static_cast<size_t>(i) * stride;
        stride *= b.cElements;
    }
    index = offset;
    return S_OK;
}

}  // namespace

// Returns null for an unsupported type, no dimensions, more than the 16-bit cDims can hold,
// missing bounds, a size over kMaxBytes or failed allocation. The new array is unlocked and its
// elements are empty.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, uint32_t cDims, const SAFEARRAYBOUND* rgsabound) {
    const size_t cb = ElementSize(vt);
    if (cb == 0 || cDims == 0 || cDims > 0xFFFF || !rgsabound) {
        return nullptr;
    }
    size_t count = 1;
    for (uint32_t i = 0; i < cDims; ++i) {
        // Dividing the limit instead of multiplying the counts keeps the test itself from
        // overflowing. With 8-byte elements the limit is 2^37 elements, so 2^20 by 2^20 is
        // refused: 2^20 exceeds 2^37 / 2^20 = 2^17.
        if (rgsabound[i].cElements != 0 && count > kMaxBytes / cb / rgsabound[i].cElements) {
            return nullptr;
        }
        count *= rgsabound[i].cElements;
    }
    // The bounds follow the header in the same block, so freeing the header frees them too.
    auto* psa = static_cast<SAFEARRAY*>(std::malloc(sizeof(SAFEARRAY) + cDims * sizeof(SAFEARRAYBOUND)));
    if (!psa) {
        return nullptr;
    }
    const size_t bytes = count * cb;
    // Zeroed bytes are the empty state of the owning types: null strings, null objects and
    // VT_EMPTY variants. An empty array still gets one byte, so a null result can only mean
    // failure.
    psa->pvData = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (!psa->pvData) {
        std::free(psa);
        return nullptr;
    }
    psa->cDims = static_cast<uint16_t>(cDims);
    psa->fFeatures = Features(vt);
    psa->cbElements = static_cast<uint32_t>(cb);
    psa->cLocks = 0;
    psa->rgsabound = reinterpret_cast<SAFEARRAYBOUND*>(psa + 1);
    for (uint32_t i = 0; i < cDims; ++i) {
        // Reversed, so the last dimension, the one SafeArrayRedim changes, is at index 0.
        psa->rgsabound[cDims - 1 - i] = rgsabound[i];
    }
    psa->vt = vt;
    psa->cbCapacity = bytes;
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lLbound, uint32_t cElements) {
    const SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

// Destroying null succeeds. A locked array is refused and left intact, so its owner can retry
// after unlocking.
HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa)
        return S_OK;
    if (psa->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    VARIANT whole;
    whole.vt = VT_ARRAY | psa->vt;
    whole.parray = psa;
    orvcom::detail::ReleaseOwned(whole);  // nested arrays one after another, not by recursion
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (!psa)
        return E_INVALIDARG;
    // Refusing at the maximum keeps the count from wrapping to zero, which would make a locked
    // array look free.
    if (psa->cLocks == 0xFFFFFFFFu)
        return E_UNEXPECTED;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (!psa)
        return E_INVALIDARG;
    if (psa->cLocks == 0)
        return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

// Each successful call must be paired with SafeArrayUnaccessData. The lock keeps the returned
// pointer usable, because resizing and destroying are refused while it is held.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (!psa || !ppvData)
        return E_INVALIDARG;
    const HRESULT hr = SafeArrayLock(psa);
    *ppvData = SUCCEEDED(hr) ? psa->pvData : nullptr;
    return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
    return SafeArrayUnlock(psa);
}

// Takes no lock: the pointer goes stale once a resize moves the data or the array is destroyed.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const int32_t* rgIndices, void** ppvData) {
    if (!ppvData)
        return E_INVALIDARG;
    *ppvData = nullptr;
    size_t index = 0;
    const HRESULT hr = IndexOf(psa, rgIndices, index);
    if (SUCCEEDED(hr))
        *ppvData = ElementAt(psa, index);
    return hr;
}

// Hands the caller an owned copy: a new string, an added reference or a deep-copied variant. What
// pv held before is overwritten, not released.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const int32_t* rgIndices, void* pv) {
    if (!pv)
        return E_INVALIDARG;
    size_t index = 0;
    const HRESULT hr = IndexOf(psa, rgIndices, index);
    if (FAILED(hr))
        return hr;
    if (psa->vt == VT_VARIANT)
        VariantInit(static_cast<VARIANT*>(pv));
    return CopyElement(psa->vt, pv, ElementAt(psa, index));
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const int32_t* rgIndices, const void* pv) {
    size_t index = 0;
    HRESULT hr = IndexOf(psa, rgIndices, index);
    if (FAILED(hr))
        return hr;
    char* element = ElementAt(psa, index);
    switch (psa->vt) {
        case VT_BSTR: {
            // Strings and objects are given as the pointer itself, not a pointer to it.
            const auto s = static_cast<BSTR>(const_cast<void*>(pv));
            BSTR copy = orvcom::CopyBstr(s);
            if (s && !copy)
                return E_OUTOFMEMORY;
            // The old string goes only after the copy succeeded, so running out of memory leaves
            // the element as it was, and pv may even be the element's own string.
            SysFreeString(*reinterpret_cast<BSTR*>(element));
            *reinterpret_cast<BSTR*>(element) = copy;
            return S_OK;
        }
        case VT_DISPATCH:
        case VT_UNKNOWN: {
            auto* unk = static_cast<IUnknown*>(const_cast<void*>(pv));
            if (unk)
                unk->AddRef();
            // In place before the old one goes: its release may read the array.
            IUnknown* old = std::exchange(*reinterpret_cast<IUnknown**>(element), unk);
            if (old)
                old->Release();
            return S_OK;
        }
        case VT_VARIANT:
            if (!pv)
                return E_INVALIDARG;
            // VariantCopy also releases the value that the element held before.
            return VariantCopy(reinterpret_cast<VARIANT*>(element), static_cast<const VARIANT*>(pv));
        default:
            if (!pv)
                return E_INVALIDARG;
            std::memcpy(element, pv, psa->cbElements);
            return S_OK;
    }
}

// Changes only the last dimension. It has the largest stride, so the remaining elements keep their
// offsets: resizing 3 by 4 to 3 by 6 has inner 3 and goes from 12 to 18 elements, with the first
// 12 unmoved.
HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* psaboundNew) {
    if (!psa || !psaboundNew)
        return E_INVALIDARG;
    if (psa->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    size_t inner = 1;  // elements per step of the last dimension
    for (uint32_t i = 1; i < psa->cDims; ++i)
        inner *= psa->rgsabound[i].cElements;
    const size_t oldCount = inner * psa->rgsabound[0].cElements;
    // When inner is zero the array has no elements whatever the new bound is, and the division
    // must be skipped.
    if (inner != 0 && psaboundNew->cElements > kMaxBytes / psa->cbElements / inner)
        return E_OUTOFMEMORY;
    const size_t newCount = inner * psaboundNew->cElements;
    if (newCount < oldCount) {
        // The elements that fall away are moved out and the array takes its new bounds before they
        // are released: a release may run code that uses or replaces this very array.
        const size_t bytes = (oldCount - newCount) * psa->cbElements;
        void* dropped = nullptr;
        if (OwnsResources(psa->vt)) {
            // Allocated before anything changes, so a failure here leaves the array untouched.
            dropped = std::malloc(bytes);
            if (!dropped)
                return E_OUTOFMEMORY;
            std::memcpy(dropped, ElementAt(psa, newCount), bytes);
        }
        std::memset(ElementAt(psa, newCount), 0, bytes);
        psa->rgsabound[0] = *psaboundNew;
        if (dropped) {
            orvcom::detail::ReleaseElements(psa->vt, dropped, oldCount - newCount);
            std::free(dropped);
        }
        return S_OK;
    }
    if (newCount > oldCount) {
        const size_t needed = newCount * psa->cbElements;
        if (needed > psa->cbCapacity) {
            // Growing by at least half saves a reallocation on each small step: with 80 bytes in
            // place and 88 needed, 120 are allocated. Shrinking keeps the block, so growing again
            // can reuse it.
            const size_t grown = std::max(needed, psa->cbCapacity + psa->cbCapacity / 2);
            void* data = std::realloc(psa->pvData, grown);
            if (!data)
                return E_OUTOFMEMORY;
            psa->pvData = data;
            psa->cbCapacity = grown;
        }
        // Neither realloc nor reused capacity promises zeroed memory, and a stray value here would
        // later be released as if it were owned.
        std::memset(ElementAt(psa, oldCount), 0, (newCount - oldCount) * psa->cbElements);
    }
    // Also reached when the element count is unchanged, since the lower bound may still differ.
    psa->rgsabound[0] = *psaboundNew;
    return S_OK;
}

// Copies deeply, except that objects are shared by reference count. A null source gives a null
// copy and S_OK.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
    if (!ppsaOut)
        return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa)
        return S_OK;
    // Arrays inside the array are copied one after another, each into the element waiting for it,
    // so that nesting of any depth costs no recursion.
    struct Job {
        const SAFEARRAY* from;
        SAFEARRAY** to;
    };
    std::vector<Job> jobs{{psa, ppsaOut}};
    HRESULT hr = S_OK;
    while (!jobs.empty() && SUCCEEDED(hr)) {
        const Job job = jobs.back();
        jobs.pop_back();
        const SAFEARRAY* from = job.from;
        std::vector<SAFEARRAYBOUND> bounds(from->cDims);
        // Back to the caller's order, because SafeArrayCreate reverses the bounds again.
        for (uint32_t i = 0; i < from->cDims; ++i)
            bounds[i] = from->rgsabound[from->cDims - 1 - i];
        SAFEARRAY* copy = SafeArrayCreate(from->vt, from->cDims, bounds.data());
        if (!copy) {
            hr = E_OUTOFMEMORY;
            break;
        }
        *job.to = copy;
        const size_t count = ElementCount(from);
        if (!OwnsResources(from->vt)) {
            if (count > 0)
                std::memcpy(copy->pvData, from->pvData, count * from->cbElements);
            continue;
        }
        for (size_t i = 0; i < count && SUCCEEDED(hr); ++i) {
            if (from->vt == VT_VARIANT) {
                const VARIANT& e = *reinterpret_cast<const VARIANT*>(ElementAt(from, i));
                if ((e.vt & VT_ARRAY) && !(e.vt & VT_BYREF) && e.parray) {
                    VARIANT& d = *reinterpret_cast<VARIANT*>(ElementAt(copy, i));
                    // The element becomes a valid null array before its job runs, so cleaning up
                    // after a failure meets no half-built value. The address queued below stays
                    // valid because the copy's data block is not moved here.
                    d.vt = e.vt;
                    d.parray = nullptr;
                    jobs.push_back({e.parray, &d.parray});
                    continue;
                }
            }
            hr = CopyElement(from->vt, ElementAt(copy, i), ElementAt(from, i));
        }
    }
    if (FAILED(hr)) {
        SafeArrayDestroy(*ppsaOut);  // what was copied so far; elements not reached are empty
        *ppsaOut = nullptr;
    }
    return hr;
}

uint32_t SafeArrayGetDim(SAFEARRAY* psa) {
    return psa ? psa->cDims : 0;
}

uint32_t SafeArrayGetElemsize(SAFEARRAY* psa) {
    return psa ? psa->cbElements : 0;
}

// Dimensions count from 1, and the bounds are stored in reverse: in a two-dimensional array,
// dimension 1 is at index 1.
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, uint32_t nDim, int32_t* plLbound) {
    if (!psa || !plLbound)
        return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, uint32_t nDim, int32_t* plUbound) {
    if (!psa || !plUbound)
        return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - nDim];
    // An empty dimension ends one below its lower bound, so 0 with no elements gives -1. The
    // 64-bit sum lets a result outside the 32-bit range be reported instead of wrapping.
    const int64_t upper = static_cast<int64_t>(b.lLbound) + b.cElements - 1;
    if (upper < INT32_MIN || upper > INT32_MAX)
        return DISP_E_OVERFLOW;
    *plUbound = static_cast<int32_t>(upper);
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (!psa || !pvt)
        return E_INVALIDARG;
    *pvt = psa->vt;
    return S_OK;
}
