// Process-wide registries from an integer type id to a creator function, so that code can create
// objects of a type it knows only by id, and the creator of a type can be replaced or removed at run
// time:
//   KXCppObjectFactory     creators take nothing and return a KXObjectI*;
//   KXComFlyweightFactory  creators wrap an existing KXObjectI* and return an IUnknown*.
//
// A creator proxy holds a copy of its type's current creator and is updated whenever a creator is
// registered or removed, so that it creates without a look-up.
//
// A factory exists while somebody uses it (UseFactory .. FreeFactory; the core library holds one use
// from load to unload). While it is not in use registrations do nothing and creation gives null.
// Every operation takes the factory's lock; callers that must group several registrations hold it
// themselves (GetCriticalSection), since it is recursive.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>

#include "ComBase.h"
#include "KXLock.h"
#include "KXObject.h"

template <class Creator>
class KXCreatorProxy;

// What both factories share; Creator is the type of their creator functions.
template <class Creator>
class KXCreatorFactory {
public:
    using Proxy = KXCreatorProxy<Creator>;

    struct TypeInfo {
        Creator creator = nullptr;
        std::list<Proxy*> proxies;  // in registration order, not owned
    };

    KXCreatorFactory& operator=(const KXCreatorFactory&) noexcept { return *this; }

    static void UseFactory();
    // The last use deletes every type entry.
    static void FreeFactory();
    static KXCriticalSection& GetCriticalSection();

    // The type's creator, and that of each of its proxies, becomes `creator`.
    static void RegisterCreator(int32_t typeId, Creator creator);
    // Clears the creator of the type and of its proxies; the argument is not compared.
    static void UnregisterCreator(int32_t typeId, Creator creator);
    // Appends the proxy to the type's list and gives it the type's current creator.
    static void RegisterProxy(int32_t typeId, Proxy* proxy);
    // Removes the proxy from its type's list (nothing when it is not there) and clears its creator.
    static void UnregisterProxy(int32_t typeId, Proxy* proxy);

protected:
    // Null when the type has no creator; an id never seen gets an empty entry, as every look-up does.
    static Creator CreatorOf(int32_t typeId);

private:
    // Null while the factory is not in use; the caller holds the lock.
    static TypeInfo* GetTypeInfo(int32_t typeId);

    static std::map<int32_t, TypeInfo>* glbTypeInfosP;
    static uint32_t glbUsageCount;
};

template <class Creator>
class KXCreatorProxy {
public:
    // Registers itself for the type and takes its current creator.
    explicit KXCreatorProxy(int32_t typeId) : typeId_(typeId) {
        KXCreatorFactory<Creator>::RegisterProxy(typeId_, this);
    }
    ~KXCreatorProxy() { KXCreatorFactory<Creator>::UnregisterProxy(typeId_, this); }
    // Copies the type id and the creator; the copy is not registered.
    KXCreatorProxy(const KXCreatorProxy&) = delete;
    KXCreatorProxy& operator=(const KXCreatorProxy& other) noexcept {
        typeId_ = other.typeId_;
        creator_ = other.GetCreator();
        return *this;
    }

    int32_t GetTypeId() const noexcept { return typeId_; }
    Creator GetCreator() const noexcept { return creator_.load(std::memory_order_acquire); }

private:
    friend class KXCreatorFactory<Creator>;

    int32_t typeId_;
    std::atomic<Creator> creator_{nullptr};
};

using KXCppObjectCreator = KXObjectI* (*)();
using KXComFlyweightCreator = IUnknown* (*)(KXObjectI*);

extern template class KXCreatorFactory<KXCppObjectCreator>;
extern template class KXCreatorFactory<KXComFlyweightCreator>;

class KXCppObjectGenericCreatorProxy : public KXCreatorProxy<KXCppObjectCreator> {
public:
    using KXCreatorProxy::KXCreatorProxy;
    // Null when the proxy has no creator.
    KXObjectI* CreateObject() const {
        const KXCppObjectCreator creator = GetCreator();
        return creator ? creator() : nullptr;
    }
};

class KXComFlyweightGenericCreatorProxy : public KXCreatorProxy<KXComFlyweightCreator> {
public:
    using KXCreatorProxy::KXCreatorProxy;
    IUnknown* CreateFlyweight(KXObjectI* object) const {
        const KXComFlyweightCreator creator = GetCreator();
        return creator ? creator(object) : nullptr;
    }
};

class KXCppObjectFactory : public KXCreatorFactory<KXCppObjectCreator> {
public:
    // Null when the type has no creator.
    static KXObjectI* CreateObject(int32_t typeId);
    static KXObjectI* CreateObject(const KXCppObjectGenericCreatorProxy& proxy) { return proxy.CreateObject(); }
};

class KXComFlyweightFactory : public KXCreatorFactory<KXComFlyweightCreator> {
public:
    static IUnknown* CreateFlyweight(int32_t typeId, KXObjectI* object);
    static IUnknown* CreateFlyweight(const KXComFlyweightGenericCreatorProxy& proxy, KXObjectI* object) {
        return proxy.CreateFlyweight(object);
    }
};
