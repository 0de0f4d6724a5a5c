// "Scripting.Dictionary": items under unique keys, kept in insertion order. Keys may be numbers
// (1, 1.0 and True are one key each by value), texts (by binary or text CompareMode), dates, Empty,
// Null and objects (by identity).
#include <bit>
#include <list>
#include <unordered_map>
#include <utility>

#include "ComDispatch.h"
#include "ComEnum.h"
#include "LibraryObjects.h"
#include "LibrarySupport.h"

namespace orvvbs::lib {

namespace {

using orvcom::Variant;

// Provides the dictionary as an automation object: the dispatch description ties member names and
// ids to this interface, and Dictionary implements it. Entries sit in a linked list that holds the
// order, while a hash index leads from a normalised form of the key to the place in the list.
// Changes have to keep the two in step, and must do so before old values are released, since a
// release can call back into the object. Members that can raise a script error run inside Guarded,
// which hands back an HRESULT.
struct IScriptDictionary : IDispatch {
    static constexpr IID iid = orvcom::Guid("{2B7C1E40-5A3D-4F61-9E0B-7D4C8A1F3E01}");
    virtual HRESULT get_Item(VARIANT key, VARIANT* out) = 0;
    virtual HRESULT put_Item(VARIANT key, VARIANT item) = 0;
    virtual HRESULT putref_Item(VARIANT key, VARIANT item) = 0;
    virtual HRESULT Add(VARIANT key, VARIANT item) = 0;
    virtual HRESULT get_Count(int32_t* out) = 0;
    virtual HRESULT Exists(VARIANT key, VARIANT_BOOL* out) = 0;
    virtual HRESULT Items(VARIANT* out) = 0;
    virtual HRESULT put_Key(VARIANT key, VARIANT newKey) = 0;
    virtual HRESULT Keys(VARIANT* out) = 0;
    virtual HRESULT Remove(VARIANT key) = 0;
    virtual HRESULT RemoveAll() = 0;
    virtual HRESULT get_CompareMode(int32_t* out) = 0;
    virtual HRESULT put_CompareMode(int32_t mode) = 0;
    virtual HRESULT get__NewEnum(IUnknown** out) = 0;
};

}  // namespace
}  // namespace orvvbs::lib

// Stands at global scope, outside orvvbs, because a specialisation must be declared in a namespace
// enclosing its template. It comes before the class so that DispatchImpl finds it when
// instantiated.
template <>
struct orvcom::DispatchTraits<orvvbs::lib::IScriptDictionary> {
    static const DispatchInterface& Description() {
        using D = orvvbs::lib::IScriptDictionary;
        // Item has DISPID_VALUE, which makes it the default member, so d(key) works. Reading,
        // assigning and Set share that id and are told apart by the kind of call.
        static const DispatchInterface d(
            u"IDictionary", D::iid, nullptr,
            {
                PropGet<&D::get_Item>(DISPID_VALUE, u"Item", {Arg(u"Key")}),
                PropPut<&D::put_Item>(DISPID_VALUE, u"Item", {Arg(u"Key")}),
                PropPutRef<&D::putref_Item>(DISPID_VALUE, u"Item", {Arg(u"Key")}),
                Method<&D::Add>(1, u"Add", {Arg(u"Key"), Arg(u"Item")}),
                PropGet<&D::get_Count>(2, u"Count"),
                Method<&D::Exists>(3, u"Exists", {Arg(u"Key")}),
                Method<&D::Items>(4, u"Items"),
                PropPut<&D::put_Key>(5, u"Key", {Arg(u"Key")}),
                Method<&D::Keys>(6, u"Keys"),
                Method<&D::Remove>(7, u"Remove", {Arg(u"Key")}),
                Method<&D::RemoveAll>(8, u"RemoveAll"),
                PropGet<&D::get_CompareMode>(9, u"CompareMode"),
                PropPut<&D::put_CompareMode>(9, u"CompareMode"),
                PropGet<&D::get__NewEnum>(DISPID_NEWENUM, u"_NewEnum"),
            });
        return d;
    }
};

namespace orvvbs::lib {

namespace {

class Dictionary : public orvcom::ObjectRoot, public orvcom::DispatchImpl<IScriptDictionary>, public IScriptTypeName {
public:
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IScriptDictionary, orvcom::Via<IDispatch, IScriptDictionary>,
                                       IScriptTypeName>(this, riid, ppv);
    }
    const char16_t* ScriptTypeName() override { return u"Dictionary"; }

    HRESULT get_Item(VARIANT key, VARIANT* out) override {
        return Guarded([&] {
            const Entry& entry = FindOrAdd(key);
            VariantCopy(out, &entry.item);
        });
    }
    HRESULT put_Item(VARIANT key, VARIANT item) override {
        // Copies through by-reference values, so the entry holds the value itself and no pointer
        // to the caller's variable. A missing key is added.
        return Guarded([&] { VariantCopyInd(&FindOrAdd(key).item, &item); });
    }
    // Set and plain assignment store the item in the same way.
    HRESULT putref_Item(VARIANT key, VARIANT item) override { return put_Item(key, item); }

    HRESULT Add(VARIANT key, VARIANT item) override {
        return Guarded([&] {
            std::u16string norm = Normalised(key);
            // Tested before anything is inserted, so a duplicate leaves the dictionary as it was.
            if (index_.count(norm))
                Raise(kKeyExists);
            Insert(key, std::move(norm)).item = Variant(Deref(item));
        });
    }
    HRESULT get_Count(int32_t* out) override {
        *out = static_cast<int32_t>(entries_.size());
        return S_OK;
    }
    HRESULT Exists(VARIANT key, VARIANT_BOOL* out) override {
        // Unlike reading Item, this does not add a missing key.
        return Guarded([&] { *out = index_.count(Normalised(key)) ? VARIANT_TRUE : VARIANT_FALSE; });
    }
    HRESULT Items(VARIANT* out) override {
        return Guarded([&] { Snapshot(*out, [](const Entry& e) -> const VARIANT& { return e.item; }); });
    }
    HRESULT put_Key(VARIANT key, VARIANT newKey) override {
        return Guarded([&] {
            const auto found = index_.find(Normalised(key));
            if (found == index_.end())
                Raise(kElementNotFound);
            std::u16string norm = Normalised(newKey);
            // Both keys normalise alike, so the stored key stays: in text mode, renaming "abc" to
            // "ABC" changes nothing.
            if (norm == found->first)
                return;
            if (index_.count(norm))
                Raise(kKeyExists);
            // Copied out because erasing makes found invalid. The list entry itself stays in
            // place, so a renamed key keeps its position in the order.
            const auto entry = found->second;
            index_.erase(found);
            // The old key goes once the dictionary is consistent again: letting go of it may run
            // code that uses the dictionary.
            Variant oldKey = std::exchange(entry->key, Variant(Deref(newKey)));
            entry->norm = norm;
            index_.emplace(std::move(norm), entry);
        });
    }
    HRESULT Keys(VARIANT* out) override {
        return Guarded([&] { Snapshot(*out, [](const Entry& e) -> const VARIANT& { return e.key; }); });
    }
    HRESULT Remove(VARIANT key) override {
        return Guarded([&] {
            const auto found = index_.find(Normalised(key));
            if (found == index_.end())
                Raise(kElementNotFound);
            // Taken out whole first: its release may run code that uses the dictionary.
            std::list<Entry> gone;
            // Splicing moves the node without copying it and leaves its iterator valid. The entry
            // is released when gone goes out of scope, after the index has been updated.
            gone.splice(gone.end(), entries_, found->second);
            index_.erase(found);
        });
    }
    HRESULT RemoveAll() override {
        // Released on return, when the list and the index are both empty, so code run by a release
        // sees an empty dictionary.
        std::list<Entry> gone;
        gone.swap(entries_);
        index_.clear();
        return S_OK;
    }
    HRESULT get_CompareMode(int32_t* out) override {
        *out = textCompare_ ? 1 : 0;
        return S_OK;
    }
    // Settable only while empty: the keys already held were placed under the old rule.
    HRESULT put_CompareMode(int32_t mode) override {
        // Returns the error as an HRESULT directly, since this method does not run inside Guarded.
        if ((mode != 0 && mode != 1) || !entries_.empty())
            return ScriptErrorHr(kInvalidCall);
        textCompare_ = mode == 1;
        return S_OK;
    }
    // For Each runs over the keys.
    HRESULT get__NewEnum(IUnknown** out) override {
        // Plain VARIANT copies that own nothing: the entries keep ownership, and the vector must
        // not clear them.
        std::vector<VARIANT> keys;
        keys.reserve(entries_.size());
        for (const Entry& e : entries_)
            keys.push_back(e.key);
        return orvcom::CreateEnumVariant(keys, IUnknown::iid, reinterpret_cast<void**>(out));
    }

private:
    // key keeps the form the script gave, which Keys and For Each return; lookups use the
    // normalised form.
    struct Entry {
        Variant key;
        Variant item;
        std::u16string norm;
    };
    using Position = std::list<Entry>::iterator;

    // The form of a key under which equal keys are equal texts: a kind letter, then the value.
    std::u16string Normalised(const VARIANT& raw) const {
        const VARIANT& v = Deref(raw);
        // Writes the 64 bits as four 16-bit units, lowest first. The kind letter keeps types
        // apart: the text "E" becomes "SE", while Empty is just "E".
        const auto bits = [](char16_t kind, uint64_t value) {
            std::u16string out(1, kind);
            for (int i = 0; i < 4; ++i)
                out += static_cast<char16_t>(value >> (16 * i));
            return out;
        };
        switch (v.vt) {
            case VT_EMPTY:
                return u"E";
            case VT_NULL:
                return u"N";
            case VT_BSTR: {
                const std::u16string_view text = orvcom::BstrView(v.bstrVal);
                // In text mode upper-casing makes "abc" and "ABC" the same key.
                return u"S" + (textCompare_ ? Upper(text) : std::u16string(text));
            }
            case VT_DATE:
                // A date has its own letter, so it never matches a number with the same underlying
                // double.
                return bits(u'D', std::bit_cast<uint64_t>(v.date));
            case VT_DISPATCH:
            case VT_UNKNOWN: {
                orvcom::ComPtr<IUnknown> identity;
                if (v.punkVal)
                    v.punkVal->QueryInterface(IID_IUnknown, identity.PutVoid());
                return bits(u'O', reinterpret_cast<uintptr_t>(identity.Get()));
            }
            default: {
                if (v.vt & VT_ARRAY)
                    Raise(kTypeMismatch);
                const double number = DoubleArg(v) + 0.0;  // -0 and 0 are one key
                // An Integer 1 and a Double 1.0 both become the bits of 1.0, hence one key.
                return bits(u'R', std::bit_cast<uint64_t>(number));
            }
        }
    }

    // The caller must have checked that the key is absent. The returned reference stays good while
    // the entry exists, since list nodes do not move.
    Entry& Insert(const VARIANT& key, std::u16string norm) {
        entries_.push_back(Entry{Variant(Deref(key)), Variant(), norm});
        const Position last = std::prev(entries_.end());
        index_.emplace(std::move(norm), last);
        return *last;
    }

    // Reading a missing key adds it with an Empty item, as the reference documents.
    Entry& FindOrAdd(const VARIANT& key) {
        std::u16string norm = Normalised(key);
        const auto found = index_.find(norm);
        return found != index_.end() ? *found->second : Insert(key, std::move(norm));
    }

    template <class Pick>
    void Snapshot(VARIANT& out, Pick pick) const {
        // Checked before copying, so a dictionary too large for an array fails early.
        CheckArrayLength(entries_.size());
        std::vector<Variant> values;
        values.reserve(entries_.size());
        // Keys and Items both walk the list, so equal positions in their arrays belong together.
        for (const Entry& e : entries_)
            values.emplace_back(pick(e));
        SetVariantArray(out, values);
    }

    // A list rather than a vector: the index stores iterators, which must survive adding and
    // removing other entries.
    std::list<Entry> entries_;
    std::unordered_map<std::u16string, Position> index_;
    bool textCompare_ = false;
};

}  // namespace

// On success the caller owns the reference placed in out.
HRESULT CreateDictionary(IDispatch** out) {
    return orvcom::CreateInstance<Dictionary>(IID_IDispatch, reinterpret_cast<void**>(out));
}

}  // namespace orvvbs::lib
