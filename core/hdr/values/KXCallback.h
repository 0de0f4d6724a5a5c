// Callbacks: small counted objects that bind a member function to an object, optionally with a
// counted argument object, so that code can be run later or on another thread. They are made with
// `new` and held through KXSmartPtr<KXCallback>; the maker keeps no raw pointer.
//
// The callback does not hold the object it calls: the object must outlive every call.
#pragma once

#include <concepts>
#include <type_traits>
#include <utility>

#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "KXString.h"

// The base of argument objects. Counted: the Release that brings the count to 0 deletes it.
class KXCallbackArgs : public KXCountedImpl<KXRefCountI> {
public:
    uint32_t NbRef() const noexcept { return CurrentCount(); }
};

// Up to four values, in the order given to the constructor; a place of type void* carries nothing.
template <class A, class B = void*, class C = void*, class D = void*>
class KXCallbackArgsT : public KXCallbackArgs {
public:
    explicit KXCallbackArgsT(A a, B b = B(), C c = C(), D d = D())
        : arg1(std::move(a)), arg2(std::move(b)), arg3(std::move(c)), arg4(std::move(d)) {}

    A arg1;
    B arg2;
    C arg3;
    D arg4;
};

// An argument object that lives inside another object or on the stack: it starts with one reference
// of its own, so that releasing the references of others never deletes it.
template <std::derived_from<KXCallbackArgs> T>
class OnTheStack : public T {
public:
    template <class... Args>
    explicit OnTheStack(Args&&... args) : T(std::forward<Args>(args)...) {
        this->AddRef();
    }
};

class KXCallback : public KXCountedImpl<KXRefCountI> {
public:
    // `name` labels the callback for whoever reads the code; nothing reads it back.
    explicit KXCallback(const KXString& name = KXString(), KXCallbackArgs* args = nullptr)
        : name_(name), args_(args) {}

    uint32_t NbRef() const noexcept { return CurrentCount(); }

    // Calls the untyped form with the argument object (null when there is none).
    virtual void Call() { Call(static_cast<void*>(args_.GetPtr())); }
    // `argument` is a KXCallbackArgs pointer or null.
    virtual void Call(void* argument) = 0;

    const KXSmartPtr<KXCallbackArgs>& GetArgs() const noexcept { return args_; }

private:
    KXString name_;
    KXSmartPtr<KXCallbackArgs> args_;
};

// A callback whose argument is an A (AP is A*).
template <class AP>
requires std::is_pointer_v<AP> && std::derived_from<std::remove_pointer_t<AP>, KXCallbackArgs>
class KXCallbackT : public KXCallback {
public:
    using A = std::remove_pointer_t<AP>;

    explicit KXCallbackT(const KXString& name = KXString(), A* args = nullptr) : KXCallback(name, args) {}

    using KXCallback::Call;
    void Call(void* argument) override { Call(static_cast<A*>(static_cast<KXCallbackArgs*>(argument))); }
    virtual void Call(A* argument) = 0;
};

// Calls object->method(argument).
template <class T, class AP>
class KXCallbackMeth : public KXCallbackT<AP> {
public:
    using A = std::remove_pointer_t<AP>;
    using Method = void (T::*)(A*);

    KXCallbackMeth(T* object, Method method, const KXString& name = KXString(), A* args = nullptr)
        : KXCallbackT<AP>(name, args), object_(object), method_(method) {}

    using KXCallbackT<AP>::Call;
    void Call(A* argument) override { (object_->*method_)(argument); }

private:
    T* object_;
    Method method_;
};

// Calls object->method(), whatever argument it is given.
template <class T>
class KXCallbackMethVoid : public KXCallback {
public:
    using Method = void (T::*)();

    KXCallbackMethVoid(T* object, Method method, const KXString& name = KXString(),
                       KXCallbackArgs* args = nullptr)
        : KXCallback(name, args), object_(object), method_(method) {}

    void Call() override { (object_->*method_)(); }
    void Call(void*) override { (object_->*method_)(); }

private:
    T* object_;
    Method method_;
};
