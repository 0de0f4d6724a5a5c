// The KeyFields object: one value per attribute of one key or foreign key, made by a key object's
// CreateKeyFields. Clients fill it to find, create or delete objects by key, to address an element
// of a vector attribute or to set a key; a data object fills one with its own key values.
//
//   Set kf = customers.Keys("PK").CreateKeyFields()
//   kf("COMPANY") = 10                 ' by attribute name, without regard to case
//   kf(2) = "AB"                       ' or by position, from 1
//   Set c = customers.FindObject(kf)
//
// - Count is the number of the key's attributes; every value starts Empty and is kept as given (it
//   is converted only where the KeyFields object is used). Value takes a 16- or 32-bit position or a
//   name: 0xA0400C09 (3081) outside 1..Count or for another name, E_INVALIDARG for any other index
//   (a floating-point number, Empty, an object).
// - Key is the key whose fields are held; putting another key (Set kf.Key = k) empties every value;
//   Nothing answers E_INVALIDARG and changes nothing; a key whose attributes cannot be read leaves
//   the object empty (no key, no values). Parent stays the key that made the object.
// - For Each walks a snapshot of the values.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "KXString.h"
#include "com/ORVComObject.h"
#include "util/ORVNoCase.h"

ORV_LIB_API inline constexpr ORVComErrorSource kKeyFieldsErrors{&IORVKeyFields::iid, u"KeyFields object"};

class ORV_LIB_API CORVCOMKeyFields : public CORVCComObjectRootEx,
                                     public orvcom::DispatchImpl<IORVKeyFields>,
                                     public CORVCOMReporting<kKeyFieldsErrors> {
public:
    // The key object that makes it, held for the object's whole life.
    using _Context = IORVKey*;
    using Factory = CORVCOMFactory<_Context, CORVCOMKeyFields, IORVKeyFields>;

    CORVCOMKeyFields();
    ~CORVCOMKeyFields() override;

    HRESULT Init(IORVKey* key);
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);
    // No key, no values.
    void Clear();

    HRESULT get_Count(int32_t* count) override;
    HRESULT get__NewEnum(IUnknown** enumerator) override;
    HRESULT get_Value(VARIANT index, VARIANT* value) override;
    HRESULT put_Value(VARIANT index, VARIANT value) override;
    HRESULT get_Key(IORVKey** key) override;
    HRESULT put_Key(IORVKey* key) override;
    HRESULT get_Parent(IDispatch** parent) override { return GetParentTo(parent); }

private:
    // The position (from 0) that an index names, or the failure.
    HRESULT Position(const VARIANT& index, size_t& position) const;

    orvcom::ComPtr<IORVKey> key_;
    std::vector<orvcom::Variant> values_;
    std::map<KXString, size_t, ORVNoCase> names_;
};
