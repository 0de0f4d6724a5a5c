/*
 * Keeps, for each kind of creator function, a table from type number to creator, and makes objects
 * by looking up the creator and calling it. The table exists only between the first UseFactory and
 * the matching last FreeFactory; outside that span registrations have no effect and lookups give
 * null. Proxies hold their own copy of the creator, which registration keeps current, and one lock
 * per creator kind guards table, count and proxies.
 */
#include "KXObjectFactory.h"

#include <mutex>

template <class Creator>
std::map<int32_t, typename KXCreatorFactory<Creator>::TypeInfo>* KXCreatorFactory<Creator>::glbTypeInfosP = nullptr;
template <class Creator>
uint32_t KXCreatorFactory<Creator>::glbUsageCount = 0;

template <class Creator>
KXCriticalSection& KXCreatorFactory<Creator>::GetCriticalSection() {
    // Built on first call, so the lock is ready even when other static objects use the factory
    // during start-up.
    static KXCriticalSection lock;
    return lock;
}

template <class Creator>
void KXCreatorFactory<Creator>::UseFactory() {
    std::lock_guard hold(GetCriticalSection());
    if (glbUsageCount++ == 0) {
        glbTypeInfosP = new std::map<int32_t, TypeInfo>;
    }
}

template <class Creator>
void KXCreatorFactory<Creator>::FreeFactory() {
    std::lock_guard hold(GetCriticalSection());
    // A surplus call is ignored; otherwise the unsigned count would wrap round.
    if (glbUsageCount == 0) {
        return;
    }
    if (--glbUsageCount == 0) {
        delete glbTypeInfosP;
        glbTypeInfosP = nullptr;
    }
}

template <class Creator>
typename KXCreatorFactory<Creator>::TypeInfo* KXCreatorFactory<Creator>::GetTypeInfo(int32_t typeId) {
    // Call with the lock held. A type not seen before gets an entry, so creator and proxies may
    // register in either order.
    return glbTypeInfosP ? &(*glbTypeInfosP)[typeId] : nullptr;
}

template <class Creator>
void KXCreatorFactory<Creator>::RegisterCreator(int32_t typeId, Creator creator) {
    std::lock_guard hold(GetCriticalSection());
    if (TypeInfo* info = GetTypeInfo(typeId)) {
        info->creator = creator;
        for (Proxy* proxy : info->proxies) {
            proxy->creator_ = creator;
        }
    }
}

template <class Creator>
void KXCreatorFactory<Creator>::UnregisterCreator(int32_t typeId, Creator) {
    // The creator passed is not compared: the type's current one is cleared, in its proxies too.
    RegisterCreator(typeId, nullptr);
}

template <class Creator>
void KXCreatorFactory<Creator>::RegisterProxy(int32_t typeId, Proxy* proxy) {
    std::lock_guard hold(GetCriticalSection());
    if (TypeInfo* info = GetTypeInfo(typeId)) {
        // The table stores the bare pointer and RegisterCreator writes through it, so a proxy must
        // be unregistered before it is destroyed.
        info->proxies.push_back(proxy);
        proxy->creator_ = info->creator;
    }
}

template <class Creator>
void KXCreatorFactory<Creator>::UnregisterProxy(int32_t typeId, Proxy* proxy) {
    std::lock_guard hold(GetCriticalSection());
    if (TypeInfo* info = GetTypeInfo(typeId)) {
        info->proxies.remove(proxy);
    }
    proxy->creator_ = nullptr;
}

template <class Creator>
Creator KXCreatorFactory<Creator>::CreatorOf(int32_t typeId) {
    std::lock_guard hold(GetCriticalSection());
    const TypeInfo* info = GetTypeInfo(typeId);
    return info ? info->creator : nullptr;
}

// The member templates are defined in this source file, so a further creator kind needs its own
// instantiation here.
template class KXCreatorFactory<KXCppObjectCreator>;
template class KXCreatorFactory<KXComFlyweightCreator>;

// The creator runs outside the lock, so that it may create further objects through the factory.
KXObjectI* KXCppObjectFactory::CreateObject(int32_t typeId) {
    const KXCppObjectCreator creator = CreatorOf(typeId);
    return creator ? creator() : nullptr;
}

IUnknown* KXComFlyweightFactory::CreateFlyweight(int32_t typeId, KXObjectI* object) {
    const KXComFlyweightCreator creator = CreatorOf(typeId);
    return creator ? creator(object) : nullptr;
}
