// The Collection object over one vector attribute of one business object: its elements as data
// objects, one per native element, the same one every time.
//
//   For Each line In order.LINES            ' the attribute's Collection, made once per data object
//       total = total + line.AMOUNT
//   Next
//   Set second = order.LINES(2)             ' Item by position, from 1, or by a KeyFields object
//   order.LINES.Append newLine              ' a data object of this process
//   order.LINES.Remove 1
//
// - Made by its data object the first time the attribute is read, which keeps it; the collection
//   holds its data object (Parent) while a client holds the collection.
// - Item takes a 16- or 32-bit position or a KeyFields object of the element class: 0xA0400C09
//   (3081) for a position without an element, 0 and below included (nothing is read); 0xA0400BCD
//   (3021) for an element that holds no object; a key the element class lacks answers as the
//   KeyFields conversion does (3024, 3122). Any other index, a text among them, answers E_INVALIDARG.
// - Remove takes a position as Item does (3081 for none, E_INVALIDARG for another type) and Clear
//   removes every element; their wrappers leave the collection's cache, and one a client holds stays
//   usable. Append takes a data object of this process (E_INVALIDARG for anything else) and caches
//   that very object for its element, so Item answers it again.
// - _NewEnum walks a snapshot: elements appended meanwhile do not appear. Count is the native count.
// - The element's class object is the attribute's related class's; an element of another class (a
//   subclass) gets that class's object, found from there up.
#pragma once

#include <cstdint>

#include "com/ORVComDataObject.h"
#include "com/ORVComObject.h"
#include "model/ORVObject.h"

class ORVClass;

ORV_LIB_API inline constexpr ORVComErrorSource kCollectionErrors{&IORVCollection::iid, u"Collection object"};

class ORV_LIB_API CORVCOMCollection : public CORVCComObjectRootEx,
                                      public orvcom::DispatchImpl<IORVCollection>,
                                      public CORVCOMSupportErrorInfo<IORVCollection>,
                                      public CORVCOMReporting<kCollectionErrors> {
public:
    struct _Context {
        ORVObject owner;                   // the object holding the vector attribute
        uint32_t attribute = 0;            // its number in the owner's class
        IDispatch* elementClass = nullptr;  // the class object of the elements' class, held
        IDispatch* parent = nullptr;        // the owner's data object, which keeps the collection
    };
    using Factory = CORVCOMFactory<_Context, CORVCOMCollection, IORVCollection>;

    CORVCOMCollection();
    ~CORVCOMCollection() override;

    HRESULT Init(const _Context& context);
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    HRESULT get_Count(int32_t* count) override;
    HRESULT get__NewEnum(IUnknown** enumerator) override;
    HRESULT get_Parent(IDispatch** parent) override { return GetParentTo(parent); }
    HRESULT Append(IDispatch* object) override;
    HRESULT Remove(VARIANT index) override;
    HRESULT Clear() override;
    HRESULT get_Item(VARIANT index, IDispatch** item) override;

private:
    // The position (from 0) of a 16- or 32-bit index; E_INVALIDARG for another type, 3081 below 1.
    HRESULT Position(const VARIANT& index, uint32_t& position);
    // The element at a position, read from the native object (3081 when there is none).
    HRESULT ElementAt(uint32_t position, ORVObject& element);
    // The wrapper of a valid element, made once.
    HRESULT Wrapper(const ORVObject& element, IDispatch** out);

    ORVObject owner_;
    uint32_t attribute_ = 0;
    const ORVClass* elementClass_ = nullptr;
    orvcom::ComPtr<IDispatch> elementClassObject_;
    CORVCOMCache<ORVObject, CORVCOMObject::Factory> cache_;
};
