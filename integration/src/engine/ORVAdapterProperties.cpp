// The three property sets of an adapter: every base operation works on the set that the plug-in's
// internal get returns, so one set of rules serves adapter, connect and delta properties.
#include "engine/ORVAdapter.h"

namespace {

// An adapter whose internal get returns null has no such set. Add, delete and set then answer with
// error 3011, the number that the transfer code in ORVAlgo.cpp calls kNotSupported. The status
// goes back to the caller; nothing here passes it to gAddError, so it is lost when the caller
// ignores it.
ORVStatus NoSet() {
    return ORVErrorAt(__FILE__, __LINE__, 3011);
}

ORVStatus AddTo(ORVPropertyCollection* set, const ORVProperty& property) {
    return set ? set->Add(property) : NoSet();
}

ORVStatus DeleteFrom(ORVPropertyCollection* set, const KXString& name) {
    return set ? set->Delete(name) : NoSet();
}

ORVStatus SetOne(ORVPropertyCollection* set, const KXString& name, const ORVData& value) {
    return set ? set->SetValue(name, value) : NoSet();
}

ORVStatus SetAll(ORVPropertyCollection* set, const ORVPropertyCollection& properties) {
    return set ? set->SetValues(properties) : NoSet();
}

// Reading a missing set raises no error: the caller gets the shared empty collection and cannot
// tell it from a set that holds no properties. The result is a reference, so what the internal get
// returns must outlive the caller's use of it.
const ORVPropertyCollection& All(const ORVPropertyCollection* set) {
    return set ? *set : ORVEmptyPropertyCollection();
}

// Scans the set in its own order and returns the first property whose name matches, whatever the
// case. A missing set and an unknown name both end in the invalid element, without an error, so
// the caller has to test the result. A hit refers into the set itself and goes stale when that
// property is removed.
const ORVProperty& One(const ORVPropertyCollection* set, const KXString& name) {
    if (set) {
        for (const ORVProperty& property : *set) {
            if (ORVNoCaseEqual(property.Name(), name)) {
                return property;
            }
        }
    }
    return ORVProperty::gInvalidElement();
}

}  // namespace

// The base adapter has no sets. Reads go through this const overload and changes through the one
// below, so a plug-in that keeps adapter properties has to override both: with this one alone its
// properties could be read, but each change would answer 3011.
const ORVPropertyCollection* ORVAdapter::vInternalGetAdapterProperties() const {
    return nullptr;
}
ORVPropertyCollection* ORVAdapter::vInternalGetAdapterProperties() {
    return nullptr;
}
ORVStatus ORVAdapter::vAddAdapterProperty(const ORVProperty& property) {
    return AddTo(vInternalGetAdapterProperties(), property);
}
ORVStatus ORVAdapter::vDelAdapterProperty(const KXString& name) {
    return DeleteFrom(vInternalGetAdapterProperties(), name);
}
ORVStatus ORVAdapter::vSetAdapterProperties(const ORVPropertyCollection& properties) {
    return SetAll(vInternalGetAdapterProperties(), properties);
}
ORVStatus ORVAdapter::vSetAdapterProperty(const KXString& name, const ORVData& value) {
    return SetOne(vInternalGetAdapterProperties(), name, value);
}
const ORVPropertyCollection& ORVAdapter::vGetAdapterProperties() const {
    return All(vInternalGetAdapterProperties());
}
const ORVProperty& ORVAdapter::vGetAdapterProperty(const KXString& name) const {
    return One(vInternalGetAdapterProperties(), name);
}
// The base accepts whatever it is given: the collection is neither read nor changed, and the
// answer is OK.
ORVStatus ORVAdapter::vEvalAdapterProperties(ORVPropertyCollection&) const {
    return ORVStatus();
}

const ORVPropertyCollection* ORVAdapter::vInternalGetConnectProperties() const {
    return nullptr;
}
ORVPropertyCollection* ORVAdapter::vInternalGetConnectProperties() {
    return nullptr;
}
ORVStatus ORVAdapter::vAddConnectProperty(const ORVProperty& property) {
    return AddTo(vInternalGetConnectProperties(), property);
}
ORVStatus ORVAdapter::vDelConnectProperty(const KXString& name) {
    return DeleteFrom(vInternalGetConnectProperties(), name);
}
ORVStatus ORVAdapter::vSetConnectProperties(const ORVPropertyCollection& properties) {
    return SetAll(vInternalGetConnectProperties(), properties);
}
ORVStatus ORVAdapter::vSetConnectProperty(const KXString& name, const ORVData& value) {
    return SetOne(vInternalGetConnectProperties(), name, value);
}
const ORVPropertyCollection& ORVAdapter::vGetConnectProperties() const {
    return All(vInternalGetConnectProperties());
}
const ORVProperty& ORVAdapter::vGetConnectProperty(const KXString& name) const {
    return One(vInternalGetConnectProperties(), name);
}
ORVStatus ORVAdapter::vEvalConnectProperties(ORVPropertyCollection&) const {
    return ORVStatus();
}

const ORVPropertyCollection* ORVAdapter::vInternalGetDeltaProperties() const {
    return nullptr;
}
ORVPropertyCollection* ORVAdapter::vInternalGetDeltaProperties() {
    return nullptr;
}
ORVStatus ORVAdapter::vAddDeltaProperty(const ORVProperty& property) {
    return AddTo(vInternalGetDeltaProperties(), property);
}
ORVStatus ORVAdapter::vDelDeltaProperty(const KXString& name) {
    return DeleteFrom(vInternalGetDeltaProperties(), name);
}
ORVStatus ORVAdapter::vSetDeltaProperties(const ORVPropertyCollection& properties) {
    return SetAll(vInternalGetDeltaProperties(), properties);
}
ORVStatus ORVAdapter::vSetDeltaProperty(const KXString& name, const ORVData& value) {
    return SetOne(vInternalGetDeltaProperties(), name, value);
}
const ORVPropertyCollection& ORVAdapter::vGetDeltaProperties() const {
    return All(vInternalGetDeltaProperties());
}
const ORVProperty& ORVAdapter::vGetDeltaProperty(const KXString& name) const {
    return One(vInternalGetDeltaProperties(), name);
}
ORVStatus ORVAdapter::vEvalDeltaProperties(ORVPropertyCollection&) const {
    return ORVStatus();
}
