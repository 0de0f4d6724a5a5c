// Attribute and Key objects: the description of a class for scripts, reached only through the
// static collections of a class (Attributes, Keys) and of a key (Attributes).
//
//   For Each attribute In orders.Attributes
//       WScript.Echo attribute.Name, attribute.Type, attribute.Length, attribute.Access
//   Next
//   Set customers = orders.Keys("FK_CUSTID").RelatedClass      ' the same object as Classes("CUSTOMER")
//
// - Name, Type (DataTypeEnum), Length and Access (1 read, 2 write) of an attribute, and Name, Hint,
//   Foreign and IsInternal of a key, are taken when the object is made and do not follow later
//   changes. Keys lists the unique keys, then the foreign keys; a foreign key's Hint is null.
// - Stripped is read from the attribute at each call; setting it reports the accumulated error that
//   the adapter leaves (3011 where it has no stripping).
// - RelatedClass: Nothing for an attribute that holds no objects and for a unique key; otherwise the
//   class object of that name from the Classes collection of the connection, walked to by COM calls
//   (the object's collection, its class object, that object's collection). Failures of the walk pass
//   unchanged: an attribute reached through a key's Attributes answers E_NOINTERFACE, a class the
//   connection does not list 3081.
// - CreateKeyFields makes a new, empty KeyFields object over the key each time.
#pragma once

#include <cstdint>

#include "KXString.h"
#include "com/ORVComCollection.h"
#include "com/ORVComObject.h"

class ORVAttribute;
class ORVClass;
class ORVKey;

ORV_LIB_API inline constexpr ORVComErrorSource kAttributeErrors{&IORVAttribute::iid, u"Attribute object"};
ORV_LIB_API inline constexpr ORVComErrorSource kKeyErrors{&IORVKey2::iid, u"Key object"};

class ORV_LIB_API CORVCOMAttribute : public CORVCComObjectRootEx,
                                     public orvcom::DispatchImpl<IORVAttribute>,
                                     public CORVCOMReporting<kAttributeErrors> {
public:
    // The class that the collection's parent chain keeps alive owns the attribute.
    using _Context = ORVAttribute*;
    using Factory = CORVCOMFactory<_Context, CORVCOMAttribute, IORVAttribute>;

    CORVCOMAttribute();
    ~CORVCOMAttribute() override;

    HRESULT Init(ORVAttribute* attribute);
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    HRESULT get_Name(BSTR* name) override;
    HRESULT get_Type(DataTypeEnum* type) override;
    HRESULT get_Length(int32_t* length) override;
    HRESULT get_Access(int32_t* access) override;
    HRESULT get_Stripped(VARIANT_BOOL* stripped) override;
    HRESULT put_Stripped(VARIANT_BOOL stripped) override;
    HRESULT get_Parent(IDispatch** parent) override { return GetParentTo(parent); }
    HRESULT get_RelatedClass(IORVClass** related) override;

private:
    KXString name_;
    DataTypeEnum type_ = cUndefined;
    int32_t length_ = 0;
    int32_t access_ = 0;
    ORVAttribute* attribute_ = nullptr;
};

using CORVCOMAttributes = CORVCOMStaticCollection<IORVAttributes, CORVCOMAttribute>;
extern template class CORVCOMStaticCollection<IORVAttributes, CORVCOMAttribute>;

class ORV_LIB_API CORVCOMKey : public CORVCComObjectRootEx,
                               public orvcom::DispatchImpl<IORVKey2>,
                               public CORVCOMReporting<kKeyErrors> {
public:
    // A key of a class by its position among the keys, or among the foreign keys: a key added later
    // moves the class's keys, never their positions.
    struct _Context {
        const ORVClass* owner = nullptr;
        uint32_t index = 0;
        bool foreign = false;

        const ORVKey* Key() const;
    };
    using Factory = CORVCOMFactory<_Context, CORVCOMKey, IORVKey>;

    CORVCOMKey();
    ~CORVCOMKey() override;

    HRESULT Init(const _Context& context);
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    HRESULT get_Name(BSTR* name) override;
    HRESULT get_Foreign(VARIANT_BOOL* foreign) override;
    HRESULT get_Attributes(IORVAttributes** attributes) override;
    HRESULT get_RelatedClass(IORVClass** related) override;
    HRESULT CreateKeyFields(IORVKeyFields** keyFields) override;
    HRESULT get_Parent(IDispatch** parent) override { return GetParentTo(parent); }
    HRESULT get_Hint(BSTR* hint) override;
    HRESULT get_IsInternal(VARIANT_BOOL* internal) override;

private:
    KXString name_;
    KXString hint_;          // unique keys only
    KXString relatedClass_;  // foreign keys only
    bool foreign_ = false;
    bool internal_ = false;
    CORVCOMChild<IORVAttributes> attributes_;
};

using CORVCOMKeys = CORVCOMStaticCollection<IORVKeys, CORVCOMKey>;
extern template class CORVCOMStaticCollection<IORVKeys, CORVCOMKey>;
