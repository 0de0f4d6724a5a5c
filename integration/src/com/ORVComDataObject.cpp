#include "com/ORVComDataObject.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "com/ORVComObjectCollection.h"
#include "com/ORVComUtil.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVMatch.h"
#include "model/ORVAttribute.h"
#include "model/ORVClass.h"
#include "model/ORVKey.h"

using orvcom::ComPtr;
using orvcom::QueryInterfaces;
using orvcom::Variant;
using orvcom::Via;

// The members of one class by stored id: kUnresolved until asked, kAbsent, or the member's entry
// (EntryOf).
struct CORVCOMObject::ClassTable {
    // The class's shape the entries were resolved for: members added later renumber the foreign keys.
    uint32_t attributes = 0;
    uint32_t foreignKeys = 0;
    std::vector<int32_t> members;
};

namespace {

constexpr DISPID kFirstFixedId = 0x7FFFFFF8;  // CopyFrom2; the other fixed members follow it
constexpr DISPID kGetAttrId = 0x7FFFFFFA;
constexpr int32_t kUnresolved = -2;
constexpr int32_t kAbsent = -1;
// Entries a class's table starts with.
constexpr size_t kTableSize = 1024;
constexpr uint32_t kWholeValue = 0xFFFFFFFF;

struct NameHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view name) const noexcept { return std::hash<std::u16string_view>{}(name); }
};
struct NameEqual {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const noexcept { return a == b; }
};

// A member name folded as the model compares names (A to Z become a to z, nothing else changes),
// so that the names the cache keeps find the same members in every class.
class FoldedName {
public:
    explicit FoldedName(const OLECHAR* name) {
        const std::u16string_view text = name ? std::u16string_view(name) : std::u16string_view();
        char16_t* out = small_;
        if (text.size() > std::size(small_)) {
            large_.resize(text.size());
            out = large_.data();
        }
        for (size_t i = 0; i < text.size(); ++i) {
            const char16_t c = text[i];
            out[i] = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
        }
        view_ = std::u16string_view(out, text.size());
    }
    FoldedName(const FoldedName&) = delete;
    FoldedName& operator=(const FoldedName&) = delete;
    std::u16string_view View() const noexcept { return view_; }

private:
    char16_t small_[64];
    std::u16string large_;
    std::u16string_view view_;
};

// The member number of a name in a class: an attribute's, else a foreign key's after the
// attributes, else kAbsent.
int32_t MemberNamed(const ORVClass& owner, const KXString& name);

// A class table's entry for a member: its number and how it is read, in one.
int32_t EntryOf(const ORVClass& owner, int32_t member) {
    using Kind = CORVCOMObject::MemberKind;
    if (member < 0)
        return kAbsent;
    Kind kind = Kind::ForeignKey;
    if (static_cast<uint32_t>(member) < owner.GetNbAttribute()) {
        const ORV::DataType type = owner.GetAttribute(static_cast<uint32_t>(member)).GetType();
        kind = type == ORV::ORVVector ? Kind::Vector : type == ORV::ORVObject ? Kind::Object : Kind::Value;
    }
    return member * 4 + static_cast<int32_t>(kind);
}

int32_t MemberNamed(const ORVClass& owner, const KXString& name) {
    const int32_t attribute = owner.GetAttributeOrder(name);
    if (attribute >= 0)
        return attribute;
    const int32_t foreignKey = owner.GetForeignKeyOrder(name);
    return foreignKey >= 0 ? static_cast<int32_t>(owner.GetNbAttribute()) + foreignKey : kAbsent;
}

// The process's names of data-object members and the tables of each class, shared by every data
// object on every thread: read under the shared lock, grown under the exclusive one.
class MemberNames {
public:
    using ClassTable = CORVCOMObject::ClassTable;

    // Never destroyed: data objects may outlive the statics of the library.
    [[gnu::always_inline]] static MemberNames& Get() {
        static MemberNames* const names = new MemberNames;
        return *names;
    }

    // The stored id of a known name.
    bool Find(std::u16string_view folded, int32_t& stored) {
        std::shared_lock lock(lock_);
        const auto found = ids_.find(folded);
        if (found == ids_.end())
            return false;
        stored = found->second;
        return true;
    }
    // A new id for the name of a member, or the one another thread gave it meanwhile.
    int32_t Add(std::u16string_view folded) {
        std::unique_lock lock(lock_);
        const auto [entry, added] = ids_.try_emplace(std::u16string(folded), nextId_);
        if (added) {
            names_.push_back(&entry->first);
            ++nextId_;
        }
        return entry->second;
    }
    // The entry (EntryOf) of a dynamic id in the class, kAbsent for an id never given. `table` is the
    // class's table as a data object keeps it, found on first use and valid while its class lives.
    int32_t Member(const ORVClass& owner, ClassTable*& table, uint32_t id) {
        const uint32_t attributes = owner.GetNbAttribute();
        const uint32_t foreignKeys = owner.GetNbForeignKey();
        if (table) {
            std::shared_lock lock(lock_);
            // An id never given has no entry resolved: Resolve answers it.
            if (table->attributes == attributes && table->foreignKeys == foreignKeys &&
                static_cast<size_t>(id) < table->members.size()) {
                const int32_t member = table->members[static_cast<size_t>(id)];
                if (member != kUnresolved)
                    return member;
            }
        }
        return Resolve(owner, table, id, attributes, foreignKeys);
    }

private:
    // Member's way when the class's table does not hold the entry yet.
    [[gnu::noinline]] int32_t Resolve(const ORVClass& owner, ClassTable*& table, uint32_t id, uint32_t attributes,
                                      uint32_t foreignKeys) {
        std::unique_lock lock(lock_);
        if (id >= names_.size())
            return kAbsent;
        if (!table) {
            std::unique_ptr<ClassTable>& made = tables_[owner.GetSerial()];
            if (!made)
                made = std::make_unique<ClassTable>();
            table = made.get();
        }
        if (table->attributes != attributes || table->foreignKeys != foreignKeys) {
            table->members.assign(table->members.size(), kUnresolved);
            table->attributes = attributes;
            table->foreignKeys = foreignKeys;
        }
        if (table->members.size() <= static_cast<size_t>(id))
            table->members.resize(std::max({kTableSize, names_.size(), table->members.size() * 2}), kUnresolved);
        int32_t& member = table->members[static_cast<size_t>(id)];
        if (member == kUnresolved)
            member = EntryOf(owner, MemberNamed(owner, KXString(*names_[static_cast<size_t>(id)])));
        return member;
    }

    MemberNames() {
        ORVClass::gSetDestroyListener(&MemberNames::ClassDestroyed);
        const std::pair<const char16_t*, int32_t> fixed[] = {
            {u"parent", 0x7FFFFFF8},   {u"get_parent", 0x7FFFFFF8}, {u"getattr", 0x7FFFFFF9},
            {u"setattr", 0x7FFFFFFA},  {u"deepload", 0x7FFFFFFB},   {u"delete", 0x7FFFFFFC},
            {u"copyfrom", 0x7FFFFFFD}, {u"copyfrom2", 0x7FFFFFF7},  {u"saveobject", 0x7FFFFFFE},
        };
        for (const auto& [name, stored] : fixed)
            ids_.emplace(name, stored);
    }

    // A class's table goes with it.
    static void ClassDestroyed(uint64_t serial) {
        MemberNames& names = Get();
        std::unique_ptr<ClassTable> table;
        std::unique_lock lock(names.lock_);
        if (const auto found = names.tables_.find(serial); found != names.tables_.end()) {
            table = std::move(found->second);
            names.tables_.erase(found);
        }
    }

    std::shared_mutex lock_;
    // Folded name to stored id; the DISPID is the stored id + 1.
    std::unordered_map<std::u16string, int32_t, NameHash, NameEqual> ids_;
    // The name of each dynamic id, at its position: the keys of ids_, which never move.
    std::vector<const std::u16string*> names_;
    int32_t nextId_ = 0;
    // By class serial, never by address: a class made where a destroyed one was is another class.
    std::unordered_map<uint64_t, std::unique_ptr<ClassTable>> tables_;
};

// A failed member's result for Invoke: in the EXCEPINFO when there is one. A success passes as it
// is, and so do the dispatch failures (a value that does not convert), which are Invoke's own.
HRESULT Excepted(HRESULT hr, EXCEPINFO* excepInfo) {
    constexpr uint32_t kDispatchFacility = 2;
    return FAILED(hr) && HRESULT_FACILITY(hr) != kDispatchFacility ? CORVCOMUtil::ErrorInfo2EXCEPINFO(hr, excepInfo)
                                                                    : hr;
}

// The argument at a position changed to a BSTR, for a name; DISP_E_TYPEMISMATCH (with the position)
// for a value of another type.
HRESULT NameArgument(const DISPPARAMS& params, uint32_t position, LCID lcid, Variant& name, uint32_t* argErr) {
    const VARIANT& argument = params.rgvarg[position];
    HRESULT hr = DISP_E_TYPEMISMATCH;
    if (CORVCOMUtil::VariantGetType(argument) == VT_BSTR)
        hr = VariantChangeTypeEx(&name, &argument, lcid, VARIANT_NOVALUEPROP, VT_BSTR);
    if (hr == DISP_E_TYPEMISMATCH && argErr)
        *argErr = position;
    return hr;
}

}  // namespace

CORVCOMObject::CORVCOMObject() = default;

CORVCOMObject::~CORVCOMObject() = default;

HRESULT CORVCOMObject::Init(const _Context& context) {
    InitParent(context.parent, context.refType);
    object_ = context.object;
    parentClass_ = ComPtr<IDispatch>(context.parent);
    return S_OK;
}

void CORVCOMObject::Repoint(const ORVObject& object) {
    memberObjects_.clear();
    classTable_ = nullptr;
    classSerial_ = 0;
    object_ = object;
}

HRESULT CORVCOMObject::InternalQueryInterface(REFIID riid, void** ppv) {
    return QueryInterfaces<IORVDataObject2, Via<IORVDataObject, IORVDataObject2>, IORVObjectPrivate,
                           Via<IDispatch, IORVDataObject2>, ISupportErrorInfo>(this, riid, ppv);
}

HRESULT CORVCOMObject::ClassObjectOf(const ORVObject& object, IDispatch* owner, const KXString& ownerName,
                                     ComPtr<IDispatch>& classObject) {
    const ORVClass* objectClass = object.GetClassP();
    if (!objectClass)
        return E_FAIL;
    const KXString& name = objectClass->GetName();
    if (name == ownerName || name == KXString(u"_delta")) {
        classObject = ComPtr<IDispatch>(owner);
        return owner ? S_OK : E_FAIL;
    }
    ComPtr<IORVClass> found;
    const HRESULT hr = CORVCOMUtil::GetClass(name, owner, found.Put());
    if (FAILED(hr))
        return hr;
    classObject = ComPtr<IDispatch>(found.Get());
    return S_OK;
}

HRESULT CORVCOMObject::New(const ORVObject& object, IDispatch* classObject, IDispatch** out) {
    return Factory::CreateInstance({object, classObject, 0}, out);
}

HRESULT CORVCOMObject::StatusResult(const ORVStatus& status) {
    return status.IsError() ? ReportStatusError(status) : S_OK;
}

// ---- Names and Invoke ----------------------------------------------------------------------------

HRESULT CORVCOMObject::GetIDsOfNames(REFIID, const OLECHAR* const* names, uint32_t count, LCID, DISPID* ids) {
    if (count == 0)
        return S_OK;
    if (!names)
        return E_INVALIDARG;
    if (!ids)
        return E_POINTER;
    return Guard([&] {
        // Named arguments are never served.
        HRESULT hr = S_OK;
        for (uint32_t i = 1; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            hr = DISP_E_UNKNOWNNAME;
        }
        ids[0] = DISPID_UNKNOWN;
        MemberNames& known = MemberNames::Get();
        const FoldedName folded(names[0]);
        int32_t stored = 0;
        if (!known.Find(folded.View(), stored)) {
            const ORVClass* owner = object_.GetClassP();
            if (!owner || MemberNamed(*owner, KXString(std::u16string(folded.View()))) < 0)
                return DISP_E_UNKNOWNNAME;
            stored = known.Add(folded.View());
        }
        ids[0] = stored + 1;
        return hr;
    });
}

int32_t CORVCOMObject::EntryOf(const ORVClass& owner, DISPID id) {
    // The table kept is its class's, which lives as long as the class does.
    if (classSerial_ != owner.GetSerial()) {
        classTable_ = nullptr;
        classSerial_ = owner.GetSerial();
    }
    // A negative id becomes a number beyond every id given.
    return MemberNames::Get().Member(owner, classTable_, static_cast<uint32_t>(id) - 1);
}

HRESULT CORVCOMObject::Invoke(DISPID id, REFIID riid, LCID lcid, uint16_t flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO* excepInfo, uint32_t* argErr) {
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    if (id >= kFirstFixedId && (flags & DISPATCH_METHOD)) {
        // GetAttr without a place for its value reads nothing.
        if (id == kGetAttrId && !result)
            return params && params->cArgs == 1 ? S_OK : DISP_E_BADPARAMCOUNT;
        return orvcom::DispatchTraits<IORVDataObject2>::Description().Invoke(
            Self(), id, riid, lcid, DISPATCH_METHOD, params, result, excepInfo, argErr);
    }
    if (result)
        *result = VARIANT{};  // as VariantInit, in line
    if (params && ((params->cArgs && !params->rgvarg) || params->cNamedArgs > params->cArgs))
        return E_INVALIDARG;
    return Guard([&] {
        // The members are its class's; whether the object itself is valid the native call tells.
        const ORVInternalObject* body = object_.GetInternalObjectP();
        const ORVClass* owner = body ? body->GetClassP() : nullptr;
        if (!owner)
            return DISP_E_MEMBERNOTFOUND;
        // Ids never given, negative ones among them, have no member.
        int32_t entry = -4;  // the default member
        if (id != DISPID_VALUE && (entry = EntryOf(*owner, id)) < 0)
            return DISP_E_MEMBERNOTFOUND;
        const int32_t member = entry >> 2;
        const auto kind = static_cast<MemberKind>(entry & 3);
        if (flags & DISPATCH_PROPERTYGET) {
            if (!params)
                return DISP_E_BADPARAMCOUNT;
            return GetPath(*owner, member, kind, *params, lcid, result, excepInfo, argErr);
        }
        if (flags & DISPATCH_PROPERTYPUT) {
            if (!params)
                return DISP_E_BADPARAMCOUNT;
            // Only the value of a property put is named.
            if (params->cNamedArgs > 1 ||
                (params->cNamedArgs == 1 && params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))
                return DISP_E_NONAMEDARGS;
            return PutPath(*owner, member, kind, *params, lcid, excepInfo, argErr);
        }
        return DISP_E_MEMBERNOTFOUND;
    });
}

HRESULT CORVCOMObject::GetPath(const ORVClass& owner, int32_t member, MemberKind kind, const DISPPARAMS& params,
                               LCID lcid, VARIANT* result, EXCEPINFO* excepInfo, uint32_t* argErr) {
    if (params.cArgs > 1)
        return DISP_E_BADPARAMCOUNT;
    if (member < 0) {
        if (params.cArgs != 1)
            return DISP_E_BADPARAMCOUNT;
        Variant name;
        const HRESULT hr = NameArgument(params, 0, lcid, name, argErr);
        if (FAILED(hr) || !result)
            return hr;
        ::SetErrorInfo(0, nullptr);
        return Excepted(GetKeyFields(owner, ORVComText(name.bstrVal), result), excepInfo);
    }
    if (!result)
        return S_OK;
    const bool vector = kind == MemberKind::Vector;
    // A foreign key ignores an argument; a vector takes one as an index of its Collection.
    if (params.cArgs == 1 && kind != MemberKind::ForeignKey && !vector)
        return DISP_E_BADPARAMCOUNT;
    // The read of most calls: its failures set their own information.
    if (kind == MemberKind::Value)
        return Excepted(ReadValue(static_cast<uint32_t>(member), result), excepInfo);
    // Stale information of an earlier call must not be taken for this call's.
    ::SetErrorInfo(0, nullptr);
    HRESULT hr = ReadMember(owner, member, result);
    if (FAILED(hr) || !vector || params.cArgs == 0)
        return Excepted(hr, excepInfo);
    Variant collection = Variant::Adopt(*result);
    ComPtr<IORVCollection> elements;
    if (!collection.pdispVal ||
        FAILED(hr = collection.pdispVal->QueryInterface(IORVCollection::iid, elements.PutVoid())))
        return Excepted(FAILED(hr) ? hr : E_NOINTERFACE, excepInfo);
    IDispatch* element = nullptr;
    hr = elements->get_Item(params.rgvarg[0], &element);
    if (hr == E_INVALIDARG) {
        if (argErr)
            *argErr = 0;
        return DISP_E_TYPEMISMATCH;
    }
    if (FAILED(hr))
        return Excepted(hr, excepInfo);
    result->vt = VT_DISPATCH;
    result->pdispVal = element;
    return S_OK;
}

HRESULT CORVCOMObject::PutPath(const ORVClass& owner, int32_t member, MemberKind kind, const DISPPARAMS& params,
                               LCID lcid, EXCEPINFO* excepInfo, uint32_t* argErr) {
    ::SetErrorInfo(0, nullptr);
    if (member < 0) {
        if (params.cArgs != 2)
            return DISP_E_BADPARAMCOUNT;
        Variant name;
        const HRESULT hr = NameArgument(params, 1, lcid, name, argErr);
        if (FAILED(hr))
            return hr;
        return Excepted(SetKeyFields(owner, ORVComText(name.bstrVal), params.rgvarg[0]), excepInfo);
    }
    if (params.cArgs != 1)
        return DISP_E_BADPARAMCOUNT;
    if (kind == MemberKind::ForeignKey) {
        const KXString& name = owner.GetForeignKey(static_cast<uint32_t>(member) - owner.GetNbAttribute()).GetName();
        return Excepted(SetKeyFields(owner, name, params.rgvarg[0]), excepInfo);
    }
    ORVData value;
    if (!CORVCOMUtil::VARIANT2ORVData(value, params.rgvarg[0]))
        return DISP_E_BADVARTYPE;
    return Excepted(StatusResult(object_.SetData(static_cast<uint32_t>(member), value)), excepInfo);
}

// ---- Members and what they refer to --------------------------------------------------------------

HRESULT CORVCOMObject::ReadMember(const ORVClass& owner, int32_t member, VARIANT* out) {
    const uint32_t attributes = owner.GetNbAttribute();
    if (static_cast<uint32_t>(member) < attributes) {
        const ORVAttribute& attribute = owner.GetAttribute(static_cast<uint32_t>(member));
        const ORV::DataType type = attribute.GetType();
        if (type == ORV::ORVVector) {
            const ORVClass* elements = attribute.vGetRelatedClassP();
            return GetComObjectFromAttribute(object_, elements ? elements->GetName() : KXString(), member, true, out);
        }
        if (type != ORV::ORVObject)
            return ReadValue(static_cast<uint32_t>(member), out);
    }
    ORVAdapter::gGetError(true);
    ORVObject referenced;
    if (static_cast<uint32_t>(member) >= attributes) {
        referenced = object_.GetForeignObject(static_cast<uint32_t>(member) - attributes);
        // No referenced object is Nothing, not a failure.
        if (const ORVStatus failure = ORVAdapter::gGetError(false); failure.IsError() && !failure.Is(3085))
            return ReportStatusError(failure);
    } else {
        const ORVData data = object_.GetData(static_cast<uint32_t>(member), 0, kWholeValue);
        if (const ORVStatus failure = ORVAdapter::gGetError(false); failure.IsError())
            return ReportStatusError(failure);
        // An object attribute without an object (Null included) is Nothing.
        if (data.GetType() == ORV::ORVObject)
            referenced = data.AsObject();
    }
    if (!referenced.IsValid()) {
        out->vt = VT_DISPATCH;
        out->pdispVal = nullptr;
        return S_OK;
    }
    return GetComObjectFromAttribute(referenced, referenced.GetClassP()->GetName(), member, false, out);
}

HRESULT CORVCOMObject::ReadValue(uint32_t attribute, VARIANT* out) {
    if (ORVAdapter::gHasError())
        ORVAdapter::gGetError(true);
    const ORVData data = object_.GetData(attribute, 0, kWholeValue);
    if (ORVAdapter::gHasError()) {
        if (const ORVStatus failure = ORVAdapter::gGetError(false); failure.IsError())
            return ReportStatusError(failure);
    }
    return CORVCOMUtil::ORVData2VARIANT(*out, data) ? S_OK : ReportError(3062);
}

HRESULT CORVCOMObject::GetComObjectFromAttribute(const ORVObject& referenced, const KXString& className,
                                                 int32_t member, bool vector, VARIANT* out) {
    out->vt = VT_DISPATCH;
    out->pdispVal = nullptr;
    // Kept only while the member still refers to the object it wraps: a changed foreign key gives
    // the new object's data object.
    const uintptr_t identity = CORVCOMIdentity(referenced);
    MemberObject& kept = memberObjects_[member];
    if (kept.object && kept.identity == identity)
        return kept.object.CopyTo(&out->pdispVal);
    // The class object of that class, from this object's Classes collection.
    ComPtr<IORVClass> owner;
    HRESULT hr = parentClass_.As(owner);
    if (FAILED(hr))
        return hr;
    ComPtr<IDispatch> listing;
    if (FAILED(hr = owner->get_Parent(listing.Put())))
        return hr;
    ComPtr<IORVClasses> classes;
    if (!listing || FAILED(hr = listing.As(classes)))
        return FAILED(hr) ? hr : E_NOINTERFACE;
    ComPtr<IORVClass> referencedClass;
    hr = classes->get_Item(Variant::Str(std::u16string_view(className.c_str(), className.Length())),
                           referencedClass.Put());
    if (FAILED(hr))
        return hr;
    if (vector) {
        CORVCOMCollection::Factory::Object* made = nullptr;
        IORVCollection* collection = nullptr;
        hr = CORVCOMCollection::Factory::CreateInstance(
            {object_, static_cast<uint32_t>(member), referencedClass.Get(), Self()}, &collection, &made);
        if (FAILED(hr))
            return hr;
        kept.object.Attach(collection, made);
    } else {
        IDispatch* made = nullptr;
        if (FAILED(hr = New(referenced, referencedClass.Get(), &made)))
            return hr;
        kept.object.Attach(made, nullptr);
    }
    kept.identity = identity;
    return kept.object.CopyTo(&out->pdispVal);
}

// ---- Keys ----------------------------------------------------------------------------------------

HRESULT CORVCOMObject::GetKeyFields(const ORVClass& owner, const KXString& name, VARIANT* out) {
    const int32_t keyOrder = owner.GetKeyOrder(name);
    const int32_t foreignOrder = keyOrder < 0 ? owner.GetForeignKeyOrder(name) : -1;
    const ORVKey* key = keyOrder >= 0        ? owner.GetKeyP(static_cast<uint32_t>(keyOrder))
                        : foreignOrder >= 0 ? owner.GetForeignKeyP(static_cast<uint32_t>(foreignOrder))
                                            : nullptr;
    if (!key)
        return ReportError(3024);
    // The key object of the parent class object makes the KeyFields object.
    ComPtr<IORVClass> classObject;
    HRESULT hr = parentClass_.As(classObject);
    if (FAILED(hr))
        return hr;
    ComPtr<IORVKeys> keys;
    ComPtr<IORVKey> keyObject;
    ComPtr<IORVKeyFields> fields;
    if (FAILED(hr = classObject->get_Keys(keys.Put())) ||
        FAILED(hr = keys->get_Item(Variant::Str(std::u16string_view(name.c_str(), name.Length())), keyObject.Put())) ||
        FAILED(hr = keyObject->CreateKeyFields(fields.Put())))
        return hr;
    const std::vector<uint32_t>& attributes = key->GetAttributeOrders();
    for (size_t p = 0; p < attributes.size(); ++p) {
        ORVAdapter::gGetError(true);
        const ORVData data = object_.GetData(attributes[p], 0, kWholeValue);
        if (const ORVStatus failure = ORVAdapter::gGetError(false); failure.IsError())
            return ReportStatusError(failure);
        Variant value;
        if (!CORVCOMUtil::ORVData2VARIANT(value, data))
            return ReportError(3062);
        if (FAILED(hr = fields->put_Value(Variant::I4(static_cast<int32_t>(p + 1)), value)))
            return hr;
    }
    out->vt = VT_DISPATCH;
    out->pdispVal = fields.Detach();
    return S_OK;
}

HRESULT CORVCOMObject::SetKeyFields(const ORVClass& owner, const KXString& name, const VARIANT& value) {
    const int32_t keyOrder = owner.GetKeyOrder(name);
    const int32_t foreignOrder = keyOrder < 0 ? owner.GetForeignKeyOrder(name) : -1;
    if (keyOrder < 0 && foreignOrder < 0)
        return ReportError(3024);
    ORVData data;
    if (CORVCOMUtil::VARIANT2ORVData(data, value)) {
        const ORV::DataType type = data.GetType();
        if (type != ORV::String && type != ORV::BSTR && type != ORV::ORVObject && type != ORV::Null)
            return E_INVALIDARG;
        // A key takes its values from a KeyFields object only.
        if (keyOrder >= 0)
            return ReportError(3024);
        const auto foreignKey = static_cast<uint32_t>(foreignOrder);
        if (type == ORV::ORVObject)
            return StatusResult(object_.SetForeignKey(foreignKey, data.AsObject()));
        // Cleared by its attributes: the model answers 3021 for an empty object.
        if (type == ORV::Null)
            return StatusResult(object_.SetForeignKey(
                foreignKey, std::vector<ORVData>(owner.GetForeignKey(foreignKey).GetNbAttribute(), ORVData(0, ORV::Null))));
        return StatusResult(object_.SetForeignKey(foreignKey, data.AsString()));
    }
    // Anything but a KeyFields object (a data object of another process among them) does not convert.
    Variant object;
    ComPtr<IORVKeyFields> fields;
    if (FAILED(VariantChangeType(&object, &value, VARIANT_NOVALUEPROP, VT_UNKNOWN)) || !object.punkVal ||
        FAILED(object.punkVal->QueryInterface(IORVKeyFields::iid, fields.PutVoid())))
        return DISP_E_BADVARTYPE;
    if (foreignOrder >= 0)
        return SetForeignKeyFields(owner, static_cast<uint32_t>(foreignOrder), value);
    uint32_t key = 0;
    bool foreign = false;
    std::vector<ORVData> values;
    const HRESULT hr = CORVCOMUtil::VARIANT2ORVKeyData(key, foreign, values, value, owner);
    if (FAILED(hr))
        return hr;
    if (foreign)
        return ReportError(3024);
    return StatusResult(object_.SetKey(key, values));
}

HRESULT CORVCOMObject::SetForeignKeyFields(const ORVClass& owner, uint32_t foreignKey, const VARIANT& keyFields) {
    // Accepted: a KeyFields object over this very foreign key (as this object's key read gives it),
    // or over a key of the referenced class.
    Variant object;
    ComPtr<IORVKeyFields> fields;
    ComPtr<IORVKey> keyObject;
    VARIANT_BOOL isForeign = VARIANT_FALSE;
    HRESULT hr = VariantChangeType(&object, &keyFields, VARIANT_NOVALUEPROP, VT_UNKNOWN);
    if (SUCCEEDED(hr))
        hr = object.punkVal->QueryInterface(IORVKeyFields::iid, fields.PutVoid());
    if (SUCCEEDED(hr))
        hr = fields->get_Key(keyObject.Put());
    if (FAILED(hr))
        return hr;
    if (!keyObject || FAILED(hr = keyObject->get_Foreign(&isForeign)))
        return FAILED(hr) ? hr : ReportError(3024);
    uint32_t key = 0;
    bool foreign = false;
    std::vector<ORVData> values;
    if (isForeign != VARIANT_FALSE) {
        if (FAILED(hr = CORVCOMUtil::VARIANT2ORVKeyData(key, foreign, values, keyFields, owner)))
            return hr;
        if (!foreign || key != foreignKey)
            return ReportError(3024);
        return StatusResult(object_.SetForeignKey(foreignKey, values));
    }
    const ORVClass& referenced = owner.GetForeignKey(foreignKey).GetForeignClass();
    if (FAILED(hr = CORVCOMUtil::VARIANT2ORVKeyData(key, foreign, values, keyFields, referenced)))
        return hr;
    return StatusResult(object_.SetForeignKey(foreignKey, key, values));
}

// ---- Fixed members -------------------------------------------------------------------------------

HRESULT CORVCOMObject::GetAttr(BSTR name, VARIANT* value) {
    if (!value)
        return E_POINTER;
    VariantInit(value);
    return Guard([&] {
        const ORVClass* owner = object_.GetClassP();
        if (!owner)
            return ReportError(3021);
        const int32_t member = MemberNamed(*owner, ORVComText(name));
        if (member < 0)
            return ReportError(3070);
        return ReadMember(*owner, member, value);
    });
}

HRESULT CORVCOMObject::SetAttr(BSTR name, VARIANT value) {
    return Guard([&] {
        const ORVClass* owner = object_.GetClassP();
        if (!owner)
            return ReportError(3021);
        const int32_t attribute = owner->GetAttributeOrder(ORVComText(name));
        if (attribute < 0)
            return ReportError(3070);
        ORVData data;
        if (!CORVCOMUtil::VARIANT2ORVData(data, value))
            return DISP_E_BADVARTYPE;
        return StatusResult(object_.SetData(static_cast<uint32_t>(attribute), data));
    });
}

HRESULT CORVCOMObject::DeepLoad() {
    return Guard([&] { return StatusResult(object_.DeepLoad()); });
}

HRESULT CORVCOMObject::Delete() {
    return Guard([&] { return StatusResult(object_.Delete()); });
}

HRESULT CORVCOMObject::SaveObject() {
    return Guard([&] { return StatusResult(object_.Save()); });
}

HRESULT CORVCOMObject::CopyFrom(IDispatch* source, VARIANT_BOOL deepCopy) {
    return CopyFrom2(source, deepCopy, VARIANT_TRUE);
}

HRESULT CORVCOMObject::CopyFrom2(IDispatch* source, VARIANT_BOOL deepCopy, VARIANT_BOOL autoMatch) {
    return Guard([&] {
        const ORVObject native = CORVCOMUtil::GetORVObjectFromIUnknown(source);
        if (!native.IsValid())
            return E_INVALIDARG;
        const ORVMatch* match =
            autoMatch != VARIANT_FALSE
                ? nullptr
                : ORVMatchContainer::gMatchClass(native.GetClassP(), object_.GetClassP(), false);
        return StatusResult(object_.CopyFrom(native, deepCopy != VARIANT_FALSE, match));
    });
}

HRESULT CORVCOMObject::GetORVObject(ORVObject* object) {
    if (!object)
        return E_POINTER;
    *object = object_;
    return S_OK;
}
