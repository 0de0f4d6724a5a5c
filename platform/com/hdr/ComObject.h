// Our side of the object model: counted pointers, owners for strings and variants, the module
// lock count, and the object root that every COM class of the system is built on.
#pragma once

#include <atomic>
#include <concepts>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "OleAuto.h"

namespace orvcom {

// ---- Counted interface pointer -------------------------------------------------------------------

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(T* p) : p_(p) { AddRefIf(); }  // takes a new reference
    ComPtr(const ComPtr& o) : p_(o.p_) { AddRefIf(); }
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(const ComPtr<U>& o) : p_(o.Get()) {
        AddRefIf();
    }
    ~ComPtr() { ReleaseIf(); }

    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }

    // Adopts a reference the caller already owns.
    static ComPtr Adopt(T* p) {
        ComPtr c;
        c.p_ = p;
        return c;
    }
    void Attach(T* p) {
        ReleaseIf();
        p_ = p;
    }
    T* Detach() { return std::exchange(p_, nullptr); }
    void Reset() {
        ReleaseIf();
        p_ = nullptr;
    }

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // For out parameters: releases the current pointer first.
    T** Put() {
        Reset();
        return &p_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

    // QueryInterface for U into `out`.
    template <class U>
    HRESULT As(ComPtr<U>& out) const {
        if (!p_) {
            out.Reset();
            return E_POINTER;
        }
        return p_->QueryInterface(U::iid, out.PutVoid());
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }

private:
    void AddRefIf() {
        if (p_)
            p_->AddRef();
    }
    void ReleaseIf() {
        if (p_)
            p_->Release();
    }
    T* p_ = nullptr;
};

// Whether two interface pointers belong to one object (their IUnknown pointers are equal).
bool SameObject(IUnknown* a, IUnknown* b);

// ---- Owned BSTR ----------------------------------------------------------------------------------

class Bstr {
public:
    Bstr() = default;
    Bstr(std::u16string_view text);
    Bstr(const OLECHAR* text) : Bstr(text ? std::u16string_view(text) : std::u16string_view()) {}
    Bstr(const Bstr& o);
    Bstr(Bstr&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    ~Bstr() { SysFreeString(s_); }
    Bstr& operator=(Bstr o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }

    static Bstr Adopt(BSTR s) {
        Bstr b;
        b.s_ = s;
        return b;
    }
    static Bstr FromUtf8(std::string_view text);

    BSTR Get() const { return s_; }
    BSTR Detach() { return std::exchange(s_, nullptr); }
    BSTR Copy() const { return CopyBstr(s_); }
    BSTR* Put() {
        SysFreeString(std::exchange(s_, nullptr));
        return &s_;
    }
    uint32_t Length() const { return SysStringLen(s_); }
    std::u16string_view View() const {
        return s_ ? std::u16string_view(s_, SysStringLen(s_)) : std::u16string_view();
    }
    std::string Utf8() const;

private:
    BSTR s_ = nullptr;
};

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);
// The text of a BSTR (null is empty), embedded NULs included.
inline std::u16string_view BstrView(BSTR s) {
    return s ? std::u16string_view(s, SysStringLen(s)) : std::u16string_view();
}

// ---- Owned VARIANT -------------------------------------------------------------------------------

class Variant : public VARIANT {
public:
    Variant() : VARIANT{} {}  // as VariantInit, in line
    Variant(const VARIANT& v) {
        VariantInit(this);
        VariantCopy(this, &v);
    }
    Variant(const Variant& v) : Variant(static_cast<const VARIANT&>(v)) {}
    Variant(Variant&& v) noexcept : VARIANT(v) { VariantInit(&v); }
    ~Variant() {
        // Only what owns memory or a reference needs the call.
        if (vt == VT_BSTR || vt == VT_DISPATCH || vt == VT_UNKNOWN || (vt & (VT_ARRAY | VT_BYREF)) == VT_ARRAY)
            VariantClear(this);
    }
    Variant& operator=(const Variant& v) {
        if (this != &v)
            VariantCopy(this, &v);
        return *this;
    }
    Variant& operator=(Variant&& v) noexcept {
        if (this != &v) {
            VariantClear(this);
            static_cast<VARIANT&>(*this) = v;
            VariantInit(&v);
        }
        return *this;
    }

    // Constructors give the types a script engine uses for these values.
    static Variant I2(int16_t v);
    static Variant I4(int32_t v);
    static Variant R8(double v);
    static Variant Bool(bool v);
    static Variant Date(DATE v);
    static Variant Str(std::u16string_view text);
    static Variant Null();
    static Variant Error(SCODE code);
    static Variant Missing() { return Error(DISP_E_PARAMNOTFOUND); }  // an omitted optional argument
    static Variant Dispatch(IDispatch* p);                            // takes a new reference
    static Variant Unknown(IUnknown* p);                              // takes a new reference
    static Variant ByRef(VARIANT* target);                            // VT_BYREF | VT_VARIANT

    // Takes over the contents of `v` and leaves it empty.
    static Variant Adopt(VARIANT& v) {
        Variant r;
        static_cast<VARIANT&>(r) = v;
        VariantInit(&v);
        return r;
    }
    VARIANT Detach() {
        VARIANT v = *this;
        VariantInit(this);
        return v;
    }
    void Clear() { VariantClear(this); }
    HRESULT ChangeType(VARTYPE to, uint16_t flags = 0) { return VariantChangeType(this, this, flags, to); }
};

// ---- Module lock count ---------------------------------------------------------------------------
// One per library that serves objects: every object locks it while alive and a client may lock it
// through IClassFactory::LockServer. A library can unload when the count is 0.

class Module {
public:
    void Lock() { locks_.fetch_add(1, std::memory_order_relaxed); }
    void Unlock() { locks_.fetch_sub(1, std::memory_order_acq_rel); }
    int32_t LockCount() const { return locks_.load(std::memory_order_acquire); }
    HRESULT CanUnloadNow() const { return LockCount() == 0 ? S_OK : S_FALSE; }

private:
    std::atomic<int32_t> locks_{0};
};

// The module of objects whose class names none of its own.
Module& DefaultModule();

// ---- Object root ---------------------------------------------------------------------------------
// A COM class derives from ObjectRoot and its interfaces and defines
//     HRESULT InternalQueryInterface(REFIID riid, void** ppv)
// usually as `return QueryInterfaces<IFoo, Via<IDispatch, IFoo>, ISupportErrorInfo>(this, riid, ppv);`
// It may name its module with `static orvcom::Module& ComModule()`. Objects are made with
// CreateObject / CreateInstance below, which wrap the class in Object<T>.

class ObjectRoot {
public:
    ObjectRoot() = default;
    ObjectRoot(const ObjectRoot&) = delete;
    ObjectRoot& operator=(const ObjectRoot&) = delete;
    virtual ~ObjectRoot() = default;

    // Counting hooks; a class may override them to hold a parent while it is held itself.
    virtual uint32_t InternalAddRef() { return static_cast<uint32_t>(refCount_.fetch_add(1) + 1); }
    virtual uint32_t InternalRelease() { return static_cast<uint32_t>(refCount_.fetch_sub(1) - 1); }

    // Runs once after construction under a temporary reference; a failure destroys the object.
    virtual HRESULT FinalConstruct() { return S_OK; }
    // Runs once before destruction.
    virtual void FinalRelease() {}

    int32_t RefCount() const { return refCount_.load(); }

    // Around FinalConstruct, so that references taken and dropped there do not destroy the object.
    void InternalFinalConstructAddRef() { refCount_.fetch_add(1); }
    void InternalFinalConstructRelease() { refCount_.fetch_sub(1); }

protected:
    std::atomic<int32_t> refCount_{0};
};

// An interface table entry reached through another interface of the class: Via<IDispatch, IFoo>
// answers IDispatch with the IFoo part of the object.
template <class Itf, class Through>
struct Via {};

namespace detail {
template <class E>
struct EntryTraits {
    using Answer = E;
    using Path = E;
};
template <class Itf, class Through>
struct EntryTraits<Via<Itf, Through>> {
    using Answer = Itf;
    using Path = Through;
};
template <class T, class E>
void* EntryPointer(T* self) {
    using Path = typename EntryTraits<E>::Path;
    using Answer = typename EntryTraits<E>::Answer;
    return static_cast<Answer*>(static_cast<Path*>(self));
}
}  // namespace detail

// QueryInterface over a fixed table. IUnknown is answered with the first entry's IUnknown, so the
// identity of an object never changes; the entries are tried in the order given.
template <class First, class... Rest, class T>
HRESULT QueryInterfaces(T* self, REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    void* found = nullptr;
    if (riid == IUnknown::iid) {
        found = static_cast<IUnknown*>(
            static_cast<typename detail::EntryTraits<First>::Answer*>(detail::EntryPointer<T, First>(self)));
    } else {
        ((riid == detail::EntryTraits<First>::Answer::iid &&
          (found = detail::EntryPointer<T, First>(self))) ||
         ... ||
         (riid == detail::EntryTraits<Rest>::Answer::iid && (found = detail::EntryPointer<T, Rest>(self))));
    }
    if (!found) {
        return E_NOINTERFACE;
    }
    static_cast<IUnknown*>(
        static_cast<typename detail::EntryTraits<First>::Answer*>(detail::EntryPointer<T, First>(self)))
        ->AddRef();
    *ppv = found;
    return S_OK;
}

template <class T>
Module& ModuleOf() {
    if constexpr (requires {
                      { T::ComModule() } -> std::same_as<Module&>;
                  }) {
        return T::ComModule();
    } else {
        return DefaultModule();
    }
}

// The concrete object: supplies IUnknown for every interface of T and locks T's module while alive.
template <class T>
class Object final : public T {
public:
    template <class... A>
    explicit Object(A&&... args) : T(std::forward<A>(args)...) {
        ModuleOf<T>().Lock();
    }
    ~Object() override { ModuleOf<T>().Unlock(); }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return this->InternalQueryInterface(riid, ppv);
    }
    uint32_t AddRef() override { return this->InternalAddRef(); }
    uint32_t Release() override {
        const uint32_t n = this->InternalRelease();
        if (n == 0) {
            this->FinalRelease();
            delete this;
        }
        return n;
    }
};

// Makes an object with a count of 0 and runs FinalConstruct. The caller gives it its first
// reference (usually by QueryInterface).
template <class T, class... A>
HRESULT CreateObject(Object<T>** out, A&&... args) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    Object<T>* p = nullptr;
    try {
        p = new Object<T>(std::forward<A>(args)...);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    p->InternalFinalConstructAddRef();
    const HRESULT hr = p->FinalConstruct();
    p->InternalFinalConstructRelease();
    if (FAILED(hr)) {
        delete p;
        return hr;
    }
    *out = p;
    return S_OK;
}

// Makes an object and answers one of its interfaces; an object that refuses it is destroyed.
template <class T, class... A>
HRESULT CreateInstance(REFIID riid, void** ppv, A&&... args) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    Object<T>* p = nullptr;
    HRESULT hr = CreateObject<T>(&p, std::forward<A>(args)...);
    if (FAILED(hr)) {
        return hr;
    }
    p->InternalFinalConstructAddRef();  // keeps it alive across a refused query
    hr = p->QueryInterface(riid, ppv);
    p->InternalFinalConstructRelease();
    if (FAILED(hr)) {
        p->FinalRelease();
        delete p;
    }
    return hr;
}

template <class T, class Itf, class... A>
requires std::derived_from<Itf, IUnknown> HRESULT CreateInstance(Itf** out, A&&... args) {
    return CreateInstance<T>(Itf::iid, reinterpret_cast<void**>(out), std::forward<A>(args)...);
}

// ---- Apartments ----------------------------------------------------------------------------------
// There are no apartments: objects are used by one thread at a time per object tree, and what is
// shared between threads locks itself. The scope only mirrors the callers' structure.
class ApartmentScope {
public:
    ApartmentScope() = default;
    ApartmentScope(const ApartmentScope&) = delete;
    ApartmentScope& operator=(const ApartmentScope&) = delete;
};

}  // namespace orvcom

inline constexpr uint32_t COINIT_APARTMENTTHREADED = 0x2;
inline constexpr uint32_t COINIT_MULTITHREADED = 0x0;
HRESULT CoInitialize(void* pvReserved);
HRESULT CoInitializeEx(void* pvReserved, uint32_t dwCoInit);
void CoUninitialize();
