// The dispatch descriptions of the library's interfaces: names, DISPIDs, kinds, optional parameters
// and their defaults, as scripts and clients call them.
#include "com/ORVComInterfaces.h"

namespace orvcom {

namespace {

// Supplies the base argument of a derived description. The address stays valid because Description
// returns a function-local static, and calling it while the derived description is being
// constructed means the base is complete first and is destroyed after the derived one.
template <class Itf>
const DispatchInterface* BaseOf() {
    return &DispatchTraits<Itf>::Description();
}

}  // namespace

// These ids fill the very top of the positive 32-bit range, 0x7FFFFFF9 to 0x7FFFFFFF, while the
// other independent interfaces here count up from 1. A DISPID is a signed 32-bit number and COM
// reserves the negative ones, so nothing can be added above SaveObject; new members have to go
// below Parent.
const DispatchInterface& DispatchTraits<IORVDataObject>::Description() {
    // Constructed on the first call and then reused, so every caller gets the same address; C++
    // runs the initialisation of a local static once even when threads arrive together. The
    // arguments are the interface name, its IID, the base description or nullptr, and the member
    // table. The functions below all follow this pattern.
    static const DispatchInterface d(
        u"IORVDataObject", IORVDataObject::iid, nullptr,
        {
            PropGet<&IORVDataObject::get_Parent>(0x7FFFFFF9, u"Parent"),
            Method<&IORVDataObject::GetAttr>(0x7FFFFFFA, u"GetAttr", {Arg(u"Name")}),
            Method<&IORVDataObject::SetAttr>(0x7FFFFFFB, u"SetAttr", {Arg(u"Name"), Arg(u"Value")}),
            Method<&IORVDataObject::DeepLoad>(0x7FFFFFFC, u"DeepLoad"),
            Method<&IORVDataObject::Delete>(0x7FFFFFFD, u"Delete"),
            Method<&IORVDataObject::CopyFrom>(0x7FFFFFFE, u"CopyFrom", {Arg(u"Source"), Arg(u"DeepCopy")}),
            Method<&IORVDataObject::SaveObject>(0x7FFFFFFF, u"SaveObject"),
        });
    return d;
}

// Continues the numbering of IORVDataObject downwards, with 0x7FFFFFF8 just under Parent's
// 0x7FFFFFF9. CopyFrom2 has its own name and id, with AutoMatch as a required third argument, so
// clients that call CopyFrom with two arguments are unaffected.
const DispatchInterface& DispatchTraits<IORVDataObject2>::Description() {
    static const DispatchInterface d(
        u"IORVDataObject2", IORVDataObject2::iid, BaseOf<IORVDataObject>(),
        {
            Method<&IORVDataObject2::CopyFrom2>(0x7FFFFFF8, u"CopyFrom2",
                                                {Arg(u"Source"), Arg(u"DeepCopy"), Arg(u"AutoMatch")}),
        });
    return d;
}

// Common base of the collection interfaces that pass BaseOf<IORVStaticCollection>. It has no Item:
// each of those adds its own under DISPID_VALUE, directly or, for IORVCollection, one level
// further down. Ids 1 and 2 and DISPID_NEWENUM are therefore taken in every derived table.
// DISPID_NEWENUM is the id automation clients ask for when they run a For Each loop.
const DispatchInterface& DispatchTraits<IORVStaticCollection>::Description() {
    static const DispatchInterface d(
        u"IORVStaticCollection", IORVStaticCollection::iid, nullptr,
        {
            PropGet<&IORVStaticCollection::get_Count>(1, u"Count"),
            PropGet<&IORVStaticCollection::get__NewEnum>(DISPID_NEWENUM, u"_NewEnum"),
            PropGet<&IORVStaticCollection::get_Parent>(2, u"Parent"),
        });
    return d;
}

// Starts at 4, clear of the inherited 1 and 2; 3 is used by neither table. An id has to be unique
// only along one chain of bases, so IORVProperties2 can use 5 for ToString although 5 is Remove
// here.
const DispatchInterface& DispatchTraits<IORVDynamicCollection>::Description() {
    static const DispatchInterface d(
        u"IORVDynamicCollection", IORVDynamicCollection::iid, BaseOf<IORVStaticCollection>(),
        {
            Method<&IORVDynamicCollection::Append>(4, u"Append", {Arg(u"Object")}),
            Method<&IORVDynamicCollection::Remove>(5, u"Remove", {Arg(u"Index")}),
            Method<&IORVDynamicCollection::Clear>(6, u"Clear"),
        });
    return d;
}

// Adds the default member at the end of a three-level chain. DISPID_VALUE is 0, the id used when a
// script names no member, so coll(i) reaches get_Item just as coll.Item(i) does. Count comes from
// two levels up under id 1, and Append from one level up under id 4.
const DispatchInterface& DispatchTraits<IORVCollection>::Description() {
    static const DispatchInterface d(
        u"IORVCollection", IORVCollection::iid, BaseOf<IORVDynamicCollection>(),
        {
            PropGet<&IORVCollection::get_Item>(DISPID_VALUE, u"Item", {Arg(u"Index")}),
        });
    return d;
}

// Has no base, although it offers _NewEnum and Parent like the static collection. Its ids differ
// from that one: 1 is Next rather than Count, and Parent is 4 rather than 2. FetchArray can be
// called without arguments, in which case Rows is -1; Fields is optional too, but no default is
// recorded for it.
const DispatchInterface& DispatchTraits<IORVIterator>::Description() {
    static const DispatchInterface d(
        u"IORVIterator", IORVIterator::iid, nullptr,
        {
            PropGet<&IORVIterator::get__NewEnum>(DISPID_NEWENUM, u"_NewEnum"),
            Method<&IORVIterator::Next>(1, u"Next"),
            PropGet<&IORVIterator::get_CurrentObject>(2, u"CurrentObject"),
            Method<&IORVIterator::FetchArray>(3, u"FetchArray", {Opt(u"Rows", -1), Opt(u"Fields")}),
            PropGet<&IORVIterator::get_Parent>(4, u"Parent"),
            Method<&IORVIterator::Reset>(5, u"Reset"),
        });
    return d;
}

// Value is listed twice under DISPID_VALUE, once to read and once to write. The two entries share
// name and id and differ only in kind, so a script can read prop or assign prop = x without naming
// Value. Values, id 4, is a method and a separate member.
const DispatchInterface& DispatchTraits<IORVProperty>::Description() {
    static const DispatchInterface d(u"IORVProperty", IORVProperty::iid, nullptr,
                                     {
                                         PropGet<&IORVProperty::get_Value>(DISPID_VALUE, u"Value"),
                                         PropPut<&IORVProperty::put_Value>(DISPID_VALUE, u"Value"),
                                         PropGet<&IORVProperty::get_Name>(1, u"Name"),
                                         PropGet<&IORVProperty::get_Type>(2, u"Type"),
                                         PropGet<&IORVProperty::get_Attributes>(3, u"Attributes"),
                                         Method<&IORVProperty::Values>(4, u"Values"),
                                         PropGet<&IORVProperty::get_Parent>(5, u"Parent"),
                                     });
    return d;
}

// Caption takes 6, the first number after IORVProperty's 1 to 5. Extending through a second
// interface leaves the ids and the IID of the first one as they were.
const DispatchInterface& DispatchTraits<IORVProperty2>::Description() {
    static const DispatchInterface d(u"IORVProperty2", IORVProperty2::iid, BaseOf<IORVProperty>(),
                                     {
                                         PropGet<&IORVProperty2::get_Caption>(6, u"Caption"),
                                     });
    return d;
}

// Ids run from 1 to 15 with 8 left out, so numbers do not match positions in the table. GetObjects
// and LoadObjects take the same three optional parameters in the same order. Clients that bound
// early or cached an id keep using the number, so a member should not be renumbered when the list
// is tidied.
const DispatchInterface& DispatchTraits<IORVClass>::Description() {
    static const DispatchInterface d(
        u"IORVClass", IORVClass::iid, nullptr,
        {
            Method<&IORVClass::GetObjects>(
                1, u"GetObjects", {Opt(u"Condition", u""), Opt(u"OrderBy", u""), Opt(u"BatchSize", 0)}),
            Method<&IORVClass::NewObject>(2, u"NewObject", {Opt(u"prmKeyFields"), Opt(u"prmNative", false)}),
            Method<&IORVClass::FindObject>(3, u"FindObject", {Arg(u"prmKeyFields")}),
            Method<&IORVClass::DeleteObject>(4, u"DeleteObject", {Arg(u"prmKeyFields")}),
            Method<&IORVClass::DeleteObjects>(5, u"DeleteObjects", {Opt(u"Condition", u"")}),
            Method<&IORVClass::AddKey>(6, u"AddKey", {Arg(u"Name"), Arg(u"Attributes"), Opt(u"Hint", u"")}),
            Method<&IORVClass::AddForeignKey>(
                7, u"AddForeignKey",
                {Arg(u"Name"), Arg(u"Attributes"), Arg(u"RelatedClass"), Arg(u"RelatedKey")}),
            PropGet<&IORVClass::get_Name>(9, u"Name"),
            Method<&IORVClass::GetCount>(10, u"GetCount", {Opt(u"Condition", u"")}),
            PropGet<&IORVClass::get_Attributes>(11, u"Attributes"),
            PropGet<&IORVClass::get_Keys>(12, u"Keys"),
            PropGet<&IORVClass::get_Parent>(13, u"Parent"),
            PropGet<&IORVClass::get_Capabilities>(14, u"Capabilities"),
            Method<&IORVClass::LoadObjects>(
                15, u"LoadObjects", {Opt(u"Condition", u""), Opt(u"OrderBy", u""), Opt(u"BatchSize", 0)}),
        });
    return d;
}

// Goes on from IORVClass's last id, 15, with 16 to 20. Required parameters stand before optional
// ones throughout, because a positional call can leave out only trailing arguments:
// GetObjectsFromDelta(d, c) sets Delta and Condition and lets OrderBy and BatchSize take their
// defaults.
const DispatchInterface& DispatchTraits<IORVClass2>::Description() {
    static const DispatchInterface d(
        u"IORVClass2", IORVClass2::iid, BaseOf<IORVClass>(),
        {
            Method<&IORVClass2::AddVectorAttribute>(
                16, u"AddVectorAttribute",
                {Arg(u"AttributeName"), Arg(u"ClassName"), Opt(u"AttributeClass", u""),
                 Opt(u"AttributeVector", u"")}),
            Method<&IORVClass2::AddVectorCondition>(
                17, u"AddVectorCondition",
                {Arg(u"AttributeName"), Arg(u"AttributeClass"), Arg(u"AttributeVector")}),
            Method<&IORVClass2::GetObjectsFromDelta>(
                18, u"GetObjectsFromDelta",
                {Arg(u"Delta"), Opt(u"Condition", u""), Opt(u"OrderBy", u""), Opt(u"BatchSize", 0)}),
            Method<&IORVClass2::FlushObjects>(19, u"FlushObjects", {Arg(u"Delta"), Opt(u"Condition", u"")}),
            PropGet<&IORVClass2::get_IsInternalKeyAvailableOnNewObject>(20,
                                                                        u"IsInternalKeyAvailableOnNewObject"),
        });
    return d;
}

// Adds only the typed default Item to the static collection; Count, _NewEnum and Parent are found
// through the base. The argument name is part of what callers see, since automation clients may
// pass arguments by name: it is varIndex here but Index in IORVCollection.
const DispatchInterface& DispatchTraits<IORVAttributes>::Description() {
    static const DispatchInterface d(
        u"IORVAttributes", IORVAttributes::iid, BaseOf<IORVStaticCollection>(),
        {
            PropGet<&IORVAttributes::get_Item>(DISPID_VALUE, u"Item", {Arg(u"varIndex")}),
        });
    return d;
}

// Stripped is the one attribute member that can be written, which is why id 5 appears as both a
// get and a put. Assigning to another member, such as Length, finds no put entry in this table.
const DispatchInterface& DispatchTraits<IORVAttribute>::Description() {
    static const DispatchInterface d(u"IORVAttribute", IORVAttribute::iid, nullptr,
                                     {
                                         PropGet<&IORVAttribute::get_Name>(1, u"Name"),
                                         PropGet<&IORVAttribute::get_Type>(2, u"Type"),
                                         PropGet<&IORVAttribute::get_Length>(3, u"Length"),
                                         PropGet<&IORVAttribute::get_Access>(4, u"Access"),
                                         PropGet<&IORVAttribute::get_Stripped>(5, u"Stripped"),
                                         PropPut<&IORVAttribute::put_Stripped>(5, u"Stripped"),
                                         PropGet<&IORVAttribute::get_Parent>(6, u"Parent"),
                                         PropGet<&IORVAttribute::get_RelatedClass>(7, u"RelatedClass"),
                                     });
    return d;
}

// Same shape as IORVAttributes: one indexed default member on top of the static collection, so
// keys(i) works without naming Item.
const DispatchInterface& DispatchTraits<IORVKeys>::Description() {
    static const DispatchInterface d(
        u"IORVKeys", IORVKeys::iid, BaseOf<IORVStaticCollection>(),
        {
            PropGet<&IORVKeys::get_Item>(DISPID_VALUE, u"Item", {Arg(u"varIndex")}),
        });
    return d;
}

// Everything here is read-only to clients. CreateKeyFields is described as a method rather than a
// property, and takes no arguments. Ids 1 to 7 are in use, and IORVKey2 carries on at 8.
const DispatchInterface& DispatchTraits<IORVKey>::Description() {
    static const DispatchInterface d(u"IORVKey", IORVKey::iid, nullptr,
                                     {
                                         PropGet<&IORVKey::get_Name>(1, u"Name"),
                                         PropGet<&IORVKey::get_Foreign>(2, u"Foreign"),
                                         PropGet<&IORVKey::get_Attributes>(3, u"Attributes"),
                                         PropGet<&IORVKey::get_RelatedClass>(4, u"RelatedClass"),
                                         Method<&IORVKey::CreateKeyFields>(5, u"CreateKeyFields"),
                                         PropGet<&IORVKey::get_Parent>(6, u"Parent"),
                                         PropGet<&IORVKey::get_Hint>(7, u"Hint"),
                                     });
    return d;
}

// Only IsInternal is new, at id 8. Lookups for Name, Foreign and the rest depend on the base
// pointer, so passing nullptr instead would drop them from this description.
const DispatchInterface& DispatchTraits<IORVKey2>::Description() {
    static const DispatchInterface d(u"IORVKey2", IORVKey2::iid, BaseOf<IORVKey>(),
                                     {
                                         PropGet<&IORVKey2::get_IsInternal>(8, u"IsInternal"),
                                     });
    return d;
}

// Not derived from IORVStaticCollection, so Count and _NewEnum are repeated here and Parent gets 4
// instead of 2; id 2 is unused. Value is an indexed property on DISPID_VALUE. Its put entry names
// only Index, because the assigned value is not part of the list: fields(i) = v passes i as Index
// and v as the new value.
const DispatchInterface& DispatchTraits<IORVKeyFields>::Description() {
    static const DispatchInterface d(
        u"IORVKeyFields", IORVKeyFields::iid, nullptr,
        {
            PropGet<&IORVKeyFields::get_Count>(1, u"Count"),
            PropGet<&IORVKeyFields::get__NewEnum>(DISPID_NEWENUM, u"_NewEnum"),
            PropGet<&IORVKeyFields::get_Value>(DISPID_VALUE, u"Value", {Arg(u"Index")}),
            PropPut<&IORVKeyFields::put_Value>(DISPID_VALUE, u"Value", {Arg(u"Index")}),
            PropGet<&IORVKeyFields::get_Key>(3, u"Key"),
            PropPut<&IORVKeyFields::put_Key>(3, u"Key"),
            // A key is an object: scripts assign it with Set.
            PropPutRef<&IORVKeyFields::put_Key>(3, u"Key"),
            PropGet<&IORVKeyFields::get_Parent>(4, u"Parent"),
        });
    return d;
}

// Describes the interface that CORVCOMDelta implements. Reset and Flush list no parameters
// although the C++ methods take an IORVProperties**, because that out-pointer carries the result:
// a script writes Set props = delta.Reset(). HasDeleteSupport likewise hands back its VARIANT_BOOL
// as the value of the property.
const DispatchInterface& DispatchTraits<IORVDelta>::Description() {
    static const DispatchInterface d(u"IORVDelta", IORVDelta::iid, nullptr,
                                     {
                                         PropGet<&IORVDelta::get_Parent>(1, u"Parent"),
                                         PropGet<&IORVDelta::get_Properties>(2, u"Properties"),
                                         PropGet<&IORVDelta::get_HasDeleteSupport>(3, u"HasDeleteSupport"),
                                         Method<&IORVDelta::Delete>(4, u"Delete", {Arg(u"Object")}),
                                         Method<&IORVDelta::DeleteAll>(5, u"DeleteAll"),
                                         Method<&IORVDelta::Reset>(6, u"Reset"),
                                         Method<&IORVDelta::Flush>(7, u"Flush"),
                                     });
    return d;
}

// Root of the properties chain, which goes on through IORVProperties2 to IORVDynamicProperties.
// With the static collection beneath it, the ids in use at this level are 0, 1, 2 and
// DISPID_NEWENUM.
const DispatchInterface& DispatchTraits<IORVProperties>::Description() {
    static const DispatchInterface d(
        u"IORVProperties", IORVProperties::iid, BaseOf<IORVStaticCollection>(),
        {
            PropGet<&IORVProperties::get_Item>(DISPID_VALUE, u"Item", {Arg(u"prmVarIndex")}),
        });
    return d;
}

// ToString takes 5, leaving 3 and 4 unused in this chain. IORVDynamicProperties then starts at 6,
// so a member added here must not take 6 to 9.
const DispatchInterface& DispatchTraits<IORVProperties2>::Description() {
    static const DispatchInterface d(u"IORVProperties2", IORVProperties2::iid, BaseOf<IORVProperties>(),
                                     {
                                         Method<&IORVProperties2::ToString>(5, u"ToString"),
                                     });
    return d;
}

// Shares the names Remove and Clear with IORVDynamicCollection but not their numbers: they are 7
// and 8 here, 5 and 6 there. An id looked up on one kind of collection must not be reused on the
// other. AddNewProperty needs just Name and Value; cReadWrite is converted to int32_t so that the
// default is recorded as a plain 32-bit integer instead of an enum type.
const DispatchInterface& DispatchTraits<IORVDynamicProperties>::Description() {
    static const DispatchInterface d(
        u"IORVDynamicProperties", IORVDynamicProperties::iid, BaseOf<IORVProperties2>(),
        {
            Method<&IORVDynamicProperties::AddNewProperty>(
                6, u"AddNewProperty",
                {Arg(u"Name"), Arg(u"Value"), Opt(u"Caption", u""), Opt(u"Attributes", int32_t{cReadWrite}),
                 Opt(u"Values")}),
            Method<&IORVDynamicProperties::Remove>(7, u"Remove", {Arg(u"Index")}),
            Method<&IORVDynamicProperties::Clear>(8, u"Clear"),
            Method<&IORVDynamicProperties::FromProperties>(9, u"FromProperties", {Arg(u"Source")}),
        });
    return d;
}

// TransactionName is required in BeginTransaction, while AutoCommit falls back to false. Open can
// be called with no argument at all. Ids 1 to 10 are used up without a gap, so the second
// connection interface begins at 11.
const DispatchInterface& DispatchTraits<IORVConnection>::Description() {
    static const DispatchInterface d(
        u"IORVConnection", IORVConnection::iid, nullptr,
        {
            Method<&IORVConnection::Open>(1, u"Open", {Opt(u"prmConnectString", u"")}),
            Method<&IORVConnection::Close>(2, u"Close"),
            PropGet<&IORVConnection::get_Active>(3, u"Active"),
            PropGet<&IORVConnection::get_Classes>(4, u"Classes"),
            PropGet<&IORVConnection::get_Properties>(5, u"Properties"),
            Method<&IORVConnection::BeginTransaction>(6, u"BeginTransaction",
                                                      {Arg(u"TransactionName"), Opt(u"AutoCommit", false)}),
            PropGet<&IORVConnection::get_Status>(7, u"Status"),
            PropGet<&IORVConnection::get_Services>(8, u"Services"),
            PropGet<&IORVConnection::get_Parent>(9, u"Parent"),
            PropGet<&IORVConnection::get_SchemaType>(10, u"SchemaType"),
        });
    return d;
}

// DeltaProps has to be given to CreateNewDelta, but Context may be left out and is then
// cNetChange, again recorded as an int32_t. SetConnectionProperty is a method with two required
// arguments, separate from the inherited Properties member at id 5.
const DispatchInterface& DispatchTraits<IORVConnection2>::Description() {
    static const DispatchInterface d(
        u"IORVConnection2", IORVConnection2::iid, BaseOf<IORVConnection>(),
        {
            PropGet<&IORVConnection2::get_HasDeltaSupport>(11, u"HasDeltaSupport"),
            Method<&IORVConnection2::CreateNewDelta>(
                12, u"CreateNewDelta", {Arg(u"DeltaProps"), Opt(u"Context", int32_t{cNetChange})}),
            Method<&IORVConnection2::SetConnectionProperty>(13, u"SetConnectionProperty",
                                                            {Arg(u"PropName"), Arg(u"PropValue")}),
        });
    return d;
}

// Classes are looked up through the default member, so conn.Classes(i) chains the Classes property
// of IORVConnection, id 4, with get_Item here, id 0.
const DispatchInterface& DispatchTraits<IORVClasses>::Description() {
    static const DispatchInterface d(
        u"IORVClasses", IORVClasses::iid, BaseOf<IORVStaticCollection>(),
        {
            PropGet<&IORVClasses::get_Item>(DISPID_VALUE, u"Item", {Arg(u"varIndex")}),
        });
    return d;
}

// Written out in full rather than based on IORVStaticCollection, with which it shares only the ids
// of Count and _NewEnum. Id 2 is Clear here and Parent there, so a client that took one interface
// for the other by number would clear the status when it asked for the parent.
const DispatchInterface& DispatchTraits<IORVStatus>::Description() {
    static const DispatchInterface d(
        u"IORVStatus", IORVStatus::iid, nullptr,
        {
            PropGet<&IORVStatus::get_Item>(DISPID_VALUE, u"Item", {Arg(u"Index")}),
            PropGet<&IORVStatus::get_Count>(1, u"Count"),
            PropGet<&IORVStatus::get__NewEnum>(DISPID_NEWENUM, u"_NewEnum"),
            Method<&IORVStatus::Clear>(2, u"Clear"),
            PropGet<&IORVStatus::get_Severity>(3, u"Severity"),
            PropGet<&IORVStatus::get_Parent>(4, u"Parent"),
        });
    return d;
}

// Has the indexed Item, Count and _NewEnum of IORVStatus under the same ids, but the numbers part
// from 2 onwards: Severity is 5 instead of 3 and Parent is 7 instead of 4.
const DispatchInterface& DispatchTraits<IORVStatusObject>::Description() {
    static const DispatchInterface d(
        u"IORVStatusObject", IORVStatusObject::iid, nullptr,
        {
            PropGet<&IORVStatusObject::get_Item>(DISPID_VALUE, u"Item", {Arg(u"Index")}),
            PropGet<&IORVStatusObject::get_Count>(1, u"Count"),
            PropGet<&IORVStatusObject::get__NewEnum>(DISPID_NEWENUM, u"_NewEnum"),
            PropGet<&IORVStatusObject::get_Number>(2, u"Number"),
            PropGet<&IORVStatusObject::get_Description>(3, u"Description"),
            PropGet<&IORVStatusObject::get_Source>(4, u"Source"),
            PropGet<&IORVStatusObject::get_Severity>(5, u"Severity"),
            PropGet<&IORVStatusObject::get_Context>(6, u"Context"),
            PropGet<&IORVStatusObject::get_Parent>(7, u"Parent"),
        });
    return d;
}

// Has no _NewEnum entry, so this description offers nothing for a For Each loop. Clients walk it
// by index instead, using Count with Name(i) and Item(i), or test for one entry with Exists, which
// takes a name and not an index.
const DispatchInterface& DispatchTraits<IORVContextDict>::Description() {
    static const DispatchInterface d(
        u"IORVContextDict", IORVContextDict::iid, nullptr,
        {
            PropGet<&IORVContextDict::get_Item>(DISPID_VALUE, u"Item", {Arg(u"Index")}),
            PropGet<&IORVContextDict::get_Count>(1, u"Count"),
            PropGet<&IORVContextDict::get_Name>(2, u"Name", {Arg(u"Index")}),
            Method<&IORVContextDict::Exists>(3, u"Exists", {Arg(u"Name")}),
            PropGet<&IORVContextDict::get_Parent>(4, u"Parent"),
        });
    return d;
}

// Indexed access to services on top of the static collection, with the same varIndex argument name
// as IORVClasses, IORVKeys and IORVAttributes.
const DispatchInterface& DispatchTraits<IORVServices>::Description() {
    static const DispatchInterface d(
        u"IORVServices", IORVServices::iid, BaseOf<IORVStaticCollection>(),
        {
            PropGet<&IORVServices::get_Item>(DISPID_VALUE, u"Item", {Arg(u"varIndex")}),
        });
    return d;
}

// CreateInstance is a method at id 3, between the read-only properties. DefaultParameters belongs
// to the service, while the instance described next has its own Parameters member under id 5.
const DispatchInterface& DispatchTraits<IORVService>::Description() {
    static const DispatchInterface d(
        u"IORVService", IORVService::iid, nullptr,
        {
            PropGet<&IORVService::get_Name>(1, u"Name"),
            PropGet<&IORVService::get_Async>(2, u"Async"),
            Method<&IORVService::CreateInstance>(3, u"CreateInstance"),
            PropGet<&IORVService::get_DefaultParameters>(4, u"DefaultParameters"),
            PropGet<&IORVService::get_Parent>(5, u"Parent"),
        });
    return d;
}

// Asynchronous is the only argument of Start and defaults to false, so inst.Start and
// inst.Start(False) make the same call. State and Parameters are read-only as members: no put
// entry exists for either.
const DispatchInterface& DispatchTraits<IORVServiceInstance>::Description() {
    static const DispatchInterface d(
        u"IORVServiceInstance", IORVServiceInstance::iid, nullptr,
        {
            PropGet<&IORVServiceInstance::get_Name>(1, u"Name"),
            PropGet<&IORVServiceInstance::get_State>(2, u"State"),
            Method<&IORVServiceInstance::Start>(3, u"Start", {Opt(u"Asynchronous", false)}),
            Method<&IORVServiceInstance::Stop>(4, u"Stop"),
            PropGet<&IORVServiceInstance::get_Parameters>(5, u"Parameters"),
            PropGet<&IORVServiceInstance::get_Parent>(6, u"Parent"),
        });
    return d;
}

// Its Item argument is called prmVarIndex, as in IORVProperties, and not varIndex as in the other
// read-only collections. Bringing the names into line would break clients that pass the argument
// by name.
const DispatchInterface& DispatchTraits<IORVParameters>::Description() {
    static const DispatchInterface d(
        u"IORVParameters", IORVParameters::iid, BaseOf<IORVStaticCollection>(),
        {
            PropGet<&IORVParameters::get_Item>(DISPID_VALUE, u"Item", {Arg(u"prmVarIndex")}),
        });
    return d;
}

// Matches IORVProperty for Value, Name and Type, ids 0 to 2, and then differs: 3 is Direction
// instead of Attributes, and 4 is Parent instead of Values. Value is again readable and writable
// through the default member.
const DispatchInterface& DispatchTraits<IORVParameter>::Description() {
    static const DispatchInterface d(u"IORVParameter", IORVParameter::iid, nullptr,
                                     {
                                         PropGet<&IORVParameter::get_Value>(DISPID_VALUE, u"Value"),
                                         PropPut<&IORVParameter::put_Value>(DISPID_VALUE, u"Value"),
                                         PropGet<&IORVParameter::get_Name>(1, u"Name"),
                                         PropGet<&IORVParameter::get_Type>(2, u"Type"),
                                         PropGet<&IORVParameter::get_Direction>(3, u"Direction"),
                                         PropGet<&IORVParameter::get_Parent>(4, u"Parent"),
                                     });
    return d;
}

// NewConnection is a method with no arguments; the other members are read-only properties.
// Writable comes before Readable, at 2 and 3, which is easy to swap by mistake when ids are used
// directly.
const DispatchInterface& DispatchTraits<IORVAdapter>::Description() {
    static const DispatchInterface d(u"IORVAdapter", IORVAdapter::iid, nullptr,
                                     {
                                         PropGet<&IORVAdapter::get_Name>(1, u"Name"),
                                         PropGet<&IORVAdapter::get_Writable>(2, u"Writable"),
                                         PropGet<&IORVAdapter::get_Readable>(3, u"Readable"),
                                         Method<&IORVAdapter::NewConnection>(4, u"NewConnection"),
                                         PropGet<&IORVAdapter::get_Parent>(5, u"Parent"),
                                     });
    return d;
}

// AutoCommit can be read and assigned through id 1. End takes its own AutoCommit argument, which
// is required, unlike the optional one of BeginTransaction in IORVConnection: a script has to
// write trans.End(False) and cannot leave the value out.
const DispatchInterface& DispatchTraits<IORVTransaction>::Description() {
    static const DispatchInterface d(u"IORVTransaction", IORVTransaction::iid, nullptr,
                                     {
                                         PropGet<&IORVTransaction::get_AutoCommit>(1, u"AutoCommit"),
                                         PropPut<&IORVTransaction::put_AutoCommit>(1, u"AutoCommit"),
                                         PropGet<&IORVTransaction::get_Active>(2, u"Active"),
                                         Method<&IORVTransaction::Restart>(3, u"Restart"),
                                         Method<&IORVTransaction::Commit>(4, u"Commit"),
                                         Method<&IORVTransaction::Rollback>(5, u"Rollback"),
                                         Method<&IORVTransaction::End>(6, u"End", {Arg(u"AutoCommit")}),
                                         PropGet<&IORVTransaction::get_Parent>(7, u"Parent"),
                                     });
    return d;
}

// Item is described as a method here, whereas the collections above expose it as a property. It
// still sits on DISPID_VALUE, so manager(i) works the same way. GetAdapter takes the same Index
// argument under id 1, which moves Count to 2 and Parent to 3, and there is no _NewEnum entry.
const DispatchInterface& DispatchTraits<IAdapterManager>::Description() {
    static const DispatchInterface d(
        u"IAdapterManager", IAdapterManager::iid, nullptr,
        {
            Method<&IAdapterManager::Item>(DISPID_VALUE, u"Item", {Arg(u"Index")}),
            Method<&IAdapterManager::GetAdapter>(1, u"GetAdapter", {Arg(u"Index")}),
            PropGet<&IAdapterManager::get_Count>(2, u"Count"),
            PropGet<&IAdapterManager::get_Parent>(3, u"Parent"),
        });
    return d;
}

// Language may be left out of Init and is then ENU. GetLanguage and SetLanguage are two methods
// with ids of their own, not one property, so a script calls file.SetLanguage("ENU") rather than
// assigning. FormatMessage requires only MessageId; Param1 to Param6 are optional with no recorded
// default, and a message can take at most six of them.
const DispatchInterface& DispatchTraits<IORVMessageFile>::Description() {
    // Init's arguments are positional (folder, file name, language): callers rely on the order.
    static const DispatchInterface d(
        u"IORVMessageFile", IORVMessageFile::iid, nullptr,
        {
            Method<&IORVMessageFile::Init>(1, u"Init",
                                           {Arg(u"Folder"), Arg(u"FileName"), Opt(u"Language", u"ENU")}),
            Method<&IORVMessageFile::GetLanguage>(2, u"GetLanguage"),
            Method<&IORVMessageFile::SetLanguage>(3, u"SetLanguage", {Arg(u"Language")}),
            Method<&IORVMessageFile::IsValid>(4, u"IsValid"),
            Method<&IORVMessageFile::FormatMessage>(
                5, u"FormatMessage",
                {Arg(u"MessageId"), Opt(u"Param1"), Opt(u"Param2"), Opt(u"Param3"), Opt(u"Param4"),
                 Opt(u"Param5"), Opt(u"Param6")}),
        });
    return d;
}

}  // namespace orvcom
