// The DataObject over one native business object, as class objects, iterators, collections and the
// host hand it out. Scripts reach the attributes and foreign keys of its class by their names, and
// eight fixed members besides.
//
//   Set order = orders.NewObject()
//   order.ORDERNO = 4711                        ' an attribute, by its name
//   Set c = order.FK_CUSTOMER                   ' a foreign key: the referenced object, or Nothing
//   order.FK_CUSTOMER = "ID = 7"                ' set to the one object the condition selects
//   Set line = order.LINES(2)                   ' a vector attribute: its Collection, or an element
//   Set kf = order("PK")                        ' a key's values, as a KeyFields object
//   order.SaveObject
//   WScript.Echo order.GetAttr("ORDERNO"), order.Parent.Name  ' its class object
//
//   // The host: a data object whose class object is found from `start` up (CORVCOMUtil::GetClass).
//   orvcom::ComPtr<IDispatch> wrapper;
//   CORVCOMUtil::CreateDataObject(object, start, wrapper.Put());
//
// - Its parent is its class object (held for the object's whole life): a caller of the factory
//   gives the class object of the object's class, because the class look-ups walk through it.
// - Names: one numbering for the whole process, without regard to case. The fixed members keep
//   their DISPIDs 0x7FFFFFF8 (CopyFrom2) to 0x7FFFFFFF, Parent also as "get_Parent", and win over
//   an attribute of the same name (GetAttr still reads it); the first attribute or foreign-key name
//   the process resolves gets 1, the next 2, and so on. A name that two classes share has one DISPID;
//   an object whose class lacks the member answers DISP_E_MEMBERNOTFOUND. An unknown name, and every
//   name after the first, answers DISP_E_UNKNOWNNAME; unknown names are not kept. The tables are
//   shared by the threads of the process (a reader-writer lock) and kept per class by a number no
//   other class gets, so a class made where a destroyed one was never reads the old one's members;
//   a class's table goes with the class.
// - Invoke: a fixed DISPID with DISPATCH_METHOD calls that member (its argument count exactly). A
//   read (PROPERTYGET) of an attribute gives its value, of an object attribute or a foreign key a
//   data object or Nothing, of a vector attribute its Collection or, with one index, that element
//   (a non-integer index DISP_E_TYPEMISMATCH, argument 0); the default member read with a key name
//   gives a KeyFields object with the object's values of that key or foreign key. A write
//   (PROPERTYPUT) sets an attribute, a foreign key (a text: the one object that condition selects;
//   a data object; Null clears it; a KeyFields object over a key of the referenced class or over
//   the foreign key itself), or through the default member (key name, value) a key from a KeyFields
//   object. Set (PROPERTYPUTREF alone) is not served. Errors of the library arrive in EXCEPINFO with
//   their HRESULT, the source "DataObject object" and the catalogue text.
// - A data object handed out for a member stays the same object while the member refers to the same
//   native object: after the foreign key is set to another object, the next read gives a new one.
// - GetAttr reads an attribute or a foreign key by name, without regard to case (3070 for neither):
//   a value without a VARIANT form answers 3062; vector attributes give their Collection. SetAttr
//   writes an attribute (3070 for anything else, DISP_E_BADVARTYPE for a value without a data-model
//   form). DeepLoad, Delete and SaveObject report the native call's error status. An object without
//   a class answers 3021.
// - CopyFrom2 copies another data object of this process (E_INVALIDARG for anything else, one of
//   another process included): with automatic match the classes' default match, else the match
//   registered for the two classes. CopyFrom is CopyFrom2 with automatic match.
// - Repoint makes the object what a new one of the same class object over another native object
//   would be (the objects it handed out for members go), for an owner that holds the only
//   reference and hands the one object out again.
#pragma once

#include <cstdint>
#include <map>

#include "com/ORVComObject.h"
#include "model/ORVObject.h"

class ORVClass;

ORV_LIB_API inline constexpr ORVComErrorSource kDataObjectErrors{&IORVDataObject2::iid, u"DataObject object"};

class ORV_LIB_API CORVCOMObject : public CORVCComObjectRootEx,
                                  public orvcom::WithoutTypeInfo<IORVDataObject2>,
                                  public CORVCOMSupportErrorInfo<IORVDataObject>,
                                  public IORVObjectPrivate,
                                  public CORVCOMReporting<kDataObjectErrors> {
public:
    struct _Context {
        ORVObject object;
        IDispatch* parent = nullptr;  // the class object of the object's class
        int32_t refType = 0;
    };
    using Factory = CORVCOMFactory<_Context, CORVCOMObject, IDispatch>;
    struct ClassTable;
    // How a member is read.
    enum class MemberKind : int32_t { Value, Object, Vector, ForeignKey };

    CORVCOMObject();
    ~CORVCOMObject() override;

    HRESULT Init(const _Context& context);
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    // The class object for an object an owner (a class object, the class `ownerName`) hands out:
    // the owner itself for an object of its class or of a delta, else the class object of the
    // object's own class found from the owner up.
    static HRESULT ClassObjectOf(const ORVObject& object, IDispatch* owner, const KXString& ownerName,
                                 orvcom::ComPtr<IDispatch>& classObject);
    // A new data object of `object` under its class object, as IDispatch.
    static HRESULT New(const ORVObject& object, IDispatch* classObject, IDispatch** out);

    const ORVObject& GetObject() const noexcept { return object_; }
    // Only while the caller holds the only reference: no one sees the old object change.
    void Repoint(const ORVObject& object);

    HRESULT GetIDsOfNames(REFIID riid, const OLECHAR* const* names, uint32_t count, LCID lcid,
                          DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, uint32_t* argErr) override;

    HRESULT get_Parent(IDispatch** parent) override { return GetParentTo(parent); }
    HRESULT GetAttr(BSTR name, VARIANT* value) override;
    HRESULT SetAttr(BSTR name, VARIANT value) override;
    HRESULT DeepLoad() override;
    HRESULT Delete() override;
    HRESULT CopyFrom(IDispatch* source, VARIANT_BOOL deepCopy) override;
    HRESULT SaveObject() override;
    HRESULT CopyFrom2(IDispatch* source, VARIANT_BOOL deepCopy, VARIANT_BOOL autoMatch) override;

    HRESULT GetORVObject(ORVObject* object) override;

private:
    // What a member refers to, and the native object it was made for.
    struct MemberObject {
        CORVCOMChild<IDispatch> object;
        uintptr_t identity = 0;
    };

    IDispatch* Self() { return static_cast<IDispatch*>(static_cast<IORVDataObject2*>(this)); }
    // The member of a dynamic DISPID in this object's class, as member number (attributes, then the
    // foreign keys after them) * 4 + its MemberKind; negative for none.
    int32_t EntryOf(const ORVClass& owner, DISPID id);
    // Invoke's get and put paths of a member, and of the default member (-1).
    HRESULT GetPath(const ORVClass& owner, int32_t member, MemberKind kind, const DISPPARAMS& params, LCID lcid,
                    VARIANT* result, EXCEPINFO* excepInfo, uint32_t* argErr);
    HRESULT PutPath(const ORVClass& owner, int32_t member, MemberKind kind, const DISPPARAMS& params, LCID lcid,
                    EXCEPINFO* excepInfo, uint32_t* argErr);
    // The value of an attribute or foreign key, as GetAttr gives it.
    HRESULT ReadMember(const ORVClass& owner, int32_t member, VARIANT* out);
    // The value of an attribute that holds neither objects nor vectors.
    HRESULT ReadValue(uint32_t attribute, VARIANT* out);
    // The data object or Collection of what a member refers to, kept while the member refers to the
    // same native object.
    HRESULT GetComObjectFromAttribute(const ORVObject& referenced, const KXString& className, int32_t member,
                                      bool vector, VARIANT* out);
    // A KeyFields object with this object's values of the named key or foreign key.
    HRESULT GetKeyFields(const ORVClass& owner, const KXString& name, VARIANT* out);
    // Sets the named key or foreign key from a value.
    HRESULT SetKeyFields(const ORVClass& owner, const KXString& name, const VARIANT& value);
    HRESULT SetForeignKeyFields(const ORVClass& owner, uint32_t foreignKey, const VARIANT& keyFields);
    HRESULT StatusResult(const ORVStatus& status);

    ORVObject object_;
    orvcom::ComPtr<IDispatch> parentClass_;
    std::map<int32_t, MemberObject> memberObjects_;
    // The member table of the object's class (the class of that serial), found on first use.
    ClassTable* classTable_ = nullptr;
    uint64_t classSerial_ = 0;
};
