// CORVCOMStaticCollection: the read-only collection behind every fixed list of the model (a
// connection's classes and properties, a class's attributes and keys, a key's attributes, the
// property collections of deltas and of the host), over an item class and its factory.
//
//   std::vector<std::pair<ORVAttribute*, KXString>> pairs;     // (item record, name), in order
//   for (uint32_t i = 0; i < owner->GetNbAttribute(); ++i)
//       pairs.emplace_back(owner->GetAttributeP(i), owner->GetAttributeP(i)->GetName());
//   CORVCOMAttributes::Factory::Object* made = nullptr;
//   IORVAttributes* attributes = nullptr;
//   CORVCOMAttributes::Factory::CreateInstance({this, &pairs}, &attributes, &made);
//   attributes_.Attach(attributes, made);                       // kept in a member: RefType 1
//
// - Built once from the creator's (record, name) pairs; items, names and order never change after.
//   A creator that needs a new list drops its collection (CORVCOMChild) and builds another.
// - Item takes a 16- or 32-bit integer, a position counted from 1, or a text, a name compared
//   without regard to case (a name listed twice finds the first); anything else (Empty, Null, a
//   floating-point number such as 1.0, a one-byte or 64-bit integer, an object) answers
//   E_INVALIDARG. A position outside 1..Count or an unknown name answers 0xA0400C09 (3081) with the
//   source "StaticCollection object".
// - Each item's object is made on first use by the item class's factory (Item::Factory from
//   Item::_Context) and kept: Item answers the same object every time, and _NewEnum enumerates a
//   snapshot of all of them. Items hold the collection as their RefType 1 parent.
// - The collection holds its parent with the RefType of its context: 1 when the creator keeps it in
//   a member (the default), 0 when it only hands it out.
// - Orphan(n): the creator's records are gone (a connection's classes after its Close); from then on
//   every member but Parent answers message n, and no item is made or handed out again.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "KXString.h"
#include "com/ORVComObject.h"
#include "com/ORVComUtil.h"
#include "util/ORVNoCase.h"

// The error source of every static collection: its own interface.
template <class Itf>
ORV_LIB_API inline constexpr ORVComErrorSource kStaticCollectionErrors{&Itf::iid, u"StaticCollection object"};

namespace ORVComDetail {
// The item interface of a collection interface, from its Item member.
template <class Member>
struct ItemOf;
template <class Collection, class Item>
struct ItemOf<HRESULT (Collection::*)(VARIANT, Item**)> {
    using type = Item;
};
}  // namespace ORVComDetail

template <class Itf, class Item>
class ORV_LIB_API CORVCOMStaticCollection : public CORVCComObjectRootEx,
                                            public orvcom::DispatchImpl<Itf>,
                                            public CORVCOMReporting<kStaticCollectionErrors<Itf>> {
public:
    using ItemRecord = typename Item::_Context;
    using ItemInterface = typename ORVComDetail::ItemOf<decltype(&Itf::get_Item)>::type;
    using Pairs = std::vector<std::pair<ItemRecord, KXString>>;
    struct _Context {
        IDispatch* parent = nullptr;
        const Pairs* pairs = nullptr;  // read by Init only
        int32_t refType = 1;
    };
    using Factory = CORVCOMFactory<_Context, CORVCOMStaticCollection, Itf>;

    HRESULT Init(const _Context& context);
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    HRESULT get_Count(int32_t* count) override;
    HRESULT get__NewEnum(IUnknown** enumerator) override;
    HRESULT get_Parent(IDispatch** parent) override { return GetParentTo(parent); }
    HRESULT get_Item(VARIANT index, ItemInterface** item) override;

    // The object of the item at a position (from 0), made on first use; a new reference.
    HRESULT GetCOMInterface(int32_t position, ItemInterface** item);
    void Orphan(int32_t message) {
        orphaned_ = message;
        items_.clear();
        names_.clear();
    }

protected:
    ~CORVCOMStaticCollection() override;
    const std::vector<ItemRecord>& Items() const noexcept { return items_; }

private:
    std::vector<ItemRecord> items_;
    std::map<KXString, int32_t, ORVNoCase> names_;
    std::vector<CORVCOMChild<typename Item::Factory::Interface>> objects_;
    int32_t orphaned_ = 0;  // the message every member answers once the records are gone
};

// ---- Members -------------------------------------------------------------------------------------

template <class Itf, class Item>
CORVCOMStaticCollection<Itf, Item>::~CORVCOMStaticCollection() = default;

template <class Itf, class Item>
HRESULT CORVCOMStaticCollection<Itf, Item>::Init(const _Context& context) {
    InitParent(context.parent, context.refType);
    if (!context.pairs)
        return S_OK;
    items_.reserve(context.pairs->size());
    objects_ = std::vector<CORVCOMChild<typename Item::Factory::Interface>>(context.pairs->size());
    for (const auto& [record, name] : *context.pairs) {
        // The first of two equal names keeps the place.
        names_.emplace(name, static_cast<int32_t>(items_.size()));
        items_.push_back(record);
    }
    return S_OK;
}

template <class Itf, class Item>
HRESULT CORVCOMStaticCollection<Itf, Item>::InternalQueryInterface(REFIID riid, void** ppv) {
    if constexpr (std::is_same_v<Itf, IORVProperties2>) {
        return orvcom::QueryInterfaces<Itf, orvcom::Via<IORVProperties, Itf>, orvcom::Via<IDispatch, Itf>>(
            this, riid, ppv);
    } else {
        return orvcom::QueryInterfaces<Itf, orvcom::Via<IDispatch, Itf>>(this, riid, ppv);
    }
}

template <class Itf, class Item>
HRESULT CORVCOMStaticCollection<Itf, Item>::get_Count(int32_t* count) {
    if (!count)
        return E_POINTER;
    *count = 0;
    return this->Guard([&] {
        if (orphaned_)
            return this->ReportError(orphaned_);
        *count = static_cast<int32_t>(items_.size());
        return S_OK;
    });
}

template <class Itf, class Item>
HRESULT CORVCOMStaticCollection<Itf, Item>::GetCOMInterface(int32_t position, ItemInterface** item) {
    auto& slot = objects_[static_cast<size_t>(position)];
    if (!slot) {
        typename Item::Factory::Object* made = nullptr;
        typename Item::Factory::Interface* object = nullptr;
        const HRESULT hr =
            Item::Factory::CreateInstance(items_[static_cast<size_t>(position)], &object, &made);
        if (FAILED(hr))
            return hr;
        made->InitParent(static_cast<IDispatch*>(static_cast<Itf*>(this)), 1);
        slot.Attach(object, made);
    }
    return slot.CopyTo(item);
}

template <class Itf, class Item>
HRESULT CORVCOMStaticCollection<Itf, Item>::get_Item(VARIANT index, ItemInterface** item) {
    if (!item)
        return E_POINTER;
    *item = nullptr;
    return this->Guard([&] {
        if (orphaned_)
            return this->ReportError(orphaned_);
        int64_t position = -1;
        const VARTYPE type = CORVCOMUtil::VariantGetType(index);
        if (type == VT_I2 || type == VT_I4) {
            orvcom::Variant number;
            if (FAILED(VariantChangeType(&number, &index, VARIANT_NOVALUEPROP, VT_I4)))
                return E_INVALIDARG;
            position = int64_t{number.lVal} - 1;
        } else if (type == VT_BSTR) {
            orvcom::Variant text;
            if (FAILED(VariantChangeType(&text, &index, VARIANT_NOVALUEPROP, VT_BSTR)))
                return E_INVALIDARG;
            const auto found = names_.find(ORVComText(text.bstrVal));
            if (found == names_.end())
                return this->ReportError(3081);
            position = found->second;
        } else {
            return E_INVALIDARG;
        }
        if (position < 0 || position >= static_cast<int64_t>(items_.size()))
            return this->ReportError(3081);
        return GetCOMInterface(static_cast<int32_t>(position), item);
    });
}

template <class Itf, class Item>
HRESULT CORVCOMStaticCollection<Itf, Item>::get__NewEnum(IUnknown** enumerator) {
    if (!enumerator)
        return E_POINTER;
    *enumerator = nullptr;
    return this->Guard([&] {
        if (orphaned_)
            return this->ReportError(orphaned_);
        std::vector<orvcom::Variant> objects(items_.size());
        for (size_t i = 0; i < items_.size(); ++i) {
            ItemInterface* object = nullptr;
            const HRESULT hr = GetCOMInterface(static_cast<int32_t>(i), &object);
            if (FAILED(hr))
                return hr;
            objects[i].vt = VT_DISPATCH;
            objects[i].pdispVal = object;
        }
        return ORVComNewEnum(objects, enumerator);
    });
}
