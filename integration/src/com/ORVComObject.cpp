/*
 * Holds the base behaviour of the library's COM objects: reference counting tied to a parent
 * object, error reporting, and conversions from native strings and values to COM ones. A child is
 * given its parent by InitParent; from then on InternalAddRef and InternalRelease decide when that
 * parent is held, and ParentLetGo settles the link when the parent goes first. The reporting
 * functions reduce their input to a text and a result code and pass both to ORVComReportText,
 * which sets the COM error information.
 */
#include "com/ORVComObject.h"

#include <exception>

#include "ComEnum.h"
#include "KXException.h"
#include "com/ORVComUtil.h"
#include "message/ORVLibMessage.h"
#include "model/ORVObject.h"

orvcom::Module& ORVComModule() {
    static orvcom::Module module;
    return module;
}

// ---- Roots ---------------------------------------------------------------------------------------

CORVCComObjectRoot::CORVCComObjectRoot() = default;
CORVCComObjectRoot::~CORVCComObjectRoot() = default;

void CORVCComObjectRoot::Lock() {
    lock_.lock();
}

void CORVCComObjectRoot::Unlock() {
    lock_.unlock();
}

CORVCComObjectRootEx::CORVCComObjectRootEx() = default;
CORVCComObjectRootEx::~CORVCComObjectRootEx() = default;

// With refType 0 the child holds the parent from here until its own count reaches 0. With refType
// 1 only the pointer is stored, because the parent itself keeps the child and a reference back
// would be a cycle that never ends.
void CORVCComObjectRootEx::InitParent(IDispatch* parent, int32_t refType) {
    parent_ = parent;
    refType_ = refType;
    if (refType_ == 0 && parent_)
        parent_->AddRef();
}

void CORVCComObjectRootEx::ParentLetGo() {
    if (refType_ != 1 || !parent_)
        return;
    if (refCount_.load() >= 2) {
        // A client holds the child too, so the child holds the parent: it keeps that reference.
        refType_ = 0;
    } else {
        // Only the parent holds it: it goes with the parent's release and must not touch it.
        parent_ = nullptr;
    }
}

uint32_t CORVCComObjectRootEx::InternalAddRef() {
    const int32_t count = refCount_.fetch_add(1) + 1;
    // With refType 1 the first reference is the parent's own. Going from 1 to 2 means a client has
    // joined, so the parent is held from then on; going from 2 to 3 adds nothing, and
    // InternalRelease gives the reference back on the way from 2 to 1.
    if (refType_ == 1 && count == 2 && parent_)
        parent_->AddRef();
    return static_cast<uint32_t>(count);
}

uint32_t CORVCComObjectRootEx::InternalRelease() {
    // Read before the count goes down: from then on a release on another thread may destroy this.
    IDispatch* const parent = parent_;
    const int32_t refType = refType_;
    const int32_t count = refCount_.fetch_sub(1) - 1;
    if (parent && ((count == 0 && refType == 0) || (count == 1 && refType == 1))) {
        // At count 1 the pointer stays, since the parent still keeps the child and a later client
        // must be able to hold the parent again.
        if (count == 0)
            parent_ = nullptr;
        parent->Release();
    }
    return static_cast<uint32_t>(count);
}

HRESULT CORVCComObjectRootEx::GetParentTo(IDispatch** parent) const {
    if (!parent)
        return E_POINTER;
    *parent = parent_;
    if (parent_)
        parent_->AddRef();
    return S_OK;
}

// ---- Errors --------------------------------------------------------------------------------------

HRESULT ORVComReportText(const ORVComErrorSource& source, const KXString& text, HRESULT hr) {
    return CORVCOMUtil::SetErrorInfo(*source.iid, hr, text, KXString(source.source));
}

HRESULT ORVComReportMessage(const ORVComErrorSource& source, int32_t number, KXFormatArgs args) {
    return ORVComReportText(source, ORVLibMessageText(number, args),
                            orvcom::OrvErrorHr(static_cast<uint32_t>(number)));
}

HRESULT ORVComReportStatus(const ORVComErrorSource& source, const ORVStatus& status, bool success) {
    const uint32_t number = static_cast<uint32_t>(status.IsEmpty() ? 0 : status.GetVal());
    return ORVComReportText(source, ORVStatusText(status),
                            success ? orvcom::OrvSuccessHr(number) : orvcom::OrvErrorHr(number));
}

// Call this only from inside a catch block: the bare throw rethrows the exception in flight, and
// without one the program terminates. The code passed on is E_FAIL whatever was caught; only the
// text differs.
HRESULT ORVComReportException(const ORVComErrorSource& source) {
    KXString text;
    try {
        throw;
    } catch (const ORVStatus& status) {
        text = ORVStatusText(status);
    } catch (const KXException& exception) {
        text = KXString(exception.What());
    } catch (const std::exception& exception) {
        text = KXString(orvcom::FromUtf8(exception.what()));
    } catch (const orvcom::ComError& error) {
        text = KXString(error.Description().empty() ? error.ErrorMessage() : error.Description());
    } catch (...) {
        text = ORVLibMessageText(3007, KXFormatArgs());
    }
    return ORVComReportText(source, text, E_FAIL);
}

KXString ORVComText(BSTR text) {
    return KXString(std::u16string(orvcom::BstrView(text)));
}

BSTR ORVComNewBstr(const KXString& text) {
    BSTR copy = SysAllocStringLen(text.c_str(), text.Length());
    if (!copy)
        throw std::bad_alloc();
    return copy;
}

HRESULT ORVComNewEnum(const std::vector<orvcom::Variant>& values, IUnknown** enumerator) {
    if (!enumerator)
        return E_POINTER;
    *enumerator = nullptr;
    // The enumerator copies the values; these are views of them.
    std::vector<VARIANT> views(values.begin(), values.end());
    return orvcom::CreateEnumVariant(views, IUnknown::iid, reinterpret_cast<void**>(enumerator));
}

// ---- Identity ------------------------------------------------------------------------------------

uintptr_t CORVCOMIdentity(const ORVObject& object) noexcept {
    // Two handles on the same internal object give the same number, so it identifies the object
    // and not the handle.
    return reinterpret_cast<uintptr_t>(object.GetInternalObjectP());
}
