// ORVRegistrationClass: a process-wide registry of the living objects of a class by name. Constructing
// an object registers it, replacing any object registered under an equal name (Compare decides); its
// destruction removes the entry if it still points to the object. The registry holds no reference.
//
//   class ORVAdapter : public ORVRegistrationClass<KXString, ORVAdapter, ORVNoCase> { ... };
//   ORVAdapter* adapter = ORVAdapter::Get(u"abc");     // from inside the class
//
// - The map lives in the library that owns the registry: each use of the template declares and
//   defines Elements there once (ORVAdapter: libORV23-Lib), so that plug-ins loaded with RTLD_LOCAL
//   reach the same map instead of a copy of their own.
// - No lock: the registry is used from one thread at a time.
#pragma once

#include <map>
#include <vector>

#include "ORVLibExport.h"

template <class Key, class T, class Compare>
class ORV_LIB_API ORVRegistrationClass {
public:
    ORVRegistrationClass(const ORVRegistrationClass&) = delete;
    ORVRegistrationClass& operator=(const ORVRegistrationClass&) = delete;

    // Appends every registered object, in the order of their names.
    static void GetList(std::vector<T*>& list) {
        for (const auto& entry : Elements()) {
            list.push_back(static_cast<T*>(entry.second));
        }
    }

protected:
    explicit ORVRegistrationClass(const Key& key) : key_(key) { Elements()[key_] = this; }
    virtual ~ORVRegistrationClass() {
        auto& elements = Elements();
        const auto found = elements.find(key_);
        if (found != elements.end() && found->second == this) {
            elements.erase(found);
        }
    }

    // The object registered under the name, or null.
    static T* Get(const Key& key) {
        const auto& elements = Elements();
        const auto found = elements.find(key);
        // Kept as the base while the object was being constructed; complete by now.
        return found == elements.end() ? nullptr : static_cast<T*>(found->second);
    }

private:
    using Map = std::map<Key, ORVRegistrationClass*, Compare>;
    static Map& Elements();

    Key key_;
};
