// The typed proxies of the library's interfaces, so that each crosses processes as its own interface
// through the object RPC. Every program that loads the library has them, so both ends of a channel
// do. The data-object interfaces have none: a data object's names are those of its class, which
// only the object itself answers, so data objects cross as IDispatch.
#include "RpcProxy.h"
#include "com/ORVComInterfaces.h"

namespace {

using orvrpc::TypedProxy;

// ---- Collections ---------------------------------------------------------------------------------

template <class Itf>
class StaticCollectionProxy : public TypedProxy<Itf> {
public:
    using TypedProxy<Itf>::TypedProxy;
    // The member pointer names IORVStaticCollection, which declares the method, so Itf has to
    // derive from it. The base class depends on Itf, hence this->template: without it the compiler
    // would not look for Forward in the base and would read the angle bracket as a comparison.
    HRESULT get_Count(int32_t* count) override {
        return this->template Forward<&IORVStaticCollection::get_Count>(count);
    }
    // The enumerator is typed IUnknown, as in ORVComNewEnum, so the caller queries it for the
    // enumeration interface it needs.
    HRESULT get__NewEnum(IUnknown** enumerator) override {
        return this->template Forward<&IORVStaticCollection::get__NewEnum>(enumerator);
    }
    // A proxy keeps no parent of its own; the answer is the object's. For a
    // CORVCOMDynamicProperties behind it that is E_NOTIMPL with a null pointer.
    HRESULT get_Parent(IDispatch** parent) override {
        return this->template Forward<&IORVStaticCollection::get_Parent>(parent);
    }
};

// Adds typed item access. Itf is the interface the proxy implements and Base the one that declares
// get_Item: they are the same for IORVAttributes, but Properties2ProxyOf passes IORVProperties as
// Base for a derived Itf. ItemItf is the type of the result, so an item arrives as its own
// interface, for example IORVAttribute, without a further query by the caller.
template <class Itf, class Base, class ItemItf>
class ItemCollectionProxy : public StaticCollectionProxy<Itf> {
public:
    using StaticCollectionProxy<Itf>::StaticCollectionProxy;
    // The index goes on as it came. Whether it is a number or a name is decided by the object, as
    // in CORVCOMDynamicProperties::Position, so errors for a bad index come from there too.
    HRESULT get_Item(VARIANT index, ItemItf** item) override {
        return this->template Forward<&Base::get_Item>(index, item);
    }
};

using StaticProxy = StaticCollectionProxy<IORVStaticCollection>;
using AttributesProxy = ItemCollectionProxy<IORVAttributes, IORVAttributes, IORVAttribute>;
using KeysProxy = ItemCollectionProxy<IORVKeys, IORVKeys, IORVKey>;
using ClassesProxy = ItemCollectionProxy<IORVClasses, IORVClasses, IORVClass>;
using ServicesProxy = ItemCollectionProxy<IORVServices, IORVServices, IORVService>;
using ParametersProxy = ItemCollectionProxy<IORVParameters, IORVParameters, IORVParameter>;
using PropertiesProxy = ItemCollectionProxy<IORVProperties, IORVProperties, IORVProperty>;

// Adds the changing methods for both IORVDynamicCollection and IORVCollection. It stays a template
// so that CollectionProxy can build on it with its own interface as Itf.
template <class Itf>
class DynamicCollectionProxyOf : public StaticCollectionProxy<Itf> {
public:
    using StaticCollectionProxy<Itf>::StaticCollectionProxy;
    // The element goes as plain IDispatch, which is how data objects cross. Turning it back into a
    // native object is left to the collection, as CORVCOMCollection::Append does.
    HRESULT Append(IDispatch* object) override {
        return this->template Forward<&IORVDynamicCollection::Append>(object);
    }
    HRESULT Remove(VARIANT index) override {
        return this->template Forward<&IORVDynamicCollection::Remove>(index);
    }
    HRESULT Clear() override { return this->template Forward<&IORVDynamicCollection::Clear>(); }
};
using DynamicCollectionProxy = DynamicCollectionProxyOf<IORVDynamicCollection>;

// Combines the changing methods with get_Item. ItemCollectionProxy is not added as a second base,
// since each of the two would bring its own TypedProxy. The base is a concrete class here, so
// Forward can be called without this->template.
class CollectionProxy final : public DynamicCollectionProxyOf<IORVCollection> {
public:
    using DynamicCollectionProxyOf::DynamicCollectionProxyOf;
    // Items are IDispatch because the elements of such a collection are data objects, which have
    // no typed proxy.
    HRESULT get_Item(VARIANT index, IDispatch** item) override {
        return Forward<&IORVCollection::get_Item>(index, item);
    }
};

// Carries get_Item from IORVProperties and ToString from IORVProperties2 into a proxy for Itf.
// Each member pointer names the interface that declares the method, so the same code serves
// IORVProperties2 and the IORVDynamicProperties derived from it.
template <class Itf>
class Properties2ProxyOf : public ItemCollectionProxy<Itf, IORVProperties, IORVProperty> {
public:
    using ItemCollectionProxy<Itf, IORVProperties, IORVProperty>::ItemCollectionProxy;
    HRESULT ToString(BSTR* text) override { return this->template Forward<&IORVProperties2::ToString>(text); }
};
using Properties2Proxy = Properties2ProxyOf<IORVProperties2>;

class DynamicPropertiesProxy final : public Properties2ProxyOf<IORVDynamicProperties> {
public:
    using Properties2ProxyOf::Properties2ProxyOf;
    using D = IORVDynamicProperties;
    // The five arguments all cross, although CORVCOMDynamicProperties reads only name, value and
    // caption. Which of them count is the object's decision, not the proxy's.
    HRESULT AddNewProperty(BSTR name, VARIANT value, BSTR caption, int32_t attributes,
                           VARIANT values) override {
        return Forward<&D::AddNewProperty>(name, value, caption, attributes, values);
    }
    HRESULT Remove(VARIANT index) override { return Forward<&D::Remove>(index); }
    HRESULT Clear() override { return Forward<&D::Clear>(); }
    // The source crosses as an interface pointer and not as data. CORVCOMDynamicProperties calls
    // back on it for the count and then, for each property, get_Item, get_Name, get_Type,
    // get_Value and get_Caption at most. Ten properties can thus take 1 + 10 * 5 = 51 calls, apart
    // from the interface queries, if the source lives in the caller's process.
    HRESULT FromProperties(IORVProperties* source) override { return Forward<&D::FromProperties>(source); }
};

// ---- Model objects -------------------------------------------------------------------------------

class IteratorProxy final : public TypedProxy<IORVIterator> {
public:
    using TypedProxy::TypedProxy;
    using I = IORVIterator;
    // The iterator's enumerator is a separate object from the iterator, so a caller holds and
    // releases the two independently.
    HRESULT get__NewEnum(IUnknown** enumerator) override { return Forward<&I::get__NewEnum>(enumerator); }
    HRESULT Next(VARIANT_BOOL* more) override { return Forward<&I::Next>(more); }
    // The object is IDispatch because data objects cross that way. Next and this method are
    // forwarded one by one, so a loop over both makes two calls for each step.
    HRESULT get_CurrentObject(IDispatch** object) override { return Forward<&I::get_CurrentObject>(object); }
    // Takes a number of rows in a single call and brings the values back in one VARIANT, which the
    // caller clears. Between processes this saves the calls a loop over Next would make.
    HRESULT FetchArray(int32_t rows, VARIANT fields, VARIANT* values) override {
        return Forward<&I::FetchArray>(rows, fields, values);
    }
    HRESULT get_Parent(IDispatch** parent) override { return Forward<&I::get_Parent>(parent); }
    HRESULT Reset() override { return Forward<&I::Reset>(); }
};

// Shared by IORVProperty and IORVProperty2. The alias names IORVProperty for both, since that
// interface declares all the methods forwarded here; only the proxy's own type changes with Itf.
template <class Itf>
class PropertyProxyOf : public TypedProxy<Itf> {
public:
    using TypedProxy<Itf>::TypedProxy;
    using P = IORVProperty;
    HRESULT get_Value(VARIANT* value) override { return this->template Forward<&P::get_Value>(value); }
    // The VARIANT is passed by value, but by COM rules a string or interface inside it stays the
    // caller's, who clears it after the call.
    HRESULT put_Value(VARIANT value) override { return this->template Forward<&P::put_Value>(value); }
    HRESULT get_Name(BSTR* name) override { return this->template Forward<&P::get_Name>(name); }
    // Callers may need the type before the value: FromProperties asks for it first and leaves out
    // get_Value when it is cUndefined.
    HRESULT get_Type(DataTypeEnum* type) override { return this->template Forward<&P::get_Type>(type); }
    HRESULT get_Attributes(int32_t* attributes) override {
        return this->template Forward<&P::get_Attributes>(attributes);
    }
    HRESULT Values(VARIANT* choices) override { return this->template Forward<&P::Values>(choices); }
    HRESULT get_Parent(IDispatch** parent) override { return this->template Forward<&P::get_Parent>(parent); }
};
using PropertyProxy = PropertyProxyOf<IORVProperty>;

// Only the caption is added to the base. A caller that holds an IORVProperty reaches it by a query
// for IORVProperty2, as FromProperties does, and has to cope with objects that refuse the query.
class Property2Proxy final : public PropertyProxyOf<IORVProperty2> {
public:
    using PropertyProxyOf::PropertyProxyOf;
    HRESULT get_Caption(BSTR* caption) override { return Forward<&IORVProperty2::get_Caption>(caption); }
};

// Serves IORVClass directly and IORVClass2 through Class2Proxy. Data objects come back as
// IDispatch, while iterators, attributes and keys come back as their own interfaces, which have
// typed proxies registered at the end.
template <class Itf>
class ClassProxyOf : public TypedProxy<Itf> {
public:
    using TypedProxy<Itf>::TypedProxy;
    using C = IORVClass;
    HRESULT GetObjects(BSTR condition, BSTR orderBy, int32_t batchSize, IORVIterator** iterator) override {
        return this->template Forward<&C::GetObjects>(condition, orderBy, batchSize, iterator);
    }
    // The key fields travel as an untyped VARIANT, here and in FindObject and DeleteObject. The
    // accepted forms are thus a matter of the class object, and a new form needs no change in the
    // proxy.
    HRESULT NewObject(VARIANT keyFields, VARIANT_BOOL native, IDispatch** object) override {
        return this->template Forward<&C::NewObject>(keyFields, native, object);
    }
    HRESULT FindObject(VARIANT keyFields, IDispatch** object) override {
        return this->template Forward<&C::FindObject>(keyFields, object);
    }
    HRESULT DeleteObject(VARIANT keyFields) override {
        return this->template Forward<&C::DeleteObject>(keyFields);
    }
    // The condition is passed on unread. What a null or empty one selects is settled by the class
    // object, so do not add a shortcut for it here.
    HRESULT DeleteObjects(BSTR condition) override {
        return this->template Forward<&C::DeleteObjects>(condition);
    }
    HRESULT AddKey(BSTR name, VARIANT attributes, BSTR hint) override {
        return this->template Forward<&C::AddKey>(name, attributes, hint);
    }
    // Three of the four arguments are BSTR, so the compiler does not notice if the name, the
    // related class and the related key change places. Keep the order of the interface.
    HRESULT AddForeignKey(BSTR name, VARIANT attributes, BSTR relatedClass, BSTR relatedKey) override {
        return this->template Forward<&C::AddForeignKey>(name, attributes, relatedClass, relatedKey);
    }
    HRESULT get_Name(BSTR* name) override { return this->template Forward<&C::get_Name>(name); }
    HRESULT GetCount(BSTR condition, int32_t* count) override {
        return this->template Forward<&C::GetCount>(condition, count);
    }
    HRESULT get_Attributes(IORVAttributes** attributes) override {
        return this->template Forward<&C::get_Attributes>(attributes);
    }
    HRESULT get_Keys(IORVKeys** keys) override { return this->template Forward<&C::get_Keys>(keys); }
    HRESULT get_Parent(IDispatch** parent) override { return this->template Forward<&C::get_Parent>(parent); }
    HRESULT get_Capabilities(int32_t* capabilities) override {
        return this->template Forward<&C::get_Capabilities>(capabilities);
    }
    // Has the same signature as GetObjects; only the member pointer tells the two apart. Naming
    // the wrong one would compile and quietly run the other method, so check the pointer whenever
    // a method is copied.
    HRESULT LoadObjects(BSTR condition, BSTR orderBy, int32_t batchSize, IORVIterator** iterator) override {
        return this->template Forward<&C::LoadObjects>(condition, orderBy, batchSize, iterator);
    }
};
using ClassProxy = ClassProxyOf<IORVClass>;

// Inherits the IORVClass part, forwarded through that interface's member pointers, and adds what
// IORVClass2 declares. Both are registered, so a caller can hold either one.
class Class2Proxy final : public ClassProxyOf<IORVClass2> {
public:
    using ClassProxyOf::ClassProxyOf;
    using C2 = IORVClass2;
    HRESULT AddVectorAttribute(BSTR attributeName, BSTR className, BSTR attributeClass,
                               BSTR attributeVector) override {
        return Forward<&C2::AddVectorAttribute>(attributeName, className, attributeClass, attributeVector);
    }
    HRESULT AddVectorCondition(BSTR attributeName, BSTR attributeClass, BSTR attributeVector) override {
        return Forward<&C2::AddVectorCondition>(attributeName, attributeClass, attributeVector);
    }
    // The delta goes in as an interface pointer and the iterator comes out as one. DeltaProxy and
    // IteratorProxy therefore both have to be registered for this call to work with typed pointers
    // on either end.
    HRESULT GetObjectsFromDelta(IORVDelta* delta, BSTR condition, BSTR orderBy, int32_t batchSize,
                                IORVIterator** iterator) override {
        return Forward<&C2::GetObjectsFromDelta>(delta, condition, orderBy, batchSize, iterator);
    }
    HRESULT FlushObjects(IORVDelta* delta, BSTR condition) override {
        return Forward<&C2::FlushObjects>(delta, condition);
    }
    HRESULT get_IsInternalKeyAvailableOnNewObject(VARIANT_BOOL* available) override {
        return Forward<&C2::get_IsInternalKeyAvailableOnNewObject>(available);
    }
};

// IORVAttribute has no derived interface here, so its proxy is a plain final class and not a
// template like the ones for classes and keys.
class AttributeProxy final : public TypedProxy<IORVAttribute> {
public:
    using TypedProxy::TypedProxy;
    using A = IORVAttribute;
    HRESULT get_Name(BSTR* name) override { return Forward<&A::get_Name>(name); }
    HRESULT get_Type(DataTypeEnum* type) override { return Forward<&A::get_Type>(type); }
    HRESULT get_Length(int32_t* length) override { return Forward<&A::get_Length>(length); }
    HRESULT get_Access(int32_t* access) override { return Forward<&A::get_Access>(access); }
    // VARIANT_BOOL is a 16-bit type in which true is -1 and false is 0. It crosses unchanged, so
    // test it against VARIANT_FALSE and do not compare it with 1.
    HRESULT get_Stripped(VARIANT_BOOL* stripped) override { return Forward<&A::get_Stripped>(stripped); }
    HRESULT put_Stripped(VARIANT_BOOL stripped) override { return Forward<&A::put_Stripped>(stripped); }
    HRESULT get_Parent(IDispatch** parent) override { return Forward<&A::get_Parent>(parent); }
    // The related class is typed IORVClass. A caller who needs the methods of IORVClass2 has to
    // query for that interface.
    HRESULT get_RelatedClass(IORVClass** related) override { return Forward<&A::get_RelatedClass>(related); }
};

// Shared by IORVKey and IORVKey2 in the same way as ClassProxyOf: the member pointers stay those
// of IORVKey whichever Itf the proxy implements.
template <class Itf>
class KeyProxyOf : public TypedProxy<Itf> {
public:
    using TypedProxy<Itf>::TypedProxy;
    using K = IORVKey;
    HRESULT get_Name(BSTR* name) override { return this->template Forward<&K::get_Name>(name); }
    HRESULT get_Foreign(VARIANT_BOOL* foreign) override {
        return this->template Forward<&K::get_Foreign>(foreign);
    }
    HRESULT get_Attributes(IORVAttributes** attributes) override {
        return this->template Forward<&K::get_Attributes>(attributes);
    }
    HRESULT get_RelatedClass(IORVClass** related) override {
        return this->template Forward<&K::get_RelatedClass>(related);
    }
    // The fields come back as IORVKeyFields, so reading or setting each of them afterwards is a
    // call of its own through KeyFieldsProxy.
    HRESULT CreateKeyFields(IORVKeyFields** keyFields) override {
        return this->template Forward<&K::CreateKeyFields>(keyFields);
    }
    HRESULT get_Parent(IDispatch** parent) override { return this->template Forward<&K::get_Parent>(parent); }
    HRESULT get_Hint(BSTR* hint) override { return this->template Forward<&K::get_Hint>(hint); }
};
using KeyProxy = KeyProxyOf<IORVKey>;

class Key2Proxy final : public KeyProxyOf<IORVKey2> {
public:
    using KeyProxyOf::KeyProxyOf;
    HRESULT get_IsInternal(VARIANT_BOOL* internal) override {
        return Forward<&IORVKey2::get_IsInternal>(internal);
    }
};

// Count, enumerator and parent go through IORVKeyFields itself. StaticCollectionProxy does not
// fit, as its member pointers belong to IORVStaticCollection, and the items here are plain values
// read and written by index.
class KeyFieldsProxy final : public TypedProxy<IORVKeyFields> {
public:
    using TypedProxy::TypedProxy;
    using K = IORVKeyFields;
    HRESULT get_Count(int32_t* count) override { return Forward<&K::get_Count>(count); }
    HRESULT get__NewEnum(IUnknown** enumerator) override { return Forward<&K::get__NewEnum>(enumerator); }
    HRESULT get_Value(VARIANT index, VARIANT* value) override { return Forward<&K::get_Value>(index, value); }
    // Both arguments are VARIANT, index first. Swapped, they would still compile and set the wrong
    // field or fail in the object.
    HRESULT put_Value(VARIANT index, VARIANT value) override { return Forward<&K::put_Value>(index, value); }
    HRESULT get_Key(IORVKey** key) override { return Forward<&K::get_Key>(key); }
    HRESULT put_Key(IORVKey* key) override { return Forward<&K::put_Key>(key); }
    HRESULT get_Parent(IDispatch** parent) override { return Forward<&K::get_Parent>(parent); }
};

class DeltaProxy final : public TypedProxy<IORVDelta> {
public:
    using TypedProxy::TypedProxy;
    using D = IORVDelta;
    HRESULT get_Parent(IDispatch** parent) override { return Forward<&D::get_Parent>(parent); }
    HRESULT get_Properties(IORVProperties** properties) override {
        return Forward<&D::get_Properties>(properties);
    }
    HRESULT get_HasDeleteSupport(VARIANT_BOOL* supported) override {
        return Forward<&D::get_HasDeleteSupport>(supported);
    }
    // The argument is declared IORVDataObject, an interface without a typed proxy in this library,
    // unlike the other interfaces a delta hands in or out.
    HRESULT Delete(IORVDataObject* object) override { return Forward<&D::Delete>(object); }
    HRESULT DeleteAll() override { return Forward<&D::DeleteAll>(); }
    // Reset and Flush share one signature and differ only in the member pointer, so an exchange of
    // the two would go unnoticed by the compiler.
    HRESULT Reset(IORVProperties** properties) override { return Forward<&D::Reset>(properties); }
    HRESULT Flush(IORVProperties** properties) override { return Forward<&D::Flush>(properties); }
};

// Serves IORVConnection directly and IORVConnection2 through Connection2Proxy. The proxy keeps no
// connection state: even get_Active asks the object each time, so the answer is current but costs
// a call.
template <class Itf>
class ConnectionProxyOf : public TypedProxy<Itf> {
public:
    using TypedProxy<Itf>::TypedProxy;
    using C = IORVConnection;
    HRESULT Open(BSTR connectString) override { return this->template Forward<&C::Open>(connectString); }
    HRESULT Close() override { return this->template Forward<&C::Close>(); }
    HRESULT get_Active(VARIANT_BOOL* active) override {
        return this->template Forward<&C::get_Active>(active);
    }
    HRESULT get_Classes(IORVClasses** classes) override {
        return this->template Forward<&C::get_Classes>(classes);
    }
    HRESULT get_Properties(IORVProperties** properties) override {
        return this->template Forward<&C::get_Properties>(properties);
    }
    // The transaction comes back as IDispatch, although IORVTransaction has a typed proxy. A
    // caller who wants the typed methods queries the result for IORVTransaction.
    HRESULT BeginTransaction(BSTR name, VARIANT_BOOL autoCommit, IDispatch** transaction) override {
        return this->template Forward<&C::BeginTransaction>(name, autoCommit, transaction);
    }
    HRESULT get_Status(IORVStatus** status) override {
        return this->template Forward<&C::get_Status>(status);
    }
    HRESULT get_Services(IORVServices** services) override {
        return this->template Forward<&C::get_Services>(services);
    }
    HRESULT get_Parent(IDispatch** parent) override { return this->template Forward<&C::get_Parent>(parent); }
    HRESULT get_SchemaType(BSTR* schemaType) override {
        return this->template Forward<&C::get_SchemaType>(schemaType);
    }
};
using ConnectionProxy = ConnectionProxyOf<IORVConnection>;

class Connection2Proxy final : public ConnectionProxyOf<IORVConnection2> {
public:
    using ConnectionProxyOf::ConnectionProxyOf;
    using C2 = IORVConnection2;
    HRESULT get_HasDeltaSupport(VARIANT_BOOL* supported) override {
        return Forward<&C2::get_HasDeltaSupport>(supported);
    }
    // Properties go in and the delta comes out as interface pointers. The enumeration between them
    // is a plain value and needs nothing registered.
    HRESULT CreateNewDelta(IORVProperties* deltaProperties, DeltaContextEnum context,
                           IORVDelta** delta) override {
        return Forward<&C2::CreateNewDelta>(deltaProperties, context, delta);
    }
    HRESULT SetConnectionProperty(BSTR name, VARIANT value) override {
        return Forward<&C2::SetConnectionProperty>(name, value);
    }
};

// ---- Statuses ------------------------------------------------------------------------------------

class StatusProxy final : public TypedProxy<IORVStatus> {
public:
    using TypedProxy::TypedProxy;
    using S = IORVStatus;
    // The index is a plain 32-bit number, not a VARIANT, so statuses cannot be asked for by name.
    // That also rules out ItemCollectionProxy, whose get_Item takes a VARIANT.
    HRESULT get_Item(int32_t index, IORVStatusObject** item) override {
        return Forward<&S::get_Item>(index, item);
    }
    HRESULT get_Count(int32_t* count) override { return Forward<&S::get_Count>(count); }
    HRESULT get__NewEnum(IUnknown** enumerator) override { return Forward<&S::get__NewEnum>(enumerator); }
    HRESULT Clear() override { return Forward<&S::Clear>(); }
    HRESULT get_Severity(StatusSeverityTypeEnum* severity) override {
        return Forward<&S::get_Severity>(severity);
    }
    HRESULT get_Parent(IDispatch** parent) override { return Forward<&S::get_Parent>(parent); }
};

class StatusObjectProxy final : public TypedProxy<IORVStatusObject> {
public:
    using TypedProxy::TypedProxy;
    using S = IORVStatusObject;
    // A status object returns items of its own type, so statuses can be nested. Code that wants
    // all of them has to descend through get_Count and get_Item at each level.
    HRESULT get_Item(int32_t index, IORVStatusObject** item) override {
        return Forward<&S::get_Item>(index, item);
    }
    HRESULT get_Count(int32_t* count) override { return Forward<&S::get_Count>(count); }
    HRESULT get__NewEnum(IUnknown** enumerator) override { return Forward<&S::get__NewEnum>(enumerator); }
    HRESULT get_Number(int32_t* number) override { return Forward<&S::get_Number>(number); }
    HRESULT get_Description(BSTR* description) override { return Forward<&S::get_Description>(description); }
    HRESULT get_Source(BSTR* source) override { return Forward<&S::get_Source>(source); }
    HRESULT get_Severity(StatusSeverityTypeEnum* severity) override {
        return Forward<&S::get_Severity>(severity);
    }
    // The context is a separate object with its own interface; its entries are fetched by further
    // calls through ContextDictProxy.
    HRESULT get_Context(IORVContextDict** context) override { return Forward<&S::get_Context>(context); }
    HRESULT get_Parent(IDispatch** parent) override { return Forward<&S::get_Parent>(parent); }
};

class ContextDictProxy final : public TypedProxy<IORVContextDict> {
public:
    using TypedProxy::TypedProxy;
    using C = IORVContextDict;
    // Entries are read by a VARIANT index, while get_Name below takes a 32-bit number. A caller
    // can go through the numbers to get the names and then use a name to ask for the value.
    HRESULT get_Item(VARIANT index, VARIANT* value) override { return Forward<&C::get_Item>(index, value); }
    HRESULT get_Count(int32_t* count) override { return Forward<&C::get_Count>(count); }
    HRESULT get_Name(int32_t index, BSTR* name) override { return Forward<&C::get_Name>(index, name); }
    HRESULT Exists(BSTR name, VARIANT_BOOL* exists) override { return Forward<&C::Exists>(name, exists); }
    HRESULT get_Parent(IDispatch** parent) override { return Forward<&C::get_Parent>(parent); }
};

// ---- Services ------------------------------------------------------------------------------------

class ServiceProxy final : public TypedProxy<IORVService> {
public:
    using TypedProxy::TypedProxy;
    using S = IORVService;
    HRESULT get_Name(BSTR* name) override { return Forward<&S::get_Name>(name); }
    HRESULT get_Async(VARIANT_BOOL* async) override { return Forward<&S::get_Async>(async); }
    // Each instance is an object of its own, typed IORVServiceInstance. Starting and stopping
    // belong to it and not to the service.
    HRESULT CreateInstance(IORVServiceInstance** instance) override {
        return Forward<&S::CreateInstance>(instance);
    }
    HRESULT get_DefaultParameters(IORVParameters** parameters) override {
        return Forward<&S::get_DefaultParameters>(parameters);
    }
    HRESULT get_Parent(IDispatch** parent) override { return Forward<&S::get_Parent>(parent); }
};

class ServiceInstanceProxy final : public TypedProxy<IORVServiceInstance> {
public:
    using TypedProxy::TypedProxy;
    using S = IORVServiceInstance;
    HRESULT get_Name(BSTR* name) override { return Forward<&S::get_Name>(name); }
    HRESULT get_State(ServiceStateEnum* state) override { return Forward<&S::get_State>(state); }
    // The flag is an argument for the service instance. The proxy forwards the call in the same
    // way for either value.
    HRESULT Start(VARIANT_BOOL asynchronous) override { return Forward<&S::Start>(asynchronous); }
    HRESULT Stop() override { return Forward<&S::Stop>(); }
    HRESULT get_Parameters(IORVParameters** parameters) override {
        return Forward<&S::get_Parameters>(parameters);
    }
    HRESULT get_Parent(IDispatch** parent) override { return Forward<&S::get_Parent>(parent); }
};

// Resembles PropertyProxyOf but adds a direction and has no choices or attributes. The interfaces
// are separate, so the member pointers cannot be shared even where the names agree.
class ParameterProxy final : public TypedProxy<IORVParameter> {
public:
    using TypedProxy::TypedProxy;
    using P = IORVParameter;
    HRESULT get_Value(VARIANT* value) override { return Forward<&P::get_Value>(value); }
    HRESULT put_Value(VARIANT value) override { return Forward<&P::put_Value>(value); }
    HRESULT get_Name(BSTR* name) override { return Forward<&P::get_Name>(name); }
    HRESULT get_Type(DataTypeEnum* type) override { return Forward<&P::get_Type>(type); }
    HRESULT get_Direction(int32_t* direction) override { return Forward<&P::get_Direction>(direction); }
    HRESULT get_Parent(IDispatch** parent) override { return Forward<&P::get_Parent>(parent); }
};

// ---- Entry objects -------------------------------------------------------------------------------

class AdapterProxy final : public TypedProxy<IORVAdapter> {
public:
    using TypedProxy::TypedProxy;
    using A = IORVAdapter;
    HRESULT get_Name(BSTR* name) override { return Forward<&A::get_Name>(name); }
    HRESULT get_Writable(VARIANT_BOOL* writable) override { return Forward<&A::get_Writable>(writable); }
    HRESULT get_Readable(VARIANT_BOOL* readable) override { return Forward<&A::get_Readable>(readable); }
    // The new connection is typed IORVConnection. Delta support and SetConnectionProperty need a
    // query for IORVConnection2 on the result.
    HRESULT NewConnection(IORVConnection** connection) override {
        return Forward<&A::NewConnection>(connection);
    }
    HRESULT get_Parent(IDispatch** parent) override { return Forward<&A::get_Parent>(parent); }
};

class TransactionProxy final : public TypedProxy<IORVTransaction> {
public:
    using TypedProxy::TypedProxy;
    using T = IORVTransaction;
    HRESULT get_AutoCommit(VARIANT_BOOL* autoCommit) override {
        return Forward<&T::get_AutoCommit>(autoCommit);
    }
    HRESULT put_AutoCommit(VARIANT_BOOL autoCommit) override {
        return Forward<&T::put_AutoCommit>(autoCommit);
    }
    HRESULT get_Active(VARIANT_BOOL* active) override { return Forward<&T::get_Active>(active); }
    HRESULT Restart() override { return Forward<&T::Restart>(); }
    // Restart, Commit and Rollback take no arguments and have one signature, so the member pointer
    // is all that separates them. Exchanging two of them would compile and turn a commit into a
    // rollback.
    HRESULT Commit() override { return Forward<&T::Commit>(); }
    HRESULT Rollback() override { return Forward<&T::Rollback>(); }
    HRESULT End(VARIANT_BOOL autoCommit) override { return Forward<&T::End>(autoCommit); }
    HRESULT get_Parent(IDispatch** parent) override { return Forward<&T::get_Parent>(parent); }
};

class AdapterManagerProxy final : public TypedProxy<IAdapterManager> {
public:
    using TypedProxy::TypedProxy;
    using M = IAdapterManager;
    // Item yields only a name, by number. The adapter itself comes from GetAdapter, whose VARIANT
    // index leaves the choice of accepted types to the manager.
    HRESULT Item(int32_t index, BSTR* name) override { return Forward<&M::Item>(index, name); }
    HRESULT GetAdapter(VARIANT index, IORVAdapter** adapter) override {
        return Forward<&M::GetAdapter>(index, adapter);
    }
    HRESULT get_Count(int32_t* count) override { return Forward<&M::get_Count>(count); }
    HRESULT get_Parent(IDispatch** parent) override { return Forward<&M::get_Parent>(parent); }
};

class MessageFileProxy final : public TypedProxy<IORVMessageFile> {
public:
    using TypedProxy::TypedProxy;
    using M = IORVMessageFile;
    // Success is reported twice: the HRESULT says whether the call went through and valid carries
    // the object's own answer. A caller has to look at both, here and in SetLanguage.
    HRESULT Init(BSTR folder, BSTR fileName, BSTR language, VARIANT_BOOL* valid) override {
        return Forward<&M::Init>(folder, fileName, language, valid);
    }
    HRESULT GetLanguage(BSTR* language) override { return Forward<&M::GetLanguage>(language); }
    HRESULT SetLanguage(BSTR language, VARIANT_BOOL* valid) override {
        return Forward<&M::SetLanguage>(language, valid);
    }
    HRESULT IsValid(VARIANT_BOOL* valid) override { return Forward<&M::IsValid>(valid); }
    // The interface has a fixed set of six insertion values, so a call passes all six even when
    // the message uses fewer. Their order decides which placeholder each one fills and must stay
    // p1 to p6.
    HRESULT FormatMessage(int32_t number, VARIANT p1, VARIANT p2, VARIANT p3, VARIANT p4, VARIANT p5,
                          VARIANT p6, BSTR* text) override {
        return Forward<&M::FormatMessage>(number, p1, p2, p3, p4, p5, p6, text);
    }
};

}  // namespace

// Each line ties an interface to the proxy class that implements it, with default options. A
// derived interface needs a line of its own beside its base, because the proxy of the base does
// not implement the added methods. An interface added to the library needs both a proxy class
// above and a line here.
ORV_RPC_INTERFACE(IORVStaticCollection, StaticProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVDynamicCollection, DynamicCollectionProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVCollection, CollectionProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVIterator, IteratorProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVProperty, PropertyProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVProperty2, Property2Proxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVClass, ClassProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVClass2, Class2Proxy, orvrpc::InterfaceOptions{});
// The aliases such as AttributesProxy are needed here: the commas between template arguments would
// otherwise be taken as separators of the macro's arguments.
ORV_RPC_INTERFACE(IORVAttributes, AttributesProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVAttribute, AttributeProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVKeys, KeysProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVKey, KeyProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVKey2, Key2Proxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVKeyFields, KeyFieldsProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVDelta, DeltaProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVProperties, PropertiesProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVProperties2, Properties2Proxy, orvrpc::InterfaceOptions{});
// CORVCOMDynamicProperties also answers to IORVProperties2 and IORVProperties, so it depends on
// the two lines before this one as well.
ORV_RPC_INTERFACE(IORVDynamicProperties, DynamicPropertiesProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVConnection, ConnectionProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVConnection2, Connection2Proxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVClasses, ClassesProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVStatus, StatusProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVStatusObject, StatusObjectProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVContextDict, ContextDictProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVServices, ServicesProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVService, ServiceProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVServiceInstance, ServiceInstanceProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVParameters, ParametersProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVParameter, ParameterProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVAdapter, AdapterProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVTransaction, TransactionProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IAdapterManager, AdapterManagerProxy, orvrpc::InterfaceOptions{});
// The proxy classes sit in the unnamed namespace and cannot be named from another source file, so
// their registrations have to stay in this one.
ORV_RPC_INTERFACE(IORVMessageFile, MessageFileProxy, orvrpc::InterfaceOptions{});
