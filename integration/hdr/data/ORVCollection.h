// ORVCollection: the properties or the parameters of an object, in order, with a case-insensitive
// index by name; shared through KXSmartPtr (AddRef and Release, deleted with the last reference).
//
//   KXSmartPtr<ORVPropertyCollection> properties = new ORVPropertyCollection;
//   properties->Add(ORVProperty(u"Timeout", ORVData(30), ORVProperty::Read | ORVProperty::Write));
//   ORVProperty* found = properties->Find(u"TIMEOUT");     // the same property
//
// - Find answers null for an absent name; Get answers the type's invalid element (ORVProperty.h),
//   whose name the caller tests. Find rebuilds the index when elements were added or removed since,
//   so it changes the collection: use one collection from one thread at a time.
// - Add: 3057 when the collection is not editable, 3048 when an element of the name exists (without
//   regard to case). Delete: 3057 when not editable, 3032 when no element has the name.
// - SetValue sets an existing property (ORVProperty::Set) or adds a readable, writable one.
//   SetValues sets each property of another collection in its order and collects what fails.
// - Copies take the elements, the index and the editable flag, never the reference count.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <vector>

#include "KXRefCount.h"
#include "ORVLibExport.h"
#include "data/ORVProperty.h"
#include "util/ORVNoCase.h"

template <class T>
class ORV_LIB_API ORVCollection : public std::vector<T> {
public:
    ORVCollection() = default;
    ORVCollection(const ORVCollection& other) : std::vector<T>(other), index_(other.index_), editable_(other.editable_) {}
    ORVCollection& operator=(const ORVCollection& other) {
        std::vector<T>::operator=(other);
        index_ = other.index_;
        editable_ = other.editable_;
        return *this;
    }
    virtual ~ORVCollection();

    void AddRef() const noexcept { ++references_; }
    void Release() const noexcept {
        if (--references_ == 0) {
            delete this;
        }
    }

    bool IsEditable() const noexcept { return editable_; }
    void SetEditable(bool editable) noexcept { editable_ = editable; }

    T* Find(const KXString& name) {
        if (index_.size() != this->size()) {
            index_.clear();
            for (size_t i = 0; i < this->size(); ++i) {
                index_[(*this)[i].Name()] = i;
            }
        }
        const auto found = index_.find(name);
        return found == index_.end() ? nullptr : &(*this)[found->second];
    }
    const T& Get(const KXString& name) {
        const T* found = Find(name);
        return found ? *found : T::gInvalidElement();
    }
    ORVStatus Add(const T& element) {
        if (!editable_) {
            return ORVErrorAt(__FILE__, __LINE__, 3057);
        }
        index_.clear();
        if (Find(element.Name())) {
            return ORVErrorAt(__FILE__, __LINE__, 3048);
        }
        this->push_back(element);
        return ORVStatus();
    }
    ORVStatus Delete(const KXString& name) {
        if (!editable_) {
            return ORVErrorAt(__FILE__, __LINE__, 3057);
        }
        index_.clear();
        for (auto element = this->begin(); element != this->end(); ++element) {
            if (ORVNoCaseEqual(element->Name(), name)) {
                this->erase(element);
                return ORVStatus();
            }
        }
        return ORVErrorAt(__FILE__, __LINE__, 3032);
    }

    ORVStatus SetValue(const KXString& name, const ORVData& value) requires std::same_as<T, ORVProperty> {
        if (ORVProperty* property = Find(name)) {
            return property->Set(value);
        }
        return Add(ORVProperty(name, value, ORVProperty::Read | ORVProperty::Write));
    }
    ORVStatus SetValues(const ORVCollection& other) requires std::same_as<T, ORVProperty> {
        ORVStatus result;
        for (const ORVProperty& property : other) {
            const ORVStatus status = SetValue(property.Name(), property.Value());
            if (!status.IsOk()) {
                result.Add(status);
            }
        }
        return result;
    }

private:
    std::map<KXString, size_t, ORVNoCase> index_;
    bool editable_ = true;
    KXSafeCounter references_;
};

template <class T>
ORVCollection<T>::~ORVCollection() = default;

// The two collections live in the library, with their type information.
extern template class ORVCollection<ORVProperty>;
extern template class ORVCollection<ORVParameter>;

using ORVPropertyCollection = ORVCollection<ORVProperty>;
using ORVParameterCollection = ORVCollection<ORVParameter>;

// The collection of objects that have no properties of a kind. It is shared, so it cannot be changed.
ORV_LIB_API ORVPropertyCollection& ORVEmptyPropertyCollection();
