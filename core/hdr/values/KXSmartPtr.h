// Holders of counted objects. A holder that is not null owns exactly one reference of its object; it
// is one pointer wide and is passed by value as freely as a pointer.
//
// T offers AddRef and Release, both const, with the counting rule of KXRefCount. An assignment takes the
// new reference before it drops the old one, so assigning a pointer that only the old object keeps
// alive is safe; a holder that lets go of its object is null before the object's destructor runs.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// What both holders share; P is `const T*` or `T*`.
template <class P>
class KXCountedHolder {
    using Object = std::remove_const_t<std::remove_pointer_t<P>>;

public:
    void Clear() noexcept {
        P old = p_;
        p_ = nullptr;
        ReleaseOf(old);
    }
    bool IsNull() const noexcept { return p_ == nullptr; }

    // Comparisons look at addresses only, never at the objects; holders order by address as unsigned
    // numbers, so that they can key ordered containers. The int form is for tests against 0.
    bool operator==(const KXCountedHolder<Object*>& other) const noexcept {
        return Address(p_) == Address(other.p_);
    }
    bool operator==(const KXCountedHolder<const Object*>& other) const noexcept {
        return Address(p_) == Address(other.p_);
    }
    template <std::derived_from<Object> U>
    bool operator==(U* p) const noexcept {
        return Address(p_) == Address(static_cast<const Object*>(p));
    }
    bool operator==(std::nullptr_t) const noexcept { return p_ == nullptr; }
    bool operator==(int value) const noexcept { return Address(p_) == static_cast<uintptr_t>(value); }
    bool operator<(const KXCountedHolder<Object*>& other) const noexcept {
        return Address(p_) < Address(other.p_);
    }
    bool operator<(const KXCountedHolder<const Object*>& other) const noexcept {
        return Address(p_) < Address(other.p_);
    }
    template <std::derived_from<Object> U>
    bool operator<(U* p) const noexcept {
        return Address(p_) < Address(static_cast<const Object*>(p));
    }

protected:
    KXCountedHolder() noexcept = default;
    explicit KXCountedHolder(P p) noexcept : p_(p) { AddRefTo(p_); }
    KXCountedHolder(const KXCountedHolder& other) noexcept : KXCountedHolder(other.p_) {}
    KXCountedHolder(KXCountedHolder&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    ~KXCountedHolder() { Clear(); }

    KXCountedHolder& operator=(const KXCountedHolder& other) noexcept {
        Take(other.p_);
        return *this;
    }
    KXCountedHolder& operator=(KXCountedHolder&& other) noexcept {
        if (this != &other) {
            P old = p_;
            p_ = other.p_;
            other.p_ = nullptr;
            ReleaseOf(old);
        }
        return *this;
    }

    void Take(P p) noexcept {
        if (p != p_) {
            AddRefTo(p);
            P old = p_;
            p_ = p;
            ReleaseOf(old);
        }
    }
    P p_ = nullptr;

private:
    template <class>
    friend class KXCountedHolder;

    static uintptr_t Address(const void* p) noexcept { return reinterpret_cast<uintptr_t>(p); }
    static void AddRefTo(P p) noexcept {
        if (p) {
            p->AddRef();
        }
    }
    static void ReleaseOf(P p) noexcept {
        if (p) {
            p->Release();
        }
    }
};

template <class T>
class KXSmartPtr;

template <class T>
class KXSmartPtrToConst : public KXCountedHolder<const T*> {
    using Base = KXCountedHolder<const T*>;
    using Base::p_;

public:
    KXSmartPtrToConst() noexcept = default;
    KXSmartPtrToConst(const T* p) noexcept : Base(p) {}
    KXSmartPtrToConst(const KXSmartPtrToConst&) noexcept = default;
    KXSmartPtrToConst(KXSmartPtrToConst&&) noexcept = default;
    template <std::derived_from<T> U>
    KXSmartPtrToConst(const KXSmartPtr<U>& other) noexcept : Base(other.GetPtr()) {}
    template <std::derived_from<T> U>
    KXSmartPtrToConst(const KXSmartPtrToConst<U>& other) noexcept : Base(other.GetPtr()) {}

    KXSmartPtrToConst& operator=(const KXSmartPtrToConst&) noexcept = default;
    KXSmartPtrToConst& operator=(KXSmartPtrToConst&&) noexcept = default;
    template <std::derived_from<T> U>
    KXSmartPtrToConst& operator=(const KXSmartPtr<U>& other) noexcept {
        this->Take(other.GetPtr());
        return *this;
    }
    template <std::derived_from<T> U>
    KXSmartPtrToConst& operator=(const KXSmartPtrToConst<U>& other) noexcept {
        this->Take(other.GetPtr());
        return *this;
    }
    // Written as `holder = 0`: the value itself is not looked at.
    KXSmartPtrToConst& operator=(int) noexcept {
        this->Clear();
        return *this;
    }

    T* GetPtr() const noexcept { return const_cast<T*>(p_); }
    operator const T*() const noexcept { return p_; }
    const T* operator->() const noexcept { return p_; }
};

template <class T>
class KXSmartPtr : public KXCountedHolder<T*> {
    using Base = KXCountedHolder<T*>;
    using Base::p_;

public:
    KXSmartPtr() noexcept = default;
    KXSmartPtr(T* p) noexcept : Base(p) {}
    KXSmartPtr(const KXSmartPtr&) noexcept = default;
    KXSmartPtr(KXSmartPtr&&) noexcept = default;
    template <std::derived_from<T> U>
    KXSmartPtr(const KXSmartPtr<U>& other) noexcept : Base(other.GetPtr()) {}

    KXSmartPtr& operator=(const KXSmartPtr&) noexcept = default;
    KXSmartPtr& operator=(KXSmartPtr&&) noexcept = default;
    KXSmartPtr& operator=(T* p) noexcept {
        this->Take(p);
        return *this;
    }
    template <std::derived_from<T> U>
    KXSmartPtr& operator=(const KXSmartPtr<U>& other) noexcept {
        this->Take(other.GetPtr());
        return *this;
    }
    KXSmartPtr& operator=(int) noexcept {
        this->Clear();
        return *this;
    }

    T* GetPtr() const noexcept { return p_; }
    operator T*() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
};
