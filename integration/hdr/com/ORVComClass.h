// The Class object over one native class of an open connection: it reads objects through
// iterators, finds, creates and deletes them, counts and deletes them by condition, and describes
// the class (Attributes, Keys, Capabilities).
//
//   Set orders = connection.Classes("ORDERS")
//   Set it = orders.GetObjects("CUSTID = 7", "ORDERNO")       ' condition and order: the adapter's
//   rows = it.FetchArray(-1)                                  ' language, SQL on a database
//   Set o = orders.FindObject("ORDERNO = 999")                ' Nothing, Err.Number 0
//   n = orders.GetCount()
//
// - Conditions and orderings go to the adapter as they stand (on the database adapter, SQL
//   fragments inserted into its statements): running them is the job, and scripts belong to the
//   administrator. Values that come from data go in KeyFields, whose values the adapter quotes.
// - GetObjects, LoadObjects (which reads all at once), GetObjectsFromDelta, NewObject, GetCount and
//   FindObject report the accumulated error that the native call left (class not readable 3054, no
//   filter support 3056, no order-by support 3103, ...); an iterator that did not come answers 3020.
// - FindObject takes a text (a condition) or a KeyFields object: nothing found answers S_FALSE with
//   no object and 0xA0400C0D (3085) as error information, so a script's `Set o = c.FindObject(...)`
//   goes on with o Nothing. An object of a subclass has that subclass's class object as Parent.
// - NewObject without arguments makes a new object; with a KeyFields object a copy of the object of
//   that key (3024 for a foreign key). 3002 when no object came.
// - AddKey and AddForeignKey take the attribute names as a one-dimensional array of texts, or of
//   values that change to texts (numbers give their text), also by reference; anything else answers
//   E_INVALIDARG (the array is never left locked). A class its adapter has locked answers 3080.
//   AddForeignKey: 3005 for an unknown related class, 3024 for an unknown related key or a count of
//   names other than its attributes'. A successful AddKey, AddForeignKey or AddVectorAttribute
//   drops the Keys or Attributes list built so far, so the next read lists the addition (objects
//   handed out before stay valid).
// - GetObjectsFromDelta and FlushObjects take a Delta object of this process: E_INVALIDARG for none
//   (or one without a delta), E_NOINTERFACE for any other object, one of another process included.
// - Every iterator and data object made here holds this class object for its whole life.
// - Once its connection has closed, every member but Parent answers 3018 (the connection is not open)
//   and reaches nothing of the class: the object holds its class, never a freed one.
#pragma once

#include "KXSmartPtr.h"
#include "com/ORVComAttribute.h"
#include "com/ORVComCollection.h"
#include "com/ORVComObject.h"

class ORVClass;
class ORVDelta;
class ORVIterator;
class ORVObject;

ORV_LIB_API inline constexpr ORVComErrorSource kClassErrors{&IORVClass2::iid, u"Class object"};

class ORV_LIB_API CORVCOMClass : public CORVCComObjectRootEx,
                                 public orvcom::DispatchImpl<IORVClass2>,
                                 public CORVCOMSupportErrorInfo<IORVClass2, IORVClass>,
                                 public CORVCOMReporting<kClassErrors> {
public:
    // Its creator sets the parent.
    using _Context = ORVClass*;
    using Factory = CORVCOMFactory<_Context, CORVCOMClass, IORVClass>;

    CORVCOMClass();
    ~CORVCOMClass() override;

    HRESULT Init(ORVClass* nativeClass);
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    ORVClass* GetClass() const noexcept { return class_.GetPtr(); }

    HRESULT GetObjects(BSTR condition, BSTR orderBy, int32_t batchSize, IORVIterator** iterator) override;
    HRESULT NewObject(VARIANT keyFields, VARIANT_BOOL native, IDispatch** object) override;
    HRESULT FindObject(VARIANT keyFields, IDispatch** object) override;
    HRESULT DeleteObject(VARIANT keyFields) override;
    HRESULT DeleteObjects(BSTR condition) override;
    HRESULT AddKey(BSTR name, VARIANT attributes, BSTR hint) override;
    HRESULT AddForeignKey(BSTR name, VARIANT attributes, BSTR relatedClass, BSTR relatedKey) override;
    HRESULT get_Name(BSTR* name) override;
    HRESULT GetCount(BSTR condition, int32_t* count) override;
    HRESULT get_Attributes(IORVAttributes** attributes) override;
    HRESULT get_Keys(IORVKeys** keys) override;
    HRESULT get_Parent(IDispatch** parent) override { return GetParentTo(parent); }
    HRESULT get_Capabilities(int32_t* capabilities) override;
    HRESULT LoadObjects(BSTR condition, BSTR orderBy, int32_t batchSize, IORVIterator** iterator) override;
    HRESULT AddVectorAttribute(BSTR attributeName, BSTR className, BSTR attributeClass,
                               BSTR attributeVector) override;
    HRESULT AddVectorCondition(BSTR attributeName, BSTR attributeClass, BSTR attributeVector) override;
    HRESULT GetObjectsFromDelta(IORVDelta* delta, BSTR condition, BSTR orderBy, int32_t batchSize,
                                IORVIterator** iterator) override;
    HRESULT FlushObjects(IORVDelta* delta, BSTR condition) override;
    HRESULT get_IsInternalKeyAvailableOnNewObject(VARIANT_BOOL* available) override;

private:
    IDispatch* Self() { return static_cast<IDispatch*>(static_cast<IORVClass2*>(this)); }
    // Guard, for a class that still has its connection; 3018 without one.
    bool HasConnection() const;
    template <class Body>
    HRESULT Connected(Body&& body) {
        return Guard([&] { return HasConnection() ? body() : ReportError(3018); });
    }
    // An iterator object over what `open` gives, read into memory first with `load`.
    template <class Open>
    HRESULT NewIterator(const Open& open, bool load, IORVIterator** out);
    HRESULT ReadObjects(BSTR condition, BSTR orderBy, int32_t batchSize, bool load, IORVIterator** iterator);
    // A data object over a found object, under the class object of its own class.
    HRESULT Answer(const ORVObject& object, IDispatch** out);
    HRESULT DeltaOf(IORVDelta* delta, ORVDelta** native);
    // The values of one of the class's own keys; a foreign key is refused (3024).
    HRESULT OwnKeyOf(VARIANT keyFields, uint32_t& key, std::vector<ORVData>& values);

    CORVCOMChild<IORVAttributes> attributes_;
    CORVCOMChild<IORVKeys> keys_;
    KXSmartPtr<ORVClass> class_;
};

using CORVCOMClasses = CORVCOMStaticCollection<IORVClasses, CORVCOMClass>;
extern template class CORVCOMStaticCollection<IORVClasses, CORVCOMClass>;
