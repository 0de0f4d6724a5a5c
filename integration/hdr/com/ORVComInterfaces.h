// The library's Automation model "ORVCOMLib" 2.3: its identifiers, enumerations and interfaces, in
// place of a type library. Every class of the COM layer implements interfaces of this header, and
// callers in other deliverables (the server, scripts' hosts, the manager) call them.
//
//   orvcom::ComPtr<IAdapterManager> manager;
//   CoCreateInstance(CLSID_AdapterManager, nullptr, CLSCTX_INPROC_SERVER, IAdapterManager::iid,
//                    manager.PutVoid());
//   int32_t count = 0;
//   manager->get_Count(&count);
//
// - Each interface is a struct deriving IDispatch (or the interface it extends) with its IID as
//   `iid`; members return HRESULTs, the result of a member ("retval") is its last parameter. A
//   property is `get_X` / `put_X`, a method has its own name. The members are those the system's
//   scripts and clients were written against, at their fixed DISPIDs.
// - Each interface has a dispatch description (orvcom::DispatchTraits), so that an object derived
//   from orvcom::DispatchImpl<I> answers late-bound calls with these names, DISPIDs and defaults,
//   and the object RPC carries the interface between processes (ORVComProxies.cpp registers a typed
//   proxy for every one but the two data-object interfaces, whose names are each object's own).
// - The three private interfaces recover the native object behind a wrapper of this library. They
//   derive IUnknown only, carry native pointers and never cross processes: a proxy refuses them,
//   so an object of another process is "not an object of this library".
// - The enumerations are 32 bits wide, with the type library's exact values.
#pragma once

#include <cstdint>

#include "ComDispatch.h"
#include "ORVLibExport.h"

// Declares the GUIDs, enumerations and abstract interfaces that both the wrapper objects and their
// callers compile against; apart from defaulted destructors it holds no function bodies. Callers
// move along the result parameters: the manager yields an adapter, the adapter a connection, the
// connection its classes, services, transactions and deltas, and a class its iterators and data
// objects, while get_Parent leads back up. An interface grows by a derived struct with its own
// IID, so the order and signatures of the virtual functions already declared are part of the
// binary contract. The sections build on each other: interfaces use the enumerations, the dispatch
// descriptions and the IID aliases use the interfaces.
class ORVDelta;
// An incomplete type is enough here, because the native classes appear below just as pointer
// parameters of the private interfaces. Whoever calls or implements those functions must include
// the native class's own header.
class ORVObject;
class ORVStatus;

// ---- Identifiers ---------------------------------------------------------------------------------

inline constexpr GUID LIBID_ORVCOMLib = orvcom::Guid("{C4219636-A733-11D2-AD73-0008C7E0E2C0}");
inline constexpr uint16_t kORVCOMLibMajorVersion = 2;
inline constexpr uint16_t kORVCOMLibMinorVersion = 3;
// The application id the registered classes name.
inline constexpr GUID APPID_ORVCOMLib = orvcom::Guid("{C42196A3-A733-11D2-AD73-0008C7E0E2C0}");

// The GUIDs in this header differ in their first group alone, and the numbers are not handed out
// in order (Delta is 966A, between Adapter 964A and Transaction 964B). A new identifier therefore
// has to be checked against the whole header, interfaces and enumerations included, not just
// against its neighbours.
inline constexpr CLSID CLSID_DataObject = orvcom::Guid("{C4219644-A733-11D2-AD73-0008C7E0E2C0}");
inline constexpr CLSID CLSID_Collection = orvcom::Guid("{C4219645-A733-11D2-AD73-0008C7E0E2C0}");
inline constexpr CLSID CLSID_Iterator = orvcom::Guid("{C4219646-A733-11D2-AD73-0008C7E0E2C0}");
inline constexpr CLSID CLSID_Class = orvcom::Guid("{C4219647-A733-11D2-AD73-0008C7E0E2C0}");
inline constexpr CLSID CLSID_Connection = orvcom::Guid("{C4219648-A733-11D2-AD73-0008C7E0E2C0}");
inline constexpr CLSID CLSID_Adapter = orvcom::Guid("{C421964A-A733-11D2-AD73-0008C7E0E2C0}");
inline constexpr CLSID CLSID_Delta = orvcom::Guid("{C421966A-A733-11D2-AD73-0008C7E0E2C0}");
inline constexpr CLSID CLSID_Transaction = orvcom::Guid("{C421964B-A733-11D2-AD73-0008C7E0E2C0}");
// The three classes that clients create.
inline constexpr CLSID CLSID_AdapterManager = orvcom::Guid("{C42196A1-A733-11D2-AD73-0008C7E0E2C0}");
inline constexpr CLSID CLSID_DynamicProperties = orvcom::Guid("{C421966D-A733-11D2-AD73-0008C7E0E2C0}");
inline constexpr CLSID CLSID_MessageFile = orvcom::Guid("{C4219675-A733-11D2-AD73-0008C7E0E2C0}");

// ---- Enumerations --------------------------------------------------------------------------------

inline constexpr GUID TYPEID_DataTypeEnum = orvcom::Guid("{C421965C-A733-11D2-AD73-0008C7E0E2C0}");
// Numbering starts at 1, so a zeroed variable holds none of these enumerators, not even
// cUndefined. The fixed int32_t base lets the type carry any 32-bit number that a late-bound
// caller passes, so a switch over it needs a path for values not listed.
enum DataTypeEnum : int32_t {
    cUndefined = 1,
    cInteger = 2,
    cBoolean = 3,
    cFloat = 4,
    cDateTime = 5,
    cString = 6,
    cObject = 7,
    cValueList = 8,
    cObjectVector = 9,
    cUserDefined = 10,
    cDate = 11,
    cTime = 12,
};

inline constexpr GUID TYPEID_StatusSeverityTypeEnum = orvcom::Guid("{C421965B-A733-11D2-AD73-0008C7E0E2C0}");
// The values rise with seriousness, so severities can be compared as numbers and the worst of
// several is their maximum: of cWarning (1) and cError (2), that is 2.
enum StatusSeverityTypeEnum : int32_t { cOk = 0, cWarning = 1, cError = 2, cFatal = 3 };

inline constexpr GUID TYPEID_ServiceStateEnum = orvcom::Guid("{C421965F-A733-11D2-AD73-0008C7E0E2C0}");
enum ServiceStateEnum : int32_t { cNotStarted = 0, cRunning = 1, cCompleted = 2, cKilled = 3 };

inline constexpr GUID TYPEID_DeltaContextEnum = orvcom::Guid("{C4219673-A733-11D2-AD73-0008C7E0E2C0}");
// Zero is neither context. Because a script can pass any integer, CreateNewDelta on the connection
// checks for 1 or 2 and answers E_INVALIDARG otherwise, rather than relying on the parameter's
// type.
enum DeltaContextEnum : int32_t { cResync = 1, cNetChange = 2 };

inline constexpr GUID TYPEID_PropertyAttributesEnum = orvcom::Guid("{C421965A-A733-11D2-AD73-0008C7E0E2C0}");
// Bit flags, with cReadWrite as the union of cRead and cWrite (1 | 2 = 3). A property that is
// readable, writable, required and dynamic has 1 + 2 + 8 + 64 = 75. Test single bits with &; a
// comparison with == fails as soon as another flag is set.
enum PropertyAttributesEnum : int32_t {
    cRead = 1,
    cWrite = 2,
    cReadWrite = 3,
    cOptional = 4,
    cRequired = 8,
    cSecure = 16,
    cMutable = 32,
    cDynamic = 64,
    cRestrictive = 128,
};

inline constexpr GUID TYPEID_AttributeAccessEnum = orvcom::Guid("{C421965D-A733-11D2-AD73-0008C7E0E2C0}");
// Bits again, with the same numbers as cRead, cWrite and cReadWrite above, but a separate type
// with its own GUID. To ask for write access test value & cAttrWrite, which holds for 2 as well as
// for 3.
enum AttributeAccessEnum : int32_t { cAttrRead = 1, cAttrWrite = 2, cAttrReadWrite = 3 };

inline constexpr GUID TYPEID_ParameterDirectionEnum = orvcom::Guid("{C421965E-A733-11D2-AD73-0008C7E0E2C0}");
// The low values name the direction, with 3 being input | output, and 8 is added on top. An
// optional input parameter is 1 | 8 = 9, so remove the flag before comparing: 9 & ~8 gives 1,
// cParamInput. Such sums are no enumerators, which is why get_Direction returns a plain int32_t.
enum ParameterDirectionEnum : int32_t {
    cParamUnknown = 0,
    cParamInput = 1,
    cParamOutput = 2,
    cParamInputOutput = 3,
    cParamReturnValue = 4,
    cParamOptional = 8,  // a flag combined with one of the others
};

inline constexpr GUID TYPEID_ClassCapabilityEnum = orvcom::Guid("{C4219665-A733-11D2-AD73-0008C7E0E2C0}");
// One bit per ability, so a class that supports iterators, ordering and filters reports 1 + 2 + 16
// = 19. A new ability needs the next free power of two, 64; any other number would overlap
// existing bits.
enum ClassCapabilityEnum : int32_t {
    cIteratorSupport = 1,
    cOrderBySupport = 2,
    cPerformantCustomIteratorSupport = 4,
    cNetChangeIteratorSupport = 8,
    cFilterSupport = 16,
    cFastCountSupport = 32,
};

inline constexpr GUID TYPEID_ClassTypeEnum = orvcom::Guid("{C4219666-A733-11D2-AD73-0008C7E0E2C0}");
// Single kinds are powers of two and the cAll names are masks over them: cAllConcreteClass is 1 |
// 2 = 3, cAllClass is 1 | 2 | 4 = 7. The internal kinds, 8 and 16, lie outside both masks, so
// selecting by cAllClass leaves them out and a caller who wants them must add the bits.
enum ClassTypeEnum : int32_t {
    cMainClass = 1,
    cSubClass = 2,
    cAllConcreteClass = 3,
    cView = 4,
    cAllClass = 7,
    cInternalClass = 8,
    cInternalView = 16,
};

// ---- Interfaces ----------------------------------------------------------------------------------
// Declared before use; every one is defined below.

struct IORVAttribute;
// The interfaces name one another in circles: a class returns its attributes, and an attribute
// returns its related class. No order of definitions would satisfy that without these
// declarations; pointers to incomplete types are enough for the signatures.
struct IORVAttributes;
struct IORVClass;
struct IORVClasses;
struct IORVConnection;
struct IORVContextDict;
struct IORVDataObject;
struct IORVDelta;
struct IORVIterator;
struct IORVKey;
struct IORVKeyFields;
struct IORVKeys;
struct IORVParameter;
struct IORVParameters;
struct IORVProperties;
struct IORVProperty;
struct IORVService;
struct IORVServiceInstance;
struct IORVServices;
struct IORVStatus;
struct IORVStatusObject;

// Must be the last line of an interface, since it switches the access to protected and a member
// after it could not be called from outside. The protected destructor makes `delete` through an
// interface pointer a compile error, so an object's life ends through Release. It is declared
// without virtual and so adds no slot of its own to the function table. The macro brings its own
// semicolon.
#define ORV_COM_INTERFACE_END(Name) \
protected:                          \
    ~Name() = default;

// A business object. Its attributes and foreign keys are members too, named as in its class, which
// each object answers by name itself; these are the fixed members.
struct ORV_LIB_API IORVDataObject : IDispatch {
    // Each interface has to declare its own iid. A derived struct that left it out would still
    // compile, because the name would be found in the base, and QueryInterface for it would then
    // ask for the base interface.
    static constexpr IID iid = orvcom::Guid("{C4219637-A733-11D2-AD73-0008C7E0E2C0}");
    // The fixed DISPIDs sit at the top of the positive 32-bit range, far from the numbers that
    // attribute names receive, which count up from 1. That is what lets one Invoke tell a fixed
    // member from a class member by its number.
    virtual HRESULT get_Parent(IDispatch** parent) = 0;                      // 0x7FFFFFF9
    virtual HRESULT GetAttr(BSTR name, VARIANT* value) = 0;                  // 0x7FFFFFFA
    virtual HRESULT SetAttr(BSTR name, VARIANT value) = 0;                   // 0x7FFFFFFB
    virtual HRESULT DeepLoad() = 0;                                          // 0x7FFFFFFC
    virtual HRESULT Delete() = 0;                                            // 0x7FFFFFFD
    virtual HRESULT CopyFrom(IDispatch* source, VARIANT_BOOL deepCopy) = 0;  // 0x7FFFFFFE
    virtual HRESULT SaveObject() = 0;                                        // 0x7FFFFFFF
    ORV_COM_INTERFACE_END(IORVDataObject)
};

struct ORV_LIB_API IORVDataObject2 : IORVDataObject {
    static constexpr IID iid = orvcom::Guid("{C4219672-A733-11D2-AD73-0008C7E0E2C0}");
    // Adds the autoMatch choice as a new function in a derived interface instead of a third
    // parameter of CopyFrom, which would break callers built against that signature. Its DISPID
    // continues downwards, one below get_Parent's 0x7FFFFFF9.
    virtual HRESULT CopyFrom2(IDispatch* source, VARIANT_BOOL deepCopy,
                              VARIANT_BOOL autoMatch) = 0;  // 0x7FFFFFF8
    ORV_COM_INTERFACE_END(IORVDataObject2)
};

// The base of every collection; each collection interface adds its typed Item (DISPID 0).
struct ORV_LIB_API IORVStaticCollection : IDispatch {
    static constexpr IID iid = orvcom::Guid("{C421964F-A733-11D2-AD73-0008C7E0E2C0}");
    // The numbers 1, 2 and -4 are taken in every interface derived from this one, and 0 is left
    // for the typed Item. Derived members must avoid them, or two members would share one DISPID
    // in the merged description.
    virtual HRESULT get_Count(int32_t* count) = 0;            // 1
    // The name is `get_` followed by `_NewEnum`, hence the two underscores. DISPID -4 is
    // Automation's DISPID_NEWENUM, the number a script engine invokes for `For Each`; with any
    // other number the loop would not find the enumerator.
    virtual HRESULT get__NewEnum(IUnknown** enumerator) = 0;  // -4
    virtual HRESULT get_Parent(IDispatch** parent) = 0;       // 2
    ORV_COM_INTERFACE_END(IORVStaticCollection)
};

struct ORV_LIB_API IORVDynamicCollection : IORVStaticCollection {
    static constexpr IID iid = orvcom::Guid("{C4219654-A733-11D2-AD73-0008C7E0E2C0}");
    // DISPID 3 is left out between the base's 2 and this 4. Position in the function table and
    // DISPID are independent: early-bound callers depend on the order of declaration, late-bound
    // ones on the number.
    virtual HRESULT Append(IDispatch* object) = 0;  // 4
    virtual HRESULT Remove(VARIANT index) = 0;      // 5
    virtual HRESULT Clear() = 0;                    // 6
    ORV_COM_INTERFACE_END(IORVDynamicCollection)
};

// The elements of a vector attribute, as data objects.
struct ORV_LIB_API IORVCollection : IORVDynamicCollection {
    static constexpr IID iid = orvcom::Guid("{C4219638-A733-11D2-AD73-0008C7E0E2C0}");
    // DISPID 0 marks the default member, so a script can write `lines(2)` for `lines.Item(2)`. The
    // result is a plain IDispatch because a data object's members depend on its class and no
    // static interface could list them.
    virtual HRESULT get_Item(VARIANT index, IDispatch** item) = 0;  // 0
    ORV_COM_INTERFACE_END(IORVCollection)
};

// Can be walked with `For Each` but is not an IORVStaticCollection: it has no Count and no Item,
// and its Parent is 4 instead of 2. Code that queries for the collection interface will not get it
// from this definition.
struct ORV_LIB_API IORVIterator : IDispatch {
    static constexpr IID iid = orvcom::Guid("{C4219639-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT get__NewEnum(IUnknown** enumerator) = 0;    // -4
    // VARIANT_BOOL is a 16-bit type whose true is -1, not 1. Implementations should store
    // VARIANT_TRUE: with 1, a script's `Not more` would be the bitwise complement -2, which still
    // counts as true.
    virtual HRESULT Next(VARIANT_BOOL* more) = 0;               // 1
    // As with every interface pointer returned through a COM result parameter, the caller receives
    // a reference of its own and has to release it, which orvcom::ComPtr does when filled through
    // Put().
    virtual HRESULT get_CurrentObject(IDispatch** object) = 0;  // 2
    // Rows -1: all that are left.
    virtual HRESULT FetchArray(int32_t rows, VARIANT fields, VARIANT* values) = 0;  // 3
    virtual HRESULT get_Parent(IDispatch** parent) = 0;                             // 4
    virtual HRESULT Reset() = 0;                                                    // 5
    ORV_COM_INTERFACE_END(IORVIterator)
};

struct ORV_LIB_API IORVProperty : IDispatch {
    static constexpr IID iid = orvcom::Guid("{C4219652-A733-11D2-AD73-0008C7E0E2C0}");
    // The getter and the setter share DISPID 0, and the flags given to Invoke (PROPERTYGET or
    // PROPERTYPUT) choose between them. As the default member it allows
    // `connection.Properties("Provider") = "Other"` without naming Value.
    virtual HRESULT get_Value(VARIANT* value) = 0;            // 0
    virtual HRESULT put_Value(VARIANT value) = 0;             // 0
    // By the COM rules for strings, the object allocates a returned BSTR and the caller frees it
    // with SysFreeString, while a BSTR passed in stays the caller's. The same holds for the other
    // BSTR parameters in this header.
    virtual HRESULT get_Name(BSTR* name) = 0;                 // 1
    virtual HRESULT get_Type(DataTypeEnum* type) = 0;         // 2
    // A plain int32_t instead of PropertyAttributesEnum, because the result is a sum of flags, and
    // most sums, such as 75, are not enumerators.
    virtual HRESULT get_Attributes(int32_t* attributes) = 0;  // 3
    virtual HRESULT Values(VARIANT* choices) = 0;             // 4
    virtual HRESULT get_Parent(IDispatch** parent) = 0;       // 5
    ORV_COM_INTERFACE_END(IORVProperty)
};

struct ORV_LIB_API IORVProperty2 : IORVProperty {
    static constexpr IID iid = orvcom::Guid("{C4219671-A733-11D2-AD73-0008C7E0E2C0}");
    // Caption stands in a second interface, so a caller holding an IORVProperty, as get_Item of a
    // property collection returns it, must query for IORVProperty2 first. Late-bound callers reach
    // it by name if the object describes the derived interface.
    virtual HRESULT get_Caption(BSTR* caption) = 0;  // 6
    ORV_COM_INTERFACE_END(IORVProperty2)
};

struct ORV_LIB_API IORVClass : IDispatch {
    static constexpr IID iid = orvcom::Guid("{C421963A-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT GetObjects(BSTR condition, BSTR orderBy, int32_t batchSize,
                               IORVIterator** iterator) = 0;                                    // 1
    // Scripts may write `orders.NewObject()` and leave both arguments to the dispatch
    // description's defaults. A C++ caller goes through the function table, where no defaults
    // exist, and has to pass both.
    virtual HRESULT NewObject(VARIANT keyFields, VARIANT_BOOL native, IDispatch** object) = 0;  // 2
    virtual HRESULT FindObject(VARIANT keyFields, IDispatch** object) = 0;                      // 3
    virtual HRESULT DeleteObject(VARIANT keyFields) = 0;                                        // 4
    virtual HRESULT DeleteObjects(BSTR condition) = 0;                                          // 5
    virtual HRESULT AddKey(BSTR name, VARIANT attributes, BSTR hint) = 0;                       // 6
    virtual HRESULT AddForeignKey(BSTR name, VARIANT attributes, BSTR relatedClass,
                                  BSTR relatedKey) = 0;               // 7
    // DISPID 8 is skipped here, and IORVClass2 goes on from 16, so it is unused in both
    // interfaces. Keep the gap: renumbering the members after it would break clients that have
    // stored the numbers.
    virtual HRESULT get_Name(BSTR* name) = 0;                         // 9
    virtual HRESULT GetCount(BSTR condition, int32_t* count) = 0;     // 10
    virtual HRESULT get_Attributes(IORVAttributes** attributes) = 0;  // 11
    virtual HRESULT get_Keys(IORVKeys** keys) = 0;                    // 12
    virtual HRESULT get_Parent(IDispatch** parent) = 0;               // 13
    virtual HRESULT get_Capabilities(int32_t* capabilities) = 0;      // 14
    virtual HRESULT LoadObjects(BSTR condition, BSTR orderBy, int32_t batchSize,
                                IORVIterator** iterator) = 0;  // 15
    ORV_COM_INTERFACE_END(IORVClass)
};

struct ORV_LIB_API IORVClass2 : IORVClass {
    static constexpr IID iid = orvcom::Guid("{C4219667-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT AddVectorAttribute(BSTR attributeName, BSTR className, BSTR attributeClass,
                                       BSTR attributeVector) = 0;  // 16
    virtual HRESULT AddVectorCondition(BSTR attributeName, BSTR attributeClass,
                                       BSTR attributeVector) = 0;  // 17
    // Takes the delta as an interface pointer, as IORVConnection2::CreateNewDelta returns it, so
    // the result of that call can be passed straight on. IORVDelta is defined further down, which
    // the forward declaration above makes possible.
    virtual HRESULT GetObjectsFromDelta(IORVDelta* delta, BSTR condition, BSTR orderBy, int32_t batchSize,
                                        IORVIterator** iterator) = 0;                    // 18
    virtual HRESULT FlushObjects(IORVDelta* delta, BSTR condition) = 0;                  // 19
    virtual HRESULT get_IsInternalKeyAvailableOnNewObject(VARIANT_BOOL* available) = 0;  // 20
    ORV_COM_INTERFACE_END(IORVClass2)
};

struct ORV_LIB_API IORVAttributes : IORVStaticCollection {
    static constexpr IID iid = orvcom::Guid("{C4219651-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT get_Item(VARIANT index, IORVAttribute** item) = 0;  // 0
    ORV_COM_INTERFACE_END(IORVAttributes)
};

struct ORV_LIB_API IORVAttribute : IDispatch {
    static constexpr IID iid = orvcom::Guid("{C421964E-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT get_Name(BSTR* name) = 0;                   // 1
    virtual HRESULT get_Type(DataTypeEnum* type) = 0;           // 2
    virtual HRESULT get_Length(int32_t* length) = 0;            // 3
    virtual HRESULT get_Access(int32_t* access) = 0;            // 4 (AttributeAccessEnum bits)
    virtual HRESULT get_Stripped(VARIANT_BOOL* stripped) = 0;   // 5
    // Attributes otherwise expose getters alone; Stripped is the one member a client can write,
    // under the same DISPID 5 as its getter.
    virtual HRESULT put_Stripped(VARIANT_BOOL stripped) = 0;    // 5
    virtual HRESULT get_Parent(IDispatch** parent) = 0;         // 6
    virtual HRESULT get_RelatedClass(IORVClass** related) = 0;  // 7
    ORV_COM_INTERFACE_END(IORVAttribute)
};

struct ORV_LIB_API IORVKeys : IORVStaticCollection {
    static constexpr IID iid = orvcom::Guid("{C4219657-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT get_Item(VARIANT index, IORVKey** item) = 0;  // 0
    ORV_COM_INTERFACE_END(IORVKeys)
};

struct ORV_LIB_API IORVKey : IDispatch {
    // Unlike the collections, a key has no member with DISPID 0 and thus no default member:
    // scripts have to name what they want, for example `key.Name`.
    static constexpr IID iid = orvcom::Guid("{C4219658-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT get_Name(BSTR* name) = 0;                         // 1
    virtual HRESULT get_Foreign(VARIANT_BOOL* foreign) = 0;           // 2
    virtual HRESULT get_Attributes(IORVAttributes** attributes) = 0;  // 3
    virtual HRESULT get_RelatedClass(IORVClass** related) = 0;        // 4
    virtual HRESULT CreateKeyFields(IORVKeyFields** keyFields) = 0;   // 5
    virtual HRESULT get_Parent(IDispatch** parent) = 0;               // 6
    virtual HRESULT get_Hint(BSTR* hint) = 0;                         // 7
    ORV_COM_INTERFACE_END(IORVKey)
};

struct ORV_LIB_API IORVKey2 : IORVKey {
    static constexpr IID iid = orvcom::Guid("{C421966F-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT get_IsInternal(VARIANT_BOOL* internal) = 0;  // 8
    ORV_COM_INTERFACE_END(IORVKey2)
};

// One value per attribute of a key; the index of Value is a 1-based position or an attribute name.
struct ORV_LIB_API IORVKeyFields : IDispatch {
    // Looks like a collection but derives IDispatch directly. Count, the enumerator and the
    // default member have the usual numbers 1, -4 and 0, yet Parent is 4, not 2, so DISPIDs known
    // from IORVStaticCollection must not be assumed here.
    static constexpr IID iid = orvcom::Guid("{C4219660-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT get_Count(int32_t* count) = 0;                 // 1
    virtual HRESULT get__NewEnum(IUnknown** enumerator) = 0;       // -4
    virtual HRESULT get_Value(VARIANT index, VARIANT* value) = 0;  // 0
    // An indexed property: the index comes first and the new value last. In DISPPARAMS the
    // arguments are stored in reverse, so on a late-bound `kf("ID") = 7` rgvarg[0] holds the 7,
    // named DISPID_PROPERTYPUT, and rgvarg[1] the index.
    virtual HRESULT put_Value(VARIANT index, VARIANT value) = 0;   // 0
    virtual HRESULT get_Key(IORVKey** key) = 0;                    // 3
    virtual HRESULT put_Key(IORVKey* key) = 0;                     // 3
    virtual HRESULT get_Parent(IDispatch** parent) = 0;            // 4
    ORV_COM_INTERFACE_END(IORVKeyFields)
};

struct ORV_LIB_API IORVDelta : IDispatch {
    static constexpr IID iid = orvcom::Guid("{C4219668-A733-11D2-AD73-0008C7E0E2C0}");
    // Part of the interface even though CORVCOMDelta has no parent to give, so a caller should be
    // ready to get no object back.
    virtual HRESULT get_Parent(IDispatch** parent) = 0;                 // 1
    virtual HRESULT get_Properties(IORVProperties** properties) = 0;    // 2
    virtual HRESULT get_HasDeleteSupport(VARIANT_BOOL* supported) = 0;  // 3
    // Takes a typed data object where IORVDataObject::CopyFrom takes any IDispatch, so an
    // early-bound caller holding an iterator's CurrentObject has to query for IORVDataObject
    // first.
    virtual HRESULT Delete(IORVDataObject* object) = 0;                 // 4
    virtual HRESULT DeleteAll() = 0;                                    // 5
    virtual HRESULT Reset(IORVProperties** properties) = 0;             // 6
    virtual HRESULT Flush(IORVProperties** properties) = 0;             // 7
    ORV_COM_INTERFACE_END(IORVDelta)
};

struct ORV_LIB_API IORVProperties : IORVStaticCollection {
    static constexpr IID iid = orvcom::Guid("{C4219653-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT get_Item(VARIANT index, IORVProperty** item) = 0;  // 0
    ORV_COM_INTERFACE_END(IORVProperties)
};

struct ORV_LIB_API IORVProperties2 : IORVProperties {
    static constexpr IID iid = orvcom::Guid("{C4219670-A733-11D2-AD73-0008C7E0E2C0}");
    // The option string "/name:"value" " of every property with a value; null when there is none.
    virtual HRESULT ToString(BSTR* text) = 0;  // 5
    ORV_COM_INTERFACE_END(IORVProperties2)
};

struct ORV_LIB_API IORVDynamicProperties : IORVProperties2 {
    static constexpr IID iid = orvcom::Guid("{C421966C-A733-11D2-AD73-0008C7E0E2C0}");
    // This interface extends the property branch, not IORVDynamicCollection, and its numbers
    // differ from that one: 6 is AddNewProperty here but Clear there, and Remove is 7 instead of
    // 5. A DISPID cached from one kind of collection calls the wrong member on the other.
    virtual HRESULT AddNewProperty(BSTR name, VARIANT value, BSTR caption, int32_t attributes,
                                   VARIANT values) = 0;          // 6
    virtual HRESULT Remove(VARIANT index) = 0;                   // 7
    virtual HRESULT Clear() = 0;                                 // 8
    virtual HRESULT FromProperties(IORVProperties* source) = 0;  // 9
    ORV_COM_INTERFACE_END(IORVDynamicProperties)
};

struct ORV_LIB_API IORVConnection : IDispatch {
    static constexpr IID iid = orvcom::Guid("{C421963C-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT Open(BSTR connectString) = 0;                                                       // 1
    virtual HRESULT Close() = 0;                                                                        // 2
    virtual HRESULT get_Active(VARIANT_BOOL* active) = 0;                                               // 3
    virtual HRESULT get_Classes(IORVClasses** classes) = 0;                                             // 4
    virtual HRESULT get_Properties(IORVProperties** properties) = 0;                                    // 5
    // Returned as IDispatch although IORVTransaction exists. Scripts can use it at once; a C++
    // caller has to query for IORVTransaction before it can call Commit or Rollback through the
    // function table.
    virtual HRESULT BeginTransaction(BSTR name, VARIANT_BOOL autoCommit, IDispatch** transaction) = 0;  // 6
    virtual HRESULT get_Status(IORVStatus** status) = 0;                                                // 7
    virtual HRESULT get_Services(IORVServices** services) = 0;                                          // 8
    virtual HRESULT get_Parent(IDispatch** parent) = 0;                                                 // 9
    virtual HRESULT get_SchemaType(BSTR* schemaType) = 0;                                               // 10
    ORV_COM_INTERFACE_END(IORVConnection)
};

struct ORV_LIB_API IORVConnection2 : IORVConnection {
    static constexpr IID iid = orvcom::Guid("{C4219669-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT get_HasDeltaSupport(VARIANT_BOOL* supported) = 0;  // 11
    // Declared in the second connection interface, while IORVAdapter::NewConnection returns the
    // first. An early-bound caller therefore queries for IORVConnection2 before asking for delta
    // support or a delta.
    virtual HRESULT CreateNewDelta(IORVProperties* deltaProperties, DeltaContextEnum context,
                                   IORVDelta** delta) = 0;                // 12
    virtual HRESULT SetConnectionProperty(BSTR name, VARIANT value) = 0;  // 13
    ORV_COM_INTERFACE_END(IORVConnection2)
};

struct ORV_LIB_API IORVClasses : IORVStaticCollection {
    static constexpr IID iid = orvcom::Guid("{C4219650-A733-11D2-AD73-0008C7E0E2C0}");
    // Items are typed as IORVClass; the members for deltas and vector attributes need a query for
    // IORVClass2.
    virtual HRESULT get_Item(VARIANT index, IORVClass** item) = 0;  // 0
    ORV_COM_INTERFACE_END(IORVClasses)
};

// The statuses of an operation: a list of sub-statuses.
struct ORV_LIB_API IORVStatus : IDispatch {
    static constexpr IID iid = orvcom::Guid("{C4219640-A733-11D2-AD73-0008C7E0E2C0}");
    // The index is an int32_t, not a VARIANT as in the collections above: sub-statuses are found
    // by position alone, since they have no names to look up.
    virtual HRESULT get_Item(int32_t index, IORVStatusObject** item) = 0;  // 0
    virtual HRESULT get_Count(int32_t* count) = 0;                         // 1
    virtual HRESULT get__NewEnum(IUnknown** enumerator) = 0;               // -4
    virtual HRESULT Clear() = 0;                                           // 2
    virtual HRESULT get_Severity(StatusSeverityTypeEnum* severity) = 0;    // 3
    virtual HRESULT get_Parent(IDispatch** parent) = 0;                    // 4
    ORV_COM_INTERFACE_END(IORVStatus)
};

// One status, itself a collection of its own sub-statuses.
struct ORV_LIB_API IORVStatusObject : IDispatch {
    // Because its items are again IORVStatusObject, statuses form a tree. To see every message a
    // caller recurses, reading Count and then each Item, and ends at objects whose Count is 0.
    static constexpr IID iid = orvcom::Guid("{C4219642-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT get_Item(int32_t index, IORVStatusObject** item) = 0;  // 0
    virtual HRESULT get_Count(int32_t* count) = 0;                         // 1
    virtual HRESULT get__NewEnum(IUnknown** enumerator) = 0;               // -4
    virtual HRESULT get_Number(int32_t* number) = 0;                       // 2
    virtual HRESULT get_Description(BSTR* description) = 0;                // 3
    virtual HRESULT get_Source(BSTR* source) = 0;                          // 4
    virtual HRESULT get_Severity(StatusSeverityTypeEnum* severity) = 0;    // 5
    virtual HRESULT get_Context(IORVContextDict** context) = 0;            // 6
    virtual HRESULT get_Parent(IDispatch** parent) = 0;                    // 7
    ORV_COM_INTERFACE_END(IORVStatusObject)
};

// The named values of a status, by position or by name.
struct ORV_LIB_API IORVContextDict : IDispatch {
    static constexpr IID iid = orvcom::Guid("{C4219641-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT get_Item(VARIANT index, VARIANT* value) = 0;  // 0
    virtual HRESULT get_Count(int32_t* count) = 0;                // 1
    // The dictionary has no enumerator, so `For Each` does not work on it. To list it, run over
    // the positions up to Count, get each name here and its value from Item with the same
    // position.
    virtual HRESULT get_Name(int32_t index, BSTR* name) = 0;      // 2
    virtual HRESULT Exists(BSTR name, VARIANT_BOOL* exists) = 0;  // 3
    virtual HRESULT get_Parent(IDispatch** parent) = 0;           // 4
    ORV_COM_INTERFACE_END(IORVContextDict)
};

struct ORV_LIB_API IORVServices : IORVStaticCollection {
    static constexpr IID iid = orvcom::Guid("{C4219661-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT get_Item(VARIANT index, IORVService** item) = 0;  // 0
    ORV_COM_INTERFACE_END(IORVServices)
};

struct ORV_LIB_API IORVService : IDispatch {
    static constexpr IID iid = orvcom::Guid("{C4219662-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT get_Name(BSTR* name) = 0;                                // 1
    virtual HRESULT get_Async(VARIANT_BOOL* async) = 0;                      // 2
    // A service is the description, and each run has an instance of its own: a client creates one,
    // sets values through its Parameters, calls Start and then reads State. DefaultParameters
    // belongs to the service, Parameters to the instance.
    virtual HRESULT CreateInstance(IORVServiceInstance** instance) = 0;      // 3
    virtual HRESULT get_DefaultParameters(IORVParameters** parameters) = 0;  // 4
    virtual HRESULT get_Parent(IDispatch** parent) = 0;                      // 5
    ORV_COM_INTERFACE_END(IORVService)
};

struct ORV_LIB_API IORVServiceInstance : IDispatch {
    static constexpr IID iid = orvcom::Guid("{C4219663-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT get_Name(BSTR* name) = 0;                         // 1
    virtual HRESULT get_State(ServiceStateEnum* state) = 0;           // 2
    virtual HRESULT Start(VARIANT_BOOL asynchronous) = 0;             // 3
    virtual HRESULT Stop() = 0;                                       // 4
    virtual HRESULT get_Parameters(IORVParameters** parameters) = 0;  // 5
    virtual HRESULT get_Parent(IDispatch** parent) = 0;               // 6
    ORV_COM_INTERFACE_END(IORVServiceInstance)
};

struct ORV_LIB_API IORVParameters : IORVStaticCollection {
    static constexpr IID iid = orvcom::Guid("{C4219656-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT get_Item(VARIANT index, IORVParameter** item) = 0;  // 0
    ORV_COM_INTERFACE_END(IORVParameters)
};

// Close to IORVProperty but not interchangeable: 3 is Direction here and Attributes there, and
// Parent is 4 instead of 5.
struct ORV_LIB_API IORVParameter : IDispatch {
    static constexpr IID iid = orvcom::Guid("{C4219655-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT get_Value(VARIANT* value) = 0;          // 0
    virtual HRESULT put_Value(VARIANT value) = 0;           // 0
    virtual HRESULT get_Name(BSTR* name) = 0;               // 1
    virtual HRESULT get_Type(DataTypeEnum* type) = 0;       // 2
    virtual HRESULT get_Direction(int32_t* direction) = 0;  // 3 (ParameterDirectionEnum)
    virtual HRESULT get_Parent(IDispatch** parent) = 0;     // 4
    ORV_COM_INTERFACE_END(IORVParameter)
};

struct ORV_LIB_API IORVAdapter : IDispatch {
    static constexpr IID iid = orvcom::Guid("{C421963E-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT get_Name(BSTR* name) = 0;                        // 1
    virtual HRESULT get_Writable(VARIANT_BOOL* writable) = 0;        // 2
    virtual HRESULT get_Readable(VARIANT_BOOL* readable) = 0;        // 3
    virtual HRESULT NewConnection(IORVConnection** connection) = 0;  // 4
    virtual HRESULT get_Parent(IDispatch** parent) = 0;              // 5
    ORV_COM_INTERFACE_END(IORVAdapter)
};

struct ORV_LIB_API IORVTransaction : IDispatch {
    static constexpr IID iid = orvcom::Guid("{C421963B-A733-11D2-AD73-0008C7E0E2C0}");
    // AutoCommit can still be changed after the transaction has begun, whereas End takes its own
    // autoCommit argument for that one call.
    virtual HRESULT get_AutoCommit(VARIANT_BOOL* autoCommit) = 0;  // 1
    virtual HRESULT put_AutoCommit(VARIANT_BOOL autoCommit) = 0;   // 1
    virtual HRESULT get_Active(VARIANT_BOOL* active) = 0;          // 2
    virtual HRESULT Restart() = 0;                                 // 3
    virtual HRESULT Commit() = 0;                                  // 4
    virtual HRESULT Rollback() = 0;                                // 5
    virtual HRESULT End(VARIANT_BOOL autoCommit) = 0;              // 6
    virtual HRESULT get_Parent(IDispatch** parent) = 0;            // 7
    ORV_COM_INTERFACE_END(IORVTransaction)
};

// The entry object: the installed adapters by position and name.
struct ORV_LIB_API IAdapterManager : IDispatch {
    static constexpr IID iid = orvcom::Guid("{C42196A2-A733-11D2-AD73-0008C7E0E2C0}");
    // The default member gives a name, not an adapter, and accepts a position alone; GetAdapter
    // takes a VARIANT and so serves both positions and names. Count is 2 here, not the
    // collections' 1, and there is no enumerator, so scripts loop by number.
    virtual HRESULT Item(int32_t index, BSTR* name) = 0;                   // 0
    virtual HRESULT GetAdapter(VARIANT index, IORVAdapter** adapter) = 0;  // 1
    virtual HRESULT get_Count(int32_t* count) = 0;                         // 2
    virtual HRESULT get_Parent(IDispatch** parent) = 0;                    // 3
    ORV_COM_INTERFACE_END(IAdapterManager)
};

// A message catalogue for scripts. Init's arguments are taken by position: folder, file name,
// language.
struct ORV_LIB_API IORVMessageFile : IDispatch {
    static constexpr IID iid = orvcom::Guid("{C4219674-A733-11D2-AD73-0008C7E0E2C0}");
    // The outcome is a Boolean result besides the HRESULT, so a caller has to look at both: a
    // successful HRESULT by itself does not say that the catalogue is valid.
    virtual HRESULT Init(BSTR folder, BSTR fileName, BSTR language, VARIANT_BOOL* valid) = 0;  // 1
    virtual HRESULT GetLanguage(BSTR* language) = 0;                                           // 2
    virtual HRESULT SetLanguage(BSTR language, VARIANT_BOOL* valid) = 0;                       // 3
    virtual HRESULT IsValid(VARIANT_BOOL* valid) = 0;                                          // 4
    // Six VARIANT parameters stand in for a variable argument list. All are part of the signature,
    // so a C++ caller with fewer values must still pass something, such as an empty VARIANT, for
    // the rest.
    virtual HRESULT FormatMessage(int32_t number, VARIANT p1, VARIANT p2, VARIANT p3, VARIANT p4, VARIANT p5,
                                  VARIANT p6, BSTR* text) = 0;  // 5
    ORV_COM_INTERFACE_END(IORVMessageFile)
};

// ---- Private interfaces (this process only) -----------------------------------------------------

// On status collections: a copy of the wrapped status.
struct ORV_LIB_API IORVStatusPrivate : IUnknown {
    // The private interfaces carry no DISPIDs and get no dispatch description, as they derive
    // IUnknown. They are reached by QueryInterface alone, and whether that succeeds is the test
    // for a wrapper of this library.
    static constexpr IID iid = orvcom::Guid("{C4219664-A733-11D2-AD73-0008C7E0E2C0}");
    // The caller supplies the ORVStatus that is filled, so the pointer must refer to a constructed
    // object.
    virtual HRESULT GetORVStatus(ORVStatus* status) = 0;
    ORV_COM_INTERFACE_END(IORVStatusPrivate)
};

// On deltas: the native delta, which the wrapper keeps alive while it lives.
struct ORV_LIB_API IORVDeltaPrivate : IUnknown {
    static constexpr IID iid = orvcom::Guid("{C421966B-A733-11D2-AD73-0008C7E0E2C0}");
    // Hands out a plain pointer without a reference of its own, so keep the wrapper referenced for
    // as long as the native delta is in use.
    virtual HRESULT GetORVDelta(ORVDelta** delta) = 0;
    ORV_COM_INTERFACE_END(IORVDeltaPrivate)
};

// On data objects: a new handle of the native object.
struct ORV_LIB_API IORVObjectPrivate : IUnknown {
    static constexpr IID iid = orvcom::Guid("{C421963F-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT GetORVObject(ORVObject* object) = 0;
    ORV_COM_INTERFACE_END(IORVObjectPrivate)
};

#undef ORV_COM_INTERFACE_END

// ---- Dispatch descriptions -----------------------------------------------------------------------
// Defined in ORVComDispatch.cpp, a base's members included.

#define ORV_COM_DESCRIBED(Itf)                         \
    template <>                                        \
    struct ORV_LIB_API DispatchTraits<Itf> {           \
        static const DispatchInterface& Description(); \
    };

namespace orvcom {
// Declares an explicit specialization for each dispatchable interface. C++ requires it to be
// visible before anything instantiates DispatchTraits for that interface, and inside the namespace
// of the primary template, hence its place in this header. A new interface needs a line here and a
// definition of Description(), otherwise the link fails as soon as the declared function is used.
ORV_COM_DESCRIBED(IORVDataObject)
ORV_COM_DESCRIBED(IORVDataObject2)
ORV_COM_DESCRIBED(IORVStaticCollection)
ORV_COM_DESCRIBED(IORVDynamicCollection)
ORV_COM_DESCRIBED(IORVCollection)
ORV_COM_DESCRIBED(IORVIterator)
ORV_COM_DESCRIBED(IORVProperty)
ORV_COM_DESCRIBED(IORVProperty2)
ORV_COM_DESCRIBED(IORVClass)
ORV_COM_DESCRIBED(IORVClass2)
ORV_COM_DESCRIBED(IORVAttributes)
ORV_COM_DESCRIBED(IORVAttribute)
ORV_COM_DESCRIBED(IORVKeys)
ORV_COM_DESCRIBED(IORVKey)
ORV_COM_DESCRIBED(IORVKey2)
ORV_COM_DESCRIBED(IORVKeyFields)
ORV_COM_DESCRIBED(IORVDelta)
ORV_COM_DESCRIBED(IORVProperties)
ORV_COM_DESCRIBED(IORVProperties2)
ORV_COM_DESCRIBED(IORVDynamicProperties)
ORV_COM_DESCRIBED(IORVConnection)
ORV_COM_DESCRIBED(IORVConnection2)
ORV_COM_DESCRIBED(IORVClasses)
ORV_COM_DESCRIBED(IORVStatus)
ORV_COM_DESCRIBED(IORVStatusObject)
ORV_COM_DESCRIBED(IORVContextDict)
ORV_COM_DESCRIBED(IORVServices)
ORV_COM_DESCRIBED(IORVService)
ORV_COM_DESCRIBED(IORVServiceInstance)
ORV_COM_DESCRIBED(IORVParameters)
ORV_COM_DESCRIBED(IORVParameter)
ORV_COM_DESCRIBED(IORVAdapter)
ORV_COM_DESCRIBED(IORVTransaction)
ORV_COM_DESCRIBED(IAdapterManager)
ORV_COM_DESCRIBED(IORVMessageFile)
}  // namespace orvcom

#undef ORV_COM_DESCRIBED

// The IIDs under their type-library names.
inline constexpr IID IID_IORVDataObject = IORVDataObject::iid;
// These constants are copies of the iid members, with the same value but a different address.
// Compare IIDs by value; a pointer comparison between IID_IORVDataObject2 and IORVDataObject2::iid
// would fail.
inline constexpr IID IID_IORVDataObject2 = IORVDataObject2::iid;
inline constexpr IID IID_IORVStaticCollection = IORVStaticCollection::iid;
inline constexpr IID IID_IORVDynamicCollection = IORVDynamicCollection::iid;
inline constexpr IID IID_IORVCollection = IORVCollection::iid;
inline constexpr IID IID_IORVIterator = IORVIterator::iid;
inline constexpr IID IID_IORVProperty = IORVProperty::iid;
inline constexpr IID IID_IORVProperty2 = IORVProperty2::iid;
inline constexpr IID IID_IORVClass = IORVClass::iid;
inline constexpr IID IID_IORVClass2 = IORVClass2::iid;
inline constexpr IID IID_IORVAttributes = IORVAttributes::iid;
inline constexpr IID IID_IORVAttribute = IORVAttribute::iid;
inline constexpr IID IID_IORVKeys = IORVKeys::iid;
inline constexpr IID IID_IORVKey = IORVKey::iid;
inline constexpr IID IID_IORVKey2 = IORVKey2::iid;
inline constexpr IID IID_IORVKeyFields = IORVKeyFields::iid;
inline constexpr IID IID_IORVDelta = IORVDelta::iid;
inline constexpr IID IID_IORVProperties = IORVProperties::iid;
inline constexpr IID IID_IORVProperties2 = IORVProperties2::iid;
inline constexpr IID IID_IORVDynamicProperties = IORVDynamicProperties::iid;
inline constexpr IID IID_IORVConnection = IORVConnection::iid;
inline constexpr IID IID_IORVConnection2 = IORVConnection2::iid;
inline constexpr IID IID_IORVClasses = IORVClasses::iid;
inline constexpr IID IID_IORVStatus = IORVStatus::iid;
inline constexpr IID IID_IORVStatusObject = IORVStatusObject::iid;
inline constexpr IID IID_IORVContextDict = IORVContextDict::iid;
inline constexpr IID IID_IORVServices = IORVServices::iid;
inline constexpr IID IID_IORVService = IORVService::iid;
inline constexpr IID IID_IORVServiceInstance = IORVServiceInstance::iid;
inline constexpr IID IID_IORVParameters = IORVParameters::iid;
inline constexpr IID IID_IORVParameter = IORVParameter::iid;
inline constexpr IID IID_IORVAdapter = IORVAdapter::iid;
inline constexpr IID IID_IORVTransaction = IORVTransaction::iid;
inline constexpr IID IID_IAdapterManager = IAdapterManager::iid;
inline constexpr IID IID_IORVMessageFile = IORVMessageFile::iid;
// The aliases include the private interfaces too, though those have no entry among the dispatch
// descriptions. A new interface should get its alias here, after its definition, since the
// initializer reads its iid.
inline constexpr IID IID_IORVStatusPrivate = IORVStatusPrivate::iid;
inline constexpr IID IID_IORVDeltaPrivate = IORVDeltaPrivate::iid;
inline constexpr IID IID_IORVObjectPrivate = IORVObjectPrivate::iid;
