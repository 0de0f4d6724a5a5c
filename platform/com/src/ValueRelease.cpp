#include "ValueRelease.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "OleAuto.h"

namespace orvcom {

namespace {

// The releases of one thread: while one runs, the arrays and objects it meets inside the value wait
// here, so that they are let go of one after another instead of each inside the previous one.
struct ReleaseQueue {
    bool draining = false;
    std::vector<VARIANT> pending;
    size_t floor = 0;  // what lies below belongs to a release further out (see ImmediateReleases)
};

thread_local ReleaseQueue tlsQueue;

// What a queue keeps past a large release before it gives the memory back.
constexpr size_t kKeptCapacity = 4096;

bool OwnedArray(const VARIANT& v) {
    return (v.vt & VT_ARRAY) && !(v.vt & VT_BYREF) && v.parray;
}

void ReleaseElementsNow(VARTYPE vt, void* data, size_t count);

// Lets go of v now; what v holds inside is queued, so nothing recurses.
void ReleaseNow(const VARIANT& v) {
    if (v.vt & VT_BYREF)
        return;
    if (v.vt & VT_ARRAY) {
        SAFEARRAY* psa = v.parray;
        // A locked array belongs to someone still using it: it is not freed (SafeArrayDestroy refuses).
        if (!psa || psa->cLocks > 0)
            return;
        size_t count = 1;
        for (uint32_t d = 0; d < psa->cDims; ++d)
            count *= psa->rgsabound[d].cElements;
        ReleaseElementsNow(psa->vt, psa->pvData, count);
        std::free(psa->pvData);
        std::free(psa);
    } else if (v.vt == VT_BSTR) {
        SysFreeString(v.bstrVal);
    } else if ((v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) && v.punkVal) {
        v.punkVal->Release();
    }
}

// Queues v on the thread's running release (or, when the queue cannot grow, lets go of it at once:
// recursing is then the only way left).
void Defer(const VARIANT& v) {
    try {
        tlsQueue.pending.push_back(v);
    } catch (const std::bad_alloc&) {
        ReleaseNow(v);
    }
}

void ReleaseElementsNow(VARTYPE vt, void* data, size_t count) {
    switch (vt) {
        case VT_BSTR:
            for (size_t i = 0; i < count; ++i)
                SysFreeString(static_cast<BSTR*>(data)[i]);
            break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            for (size_t i = 0; i < count; ++i) {
                if (IUnknown* unk = static_cast<IUnknown**>(data)[i])
                    unk->Release();
            }
            break;
        case VT_VARIANT:
            for (size_t i = 0; i < count; ++i) {
                const VARIANT& e = static_cast<const VARIANT*>(data)[i];
                // An array inside waits for its turn; an object or a string goes at once (what an
                // object's destructor lets go of waits in turn).
                if (OwnedArray(e))
                    Defer(e);
                else if (e.vt >= VT_BSTR)
                    ReleaseNow(e);
            }
            break;
        default:
            break;
    }
}

// Runs `first` as the thread's outermost release, then what it queued, one after another; inside a
// running release `first` runs at once and what it queues waits for that release.
template <class F>
void AsRelease(F&& first) {
    ReleaseQueue& q = tlsQueue;
    if (q.draining) {
        first();
        return;
    }
    q.draining = true;
    first();
    while (q.pending.size() > q.floor) {
        const VARIANT next = q.pending.back();
        q.pending.pop_back();
        ReleaseNow(next);
    }
    q.draining = false;
    if (q.pending.empty() && q.pending.capacity() > kKeptCapacity)
        std::vector<VARIANT>().swap(q.pending);
}

}  // namespace

void detail::ReleaseElements(VARTYPE vt, void* data, size_t count) {
    AsRelease([&] { ReleaseElementsNow(vt, data, count); });
}

void detail::ReleaseOwned(const VARIANT& v) {
    if (v.vt == VT_BSTR) {  // holds nothing that could hold more
        SysFreeString(v.bstrVal);
        return;
    }
    if (tlsQueue.draining)
        Defer(v);
    else
        AsRelease([&] { ReleaseNow(v); });
}

ImmediateReleases::ImmediateReleases() {
    ReleaseQueue& q = tlsQueue;
    wasDraining_ = q.draining;
    floor_ = q.floor;
    q.draining = false;
    q.floor = q.pending.size();
}

ImmediateReleases::~ImmediateReleases() {
    ReleaseQueue& q = tlsQueue;
    q.draining = wasDraining_;
    q.floor = floor_;
}

}  // namespace orvcom
